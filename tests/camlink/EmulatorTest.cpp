#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Emulator.h"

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
    EXPECT_FALSE(devices[1].programmed);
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
