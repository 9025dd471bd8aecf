// The resampler on the engine's live path: a 2048-sample spectrum onto a 4096-point grid.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "lmvn.h"

namespace {

constexpr int kSamples = 2048;
constexpr int kPoints = 4096;
constexpr double kC = 299792458.0;

// A Gaussian spectrum around 375 THz in hertz, on a linear or a slightly uneven table axis.
struct Source {
  lmvn_data r;
  explicit Source(bool table) {
    lmvn_init(&r, 1);
    const double f0 = 3.4e14, df = 3.5e10;
    r.n_samples = kSamples;
    r.y = static_cast<double*>(std::malloc(sizeof(double) * kSamples));
    if (table) {
      r.x_mode = LMVN_XMODE_TABLE;
      r.x_scale.x = static_cast<double*>(std::malloc(sizeof(double) * kSamples));
    } else {
      r.x_scale.c.a = df;
      r.x_scale.c.b = f0;
    }
    for (int i = 0; i < kSamples; ++i) {
      const double f = f0 + df * i + (table ? 0.2 * df * std::sin(0.01 * i) : 0.0);
      if (table) r.x_scale.x[i] = f;
      const double u = (f - 3.75e14) / 1.5e13;
      r.y[i] = std::exp(-u * u);
    }
  }
  ~Source() { lmvn_free(&r, 1); }
};

int Store(int k, double, double y, void* ctx) {
  static_cast<double*>(ctx)[k] = y;
  return 1;
}

// Arguments: axis (0 linear, 1 table), grid domain (0 the record's own, hertz; 1 metres),
// method (0 linear, 1 cubic).
void BM_Resample(benchmark::State& state) {
  const bool table = state.range(0) != 0;
  const int domain = static_cast<int>(state.range(1));
  const int method = static_cast<int>(state.range(2));
  Source src(table);
  std::vector<double> out(kPoints);
  double x0, step;
  if (domain == 0) {
    x0 = 3.38e14;
    step = (4.13e14 - x0) / (kPoints - 1);
  } else {
    x0 = kC / 4.13e14;
    step = (kC / 3.38e14 - x0) / (kPoints - 1);
  }
  for (auto _ : state) {
    const int ok = lmvn_resample(&src.r, domain, x0, step, kPoints, method, Store, out.data());
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}

BENCHMARK(BM_Resample)
    ->ArgNames({"table", "metres", "cubic"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
