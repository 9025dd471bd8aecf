// Make-all on a live acquisition: the same chirped pulse measured again and again with fresh
// detector noise, as the simulator delivers it (2048 samples, peak 65536 counts, uniform noise at a
// signal-to-noise ratio of 1000), with the grating-stretcher shear, the delay from the reference
// and the interferometric autocorrelation. Each benchmark is one pulse over 40 noise draws after a
// first make-all; it reports how many different grids (m, r, n) the draws gave, and the median,
// 95th percentile and maximum time of one make-all: in wall-clock time, and in the thread's own
// processor time (which a busy machine's other work does not inflate).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <ctime>
#include <set>
#include <tuple>
#include <vector>

#include "SpiderSynth.h"
#include "fme.h"

namespace {

using namespace spidersynth;

constexpr int kDraws = 40;
constexpr double kPeakCounts = 65536;
// The simulator's noise spans 92681.9 counts over its signal-to-noise ratio.
constexpr double kNoiseSpan = 92681.89986816 / 1000;

struct PulseCase {
  double gdd_fs2;
  double tod_fs3;
};

constexpr PulseCase kPulses[] = {{3000, 0}, {4000, 20000}, {5000, 0}, {6000, -20000}, {7000, 0}};

// The five spectra of one pulse, each scaled to a peak of 65536 counts and rounded as the simulator
// does with its tables.
std::array<Spectrum, 5> CleanSpectra(const PulseCase& c) {
  Pulse pulse;
  pulse.fwhm_hz = 5e12;
  pulse.gdd_s2 = c.gdd_fs2 * 1e-30;
  pulse.tod_s3 = c.tod_fs3 * 1e-45;
  Interferometer setup;
  setup.delay_s = 4e-12;
  setup.upconvert_hz = pulse.center_hz;
  setup.shear_hz = ChirpShear(setup.delay_s, GratingPairGdd(kSpeedOfLight / setup.upconvert_hz, 1200.0, 0.8, 0.663655));
  Sampling sampling;
  sampling.samples = 2048;
  auto spectra = Synthesize(pulse, setup, sampling);
  for (Spectrum& s : spectra) {
    const double peak = *std::max_element(s.y.begin(), s.y.end());
    for (double& y : s.y) y = std::floor(kPeakCounts * y / peak + 0.5);
  }
  return spectra;
}

lmvn_data NoisyRecord(const Spectrum& s, std::mt19937& rng) {
  std::uniform_real_distribution<double> noise(0.0, kNoiseSpan);
  lmvn_data rec;
  lmvn_init(&rec, 1);
  const int n = static_cast<int>(s.x.size());
  rec.x_type = s.domain;
  rec.x_mode = LMVN_XMODE_LINEAR;
  rec.x_scale.c.a = (s.x.back() - s.x.front()) / (n - 1);
  rec.x_scale.c.b = s.x.front();
  rec.n_samples = n;
  rec.y = static_cast<double*>(std::malloc(sizeof(double) * n));
  for (int i = 0; i < n; ++i) rec.y[i] = s.y[i] + noise(rng);
  return rec;
}

// Hands one noisy draw of all five spectra to the engine, as the acquisition's links do.
void UploadDraw(const std::array<Spectrum, 5>& spectra, std::mt19937& rng) {
  for (int slot = 0; slot < 5; ++slot) {
    lmvn_data rec = NoisyRecord(spectra[slot], rng);
    fme_set_spec(&rec, slot, 1);
    lmvn_free(&rec, 1);
  }
}

double ThreadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const std::size_t i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

void BM_LiveMakeAll(benchmark::State& state) {
  const PulseCase& c = kPulses[state.range(0)];
  const auto spectra = CleanSpectra(c);
  std::vector<double> ticks, cpu_ticks;
  std::set<std::tuple<int, int, int>> grids;
  for (auto _ : state) {
    fme_init();
    fme_set_delay_source(1, 0, 0);
    fme_set_shear_source(0, 1, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
    fme_set_use_reference(1);
    std::mt19937 rng(static_cast<unsigned>(1000 + state.range(0)));
    UploadDraw(spectra, rng);
    if (const char* err = fme_make_all(0)) {
      state.SkipWithError(err);
      fme_done();
      return;
    }
    double total = 0;
    for (int d = 0; d < kDraws; ++d) {
      UploadDraw(spectra, rng);
      const double c0 = ThreadMs();
      const auto t0 = std::chrono::steady_clock::now();
      const char* err = fme_make_all(0);
      const auto t1 = std::chrono::steady_clock::now();
      cpu_ticks.push_back(ThreadMs() - c0);
      if (err) {
        state.SkipWithError(err);
        fme_done();
        return;
      }
      const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
      ticks.push_back(ms);
      total += ms;
      grids.emplace(fme_coarse_size(), fme_shear_samples, fme_spec_size());
    }
    state.SetIterationTime(total / 1000);
    fme_done();
  }
  state.counters["grids"] = static_cast<double>(grids.size());
  state.counters["median_ms"] = Percentile(ticks, 0.5);
  state.counters["p95_ms"] = Percentile(ticks, 0.95);
  state.counters["max_ms"] = *std::max_element(ticks.begin(), ticks.end());
  state.counters["cpu_median_ms"] = Percentile(cpu_ticks, 0.5);
  state.counters["cpu_p95_ms"] = Percentile(cpu_ticks, 0.95);
  state.counters["cpu_max_ms"] = *std::max_element(cpu_ticks.begin(), cpu_ticks.end());
  state.counters["gdd_fs2"] = c.gdd_fs2;
  state.counters["tod_fs3"] = c.tod_fs3;
}
BENCHMARK(BM_LiveMakeAll)->DenseRange(0, 4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
