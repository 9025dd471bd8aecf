// How reading a dock panel's stored layout grows with its entries: at sizes 8 times apart, with the
// fitted growth, which should be linear.
#include "DockData.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

void BM_ReadDockLayout(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<DockLayoutEntry> entries;
    for (int i = 0; i < n; ++i) entries.push_back({"Window" + std::to_string(i), 100 + i % 50});
    const std::string text = EncodeDockPanelText(WriteDockLayout(entries));
    for (auto _ : state) {
        std::vector<DockLayoutEntry> back = ReadDockLayoutText(text);
        if (back.size() != entries.size()) state.SkipWithError("entries lost");
        benchmark::DoNotOptimize(back.data());
    }
    state.SetComplexityN(n);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadDockLayout)->Arg(12000)->Arg(96000)->Arg(768000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

} // namespace
