// The main window's acquisition side with the real engine and real plug-ins: channel windows of the
// simulator linked to the five slots feed the engine on the window's timers, the acquisition
// commands follow the acquisition, a make failure under automatic update stops it, and the
// shut-down ends a running acquisition before its plug-in goes. A measurement from a fresh start to
// a reopened project, on the simulator and on emulated cameras.
#include "MainForm.h"
#include "ReconsEngine.h"

#include "ChartPicture.h"

#include "AcqChannel.h"
#include "AcqChannelWnd.h"
#include "KNumInput.h"
#include "ReconsPrefsDlg.h"
#include "FitToMarkers.h"
#include "ImportASCII.h"
#include "SensitivityCurve.h"
#include "SpectralSensDB.h"
#include "SpectrumMarkers.h"
#include "ChannelsList.h"
#include "Dialogs.h"
#include "DriversList.h"
#include "DelayCalibrData.h"
#include "DelayDB.h"
#include "DynLib.h"
#include "FileWatch.h"
#include "IniFile.h"
#include "SafeFile.h"
#include "SpectraLinks.h"
#include "TestPluginControl.h"
#include "fme.h"
#include "lmvn.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "ProfileSeams.h"
#include "Waiting.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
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
    int presentations = 0;         // presentation requests, made or failed
    const char* failure = nullptr; // every presentation request fails with it when set

    void Init() override { real->Init(); }
    void Done() override { real->Done(); }
    void Reset() override { real->Reset(); }
    const char* Make(Request r, int slot) override
    {
        bool presentation = r == Request::All || r == Request::TimeDomain || r == Request::SpectralDomain ||
                            r == Request::Acf;
        if (presentation) ++presentations;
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
    bool HasSpec(int slot) const override { return real->HasSpec(slot); }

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

    // The program started; with `allFiveSlots` the reconstruction takes its shear from the two
    // replicas besides the delay from the reference and the reference phase correction, so that
    // all five slots are in use. Without, it keeps a fresh start's preferences: Main, Reference
    // and Signal.
    void Start(bool allFiveSlots = true)
    {
        TMainForm::Params p;
        p.programPath = Folder() + "/morva";
        p.engine = &engine;
        form = std::make_unique<TMainForm>(p);
        if (allFiveSlots) {
            fme_set_delay_source(1, 0, 0);
            fme_set_shear_source(1, 0, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
            fme_set_use_reference(1);
        }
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
    // Ticks until `done` holds; false only when a fault keeps it from ever holding.
    static bool TickUntil(const std::function<bool()>& done) { return waiting::Until(done, Tick); }
    // The event loop with the real timers until `done` holds; false only when a fault keeps it from
    // ever holding.
    static bool PumpUntil(const std::function<bool()>& done)
    {
        return waiting::Until(done, [] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        });
    }
    // Ticks until each of the window's running timers, the links timer among them, has ticked
    // twice: what they would do meanwhile, they have done.
    void TickUntilTheWindowsTimersTicked()
    {
        QObject counter;
        std::map<QTimer*, int> ticks;
        for (QTimer* t : form->findChildren<QTimer*>()) {
            if (!t->isActive() || t->interval() > 100) continue;
            ticks[t] = 0;
            QObject::connect(t, &QTimer::timeout, &counter, [&ticks, t] { ++ticks[t]; });
        }
        ASSERT_FALSE(ticks.empty());
        ASSERT_TRUE(TickUntil([&] {
            return std::all_of(ticks.begin(), ticks.end(), [](const auto& t) { return t.second >= 2; });
        }));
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
        ASSERT_NO_FATAL_FAILURE(FitCalibrationToMarkers(first, {{marks[0], 331.0}, {marks[22], 375.0}, {marks[44], 419.0}}));
        EXPECT_NEAR(first->CalibrB0 + 1023 * first->CalibrB1, 375e12, 1e6);
        std::vector<TAcqChannel*> others;
        for (int c = 1; c < 5; ++c) others.push_back(ChannelsList->FindChannel(SimTitle(c)));
        ASSERT_NO_FATAL_FAILURE(CarryCalibration(first, others, "simulator.scl"));

        auto flat = std::make_unique<KSpecSensData>();
        ASSERT_TRUE(flat->SetPoints({300e12, 350e12, 400e12, 450e12}, {1, 1, 1, 1}));
        ASSERT_TRUE(SpectralSensDB->AddCurve("Flat", std::move(flat), true));
        for (int c = 0; c < 5; ++c) {
            TAcqChannel* ch = ChannelsList->FindChannel(SimTitle(c));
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

    // A calibration as the user gives it from markers on the channel's chart: a marker at each
    // (pixel, THz), then "Fit to Markers" in the calibration setup (Frequency, THz, Linear) and OK.
    static void FitCalibrationToMarkers(TAcqChannel* channel, const std::vector<std::pair<int, double>>& marks)
    {
        ASSERT_NE(channel, nullptr);
        for (const auto& [pixel, thz] : marks) {
            auto m = std::make_unique<VyrSpecMarker>();
            m->Name = std::string("K").append(std::to_string(pixel));
            m->Position = pixel;
            m->Value = thz;
            m->Units = 0;
            channel->Markers.Add(std::move(m));
        }
        FitToMarkersInTheSetup(*channel);
    }

    // One channel's calibration carried to others as the user carries it: "S&tore..." to a
    // calibration file, "&Load..." of that file in each other channel.
    void CarryCalibration(TAcqChannel* from, const std::vector<TAcqChannel*>& to, const std::string& name)
    {
        const std::string file = Folder() + "/" + name;
        ASSERT_TRUE(from->StoreCalibrationFile(file));
        for (TAcqChannel* ch : to) {
            ASSERT_NE(ch, nullptr);
            ch->LoadCalibrationFile(file);
            EXPECT_EQ(ch->CustomCalibration, 1) << ch->GetTitle(true);
            EXPECT_NEAR(ch->CalibrB0, from->CalibrB0, std::fabs(from->CalibrB0) * 1e-14) << ch->GetTitle(true);
            EXPECT_NEAR(ch->CalibrB1, from->CalibrB1, std::fabs(from->CalibrB1) * 1e-14) << ch->GetTitle(true);
        }
    }

    // One acquisition with "Auto update" and automatic "Make all": the links carry the linked
    // channels' spectra to the engine, which makes the pulse; `width` is its FWHM.
    void AcquireAndMakeThePulse(double& width)
    {
        form->AutoMakeAll = true;
        SpectraLinks->AutoUpdate = true;
        Trigger("AcqStartAction");
        ASSERT_TRUE(TickUntil([] { return !ChannelsList->IsRunning(); }));
        ASSERT_TRUE(PumpUntil([&] { return engine.madeAll >= 1; })) << dialogs.lastText().toStdString();
        ASSERT_EQ(form->StatusText(), "Done");
        SpectraLinks->AutoUpdate = false;
        width = fme_time_axis.fwhm_hi - fme_time_axis.fwhm_lo;
    }

    // File > Save As to `name` beside the program, File > Exit, and a new start with "-P" and the
    // project, which reopens it and makes a pulse of the same `width`.
    void SaveExitAndReopen(const QString& name, double width)
    {
        const QString project = dir.path() + "/" + name;
        dialogs.fileAnswers.push_back({project});
        Trigger("FileSaveAsAction");
        ASSERT_TRUE(std::filesystem::exists(project.toStdString())) << dialogs.lastText().toStdString();
        EXPECT_EQ(form->windowTitle(), "Morva - " + name);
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
        EXPECT_EQ(form->windowTitle(), "Morva - " + name);
        EXPECT_TRUE(form->ChartHasData());
        EXPECT_NEAR(fme_time_axis.fwhm_hi - fme_time_axis.fwhm_lo, width, 1e-18);
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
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
    ASSERT_NO_FATAL_FAILURE(TickUntilTheWindowsTimersTicked());
    EXPECT_TRUE(engine.uploads.empty());

    form->AutoMakeAll = true;
    SpectraLinks->AutoUpdate = true;
    Trigger("AcqAutorunAction");
    ASSERT_TRUE(ChannelsList->IsRunning());
    // The loop's restarts wait for the links timer to take each cycle's spectra.
    EXPECT_TRUE(PumpUntil([&] { return engine.madeAll >= 3; })) << engine.madeAll;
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
    ASSERT_TRUE(PumpUntil([&] { return engine.madeAll >= 1; }));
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
            ASSERT_TRUE(PumpUntil([&] { return !dialogs.shown.empty(); }));
            EXPECT_FALSE(ChannelsList->IsRunning());
            EXPECT_EQ(dialogs.lastText().toStdString(), "Too few points in the spectrum\nData acquisition stopped.");
            const size_t uploaded = engine.uploads.size();
            ASSERT_NO_FATAL_FAILURE(TickUntilTheWindowsTimersTicked());
            EXPECT_EQ(engine.uploads.size(), uploaded);
            // Project > "Import spectra..." closed without importing brings nothing new: the
            // failure is not made and told again.
            TImportASCII importWindow;
            form->ImportASCII = &importWindow;
            bool closed = false;
            QTimer::singleShot(0, &importWindow, [&] {
                closed = importWindow.isVisible();
                importWindow.CloseButton->click();
            });
            Trigger("ReconsGetSpectraAction");
            form->ImportASCII = nullptr;
            EXPECT_TRUE(closed);
            EXPECT_EQ(engine.uploads.size(), uploaded);
        } else {
            // Without it the user updates the links by hand; the acquisition goes on.
            ASSERT_NO_FATAL_FAILURE(TickUntilTheWindowsTimersTicked());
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
    ASSERT_NO_FATAL_FAILURE(TickUntilTheWindowsTimersTicked());
    EXPECT_EQ(engine.uploads.size(), 2u);
}

// Nothing is written that did not change: a program started on what an earlier run kept (the
// simulator's channels calibrated, one of them equalised, all linked; a curve in each database)
// and ended again without a change writes neither the profile nor a database, at its start or at
// its exit.
TEST_F(MainFormAcq, AStartAndAnExitWithNothingChangedWriteNoFile)
{
    CopySimulator();
    const auto run = [this](const std::function<void()>& work) {
        Start(false);
        form->show();
        work();
        form->SetModified(false, false);
        Trigger("FileExitAction");
        ASSERT_TRUE(PumpUntil([this] { return !form->isVisible(); }));
        form.reset();
    };
    run([this] {
        AcquireCalibrateAndLink();
        auto flat = std::make_unique<KSpecSensData>();
        ASSERT_TRUE(flat->SetPoints({300e12, 350e12, 400e12, 450e12}, {1, 1, 1, 1}));
        ASSERT_TRUE(SpectralSensDB->AddCurve("Flat", std::move(flat), true));
        ChannelsList->FindChannel(SimTitle(2))->ChangeEqualization({"Flat"});
        auto delay = std::make_unique<TDelayCalibrData>();
        ASSERT_TRUE(delay->SetPoints({350e12, 375e12, 400e12}, {1400, 1500, 1600}));
        ASSERT_TRUE(DelayDB->AddCurve("Stretcher", std::move(delay), true));
    });
    ASSERT_FALSE(HasFatalFailure());
    for (const char* file : {"morva.ini", "SpecSens.SDB", "DelayCalibr.DDB"})
        ASSERT_TRUE(std::filesystem::exists(Folder() + "/" + file)) << file;

    FileWatch watch(Folder());
    ASSERT_TRUE(watch.Watching());
    run([this, &watch] {
        ASSERT_EQ(SpectraLinks->SourceText(5), SimTitle(4));
        EXPECT_EQ(watch.Changes("morva.ini"), 0) << "at the start";
    });
    for (const char* file : {"morva.ini", "SpecSens.SDB", "DelayCalibr.DDB"})
        EXPECT_EQ(watch.Changes(file), 0) << file;
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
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
    double width = 0;
    ASSERT_NO_FATAL_FAILURE(AcquireAndMakeThePulse(width));
    EXPECT_NEAR(width, 50e-15, 2e-15);
    SaveExitAndReopen("pulse.mvx", width);
}

// The simulator's pulse acquired again and again, each time with fresh noise, as a live run shows
// it: File > Save As keeps what the chart shows, and File > New and File > Open bring it back.
TEST_F(MainFormAcq, APulseAcquiredAgainAndAgainIsSavedAndReopensAsItWasShown)
{
    CopySimulator();
    Start();
    AcquireCalibrateAndLink();
    for (int acquisition = 0; acquisition < 4; ++acquisition) {
        engine.madeAll = 0;
        double width = 0;
        ASSERT_NO_FATAL_FAILURE(AcquireAndMakeThePulse(width)) << acquisition;
        EXPECT_NEAR(width, 50e-15, 2e-15) << acquisition;
    }
    ExpectSavedPictureReopens(*form, dialogs, dir.filePath("live.mvx"));
}

// A save that fails changes nothing of what is shown, and asks nothing of the engine. A save during
// a run with "Auto update" never stops the run: when the saved project's view cannot be made
// afresh, the status bar says why, and no box holds the run up.
TEST_F(MainFormAcq, AFailedSaveChangesNothingAndASaveNeverStopsTheAcquisition)
{
    CopySimulator();
    Start();
    AcquireCalibrateAndLink();
    for (int acquisition = 0; acquisition < 3; ++acquisition) {
        double width = 0;
        ASSERT_NO_FATAL_FAILURE(AcquireAndMakeThePulse(width)) << acquisition;
    }
    form->ShowMakeErrorDlg = true;
    ASSERT_TRUE(form->ChartHasData());
    const ChartPicture shown = Picture(*form);
    dialogs.shown.clear();

    // Save As into a folder that does not exist: one box, and nothing else happens.
    engine.presentations = 0;
    const QString nowhere = dir.filePath("missing/live.mvx");
    dialogs.fileAnswers.push_back({nowhere});
    Trigger("FileSaveAsAction");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Unable to create:\n  " + nowhere + "\n" + std::strerror(ENOENT));
    EXPECT_EQ(engine.presentations, 0);
    ExpectSamePicture(shown, Picture(*form));
    EXPECT_EQ(form->ModifiedText(), "Modified*");
    EXPECT_EQ(form->ProjectFileName(), "");

    // Autorun with "Auto update", and a save whose view cannot be made afresh.
    dialogs.shown.clear();
    SpectraLinks->AutoUpdate = true;
    Trigger("AcqAutorunAction");
    ASSERT_TRUE(ChannelsList->IsRunning());
    const QString project = dir.filePath("live.mvx");
    dialogs.fileAnswers.push_back({project});
    engine.failure = "Too few points in the spectrum";
    Trigger("FileSaveAsAction");
    engine.failure = nullptr;
    EXPECT_TRUE(std::filesystem::exists(project.toStdString()));
    EXPECT_EQ(form->ProjectFileName(), project);
    EXPECT_TRUE(ChannelsList->IsRunning());
    EXPECT_TRUE(SpectraLinks->AutoUpdate);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    EXPECT_EQ(form->StatusText(), "Too few points in the spectrum");
    // The run goes on: its next cycle reaches the reconstruction again.
    engine.madeAll = 0;
    ASSERT_TRUE(PumpUntil([&] { return engine.madeAll >= 1; })) << dialogs.lastText().toStdString();
    EXPECT_TRUE(form->ChartHasData());
    Trigger("AcqStopAction");
    ASSERT_TRUE(PumpUntil([] { return ChannelsList->IsIdle(); }));
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

// ---------------------------------------------------------------------------------------------
// The README's "First start with the simulator", followed as a new user follows it: a fresh
// profile, and every step through the program's menus, tool bars, charts and dialogs.

namespace {

// The text of a control as the user reads it, without the mnemonic's "&".
QString Shown(QString text) { return text.remove(QLatin1Char('&')); }

// The button of `parent` that reads `text`.
QAbstractButton* ButtonOf(QWidget* parent, const QString& text)
{
    for (QAbstractButton* b : parent->findChildren<QAbstractButton*>())
        if (Shown(b->text()) == text && b->isVisible()) return b;
    return nullptr;
}

// The item reached through `path` in `menu` (submenus by their titles), as the user finds it.
QAction* MenuItem(QMenu* menu, const QStringList& path)
{
    for (int i = 0; menu && i < path.size(); ++i) {
        QAction* found = nullptr;
        for (QAction* a : menu->actions())
            if (a->isVisible() && Shown(a->text()) == path[i]) found = a;
        if (!found || i + 1 == path.size()) return found;
        menu = found->menu();
    }
    return nullptr;
}

// Answers the modal dialog titled `title` with `act` once it is shown in front, while the object
// lives; true when it was. A check that fails inside `act` leaves the dialog open: it is rejected
// then, so that the test fails at once instead of waiting on the dialog until it times out.
class WhenShown {
public:
    WhenShown(const QString& title, std::function<void(QDialog*)> act) : done_(std::make_shared<bool>(false))
    {
        auto* timer = new QTimer;
        timer_ = timer;
        timer->setInterval(2);
        auto done = done_;
        QObject::connect(timer, &QTimer::timeout, [timer, title, act, done] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!d || !d->isVisible() || d->windowTitle() != title) return;
            timer->stop();
            timer->deleteLater();
            *done = true;
            const QPointer<QDialog> open = d;
            act(d);
            if (::testing::Test::HasFatalFailure() && open && open->isVisible()) open->reject();
        });
        timer->start();
    }
    ~WhenShown() { delete timer_.data(); }
    WhenShown(const WhenShown&) = delete;
    WhenShown& operator=(const WhenShown&) = delete;
    bool Answered() const { return *done_; }

private:
    std::shared_ptr<bool> done_;
    QPointer<QTimer> timer_;
};

// Typing into a field: what was there is replaced.
void Type(QLineEdit* field, const QString& text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
}

// The channel pick dialog: the row that reads `title`, then OK.
void PickChannel(QDialog* d, const std::string& title)
{
    auto* list = d->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    list->clearSelection();
    const auto rows = list->findItems(QString::fromStdString(title), Qt::MatchExactly);
    ASSERT_EQ(rows.size(), 1) << title;
    list->setCurrentItem(rows.front());
    rows.front()->setSelected(true);
    ButtonOf(d, "OK")->click();
}

}  // namespace

class UserWalk : public MainFormAcq {
protected:
    // The channel window of `title`, as it is on the screen.
    static TAcqChannelWnd* Window(const std::string& title)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = qobject_cast<TAcqChannelWnd*>(w); c && c->isVisible() && c->windowTitle().toStdString() == title)
                return c;
        return nullptr;
    }
    static void ClickTool(TAcqChannelWnd* w, const QString& text)
    {
        QAbstractButton* b = ButtonOf(w->ToolBar1, text);
        ASSERT_NE(b, nullptr) << text.toStdString();
        ASSERT_TRUE(b->isEnabled()) << text.toStdString();
        b->click();
    }
    // An item of the menu of the tool bar button that reads `button`.
    static void ChooseFromButtonMenu(TAcqChannelWnd* w, const QString& button, const QString& item)
    {
        auto* b = qobject_cast<QToolButton*>(ButtonOf(w->ToolBar1, button));
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->menu(), nullptr);
        QAction* a = MenuItem(b->menu(), {item});
        ASSERT_NE(a, nullptr) << item.toStdString();
        ASSERT_TRUE(a->isEnabled()) << item.toStdString();
        a->trigger();
    }
    // A mouse button pressed and released over the chart at the screen column of `pixel`.
    static void ClickChart(TAcqChannelWnd* w, Qt::MouseButton button, int pixel = -1)
    {
        w->Chart1->replot();
        QPoint at = w->Chart1->PlotRect().center();
        if (pixel >= 0) at.setX(static_cast<int>(std::lround(w->Chart1->BottomAxis()->CalcPosValue(pixel))));
        for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, at, w->Chart1->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                          type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(w->Chart1, &e);
        }
    }
    // Right-click on the chart away from the markers, then the item at `path` of the menu that opens.
    static void ChooseFromChartMenu(TAcqChannelWnd* w, const QStringList& path)
    {
        ClickChart(w, Qt::RightButton, 600);
        ASSERT_TRUE(w->ChartPopupMenu->isVisible());
        QAction* a = MenuItem(w->ChartPopupMenu, path);
        ASSERT_NE(a, nullptr) << path.join(" > ").toStdString();
        ASSERT_TRUE(a->isEnabled()) << path.join(" > ").toStdString();
        w->ChartPopupMenu->hide();
        a->trigger();
    }
    // The window's "Setup..." (the simulator's settings): the kind of spectra, then OK.
    static void SetupSimulator(TAcqChannelWnd* w, const QString& kind)
    {
        WhenShown setup("Simulator Setup", [kind](QDialog* d) {
            for (QRadioButton* rb : d->findChildren<QRadioButton*>())
                if (rb->text() == kind) rb->click();
            ButtonOf(d, "OK")->click();
        });
        ClickTool(w, "Setup");
        ASSERT_TRUE(setup.Answered());
    }
    // The window's "Start", and the event loop until the cycle is over.
    void StartAndWait(TAcqChannelWnd* w)
    {
        ClickTool(w, "Start");
        ASSERT_TRUE(PumpUntil([] { return ChannelsList->IsIdle(); }));
    }
    // The main window's menu command at `path` (menu title, item).
    void Menu(const QString& menu, const QString& item)
    {
        form->UpdateActions();
        for (QAction* m : form->menuBar()->actions()) {
            if (Shown(m->text()) != menu) continue;
            QAction* a = MenuItem(m->menu(), {item});
            ASSERT_NE(a, nullptr) << item.toStdString();
            ASSERT_TRUE(a->isEnabled()) << item.toStdString();
            a->trigger();
            return;
        }
        FAIL() << menu.toStdString();
    }
    // A fresh start of the program beside the simulator, its main window on the screen.
    void StartFresh()
    {
        CopySimulator();
        ASSERT_FALSE(std::filesystem::exists(ProfilePath()));
        // The import window lives as long as the program, which makes it at the start; the base
        // fixture's tear-down ends the main window before this member goes.
        importWindow = std::make_unique<TImportASCII>();
        StartAgain();
    }
    // The program started on the profile and plug-ins in its folder, its main window on the screen.
    void StartAgain() { StartIn(Folder()); }
    void StartIn(const std::string& folder)
    {
        TMainForm::Params p;
        p.programPath = folder + "/morva";
        p.engine = &engine;
        form = std::make_unique<TMainForm>(p);
        form->ImportASCII = importWindow.get();
        form->show();
    }
    // File > Exit, the question whether to save the changed project answered "No", and the
    // program started again on the same folder.
    void Restart()
    {
        dialogs.shown.clear();
        dialogs.answers.push_back(mrNo);
        Menu("File", "Exit");
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, "The project has been changed.\n\nDo you want to save the changes?");
        dialogs.shown.clear();
        ASSERT_TRUE(PumpUntil([this] { return !form->isVisible(); }));
        form.reset();
        StartAgain();
    }
    // Preferences > "Reconstruction...": "Spectral shear" from the "Replicas spectra", OK.
    void ShearFromTheReplicas(bool useAsDefault = false) { SetShearMode("Replicas spectra", useAsDefault); }
    // Preferences > "Reconstruction...": "Spectral shear" "Mode:" set to `mode`, "Use as default"
    // ticked when asked, OK.
    void SetShearMode(const QString& modeText, bool useAsDefault)
    {
        Menu("Preferences", "Reconstruction...");
        ASSERT_NE(ReconsPrefsDlg, nullptr);
        ASSERT_TRUE(ReconsPrefsDlg->isVisible());
        // The dialog comes up active, as the user works in it.
        ASSERT_TRUE(PumpUntil([] { return QApplication::activeWindow() == ReconsPrefsDlg; }))
            << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
        auto* pages = ReconsPrefsDlg->findChild<QTabWidget*>();
        for (int i = 0; i < pages->count(); ++i)
            if (pages->tabText(i) == "Advanced") pages->setCurrentIndex(i);
        QGroupBox* shear = nullptr;
        for (QGroupBox* g : ReconsPrefsDlg->findChildren<QGroupBox*>())
            if (g->title().trimmed() == "Spectral shear") shear = g;
        ASSERT_NE(shear, nullptr);
        auto* mode = shear->findChild<QComboBox*>();
        const int wanted = mode->findText(modeText);
        ASSERT_GE(wanted, 0) << modeText.toStdString();
        mode->setFocus();
        while (mode->currentIndex() < wanted) QTest::keyClick(mode, Qt::Key_Down);
        while (mode->currentIndex() > wanted) QTest::keyClick(mode, Qt::Key_Up);
        if (useAsDefault) {
            auto* asDefault = qobject_cast<QCheckBox*>(ButtonOf(ReconsPrefsDlg, "Use as default"));
            ASSERT_NE(asDefault, nullptr);
            ASSERT_FALSE(asDefault->isChecked());
            asDefault->click();
        }
        ButtonOf(ReconsPrefsDlg, "OK")->click();
        EXPECT_FALSE(ReconsPrefsDlg->isVisible());
    }
    // View > "Acquisition channel...": the channel chosen in the list.
    TAcqChannelWnd* OpenChannel(const std::string& title)
    {
        WhenShown pick("View channel(s)", [title](QDialog* d) { PickChannel(d, title); });
        Menu("View", "Acquisition channel...");
        EXPECT_TRUE(pick.Answered());
        return Window(title);
    }

    // The README's "First start with the simulator", from its step 1 to the pulse of step 9.
    void SimulatorWalk();
    // The README's "A first thing to try": the example spectra imported into the slots of their
    // names, "Done", "Make all": the 84-fs pulse.
    void ExampleWalk();
    // Acquisition > Autorun until the cycles reach the reconstruction, then Stop: the 50-fs pulse.
    void AutorunToThe50fsPulse();

    std::unique_ptr<TImportASCII> importWindow;
    // The profile as step 8 of the simulator walk left it on disk, and a folder to start it in.
    std::string profileAfterLinks;
    QTemporaryDir killedCopy;
};

