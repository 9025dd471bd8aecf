#pragma once
// The spectra of a live acquisition of one pulse: the same five synthetic SPIDER spectra every
// time, each time with fresh detector noise.
#include "SpiderSynth.h"

#include <array>
#include <random>

namespace spidersynth {

// A pulse with 1000 fs² of group-delay dispersion behind replicas 3 ps apart, sheared as the
// engine's default grating stretcher shears them.
inline std::array<Spectrum, 5> ChirpedPulseSpectra()
{
    Pulse pulse;
    pulse.gdd_s2 = 1000e-30;
    Interferometer setup;
    setup.delay_s = 3e-12;
    setup.shear_hz = ChirpShear(setup.delay_s, GratingPairGdd(kSpeedOfLight / 375e12, 1200, 0.8, 0.663655));
    return Synthesize(pulse, setup, Sampling{});
}

// Each update adds uniform noise of up to 0.14 % of the peak to every sample, as the simulator
// does at its default signal-to-noise ratio; the noise follows from the seed alone.
class LiveSpectra {
public:
    std::array<Spectrum, 5> Next()
    {
        std::array<Spectrum, 5> spectra = clean_;
        for (Spectrum& s : spectra)
            for (double& y : s.y) y += 0.0014 * static_cast<double>(rng_()) / static_cast<double>(std::minstd_rand::max());
        return spectra;
    }

private:
    std::array<Spectrum, 5> clean_ = ChirpedPulseSpectra();
    std::minstd_rand rng_{2024};
};

}  // namespace spidersynth
