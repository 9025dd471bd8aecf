// Reconstruction speed at the default parameters: a full make-all after five new 2048-sample spectra,
// a make-all after a new signal spectrum alone, and the Fourier transforms that the full make-all
// performs (the floor that the arithmetic around them is measured against).

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <fftw3.h>

#include "SpiderSynth.h"
#include "fme_recons.h"

namespace {

using namespace spidersynth;

// A 5 THz wide pulse at 800 nm with some chirp, 4 ps between the replicas and the default grating
// stretcher: about 16,000 samples in the interferometric autocorrelation.
std::array<lmvn_data, 5> MakeSpectra() {
  Pulse pulse;
  pulse.fwhm_hz = 5e12;
  pulse.gdd_s2 = 2000e-30;
  pulse.tod_s3 = 10000e-45;
  Interferometer setup;
  setup.delay_s = 4e-12;
  setup.upconvert_hz = pulse.center_hz;
  setup.shear_hz = ChirpShear(setup.delay_s, GratingPairGdd(kSpeedOfLight / setup.upconvert_hz, 1200.0, 0.8, 0.663655));
  Sampling sampling;
  sampling.samples = 2048;
  const auto spectra = Synthesize(pulse, setup, sampling);
  std::array<lmvn_data, 5> out;
  for (int s = 0; s < 5; ++s) {
    lmvn_data& rec = out[s];
    lmvn_init(&rec, 1);
    const int n = static_cast<int>(spectra[s].x.size());
    rec.x_type = spectra[s].domain;
    rec.x_scale.c.a = (spectra[s].x.back() - spectra[s].x.front()) / (n - 1);
    rec.x_scale.c.b = spectra[s].x.front();
    rec.n_samples = n;
    rec.y = static_cast<double*>(std::malloc(sizeof(double) * n));
    std::memcpy(rec.y, spectra[s].y.data(), sizeof(double) * n);
  }
  return out;
}

struct Engine {
  std::array<lmvn_data, 5> spectra = MakeSpectra();
  explicit Engine(benchmark::State& state) {
    fme_init();
    fme_set_delay_source(1, 0, 0);
    fme_set_shear_source(0, 1, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
    fme_set_use_reference(1);
    Upload(5);
    if (const char* err = fme_make_all(0)) state.SkipWithError(err);
    state.counters["n"] = fme_spec_size();
    state.counters["m"] = fme_coarse_size();
    state.counters["N_acf"] = fme_acf_size();
  }
  ~Engine() {
    fme_done();
    lmvn_free(spectra.data(), 5);
  }
  // Copies the last `count` slots' spectra into the engine, as the acquisition's links do.
  void Upload(int count) {
    for (int s = 5 - count; s < 5; ++s) fme_set_spec(&spectra[s], s, 0);
  }
};

void BM_MakeAllAfterFiveNewSpectra(benchmark::State& state) {
  Engine engine(state);
  for (auto _ : state) {
    engine.Upload(5);
    const char* err = fme_make_all(0);
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_MakeAllAfterFiveNewSpectra)->Unit(benchmark::kMillisecond);

void BM_MakeAllAfterNewSignal(benchmark::State& state) {
  Engine engine(state);
  for (auto _ : state) {
    engine.Upload(1);
    const char* err = fme_make_all(0);
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_MakeAllAfterNewSignal)->Unit(benchmark::kMillisecond);

// The transforms of one full make-all, on the engine's own plans and buffers: the reference's
// transform and sideband in the delay step, the signal and reference transforms and their
// sidebands, the time-domain field and its transform-limited twin, the spectral presentation, and
// the interferometric autocorrelation (the field in time through two complex transforms of the
// autocorrelation set's length, then one complex, one real and one inverse real transform of it).
void BM_FftsOfOneMakeAll(benchmark::State& state) {
  Engine engine(state);
  state.counters["L_acf"] = fme_acf_transform_length();
  for (auto _ : state) {
    fme_fft_real(fme_refs_plan_real_fwd, fme_refs_real, fme_refs_hc);
    fme_fft_cplx(fme_refs_plan_cplx_bwd, fme_refs_a, fme_refs_b);
    fme_fft_real(fme_plan_real_fwd, fme_work_real, fme_sig_hc);
    fme_fft_cplx(fme_plan_cplx_bwd, fme_work_a, fme_work_b);
    fme_fft_real(fme_plan_real_fwd, fme_work_real, fme_ref_hc);
    fme_fft_cplx(fme_plan_cplx_bwd, fme_work_a, fme_work_b);
    fme_fft_cplx(fme_plan_cplx_bwd, fme_work_a, fme_work_b);
    fme_fft_cplx(fme_plan_cplx_bwd, fme_work_a, fme_work_b);
    fme_fft_cplx(fme_plan_coarse_bwd, fme_work_a, fme_work_b);
    fme_fft_cplx(fme_plan_cplx_fwd, fme_work_a, fme_work_b);
    if (fme_acf_size() > fme_spec_size()) {
      fftw_execute_dft(fme_acf_plan_cplx_fwd, fme_acf_z, fme_acf_zf);
      fftw_execute_dft(fme_acf_plan_cplx_bwd, fme_acf_zf, fme_acf_z);
    }
    fftw_execute_dft(fme_acf_plan_cplx_fwd, fme_acf_z, fme_acf_zf);
    fftw_execute_dft_r2c(fme_acf_plan_r2c, fme_acf_r, fme_acf_rf);
    fftw_execute_dft_c2r(fme_acf_plan_c2r, fme_acf_rf, fme_acf_r);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FftsOfOneMakeAll)->Unit(benchmark::kMillisecond);

// The interferometric autocorrelation alone at the default length: the double sum as written
// against the evaluation through transforms.
std::vector<double> Field(int N) {
  std::vector<double> f(2 * static_cast<std::size_t>(N));
  for (int j = 0; j < N; ++j) {
    const double t = (j - N / 2.0) / (N / 40.0);
    f[2 * j] = std::exp(-t * t) * std::cos(2 * 3.14159265358979 * j / 11.0);
  }
  return f;
}

void BM_IacDirectSum(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const std::vector<double> f = Field(N);
  std::vector<double> acf(2 * static_cast<std::size_t>(N) + 1);
  for (auto _ : state) {
    fme_iac_direct(reinterpret_cast<const fme_complex*>(f.data()), acf.data(), N);
    benchmark::DoNotOptimize(acf.data());
  }
}
BENCHMARK(BM_IacDirectSum)->Arg(16303)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IacTransforms(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const std::vector<double> f = Field(N);
  std::vector<double> acf(2 * static_cast<std::size_t>(N) + 1);
  for (auto _ : state) {
    fme_iac_compute(reinterpret_cast<const fme_complex*>(f.data()), acf.data(), N);
    benchmark::DoNotOptimize(acf.data());
  }
}
BENCHMARK(BM_IacTransforms)->Arg(16303)->Unit(benchmark::kMillisecond);

}  // namespace