void UserWalk::SimulatorWalk()
{
    // 1. Acquisition > Start; View > "Acquisition channel...": the pulse spectrum over 2048 pixels.
    Menu("Acquisition", "Start");
    ASSERT_TRUE(PumpUntil([] { return ChannelsList->IsIdle(); }));
    TAcqChannelWnd* w = OpenChannel(SimTitle(0));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->SpDataSeries->Count(), 2048);

    // 2. "Setup...": "Splectral calibration", OK; "Start" again: 45 marks 2 THz apart.
    SetupSimulator(w, "Splectral calibration");
    StartAndWait(w);
    std::vector<int> marks;
    for (int i = 0; i < w->SpDataSeries->Count(); ++i)
        if (w->SpDataSeries->YValue(i) > 20000) marks.push_back(i);
    ASSERT_EQ(marks.size(), 45u);
    EXPECT_EQ(marks.front(), 22);
    EXPECT_EQ(marks[22], 1023);
    EXPECT_EQ(marks.back(), 2024);

    // 3. Markers at the first, the tall and the last mark, each given its frequency in THz.
    for (const auto& [pixel, thz] : {std::pair{22, 331}, std::pair{1023, 375}, std::pair{2024, 419}}) {
        ChooseFromChartMenu(w, {"Markers", "Add"});
        WhenShown marker("Marker Properties", [pixel, thz](QDialog* d) {
            ButtonOf(d, "Units")->click();
            QMenu* units = nullptr;
            for (QMenu* m : d->findChildren<QMenu*>())
                if (m->isVisible()) units = m;
            ASSERT_NE(units, nullptr);
            units->hide();
            MenuItem(units, {"THz"})->trigger();
            const auto fields = d->findChildren<KNumInput*>();
            ASSERT_EQ(fields.size(), 2);
            Type(fields[0], QString::number(thz));
            // The click lands within a few pixels (a screen column spans about four); the field
            // tells where.
            EXPECT_NEAR(fields[1]->GetValue(), pixel, 6);
            Type(fields[1], QString::number(pixel));
            ButtonOf(d, "OK")->click();
        });
        ClickChart(w, Qt::LeftButton, pixel);
        ASSERT_TRUE(marker.Answered()) << pixel;
    }
    ASSERT_EQ(w->Data().Markers.Count(), 3);

    // 4. "Calibration...": the calibration setup; Frequency, THz, Linear kept; "Fit to Markers", OK.
    WhenShown setup("Calibration Setup", [](QDialog* d) {
        for (const char* kept : {"Frequency", "THz"}) {
            auto* rb = qobject_cast<QRadioButton*>(ButtonOf(d, kept));
            ASSERT_NE(rb, nullptr);
            EXPECT_TRUE(rb->isChecked()) << kept;
        }
        EXPECT_EQ(d->findChild<QComboBox*>()->currentText(), "Linear");
        ButtonOf(d, "Fit to Markers")->click();
        ButtonOf(d, "OK")->click();
    });
    ClickTool(w, "Calibration");
    ASSERT_TRUE(setup.Answered());
    ChooseFromChartMenu(w, {"Units", "THz"});
    for (size_t k = 0; k < marks.size(); ++k)
        EXPECT_NEAR(w->SpDataSeries->XValue(marks[k]), 331 + 2.0 * k, 0.05) << k;

    // 5. The calibration stored as "simulator", which the store makes simulator.SCL, and loaded in
    // each other channel.
    const QString scl = dir.filePath("simulator.SCL");
    dialogs.fileAnswers.push_back({dir.filePath("simulator")});
    ChooseFromButtonMenu(w, "Calibration", "Store...");
    ASSERT_TRUE(QFileInfo::exists(scl));
    for (int c = 1; c < 5; ++c) {
        WhenShown pick("View channel(s)", [c](QDialog* d) { PickChannel(d, SimTitle(c)); });
        ChooseFromChartMenu(w, {"Other channel..."});
        ASSERT_TRUE(pick.Answered()) << c;
        w = Window(SimTitle(c));
        ASSERT_NE(w, nullptr) << c;
        dialogs.fileAnswers.push_back({scl});
        ChooseFromButtonMenu(w, "Calibration", "Load...");
        EXPECT_EQ(w->Data().CustomCalibration, 1) << c;
    }

    // 6. "Setup..." again: the 50-fs pulse, OK.
    SetupSimulator(w, "Bandwidth limited 50-fs Gaussian pulse");
    StartAndWait(w);

    // 7. Preferences > "Reconstruction...": "Spectral shear" from the "Replicas spectra", "Use as
    // default", OK.
    ShearFromTheReplicas(true);
    // There are no spectra yet: the one box says so.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Undefined main spectrum.");
    dialogs.shown.clear();
    // The mode is a default now, on the disk at once.
    EXPECT_EQ(TIniFile(ProfilePath()).ReadInteger("ReconsPrefsDlg", "ShearMode", -1), 2);

    // 8. Project > "Setup links...": the five slots to <0> ... <4> in order; "Auto update" last.
    WhenShown links("Spectra links", [](QDialog* d) {
        auto* grid = d->findChild<QTableWidget*>();
        for (int row = 0; row < 5; ++row) {
            ASSERT_FALSE(grid->isRowHidden(row)) << row;
            grid->setCurrentCell(row, 0);
            WhenShown pick(QString("Connect %1 to...").arg(grid->item(row, 0)->text()),
                           [row](QDialog* p) { PickChannel(p, SimTitle(row)); });
            ButtonOf(d, "Connect...")->click();
            ASSERT_TRUE(pick.Answered()) << row;
            EXPECT_EQ(grid->item(row, 1)->text().toStdString(), SimTitle(row));
        }
        qobject_cast<QCheckBox*>(ButtonOf(d, "Auto update"))->click();
        ButtonOf(d, "Close")->click();
    });
    Menu("Project", "Setup links...");
    ASSERT_TRUE(links.Answered());
    // All of it is on disk now, without an exit: a reader of the file, as the next start reads
    // it, finds the five links and "Auto update".
    {
        TIniFile onDisk(ProfilePath());
        TSpectraLinks restored(&onDisk, ChannelsList, nullptr);
        for (int row = 1; row <= 5; ++row)
            EXPECT_EQ(restored.LinkedChannel(row), ChannelsList->FindChannel(SimTitle(row - 1))) << row;
        EXPECT_TRUE(restored.AutoUpdate);
    }
    ASSERT_TRUE(ReadWholeFile(ProfilePath(), profileAfterLinks));

    // 9. Acquisition > Autorun: each cycle reaches the engine; the time view shows the pulse.
    AutorunToThe50fsPulse();
}

