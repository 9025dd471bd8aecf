// The acquisition side of the main window as the main window uses it: made after the profile and
// the engine, fed through its hooks, driven by its timers and commands, and ended in order.
#include "MainAcquisition.h"

#include "AcqChannel.h"
#include "AcqChannelWnd.h"
#include "ChannelsList.h"
#include "Dialogs.h"
#include "DriversList.h"
#include "DynLib.h"
#include "IniFile.h"
#include "SpectraLinks.h"
#include "TestPluginControl.h"
#include "fme.h"
#include "lmvn.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWidget>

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

const char* const kSlotNames[TMainAcquisition::SlotCount] = {"Main", "Non-delayed replica", "Delayed replica",
                                                             "Reference", "Signal"};

std::string simTitle(int channel)
{
    return "Device:Simulator<" + std::to_string(channel) + ">";
}

// A temporary program folder with its new profile, the engine, the five staging records and a main
// window made of hooks that records what reaches it.
class MainAcq : public ::testing::Test {
protected:
    struct Upload {
        int slot;
        std::string name;
        int samples;
    };

    void SetUp() override
    {
        char tmpl[] = "/tmp/mainacqXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        profile = std::make_unique<TIniFile>(dir + "/morva.ini");
        fme_init();
        // Delay from the reference, shear from the two replicas, reference phase correction on.
        fme_set_delay_source(1, 0, 0);
        fme_set_shear_source(1, 0, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
        fme_set_use_reference(1);
        lmvn_init(records, TMainAcquisition::SlotCount);
        for (int s = 0; s < TMainAcquisition::SlotCount; ++s) records[s].name = kSlotNames[s];
        // What the program had installed before, to be back after the shut-down.
        KAcquisitionModule::SetChannelFactory(
            [this](KAcquisitionModule*, int, const std::string&, ChannelSourceKind) -> std::unique_ptr<KAcqChannel> {
                ++sentinelCalls;
                return nullptr;
            });
    }
    void TearDown() override
    {
        acq.reset();
        KAcquisitionModule::SetChannelFactory(nullptr);
        lmvn_free(records, TMainAcquisition::SlotCount);
        fme_done();
        testPlugin.reset();
        std::filesystem::remove_all(dir);
    }

    void copySimulator() { std::filesystem::copy_file(SIMULATOR_PLUGIN, dir + "/" + SimulatorPluginFile); }

    // A copy of the test plug-in listed, enabled, in the profile; its knobs through the control.
    TestPluginControl* listTestPlugin()
    {
        const std::string path = dir + "/tester.so";
        std::filesystem::copy_file(TEST_PLUGIN, path);
        testPlugin = std::make_unique<TDynLib>();
        std::string error;
        EXPECT_TRUE(testPlugin->Load(path, &error)) << error;
        auto get = testPlugin->Function<TestPlugin_ControlProc>("TestPlugin_Control");
        EXPECT_NE(get, nullptr);
        profile->WriteInteger("DriversList", "DriversCount", 1);
        profile->WriteString("DriversList", "Driver0", path + ",1");
        return get ? get() : nullptr;
    }

    TMainAcquisition::Hooks hooks()
    {
        TMainAcquisition::Hooks h;
        h.SourceSpectra = records;
        h.SlotNames = kSlotNames;
        h.SlotInUse = [this](int slot) { return inUse[slot]; };
        h.UploadSpectrum = [this](lmvn_data* r, int slot) {
            uploads.push_back({slot, r->name ? r->name : "(null)", r->n_samples});
            if (onUpload) onUpload();
            if (!lmvn_sort(r, 1) || !fme_set_spec(r, slot, 1)) {
                ShowError(QString("Unable to upload ") + kSlotNames[slot] + " spectrum to reconstructor.");
                return false;
            }
            spectraModified = true;
            return true;
        };
        h.ReceiveSpectrum = [this](const lmvn_data* r, int slot) { received.emplace_back(r, slot); };
        // As the main window's make-all reports a failure with its error box shown.
        h.MakeAfterUpload = [this] {
            const char* failure = makeFails ? "Too few points in the spectrum" : fme_make_all(0);
            if (failure) {
                ShowError(acq->StopOnMakeError(failure));
                return;
            }
            ++reconstructions;
        };
        h.SpectraModified = [this] { return spectraModified; };
        return h;
    }

    void create() { acq = std::make_unique<TMainAcquisition>(profile.get(), dir, hooks()); }

    // One tick of each timer, as the event loop would run them.
    void tick()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        acq->Channels()->AcquisitionTimerTimer();
        acq->LinksUpdateTimerTimer();
    }
    bool tickUntil(const std::function<bool()>& done, int maxTicks = 2500)
    {
        for (int i = 0; i < maxTicks && !done(); ++i) tick();
        return done();
    }
    // Runs the event loop, with the real timers, until `done` holds or `ms` have passed.
    static bool pumpUntil(const std::function<bool()>& done, int ms)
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
    void acquireCalibrateAndLink()
    {
        acq->Links()->AutoUpdate = false;
        ASSERT_TRUE(acq->CanStart());
        acq->Start();
        ASSERT_TRUE(tickUntil([&] { return !acq->Channels()->IsRunning(); }));
        const double step = 2e12 / 45.5;
        for (int c = 0; c < 5; ++c) {
            TAcqChannel* ch = acq->Channels()->FindChannel(simTitle(c));
            ASSERT_NE(ch, nullptr);
            ASSERT_EQ(ch->ChannelElements, 2048);
            ASSERT_TRUE(ch->SetCalibration(1, 0, 375e12 - 1024 * step, step, 0));
        }
        for (int row = 1; row <= 5; ++row) ASSERT_TRUE(acq->Links()->LinkByTitle(row, simTitle(row - 1)));
    }

