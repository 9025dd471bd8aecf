// The simulator, loaded through dlopen as the program loads it.
#include "NextTurn.h"
#include "DynLib.h"
#include "FileWatch.h"
#include "IniFile.h"
#include "Lumivane.h"
#include "ProfileSeams.h"
#include "SimulatorSetup.h"
#include "Waiting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Events {
    std::mutex mutex;
    std::vector<int> codes;
    std::atomic<bool> holdAtSync{false};
    std::atomic<bool> atSync{false};
    std::atomic<bool> release{false};
    std::thread::id thread;
};

int recordEvent(int code, void* user)
{
    auto* ev = static_cast<Events*>(user);
    {
        std::lock_guard lock(ev->mutex);
        ev->codes.push_back(code);
        ev->thread = std::this_thread::get_id();
    }
    if (code == LMVNDEV_EVENT_SYNC && ev->holdAtSync) {
        ev->atSync = true;
        while (!ev->release) std::this_thread::sleep_for(1ms);
    }
    return 1;
}

// Whether thread `tid` of this process is asleep in nanosleep, as the kernel tells (a thread on a
// processor shows "running" instead of a call).
bool AsleepInNanosleep(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long call = -1;
    if (!(f >> call)) return false;
#ifdef SYS_nanosleep
    if (call == SYS_nanosleep) return true;
#endif
    return call == SYS_clock_nanosleep;
}

class Simulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/simtestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        profile = dir + "/morva.ini";
        std::string error;
        ASSERT_TRUE(lib.Load(SIMULATOR_PLUGIN, &error)) << error;
        auto get = lib.Function<LMVNDEV_GetLibInfoProc>("GetLibInfo");
        ASSERT_NE(get, nullptr);
        info = get();
        ASSERT_NE(info, nullptr);
    }
    void TearDown() override
    {
        if (info) info->Done();
        lib.Unload();
        std::filesystem::remove_all(dir);
    }
    void settings(const char* specType, const char* s2n, const char* baseline = "0")
    {
        TIniFile ini(profile);
        ini.WriteString(section, "SpecType", specType);
        ini.WriteString(section, "S2N_ratio", s2n);
        ini.WriteString(section, "do_baseline", baseline);
    }
    void init() { ASSERT_EQ(info->Init(profile.c_str(), section), LMVNDEV_STATUS_OK); }
    std::vector<double> channel(int c)
    {
        std::vector<double> v(2048, -1.0);
        EXPECT_EQ(info->GetChannelData(c, v.data()), 2048);
        return v;
    }
    // With a huge signal-to-noise ratio the noise is far below 1: the samples are the table.
    std::vector<double> table(int c)
    {
        auto v = channel(c);
        for (double& x : v) x = std::floor(x);
        return v;
    }
    bool waitIdle()
    {
        return waiting::Until([this] { return info->GetStatus() == LMVNDEV_STATUS_OK; });
    }

    static constexpr const char* section = "Driver.Simulator";
    TDynLib lib;
    const LibInfo* info = nullptr;
    std::string dir, profile;
};

} // namespace

TEST_F(Simulator, RecordAndTexts)
{
    EXPECT_EQ(info->magic, LMVNDEV_MAGIC);
    EXPECT_EQ(info->version, 2u);
    EXPECT_STREQ(info->name, "Simulator");
    ASSERT_EQ(info->channels, 5);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(info->points[c], 2048);
        EXPECT_EQ(info->bits[c], 32);
    }
    EXPECT_EQ(info->flags, 0u);
    EXPECT_NE(info->GetHintMsg, nullptr);
    EXPECT_NE(info->Reconfigure, nullptr);
    EXPECT_EQ(info->Reconfigure(), 0);

    EXPECT_STREQ(info->GetErrorMsg(255), "Init() was not called.");
    EXPECT_STREQ(info->GetHintMsg(255), "Internal error. Ask driver developer support.");
    EXPECT_STREQ(info->GetErrorMsg(256), "OK");
    EXPECT_STREQ(info->GetHintMsg(0), "");
    EXPECT_STREQ(info->GetErrorMsg(1), "Devise is busy.");
    EXPECT_STREQ(info->GetErrorMsg(3), "Invalid responcse from hardware.");
    EXPECT_STREQ(info->GetHintMsg(3), "Try to RESET driver. Ask hardware vendor support \nif this error will appear again.");
    EXPECT_STREQ(info->GetHintMsg(10), "Restore original hardware configuration and RESET driver. \n"
                                       "Or use RECONFIGURE command to setup new configuration.");
    for (int code : {11, 100, 254, 267})
        EXPECT_STREQ(info->GetErrorMsg(code), "Unknown device status.") << code;
}

