// The main window's acquisition side with the real engine and real plug-ins: channel windows of the
// simulator linked to the five slots feed the engine on the window's timers, the acquisition
// commands follow the acquisition, a make failure under automatic update stops it, and the
// shut-down ends a running acquisition before its plug-in goes.
#include "MainForm.h"
#include "ReconsEngine.h"

#include "AcqChannel.h"
#include "CalibrData.h"
#include "CalibrationSetupDlg.h"
#include "SensitivityCurve.h"
#include "SpectralSensDB.h"
#include "SpectrumMarkers.h"
#include "ChannelsList.h"
#include "Dialogs.h"
#include "DriversList.h"
#include "DynLib.h"
#include "IniFile.h"
#include "SpectraLinks.h"
#include "TestPluginControl.h"
#include "fme.h"
#include "lmvn.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Request = TReconsEngine::Request;

std::string SimTitle(int channel) { return "Device:Simulator<" + std::to_string(channel) + ">"; }

// The real engine, with what reaches it counted, and a make failure on demand.
class WatchedEngine : public TReconsEngine {
public:
    struct Upload {
        int slot;
        int samples;
    };
    std::vector<Upload> uploads;
    int madeAll = 0;
    const char* failure = nullptr; // every presentation request fails with it when set

    void Init() override { real->Init(); }
    void Done() override { real->Done(); }
    void Reset() override { real->Reset(); }
    const char* Make(Request r, int slot) override
    {
        bool presentation = r == Request::All || r == Request::TimeDomain || r == Request::SpectralDomain ||
                            r == Request::Acf;
        if (failure && presentation) return failure;
        const char* f = real->Make(r, slot);
        if (r == Request::All && !f) ++madeAll;
        return f;
    }
    bool ShearFromReplicas() const override { return real->ShearFromReplicas(); }
    bool DelayFromRef() const override { return real->DelayFromRef(); }
    bool UseReference() const override { return real->UseReference(); }
    bool DelayFromCalibr() const override { return real->DelayFromCalibr(); }
    void SetDelayCalibr(double c0, double c1, double c2) override { real->SetDelayCalibr(c0, c1, c2); }
    bool SetSpec(void* record, int slot) override
    {
        uploads.push_back({slot, static_cast<lmvn_data*>(record)->n_samples});
        return real->SetSpec(record, slot);
    }

private:
    std::unique_ptr<TReconsEngine> real = FmeReconsEngine();
};

