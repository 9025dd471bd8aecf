// The plug-in frame with a fake device behind it, linked straight into the test.
#include "LumivaneFrame.h"

#include "IniFile.h"
#include "ProfileSeams.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Scripted state of the fake device: each field sets what a hook below reports, calls records
// hooks in the order the frame invoked them, and throwIn names the one hook that throws,
// std::bad_alloc when throwBadAlloc is true and std::runtime_error otherwise.
struct FakeDevice {
    const char* name = "Fake";
    int32_t channels = 2;
    // One entry per channel, indexed by channel in FillInfo and CopyChannel, so channel 1 yields 3
    // values.
    int32_t points[2] = {4, 3};
    int32_t bits[2] = {8, 8};
    uint32_t extraFlags = 0;
    LmvnDevStatus openStatus = 0;
    LmvnDevStatus resetStatus = 0;
    int reconfigureResult = 1;
    bool copyWorks = true;
    std::vector<std::string> calls;
    QWidget* dialogParent = nullptr;
    std::string throwIn;  // the hook that throws
    bool throwBadAlloc = true;
};
// A single global, since the hooks are free functions with no context of their own; every test
// starts with dev = FakeDevice().
FakeDevice dev;

// Throws only when hook equals throwIn, so the default empty throwIn matches no hook named here.
void throwIf(const char* hook)
{
    if (dev.throwIn != hook) return;
    if (dev.throwBadAlloc) throw std::bad_alloc();
    throw std::runtime_error(hook);
}

} // namespace

namespace LumivaneDevice {
uint32_t DefaultFlags() { return LMVNDEV_FLAG_NO_SYNC_WAIT; }
// ORs extraFlags into whatever info.flags already holds, and hands out pointers into dev rather
// than copies.
void FillInfo(LibInfo& info)
{
    throwIf("describe");
    info.name = dev.name;
    info.channels = dev.channels;
    info.points = dev.points;
    info.bits = dev.bits;
    info.flags |= dev.extraFlags;
}
void Open()
{
    // Records the section Open runs under, so tests see entries such as "open S".
    dev.calls.push_back(std::string("open ") + LumivaneFrame::Section());
    throwIf("open");
    // Open reports its result through the frame's status rather than a return value; a non-zero
    // openStatus makes Init fail and close the device.
    LumivaneFrame::SetStatus(dev.openStatus);
}
void Close()
{
    dev.calls.push_back("close");
    throwIf("close");
}
LmvnDevStatus ResetDevice()
{
    dev.calls.push_back("reset");
    throwIf("reset");
    // Reset both sets the frame status and returns it, so LMVNDEV_Reset can answer with the
    // device's value.
    LumivaneFrame::SetStatus(dev.resetStatus);
    return dev.resetStatus;
}
int Reconfigure()
{
    dev.calls.push_back("reconfigure");
    throwIf("reconfigure");
    return dev.reconfigureResult;
}
void ShowSetupDialog(QWidget* parent)
{
    dev.calls.push_back("dialog");
    throwIf("dialog");
    dev.dialogParent = parent;
}
bool CopyChannel(int channel, double* buffer)
{
    throwIf("copy");
    if (!dev.copyWorks) return false;
    // Fills channel * 10 + i for each point, so channel 1 gives 10, 11, 12 and leaves any further
    // buffer slots untouched.
    for (int i = 0; i < dev.points[channel]; ++i) buffer[i] = channel * 10 + i;
    return true;
}
const char* NotInitializedError()
{
    throwIf("error text");
    return "Fake not ready.";
}
const char* NotInitializedHint() { return "Init the fake."; }
// Start, Stop and GetStatus answer with the frame's current status rather than a status of their
// own.
LmvnDevStatus Start(LMVNDEV_Callback, void*)
{
    throwIf("start");
    return LumivaneFrame::Status();
}
LmvnDevStatus Stop()
{
    dev.calls.push_back("stop");
    throwIf("stop");
    return LumivaneFrame::Status();
}
LmvnDevStatus GetStatus()
{
    throwIf("status");
    return LumivaneFrame::Status();
}
} // namespace LumivaneDevice

namespace {

class Frame : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so tmpl then holds the created directory; the
        // profile file is only named here, not created.
        dev = FakeDevice();
        char tmpl[] = "/tmp/frametestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        profile = dir + "/morva.ini";
    }
    void TearDown() override
    {
        // Done runs before the directory goes, so the frame is closed and has dropped the profile
        // even when a test ended early.
        LMVNDEV_Done();
        std::filesystem::remove_all(dir);
    }
    std::string dir, profile;
};

} // namespace

