// From the simulator through five linked channels into the engine's slots and a reconstruction, as
// the program runs it: the acquisition loop on its timer, the links on the main window's.
#include "AcqChannel.h"
#include "AcquisitionRig.h"
#include "AcqChannelWnd.h"
#include "Chart.h"
#include "FitToMarkers.h"
#include "ChannelFixture.h"
#include "SensitivityCurve.h"
#include "ChannelsList.h"
#include "DriversList.h"
#include "HostFixture.h"
#include "SpectraLinks.h"
#include "fme.h"

#include <QAction>

#include <chrono>
#include <cstdlib>
#include <cmath>
#include <thread>

namespace {

class EndToEnd : public HostTest, protected AcquisitionRig {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        OpenRig(profile.get());
        // Delay from the reference, shear from the two replicas, reference phase correction on.
        fme_set_delay_source(1, 0, 0);
        fme_set_shear_source(1, 0, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
        fme_set_use_reference(1);
    }
    void TearDown() override
    {
        CloseRig();
        HostTest::TearDown();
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

    // Links the five simulator channels to the five slots, as the links form does, and acquires
    // continuously until the engine has made `wanted` reconstructions.
    void LinkTheSimulatorAndReconstruct(int wanted)
    {
        links = std::make_unique<TSpectraLinks>(profile.get(), &channels, drivers.get());
        SpectraLinks = links.get();
        for (int row = 1; row <= 5; ++row)
            ASSERT_TRUE(links->LinkByTitle(row, "Device:Simulator<" + std::to_string(row - 1) + ">"));
        links->AutoUpdate = true;
        ASSERT_TRUE(channels.Start(true, true));
        waiting::Until([&] { return reconstructions >= wanted; },
                       [this] {
                           tick();
                           linksTick();
                       });
        channels.Stop();
    }
    // The simulator's pulse: 1.5 ps between the replicas, 2 THz shear, 50 fs.
    static void ExpectTheSimulatorsPulse()
    {
        EXPECT_NEAR(fme_delay, 1.5e-12, 0.01e-12);
        EXPECT_NEAR(std::fabs(fme_shear_interval), 2e12, 0.02e12);
        EXPECT_NEAR(fme_time_axis.fwhm_hi - fme_time_axis.fwhm_lo, 50e-15, 2e-15);
    }

    int reconstructions = 0;
};

} // namespace

TEST_F(EndToEnd, SimulatedPulseIsReconstructedFromTheAcquiredSpectra)
{
    ASSERT_TRUE(drivers->LoadDriver(SIMULATOR_PLUGIN, true));
    ASSERT_EQ(channels.Count(), 5);
    ASSERT_TRUE(channels.Start(false, true));
    ASSERT_TRUE(tickUntil([this] { return !channels.IsRunning(); }));

    // The simulator's spectra are 2 THz per 45.5 samples, 375 THz at sample 1024.
    const double step = 2e12 / 45.5;
    for (int c = 0; c < 5; ++c) {
        TAcqChannel* ch = channels.Channel(c);
        ASSERT_EQ(ch->ChannelElements, 2048);
        ASSERT_TRUE(ch->SetCalibration(1, 0, 375e12 - 1024 * step, step, 0));
    }
    ASSERT_NO_FATAL_FAILURE(LinkTheSimulatorAndReconstruct(3));
    ASSERT_GE(reconstructions, 3);
    EXPECT_TRUE(dialogs.shown.empty());
    ExpectTheSimulatorsPulse();
}

// The first start as a user goes through it: the simulator's calibration marks calibrate a channel
// by a fit to markers, the calibration file carries it to the other channels, the channels are
// equalised, and after switching the simulator back to the pulse the linked channels reconstruct it.
TEST_F(EndToEnd, ChannelsCalibratedFromTheSimulatorsMarksReconstructItsPulse)
{
    profile->WriteInteger("Driver.Simulator", "SpecType", 2);
    ASSERT_TRUE(drivers->LoadDriver(SIMULATOR_PLUGIN, true));
    ASSERT_EQ(channels.Count(), 5);
    ASSERT_TRUE(channels.Start(false, true));
    ASSERT_TRUE(tickUntil([this] { return !channels.IsRunning(); }));

    // The 45 marks stand 2 THz apart; the tall one, at sample 1023, is taken as 375 THz.
    TAcqChannel* first = channels.Channel(0);
    std::vector<int> marks;
    for (int i = 0; i < first->SpData.n_samples; ++i)
        if (first->SpData.y[i] > 20000) marks.push_back(i);
    ASSERT_EQ(marks.size(), 45u);
    ASSERT_EQ(marks[22], 1023);
    for (int k : {0, 22, 44}) first->Markers.Add(marker("K" + std::to_string(k), marks[k], 331.0 + 2.0 * k, 0));

    ASSERT_NO_FATAL_FAILURE(FitToMarkersInTheSetup(*first));
    EXPECT_NEAR(first->CalibrB1, 2e12 / 45.5, 1e3);
    EXPECT_NEAR(first->CalibrB0 + 1023 * first->CalibrB1, 375e12, 1e6);

    const std::string file = dir + "/simulator.scl";
    ASSERT_TRUE(first->StoreCalibrationFile(file));
    KSpecSensData flat;
    auto previous = TAcqChannel::SetSensitivityResolver(
        [&](const std::string& n) { return n == "Flat" ? &flat : nullptr; });
    for (int c = 0; c < 5; ++c) {
        TAcqChannel* ch = channels.Channel(c);
        if (c > 0) ch->LoadCalibrationFile(file);
        // The file keeps 15 significant digits.
        EXPECT_NEAR(ch->CalibrB1, first->CalibrB1, first->CalibrB1 * 1e-14) << c;
        ch->ChangeEqualization({"Flat"});
        EXPECT_EQ(ch->GetEQFactors().size(), 2048u) << c;
    }

    // Back to the pulse: the simulator reads its kind of spectra when it is loaded again, and the
    // channels read their calibration back from their sections.
    drivers->UnloadDriver(0, false);
    profile->WriteInteger("Driver.Simulator", "SpecType", 0);
    ASSERT_TRUE(drivers->LoadDriver(SIMULATOR_PLUGIN, true));
    ASSERT_EQ(channels.Count(), 5);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(channels.Channel(c)->CustomCalibration, 1) << c;
        EXPECT_EQ(channels.Channel(c)->EQNames, std::vector<std::string>{"Flat"}) << c;
    }