    ScriptedDialogs dialogs;
    std::string dir;
    std::unique_ptr<TIniFile> profile;
    lmvn_data records[TMainAcquisition::SlotCount];
    bool inUse[TMainAcquisition::SlotCount] = {true, true, true, true, true};
    std::vector<Upload> uploads;
    std::function<void()> onUpload;
    std::vector<std::pair<const lmvn_data*, int>> received;
    bool spectraModified = false;
    bool makeFails = false;
    int reconstructions = 0;
    int sentinelCalls = 0;
    std::unique_ptr<TDynLib> testPlugin;
    std::unique_ptr<TMainAcquisition> acq;
};

} // namespace

TEST_F(MainAcq, FirstStartListsTheSimulatorOnlyInANewProfileAndOnlyWhenItIsThere)
{
    struct Case {
        bool simulatorThere;
        bool listSection;  // the profile already has a "DriversList" section (listing nothing)
        int drivers;
    } cases[] = {{true, false, 1}, {false, false, 0}, {true, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "simulator " << c.simulatorThere << ", section " << c.listSection);
        std::filesystem::remove(dir + "/" + SimulatorPluginFile);
        profile->EraseSection("DriversList");
        if (c.simulatorThere) copySimulator();
        if (c.listSection) profile->WriteInteger("DriversList", "DriversCount", 0);
        create();
        EXPECT_EQ(acq->Drivers()->Count(), c.drivers);
        EXPECT_EQ(acq->Channels()->Count(), 5 * c.drivers);
        EXPECT_EQ(ChannelsList, acq->Channels());
        EXPECT_EQ(SpectraLinks, acq->Links());
        if (c.drivers) {
            EXPECT_EQ(profile->ReadString("DriversList", "Driver0", ""), "libsimulator.so,1");
            EXPECT_TRUE(acq->Drivers()->IsChecked(0));
            // Every channel gets its window, registered under its title.
            auto* wnd = dynamic_cast<TAcqChannelWnd*>(acq->Drivers()->GetModule(0)->Channel(4));
            ASSERT_NE(wnd, nullptr);
            EXPECT_EQ(acq->Channels()->FindChannel(simTitle(4)), &wnd->Data());
        } else {
            EXPECT_EQ(profile->ReadString("DriversList", "Driver0", "none"), "none");
        }
        EXPECT_TRUE(dialogs.shown.empty());
        acq.reset();
    }
}