TEST_F(Frame, RecordIsRebuiltAndRefusedWhenTheDeviceCannotDescribeItself)
{
    LibInfo* info = GetLibInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->magic, LMVNDEV_MAGIC);
    EXPECT_EQ(info->version, 2u);
    EXPECT_EQ(info->flags, LMVNDEV_FLAG_NO_SYNC_WAIT);
    EXPECT_EQ(info->Init, &LMVNDEV_Init);
    EXPECT_EQ(info->Reconfigure, &LMVNDEV_Reconfigure);

    // Each case spoils one field of the description: GetLibInfo must then give null and Init must
    // answer INVALID_DRIVER, with no hook recorded, since Open never runs.
    struct Case {
        const char* what;
        void (*spoil)();
    } cases[] = {
        {"no name", [] { dev.name = nullptr; }},
        {"no channels", [] { dev.channels = 0; }},
        {"one point", [] { dev.points[1] = 1; }},
        {"no bits", [] { dev.bits[0] = 0; }},
    };
    for (const Case& c : cases) {
        dev = FakeDevice();
        c.spoil();
        EXPECT_EQ(GetLibInfo(), nullptr) << c.what;
        EXPECT_EQ(LMVNDEV_Init(profile.c_str(), "S"), LMVNDEV_STATUS_INVALID_DRIVER) << c.what;
        EXPECT_TRUE(dev.calls.empty());
    }
    dev = FakeDevice();
    // A 126-character name still gives a record, yet Init refuses the device.
    std::string longName(126, 'n');
    dev.name = longName.c_str();
    EXPECT_NE(GetLibInfo(), nullptr);
    EXPECT_EQ(LMVNDEV_Init(profile.c_str(), "S"), LMVNDEV_STATUS_INVALID_DRIVER);
    // dev.name must not keep pointing into longName, which is destroyed at the end of the test.
    dev.name = "Fake";
}

TEST_F(Frame, InitKeepsTheProfileAndAFailedOpenIsCleanedUp)
{
    // A 200-character section is kept as its first 127 characters.
    std::string section(200, 's');
    ASSERT_EQ(LMVNDEV_Init(profile.c_str(), section.c_str()), 0);
    EXPECT_EQ(std::string(LumivaneFrame::Section()), section.substr(0, 127));
    // The frame keeps the caller's pointer itself, so the profile string must outlive the
    // initialised frame.
    EXPECT_EQ(LumivaneFrame::ProfileFile(), profile.c_str());  // by reference
    // A second Init succeeds without opening again, so calls still holds the single open.
    EXPECT_EQ(LMVNDEV_Init(profile.c_str(), "Other"), 0);         // already initialised
    EXPECT_EQ(dev.calls.size(), 1u);
    EXPECT_TRUE(LumivaneFrame::UserWriteInt("K", 5));
    EXPECT_EQ(TIniFile(profile).ReadInteger(section.substr(0, 127), "K", 0), 5);
    LMVNDEV_Done();
    // Done stops the device before closing it.
    EXPECT_EQ(dev.calls, (std::vector<std::string>{"open " + section.substr(0, 127), "stop", "close"}));
    // 255 is the status of a frame not initialised, which the texts test maps to the device's own
    // message.
    EXPECT_EQ(LMVNDEV_GetStatus(), 255);
    EXPECT_EQ(LumivaneFrame::ProfileFile(), nullptr);
    EXPECT_FALSE(LumivaneFrame::UserWriteInt("K", 6));  // nothing written after Done
    EXPECT_EQ(LumivaneFrame::UserReadInt("K", -1), -1);

    dev.calls.clear();
    dev.openStatus = LMVNDEV_STATUS_NOT_INSTALLED;
    // A failed open is answered with the device's status and closed without a stop, leaving the
    // section empty and the status at 255.
    EXPECT_EQ(LMVNDEV_Init(profile.c_str(), "S"), LMVNDEV_STATUS_NOT_INSTALLED);
    EXPECT_EQ(dev.calls, (std::vector<std::string>{"open S", "close"}));
    EXPECT_EQ(LMVNDEV_GetStatus(), 255);
    EXPECT_STREQ(LumivaneFrame::Section(), "");

    // Without a profile every user setting reads its default and nothing is written.
    dev.openStatus = 0;
    ASSERT_EQ(LMVNDEV_Init(nullptr, "S"), 0);
    EXPECT_FALSE(LumivaneFrame::UserWriteBool("B", true));
    EXPECT_TRUE(LumivaneFrame::UserReadBool("B", true));
}