    LinkTheSimulatorAndReconstruct(2);
    TAcqChannel::SetSensitivityResolver(previous);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(reconstructions, 2);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    ExpectTheSimulatorsPulse();
}

// The channel windows draw what the simulator delivers, markers and widths over it.
TEST_F(EndToEnd, ChannelWindowsDrawTheSimulatorsSpectra)
{
    KAcquisitionModule::SetChannelFactory(ChannelWindowFactory());
    ASSERT_TRUE(drivers->LoadDriver(SIMULATOR_PLUGIN, true));
    ASSERT_EQ(channels.Count(), 5);
    auto* wnd = dynamic_cast<TAcqChannelWnd*>(drivers->GetModule(0)->Channel(4));
    ASSERT_NE(wnd, nullptr);
    wnd->resize(659, 344);
    wnd->show();
    ASSERT_TRUE(channels.Start(false, true));
    ASSERT_TRUE(tickUntil([this] { return !channels.IsRunning(); }));
    ASSERT_EQ(wnd->SpDataSeries->Count(), 2048);
    EXPECT_EQ(wnd->windowTitle(), "Device:Simulator<4>");
    double lo = 0, hi = 0;
    ASSERT_TRUE(wnd->SpDataSeries->YRange(lo, hi));
    EXPECT_GT(hi, 60000);

    // Calibrated and shown in THz with its width and a marker on the peak.
    TAcqChannel& data = wnd->Data();
    ASSERT_TRUE(data.SetCalibration(1, 0, 375e12 - 1024 * 2e12 / 45.5, 2e12 / 45.5, 0));
    data.Markers.Add(marker("Peak", data.PeakIndex, 375, 0));
    wnd->Action("ShowFWHMAction")->trigger();
    wnd->SetChartXUnits(0);
    EXPECT_NEAR(wnd->SpDataSeries->XValue(1024), 375, 1e-9);
    EXPECT_EQ(wnd->Chart1->BottomAxis()->Title(), "Frequency (THz)");
    if (const char* folder = std::getenv("MORVA_CHART_SNAPSHOTS")) {
        wnd->Chart1->replot();
        wnd->grab().save(QString(folder) + "/channel-window.png");
    }
    KAcquisitionModule::SetChannelFactory(nullptr);
}