TEST_F(Simulator, NothingWorksBeforeInit)
{
    double buf[2048];
    EXPECT_EQ(info->GetStatus(), 255);
    EXPECT_EQ(info->Start(nullptr, nullptr), 255);
    EXPECT_EQ(info->Reset(), 255);
    EXPECT_EQ(info->GetChannelData(0, buf), 0);
    EXPECT_EQ(info->SetupDialog(nullptr), 255);
}

TEST_F(Simulator, BandwidthLimitedTablesWithoutNoise)
{
    settings("0", "1e100");
    init();
    auto c0 = table(0), c1 = table(1), c2 = table(2), c3 = table(3), c4 = table(4);
    EXPECT_DOUBLE_EQ(c0[1024], 65536);
    EXPECT_DOUBLE_EQ(c0[1124], 32955);
    EXPECT_DOUBLE_EQ(c0[1224], 4190);
    EXPECT_DOUBLE_EQ(c0[609], 0);
    EXPECT_GT(c0[610], 0);
    EXPECT_GT(c0[1438], 0);
    EXPECT_DOUBLE_EQ(c0[1439], 0);
    EXPECT_EQ(c0, c1);  // the same table (the noise differs, below one count here)
    EXPECT_DOUBLE_EQ(c2[1069], 65536);
    EXPECT_DOUBLE_EQ(c2[1070], 65536);
    EXPECT_DOUBLE_EQ(c3[1024], 65536);
    for (int m : {691, 706, 721}) {
        EXPECT_GT(c3[m], c3[m - 1]) << m;
        EXPECT_GE(c3[m], c3[m + 1]) << m;
    }
    EXPECT_EQ(std::max_element(c4.begin(), c4.end()) - c4.begin(), 1039);
    EXPECT_DOUBLE_EQ(c4[627], 0);
    EXPECT_GT(c4[628], 0);
    EXPECT_GT(c4[1465], 0);
    EXPECT_DOUBLE_EQ(c4[1466], 0);
}

TEST_F(Simulator, ChirpedAndCalibrationTables)
{
    settings("1", "1e100");
    init();
    auto c0 = table(0);
    EXPECT_DOUBLE_EQ(c0[1124], 40954);
    EXPECT_DOUBLE_EQ(c0[523], 0);
    EXPECT_GT(c0[524], 0);
    EXPECT_GT(c0[1524], 0);
    EXPECT_DOUBLE_EQ(c0[1525], 0);
    info->Done();

    settings("2", "1e100");
    init();
    for (int c = 0; c < 5; ++c) {
        auto v = table(c);
        int marks = 0;
        for (int i = 0; i < 2048; ++i)
            if (v[i] != 0) ++marks;
        EXPECT_EQ(marks, 45);
        for (int k : {0, 1, 2, 3, 4, 44}) EXPECT_DOUBLE_EQ(v[22 + static_cast<int>(45.5 * k)], 32768) << k;
        EXPECT_DOUBLE_EQ(v[1023], 65536);
        EXPECT_DOUBLE_EQ(v[67], 32768);
        EXPECT_DOUBLE_EQ(v[2024], 32768);
    }
}