class MainFormAcq : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override
    {
        form.reset();
        testPlugin.reset();
    }

    std::string Folder() const { return dir.path().toStdString(); }
    std::string ProfilePath() const { return Folder() + "/morva.ini"; }

    // The simulator beside the program: a first start lists it.
    void CopySimulator() { std::filesystem::copy_file(SIMULATOR_PLUGIN, Folder() + "/libsimulator.so"); }

    // A copy of the test plug-in listed, enabled, in the profile; its knobs through the control.
    TestPluginControl* ListTestPlugin()
    {
        const std::string path = Folder() + "/tester.so";
        std::filesystem::copy_file(TEST_PLUGIN, path);
        testPlugin = std::make_unique<TDynLib>();
        std::string error;
        EXPECT_TRUE(testPlugin->Load(path, &error)) << error;
        auto get = testPlugin->Function<TestPlugin_ControlProc>("TestPlugin_Control");
        EXPECT_NE(get, nullptr);
        TIniFile profile(ProfilePath());
        profile.WriteInteger("Morva Profile", "Version", 1);
        profile.WriteInteger("DriversList", "DriversCount", 1);
        profile.WriteString("DriversList", "Driver0", path + ",1");
        return get ? get() : nullptr;
    }

    void Start()
    {
        TMainForm::Params p;
        p.programPath = Folder() + "/morva";
        p.engine = &engine;
        form = std::make_unique<TMainForm>(p);
        // Delay from the reference, shear from the two replicas, reference phase correction on:
        // all five slots in use.
        fme_set_delay_source(1, 0, 0);
        fme_set_shear_source(1, 0, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
        fme_set_use_reference(1);
        form->SetModified(false, false);
    }

    // A command as the user gives it: through its action, which is enabled only when its rule
    // allows it.
    void Trigger(const char* action)
    {
        form->UpdateActions();
        form->Action(action)->trigger();
    }
    std::map<std::string, bool> States()
    {
        form->UpdateActions();
        std::map<std::string, bool> m;
        for (const char* n : {"AcqStartAction", "AcqAutorunAction", "AcqStopAction", "AcqResetAllAction",
                              "DriversListAction", "ReconsSetupLinksAction", "ReconsUpdateLinksAction",
                              "ViewChannelAction"})
            m[n] = form->Action(n)->isEnabled();
        return m;
    }

    // One tick of the acquisition loop; the window's own timers run in the event loop.
    static void Tick()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ChannelsList->AcquisitionTimerTimer();
        QCoreApplication::processEvents();
    }
    static bool TickUntil(const std::function<bool()>& done, int maxTicks = 2500)
    {
        for (int i = 0; i < maxTicks && !done(); ++i) Tick();
        return done();
    }
    // The event loop with the real timers until `done` holds or `ms` have passed.
    static bool PumpUntil(const std::function<bool()>& done, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        return done();
    }

    // One single acquisition of the simulator, then its channels calibrated (2 THz per 45.5
    // samples, 375 THz at sample 1024) and linked to the five slots in order.
    void AcquireCalibrateAndLink()
    {
        ASSERT_NE(SpectraLinks, nullptr);
        SpectraLinks->AutoUpdate = false;
        Trigger("AcqStartAction");
        ASSERT_TRUE(ChannelsList->IsRunning());
        ASSERT_TRUE(TickUntil([] { return !ChannelsList->IsRunning(); }));
        const double step = 2e12 / 45.5;
        for (int c = 0; c < 5; ++c) {
            TAcqChannel* ch = ChannelsList->FindChannel(SimTitle(c));
            ASSERT_NE(ch, nullptr);
            ASSERT_EQ(ch->ChannelElements, 2048);
            ASSERT_TRUE(ch->SetCalibration(1, 0, 375e12 - 1024 * step, step, 0));
        }
        for (int row = 1; row <= 5; ++row) ASSERT_TRUE(SpectraLinks->LinkByTitle(row, SimTitle(row - 1)));
    }

    // The simulator's "Setup..." as the user answers it: the kind of spectra, then OK.
    void ChooseSimulatorSpectra(const QString& kind)
    {
        bool answered = false;
        auto* poll = new QTimer(form.get());
        QObject::connect(poll, &QTimer::timeout, poll, [&answered, kind, poll] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dlg = qobject_cast<QDialog*>(w);
                if (!dlg || !dlg->isVisible() || dlg->windowTitle() != "Simulator Setup") continue;
                for (QRadioButton* rb : dlg->findChildren<QRadioButton*>())
                    if (rb->text() == kind) rb->click();
                for (QPushButton* b : dlg->findChildren<QPushButton*>())
                    if (b->text() == "OK" && b->isEnabled()) {
                        answered = true;
                        b->click();
                    }
                if (!answered) dlg->reject();
                poll->stop();
            }
        });
        poll->start(5);
        form->DriversList->SetupModule(0);
        delete poll;
        ASSERT_TRUE(answered) << kind.toStdString();
    }

    // The first start as a user goes through it: the simulator switched to its calibration marks,
    // one acquisition, a fit of the first channel's calibration to three marks (331, 375 and 419
    // THz), carried to the other channels by a calibration file; every channel equalised by a
    // flat curve of the sensitivity database; the simulator back on its pulse, and the channels
    // linked to the five slots in order.
    void CalibrateFromTheMarksEqualiseAndLink()
    {
        ASSERT_EQ(form->DriversList->Count(), 1);
        ChooseSimulatorSpectra("Splectral calibration");
        SpectraLinks->AutoUpdate = false;
        Trigger("AcqStartAction");
        ASSERT_TRUE(ChannelsList->IsRunning());
        ASSERT_TRUE(TickUntil([] { return !ChannelsList->IsRunning(); }));

        TAcqChannel* first = ChannelsList->FindChannel(SimTitle(0));
        ASSERT_NE(first, nullptr);
        std::vector<int> marks;
        for (int i = 0; i < first->SpData.n_samples; ++i)
            if (first->SpData.y[i] > 20000) marks.push_back(i);
        ASSERT_EQ(marks.size(), 45u);
        for (int k : {0, 22, 44}) {
            auto m = std::make_unique<VyrSpecMarker>();
            m->Name = "K" + std::to_string(k);
            m->Position = marks[static_cast<size_t>(k)];
            m->Value = 331.0 + 2.0 * k;
            m->Units = 0;
            first->Markers.Add(std::move(m));
        }
        VyrCalibrData record;
        first->FillCalibrData(record);
        record.OnValidate = [first](int type, int xType, bool, double b0, double b1, double b2) {
            return first->SetCalibration(type, xType, b0, b1, b2);
        };
        {
            TCalibrationSetupDlg setup;
            setup.Bind(&record);
            setup.FitToMarkers();
            ASSERT_TRUE(setup.FormCloseQuery(QDialog::Accepted));
            setup.Bind(nullptr);
        }
        ASSERT_EQ(first->CustomCalibration, 1);
        EXPECT_NEAR(first->CalibrB0 + 1023 * first->CalibrB1, 375e12, 1e6);
        const std::string file = Folder() + "/simulator.scl";
        ASSERT_TRUE(first->StoreCalibrationFile(file));

        auto flat = std::make_unique<KSpecSensData>();
        ASSERT_TRUE(flat->SetPoints({300e12, 350e12, 400e12, 450e12}, {1, 1, 1, 1}));
        ASSERT_TRUE(SpectralSensDB->AddCurve("Flat", std::move(flat), true));
        for (int c = 0; c < 5; ++c) {
            TAcqChannel* ch = ChannelsList->FindChannel(SimTitle(c));
            ASSERT_NE(ch, nullptr);
            if (c > 0) ch->LoadCalibrationFile(file);
            EXPECT_NEAR(ch->CalibrB1, first->CalibrB1, first->CalibrB1 * 1e-14) << c;
            ch->ChangeEqualization({"Flat"});
            EXPECT_EQ(ch->GetEQFactors().size(), 2048u) << c;
        }

        ChooseSimulatorSpectra("Bandwidth limited 50-fs Gaussian pulse");
        for (int c = 0; c < 5; ++c) {
            TAcqChannel* ch = ChannelsList->FindChannel(SimTitle(c));
            ASSERT_NE(ch, nullptr);
            EXPECT_EQ(ch->CustomCalibration, 1) << c;
            EXPECT_EQ(ch->EQNames, std::vector<std::string>{"Flat"}) << c;
        }
        for (int row = 1; row <= 5; ++row) ASSERT_TRUE(SpectraLinks->LinkByTitle(row, SimTitle(row - 1)));
    }

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    WatchedEngine engine;
    std::unique_ptr<TDynLib> testPlugin;
    std::unique_ptr<TMainForm> form;
};

} // namespace