TEST_F(MainAcq, LinksAreRestoredByTitleFromTheLoadedChannelsAndSavedBeforeTheChannelsGo)
{
    copySimulator();
    const char* section = TSpectraLinks::Section;
    profile->WriteString(section, "Main", simTitle(2));
    profile->WriteString(section, "Reference", "Device:Simulator<9>");
    profile->WriteString(section, "Signal", simTitle(0));
    profile->WriteBool(section, "AutoUpdate", true);
    create();
    TSpectraLinks* links = acq->Links();
    EXPECT_EQ(links->LinkedChannel(1), acq->Channels()->FindChannel(simTitle(2)));
    EXPECT_NE(links->LinkedChannel(1), nullptr);
    EXPECT_EQ(links->LinkedChannel(4), nullptr);  // no such channel any more
    EXPECT_EQ(links->LinkedChannel(5), acq->Channels()->FindChannel(simTitle(0)));
    EXPECT_TRUE(links->AutoUpdate);
    EXPECT_TRUE(acq->LinksUpdateTimer().isActive());
    EXPECT_EQ(acq->LinksUpdateTimer().interval(), 100);

    acq->ShutDown();
    EXPECT_EQ(profile->ReadString(section, "Main", ""), simTitle(2));
    EXPECT_EQ(profile->ReadString(section, "Reference", ""), "None");
    EXPECT_EQ(profile->ReadString(section, "Signal", ""), simTitle(0));
    EXPECT_TRUE(profile->ReadBool(section, "AutoUpdate", false));
    EXPECT_FALSE(acq->LinksUpdateTimer().isActive());
}

TEST_F(MainAcq, ChannelWindowsReachTheMainWindowThroughTheChannelsList)
{
    copySimulator();
    create();
    inUse[1] = inUse[2] = inUse[3] = false;
    std::vector<std::string> names = {"stale"};
    ASSERT_TRUE(acq->Channels()->OnGetTargetNames);
    acq->Channels()->OnGetTargetNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Main", "", "", "", "Signal"}));

    ASSERT_TRUE(acq->Channels()->OnSendSpectrum);
    const lmvn_data& spectrum = acq->Channels()->Channel(3)->SpData;
    acq->Channels()->OnSendSpectrum(&spectrum, 4);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, &spectrum);
    EXPECT_EQ(received[0].second, 4);
}

TEST_F(MainAcq, AutorunFeedsTheFiveLinkedChannelsIntoTheEngineOnTheTimers)
{
    copySimulator();
    create();
    acquireCalibrateAndLink();
    // Nothing moves while "Auto update" is off, however new the data.
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_TRUE(uploads.empty());

    acq->Links()->AutoUpdate = true;
    acq->Autorun();
    ASSERT_TRUE(acq->Channels()->IsRunning());
    // The real timers: the loop's restarts wait for the links timer to take each cycle's spectra.
    EXPECT_TRUE(pumpUntil([&] { return reconstructions >= 3; }, 60000)) << reconstructions;
    EXPECT_TRUE(acq->Channels()->IsRunning());
    acq->Stop();
    EXPECT_FALSE(acq->Channels()->IsRunning());
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();

    // Every update uploaded all five slots under their own names, with the channels' samples.
    ASSERT_GE(uploads.size(), 15u);
    EXPECT_EQ(uploads.size() % 5, 0u);
    for (size_t i = 0; i < uploads.size(); ++i) {
        EXPECT_EQ(uploads[i].slot, static_cast<int>(i % 5));
        EXPECT_EQ(uploads[i].name, kSlotNames[i % 5]);
        EXPECT_EQ(uploads[i].samples, 2048);
    }
    // The staging records are left empty, with their slot names.
    for (int s = 0; s < 5; ++s) {
        EXPECT_EQ(records[s].n_samples, 0);
        EXPECT_STREQ(records[s].name, kSlotNames[s]);
    }
    EXPECT_NEAR(fme_delay, 1.5e-12, 0.01e-12);
    EXPECT_NEAR(std::fabs(fme_shear_interval), 2e12, 0.02e12);
    EXPECT_NEAR(fme_time_axis.fwhm_hi - fme_time_axis.fwhm_lo, 50e-15, 2e-15);
}