void UserWalk::AutorunToThe50fsPulse()
{
    engine.uploads.clear();
    Menu("Acquisition", "Autorun");
    ASSERT_TRUE(PumpUntil([&] { return engine.uploads.size() >= 10 && form->StatusText() == "Done"; }))
        << form->StatusText().toStdString();
    EXPECT_TRUE(ChannelsList->IsRunning());
    Menu("Acquisition", "Stop");
    EXPECT_TRUE(form->ChartHasData());
    EXPECT_NEAR(fme_time_axis.fwhm_hi - fme_time_axis.fwhm_lo, 50e-15, 2e-15);
    for (const auto& s : dialogs.shown) ADD_FAILURE() << s.text.toStdString();
}

// And a program killed after step 8 never runs its exit: started again on its profile as it
// stood on disk then (in a copy of the program's folder), it has the links with "Auto update",
// and Autorun makes the pulse again.
TEST_F(UserWalk, FirstStartWithTheSimulatorEndsAtThe50fsPulse)
{
    StartFresh();
    SimulatorWalk();
    ASSERT_FALSE(HasFatalFailure());
    form.reset();

    ASSERT_TRUE(killedCopy.isValid());
    const std::string copy = killedCopy.path().toStdString();
    ASSERT_TRUE(WriteFileAtomically(copy + "/morva.ini", profileAfterLinks));
    std::filesystem::copy_file(SIMULATOR_PLUGIN, copy + "/libsimulator.so");
    StartIn(copy);
    WhenShown links("Spectra links", [](QDialog* d) {
        auto* grid = d->findChild<QTableWidget*>();
        for (int row = 0; row < 5; ++row) {
            EXPECT_FALSE(grid->isRowHidden(row)) << row;
            EXPECT_EQ(grid->item(row, 1)->text().toStdString(), SimTitle(row));
        }
        EXPECT_TRUE(qobject_cast<QCheckBox*>(ButtonOf(d, "Auto update"))->isChecked());
        ButtonOf(d, "Close")->click();
    });
    Menu("Project", "Setup links...");
    ASSERT_TRUE(links.Answered());
    AutorunToThe50fsPulse();
}

