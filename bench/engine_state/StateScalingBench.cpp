// How reading an engine state, and the first make-all after it, grow with the sizes a state decides:
// the spectra's sample count (the reader) and the samples per optical period of the interferometric
// autocorrelation (the autocorrelation length N). Each runs the same structure at sizes 8 times
// apart and reports the fitted growth; both should take about 8 times as long at 8 times the size.
// A state whose shear asks for an autocorrelation far beyond what the display can use fails at once.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SpiderSynth.h"
#include "fme.h"

namespace {

using namespace spidersynth;

// The five spectra of a chirped 5 THz pulse with a 4 ps delay and the default grating stretcher.
void UploadPulse(int samples) {
  Pulse pulse;
  pulse.fwhm_hz = 5e12;
  pulse.gdd_s2 = 3000e-30;
  Interferometer setup;
  setup.delay_s = 4e-12;
  setup.upconvert_hz = pulse.center_hz;
  setup.shear_hz = ChirpShear(setup.delay_s, GratingPairGdd(kSpeedOfLight / setup.upconvert_hz, 1200.0, 0.8, 0.663655));
  Sampling sampling;
  sampling.samples = samples;
  const auto spectra = Synthesize(pulse, setup, sampling);
  for (int s = 0; s < 5; ++s) {
    lmvn_data rec;
    lmvn_init(&rec, 1);
    const int n = static_cast<int>(spectra[s].x.size());
    rec.x_type = spectra[s].domain;
    rec.x_scale.c.a = (spectra[s].x.back() - spectra[s].x.front()) / (n - 1);
    rec.x_scale.c.b = spectra[s].x.front();
    rec.n_samples = n;
    rec.y = static_cast<double*>(std::malloc(sizeof(double) * n));
    std::memcpy(rec.y, spectra[s].y.data(), sizeof(double) * n);
    fme_set_spec(&rec, s, 1);
    lmvn_free(&rec, 1);
  }
}

void ApplySources() {
  fme_set_delay_source(1, 0, 0);
  fme_set_shear_source(0, 1, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  fme_set_use_reference(1);
}

// The engine's state as a file in memory.
int SavedState() {
  const int fd = memfd_create("state", 0);
  fme_save_state(fd);
  return fd;
}

void BM_LoadState(benchmark::State& state) {
  fme_init();
  ApplySources();
  UploadPulse(static_cast<int>(state.range(0)));
  const int fd = SavedState();
  for (auto _ : state) {
    lseek(fd, 0, SEEK_SET);
    const int r = fme_load_state(fd, 1);
    if (r != 1) state.SkipWithError("load failed");
  }
  state.SetComplexityN(state.range(0));
  close(fd);
  fme_done();
}
BENCHMARK(BM_LoadState)->RangeMultiplier(8)->Range(2048, 131072)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// Opening a project and making all: the load, then a make-all from nothing, with 6 to 48 samples
// per optical period (N from about 9,000 to 71,000).
void BM_LoadAndMakeAll(benchmark::State& state) {
  fme_init();
  ApplySources();
  UploadPulse(2048);
  fme_iac iac{1, static_cast<int>(state.range(0))};
  fme_set_iac(&iac);
  const int fd = SavedState();
  int n_acf = 0;
  for (auto _ : state) {
    lseek(fd, 0, SEEK_SET);
    if (fme_load_state(fd, 1) != 1) state.SkipWithError("load failed");
    if (const char* err = fme_make_all(0)) state.SkipWithError(err);
    n_acf = fme_acf_size();
  }
  state.counters["N_acf"] = n_acf;
  state.SetComplexityN(n_acf);
  close(fd);
  fme_done();
}
BENCHMARK(BM_LoadAndMakeAll)->Arg(6)->Arg(12)->Arg(24)->Arg(48)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// A shear of a few gigahertz (the argument), as a damaged or forged state can hold it: the grid (at
// 3 GHz) or the autocorrelation (at 10 GHz, some 400,000 samples) would be far longer than the
// display can use, and the make-all fails with the too-many-samples text instead.
void BM_LoadAndMakeAllWithGigahertzShear(benchmark::State& state) {
  fme_init();
  ApplySources();
  UploadPulse(2048);
  fme_set_shear_source(0, 0, 1e9 * static_cast<double>(state.range(0)), 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  const int fd = SavedState();
  for (auto _ : state) {
    lseek(fd, 0, SEEK_SET);
    if (fme_load_state(fd, 1) != 1) state.SkipWithError("load failed");
    const char* err = fme_make_all(0);
    benchmark::DoNotOptimize(err);
    if (!err || !std::strstr(err, "The number of samples is too large.")) state.SkipWithError("no refusal");
  }
  close(fd);
  fme_done();
}
BENCHMARK(BM_LoadAndMakeAllWithGigahertzShear)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
