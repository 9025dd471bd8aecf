// One acquisition step of the simulator's five linked channels, from the plug-in's samples to the
// engine's slots, with and without the reconstruction that automatic update then runs.
#include "AcqChannel.h"
#include "AcquisitionRig.h"
#include "ChannelsList.h"
#include "DriversList.h"
#include "IniFile.h"
#include "SpectraLinks.h"
#include "fme.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

// Builds a live rig in a fresh temporary folder: the engine takes its delay and grating shear from
// fixed settings and uses the reference, the simulator plug-in is loaded and its channels started,
// then linked to rows 1 to 5; ok stays false if any step fails.
struct Rig : AcquisitionRig {
    std::string dir;
    std::unique_ptr<TIniFile> profile;
    bool ok = false;

    Rig()
    {
        char tmpl[] = "/tmp/stepbenchXXXXXX";
        dir = mkdtemp(tmpl);
        profile = std::make_unique<TIniFile>(dir + "/morva.ini");
        OpenRig(profile.get());
        fme_set_delay_source(1, 0, 0);
        fme_set_shear_source(1, 0, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
        fme_set_use_reference(1);
        if (!drivers->LoadDriver(SIMULATOR_PLUGIN, true) || !channels.Start(false, true)) return;
        // Calls the acquisition timer once a millisecond, at most 5000 times, while the channels
        // report running.
        for (int i = 0; i < 5000 && channels.IsRunning(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            channels.AcquisitionTimerTimer();
        }
        // Sample 1024 lands on 375 THz: step is about 43.96 GHz, so the first sample sits near
        // 329.99 THz.
        const double step = 2e12 / 45.5;
        for (int c = 0; c < channels.Count(); ++c)
            if (!channels.Channel(c)->SetCalibration(1, 0, 375e12 - 1024 * step, step, 0)) return;
        links = std::make_unique<TSpectraLinks>(profile.get(), &channels, drivers.get());
        SpectraLinks = links.get();
        for (int row = 1; row <= 5; ++row) links->Link(row, channels.Channel(row - 1));
        // Only exactly five channels count as ready.
        ok = channels.Count() == 5;
    }
    ~Rig()
    {
        // The rig is closed before the folder holding its profile is removed.
        CloseRig();
        std::filesystem::remove_all(dir);
    }
    // What one completed cycle costs on the window thread up to the slots.
    bool stepToSlots()
    {
        drivers->RefreshChannels(true);
        // A cycle fails if the links report no new data or cannot fetch five records; record s
        // goes to engine slot s.
        if (!links->HasNewData() || !links->FetchSpectra(records, 5)) return false;
        for (int s = 0; s < 5; ++s)
            if (!fme_set_spec(&records[s], s, 0)) return false;
        return true;
    }
};

void BM_StepToSlots(benchmark::State& state)
{
    Rig rig;
    if (!rig.ok) {
        state.SkipWithError("simulator not running");
        return;
    }
    for (auto _ : state)
        if (!rig.stepToSlots()) state.SkipWithError("step failed");
}
BENCHMARK(BM_StepToSlots)->Unit(benchmark::kMicrosecond);

void BM_StepToSlotsAndMakeAll(benchmark::State& state)
{
    Rig rig;
    if (!rig.ok) {
        state.SkipWithError("simulator not running");
        return;
    }
    for (auto _ : state) {
        if (!rig.stepToSlots()) state.SkipWithError("step failed");
        // A non-null result is the engine's failure message.
        if (const char* err = fme_make_all(0)) state.SkipWithError(err);
    }
}
BENCHMARK(BM_StepToSlotsAndMakeAll)->Unit(benchmark::kMillisecond);

} // namespace