// The reconstruction preferences stay on top; a box that their OK brings up opens in front of
// them, where it can be answered, not behind them.
TEST_F(UserWalk, AnErrorBoxAfterOkInTheReconstructionPreferencesOpensInFrontOfThem)
{
    StartFresh();
    ShearFromTheReplicas();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Undefined main spectrum.");
    EXPECT_EQ(dialogs.shown[0].parent, ReconsPrefsDlg);
}

// A driver unticked in the drivers list takes no part in acquisitions, and View > "Acquisition
// channel..." no longer offers its channels; ticked again, it offers them again.
TEST_F(UserWalk, ViewChannelsOffersNoChannelOfAnUntickedDriver)
{
    StartFresh();
    ASSERT_EQ(ChannelsList->Count(), 5);
    const auto tick = [this](bool on) {
        WhenShown drivers("Drivers list", [on](QDialog* d) {
            auto* list = d->findChild<QListWidget*>();
            ASSERT_EQ(list->count(), 1);
            list->item(0)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
            ButtonOf(d, "Close")->click();
        });
        Menu("Acquisition", "Configure drivers...");
        ASSERT_TRUE(drivers.Answered());
    };
    tick(false);
    QStringList offered;
    const auto view = [this, &offered] {
        offered.clear();
        WhenShown pick("View channel(s)", [&offered](QDialog* d) {
            auto* list = d->findChild<QListWidget*>();
            for (int i = 0; i < list->count(); ++i) offered << list->item(i)->text();
            d->reject();
        });
        Menu("View", "Acquisition channel...");
        QCoreApplication::processEvents();
    };
    view();
    EXPECT_EQ(offered, QStringList());
    tick(true);
    view();
    EXPECT_EQ(offered, QStringList({"Device:Simulator<0>", "Device:Simulator<1>", "Device:Simulator<2>",
                                    "Device:Simulator<3>", "Device:Simulator<4>"}));
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

// A channel window opened for the first time comes up over the main window's client area, below
// its menu and tool bars, cascaded after the one opened before it, and whole on the screen; after
// a new start each comes back where it was.
TEST_F(UserWalk, ChannelWindowsOpenCascadedOverTheMainWindowAndComeBackWhereTheyWere)
{
    StartFresh();
    QCoreApplication::processEvents();
    const QWidget* client = form->centralWidget();
    const QRect area(client->mapToGlobal(QPoint(0, 0)), client->size());
    const QRect screen = form->screen()->availableGeometry();
    ASSERT_GT(area.top(), form->frameGeometry().top() + form->menuBar()->height());
    std::vector<QPoint> places;
    for (int c = 0; c < 5; ++c) {
        TAcqChannelWnd* w = OpenChannel(SimTitle(c));
        ASSERT_NE(w, nullptr) << c;
        const QRect frame = w->frameGeometry();
        EXPECT_TRUE(area.contains(frame.topLeft())) << c << ": " << frame.x() << "," << frame.y();
        EXPECT_TRUE(screen.contains(frame)) << c << ": " << frame.x() << "," << frame.y() << " " << frame.width()
                                            << "x" << frame.height();
        places.push_back(frame.topLeft());
    }
    // Each lies a step right of and below the one before, or starts the cascade again at the
    // corner of the client area.
    for (size_t k = 1; k < places.size(); ++k) {
        const QPoint d = places[k] - places[k - 1];
        EXPECT_TRUE((d.x() > 0 && d.x() == d.y()) || places[k] == area.topLeft())
            << k << ": " << d.x() << "," << d.y();
    }
    EXPECT_NE(places[1], places[0]);

    Menu("File", "Exit");
    ASSERT_TRUE(PumpUntil([this] { return !form->isVisible(); }));
    form.reset();
    StartAgain();
    for (int c = 0; c < 5; ++c) {
        TAcqChannelWnd* w = Window(SimTitle(c));
        ASSERT_NE(w, nullptr) << c;
        EXPECT_EQ(w->frameGeometry().topLeft(), places[static_cast<size_t>(c)]) << c;
    }
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

// The README's "A first thing to try" (and examples/README.md's), followed as a new user follows
// it: a fresh profile, Project > "Import spectra...", each example file loaded into the slot of
// its name through the import window, "Done", then Project > "Make all": a pulse of about 84 fs.
TEST_F(UserWalk, TheExampleSpectraImportedFromAFreshStartMakeThe84fsPulse)
{
    StartFresh();
    ExampleWalk();
}

// The example spectra's pulse kept as a project: File > Save As, File > New and File > Open show it
// again point for point.
TEST_F(UserWalk, TheExampleSpectraSavedAsAProjectComeBackAsTheyWereShown)
{
    StartFresh();
    ExampleWalk();
    ASSERT_FALSE(HasFatalFailure());
    ExpectSavedPictureReopens(*form, dialogs, dir.filePath("examples.mvx"));
}

void UserWalk::ExampleWalk()
{
    QStringList listed;
    WhenShown import("ASCII file import", [this, &listed](QDialog* d) {
        auto* list = d->findChild<QListWidget*>();
        ASSERT_NE(list, nullptr);
        for (int row = 0; row < list->count(); ++row) {
            const QString slot = list->item(row)->text();
            listed << slot;
            list->clearSelection();
            list->setCurrentItem(list->item(row));
            list->item(row)->setSelected(true);
            dialogs.fileAnswers.push_back({QStringLiteral(MORVA_EXAMPLES_DIR "/") + slot.toLower() + ".txt"});
            ButtonOf(d, "Load...")->click();
        }
        ButtonOf(d, "Done")->click();
    });
    Menu("Project", "Import spectra...");
    ASSERT_TRUE(import.Answered());
    // A fresh start takes the shear from the stretcher and the delay from the reference.
    EXPECT_EQ(listed, QStringList({"Main", "Reference", "Signal"}));
    Menu("Project", "Make all");
    ASSERT_TRUE(PumpUntil([this] { return form->StatusText() == "Done"; })) << form->StatusText().toStdString();
    EXPECT_TRUE(form->ChartHasData());
    EXPECT_NEAR(fme_time_axis.fwhm_hi - fme_time_axis.fwhm_lo, 84e-15, 1.5e-15);
    for (const auto& shown : dialogs.shown) ADD_FAILURE() << shown.text.toStdString();
}

// The README's two walks in one run of the program, in its order, and then a new start: the
// simulator walk ends at the 50-fs pulse; with the shear mode taken back to "Stretcher formula" as
// "A first thing to try" says, the example spectra make the 84-fs pulse; and after File > Exit and
// a new start, Acquisition > Autorun makes the 50-fs pulse again from what the profile kept: the
// channels' calibrations, the links with "Auto update", and "Replicas spectra" as the default.
TEST_F(UserWalk, TheTwoWalksInOneRunThenANewStartAndAutorunMakeTheirPulses)
{
    StartFresh();
    SimulatorWalk();
    ASSERT_FALSE(HasFatalFailure());

    // "A first thing to try" after the simulator: the shear mode back to "Stretcher formula" first,
    // without "Use as default". The simulator's spectra still in the slots do not follow the
    // stretcher: the one box says so.
    SetShearMode("Stretcher formula", false);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text,
              "Unable to determine spectral shear from stretcher parameters. Invalid input data passed to method.");
    dialogs.shown.clear();
    ExampleWalk();
    ASSERT_FALSE(HasFatalFailure());
    // The default stays what step 7 made it.
    EXPECT_EQ(TIniFile(ProfilePath()).ReadInteger("ReconsPrefsDlg", "ShearMode", -1), 2);

    Restart();
    EXPECT_TRUE(engine.ShearFromReplicas());
    AutorunToThe50fsPulse();
}

#ifdef CAMSOURCE_PLUGIN
#include "Driver.h"
#include "ModalDialogs.h"
#include "SpiderSynth.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <utility>

namespace {

// The camera library's waits for the hardware to settle (half a second for every camera an
// enumeration or a reset meets) pass at once: there is no hardware behind the emulated cameras.
class InstantClock final : public camlink::Clock {
public:
    void Sleep(std::chrono::milliseconds d) override
    {
        std::lock_guard g(lock_);
        now_ += d;
    }
    std::chrono::steady_clock::time_point Now() override
    {
        std::lock_guard g(lock_);
        return now_;
    }

private:
    std::mutex lock_;
    std::chrono::steady_clock::time_point now_{};
};

// The three emulated cameras of a SPIDER set-up and what their sensors see: the pulse spectrum on
// the first, the reference and the SPIDER interferograms, up-converted, on the other two. Each
// camera's 3648 pixels lie evenly in frequency, ascending; the two up-converted spectra share a
// grid. The pulse: 6 THz wide (73.5 fs transform limited) with 2000 fs² of group-delay
// dispersion, 105.3 fs long; the replicas 4 ps apart, sheared as the engine's default grating
// stretcher shears them.
struct CameraSpider {
    static constexpr int kPixels = 3648;
    static constexpr double kStep = 0.0115e12;  // Hz per pixel: 42 THz a camera, 22 pixels a fringe
    spidersynth::Pulse pulse;
    spidersynth::Interferometer setup;
    double first[3];                      // Hz at pixel 0 of each camera
    std::vector<int> counts[3];

    CameraSpider()
    {
        using namespace spidersynth;
        pulse.center_hz = 375e12;
        pulse.fwhm_hz = 6e12;
        pulse.gdd_s2 = 2000e-30;
        setup.delay_s = 4e-12;
        setup.upconvert_hz = pulse.center_hz;
        setup.shear_hz = ChirpShear(setup.delay_s, GratingPairGdd(kSpeedOfLight / setup.upconvert_hz, 1200.0, 0.8, 0.663655));
        const int kinds[3] = {kMain, kReference, kSignal};
        for (int c = 0; c < 3; ++c) {
            const double centre = c == 0 ? pulse.center_hz : pulse.center_hz + setup.upconvert_hz;
            first[c] = centre - kPixels / 2 * kStep;
            std::vector<double> y(kPixels);
            for (int k = 0; k < kPixels; ++k) y[k] = SpectrumValue(pulse, setup, kinds[c], Frequency(c, k));
            // 12-bit counts, the peak at 4000.
            const double peak = *std::max_element(y.begin(), y.end());
            for (double v : y) counts[c].push_back(static_cast<int>(std::lround(v / peak * 4000)));
        }
    }
    double Frequency(int camera, int pixel) const { return first[camera] + pixel * kStep; }
    // The description of the cameras, each seeing its spectrum file, written beside it.
    void WriteDescription(const std::string& folder) const
    {
        const char* files[3] = {"main.txt", "reference.txt", "signal.txt"};
        std::ofstream emu(folder + "/cameras.emu");
        for (int c = 0; c < 3; ++c) {
            std::ofstream spectrum(folder + "/" + files[c]);
            for (int v : counts[c]) spectrum << v << '\n';
            emu << "[camera]\nsensor = 1\ngeneration = 2\nserial = 0000" << c + 1 << "\npattern = file " << files[c] << '\n';
        }
    }
};

std::string CamTitle(int camera) { return "Device:TervilCCD<" + std::to_string(camera) + ">"; }

// The cameras of `description` for the test's time, as CAMLINK_EMULATE gives them to a program
// started with it. The camera library, loaded with this program, chooses its cameras from the
// environment as it is loaded; here they are chosen again for the description, and the library's
// back end, its clock and the environment are put back as they were when the holder goes, however
// the test ends: later tests of this process must not meet the emulated cameras.
class EmulatedCameras {
public:
    explicit EmulatedCameras(const std::string& description)
        : driver_(camlink::CurrentDriver()), clock_(camlink::CurrentClock())
    {
        if (const char* v = std::getenv("CAMLINK_EMULATE")) environment_ = v;
        EXPECT_EQ(::setenv("CAMLINK_EMULATE", description.c_str(), 1), 0);
        camlink::SetDriver(camlink::MakeDefaultDriver());
        camlink::SetClock(std::make_shared<InstantClock>());
    }
    ~EmulatedCameras()
    {
        if (environment_) ::setenv("CAMLINK_EMULATE", environment_->c_str(), 1);
        else ::unsetenv("CAMLINK_EMULATE");
        camlink::SetDriver(driver_);
        camlink::SetClock(clock_);
    }
    EmulatedCameras(const EmulatedCameras&) = delete;
    EmulatedCameras& operator=(const EmulatedCameras&) = delete;

private:
    std::shared_ptr<camlink::UsbDriver> driver_;
    std::shared_ptr<camlink::Clock> clock_;
    std::optional<std::string> environment_;
};

}  // namespace

// The same measurement with the camera plug-in on three emulated cameras, from a fresh profile
// with a fresh start's reconstruction preferences (delay from the reference, shear from the
// stretcher): the driver is added through the drivers list and takes the three cameras it lists,
// the main camera is calibrated from markers, the reference camera too and its calibration file
// carried to the signal camera; linked to Main, Reference and Signal, one acquisition makes the
// pulse the cameras see, and the saved project reopens with "-P" to the same pulse.
TEST_F(MainFormAcq, APulseSeenByThreeEmulatedCamerasIsSavedAndABatchStartReopensIt)
{
    const CameraSpider spider;
    spider.WriteDescription(Folder());
    const EmulatedCameras cameras(Folder() + "/cameras.emu");
    ASSERT_FALSE(std::filesystem::exists(ProfilePath()));
    Start(false);
    ASSERT_EQ(form->DriversList->Count(), 0);

    const std::string driver = Folder() + "/libcamsource.so";
    std::filesystem::copy_file(CAMSOURCE_PLUGIN, driver);
    QStringList listed;
    onNextModal([&](QDialog* d) {
        if (auto* list = d->findChild<QListWidget*>())
            for (int i = 0; i < list->count(); ++i) listed << list->item(i)->text();
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == "OK") b->click();
    });
    ASSERT_TRUE(form->DriversList->LoadDriver(driver, true));
    EXPECT_EQ(listed, QStringList({"Serial No: TVCCAM-12-CLK00500-001-02-00001", "Serial No: TVCCAM-12-CLK00500-001-02-00002",
                                   "Serial No: TVCCAM-12-CLK00500-001-02-00003"}));
    ASSERT_EQ(ChannelsList->Count(), 3);

    // A first acquisition shows the spectra on the cameras' pixels, as the sensors see them.
    SpectraLinks->AutoUpdate = false;
    Trigger("AcqStartAction");
    ASSERT_TRUE(ChannelsList->IsRunning());
    ASSERT_TRUE(TickUntil([] { return !ChannelsList->IsRunning(); }));
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    TAcqChannel* cams[3];
    for (int c = 0; c < 3; ++c) {
        cams[c] = ChannelsList->FindChannel(CamTitle(c));
        ASSERT_NE(cams[c], nullptr);
        ASSERT_EQ(cams[c]->SpData.n_samples, CameraSpider::kPixels);
        for (int k = 0; k < CameraSpider::kPixels; ++k) ASSERT_EQ(cams[c]->SpData.y[k], spider.counts[c][static_cast<size_t>(k)]) << c << ": " << k;
    }

    // The user knows the frequencies at three pixels of each camera.
    for (int c : {0, 1}) {
        std::vector<std::pair<int, double>> marks;
        for (int k : {100, 1800, 3500}) marks.push_back({k, spider.Frequency(c, k) * 1e-12});
        ASSERT_NO_FATAL_FAILURE(FitCalibrationToMarkers(cams[c], marks));
        EXPECT_NEAR(cams[c]->CalibrB0, spider.Frequency(c, 0), 1e6) << c;
        EXPECT_NEAR(cams[c]->CalibrB1, CameraSpider::kStep, 1e3) << c;
    }
    ASSERT_NO_FATAL_FAILURE(CarryCalibration(cams[1], {cams[2]}, "upconverted.scl"));
    for (int row : {1, 4, 5}) ASSERT_TRUE(SpectraLinks->LinkByTitle(row, CamTitle(row == 1 ? 0 : row - 3)));

    double width = 0;
    ASSERT_NO_FATAL_FAILURE(AcquireAndMakeThePulse(width));
    // The default analysis keeps the spectrum where its amplitude is above 2 % of the
    // peak, which alone moves a Gaussian pulse's width by up to 3 % (the engine's own tests): this
    // one comes out 1.4 % short. The cameras' 12-bit counts and pixel grid move it by less than
    // 0.3 % against the same spectra handed to the engine unrounded and densely sampled.
    const double expected = spidersynth::ChirpedGaussianFwhm(spider.pulse.fwhm_hz, spider.pulse.gdd_s2);
    EXPECT_NEAR(width, expected, 0.03 * expected) << width * 1e15 << " fs";
    EXPECT_NEAR(fme_delay, spider.setup.delay_s, 0.001 * spider.setup.delay_s);
    EXPECT_NEAR(fme_shear_interval, spider.setup.shear_hz, 0.001 * std::fabs(spider.setup.shear_hz));
    // The uploads: Main, Reference and Signal alone, with the cameras' pixels.
    ASSERT_EQ(engine.uploads.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(engine.uploads[i].slot, (std::array<int, 3>{0, 3, 4})[i]);
        EXPECT_EQ(engine.uploads[i].samples, CameraSpider::kPixels);
    }
    SaveExitAndReopen("cameras.mvx", width);
}