TEST_F(Simulator, NoiseIsUniformAboveTheTableAndNewEveryTime)
{
    settings("0", "1000");
    init();
    auto c0 = channel(0), c1 = channel(1), again = channel(0);
    EXPECT_GE(c0[1024], 65536);
    EXPECT_LE(c0[1024], 65536 + 92.69);
    double lo = 1e9, hi = -1e9;
    for (int i = 0; i < 600; ++i) {  // the table is zero here
        lo = std::min(lo, c0[i]);
        hi = std::max(hi, c0[i]);
    }
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 92.682);
    EXPECT_GT(hi - lo, 80.0);  // spread over the whole span
    EXPECT_NE(c0, c1);
    EXPECT_NE(c0, again);
}

TEST_F(Simulator, NoiseReachesButNeverPassesItsSpan)
{
    // A ratio at which the largest noise value overshoots 92681.89986816 / ratio by a rounding step
    // unless the factors are taken in the order r · (1 / 32767) · (92681.89986816 / ratio).
    const double ratio = 11585.330000005239;
    const double span = 92681.89986816 / ratio;
    settings("3", "11585.330000005239");
    init();
    double top = 0;
    for (int fetch = 0; fetch < 400 && top < span; ++fetch)
        for (double v : channel(fetch % 5)) {
            ASSERT_GE(v, 0.0);
            ASSERT_LE(v, span);
            top = std::max(top, v);
        }
    EXPECT_EQ(top, span);  // r = 32767 came up
}

TEST_F(Simulator, BaselinesAndBadRatios)
{
    settings("3", "1000", "1");
    init();
    auto c2 = channel(2);
    for (double v : c2) {
        EXPECT_GE(v, 100.0);
        EXPECT_LE(v, 100.0 + 92.682);
    }
    info->Done();
    EXPECT_EQ(TIniFile(profile).ReadString(section, "S2N_ratio", ""), "1000");

    // A ratio that is not positive would divide the noise by zero or flip it: the default holds.
    for (const char* bad : {"0", "-5", "nan"}) {
        settings("9", bad, "0");
        init();
        auto v = channel(4);
        for (double x : v) {
            EXPECT_GE(x, 0.0) << bad;
            EXPECT_LE(x, 92.682) << bad;
        }
        info->Done();
        EXPECT_EQ(TIniFile(profile).ReadString(section, "S2N_ratio", ""), "1000") << bad;
        EXPECT_EQ(TIniFile(profile).ReadString(section, "SpecType", ""), "9");
        EXPECT_EQ(TIniFile(profile).ReadString(section, "do_baseline", ""), "0");
    }
}

TEST_F(Simulator, AnInfiniteRatioMeansNoNoise)
{
    settings("2", "inf");
    init();
    auto v = channel(1);
    EXPECT_EQ(v[1023], 65536.0);
    EXPECT_EQ(v[67], 32768.0);
    EXPECT_EQ(v[68], 0.0);
    info->Done();
    EXPECT_EQ(TIniFile(profile).ReadString(section, "S2N_ratio", ""), "inf");
}

// The end writes the settings only where the profile does not hold them yet, all three in one
// replacement of the file; an end with the settings unchanged leaves the file in place.
TEST_F(Simulator, DoneWritesWhatChangedInOneReplacement)
{
    TIniFile(profile).WriteString("MainWindow", "Top", "122");
    FileWatch watch(dir);
    ASSERT_TRUE(watch.Watching());
    init();
    info->Done();
    EXPECT_EQ(watch.Changes("morva.ini"), 1);
    const TIniFile ini(profile);
    EXPECT_EQ(ini.ReadSectionValues(section), (std::vector<std::pair<std::string, std::string>>{
                                                   {"SpecType", "0"}, {"S2N_ratio", "1000"}, {"do_baseline", "0"}}));
    EXPECT_EQ(ini.ReadString("MainWindow", "Top", ""), "122");

    watch.Forget();
    init();
    info->Done();
    EXPECT_EQ(watch.Changes("morva.ini"), 0);
}