TEST_F(Frame, OperationsStopFirstAndCheckTheirArguments)
{
    double buf[4] = {-1, -1, -1, -1};
    // Before Init every operation fails: 255 for those with a status, no points for channel data.
    EXPECT_EQ(LMVNDEV_Reset(), 255);
    EXPECT_EQ(LMVNDEV_SetupDialog(nullptr), 255);
    EXPECT_EQ(LMVNDEV_GetChannelData(0, buf), 0);
    // The description is built before Init, in the order the host uses.
    ASSERT_NE(GetLibInfo(), nullptr);  // as the host does at load, before Init
    ASSERT_EQ(LMVNDEV_Init(profile.c_str(), "S"), 0);
    dev.calls.clear();

    dev.resetStatus = 4;
    // Reset stops first and answers with the device's status; status 4 leaves the device not
    // ready, so no data is copied.
    EXPECT_EQ(LMVNDEV_Reset(), 4);
    EXPECT_EQ(dev.calls, (std::vector<std::string>{"stop", "reset"}));
    EXPECT_EQ(LMVNDEV_GetChannelData(0, buf), 0);  // not ready
    dev.resetStatus = 0;
    EXPECT_EQ(LMVNDEV_Reset(), 0);

    // The answer is the number of points copied: channel 1 has 3, written to buf[0..2], so buf[3]
    // stays -1.
    EXPECT_EQ(LMVNDEV_GetChannelData(1, buf), 3);
    EXPECT_EQ(buf[2], 12.0);
    EXPECT_EQ(buf[3], -1.0);
    // Channel 2 is past the last of two channels; this, a negative channel, a null buffer and a
    // failed copy all give 0.
    EXPECT_EQ(LMVNDEV_GetChannelData(2, buf), 0);
    EXPECT_EQ(LMVNDEV_GetChannelData(-1, buf), 0);
    EXPECT_EQ(LMVNDEV_GetChannelData(0, nullptr), 0);
    dev.copyWorks = false;
    EXPECT_EQ(LMVNDEV_GetChannelData(0, buf), 0);

    // Reconfigure only with the flag.
    dev.calls.clear();
    // Without LMVNDEV_FLAG_RECONFIGURABLE the hook is not called at all.
    EXPECT_EQ(LMVNDEV_Reconfigure(), 0);
    EXPECT_TRUE(dev.calls.empty());
    dev.extraFlags = LMVNDEV_FLAG_RECONFIGURABLE;
    // The record is rebuilt so the new flag is seen; Reconfigure then stops and answers with the
    // hook's 1.
    GetLibInfo();
    EXPECT_EQ(LMVNDEV_Reconfigure(), 1);
    EXPECT_EQ(dev.calls, (std::vector<std::string>{"stop", "reconfigure"}));

    // The setup dialog needs a live window.
    int notAWidget = 0;
    // A pointer that is not a live widget, like a null one, is refused before the hook runs.
    EXPECT_EQ(LMVNDEV_SetupDialog(&notAWidget), LMVNDEV_STATUS_INVALID_PARAMS);
    EXPECT_EQ(LMVNDEV_SetupDialog(nullptr), LMVNDEV_STATUS_INVALID_PARAMS);
    QWidget parent;
    // A live parent is passed to the hook unchanged.
    EXPECT_EQ(LMVNDEV_SetupDialog(&parent), 0);
    EXPECT_EQ(dev.dialogParent, &parent);
}

TEST_F(Frame, TextsComeFromTheTablesAndTheDeviceFor255)
{
    // Code 255 takes both texts from the device hooks, and so does -1 for the hint.
    EXPECT_STREQ(LMVNDEV_GetErrorMsg(255), "Fake not ready.");
    EXPECT_STREQ(LMVNDEV_GetHintMsg(-1), "Init the fake.");
    // 256 + 5 still finds a table entry.
    EXPECT_STREQ(LMVNDEV_GetErrorMsg(256 + 5), "Access denied.");
    EXPECT_STREQ(LMVNDEV_GetHintMsg(5), "Check that no other application run using this device. \n"
                                        "Try to RESET driver after closing such applications.");
    EXPECT_STREQ(LMVNDEV_GetHintMsg(1), "Internal error. Ask driver developer support.");
    // Codes 11 to 254 fall back to the generic texts.
    for (int code = 11; code <= 254; ++code) {
        EXPECT_STREQ(LMVNDEV_GetErrorMsg(code), "Unknown device status.");
        EXPECT_STREQ(LMVNDEV_GetHintMsg(code), "Internal error. Ask driver developer support.");
    }
}