TEST_F(MainAcq, UpdateLinksUploadsOnlyTheSlotsInUseAndTakesTheNewData)
{
    copySimulator();
    create();
    acquireCalibrateAndLink();
    inUse[1] = inUse[2] = inUse[3] = false;
    ASSERT_TRUE(acq->CanUpdateLinks());
    acq->UpdateLinks();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].slot, 0);
    EXPECT_EQ(uploads[1].slot, 4);
    EXPECT_EQ(uploads[1].name, "Signal");
    EXPECT_FALSE(acq->Links()->HasNewData());
    for (int s = 0; s < 5; ++s) {
        EXPECT_EQ(records[s].n_samples, 0) << s;
        EXPECT_STREQ(records[s].name, kSlotNames[s]);
    }
    // Taken data is not taken again by the timer.
    acq->Links()->AutoUpdate = true;
    acq->LinksUpdateTimerTimer();
    EXPECT_EQ(uploads.size(), 2u);
}

TEST_F(MainAcq, AFailedFetchIsReportedAndSwitchesAutomaticUpdateOff)
{
    copySimulator();
    for (bool autoUpdate : {true, false}) {
        SCOPED_TRACE(autoUpdate);
        dialogs.shown.clear();
        create();
        // Linked, but no channel has acquired anything yet.
        ASSERT_TRUE(acq->Links()->LinkByTitle(1, simTitle(0)));
        acq->Links()->AutoUpdate = autoUpdate;
        acq->UpdateLinks();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
        EXPECT_EQ(dialogs.shown[0].text.toStdString(),
                  std::string("Unable to get spectra from acquisition subsystem!") +
                      (autoUpdate ? "\nSpectraLinks Auto Update was disabled." : ""));
        EXPECT_FALSE(acq->Links()->AutoUpdate);
        EXPECT_TRUE(uploads.empty());
        EXPECT_EQ(reconstructions, 0);
        for (int s = 0; s < 5; ++s) EXPECT_STREQ(records[s].name, kSlotNames[s]);
        acq.reset();
    }
}

TEST_F(MainAcq, AnUpdateThatArrivesInsideAnUpdateReturnsAtOnce)
{
    copySimulator();
    create();
    acquireCalibrateAndLink();
    acq->Links()->AutoUpdate = true;
    // As when a timer tick arrives while a box of the upload is open.
    onUpload = [this] {
        onUpload = nullptr;
        acq->Links()->ConnectPending = true;
        acq->LinksUpdateTimerTimer();
        acq->UpdateLinks();
    };
    acq->UpdateLinks();
    EXPECT_EQ(uploads.size(), 5u);
    EXPECT_EQ(reconstructions, 1);
}

