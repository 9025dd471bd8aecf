// Cost of measuring the delay from the reference spectrum, and of requests on a graph where
// nothing changed (these must cost next to nothing: a live acquisition asks for every frame).

#include <benchmark/benchmark.h>

#include "SyntheticSpectra.h"

namespace {

using namespace enginetest;

void SetUpEngine(int min_resolution) {
  fme_init();
  fme_set_delay_source(1, 0, 0);
  fme_set_shear_source(0, 1, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  fme_set_use_reference(1);
  fme_resolution r{2.5, min_resolution};
  fme_set_resolution(&r);
  auto upload = [](lmvn_data d, int slot) {
    fme_set_spec(&d, slot, 1);
    lmvn_free(&d, 1);
  };
  upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 2048, Gaussian(375 * kTHz, 10 * kTHz)), FME_SPEC_SRC_MAIN);
  upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 2048, Fringes(375 * kTHz, 10 * kTHz, 1.5 * kPs)), FME_SPEC_SRC_REF);
  upload(MakeSpectrum(700 * kTHz, 800 * kTHz, 2048, Gaussian(750 * kTHz, 14 * kTHz)), FME_SPEC_SRC_SIG);
}

// The step alone, forced, on a reference of 2048 samples; the argument is the smallest transform
// length (the default 256, or 2048).
void BM_DelayFromReference(benchmark::State& state) {
  SetUpEngine(static_cast<int>(state.range(0)));
  if (const char* failure = fme_make_delay(0)) {
    state.SkipWithError(failure);
    fme_done();
    return;
  }
  for (auto _ : state) {
    const char* failure = fme_make(FME_NODE_DELAY_FROM_REF, 1);
    benchmark::DoNotOptimize(failure);
  }
  state.counters["n_r"] = fme_refs_size();
  fme_done();
}
BENCHMARK(BM_DelayFromReference)->Arg(256)->Arg(2048)->Unit(benchmark::kMicrosecond);

void BM_MakeAllUnchanged(benchmark::State& state) {
  SetUpEngine(256);
  StubbedLaterSteps stubs;  // whatever the later steps cost, none of them runs here
  if (const char* failure = fme_make_all(0)) {
    state.SkipWithError(failure);
    fme_done();
    return;
  }
  for (auto _ : state) {
    const char* failure = fme_make_all(0);
    benchmark::DoNotOptimize(failure);
  }
  fme_done();
}
BENCHMARK(BM_MakeAllUnchanged)->Unit(benchmark::kMicrosecond);

void BM_MakeResolutionUnchanged(benchmark::State& state) {
  SetUpEngine(256);
  if (const char* failure = fme_make_resolution(0)) {
    state.SkipWithError(failure);
    fme_done();
    return;
  }
  for (auto _ : state) {
    const char* failure = fme_make_resolution(0);
    benchmark::DoNotOptimize(failure);
  }
  fme_done();
}
BENCHMARK(BM_MakeResolutionUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