TEST_F(Frame, HardwareFileLiesBesideTheLibrary)
{
    // Linked into this test, the frame's library is the test program itself.
    const std::string& cfg = LumivaneFrame::ConfigPath();
    // The hardware file is named after the binary holding the frame, with a .CFG extension.
    EXPECT_EQ(std::filesystem::path(cfg).filename(), "plugin_frame_tests.CFG");
    EXPECT_TRUE(LumivaneFrame::HwWriteInt("Controller0", "Id", 7, true));
    EXPECT_EQ(LumivaneFrame::HwReadInt("Controller0", "Id", 0), 7);
    EXPECT_TRUE(LumivaneFrame::HwEraseSection("Controller0"));
    EXPECT_EQ(LumivaneFrame::HwReadInt("Controller0", "Id", 0), 0);
    // Removed so later runs start without the Id written here.
    std::filesystem::remove(cfg);
}

// A failed store of a file the plug-in keeps (its section of the host's profile, its hardware file)
// reaches the host through the export, once while the stores fail. Done is the last chance of what
// failed, a hardware file that is written at no other time and a plug-in never initialised
// included, and after Done the host learns whether settings are lost: only when the file could
// still not be written, and no longer once a later Done could.
TEST_F(Frame, DoneStoresWhatFailedAndTheHostLearnsWhatIsLost)
{
    const std::string hwFolder = dir + "/hw", hw = hwFolder + "/fake.CFG";
    ASSERT_TRUE(std::filesystem::create_directory(hwFolder));
    // Puts the frame's hardware path back at scope end, even when an ASSERT leaves the test early.
    struct ConfigPathBack {
        std::string was = LumivaneFrame::ConfigPath();
        ~ConfigPathBack() { LumivaneFrame::SetConfigPath(was); }
    } configPathBack;
    LumivaneFrame::SetConfigPath(hw);
    char file[512], reason[512];
    // Answers 1 while a store failure is waiting, filling the file and the reason, and 0 once none
    // is left.
    auto failure = [&] { return LMVNDEV_GetStoreFailure(file, sizeof file, reason, sizeof reason); };
    while (failure() == 1) {
    }  // what earlier cases of this process left
    const struct {
        const char* what;
        bool hardware;
        bool initialised;
        bool backBeforeDone;
    } cases[] = {
        {"settings, the folder back before Done", false, true, true},
        {"settings, the folder still away at Done", false, true, false},
        {"hardware file, the folder back before Done", true, true, true},
        {"hardware file, the folder still away at Done", true, true, false},
        {"hardware file of a plug-in never initialised", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(profile);
        std::filesystem::remove(hw);
        if (c.initialised) {
            ASSERT_EQ(LMVNDEV_Init(profile.c_str(), "S"), 0);
        }
        auto write = [&c](int v) {
            return c.hardware ? LumivaneFrame::HwWriteInt("Hw", "K", v) : LumivaneFrame::UserWriteInt("K", v);
        };
        auto stored = [&c, &hw, this] {
            return c.hardware ? TIniFile(hw).ReadString("Hw", "K", "") : TIniFile(profile).ReadString("S", "K", "");
        };
        {
            // FolderAway moves the folder out of reach for this block, so every store into it
            // fails.
            profile_seams::FolderAway away(c.hardware ? hwFolder : dir);
            ASSERT_TRUE(away.Moved());
            EXPECT_FALSE(write(1));
            EXPECT_FALSE(write(2));
            // Two failed writes give one report, and a second query finds nothing more.
            ASSERT_EQ(failure(), 1);
            EXPECT_EQ(std::string(file), c.hardware ? hw : profile);
            EXPECT_STREQ(reason, "cannot open the folder to lock it: No such file or directory");
            EXPECT_EQ(failure(), 0);
            if (c.backBeforeDone) away.Back();
            LMVNDEV_Done();
            EXPECT_EQ(failure(), 0);
            // SettingsUnstored is 1 only when Done itself could not write the file.
            EXPECT_EQ(LMVNDEV_SettingsUnstored(), c.backBeforeDone ? 0 : 1);
        }
        // The file holds the last value written, "2", stored by Done once the folder was back;
        // otherwise nothing was stored.
        EXPECT_EQ(stored(), c.backBeforeDone ? "2" : "");
        if (!c.backBeforeDone) {
            // The folder is back after the block, so this Done stores "2" and clears the unstored
            // state.
            LMVNDEV_Done();
            EXPECT_EQ(LMVNDEV_SettingsUnstored(), 0);
            EXPECT_EQ(stored(), "2");
        }
    }

    // Buffers too small take what fits, ended; a missing one takes nothing.
    {
        profile_seams::FolderAway away(hwFolder);
        ASSERT_TRUE(away.Moved());
        EXPECT_FALSE(LumivaneFrame::HwWriteInt("Hw", "K", 3));
        char tiny[5] = "....";
        // Five bytes take four characters and the terminator; a null reason buffer of size 0 is
        // accepted.
        ASSERT_EQ(LMVNDEV_GetStoreFailure(tiny, sizeof tiny, nullptr, 0), 1);
        EXPECT_EQ(std::string(tiny), hw.substr(0, 4));
    }
    // Stores the pending hardware write of 3, leaving nothing unstored.
    LMVNDEV_Done();
    EXPECT_EQ(LMVNDEV_SettingsUnstored(), 0);
}

// Whatever a hook throws stays inside the plug-in: the export gives its failure answer, and an
// operation with a status leaves the plug-in in error until Reset or Done closes it.
TEST_F(Frame, AnExceptionInAHookEndsAsTheOperationsFailure)
{
    QWidget parent;
    double buf[4] = {};
    const struct {
        const char* hook;
        bool badAlloc;
        bool initFirst;
        // call runs the export; answer is its expected result and statusAfter the frame status
        // expected afterwards.
        std::function<int()> call;
        int answer;
        int statusAfter;
    } cases[] = {
        {"describe", true, false, [] { return GetLibInfo() ? 1 : 0; }, 0, 255},
        {"open", true, false, [&] { return int(LMVNDEV_Init(profile.c_str(), "S")); }, 9, 9},
        {"open", false, false, [&] { return int(LMVNDEV_Init(profile.c_str(), "S")); }, 3, 3},
        {"reset", true, true, [] { return int(LMVNDEV_Reset()); }, 9, 9},
        {"dialog", true, true, [&] { return int(LMVNDEV_SetupDialog(&parent)); }, 9, 9},
        {"start", true, true, [] { return int(LMVNDEV_Start(nullptr, nullptr)); }, 9, 9},
        {"stop", true, true, [] { return int(LMVNDEV_Stop()); }, 9, 9},
        {"status", true, true, [] { return int(LMVNDEV_GetStatus()); }, 9, 9},
        {"copy", true, true, [&] { return LMVNDEV_GetChannelData(0, buf); }, 0, 0},
        {"reconfigure", true, true, [] { return LMVNDEV_Reconfigure(); }, 0, 0},
        // Done forgets the host's profile all the same, but Init refuses the device until it is closed.
        {"close", true, true,
         [&] {
             LMVNDEV_Done();
             return LumivaneFrame::ProfileFile() ? 1 : int(LMVNDEV_Init(profile.c_str(), "S"));
         },
         9, 9},
        {"error text", true, false, [] { return int(std::strlen(LMVNDEV_GetErrorMsg(255))); }, 0, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hook) + (c.badAlloc ? "" : " (not memory)"));
        dev = FakeDevice();
        // The flag lets Reconfigure reach its hook, so the reconfigure case throws where intended.
        dev.extraFlags = LMVNDEV_FLAG_RECONFIGURABLE;
        // The record is built before throwIn is set, so only the describe case fails here.
        ASSERT_NE(GetLibInfo(), nullptr);
        if (c.initFirst) {
            ASSERT_EQ(LMVNDEV_Init(profile.c_str(), "S"), 0);
        }
        dev.throwIn = c.hook;
        dev.throwBadAlloc = c.badAlloc;
        int answer = -1;
        EXPECT_NO_THROW(answer = c.call());
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(LumivaneFrame::Status(), c.statusAfter);

        // Done closes a plug-in left in error as any other.
        dev.throwIn.clear();
        dev.calls.clear();
        LMVNDEV_Done();
        // A frame left in error is still stopped and closed by Done; only when the status is 255
        // is there nothing to close.
        if (c.statusAfter != 255) {
            EXPECT_EQ(dev.calls, (std::vector<std::string>{"stop", "close"}));
        }
        EXPECT_EQ(LumivaneFrame::Status(), 255);
        EXPECT_EQ(LumivaneFrame::ProfileFile(), nullptr);
    }
}