TEST_F(MainFormAcq, AutorunFeedsTheFiveLinkedChannelsThroughTheStagingRecordsAndMakesAll)
{
    CopySimulator();
    Start();
    ASSERT_EQ(form->DriversList->Count(), 1);
    ASSERT_EQ(ChannelsList->Count(), 5);
    AcquireCalibrateAndLink();
    // Nothing moves while "Auto update" is off, however new the data.
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_TRUE(engine.uploads.empty());

    form->AutoMakeAll = true;
    SpectraLinks->AutoUpdate = true;
    Trigger("AcqAutorunAction");
    ASSERT_TRUE(ChannelsList->IsRunning());
    // The loop's restarts wait for the links timer to take each cycle's spectra.
    EXPECT_TRUE(PumpUntil([&] { return engine.madeAll >= 3; }, 60000)) << engine.madeAll;
    EXPECT_TRUE(ChannelsList->IsRunning());
    Trigger("AcqStopAction");
    EXPECT_FALSE(ChannelsList->IsRunning());
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();

    // Every update uploaded all five slots, with the channels' samples.
    ASSERT_GE(engine.uploads.size(), 15u);
    EXPECT_EQ(engine.uploads.size() % 5, 0u);
    for (size_t i = 0; i < engine.uploads.size(); ++i) {
        EXPECT_EQ(engine.uploads[i].slot, static_cast<int>(i % 5));
        EXPECT_EQ(engine.uploads[i].samples, 2048);
    }
    // The staging records hold no data between uploads and keep their slot names.
    for (int s = 0; s < TMainForm::SlotCount; ++s) {
        EXPECT_EQ(form->SourceSpectra[s].n_samples, 0);
        EXPECT_STREQ(form->SourceSpectra[s].name, TMainForm::SlotNames[s]);
    }
    EXPECT_EQ(form->StatusText(), "Done");
    EXPECT_EQ(form->ModifiedText(), "Modified*");
    EXPECT_NEAR(fme_delay, 1.5e-12, 0.01e-12);
    EXPECT_NEAR(std::fabs(fme_shear_interval), 2e12, 0.02e12);
    EXPECT_NEAR(fme_time_axis.fwhm_hi - fme_time_axis.fwhm_lo, 50e-15, 2e-15);
}

