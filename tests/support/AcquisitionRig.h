#pragma once
// The acquisition side as the main window puts it together: a channels list whose channels are the
// program's channel windows, the drivers list on the profile, the records of the engine's five
// slots and the engine itself. The runs from a plug-in through the channels into the engine (tests
// and benchmarks alike) start from it.
#include "AcqChannel.h"
#include "ChannelsList.h"
#include "DriversList.h"
#include "SpectraLinks.h"
#include "Waiting.h"
#include "fme.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

struct AcquisitionRig {
    TChannelsList channels;
    std::unique_ptr<TDriversList> drivers;
    std::unique_ptr<TSpectraLinks> links;
    lmvn_data records[5];

    void OpenRig(TIniFile* profile)
    {
        ChannelsList = &channels;
        KAcquisitionModule::SetChannelFactory(
            [](KAcquisitionModule* m, int i, const std::string& s, ChannelSourceKind k) -> std::unique_ptr<KAcqChannel> {
                return std::make_unique<TAcqChannel>(m, i, s, k);
            });
        drivers = std::make_unique<TDriversList>(profile);
        channels.SetDriversList(drivers.get());
        lmvn_init(records, 5);
        fme_init();
    }
    void CloseRig()
    {
        if (channels.IsRunning()) channels.Stop();
        SpectraLinks = nullptr;
        links.reset();
        drivers.reset();
        ChannelsList = nullptr;
        lmvn_free(records, 5);
        fme_done();
    }
    // One tick of the window thread's acquisition timer.
    void tick()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        channels.AcquisitionTimerTimer();
    }
    // Ticks until `done` holds; false only when a fault keeps it from ever holding.
    bool tickUntil(const std::function<bool()>& done)
    {
        return waiting::Until(done, [this] { tick(); });
    }
};