// The end's store fails (the profile's folder is away for a moment): the plug-in's profile object
// keeps the settings until it goes with the library, and stores them then, once the folder is back.
TEST_F(Simulator, SettingsWhoseStoreFailedAreStoredWhenTheLibraryGoes)
{
    TIniFile(profile).WriteString("MainWindow", "Top", "122");
    init();
    {
        profile_seams::FolderAway away(dir);
        ASSERT_TRUE(away.Moved());
        info->Done();
        info = nullptr;
    }
    EXPECT_FALSE(TIniFile(profile).SectionExists(section));
    lib.Unload();
    const TIniFile ini(profile);
    EXPECT_EQ(ini.ReadSectionValues(section), (std::vector<std::pair<std::string, std::string>>{
                                                   {"SpecType", "0"}, {"S2N_ratio", "1000"}, {"do_baseline", "0"}}));
    EXPECT_EQ(ini.ReadString("MainWindow", "Top", ""), "122");
    // The profile alone: no temporary file of a store left.
    std::vector<std::string> held;
    for (const auto& e : std::filesystem::directory_iterator(dir)) held.push_back(e.path().filename().string());
    EXPECT_EQ(held, std::vector<std::string>{"morva.ini"});
}

// A second instance of the program on the same folder stores other simulator settings while this
// one runs: this one's end writes none of the settings its user left alone over them.
TEST_F(Simulator, DoneUndoesNoChoiceOfAnotherInstance)
{
    settings("3", "500", "0");
    init();
    {
        TIniFile other(profile);
        ASSERT_TRUE(other.WriteString(section, "SpecType", "1"));
        ASSERT_TRUE(other.WriteString(section, "do_baseline", "1"));
    }
    info->Done();
    const TIniFile ini(profile);
    EXPECT_EQ(ini.ReadSectionValues(section), (std::vector<std::pair<std::string, std::string>>{
                                                   {"SpecType", "1"}, {"S2N_ratio", "500"}, {"do_baseline", "1"}}));
}

// Settings stored otherwise than the simulator writes them (a ratio of "5.0", one of seven digits
// that it would write with six, "TRUE") are changed only when their values change: the end writes
// none of them, neither over the text itself nor over another instance's choice stored meanwhile.
TEST_F(Simulator, AStoredValueWrittenAnotherWayIsNoChange)
{
    const struct {
        const char* specType;
        const char* s2n;
        const char* baseline;
    } stored[] = {{"2", "5.0", "1"}, {"1", "123.4567", "TRUE"}, {"0x2", "1e3", "yes"}, {"02", "65536.25", "0"}};
    using Values = std::vector<std::pair<std::string, std::string>>;
    const Values theirs{{"SpecType", "3"}, {"S2N_ratio", "7"}, {"do_baseline", "0"}};
    for (const auto& k : stored)
        for (const bool other : {false, true}) {
            SCOPED_TRACE(std::string(k.s2n) + (other ? ", another instance's choice" : ""));
            std::filesystem::remove(profile);
            settings(k.specType, k.s2n, k.baseline);
            init();
            if (other) {
                TIniFile ini(profile);
                for (const auto& [key, value] : theirs) ASSERT_TRUE(ini.WriteString(section, key, value));
            }
            info->Done();
            EXPECT_EQ(TIniFile(profile).ReadSectionValues(section),
                      other ? theirs
                            : Values({{"SpecType", k.specType}, {"S2N_ratio", k.s2n}, {"do_baseline", k.baseline}}));
        }
}

TEST_F(Simulator, InitTwiceAndDoneWithoutProfile)
{
    ASSERT_EQ(info->Init(nullptr, section), 0);
    EXPECT_EQ(info->Init(profile.c_str(), section), 0);  // already initialised: nothing happens
    info->Done();
    EXPECT_EQ(info->GetStatus(), 255);
    EXPECT_FALSE(std::filesystem::exists(profile));
    info->Done();  // a second Done does nothing
}