TEST_F(MainAcq, StopInTheMiddleEndsTheAcquisitionAndTheCommandsFollow)
{
    TestPluginControl* tp = listTestPlugin();
    ASSERT_NE(tp, nullptr);
    tp->finish = TpFinish::UntilStopped;
    create();
    ASSERT_EQ(acq->Drivers()->Count(), 1);
    auto states = [&] {
        std::map<std::string, bool> m;
        for (const auto& [name, on] : acq->ActionStates()) m[name] = on;
        return m;
    };
    auto execute = [&](const std::string& action) {
        for (const TMainAcquisition::Command& c : TMainAcquisition::Commands())
            if (action == c.Action) (acq.get()->*c.Execute)();
    };
    using States = std::map<std::string, bool>;
    const States idle = {{"AcqStartAction", true},         {"AcqAutorunAction", true},
                         {"AcqStopAction", false},         {"AcqResetAllAction", true},
                         {"DriversListAction", true},      {"ReconsSetupLinksAction", true},
                         {"ReconsUpdateLinksAction", false}, {"ViewChannelAction", true}};
    const States running = {{"AcqStartAction", false},        {"AcqAutorunAction", false},
                            {"AcqStopAction", true},          {"AcqResetAllAction", false},
                            {"DriversListAction", false},     {"ReconsSetupLinksAction", false},
                            {"ReconsUpdateLinksAction", false}, {"ViewChannelAction", true}};
    EXPECT_EQ(states(), idle);

    execute("AcqAutorunAction");
    ASSERT_TRUE(acq->Channels()->IsRunning());
    for (int i = 0; i < 10; ++i) tick();
    EXPECT_TRUE(acq->Channels()->IsRunning());
    EXPECT_EQ(states(), running);
    // Commands that are off do nothing even when called.
    execute("AcqResetAllAction");
    execute("AcqStartAction");
    EXPECT_EQ(tp->resetCalls.load(), 0);
    EXPECT_EQ(tp->startCalls.load(), 1);

    execute("AcqStopAction");
    EXPECT_FALSE(acq->Channels()->IsRunning());
    EXPECT_EQ(tp->stopCalls.load(), 1);
    EXPECT_EQ(acq->Drivers()->GetModule(0)->GetState(), asReady);
    for (int i = 0; i < 10; ++i) tick();
    EXPECT_EQ(tp->startCalls.load(), 1);  // autorun ended with the stop
    EXPECT_EQ(states(), idle);
    EXPECT_TRUE(dialogs.shown.empty());

    execute("AcqResetAllAction");
    EXPECT_EQ(tp->resetCalls.load(), 1);
}

TEST_F(MainAcq, ShutDownDuringAnAcquisitionStopsItBeforeThePlugInGoes)
{
    TestPluginControl* tp = listTestPlugin();
    ASSERT_NE(tp, nullptr);
    tp->finish = TpFinish::UntilStopped;
    create();
    ASSERT_TRUE(acq->Links()->LinkByTitle(5, "Device:Tester<1>"));
    acq->Autorun();
    for (int i = 0; i < 5; ++i) tick();
    ASSERT_TRUE(acq->Channels()->IsRunning());
    ASSERT_EQ(tp->stopCalls.load(), 0);

    acq->ShutDown();
    // The plug-in's Done stops it once more on its own; a stop from the host comes before that.
    EXPECT_EQ(tp->stopCalls.load(), 2);
    EXPECT_EQ(tp->doneCalls.load(), 1);
    EXPECT_EQ(ChannelsList, nullptr);
    EXPECT_EQ(SpectraLinks, nullptr);
    EXPECT_EQ(profile->ReadString(TSpectraLinks::Section, "Signal", ""), "Device:Tester<1>");
    EXPECT_TRUE(dialogs.shown.empty());
    // Every command is off, and what the timers or the main window still call does nothing.
    for (const auto& [name, on] : acq->ActionStates()) EXPECT_FALSE(on) << name;
    acq->LinksUpdateTimerTimer();
    acq->UpdateLinks();
    acq->Stop();
    EXPECT_EQ(acq->StopOnMakeError("x"), "x");
    acq->ShutDown();
    // The channel factory the program had before is back.
    KChannelFactory current = KAcquisitionModule::SetChannelFactory(nullptr);
    ASSERT_TRUE(current);
    current(nullptr, 0, "", skDevice);
    EXPECT_EQ(sentinelCalls, 1);
}

