// How the camera library's defect files grow with their lines: each reader runs at sizes 8 times
// apart and reports the fitted growth, which should be linear (about 8 times as long at 8 times
// the lines), whatever count the file announces.
#include "Library.h"
#include "Ops.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A folder of the benchmark's own for the camera's files, removed at the end; the library looks
// for them there.
struct HostFolder {
    HostFolder()
    {
        char name[] = "/tmp/morva-bench-camlink-XXXXXX";
        if (mkdtemp(name)) path = name;
        camlink::Lib().HostFolder = path + "/";
    }
    ~HostFolder()
    {
        camlink::Lib().HostFolder.clear();
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    void Write(const std::string& name, int64_t count, const char* countName, int n) const
    {
        std::ofstream f(path + "/" + name, std::ios::binary);
        f << countName << "=" << count << "\n";
        for (int i = 0; i < n; ++i) f << "ErPixel" << i << "=" << 3 * i << "\n";
    }
    std::string path;
};

// A camera of 1024 x 1024 places, so that every listed position counts.
void Prepare(camlink::CameraSlot& slot)
{
    slot.Id = "TVCCAM-12-CLK00500-001-02-00001";
    slot.Record.Pixels = 1024;
    slot.Record.Rows = 1024;
}

// The line camera's file of n defective pixels, named by the camera's identification.
void BM_ReadLineDefects(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    HostFolder folder;
    camlink::CameraSlot slot;
    Prepare(slot);
    folder.Write(slot.Id + ".erp", n, "Np", n);
    for (auto _ : state) {
        camlink::ReadLineDefects(slot);
        if (slot.DefectPixels.size() != static_cast<size_t>(n)) state.SkipWithError("defects lost");
        benchmark::DoNotOptimize(slot.DefectPixels.data());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_ReadLineDefects)->Arg(4000)->Arg(32000)->Arg(256000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// The controller's file of n defective pixels that announces 25 times as many.
void BM_ReadCameraDefects(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    HostFolder folder;
    camlink::CameraSlot slot;
    Prepare(slot);
    folder.Write("00001.cnf", 25 * static_cast<int64_t>(n), "ErNp", n);
    for (auto _ : state) {
        camlink::ReadCameraDefects(slot);
        if (slot.DefectPixels.size() != static_cast<size_t>(n)) state.SkipWithError("defects lost");
        benchmark::DoNotOptimize(slot.DefectPixels.data());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_ReadCameraDefects)->Arg(4000)->Arg(32000)->Arg(256000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

} // namespace
