// How the acquisition side's readers grow with what they read: the drivers list, a calibration
// file's markers, a channel's hot list of calibrations and a sensitivity database merged from its
// file. Each runs at sizes 8 times apart and reports the fitted growth, which should be linear
// (about 8 times as long at 8 times the size).
#include "AcqChannel.h"
#include "BenchApp.h"
#include "CalibrData.h"
#include "ChannelReaderInputs.h"
#include "DriversList.h"
#include "IniFile.h"
#include "LineModule.h"
#include "SpectralSensDB.h"

#include <QString>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A file of the benchmark's own in the temporary folder, removed at the end.
struct TempFile {
    explicit TempFile(const std::string& name)
        : path((std::filesystem::temp_directory_path() / ("morva-bench-" + name)).string())
    {
    }
    ~TempFile() { std::filesystem::remove(path); }
    std::string path;
};

// A drivers list of n entries, stored in the reverse of their order as another tool may leave them.
void BM_ReadDriverEntries(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    TempFile file("drivers.ini");
    {
        std::ofstream f(file.path, std::ios::binary);
        f << "[DriversList]\nDriversCount=" << n << "\n";
        for (int i = n - 1; i >= 0; --i) f << "Driver" << i << "=\"/opt/drivers " << i << "/p.so\",1\n";
    }
    TIniFile profile(file.path);
    for (auto _ : state) {
        std::vector<TDriverEntry> entries = ReadDriverEntries(profile);
        if (entries.size() != static_cast<size_t>(n)) state.SkipWithError("entries lost");
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_ReadDriverEntries)->Arg(4000)->Arg(32000)->Arg(256000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// A calibration file of n markers loaded into a channel with data.
void BM_LoadCalibrationFileMarkers(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    TempFile file("markers.scl");
    std::ofstream(file.path) << reader_inputs::CalibrationFileWithMarkers(n, N);
    LineModule module;
    TAcqChannel channel(&module, 0, "Bench", skDevice);
    channel.Refresh(true);
    for (auto _ : state) {
        channel.LoadCalibrationFile(file.path);
        if (channel.Markers.Count() != n) state.SkipWithError("markers lost");
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_LoadCalibrationFileMarkers)->Arg(2000)->Arg(16000)->Arg(128000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// A hot list of n calibrations, each with its markers, equalisation and delay curve.
void BM_LoadHotList(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    TempFile file("hotlist.ini");
    std::ofstream(file.path) << reader_inputs::HotList(n);
    TIniFile profile(file.path);
    for (auto _ : state) {
        TCalibrationsList list;
        list.LoadFromProfile(&profile, "S");
        if (list.Count() != n) state.SkipWithError("calibrations lost");
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_LoadHotList)->Arg(100)->Arg(800)->Arg(6400)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// A sensitivity database file of n curves merged into an empty database window.
void BM_MergeSensDatabase(benchmark::State& state)
{
    BenchApp();
    const int n = static_cast<int>(state.range(0));
    const std::string bytes = reader_inputs::SensDatabase(n);
    if (bytes.empty()) state.SkipWithError("cannot write the database");
    TempFile file("curves.sdb");
    std::ofstream(file.path, std::ios::binary) << bytes;
    for (auto _ : state) {
        TSpectralSensDB db;
        if (!db.LoadFromFile(QString::fromStdString(file.path)) || db.Count() != n) state.SkipWithError("curves lost");
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_MergeSensDatabase)->Arg(250)->Arg(2000)->Arg(16000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

} // namespace
