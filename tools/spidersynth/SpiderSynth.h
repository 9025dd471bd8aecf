#pragma once
// Synthetic SPIDER spectra of a pulse with a known spectrum and spectral phase.
//
// The pulse has a Gaussian spectral intensity and the spectral phase
//   phi(nu) = gdd/2 * w^2 + tod/6 * w^3,   w = 2*pi*(nu - center),
// in the convention the reconstruction uses for time: E(t) = integral of E(nu) exp(+2*pi*i*nu*t),
// so a delay tau multiplies a spectrum by exp(-2*pi*i*nu*tau).
//
// The interferometer makes two replicas of the pulse, the second one later by `delay`. Each is
// up-converted with a quasi-monochromatic slice of a strongly chirped pulse; the slices met by the two
// replicas differ by the spectral shear, signed as (frequency met by the delayed replica) minus
// (frequency met by the non-delayed one). A grating-pair stretcher makes the chirped pulse's high
// frequencies arrive first, so the delayed replica meets a lower frequency and its shear is negative.
//
// The five spectra, in the engine's slot order:
//   0 main: the pulse spectrum at the fundamental;
//   1 non-delayed replica: the non-delayed replica up-converted alone;
//   2 delayed replica: the delayed replica up-converted alone;
//   3 reference: both replicas up-converted by the same frequency (no shear), the interferogram
//     whose fringes carry only the delay; or, on request, the same interferogram at the fundamental;
//   4 signal: both replicas up-converted with the shear, the SPIDER interferogram.
// Frequencies are in hertz, times in seconds, wavelengths in metres.

#include <array>
#include <string>
#include <vector>

namespace spidersynth {

inline constexpr double kSpeedOfLight = 299792458.0;

struct Pulse {
  double center_hz = 375e12;  // centre of the spectral intensity
  double fwhm_hz = 10e12;     // full width at half maximum of the spectral intensity
  double gdd_s2 = 0;          // group-delay dispersion, s^2
  double tod_s3 = 0;          // third-order dispersion, s^3
};

struct Interferometer {
  double delay_s = 2e-12;           // the delayed replica's lag
  double upconvert_hz = 375e12;     // mean frequency of the two chirped-pulse slices
  double shear_hz = -0.1e12;        // delayed-replica slice minus non-delayed-replica slice
  bool reference_at_fundamental = false;
  double background = 0;            // constant added to every spectrum (a detector offset)
};

struct Sampling {
  int domain = 1;         // 0: axis in hertz, 1: axis in metres
  int samples = 2048;
  double half_span = 3.5; // each spectrum spans its centre +- half_span * fwhm (+ half the shear)
};

struct Spectrum {
  std::string name;       // "Main", "Non-delayed replica", "Delayed replica", "Reference", "Signal"
  int domain = 1;         // 0 hertz, 1 metres
  std::vector<double> x;  // evenly spaced and ascending in the spectrum's own domain
  std::vector<double> y;
};

enum Slot { kMain = 0, kNonDelayed = 1, kDelayed = 2, kReference = 3, kSignal = 4 };

// Spectral intensity (peak 1) and phase of the pulse at the fundamental frequency nu.
double SpectralIntensity(const Pulse& pulse, double nu);
double SpectralPhase(const Pulse& pulse, double nu);

// Intensity of each of the five spectra at frequency f.
double SpectrumValue(const Pulse& pulse, const Interferometer& setup, int slot, double f);

// The five spectra, each sampled evenly in its own domain, ascending, over its own window.
std::array<Spectrum, 5> Synthesize(const Pulse& pulse, const Interferometer& setup, const Sampling& sampling);

// Group-delay dispersion (s^2, negative) of a double-passed grating pair: Treacy's formula for
// grooves per millimetre, grating separation (m) and incidence angle (rad) at wavelength lambda (m).
// 0 when the grating equation has no solution at that wavelength.
double GratingPairGdd(double lambda_m, double grooves_per_mm, double spacing_m, double angle_rad);
// Shear (Hz) that a chirped pulse of the given GDD produces between replicas `delay` apart: the
// instantaneous frequency of a strongly chirped pulse moves by 1/(2*pi*gdd) hertz per second.
double ChirpShear(double delay_s, double gdd_s2);

// Intensity FWHM in time of the transform-limited Gaussian pulse, and of the same pulse with a
// quadratic spectral phase.
double TransformLimitedFwhm(double spectral_fwhm_hz);
double ChirpedGaussianFwhm(double spectral_fwhm_hz, double gdd_s2);

// The text file of one spectrum in the program's default import layout: the comment on the first
// line, two header lines, then "index x y" rows with x in nanometres (wavelength axis) or hertz.
std::string FormatImportText(const Spectrum& spectrum, const std::string& comment);

}  // namespace spidersynth
