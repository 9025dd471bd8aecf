// The channel data path on a 2048-sample channel: what every acquisition of every channel costs on
// the window thread.
#include "AcqChannel.h"
#include "LineModule.h"
#include "SensitivityCurve.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Setup {
    LineModule module;
    TAcqChannel channel{&module, 0, "Bench", skDevice};
    KSpecSensData curveA, curveB;
    SpecSensResolver previous;

    explicit Setup(int accumulations)
    {
        curveA.SetPoints({3.5e14, 4.5e14, 5.5e14, 6.5e14, 7.5e14, 8.5e14}, {0.5, 0.9, 1.0, 0.8, 0.6, 0.3});
        curveB.SetPoints({3.5e14, 5e14, 6.5e14, 8e14}, {1.0, 1.1, 0.9, 0.7});
        previous = TAcqChannel::SetSensitivityResolver([this](const std::string& name) -> const KSpecSensData* {
            return name == "A" ? &curveA : name == "B" ? &curveB : nullptr;
        });
        channel.NAccumulations = accumulations;
        channel.Refresh(true);
        channel.SetCalibration(2, 1, 4e-7, 1.8e-10, -1e-15);
        channel.EQNames = {"A", "B"};
        channel.BuildEqualization();
        channel.SetBaseline(std::vector<double>(N, 50.0));
    }
    ~Setup() { TAcqChannel::SetSensitivityResolver(previous); }
};

// One acquisition through the whole path: fetch, calibrated axis, equalisation, baseline, width.
void BM_DataPath(benchmark::State& state)
{
    Setup s(1);
    for (auto _ : state) {
        s.channel.StartAccumulation();
        s.channel.Refresh(true);
        benchmark::DoNotOptimize(s.channel.EdgeA);
    }
    if (!s.channel.FWHMValid) state.SkipWithError("no width");
}
BENCHMARK(BM_DataPath)->Unit(benchmark::kMicrosecond);

// A cycle of three accumulated acquisitions.
void BM_DataPathAccumulate3(benchmark::State& state)
{
    Setup s(3);
    for (auto _ : state) {
        s.channel.StartAccumulation();
        for (int k = 0; k < 3; ++k) s.channel.Refresh(true);
        benchmark::DoNotOptimize(s.channel.EdgeA);
    }
}
BENCHMARK(BM_DataPathAccumulate3)->Unit(benchmark::kMicrosecond);

// Rebuilding the factors of two curves (equalisation set up, element count changed).
void BM_BuildEqualization(benchmark::State& state)
{
    Setup s(1);
    for (auto _ : state) {
        s.channel.BuildEqualization();
        benchmark::DoNotOptimize(s.channel.GetEQFactors().data());
    }
}
BENCHMARK(BM_BuildEqualization)->Unit(benchmark::kMicrosecond);

// Handing the finished spectrum to a slot record.
void BM_CopySpectrum(benchmark::State& state)
{
    Setup s(1);
    lmvn_data dest;
    lmvn_init(&dest, 1);
    for (auto _ : state) {
        s.channel.CopySpectrum(&dest);
        benchmark::DoNotOptimize(dest.y);
    }
    lmvn_free(&dest, 1);
}
BENCHMARK(BM_CopySpectrum)->Unit(benchmark::kMicrosecond);

} // namespace