TEST_F(Simulator, AcquisitionReportsSyncThenDoneFromItsOwnThread)
{
    init();
    Events ev;
    ASSERT_EQ(info->Start(recordEvent, &ev), 1);
    ASSERT_TRUE(waitIdle());
    {
        std::lock_guard lock(ev.mutex);
        EXPECT_EQ(ev.codes, (std::vector<int>{LMVNDEV_EVENT_SYNC, LMVNDEV_EVENT_DONE}));
        EXPECT_NE(ev.thread, std::this_thread::get_id());
    }
    double buf[2048];
    EXPECT_EQ(info->GetChannelData(4, buf), 2048);
    EXPECT_EQ(info->GetChannelData(5, buf), 0);
    EXPECT_EQ(info->GetChannelData(-1, buf), 0);
    EXPECT_EQ(info->GetChannelData(0, nullptr), 0);
}

TEST_F(Simulator, HeldAtTheBarrierItIsBusyAndStopEndsItStopped)
{
    init();
    Events ev;
    ev.holdAtSync = true;
    ASSERT_EQ(info->Start(recordEvent, &ev), 1);
    ASSERT_TRUE(waiting::Until([&] { return ev.atSync.load(); }));
    double buf[2048];
    EXPECT_EQ(info->GetStatus(), 1);
    EXPECT_EQ(info->Start(recordEvent, &ev), 1);  // busy: nothing new starts
    EXPECT_EQ(info->GetChannelData(0, buf), 0);
    // The host releases its barrier and then stops; here the stop comes first and the release
    // after it, so the worker finds the stop when it leaves the barrier. Stop sleeps only once it
    // has asked the worker to stop, waiting for the worker to end: the release waits for that.
    std::atomic<pid_t> stopping{0};
    std::thread stopper([&] {
        stopping = gettid();
        EXPECT_EQ(info->Stop(), 0);
    });
    const bool asked = waiting::Until([&] { return stopping.load() != 0 && AsleepInNanosleep(stopping.load()); });
    ev.release = true;
    stopper.join();
    ASSERT_TRUE(asked) << "Stop never waited for the worker";
    EXPECT_EQ(info->GetStatus(), 0);
    std::lock_guard lock(ev.mutex);
    EXPECT_EQ(ev.codes, (std::vector<int>{LMVNDEV_EVENT_SYNC, LMVNDEV_EVENT_STOPPED}));
}

TEST_F(Simulator, SetupDialogAppliesTheChosenKind)
{
    settings("0", "1e100");
    init();
    QWidget parent;
    int fake = 0;
    EXPECT_EQ(info->SetupDialog(&fake), LMVNDEV_STATUS_INVALID_PARAMS);
    EXPECT_EQ(info->SetupDialog(nullptr), LMVNDEV_STATUS_INVALID_PARAMS);

    bool seen = false;
    const NextTurn whenShown([&] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->windowTitle(), "Simulator Setup");
        auto buttons = dlg->findChildren<QPushButton*>();
        QPushButton *ok = nullptr, *third = nullptr;
        for (QPushButton* b : buttons) {
            if (b->text() == "OK") ok = b;
            if (b->text() == "Close" || b->text() == "Cancel") third = b;
        }
        ASSERT_NE(ok, nullptr);
        ASSERT_NE(third, nullptr);
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_EQ(third->text(), "Close");
        auto* group = dlg->findChild<QButtonGroup*>();
        ASSERT_NE(group, nullptr);
        group->button(2)->click();
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_EQ(third->text(), "Cancel");
        seen = true;
        ok->click();
    });
    EXPECT_EQ(info->SetupDialog(&parent), LMVNDEV_STATUS_OK);
    EXPECT_TRUE(seen);
    // On disk as the user confirmed it, while the simulator still runs.
    EXPECT_EQ(TIniFile(profile).ReadString(section, "SpecType", ""), "2");
    auto v = table(3);
    EXPECT_DOUBLE_EQ(v[1023], 65536);
    EXPECT_DOUBLE_EQ(v[1024], 0);
    info->Done();
    EXPECT_EQ(TIniFile(profile).ReadString(section, "SpecType", ""), "2");
}