TEST_F(MainFormAcq, StopInTheMiddleEndsTheAcquisitionAndTheCommandsFollow)
{
    TestPluginControl* tp = ListTestPlugin();
    ASSERT_NE(tp, nullptr);
    tp->finish = TpFinish::UntilStopped;
    Start();
    ASSERT_EQ(form->DriversList->Count(), 1);
    using StateMap = std::map<std::string, bool>;
    const StateMap idle = {{"AcqStartAction", true},          {"AcqAutorunAction", true},
                         {"AcqStopAction", false},          {"AcqResetAllAction", true},
                         {"DriversListAction", true},       {"ReconsSetupLinksAction", true},
                         {"ReconsUpdateLinksAction", false}, {"ViewChannelAction", true}};
    const StateMap running = {{"AcqStartAction", false},         {"AcqAutorunAction", false},
                            {"AcqStopAction", true},           {"AcqResetAllAction", false},
                            {"DriversListAction", false},      {"ReconsSetupLinksAction", false},
                            {"ReconsUpdateLinksAction", false}, {"ViewChannelAction", true}};
    EXPECT_EQ(States(), idle);

    Trigger("AcqAutorunAction");
    ASSERT_TRUE(ChannelsList->IsRunning());
    for (int i = 0; i < 10; ++i) Tick();
    EXPECT_TRUE(ChannelsList->IsRunning());
    EXPECT_EQ(States(), running);
    // Commands that are off do nothing.
    Trigger("AcqResetAllAction");
    Trigger("AcqStartAction");
    EXPECT_EQ(tp->resetCalls.load(), 0);
    EXPECT_EQ(tp->startCalls.load(), 1);

    Trigger("AcqStopAction");
    EXPECT_FALSE(ChannelsList->IsRunning());
    EXPECT_EQ(tp->stopCalls.load(), 1);
    EXPECT_EQ(form->DriversList->GetModule(0)->GetState(), asReady);
    for (int i = 0; i < 10; ++i) Tick();
    EXPECT_EQ(tp->startCalls.load(), 1) << "autorun ended with the stop";
    EXPECT_EQ(States(), idle);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();

    Trigger("AcqResetAllAction");
    EXPECT_EQ(tp->resetCalls.load(), 1);
}

TEST_F(MainFormAcq, ClosingDuringAnAcquisitionStopsItBeforeThePlugInGoes)
{
    TestPluginControl* tp = ListTestPlugin();
    ASSERT_NE(tp, nullptr);
    tp->finish = TpFinish::UntilStopped;
    Start();
    ASSERT_TRUE(SpectraLinks->LinkByTitle(5, "Device:Tester<1>"));
    Trigger("AcqAutorunAction");
    for (int i = 0; i < 5; ++i) Tick();
    ASSERT_TRUE(ChannelsList->IsRunning());
    ASSERT_EQ(tp->stopCalls.load(), 0);

    ASSERT_TRUE(form->close());
    // The plug-in's Done stops it once more on its own; the host's stop comes before that.
    EXPECT_EQ(tp->stopCalls.load(), 2);
    EXPECT_EQ(tp->doneCalls.load(), 1);
    EXPECT_EQ(ChannelsList, nullptr);
    EXPECT_EQ(SpectraLinks, nullptr);
    EXPECT_EQ(form->DriversList, nullptr);
    TIniFile profile(ProfilePath());
    EXPECT_EQ(profile.ReadString(TSpectraLinks::Section, "Signal", ""), "Device:Tester<1>");
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    // What the window still calls after the shut-down finds nothing.
    form->UpdateLinks();
    form->ReportMakeResult("x");
    QCoreApplication::processEvents();
}

