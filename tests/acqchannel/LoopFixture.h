#pragma once
// The real drivers list, channels list and channel windows over copies of the test plug-in, driven
// tick by tick as the acquisition timer drives them.
#include "AcqChannel.h"
#include "ChannelsList.h"
#include "DriversList.h"
#include "HostFixture.h"
#include "SpectraLinks.h"
#include "Waiting.h"

#include <chrono>
#include <thread>

class LoopFixture : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        ChannelsList = &channels;
        KAcquisitionModule::SetChannelFactory(
            [](KAcquisitionModule* m, int i, const std::string& s, ChannelSourceKind k) -> std::unique_ptr<KAcqChannel> {
                return std::make_unique<TAcqChannel>(m, i, s, k);
            });
        drivers = std::make_unique<TDriversList>(profile.get());
        channels.SetDriversList(drivers.get());
        channels.OnTimerChanged = [this](bool on) { timerSwitches.push_back(on); };
        lmvn_init(records, 5);
    }
    void TearDown() override
    {
        if (channels.IsRunning()) channels.Stop();
        links.reset();
        drivers.reset();
        ChannelsList = nullptr;
        lmvn_free(records, 5);
        HostTest::TearDown();
    }
    // The plug-in, loaded and checked.
    TestPluginControl* load()
    {
        TestPluginControl* c = plugin("tp.so");
        EXPECT_TRUE(drivers->LoadDriver(pathOf(c), true));
        EXPECT_EQ(channels.Count(), 2);
        return c;
    }
    void makeLinks(bool autoUpdate)
    {
        links = std::make_unique<TSpectraLinks>(profile.get(), &channels, drivers.get());
        SpectraLinks = links.get();
        links->AutoUpdate = autoUpdate;
    }
    // One timer tick, after giving the plug-in's thread a moment.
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
    TAcqChannel* ch(int i) { return channels.Channel(i); }
    double y(int channel, int i) { return ch(channel)->SpData.y[i]; }

    TChannelsList channels;
    std::unique_ptr<TDriversList> drivers;
    std::unique_ptr<TSpectraLinks> links;
    std::vector<bool> timerSwitches;
    lmvn_data records[5];
};