namespace {

// The next message box the dialog opens: its text, answered with `answer`. The box is looked for
// as the events come; a box that never opens leaves `text` null.
class NextBox {
public:
    explicit NextBox(QMessageBox::StandardButton answer)
    {
        timer_ = new QTimer;
        timer_->setInterval(1);
        QObject::connect(timer_, &QTimer::timeout, [this, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            timer_->stop();
            text = box->text();
            box->button(answer)->click();
        });
        timer_->start();
    }
    ~NextBox() { delete timer_; }
    NextBox(const NextBox&) = delete;
    NextBox& operator=(const NextBox&) = delete;
    QString text;

private:
    QTimer* timer_;
};

QPushButton* ButtonOf(QDialog* d, const QString& text)
{
    for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

}  // namespace

// A ratio the dialog cannot take is told with the field's own texts, and the dialog stays open
// whatever the answer: "No" keeps the text for mending, "Yes" shows the ratio in force again. OK or
// Apply takes nothing until the field holds a ratio it can take.
TEST_F(Simulator, SetupTellsARatioItCannotTakeAndStaysOpen)
{
    const QString range = "Signal to Noise ratio:\nThe value must be in the range of (1 ... 1e+100).\n"
                          "Revert to previous value?";
    const QString format = "Signal to Noise ratio:\nInvalid input format of a number.\nRevert to previous value?";
    const struct {
        const char* typed;
        const char* button;
        QMessageBox::StandardButton answer;
        QString told;
        const char* shownAfter;
    } cases[] = {
        {"0", "OK", QMessageBox::No, range, "0"},
        {"0", "Apply", QMessageBox::No, range, "0"},
        {"-3", "OK", QMessageBox::Yes, range, "1e+20"},
        {"abc", "OK", QMessageBox::No, format, "abc"},
        // A decimal comma would make the ratio 1.
        {"1,5", "OK", QMessageBox::No, format, "1,5"},
        {"1e101", "Apply", QMessageBox::Yes, range, "1e+20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " " + c.button);
        settings("0", "1e20");
        init();
        QWidget parent;
        bool seen = false;
        const NextTurn whenShown([&] {
            QPointer<QDialog> dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            auto* field = dlg->findChild<QLineEdit*>();
            ASSERT_NE(field, nullptr);
            ASSERT_EQ(field->text().trimmed(), "1e+20");
            field->setFocus();
            field->selectAll();
            QTest::keyClicks(field, c.typed);
            {
                NextBox box(c.answer);
                ButtonOf(dlg, c.button)->click();
                EXPECT_EQ(box.text, c.told);
            }
            ASSERT_TRUE(dlg && dlg->isVisible());
            EXPECT_EQ(field->text().trimmed(), c.shownAfter);
            EXPECT_TRUE(ButtonOf(dlg, "OK")->isEnabled());
            EXPECT_EQ(TIniFile(profile).ReadString(section, "S2N_ratio", ""), "1e20");
            // A ratio it can take goes through OK, as typed.
            field->selectAll();
            QTest::keyClicks(field, "250");
            seen = true;
            ButtonOf(dlg, "OK")->click();
            EXPECT_FALSE(dlg && dlg->isVisible());
        });
        EXPECT_EQ(info->SetupDialog(&parent), LMVNDEV_STATUS_OK);
        EXPECT_TRUE(seen);
        EXPECT_EQ(TIniFile(profile).ReadString(section, "S2N_ratio", ""), "250");
        info->Done();
    }
}

// A ratio changed in a digit that the profile's six digits do not show is still a change: it is
// written, as six digits show it.
TEST_F(Simulator, ARatioChangedBeyondItsSixDigitsIsWritten)
{
    settings("0", "123.4567");
    init();
    QWidget parent;
    bool seen = false;
    const NextTurn whenShown([&] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        auto* field = dlg->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, "123.4568");
        seen = true;
        ButtonOf(dlg, "OK")->click();
    });
    EXPECT_EQ(info->SetupDialog(&parent), LMVNDEV_STATUS_OK);
    EXPECT_TRUE(seen);
    EXPECT_EQ(TIniFile(profile).ReadString(section, "S2N_ratio", ""), "123.457");
    info->Done();
    EXPECT_EQ(TIniFile(profile).ReadString(section, "S2N_ratio", ""), "123.457");
}

