// How the profile and comma-text readers grow with their input: each runs at sizes 8 times apart
// and reports the fitted growth, which should be linear (about 8 times as long at 8 times the size).
#include "CommaText.h"
#include "IniFile.h"
#include "SafeFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A dock client list or a driver entry of n items, some of them quoted.
void BM_CommaTextSplit(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> items;
    for (int i = 0; i < n; ++i) items.push_back(i % 3 ? "item" + std::to_string(i) : "a \"quoted\", item");
    const std::string text = CommaTextJoin(items);
    for (auto _ : state) {
        std::vector<std::string> back = CommaTextSplit(text);
        if (back.size() != items.size()) state.SkipWithError("split lost items");
        benchmark::DoNotOptimize(back.data());
    }
    state.SetComplexityN(n);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CommaTextSplit)->Arg(20000)->Arg(160000)->Arg(1280000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// A profile of n keys in sections of 16 read from its file, and a few entries looked up, as at
// start-up.
void BM_ProfileRead(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::string text;
    for (int i = 0; i < n; ++i) {
        if (i % 16 == 0) text += "[Section" + std::to_string(i / 16) + "]\r\n";
        text += "Key" + std::to_string(i) + " = value " + std::to_string(i) + "\r\n";
    }
    const std::string path =
        (std::filesystem::temp_directory_path() / ("morva-bench-profile-" + std::to_string(n) + ".ini")).string();
    if (!WriteFileAtomically(path, text)) state.SkipWithError("cannot write the profile");
    const std::string last = "Section" + std::to_string((n - 1) / 16);
    for (auto _ : state) {
        TIniFile ini(path);
        benchmark::DoNotOptimize(ini.ReadString("Section0", "Key3", ""));
        benchmark::DoNotOptimize(ini.ReadSectionValues(last));
    }
    std::filesystem::remove(path);
    state.SetComplexityN(n);
}
BENCHMARK(BM_ProfileRead)->Arg(4000)->Arg(32000)->Arg(256000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

} // namespace
