#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "CamlinkFixture.h"

#include <thread>

using namespace camlink;

TEST(CamlinkEmulatorDescription, ExampleFileDescribesTwoCamerasAndTheAuxDevice)
{
    std::vector<EmulatedDevice> devices;
    std::string error;
    ASSERT_TRUE(Emulator::LoadFile(CAMLINK_SOURCE_DIR "/emulated-cameras.txt", devices, error)) << error;
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].Identification(), "TVCCAM-12-CLK00500-001-02-00731");
    EXPECT_TRUE(devices[0].programmed);
    EXPECT_EQ(devices[1].sensor, 3);
    EXPECT_EQ(devices[2].kind, EmulatedDevice::Kind::Aux);
}

TEST(CamlinkEmulatorDescription, DefaultsAndOverrides)
{
    std::vector<EmulatedDevice> devices;
    std::string error;
    ASSERT_TRUE(ParseEmulatorDescription("[Camera]\nSENSOR = 20\ngeneration=4\nadc=16\nclock=1000\nspeed=full\n"
                                         "pattern = constant 77\n[camera]\nsensor=1\ngeneration=1\nid=SHORT\n"
                                         "[device]\nvendor=0x1234\nproduct=0x8613\n",
                                         devices, error))
        << error;
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].Identification(), "TVCCAM-16-CLK01000-020-04-00001");
    EXPECT_FALSE(devices[0].highSpeed);
    EXPECT_EQ(devices[0].pattern, EmulatedDevice::Pattern::Constant);
    EXPECT_EQ(devices[0].constant, 77);
    EXPECT_EQ(devices[1].Identification(), "SHORT");
    EXPECT_EQ(devices[2].vendor, 0x1234);
}

TEST(CamlinkEmulatorDescription, ErrorsNameTheLine)
{
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"sensor=1\n", "line 1: a key before the first section"},
        {"[camera]\nsensor=26\n", "line 2: sensor must be 1..25"},
        {"[camera]\nsensor=1\n", "line 2: the last camera needs a sensor and a generation"},
        {"[camera]\nsensor=1\n[aux]\n", "line 3: the camera before this line needs a sensor and a generation"},
        {"[camera]\nsensor=1\ngeneration=2\nserial=123\n", "line 4: serial must have five characters"},
        {"[printer]\n", "line 1: unknown section [printer]"},
        {"[aux]\nx=1\n", "line 2: the auxiliary device has no keys"},
        {"[camera]\nsensor 1\n", "line 2: expected key = value"},
    };
    for (const Case& c : cases) {
        std::vector<EmulatedDevice> devices;
        std::string error;
        EXPECT_FALSE(ParseEmulatorDescription(c.text, devices, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_TRUE(devices.empty());
    }
}

TEST_F(CamlinkTest, TheEnvironmentChoosesTheEmulatedCameras)
{
    setenv("CAMLINK_EMULATE", CAMLINK_SOURCE_DIR "/emulated-cameras.txt", 1);
    SetDriver(MakeDefaultDriver());
    EXPECT_EQ(Init(), 2);
    EXPECT_EQ(Id(0).substr(26), "00412");
    setenv("CAMLINK_EMULATE", (folder + "/missing.txt").c_str(), 1);
    SetDriver(MakeDefaultDriver());
    EXPECT_EQ(Init(), -1);
    setenv("CAMLINK_EMULATE", "", 1);
    SetDriver(MakeDefaultDriver());
    unsetenv("CAMLINK_EMULATE");
}

TEST(CamlinkEmulator, ABlockedReadEndsWhenAnotherHandleAbortsOrTheDeviceIsUnplugged)
{
    Emulator emu({Camera(1, 2, "00001")});
    EmulatorFaults f;
    f.endlessReads = true;
    emu.SetFaults(0, f);
    for (bool unplug : {false, true}) {
        auto reader = emu.Open(0);
        ASSERT_TRUE(reader);
        std::atomic<int> result{-1};
        std::thread t([&] {
            std::vector<uint8_t> buffer(512);
            size_t got = 99;
            result = reader->BulkRead(kDataPipe, buffer, got) ? 1 : 0;
            EXPECT_EQ(got, 0u);
        });
        // Whichever comes first, the read or the abort, the read must end: keep aborting until it has.
        while (result < 0) {
            if (unplug) {
                emu.SetUnplugged(0, true);
            } else {
                auto other = emu.Open(0);
                ASSERT_TRUE(other);
                EXPECT_TRUE(other->AbortPipe(kDataPipe));
            }
            std::this_thread::yield();
        }
        t.join();
        EXPECT_EQ(result, 0);
        emu.SetUnplugged(0, false);
    }
}

TEST(CamlinkEmulator, ShortReadsAndTheNthRequest)
{
    Emulator emu({Camera(1, 2, "00001")});
    auto d = emu.Open(0);
    std::vector<uint8_t> buffer(100);
    size_t got = 0;
    EmulatorFaults f;
    f.shortReads = true;
    f.failRequest = 2;
    emu.SetFaults(0, f);
    EXPECT_TRUE(d->BulkRead(kDataPipe, buffer, got));
    EXPECT_EQ(got, 50u);
    EXPECT_FALSE(d->VendorRequest(0xC9, 0, 0, {}));
    EXPECT_TRUE(d->VendorRequest(0xC9, 0, 0, {}));
    EXPECT_EQ(emu.Log().size(), 3u);
    EXPECT_FALSE(emu.Log()[1].ok);
}