namespace {

// Setup -> OK as the user answers it (AnswerSimulatorSetup). True when OK was pressed.
bool SetupOk(const LibInfo* info, int kind, const char* ratio = nullptr)
{
    QWidget parent;
    bool pressed = false;
    const NextTurn whenShown([&] { AnswerSimulatorSetup(kind, ratio, pressed); });
    EXPECT_EQ(info->SetupDialog(&parent), LMVNDEV_STATUS_OK);
    return pressed;
}

}  // namespace

// Setup -> OK while the profile cannot be stored (its folder away for a moment): the choice applies
// at once, and the failure reaches the host once, with the file and the system's reason, however
// often the stores go on failing. The choice is kept and stored at the next store that succeeds, at
// Done at the latest; after Done the host learns that settings are lost only when Done could not
// store them either.
TEST_F(Simulator, ASetupWhoseStoreFailedIsToldOnceAndStoredAtTheNextStore)
{
    const auto getFailure = lib.Function<LMVNDEV_GetStoreFailureProc>(LMVNDEV_GET_STORE_FAILURE_NAME);
    const auto unstored = lib.Function<LMVNDEV_SettingsUnstoredProc>(LMVNDEV_SETTINGS_UNSTORED_NAME);
    ASSERT_NE(getFailure, nullptr);
    ASSERT_NE(unstored, nullptr);
    char file[4096], reason[1024];
    auto failure = [&] { return getFailure(file, sizeof file, reason, sizeof reason); };
    enum Next { AnotherSetup, Done, Never };
    const struct {
        const char* what;
        Next next;
    } cases[] = {
        {"stored by the next Setup -> OK", AnotherSetup},
        {"stored by Done", Done},
        {"lost: the folder is still away at Done", Never},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        settings("0", "1e100");
        init();
        {
            profile_seams::FolderAway away(dir);
            ASSERT_TRUE(away.Moved());
            ASSERT_TRUE(SetupOk(info, 2));
            const auto marks = table(3);
            EXPECT_DOUBLE_EQ(marks[1023], 65536);
            EXPECT_DOUBLE_EQ(marks[1024], 0);
            ASSERT_EQ(failure(), 1);
            EXPECT_EQ(std::string(file), profile);
            EXPECT_STREQ(reason, "cannot open the folder to lock it: No such file or directory");
            ASSERT_TRUE(SetupOk(info, 3));
            EXPECT_EQ(failure(), 0);
            if (c.next != Never) away.Back();
            if (c.next == AnotherSetup) {
                ASSERT_TRUE(SetupOk(info, 3, "500"));
                EXPECT_EQ(TIniFile(profile).ReadString(section, "SpecType", ""), "3");
                EXPECT_EQ(TIniFile(profile).ReadString(section, "S2N_ratio", ""), "500");
            }
            info->Done();
            EXPECT_EQ(failure(), 0);
            EXPECT_EQ(unstored(), c.next == Never ? 1 : 0);
        }
        EXPECT_EQ(TIniFile(profile).ReadString(section, "SpecType", ""), c.next == Never ? "0" : "3");
    }
}