TEST_F(MainFormAcq, FreeingTheWindowWhileTheSimulatorRunsOnTheRealTimers)
{
    CopySimulator();
    Start();
    AcquireCalibrateAndLink();
    form->AutoMakeAll = true;
    SpectraLinks->AutoUpdate = true;
    Trigger("AcqAutorunAction");
    ASSERT_TRUE(PumpUntil([&] { return engine.madeAll >= 1; }, 60000));
    ASSERT_TRUE(ChannelsList->IsRunning());
    form.reset();
    EXPECT_EQ(ChannelsList, nullptr);
    EXPECT_EQ(SpectraLinks, nullptr);
    // Whatever the timers had queued finds nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

TEST_F(MainFormAcq, AMakeErrorStopsTheAcquisitionOnlyWithAutomaticUpdate)
{
    CopySimulator();
    for (bool autoUpdate : {true, false}) {
        SCOPED_TRACE(autoUpdate);
        dialogs.shown.clear();
        engine.uploads.clear();
        engine.failure = nullptr;
        Start();
        AcquireCalibrateAndLink();
        form->AutoMakeAll = true;
        form->ShowMakeErrorDlg = true;
        engine.failure = "Too few points in the spectrum";
        SpectraLinks->AutoUpdate = autoUpdate;
        Trigger("AcqAutorunAction");
        ASSERT_TRUE(ChannelsList->IsRunning());
        if (autoUpdate) {
            // The links timer takes the first cycle's spectra; making fails and the loop ends.
            ASSERT_TRUE(PumpUntil([&] { return !dialogs.shown.empty(); }, 60000));
            EXPECT_FALSE(ChannelsList->IsRunning());
            EXPECT_EQ(dialogs.lastText().toStdString(), "Too few points in the spectrum\nData acquisition stopped.");
            const size_t uploaded = engine.uploads.size();
            for (int i = 0; i < 20; ++i) Tick();
            EXPECT_EQ(engine.uploads.size(), uploaded);
        } else {
            // Without it the user updates the links by hand; the acquisition goes on.
            for (int i = 0; i < 10; ++i) Tick();
            EXPECT_TRUE(engine.uploads.empty());
            Trigger("ReconsUpdateLinksAction");
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.lastText().toStdString(), "Too few points in the spectrum");
            EXPECT_TRUE(ChannelsList->IsRunning());
            Trigger("AcqStopAction");
        }
        EXPECT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(form->StatusText(), "Too few points in the spectrum");
        form.reset();
    }
}