TEST_F(MainAcq, ShutDownWhileTheSimulatorRunsOnTheRealTimers)
{
    copySimulator();
    create();
    acquireCalibrateAndLink();
    acq->Links()->AutoUpdate = true;
    acq->Autorun();
    ASSERT_TRUE(pumpUntil([&] { return reconstructions >= 1; }, 60000));
    ASSERT_TRUE(acq->Channels()->IsRunning());
    acq.reset();
    EXPECT_EQ(ChannelsList, nullptr);
    EXPECT_EQ(SpectraLinks, nullptr);
    // Whatever the timers had queued finds nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MainAcq, AMakeErrorStopsTheAcquisitionOnlyWithAutomaticUpdate)
{
    copySimulator();
    for (bool autoUpdate : {true, false}) {
        SCOPED_TRACE(autoUpdate);
        dialogs.shown.clear();
        uploads.clear();
        create();
        acquireCalibrateAndLink();
        makeFails = true;
        acq->Links()->AutoUpdate = autoUpdate;
        acq->Autorun();
        if (autoUpdate) {
            // The links timer takes the first cycle's spectra; making fails and the loop ends.
            ASSERT_TRUE(tickUntil([&] { return !dialogs.shown.empty(); }));
            EXPECT_FALSE(acq->Channels()->IsRunning());
            EXPECT_EQ(dialogs.lastText().toStdString(), "Too few points in the spectrum\nData acquisition stopped.");
            const size_t uploaded = uploads.size();
            for (int i = 0; i < 20; ++i) tick();
            EXPECT_EQ(uploads.size(), uploaded);
        } else {
            // Without it the user updates the links by hand; the acquisition goes on.
            for (int i = 0; i < 10; ++i) tick();
            EXPECT_TRUE(uploads.empty());
            acq->UpdateLinks();
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.lastText().toStdString(), "Too few points in the spectrum");
            EXPECT_TRUE(acq->Channels()->IsRunning());
        }
        EXPECT_EQ(dialogs.shown.size(), 1u);
        acq.reset();
    }
}

TEST_F(MainAcq, WindowCommandsOpenTheirWindowsModallyOverTheMainWindowOnlyWhenEnabled)
{
    TestPluginControl* tp = listTestPlugin();
    ASSERT_NE(tp, nullptr);
    tp->finish = TpFinish::UntilStopped;
    QWidget mainWindow;
    auto h = hooks();
    h.DialogParent = &mainWindow;
    acq = std::make_unique<TMainAcquisition>(profile.get(), dir, h);
    ASSERT_EQ(acq->Channels()->Count(), 2);

    struct Seen {
        QString name;
        QWidget* parent;
    };
    std::vector<Seen> seen;
    // Closes whatever modal window the command opened, noting which one it was.
    auto run = [&](void (TMainAcquisition::*command)()) {
        QTimer::singleShot(0, [&] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                seen.push_back({w->objectName(), w->parentWidget()});
                w->close();
            }
        });
        (acq.get()->*command)();
        QCoreApplication::processEvents();
    };
    run(&TMainAcquisition::ConfigureDrivers);
    run(&TMainAcquisition::SetupLinks);
    run(&TMainAcquisition::ViewChannels);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "DriversList");
    EXPECT_EQ(seen[1].name, "SpectraLinks");
    EXPECT_EQ(seen[2].name, "ChannelsList");
    for (const Seen& s : seen) EXPECT_EQ(s.parent, &mainWindow) << s.name.toStdString();

    // While an acquisition runs the drivers and the links stay as they are.
    seen.clear();
    acq->Start();
    ASSERT_TRUE(acq->Channels()->IsRunning());
    run(&TMainAcquisition::ConfigureDrivers);
    run(&TMainAcquisition::SetupLinks);
    EXPECT_TRUE(seen.empty());
    acq->Stop();
    acq.reset();
}
