// From the simulator through five linked channels into the engine's slots and a reconstruction, as
// the program runs it: the acquisition loop on its timer, the links on the main window's.
#include "AcqChannel.h"
#include "ChannelsList.h"
#include "DriversList.h"
#include "HostFixture.h"
#include "SpectraLinks.h"
#include "fme.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace {

class EndToEnd : public HostTest {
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
        lmvn_init(records, 5);
        fme_init();
        // Delay from the reference, shear from the two replicas, reference phase correction on.
        fme_set_delay_source(1, 0, 0);
        fme_set_shear_source(1, 0, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
        fme_set_use_reference(1);
    }
    void TearDown() override
    {
        if (channels.IsRunning()) channels.Stop();
        SpectraLinks = nullptr;
        links.reset();
        drivers.reset();
        ChannelsList = nullptr;
        lmvn_free(records, 5);
        fme_done();
        HostTest::TearDown();
    }
    void tick()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        channels.AcquisitionTimerTimer();
    }
    // The main window's links tick: fetch what is new, upload it and reconstruct.
    bool linksTick()
    {
        if (!links->AutoUpdate || !links->HasLinkedData() || !links->HasNewData()) return false;
        if (!links->FetchSpectra(records, 5)) return false;
        for (int s = 0; s < 5; ++s) EXPECT_EQ(fme_set_spec(&records[s], s, 0), 1) << s;
        const char* err = fme_make_all(0);
        EXPECT_EQ(err, nullptr) << err;
        ++reconstructions;
        return true;
    }

    TChannelsList channels;
    std::unique_ptr<TDriversList> drivers;
    std::unique_ptr<TSpectraLinks> links;
    lmvn_data records[5];
    int reconstructions = 0;
};

} // namespace

TEST_F(EndToEnd, SimulatedPulseIsReconstructedFromTheAcquiredSpectra)
{
    ASSERT_TRUE(drivers->LoadDriver(SIMULATOR_PLUGIN, true));
    ASSERT_EQ(channels.Count(), 5);
    ASSERT_TRUE(channels.Start(false, true));
    for (int i = 0; i < 2500 && channels.IsRunning(); ++i) tick();
    ASSERT_FALSE(channels.IsRunning());

    // The simulator's spectra are 2 THz per 45.5 samples, 375 THz at sample 1024.
    const double step = 2e12 / 45.5;
    for (int c = 0; c < 5; ++c) {
        TAcqChannel* ch = channels.Channel(c);
        ASSERT_EQ(ch->ChannelElements, 2048);
        ASSERT_TRUE(ch->SetCalibration(1, 0, 375e12 - 1024 * step, step, 0));
    }
    links = std::make_unique<TSpectraLinks>(profile.get(), &channels, drivers.get());
    SpectraLinks = links.get();
    for (int row = 1; row <= 5; ++row)
        ASSERT_TRUE(links->LinkByTitle(row, "Device:Simulator<" + std::to_string(row - 1) + ">"));
    links->AutoUpdate = true;

    ASSERT_TRUE(channels.Start(true, true));
    for (int i = 0; i < 5000 && reconstructions < 3; ++i) {
        tick();
        linksTick();
    }
    channels.Stop();
    ASSERT_GE(reconstructions, 3);
    EXPECT_TRUE(dialogs.shown.empty());

    EXPECT_NEAR(fme_delay, 1.5e-12, 0.01e-12);
    EXPECT_NEAR(std::fabs(fme_shear_interval), 2e12, 0.02e12);
    const double width = fme_time_axis.fwhm_hi - fme_time_axis.fwhm_lo;
    EXPECT_NEAR(width, 50e-15, 2e-15);
}
