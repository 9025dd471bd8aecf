// What the profile's reads and writes cost in a profile of the program's size: a look-up in a file
// that stopped changing a while ago (its stamp proves it unchanged), one within seconds of a change
// (the bytes are read and compared, not parsed), a write (the lock, the file read afresh, the
// replacement flushed to disk), and a group of writes that costs one replacement.
#include "IniFile.h"
#include "SafeFile.h"

#if __has_include("IniFileSeam.h")
#include "IniFileSeam.h"
#define MORVA_PROFILE_SEAM 1
#endif

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A profile of n keys in sections of 16, in a folder of its own.
struct BenchProfile {
    explicit BenchProfile(int n)
    {
        char tmpl[] = "/tmp/morva-bench-XXXXXX";
        folder = mkdtemp(tmpl);
        path = folder + "/morva.ini";
        std::string text;
        for (int i = 0; i < n; ++i) {
            if (i % 16 == 0) text += "[Section" + std::to_string(i / 16) + "]\n";
            text += "Key" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
        }
        ok = WriteFileAtomically(path, text);
    }
    ~BenchProfile() { std::filesystem::remove_all(folder); }
    std::string folder, path;
    bool ok = false;
};

#ifdef MORVA_PROFILE_SEAM
// The readings as if they came `seconds` after they do.
void ReadingsLater(time_t seconds)
{
    ini_seam::SetClock([seconds] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        t.tv_sec += seconds;
        return t;
    });
}
#endif

// The settings of a window read one by one at its start, long after the file's last change.
void BM_ProfileLookUpSettled(benchmark::State& state)
{
    BenchProfile p(static_cast<int>(state.range(0)));
    if (!p.ok) state.SkipWithError("cannot write the profile");
#ifdef MORVA_PROFILE_SEAM
    ReadingsLater(3600);
#endif
    TIniFile ini(p.path);
    for (auto _ : state) benchmark::DoNotOptimize(ini.ReadString("Section1", "Key17", ""));
#ifdef MORVA_PROFILE_SEAM
    ini_seam::SetClock(nullptr);
#endif
}
BENCHMARK(BM_ProfileLookUpSettled)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The same within the seconds after a change, when the stamp proves nothing yet.
void BM_ProfileLookUpJustChanged(benchmark::State& state)
{
    BenchProfile p(static_cast<int>(state.range(0)));
    if (!p.ok) state.SkipWithError("cannot write the profile");
#ifdef MORVA_PROFILE_SEAM
    ReadingsLater(0);
#endif
    TIniFile ini(p.path);
    for (auto _ : state) benchmark::DoNotOptimize(ini.ReadString("Section1", "Key17", ""));
#ifdef MORVA_PROFILE_SEAM
    ini_seam::SetClock(nullptr);
#endif
}
BENCHMARK(BM_ProfileLookUpJustChanged)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

// One setting changed by the user: one store.
void BM_ProfileWrite(benchmark::State& state)
{
    BenchProfile p(static_cast<int>(state.range(0)));
    if (!p.ok) state.SkipWithError("cannot write the profile");
    TIniFile ini(p.path);
    int value = 0;
    for (auto _ : state)
        if (!ini.WriteInteger("Section1", "Key17", ++value)) state.SkipWithError("the write failed");
}
BENCHMARK(BM_ProfileWrite)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

// A window's 16 settings written at once, in a group: one store.
void BM_ProfileGroupOf16Writes(benchmark::State& state)
{
    BenchProfile p(static_cast<int>(state.range(0)));
    if (!p.ok) state.SkipWithError("cannot write the profile");
    TIniFile ini(p.path);
    int value = 0;
    for (auto _ : state) {
        ++value;
        TIniFile::Batch batch(ini);
        for (int k = 16; k < 32; ++k) ini.WriteInteger("Section1", "Key" + std::to_string(k), value);
    }
    if (ini.WriteFailed()) state.SkipWithError("a write failed");
}
BENCHMARK(BM_ProfileGroupOf16Writes)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

// A write of the value the file holds already: nothing is stored.
void BM_ProfileWriteUnchanged(benchmark::State& state)
{
    BenchProfile p(static_cast<int>(state.range(0)));
    if (!p.ok) state.SkipWithError("cannot write the profile");
#ifdef MORVA_PROFILE_SEAM
    ReadingsLater(3600);
#endif
    TIniFile ini(p.path);
    for (auto _ : state)
        if (!ini.WriteString("Section1", "Key17", "value 17")) state.SkipWithError("the write failed");
#ifdef MORVA_PROFILE_SEAM
    ini_seam::SetClock(nullptr);
#endif
}
BENCHMARK(BM_ProfileWriteUnchanged)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace
