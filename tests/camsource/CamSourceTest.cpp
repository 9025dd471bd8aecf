// The camera source driver through its Lumivane operations, against a camera library of the
// test's making: hardware configuration file, discovery, matching, settings, acquisition.
#include "CamDialogs.h"
#include "CamSource.h"
#include "Dialogs.h"
#include "FakeCamLink.h"
#include "FileWatch.h"
#include "ModalDialogs.h"
#include "IniFile.h"
#include "KNumInput.h"
#include "LumivaneFrame.h"
#include "Waiting.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

// Section of the host profile under which the driver keeps its per-controller user settings.
const char* const kSection = "Driver.TervilCCD";

// Collects the event codes the driver passes to its callback, in the order they arrive.
struct Events {
    std::vector<int> codes;
};

// Callback handed to LMVNDEV_Start. It appends each event to the Events behind user and always
// returns 1.
int record(int event, void* user)
{
    static_cast<Events*>(user)->codes.push_back(event);
    return 1;
}

// Fixture that gives each test its own temporary folder holding the hardware configuration file
// and the host profile. It empties the fake camera library and resets the driver's load-time
// state. TearDown ends the driver before deleting the folder, so no measurement or file handle
// outlives it.
class CamSource : public ::testing::Test {
protected:
    std::filesystem::path dir;
    std::string cfg, profile;
    ScriptedDialogs boxes;
    Events events;

    void SetUp() override
    {
        char tmpl[] = "/tmp/camsourceXXXXXX";
        // mkdtemp replaces the XXXXXX in place and returns null on failure, in which case the test
        // stops here.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        cfg = (dir / "camsource.CFG").string();
        profile = (dir / "morva.ini").string();
        // Points the driver at this test's hardware file. Every later load reads and writes here.
        LumivaneFrame::SetConfigPath(cfg);
        Fake().Reset();
        // Clears what the driver remembers between loads, such as having tried discovery once.
        // Without it, one test's result would carry into the next.
        ResetCamSourceForTesting();
    }
    void TearDown() override
    {
        LMVNDEV_Done();
        std::filesystem::remove_all(dir);
    }

    void writeCfg(const std::string& text) { std::ofstream(cfg) << text; }
    // Writes a valid hardware file listing the given cameras in order. Each entry is id, scans,
    // pixels, a fixed 1, ADC bits, clock, taken from the camera's own parameters, so matching at
    // Init succeeds.
    void configure(std::initializer_list<const FakeCamera*> cams)
    {
        std::string text = "[Tervil CCD Hardware Configuration]\nNCtrlrs=" + std::to_string(cams.size()) + "\n";
        int i = 0;
        for (const FakeCamera* c : cams)
            text += "Ctrlr" + std::to_string(i++) + "=" + c->id + "," + std::to_string(c->params.Scans) + "," +
                    std::to_string(c->params.Pixels) + ",1," + std::to_string(c->params.AdcBits) + "," +
                    std::to_string(c->params.Clock) + "\n";
        writeCfg(text);
    }
    // Returns a reference into the vector. A later push_back can reallocate it, so a reference
    // from an earlier call may no longer be usable once another camera is added.
    FakeCamera& addCamera(const char* serial)
    {
        FakeCamera c;
        c.id = FakeId(serial);
        Fake().cameras.push_back(c);
        return Fake().cameras.back();
    }
    // One configured, matched and opened camera.
    void openOne()
    {
        FakeCamera& c = addCamera("00412");
        configure({&c});
        // GetLibInfo must come before LMVNDEV_Init: it reads the hardware file that Init then
        // matches against the cameras.
        ASSERT_NE(GetLibInfo(), nullptr);
        ASSERT_EQ(LMVNDEV_Init(profile.c_str(), kSection), LMVNDEV_STATUS_OK);
    }
    std::string userEntry(const char* key)
    {
        TIniFile ini(profile);
        return ini.ReadString(kSection, key, "<none>");
    }
    // Stores one controller's settings entry in the profile before Init reads it.
    void userSettings(const char* entry)
    {
        TIniFile ini(profile);
        ini.WriteString(kSection, "NCtrlrs", "1");
        ini.WriteString(kSection, "Ctrlr0", entry);
    }
};

const char* const kNotFound = "TervilCCD:\nNo CCD controllers found on your system!\nUnable to configure driver.\n"
                              "Please connect controller(s) to USB socket(s)\nand restart software.";

} // namespace

TEST_F(CamSource, ConfiguredControllerMakesTheRecord)
{
    FakeCamera& a = addCamera("00412");
    FakeCamera& b = addCamera("00731");
    // The second camera differs in pixels and ADC bits, so the per-channel arrays show that each
    // channel takes its own controller's values.
    b.params.Pixels = 2048;
    b.params.AdcBits = 16;
    configure({&a, &b});
    LibInfo* info = GetLibInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, "TervilCCD");
    EXPECT_EQ(info->version, 2u);
    ASSERT_EQ(info->channels, 2);
    EXPECT_EQ(info->points[0], 3648);
    EXPECT_EQ(info->points[1], 2048);
    EXPECT_EQ(info->bits[0], 12);
    EXPECT_EQ(info->bits[1], 16);
    EXPECT_EQ(info->flags, LMVNDEV_FLAG_NO_SYNC_WAIT | LMVNDEV_FLAG_RECONFIGURABLE);
    EXPECT_TRUE(boxes.shown.empty());
    // A valid hardware file is used as it stands: the library is never initialised for discovery
    // and no box appears.
    EXPECT_EQ(Fake().Count("Init"), 0);  // no discovery for a valid configuration
}

TEST_F(CamSource, BadHardwareFilesFallBackToDiscoveryOnce)
{
    const std::string id = FakeId("00412");
    const struct {
        const char* name;
        std::string entries;
        bool errorBox;
    } cases[] = {
        {"four controllers", "NCtrlrs=4\nCtrlr0=" + id + ",1,3648,1,12,500\n", false},
        {"five items", "NCtrlrs=1\nCtrlr0=" + id + ",1,3648,1,12\n", false},
        {"20000 pixels", "NCtrlrs=1\nCtrlr0=" + id + ",1,20000,1,12,500\n", true},
        {"clock 30000", "NCtrlrs=1\nCtrlr0=" + id + ",1,3648,1,12,30000\n", true},
        {"negative pixels", "NCtrlrs=1\nCtrlr0=" + id + ",1,-5,1,12,500\n", true},
        {"two scans", "NCtrlrs=1\nCtrlr0=" + id + ",2,3648,1,12,500\n", true},
    };
    // Each case loads a broken file with no cameras present, so the fallback discovery finds
    // nothing. Values out of range also raise the configuration-error box first; a wrong count or
    // a short entry falls back without it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fake().Reset();  // no cameras: discovery finds none
        ResetCamSourceForTesting();
        boxes.shown.clear();
        writeCfg("[Tervil CCD Hardware Configuration]\n" + c.entries);
        EXPECT_EQ(GetLibInfo(), nullptr);
        ASSERT_EQ(boxes.shown.size(), c.errorBox ? 2u : 1u);
        if (c.errorBox) {
            EXPECT_EQ(boxes.shown[0].text, "TervilCCD:\nError in hardware configuration file!");
        }
        EXPECT_EQ(boxes.shown.back().text, kNotFound);
        EXPECT_EQ(boxes.shown.back().type, MsgType::Error);
        // tried once per load: the next call answers null without a word
        EXPECT_EQ(GetLibInfo(), nullptr);
        EXPECT_EQ(boxes.shown.size(), c.errorBox ? 2u : 1u);
    }
}

TEST_F(CamSource, DiscoveryOffersOnlyControllersItCanDrive)
{
    // All three cameras are kinds the driver will not offer, so discovery lists nothing.
    addCamera("00100").rows = 256;                         // an area sensor
    addCamera("00200").remote = true;                       // served from another computer
    Fake().cameras.push_back(FakeCamera{FakeId("00300", 5)});  // generation 5
    Fake().notices = "The camera at instance 3 sends an ID of 30 characters.";
    EXPECT_EQ(GetLibInfo(), nullptr);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text, kNotFound);
    // and what the library noted on the way
    EXPECT_EQ(boxes.shown[1].text, "The camera at instance 3 sends an ID of 30 characters.");
    EXPECT_EQ(boxes.shown[1].type, MsgType::Information);
}

TEST_F(CamSource, DiscoveryWritesTheChosenControllersInTheirOrder)
{
    addCamera("00412");
    addCamera("00731");
    // Too many pixels, so this camera is left out of the list and the dialog shows two rows.
    addCamera("00900").params.Pixels = 20000;  // not offered
    // Another section of the file stays as it is.
    writeCfg("[Kept]\nNote=1\n");
    FileWatch watch(dir.string());
    ASSERT_TRUE(watch.Watching());
    int listed = -1;
    onNextModal([&](QDialog* d) {
        auto* dlg = qobject_cast<TConfigDialog*>(d);
        ASSERT_NE(dlg, nullptr);
        listed = dlg->CtrlrsLB->count();
        EXPECT_EQ(dlg->CtrlrsLB->item(0)->text(), QString::fromStdString("Serial No: " + FakeId("00412")));
        dlg->CtrlrsLB->setCurrentRow(1);
        // Moves the second row to the top, so the file's Ctrlr0 becomes the camera found second.
        dlg->MoveUpBtnClick();
        dlg->accept();
    });
    LibInfo* info = GetLibInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(listed, 2);
    EXPECT_EQ(info->channels, 2);
    TIniFile hw(cfg);
    EXPECT_EQ(hw.ReadString(HwSection, "NCtrlrs", ""), "2");
    EXPECT_EQ(hw.ReadString(HwSection, "Ctrlr0", ""), FakeId("00731") + ",1,3648,1,12,500");
    EXPECT_EQ(hw.ReadString(HwSection, "Ctrlr1", ""), FakeId("00412") + ",1,3648,1,12,500");
    EXPECT_TRUE(boxes.shown.empty());
    // One OK, one replacement of the file, which holds the whole list.
    EXPECT_EQ(watch.Changes("camsource.CFG"), 1);
    std::ifstream in(cfg);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The new section is added after the unrelated [Kept] section, which keeps its text byte for
    // byte.
    EXPECT_EQ(text, "[Kept]\nNote=1\n[Tervil CCD Hardware Configuration]\nNCtrlrs=2\nCtrlr0=" + FakeId("00731") +
                        ",1,3648,1,12,500\nCtrlr1=" + FakeId("00412") + ",1,3648,1,12,500\n");
}

TEST_F(CamSource, DiscoveryCancelledOrWithNothingChecked)
{
    addCamera("00412");
    // A cancelled configuration dialog yields no library info and a box naming the cancellation.
    onNextModal([](QDialog* d) { d->reject(); });
    EXPECT_EQ(GetLibInfo(), nullptr);
    EXPECT_EQ(boxes.lastText(), "TervilCCD:\nConfiguration procedure canceled!\nUnable to configure driver.\n"
                                "Restart software to try again.");

    // Without a reset, this load would give null at once and never show a dialog.
    ResetCamSourceForTesting();
    onNextModal([](QDialog* d) {
        auto* dlg = qobject_cast<TConfigDialog*>(d);
        dlg->CtrlrsLB->item(0)->setCheckState(Qt::Unchecked);
        dlg->accept();
    });
    EXPECT_EQ(GetLibInfo(), nullptr);
    EXPECT_EQ(boxes.lastText(), "TervilCCD:\nNo CCD controllers was selected!\nUnable to configure driver.\n"
                                "Restart software to try again.");
    // Neither outcome wrote a hardware file.
    EXPECT_FALSE(std::filesystem::exists(cfg));
}

TEST_F(CamSource, InitMatchesTheConfiguredControllers)
{
    const FakeCamera c = addCamera("00412");
    configure({&c});
    ASSERT_NE(GetLibInfo(), nullptr);
    EXPECT_EQ(LMVNDEV_Init(profile.c_str(), kSection), LMVNDEV_STATUS_OK);
    // Init resets each matched controller once.
    EXPECT_EQ(Fake().Count("CameraReset 0"), 1);
    LMVNDEV_Done();

    const struct {
        const char* name;
        std::function<void(FakeCamera&)> change;
    } changes[] = {
        {"other pixels", [](FakeCamera& f) { f.params.Pixels = 2048; }},
        {"other clock", [](FakeCamera& f) { f.params.Clock = 1000; }},
        {"other camera", [](FakeCamera& f) { f.id = FakeId("00999"); }},
        {"now an area sensor", [](FakeCamera& f) { f.rows = 2; }},
        {"now remote", [](FakeCamera& f) { f.remote = true; }},
    };
    // Each change makes the only camera present differ from the configured one. Init then reports
    // the configuration changed and leaves the driver not initialised.
    for (const auto& k : changes) {
        SCOPED_TRACE(k.name);
        FakeCamera changed = c;
        k.change(changed);
        Fake().cameras = {changed};
        EXPECT_EQ(LMVNDEV_Init(profile.c_str(), kSection), LMVNDEV_STATUS_CONFIG_CHANGED);
        EXPECT_EQ(LMVNDEV_GetStatus(), LMVNDEV_STATUS_NOT_INITIALIZED);
    }
    Fake().cameras = {c};
    Fake().cameras[0].failReset = true;
    // A camera that matches but fails its reset gives a bad-response status instead.
    EXPECT_EQ(LMVNDEV_Init(profile.c_str(), kSection), LMVNDEV_STATUS_BAD_RESPONSE);
}

TEST_F(CamSource, UserSettingsReachTheCameraAtStart)
{
    const struct {
        const char* entry;
        float exposure, sync, highSensitivity;
        uint32_t capabilities;
        const char* written;
    } cases[] = {
        {"50, 0, 1, 1", 50, 4, 1, 0x3F, "50, 0, 1, 1"},  // the same numbers: the entry stays as it is
        {"5, 7, 0, 0", 7, 2, -1, 0x1F, "7,1,0,0"},  // external wins, no high sensitivity to send
        {"30000,0,0,0", 28679, 1, 0, 0x20, "28679,0,0,0"},
        {"60, 1, 1, 0", 60, 2, -1, 0x1F, "60, 1, 1, 0"},
        {"80", 100, 1, -1, 0x1F, "100,0,0,0"},  // too few items: defaults
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.entry);
        LMVNDEV_Done();
        Fake().Reset();
        ResetCamSourceForTesting();
        std::filesystem::remove(profile);
        userSettings(k.entry);
        FakeCamera& c = addCamera("00412");
        c.capabilities = k.capabilities;
        configure({&c});
        ASSERT_NE(GetLibInfo(), nullptr);
        ASSERT_EQ(LMVNDEV_Init(profile.c_str(), kSection), LMVNDEV_STATUS_OK);
        // A start with no callback still runs and applies the settings to the fake camera.
        ASSERT_EQ(LMVNDEV_Start(nullptr, nullptr), LMVNDEV_STATUS_BUSY);
        const FakeCamera& f = Fake().cameras[0];
        EXPECT_EQ(f.exposure, k.exposure);
        EXPECT_EQ(f.syncMode, k.sync);
        EXPECT_EQ(f.highSensitivity, k.highSensitivity);
        EXPECT_EQ(userEntry("NCtrlrs"), "1");
        EXPECT_EQ(userEntry("Ctrlr0"), k.written);
    }
}

TEST_F(CamSource, AcquisitionDeliversTheLineToTheChannel)
{
    openOne();
    ASSERT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BUSY);
    EXPECT_EQ(events.codes, std::vector<int>{LMVNDEV_EVENT_SYNC});
    EXPECT_EQ(Fake().Count("InitMeasuringData 0"), 1);
    EXPECT_EQ(Fake().Count("StartMeasuring 0"), 1);
    // the settings go to the camera before the synchronisation point and again before the start
    EXPECT_EQ(Fake().Count("SetParameter 0 5 100"), 2);

    EXPECT_EQ(LMVNDEV_GetStatus(), LMVNDEV_STATUS_BUSY);
    std::vector<double> line(3648, -1.0);
    // While the acquisition is busy no data is returned, and a second Start neither starts another
    // measurement nor reports anything new.
    EXPECT_EQ(LMVNDEV_GetChannelData(0, line.data()), 0);  // nothing while it runs
    EXPECT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BUSY);  // nothing new started
    EXPECT_EQ(Fake().Count("StartMeasuring 0"), 1);

    // Pixel i is filled with 1000 + i, so the last of 3648 pixels reads 1000 + 3647 = 4647.
    Fake().Finish(0, 1000);
    EXPECT_EQ(LMVNDEV_GetStatus(), LMVNDEV_STATUS_OK);
    EXPECT_EQ(events.codes, (std::vector<int>{LMVNDEV_EVENT_SYNC, LMVNDEV_EVENT_DONE}));
    ASSERT_EQ(LMVNDEV_GetChannelData(0, line.data()), 3648);
    EXPECT_EQ(line[0], 1000.0);
    EXPECT_EQ(line[3647], 4647.0);
    // A channel that does not exist, or a null buffer, gives 0 points.
    EXPECT_EQ(LMVNDEV_GetChannelData(1, line.data()), 0);
    EXPECT_EQ(LMVNDEV_GetChannelData(0, nullptr), 0);
}

TEST_F(CamSource, FailedMeasurementEndsTheAcquisitionWithItsFailure)
{
    openOne();
    ASSERT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BUSY);
    Fake().cameras[0].state = CCD_STATE_FAILED;
    // The failure is reported once, as a FAILED event. The second status poll repeats the status
    // but adds no event.
    EXPECT_EQ(LMVNDEV_GetStatus(), LMVNDEV_STATUS_BAD_RESPONSE);
    EXPECT_EQ(events.codes, (std::vector<int>{LMVNDEV_EVENT_SYNC, LMVNDEV_EVENT_FAILED}));
    EXPECT_EQ(LMVNDEV_GetStatus(), LMVNDEV_STATUS_BAD_RESPONSE);
    EXPECT_EQ(events.codes.size(), 2u);
    // a reset brings the driver back
    EXPECT_EQ(LMVNDEV_Reset(), LMVNDEV_STATUS_OK);
}

TEST_F(CamSource, ControllerThatStopsAnsweringFailsTheAcquisition)
{
    openOne();
    ASSERT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BUSY);
    Fake().cameras[0].answers = false;
    // A controller that stops answering is treated as a configuration change, not as a bad
    // response.
    EXPECT_EQ(LMVNDEV_GetStatus(), LMVNDEV_STATUS_CONFIG_CHANGED);
    EXPECT_EQ(events.codes.back(), LMVNDEV_EVENT_FAILED);
}

TEST_F(CamSource, AConfigurationNamingOneCameraTwiceIsRefused)
{
    const struct {
        std::vector<int> cameras;  // the configured controllers, as indexes of the cameras present
        const char* box;
    } cases[] = {
        {{0, 0}, "TervilCCD:\nInvalid parameters for Ctrlr1 !"},
        {{0, 1, 0}, "TervilCCD:\nInvalid parameters for Ctrlr2 !"},
        {{1, 0, 0}, "TervilCCD:\nInvalid parameters for Ctrlr2 !"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.box);
        Fake().Reset();
        ResetCamSourceForTesting();
        boxes.shown.clear();
        const FakeCamera* present[] = {&addCamera("00412"), &addCamera("00731")};
        // Each case names one present camera in two entries. The box names the later duplicate,
        // for example Ctrlr2 in {0, 1, 0}.
        std::string text = "[Tervil CCD Hardware Configuration]\nNCtrlrs=" + std::to_string(k.cameras.size()) + "\n";
        for (size_t i = 0; i < k.cameras.size(); ++i)
            text += "Ctrlr" + std::to_string(i) + "=" + present[k.cameras[i]]->id + ",1,3648,1,12,500\n";
        writeCfg(text);
        ASSERT_NE(GetLibInfo(), nullptr);
        EXPECT_EQ(LMVNDEV_Init(profile.c_str(), kSection), LMVNDEV_STATUS_CONFIG_CHANGED);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, k.box);
        EXPECT_EQ(boxes.shown[0].type, MsgType::Error);
        // A refused configuration leaves the driver not initialised, so Start never reaches the
        // cameras.
        EXPECT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(Fake().Count("InitMeasuringData"), 0);
    }
}

TEST_F(CamSource, AStartThatFailsPartWayStopsTheControllersItStarted)
{
    FakeCamera& a = addCamera("00412");
    FakeCamera& b = addCamera("00731");
    configure({&a, &b});
    ASSERT_NE(GetLibInfo(), nullptr);
    ASSERT_EQ(LMVNDEV_Init(profile.c_str(), kSection), LMVNDEV_STATUS_OK);
    b.failStart = true;
    // The second controller refuses to start after the first has begun. Start reports the failure
    // and ends the first controller's measurement before returning.
    EXPECT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BAD_RESPONSE);
    EXPECT_EQ(events.codes, (std::vector<int>{LMVNDEV_EVENT_SYNC, LMVNDEV_EVENT_FAILED}));
    EXPECT_EQ(Fake().Count("StartMeasuring 0"), 1);
    // the first controller's measurement was ended before Start returned
    EXPECT_TRUE(Fake().measurements.empty());

    b.failStart = false;
    EXPECT_EQ(LMVNDEV_Reset(), LMVNDEV_STATUS_OK);
    ASSERT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BUSY);
    // Controller 1 is filled with 20 + i, so pixel 5 reads 25. No buffer was freed while a
    // measurement still wrote into it.
    Fake().Finish(0, 10);
    Fake().Finish(1, 20);
    EXPECT_EQ(LMVNDEV_GetStatus(), LMVNDEV_STATUS_OK);
    std::vector<double> line(3648);
    ASSERT_EQ(LMVNDEV_GetChannelData(1, line.data()), 3648);
    EXPECT_EQ(line[5], 25.0);
    EXPECT_EQ(Fake().freedWhileMeasuring, 0);
}

// One controller fails while the other still measures: the acquisition is over for the host, but a
// measuring thread still fills one of the driver's buffers.
TEST_F(CamSource, EndingTheDriverEndsTheMeasurementsStillFillingItsBuffers)
{
    // Each case ends the driver in its own way while controller a still measures. In the last case
    // a cannot be reset, so its measurement thread keeps writing.
    const struct {
        const char* name;
        LmvnDevStatus (*end)();
        bool resettable;
    } cases[] = {
        {"Done", [] { LMVNDEV_Done(); return LMVNDEV_GetStatus(); }, true},
        {"Reset", [] { return LMVNDEV_Reset(); }, true},
        {"Done with a camera that cannot be reset", [] { LMVNDEV_Done(); return LMVNDEV_GetStatus(); }, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        LMVNDEV_Done();
        Fake().Reset();
        ResetCamSourceForTesting();
        FakeCamera& a = addCamera("00412");
        FakeCamera& b = addCamera("00731");
        configure({&a, &b});
        ASSERT_NE(GetLibInfo(), nullptr);
        ASSERT_EQ(LMVNDEV_Init(profile.c_str(), kSection), LMVNDEV_STATUS_OK);
        ASSERT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BUSY);
        // b stops answering: the acquisition ends for the host while a's measurement goes on.
        b.answers = false;
        ASSERT_EQ(LMVNDEV_GetStatus(), LMVNDEV_STATUS_CONFIG_CHANGED);
        ASSERT_EQ(Fake().measurements.size(), 2u);
        a.failReset = !k.resettable;

        k.end();
        EXPECT_EQ(Fake().freedWhileMeasuring, 0);
        if (k.resettable) {
            EXPECT_TRUE(Fake().measurements.empty());
            continue;
        }
        // The camera that could not be reset goes on writing: into a buffer that is still there.
        ASSERT_EQ(Fake().measurements.count(0), 1u);
        const FakeMeasurement& m = *Fake().measurements[0];
        const int seen = m.passes;
        // Two more passes prove the thread is still writing. Since freedWhileMeasuring stays 0,
        // the buffer it writes into has been kept.
        EXPECT_TRUE(waiting::Until([&] { return m.passes.load() >= seen + 2; }));
        Fake().EndMeasurements();
        EXPECT_EQ(Fake().freedWhileMeasuring, 0);
    }
}

TEST_F(CamSource, FailuresAtStartBeforeAndAfterTheSynchronisationPoint)
{
    openOne();
    // The first apply fails: nothing is reported through the callback.
    Fake().failSetParameterAt = 1;
    EXPECT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BAD_RESPONSE);
    EXPECT_TRUE(events.codes.empty());
    EXPECT_EQ(LMVNDEV_Reset(), LMVNDEV_STATUS_OK);

    // The second apply fails: the start fails after the synchronisation point.
    Fake().setParameterCalls = 0;
    // Calls are counted from 1. With the first apply's two calls passing, the third call fails
    // during the second apply, after the SYNC event, so FAILED follows and no measurement starts.
    Fake().failSetParameterAt = 3;  // exposure and sync mode of the first apply go through
    EXPECT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BAD_RESPONSE);
    EXPECT_EQ(events.codes, (std::vector<int>{LMVNDEV_EVENT_SYNC, LMVNDEV_EVENT_FAILED}));
    EXPECT_EQ(Fake().Count("StartMeasuring"), 0);
    EXPECT_EQ(LMVNDEV_GetStatus(), LMVNDEV_STATUS_BAD_RESPONSE);

    // The camera refuses to start.
    Fake().failSetParameterAt = 0;
    events.codes.clear();
    EXPECT_EQ(LMVNDEV_Reset(), LMVNDEV_STATUS_OK);
    Fake().cameras[0].failStart = true;
    EXPECT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BAD_RESPONSE);
    EXPECT_EQ(events.codes, (std::vector<int>{LMVNDEV_EVENT_SYNC, LMVNDEV_EVENT_FAILED}));
}

TEST_F(CamSource, StopResetsARunningMeasurementAndThenStaysSilent)
{
    openOne();
    ASSERT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BUSY);
    int resets = Fake().Count("CameraReset");
    // Stop resets the camera once more and reports STOPPED once. A second Stop adds no event.
    EXPECT_EQ(LMVNDEV_Stop(), LMVNDEV_STATUS_OK);
    EXPECT_EQ(Fake().Count("CameraReset"), resets + 1);
    EXPECT_EQ(events.codes, (std::vector<int>{LMVNDEV_EVENT_SYNC, LMVNDEV_EVENT_STOPPED}));
    // no callback once Stop has returned
    EXPECT_EQ(LMVNDEV_GetStatus(), LMVNDEV_STATUS_OK);
    EXPECT_EQ(LMVNDEV_Stop(), LMVNDEV_STATUS_OK);
    EXPECT_EQ(events.codes.size(), 2u);

    // Stop after the measurement ended: the poll finds it done, without an event.
    events.codes.clear();
    ASSERT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BUSY);
    // The measurement has already finished when Stop comes. Stop finds it done and reports no
    // STOPPED event.
    Fake().Finish(0, 0);
    EXPECT_EQ(LMVNDEV_Stop(), LMVNDEV_STATUS_OK);
    EXPECT_EQ(events.codes, std::vector<int>{LMVNDEV_EVENT_SYNC});
    EXPECT_EQ(LMVNDEV_GetStatus(), LMVNDEV_STATUS_OK);
    EXPECT_EQ(events.codes.size(), 1u);
}

TEST_F(CamSource, DoneDuringAnAcquisitionStopsItAndSavesTheSettings)
{
    userSettings("250,0,1,0");
    openOne();
    ASSERT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BUSY);
    // Done during an acquisition reports STOPPED, leaves the driver not initialised and writes the
    // settings back in the same text.
    LMVNDEV_Done();
    EXPECT_EQ(events.codes.back(), LMVNDEV_EVENT_STOPPED);
    EXPECT_EQ(LMVNDEV_GetStatus(), LMVNDEV_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(userEntry("Ctrlr0"), "250,0,1,0");
    const size_t seen = events.codes.size();
    LMVNDEV_GetStatus();
    // A status poll after Done delivers no further event.
    EXPECT_EQ(events.codes.size(), seen);
}

TEST_F(CamSource, ReconfigureForgetsTheControllersForTheNextLoad)
{
    openOne();
    FileWatch watch(dir.string());
    ASSERT_TRUE(watch.Watching());
    // Reconfigure rewrites the hardware file once, with NCtrlrs 1 but no Ctrlr0 entry, so the next
    // load cannot use it.
    ASSERT_NE(LMVNDEV_Reconfigure(), 0);
    EXPECT_EQ(watch.Changes("camsource.CFG"), 1);
    TIniFile hw(cfg);
    EXPECT_EQ(hw.ReadString(HwSection, "NCtrlrs", ""), "1");
    EXPECT_EQ(hw.ReadString(HwSection, "Ctrlr0", "<none>"), "<none>");
    // the host's reload asks again, with the library still loaded
    LMVNDEV_Done();
    bool asked = false;
    onNextModal([&](QDialog* d) {
        asked = true;
        d->reject();
    });
    // The reload finds no usable entry and opens the configuration dialog again; rejecting it
    // gives null.
    EXPECT_EQ(GetLibInfo(), nullptr);
    EXPECT_TRUE(asked);
}

TEST_F(CamSource, SettingsDialogChangesReachTheCameraAtTheNextStart)
{
    openOne();
    // 0x3F includes 0x20, so the high-sensitivity box is shown.
    Fake().cameras[0].capabilities = 0x3F;
    QWidget host;
    bool hiSensShown = false;
    onNextModal([&](QDialog* d) {
        auto* dlg = qobject_cast<TSetupDialog*>(d);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->parentWidget(), &host);
        hiSensShown = !dlg->HiSensCB[0]->isHidden();
        dlg->ExpoTimeNI[0]->setText("420");
        emit dlg->ExpoTimeNI[0]->textEdited("420");
        // On disk as the user applies it, while the dialog is still open.
        dlg->ApplyBtn->click();
        EXPECT_EQ(userEntry("Ctrlr0"), "420,0,0,0");
        dlg->SyncModeRG[0]->button(2)->click();
        dlg->HiSensCB[0]->click();
        dlg->OKBtn->click();
    });
    EXPECT_EQ(LMVNDEV_SetupDialog(&host), LMVNDEV_STATUS_OK);
    EXPECT_TRUE(hiSensShown);
    // On disk once the dialog is confirmed, before any start and without the driver's end.
    EXPECT_EQ(userEntry("NCtrlrs"), "1");
    // OK writes the output-sync and high-sensitivity choices at once. The next Start sends them as
    // sync 4 and high sensitivity 1.
    EXPECT_EQ(userEntry("Ctrlr0"), "420,0,1,1");
    ASSERT_EQ(LMVNDEV_Start(nullptr, nullptr), LMVNDEV_STATUS_BUSY);
    EXPECT_EQ(Fake().cameras[0].exposure, 420.0f);
    EXPECT_EQ(Fake().cameras[0].syncMode, 4.0f);
    EXPECT_EQ(Fake().cameras[0].highSensitivity, 1.0f);
    EXPECT_EQ(userEntry("Ctrlr0"), "420,0,1,1");

    // Not a window: no dialog.
    int dummy = 0;
    // The pointer is not a window, so the call fails with invalid parameters and opens no dialog.
    EXPECT_EQ(LMVNDEV_SetupDialog(&dummy), LMVNDEV_STATUS_INVALID_PARAMS);
}

// Autorun starts one acquisition after the other with the same settings: each start sends them to
// the camera again, but the host's profile, which holds them already, is not replaced (the witness,
// a second name of the file, would keep the old one); the host's own entries stay as they are.
TEST_F(CamSource, StartsWithUnchangedSettingsLeaveTheProfileInPlace)
{
    userSettings("250,0,1,0");
    TIniFile(profile).WriteString("MainWindow", "Top", "122");
    openOne();
    ASSERT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BUSY);
    Fake().Finish(0, 0);
    ASSERT_EQ(LMVNDEV_GetStatus(), LMVNDEV_STATUS_OK);
    const std::string text = "[Driver.TervilCCD]\nNCtrlrs=1\nCtrlr0=250,0,1,0\n[MainWindow]\nTop=122\n";
    auto fileText = [&] {
        std::ifstream f(profile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    ASSERT_EQ(fileText(), text);
    const std::string witness = (dir / "witness").string();
    // A second hard link to the profile. Replacing the profile by a new file would leave the link
    // count at 1.
    std::filesystem::create_hard_link(profile, witness);
    for (int run = 1; run < 4; ++run) {
        ASSERT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BUSY);
        Fake().Finish(0, 0);
        ASSERT_EQ(LMVNDEV_GetStatus(), LMVNDEV_STATUS_OK);
        // The loop's run counts the starts made so far besides the first one, and each start sends
        // the settings twice. At run 3 that gives 4 starts and 8 entries.
        EXPECT_EQ(Fake().Count("SetParameter 0 5 250"), 2 * (run + 1));
        EXPECT_EQ(Fake().Count("SetParameter 0 6 4"), 2 * (run + 1));
    }
    ASSERT_EQ(LMVNDEV_Reset(), LMVNDEV_STATUS_OK);
    LMVNDEV_Done();
    // A count of 2 means the profile was never replaced, and its text, including the MainWindow
    // entry, is unchanged.
    EXPECT_EQ(std::filesystem::hard_link_count(profile), 2u);
    EXPECT_EQ(fileText(), text);
}

// Each start compares the driver's settings with those it read or last wrote; with none of them
// changed, that costs no look at the profile at all. What this instance's user changes is written
// at the next start, beside what another writer stored meanwhile: the program's own entries stay.
TEST_F(CamSource, StartsLookAtTheProfileOnlyToStoreAChangedSetting)
{
    userSettings("250,0,1,0");
    TIniFile(profile).WriteString("MainWindow", "Top", "122");
    openOne();
    auto cycle = [&] {
        ASSERT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BUSY);
        Fake().Finish(0, 0);
        ASSERT_EQ(LMVNDEV_GetStatus(), LMVNDEV_STATUS_OK);
    };
    FileWatch watch(dir.string());
    ASSERT_TRUE(watch.Watching());
    cycle();
    // What the watch saw during the first cycle is set aside, so the checks cover only the six
    // later cycles.
    watch.Forget();
    for (int run = 0; run < 6; ++run) cycle();
    // Seven cycles of two applies each give 14 entries with exposure 250, and the profile was
    // neither opened nor changed.
    EXPECT_EQ(Fake().Count("SetParameter 0 5 250"), 2 * 7);
    EXPECT_EQ(watch.Opens("morva.ini"), 0);
    EXPECT_EQ(watch.Changes("morva.ini"), 0);

    {
        TIniFile other(profile);
        other.WriteString("MainWindow", "Top", "130");
        // Another writer changes both a host entry and this controller's entry.
        other.WriteString(kSection, "Ctrlr0", "999,1,0,0");
    }
    // Changes the driver's own setting directly. The next start must store it, but as this
    // instance's value only.
    Controllers()[0].exposure = 300;
    cycle();
    EXPECT_EQ(Fake().cameras[0].exposure, 300.0f);
    EXPECT_EQ(userEntry("Ctrlr0"), "300,0,1,0");
    // The other writer's MainWindow value stays, and Ctrlr0 holds this instance's 300 in place of
    // 999.
    EXPECT_EQ(TIniFile(profile).ReadString("MainWindow", "Top", ""), "130");
}