// The README's camera plug-in without hardware, as a user tries it: started with CAMLINK_EMULATE,
// Acquisition > "Configure drivers..." > "Add..." takes the plug-in, whose configuration lists the
// emulated line cameras; after Acquisition > Start each camera's channel shows what its sensor
// sees, here a constant level and a spectrum of counts read from a file.
TEST_F(UserWalk, TheCameraPlugInAddedThroughTheDriversListShowsWhatTheEmulatedSensorsSee)
{
    std::vector<int> counts;
    for (int k = 0; k < CameraSpider::kPixels; ++k) counts.push_back(k * 37 % 4000);
    {
        std::ofstream spectrum(Folder() + "/line.txt");
        for (int v : counts) spectrum << v << '\n';
        std::ofstream emu(Folder() + "/cameras.emu");
        emu << "[camera]\nsensor = 1\ngeneration = 2\nserial = 00001\npattern = constant 1234\n"
               "[camera]\nsensor = 1\ngeneration = 2\nserial = 00002\npattern = file line.txt\n";
    }
    const EmulatedCameras cameras(Folder() + "/cameras.emu");
    StartFresh();
    const std::string driver = Folder() + "/libcamsource.so";
    std::filesystem::copy_file(CAMSOURCE_PLUGIN, driver);

    QStringList listed;
    WhenShown drivers("Drivers list", [this, &driver, &listed](QDialog* d) {
        WhenShown configuration("TervilCCD Configuration", [&listed](QDialog* c) {
            auto* list = c->findChild<QListWidget*>();
            ASSERT_NE(list, nullptr);
            for (int i = 0; i < list->count(); ++i) listed << list->item(i)->text();
            ButtonOf(c, "OK")->click();
        });
        dialogs.fileAnswers.push_back({QString::fromStdString(driver)});
        ButtonOf(d, "Add...")->click();
        ASSERT_TRUE(configuration.Answered());
        ButtonOf(d, "Close")->click();
    });
    Menu("Acquisition", "Configure drivers...");
    ASSERT_TRUE(drivers.Answered());
    EXPECT_EQ(listed, QStringList({"Serial No: TVCCAM-12-CLK00500-001-02-00001",
                                   "Serial No: TVCCAM-12-CLK00500-001-02-00002"}));
    // Beside the program, it is listed by its name as the simulator is: the folder can move.
    EXPECT_EQ(TIniFile(ProfilePath()).ReadString("DriversList", "Driver1", ""), "libcamsource.so,1");

    Menu("Acquisition", "Start");
    ASSERT_TRUE(PumpUntil([] { return ChannelsList->IsIdle(); }));
    const std::vector<int> constant(counts.size(), 1234);
    for (const auto& [camera, seen] : {std::pair{0, &constant}, std::pair{1, &std::as_const(counts)}}) {
        TAcqChannelWnd* w = OpenChannel(CamTitle(camera));
        ASSERT_NE(w, nullptr) << camera;
        ASSERT_EQ(w->SpDataSeries->Count(), CameraSpider::kPixels) << camera;
        for (int k = 0; k < CameraSpider::kPixels; ++k)
            ASSERT_EQ(w->SpDataSeries->YValue(k), (*seen)[static_cast<size_t>(k)]) << camera << ": " << k;
    }
    for (const auto& shown : dialogs.shown) ADD_FAILURE() << shown.text.toStdString();
}