TEST_F(MainFormAcq, UpdateLinksUploadsOnlyTheSlotsInUseAndTakesTheNewDataOnce)
{
    CopySimulator();
    Start();
    AcquireCalibrateAndLink();
    // Manual delay and shear without the reference: only Main and Signal are in use.
    fme_set_delay_source(0, 0, 1.5e-12);
    fme_set_shear_source(0, 0, 2e12, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
    fme_set_use_reference(0);
    ASSERT_TRUE(SpectraLinks->HasNewData());
    Trigger("ReconsUpdateLinksAction");
    ASSERT_EQ(engine.uploads.size(), 2u);
    EXPECT_EQ(engine.uploads[0].slot, 0);
    EXPECT_EQ(engine.uploads[1].slot, 4);
    EXPECT_FALSE(SpectraLinks->HasNewData());
    for (int s = 0; s < TMainForm::SlotCount; ++s) {
        EXPECT_EQ(form->SourceSpectra[s].n_samples, 0);
        EXPECT_STREQ(form->SourceSpectra[s].name, TMainForm::SlotNames[s]);
    }
    // Taken data is not taken again by the links timer.
    SpectraLinks->AutoUpdate = true;
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(engine.uploads.size(), 2u);
}

// A measurement as a user makes it and keeps it, from a fresh profile: the simulator's marks
// calibrate its five channels, which are equalised and linked; one acquisition reconstructs the
// simulator's 50-fs pulse; File > Save As keeps it, File > Exit ends the program, and a new start
// with "-P" reopens the project and makes the same pulse again.
TEST_F(MainFormAcq, APulseAcquiredFromAFreshStartIsSavedAndABatchStartReopensIt)
{
    CopySimulator();
    ASSERT_FALSE(std::filesystem::exists(ProfilePath()));
    Start();
    CalibrateFromTheMarksEqualiseAndLink();
    form->AutoMakeAll = true;
    SpectraLinks->AutoUpdate = true;
    Trigger("AcqStartAction");
    ASSERT_TRUE(TickUntil([] { return !ChannelsList->IsRunning(); }));
    ASSERT_TRUE(PumpUntil([&] { return engine.madeAll >= 1; }, 20000)) << dialogs.lastText().toStdString();
    ASSERT_EQ(form->StatusText(), "Done");
    const double width = fme_time_axis.fwhm_hi - fme_time_axis.fwhm_lo;
    EXPECT_NEAR(width, 50e-15, 2e-15);
    SpectraLinks->AutoUpdate = false;

    const QString project = dir.path() + "/pulse.mvx";
    dialogs.fileAnswers.push_back({project});
    Trigger("FileSaveAsAction");
    ASSERT_TRUE(std::filesystem::exists(project.toStdString())) << dialogs.lastText().toStdString();
    EXPECT_EQ(form->windowTitle(), "Morva - pulse.mvx");
    EXPECT_EQ(form->ModifiedText(), "");
    Trigger("FileExitAction");
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    form.reset();

    TMainForm::Params p;
    p.programPath = Folder() + "/morva";
    p.engine = &engine;
    p.arguments = QStringList{"-P", project};
    engine.madeAll = 0;
    form = std::make_unique<TMainForm>(p);
    EXPECT_FALSE(form->EndRequested()) << dialogs.lastText().toStdString();
    EXPECT_EQ(engine.madeAll, 1);
    EXPECT_EQ(form->StatusText(), "Done");
    EXPECT_EQ(form->windowTitle(), "Morva - pulse.mvx");
    EXPECT_TRUE(form->ChartHasData());
    EXPECT_NEAR(fme_time_axis.fwhm_hi - fme_time_axis.fwhm_lo, width, 1e-18);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

#ifdef CAMSOURCE_PLUGIN
#include "ModalDialogs.h"

#include <cstdlib>
#include <fstream>

// The camera driver added to a fresh start on an emulated camera: it lists the camera in its
// configuration dialog, acquires a line, and the line reaches the Main slot of the engine through
// the links. The emulated sensor sees a constant level, not a spectrum, so there is no pulse to
// reconstruct from it.
TEST_F(MainFormAcq, TheEmulatedCamerasLineReachesTheMainSlotThroughTheLinks)
{
    // The camera library reads this as the driver's loading brings it in.
    const std::string emu = Folder() + "/cameras.emu";
    std::ofstream(emu) << "[camera]\nsensor = 1\ngeneration = 2\nserial = 00412\npattern = constant 1234\n";
    ASSERT_EQ(::setenv("CAMLINK_EMULATE", emu.c_str(), 1), 0);
    Start();
    ASSERT_EQ(form->DriversList->Count(), 0);

    const std::string driver = Folder() + "/libcamsource.so";
    std::filesystem::copy_file(CAMSOURCE_PLUGIN, driver);
    QString listed;
    onNextModal([&](QDialog* d) {
        if (auto* list = d->findChild<QListWidget*>()) listed = list->count() ? list->item(0)->text() : QString();
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == "OK") b->click();
    });
    ASSERT_TRUE(form->DriversList->LoadDriver(driver, true));
    EXPECT_EQ(listed, "Serial No: TVCCAM-12-CLK00500-001-02-00412");
    ASSERT_EQ(ChannelsList->Count(), 1);

    Trigger("AcqStartAction");
    ASSERT_TRUE(ChannelsList->IsRunning());
    ASSERT_TRUE(TickUntil([] { return !ChannelsList->IsRunning(); }));
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();

    ASSERT_TRUE(SpectraLinks->LinkByTitle(1, "Device:TervilCCD<0>"));
    Trigger("ReconsUpdateLinksAction");
    ASSERT_FALSE(engine.uploads.empty());
    EXPECT_EQ(engine.uploads.front().slot, 0);
    EXPECT_EQ(engine.uploads.front().samples, 3648);
    const lmvn_data* main = fme_get_spec(FME_SPEC_SRC_MAIN);
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(main->n_samples, 3648);
    for (int k = 0; k < main->n_samples; ++k) ASSERT_EQ(main->y[k], 1234.0) << k;
    ::unsetenv("CAMLINK_EMULATE");
}
#endif