// A second instance of the program on the same folder stores other settings for the driver's
// controllers while this one runs: this one's starts and its end write none of the settings its
// user left alone over them, and a controller's settings changed here are written alone.
TEST_F(CamSource, StartsAndTheEndUndoNoChoiceOfAnotherInstance)
{
    FakeCamera& a = addCamera("00412");
    FakeCamera& b = addCamera("00413");
    configure({&a, &b});
    {
        TIniFile ini(profile);
        ini.WriteString(kSection, "NCtrlrs", "2");
        ini.WriteString(kSection, "Ctrlr0", "250,0,1,0");
        ini.WriteString(kSection, "Ctrlr1", "260,0,0,0");
    }
    ASSERT_NE(GetLibInfo(), nullptr);
    ASSERT_EQ(LMVNDEV_Init(profile.c_str(), kSection), LMVNDEV_STATUS_OK);
    ASSERT_EQ(Controllers()[0].exposure, 250);
    // Another instance's choice for controller 0, stored after this one's Init has read 250.
    TIniFile(profile).WriteString(kSection, "Ctrlr0", "999,1,0,0");
    auto cycle = [&] {
        ASSERT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BUSY);
        Fake().Finish(0, 0);
        Fake().Finish(1, 0);
        ASSERT_EQ(LMVNDEV_GetStatus(), LMVNDEV_STATUS_OK);
    };
    cycle();
    // Controller 0 was not changed here, so neither the start nor Done writes it over 999.
    EXPECT_EQ(userEntry("Ctrlr0"), "999,1,0,0");

    Controllers()[1].exposure = 300;
    cycle();
    EXPECT_EQ(userEntry("Ctrlr0"), "999,1,0,0");
    // Only the changed controller's entry is written.
    EXPECT_EQ(userEntry("Ctrlr1"), "300,0,0,0");
    LMVNDEV_Done();
    EXPECT_EQ(userEntry("NCtrlrs"), "2");
    EXPECT_EQ(userEntry("Ctrlr0"), "999,1,0,0");
    EXPECT_EQ(userEntry("Ctrlr1"), "300,0,0,0");
}

// Settings stored otherwise than the driver writes them hold the same numbers: its starts and its
// end write none of them, neither over the text itself nor over another instance's choice stored
// meanwhile.
TEST_F(CamSource, AnEntryWrittenAnotherWayIsNoChange)
{
    const struct {
        const char* count;
        const char* entry;
    } stored[] = {{"1", "50, 0, 1, 1"}, {"01", "+50,0,1,1"}, {"0x1", "50 0 1 1"}};
    for (const auto& k : stored)
        for (const bool other : {false, true}) {
            SCOPED_TRACE(std::string(k.count) + " " + k.entry + (other ? ", another instance's choice" : ""));
            LMVNDEV_Done();
            Fake().Reset();
            ResetCamSourceForTesting();
            std::filesystem::remove(profile);
            {
                TIniFile ini(profile);
                ini.WriteString(kSection, "NCtrlrs", k.count);
                ini.WriteString(kSection, "Ctrlr0", k.entry);
            }
            openOne();
            ASSERT_EQ(Controllers()[0].exposure, 50);
            // In the second pass another instance stores a different entry after Init. The
            // driver's settings are unchanged, so it must stay.
            if (other) TIniFile(profile).WriteString(kSection, "Ctrlr0", "60,1,0,0");
            ASSERT_EQ(LMVNDEV_Start(record, &events), LMVNDEV_STATUS_BUSY);
            Fake().Finish(0, 0);
            ASSERT_EQ(LMVNDEV_GetStatus(), LMVNDEV_STATUS_OK);
            EXPECT_EQ(Fake().cameras[0].exposure, 50.0f);
            LMVNDEV_Done();
            // The count and the entry keep their stored text, whether it is this instance's own
            // odd form or the other instance's choice.
            EXPECT_EQ(userEntry("NCtrlrs"), k.count);
            EXPECT_EQ(userEntry("Ctrlr0"), other ? "60,1,0,0" : k.entry);
        }
}

TEST_F(CamSource, TextsForTheUninitialisedDriver)
{
    // Error and hint texts for the code the driver reports while not initialised, and the text for
    // a changed configuration.
    EXPECT_STREQ(LMVNDEV_GetErrorMsg(255), "Driver is not initialized.");
    EXPECT_STREQ(LMVNDEV_GetHintMsg(255),
                 "Install hardware and restart the program. Ask hardware\nvendor support if this error will appear again.");
    EXPECT_STREQ(LMVNDEV_GetErrorMsg(10), "Hardware configuration changed.");
}