// The camera plug-in's hardware configuration cannot be stored as its camera is chosen (the plug-in
// stands in a folder of its own, away for a moment, while the program's stores go on): the
// program's box of a failed store tells it once, with the file and the system's reason. The plug-in
// keeps the configuration and stores it at its end; only when its folder is still away then is the
// configuration lost, and the run fails for it alone.
TEST_F(MainFormAcq, TheCameraPlugInsConfigurationThatCannotBeStoredIsToldAndFailsTheRunOnlyWhenLost)
{
    std::ofstream(Folder() + "/cameras.emu") << "[camera]\nsensor = 1\ngeneration = 2\nserial = 00001\n";
    const EmulatedCameras cameras(Folder() + "/cameras.emu");
    for (const bool backBeforeTheEnd : {true, false}) {
        SCOPED_TRACE(backBeforeTheEnd ? "the folder back before the end" : "the folder still away at the end");
        // A library of its own in each case: one loaded stays loaded, its configuration known.
        const std::string folder = Folder() + (backBeforeTheEnd ? "/back" : "/away");
        const std::string driver = folder + "/libcamsource.so", cfg = folder + "/libcamsource.CFG";
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        ASSERT_TRUE(std::filesystem::copy_file(CAMSOURCE_PLUGIN, driver));
        std::filesystem::remove(ProfilePath());
        dialogs.shown.clear();
        Start(false);
        std::optional<profile_seams::FolderAway> away;
        {
            const WhenShown configuration("TervilCCD Configuration", [&](QDialog* d) {
                away.emplace(folder);
                ButtonOf(d, "OK")->click();
            });
            ASSERT_TRUE(form->DriversList->LoadDriver(driver, true));
            ASSERT_TRUE(configuration.Answered());
        }
        ASSERT_TRUE(away && away->Moved());
        ASSERT_EQ(ChannelsList->Count(), 1);
        ASSERT_EQ(dialogs.shown.size(), 1u) << dialogs.lastText().toStdString();
        EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
        EXPECT_EQ(dialogs.shown[0].text,
                  "The settings cannot be saved to\n  " + QString::fromStdString(cfg) +
                      "\ncannot open the folder to lock it: No such file or directory\n"
                      "The changes are kept and saved the next time settings are saved, at the latest when "
                      "Morva ends, if the file can be written by then; otherwise they are lost.");
        EXPECT_EQ(dialogs.shown[0].parent, form.get());
        if (backBeforeTheEnd) away.reset();
        ASSERT_TRUE(form->close());
        away.reset();
        EXPECT_EQ(TIniFile(cfg).ReadString("Tervil CCD Hardware Configuration", "Ctrlr0", ""),
                  backBeforeTheEnd ? "TVCCAM-12-CLK00500-001-02-00001,1,3648,1,12,500" : "");
        EXPECT_EQ(form->ExitStatus(), backBeforeTheEnd ? 0 : 1);
        EXPECT_EQ(dialogs.shown.size(), 1u) << dialogs.lastText().toStdString();
        form.reset();
    }
}

// The walk's cameras are the test's own: once it ends, passed or failed, the camera library's back
// end, clock and environment are what they were before, for the tests that follow in this process.
TEST(EmulatedCamerasHolder, PutsTheCameraLibrarysBackEndBackWhenTheTestEnds)
{
    const auto driver = camlink::CurrentDriver();
    const auto clock = camlink::CurrentClock();
    const char* before = std::getenv("CAMLINK_EMULATE");
    const std::optional<std::string> environment = before ? std::optional<std::string>(before) : std::nullopt;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string description = dir.path().toStdString() + "/cameras.emu";
    std::ofstream(description) << "[camera]\nsensor = 1\ngeneration = 2\n";
    {
        const EmulatedCameras cameras(description);
        EXPECT_NE(camlink::CurrentDriver(), driver);
        EXPECT_NE(camlink::CurrentClock(), clock);
    }
    EXPECT_EQ(camlink::CurrentDriver(), driver);
    EXPECT_EQ(camlink::CurrentClock(), clock);
    const char* after = std::getenv("CAMLINK_EMULATE");
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, environment);
}
#endif
