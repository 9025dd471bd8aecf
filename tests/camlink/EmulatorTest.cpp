/*
 * Tests for the emulated cameras. They parse description text into EmulatedDevice lists, checking
 * defaults, overrides, number formats, faults and errors that name their line. They load spectrum
 * files named relative to the description's folder. Through the CamlinkTest fixture they let
 * CAMLINK_EMULATE choose the devices a default driver enumerates, with the description read again
 * at each Init. They drive an Emulator directly through opens, vendor requests, bulk reads, aborts
 * and unplugs. They also measure every sensor on every generation through the library and compare
 * each pixel with what the description says the sensor sees.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CamlinkFixture.h"
#include "Sensors.h"

#include <thread>

using namespace camlink;

TEST(CamlinkEmulatorDescription, ExampleFileDescribesTwoCamerasAndTheAuxDevice)
{
    std::vector<EmulatedDevice> devices;
    std::string error;
    // LoadFile reads the example description kept in the source tree; on failure it returns false
    // and leaves the reason in error, which the assertion prints.
    ASSERT_TRUE(Emulator::LoadFile(CAMLINK_SOURCE_DIR "/emulated-cameras.txt", devices, error)) << error;
    ASSERT_EQ(devices.size(), 3u);
    // The identification is built from the converter bits, clock, sensor, generation and serial,
    // each padded to a fixed width, as the defaults test below traces.
    EXPECT_EQ(devices[0].Identification(), "TVCCAM-12-CLK00500-001-02-00731");
    EXPECT_TRUE(devices[0].programmed);
    EXPECT_EQ(devices[1].sensor, 3);
    EXPECT_EQ(devices[2].kind, EmulatedDevice::Kind::Aux);
}

TEST(CamlinkEmulatorDescription, DefaultsAndOverrides)
{
    std::vector<EmulatedDevice> devices;
    std::string error;
    // Section and key names are matched without regard to case ([Camera], SENSOR), and spaces
    // around "=" are optional. The second camera's id key replaces the built identification
    // outright.
    ASSERT_TRUE(ParseEmulatorDescription("[Camera]\nSENSOR = 20\ngeneration=4\nadc=16\nclock=1000\nspeed=full\n"
                                         "pattern = constant 77\n[camera]\nsensor=1\ngeneration=1\nid=SHORT\n"
                                         "[device]\nvendor=0x1234\nproduct=0x8613\n",
                                         devices, error))
        << error;
    ASSERT_EQ(devices.size(), 3u);
    // Traced: adc 16 gives "16", clock 1000 is padded to five digits as CLK01000, sensor 20 to
    // three as 020, generation 4 to two as 04, and the serial not given defaults to 00001.
    EXPECT_EQ(devices[0].Identification(), "TVCCAM-16-CLK01000-020-04-00001");
    // speed=full leaves highSpeed false, so the value is read as a word rather than left at a
    // default.
    EXPECT_FALSE(devices[0].highSpeed);
    EXPECT_EQ(devices[0].pattern, EmulatedDevice::Pattern::Constant);
    EXPECT_EQ(devices[0].constant, 77);
    EXPECT_EQ(devices[1].Identification(), "SHORT");
    // A [device] section describes a plain USB device by its vendor and product identifiers.
    EXPECT_EQ(devices[2].vendor, 0x1234);
}

TEST(CamlinkEmulatorDescription, ErrorsNameTheLine)
{
    // Each case pairs a description with the exact message it must fail with. Lines are counted
    // from 1.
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
    // A camera still lacking sensor or generation is reported at the header that opens the next
    // section. If no section follows, it is reported at the text's last line.
    for (const Case& c : cases) {
        std::vector<EmulatedDevice> devices;
        std::string error;
        EXPECT_FALSE(ParseEmulatorDescription(c.text, devices, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // A failed parse leaves no devices behind, not even those of sections that were complete
        // before the error.
        EXPECT_TRUE(devices.empty());
    }
}

// A number is read as it is written: decimal, a leading zero included, or hexadecimal after "0x";
// the USB identifiers of a [device] hexadecimal as lsusb shows them, "0x" or not. Anything else is
// refused at its line.
TEST(CamlinkEmulatorDescription, NumbersAreReadAsTheyAreWritten)
{
    using Field = long (*)(const EmulatedDevice&);
    // Each Field widens one member to long, so a single table can check fields of different types
    // and signedness.
    const Field sensor = [](const EmulatedDevice& d) { return long{d.sensor}; };
    const Field clock = [](const EmulatedDevice& d) { return long{d.clock}; };
    const Field adc = [](const EmulatedDevice& d) { return long{d.adcBits}; };
    const Field constant = [](const EmulatedDevice& d) { return long{d.constant}; };
    const Field failRequest = [](const EmulatedDevice& d) { return long{d.faults.failRequest}; };
    const Field vendor = [](const EmulatedDevice& d) { return long{d.vendor}; };
    const Field product = [](const EmulatedDevice& d) { return long{d.product}; };
    const Field release = [](const EmulatedDevice& d) { return long{d.release}; };
    const struct {
        const char* line;  // a camera's fourth line, or a device's second ("vendor", "product", "release")
        Field field;
        long value;
        const char* error;  // when the line is refused
    } cases[] = {
        {"clock = 0500", clock, 500, nullptr},
        {"clock = 0x1F4", clock, 500, nullptr},
        {"sensor = 09", sensor, 9, nullptr},
        {"sensor = 010", sensor, 10, nullptr},
        {"sensor = 0x0A", sensor, 10, nullptr},
        {"adc = 012", adc, 12, nullptr},
        {"pattern = constant 0077", constant, 77, nullptr},
        {"fail request = 010", failRequest, 10, nullptr},
        {"vendor = 0547", vendor, 0x0547, nullptr},
        {"vendor = 0x0547", vendor, 0x0547, nullptr},
        {"product = 04b4", product, 0x04B4, nullptr},
        {"product = 04B4", product, 0x04B4, nullptr},
        {"release = 0200", release, 0x0200, nullptr},
        {"sensor = 9a", sensor, 0, "line 4: sensor must be 1..25"},
        {"sensor = +9", sensor, 0, "line 4: sensor must be 1..25"},
        {"sensor = 0x", sensor, 0, "line 4: sensor must be 1..25"},
        {"clock = 5e2", clock, 0, "line 4: clock must be 1..99999"},
        {"clock = 99999999999999999999", clock, 0, "line 4: clock must be 1..99999"},
        {"pattern = constant -0", constant, 0, "line 4: pattern must be ramp, constant N or file NAME"},
        {"vendor = 10000", vendor, 0, "line 2: vendor must be hexadecimal, 0..ffff"},
        {"vendor = 0x", vendor, 0, "line 2: vendor must be hexadecimal, 0..ffff"},
        {"product = 0g47", product, 0, "line 2: product must be hexadecimal, 0..ffff"},
        {"release = 2.00", release, 0, "line 2: release must be hexadecimal, 0..ffff"},
    };
    for (const auto& c : cases) {
        const std::string line = c.line;
        // rfind(prefix, 0) == 0 tests whether the line starts with the prefix, which picks the
        // section the line belongs in.
        const bool device = line.rfind("vendor", 0) == 0 || line.rfind("product", 0) == 0 || line.rfind("release", 0) == 0;
        const std::string text = (device ? "[device]\n" : "[camera]\nsensor = 1\ngeneration = 2\n") + line + "\n";
        std::vector<EmulatedDevice> devices;
        std::string error;
        const bool read = ParseEmulatorDescription(text, devices, error);
        if (c.error) {
            EXPECT_FALSE(read) << line;
            EXPECT_EQ(error, c.error) << line;
        } else {
            // On success exactly one device must come out, and the field the case names must hold
            // the value the line wrote.
            ASSERT_TRUE(read) << line << ": " << error;
            ASSERT_EQ(devices.size(), 1u) << line;
            EXPECT_EQ(c.field(devices[0]), c.value) << line;
        }
    }
}

// Counts for every active pixel of a line of `sensor`, each different from its neighbours'.
std::string SpectrumText(size_t pixels, unsigned top = 4095)
{
    std::string text;
    // Each count comes from a multiplicative hash of the pixel's index, shifted right 7 and
    // reduced modulo top + 1. For k = 1 and top 4095 that is 3827. Values go sixteen to a line,
    // separated by a space and a tab, so the reader must accept mixed whitespace.
    for (size_t k = 0; k < pixels; ++k) text += std::to_string((k * 2654435761u >> 7) % (top + 1)) + (k % 16 == 15 ? "\n" : " \t");
    return text;
}

TEST_F(CamlinkTest, ASpectrumFileIsReadWithTheDescriptionFromItsFolder)
{
    // The first camera names its file relative to the description's folder; the second names it by
    // absolute path, with FILE in capitals.
    std::filesystem::create_directory(folder + "/spectra");
    WriteFile("spectra/line.txt", SpectrumText(3648));
    WriteFile("spectra/dummies.txt", SpectrumText(5150, 65535));
    WriteFile("cameras.emu", "[camera]\nsensor = 1\ngeneration = 2\npattern = file spectra/line.txt\n"
                             "[camera]\npattern = FILE " + folder + "/spectra/dummies.txt\nsensor = 24\ngeneration = 6\nadc = 16\n");
    std::vector<EmulatedDevice> devices;
    std::string error;
    ASSERT_TRUE(Emulator::LoadFile(folder + "/cameras.emu", devices, error)) << error;
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].pattern, EmulatedDevice::Pattern::File);
    // Sensor 1 takes 3648 values in a line and sensor 24 takes 5150, the counts the fit errors in
    // the next test also quote.
    ASSERT_EQ(devices[0].spectrum.size(), 3648u);
    // Only bits 7 to 18 of the product survive the shift and the modulo 4096, so the 32-bit wrap
    // of this product gives the same value as the 64-bit one in SpectrumText. The same holds for
    // bits 7 to 22 under modulo 65536.
    EXPECT_EQ(devices[0].spectrum[17], (17 * 2654435761u >> 7) % 4096);
    ASSERT_EQ(devices[1].spectrum.size(), 5150u);
    EXPECT_EQ(devices[1].spectrum[5149], (5149 * 2654435761u >> 7) % 65536);
    // Dummy pixels see nothing; a line's fill after its last pixel neither.
    const EmulatedLineLayout layout{5376, 195};
    EXPECT_EQ(EmulatedPattern(devices[1], 5376 + 194, layout), 0);
    EXPECT_EQ(EmulatedPattern(devices[1], 5376 + 195, layout), devices[1].spectrum[0]);
    EXPECT_EQ(EmulatedPattern(devices[1], 5376 + 195 + 5149, layout), devices[1].spectrum[5149]);
    EXPECT_EQ(EmulatedPattern(devices[1], 5376 + 195 + 5150, layout), 0);
}

TEST_F(CamlinkTest, ASpectrumFileThatDoesNotFitFailsTheDescriptionAtItsLine)
{
    WriteFile("good.txt", SpectrumText(3648));
    WriteFile("short.txt", SpectrumText(3647));
    WriteFile("long.txt", SpectrumText(3649));
    WriteFile("whole.txt", SpectrumText(5376));
    // 3647 fitting values plus one 4096 make a line of the right length with a single value beyond
    // a 12-bit converter.
    WriteFile("wide.txt", SpectrumText(3647) + " 4096");
    WriteFile("letter.txt", "1 2\nx 4");
    WriteFile("negative.txt", "-1");
    WriteFile("over.txt", "7 65536");
    WriteFile("fraction.txt", "1.5");
    WriteFile("hex.txt", "0x10");
    // A file of 1000001 spaces holds no values at all, yet it is refused for its size alone.
    WriteFile("huge.txt", std::string(1000001, ' '));
    struct Case {
        std::string keys;  // after "[camera]"
        // Every expected message starts after the path and ", " that LoadFile puts in front.
        std::string error;
    } cases[] = {
        {"sensor=1\ngeneration=2\npattern = file\n", "line 4: pattern file needs the name of a file"},
        {"sensor=1\ngeneration=2\npattern = filer good.txt\n", "line 4: pattern must be ramp, constant N or file NAME"},
        {"sensor=1\ngeneration=2\npattern = file missing.txt\n", "line 4: cannot read the spectrum file missing.txt"},
        {"sensor=1\ngeneration=2\npattern = file letter.txt\n", "line 4: letter.txt: value 3 (x) is not a whole number 0..65535"},
        {"sensor=1\ngeneration=2\npattern = file negative.txt\n", "line 4: negative.txt: value 1 (-1) is not a whole number 0..65535"},
        {"sensor=1\ngeneration=2\npattern = file over.txt\n", "line 4: over.txt: value 2 (65536) is not a whole number 0..65535"},
        {"sensor=1\ngeneration=2\npattern = file fraction.txt\n", "line 4: fraction.txt: value 1 (1.5) is not a whole number 0..65535"},
        {"sensor=1\ngeneration=2\npattern = file hex.txt\n", "line 4: hex.txt: value 1 (0x10) is not a whole number 0..65535"},
        {"sensor=1\ngeneration=2\npattern = file huge.txt\n", "line 4: huge.txt is too large for a spectrum"},
        // Checked against the sensor and the converter when the section is complete, whatever
        // the order of its keys, and reported at the pattern's line.
        {"pattern = file short.txt\nsensor=1\ngeneration=2\n", "line 2: short.txt holds 3647 values; sensor 1 has 3648 pixels in a line"},
        {"sensor=1\npattern = file long.txt\ngeneration=2\n[aux]\n", "line 3: long.txt holds 3649 values; sensor 1 has 3648 pixels in a line"},
        {"sensor=24\ngeneration=6\npattern = file whole.txt\n", "line 4: whole.txt holds 5376 values; sensor 24 has 5150 pixels in a line"},
        {"sensor=1\ngeneration=2\npattern = file wide.txt\n", "line 4: wide.txt holds 4096, beyond the 12-bit converter's 0..4095"},
    };
    // The same file name is rewritten for each case, so each load sees only that case's keys.
    for (const Case& c : cases) {
        WriteFile("cameras.emu", "[camera]\n" + c.keys);
        std::vector<EmulatedDevice> devices;
        std::string error;
        EXPECT_FALSE(Emulator::LoadFile(folder + "/cameras.emu", devices, error)) << c.keys;
        // Values in a spectrum file are counted from 1 across all its lines, not per line: in
        // letter.txt the "x" on the second line is value 3.
        EXPECT_EQ(error, folder + "/cameras.emu, " + c.error) << c.keys;
        EXPECT_TRUE(devices.empty());
    }
    // The same spectrum fits once the converter is wide enough; another pattern replaces it.
    WriteFile("cameras.emu", "[camera]\nsensor=1\ngeneration=2\nadc=13\npattern = file wide.txt\n"
                             "[camera]\nsensor=1\ngeneration=2\npattern = file short.txt\npattern = ramp\n");
    std::vector<EmulatedDevice> devices;
    std::string error;
    ASSERT_TRUE(Emulator::LoadFile(folder + "/cameras.emu", devices, error)) << error;
    // The last value of wide.txt is the 4096 that a 12-bit converter refused above.
    EXPECT_EQ(devices[0].spectrum.back(), 4096);
    EXPECT_EQ(devices[1].pattern, EmulatedDevice::Pattern::Ramp);
    // Through the environment, a bad file leaves no cameras and says why.
    setenv("CAMLINK_EMULATE", (folder + "/bad.emu").c_str(), 1);
    WriteFile("bad.emu", "[camera]\nsensor=1\ngeneration=2\npattern = file short.txt\n");
    SetDriver(MakeDefaultDriver());
    unsetenv("CAMLINK_EMULATE");
    // Init returns -1 on a failed description, and LastMessage carries the line-numbered reason.
    EXPECT_EQ(Init(), -1);
    EXPECT_NE(LastMessage().find("line 4: short.txt holds 3647 values"), std::string::npos) << LastMessage();
}

TEST_F(CamlinkTest, TheEnvironmentChoosesTheEmulatedCameras)
{
    setenv("CAMLINK_EMULATE", CAMLINK_SOURCE_DIR "/emulated-cameras.txt", 1);
    SetDriver(MakeDefaultDriver());
    // The example describes two cameras and an auxiliary device, and Init counts only the two
    // cameras.
    EXPECT_EQ(Init(), 2);
    // Offset 26 is where the serial starts in an identification such as
    // TVCCAM-12-CLK00500-001-02-00731.
    EXPECT_EQ(Id(0).substr(26), "00412");
    setenv("CAMLINK_EMULATE", (folder + "/missing.txt").c_str(), 1);
    SetDriver(MakeDefaultDriver());
    // A path to a file that does not exist makes Init fail rather than report zero cameras.
    EXPECT_EQ(Init(), -1);
    setenv("CAMLINK_EMULATE", "", 1);
    SetDriver(MakeDefaultDriver());
    unsetenv("CAMLINK_EMULATE");
}

// A change of the description is found by the next enumeration, as a camera plugged in or out is
// on USB: a device described as before stays plugged in, one described otherwise is a new device.
TEST_F(CamlinkTest, EveryEnumerationReadsTheDescriptionAgain)
{
    const std::string path = folder + "/cameras.emu";
    // The driver holds the path, so rewriting this one file between Init calls is all it takes to
    // plug and unplug cameras.
    WriteFile("cameras.emu", "[camera]\nsensor = 1\ngeneration = 2\nserial = 00001\n");
    setenv("CAMLINK_EMULATE", path.c_str(), 1);
    auto driver = MakeDefaultDriver();
    unsetenv("CAMLINK_EMULATE");
    SetDriver(driver);
    ASSERT_EQ(Init(), 1);
    EXPECT_EQ(Id(0), Camera(1, 2, "00001").Identification());
    // This handle, opened before any change, shows whether a later enumeration treats its camera
    // as still present.
    auto first = driver->Open(0);
    ASSERT_NE(first, nullptr);

    WriteFile("cameras.emu", "[camera]\nsensor = 1\ngeneration = 2\nserial = 00001\n"
                             "[camera]\nsensor = 3\ngeneration = 3\nserial = 00002\n");
    ASSERT_EQ(Init(), 2);
    EXPECT_EQ(Id(0), Camera(1, 2, "00001").Identification());
    EXPECT_EQ(Id(1), Camera(3, 3, "00002").Identification());
    std::array<uint8_t, 6> version{};
    // The first camera is described exactly as before, so the added camera leaves the open handle
    // working.
    EXPECT_TRUE(first->ReadDriverVersion(version)) << "the camera described as before was unplugged";

    WriteFile("cameras.emu", "[camera]\nsensor = 3\ngeneration = 4\nserial = 00003\n");
    ASSERT_EQ(Init(), 1);
    EXPECT_EQ(Id(0), Camera(3, 4, "00003").Identification());
    // A camera with other sensor, generation and serial counts as a different device, so the old
    // handle's requests now fail.
    EXPECT_FALSE(first->ReadDriverVersion(version)) << "a camera no longer described still answers";

    std::filesystem::remove(path);
    // With the file gone, Init fails and names the path it could not read.
    EXPECT_EQ(Init(), -1);
    EXPECT_EQ(LastMessage(), "Emulated cameras: cannot read " + path);
    WriteFile("cameras.emu", "[camera]\nsensor = 1\ngeneration = 2\nserial = 00004\n");
    ASSERT_EQ(Init(), 1);
    // The next successful enumeration clears the message left by the failed one.
    EXPECT_EQ(LastMessage(), "");
}

TEST(CamlinkEmulator, ABlockedReadEndsWhenAnotherHandleAbortsOrTheDeviceIsUnplugged)
{
    // Only the Emulator is involved here, with no library or fixture, so aborts and unplugs act on
    // it directly.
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
            // got starts at 99 so the check proves a failed read sets it to 0.
            size_t got = 99;
            // With endlessReads the read does not return until something ends it. Its outcome goes
            // to result: 1 for success, 0 for failure.
            result = reader->BulkRead(kDataPipe, buffer, got, std::nullopt) ? 1 : 0;
            EXPECT_EQ(got, 0u);
        });
        // Whichever comes first, the read or the abort, the read must end: keep aborting until it has.
        while (result < 0) {
            if (unplug) {
                emu.SetUnplugged(0, true);
            } else {
                // The abort comes through a second handle to the same camera, so a pipe abort
                // reaches reads waiting on any handle.
                auto other = emu.Open(0);
                ASSERT_TRUE(other);
                EXPECT_TRUE(other->AbortPipe(kDataPipe));
            }
            std::this_thread::yield();
        }
        t.join();
        // An ended read counts as a failure, whether it was aborted or unplugged.
        EXPECT_EQ(result, 0);
        // The camera is plugged back in so the next pass can open it again.
        emu.SetUnplugged(0, false);
    }
}

// A camera sends data only after a start that asks for a measurement: a line of the first two
// generations once per start, the others until the camera is stopped.
TEST(CamlinkEmulator, BulkDataFlowsOnlyAfterAStart)
{
    // Both cameras use sensor 1 and differ only in generation: 2 sends one line per start, 3
    // streams.
    Emulator emu({Camera(1, 2, "00001"), Camera(1, 3, "00002")});
    std::vector<uint8_t> buffer(100);
    size_t got = 0;
    auto d = emu.Open(0);
    // Before any start the data pipe yields nothing, and the read fails.
    EXPECT_FALSE(d->BulkRead(kDataPipe, buffer, got, std::nullopt)) << "no start";
    EXPECT_TRUE(d->VendorRequest(0xC5, 1, 0, {}));
    EXPECT_TRUE(d->BulkRead(kDataPipe, buffer, got, std::nullopt));
    // A full 100-byte buffer is filled from the started measurement.
    EXPECT_EQ(got, 100u);
    EXPECT_FALSE(d->BulkRead(kDataPipe, buffer, got, std::nullopt)) << "one line a start";
    auto e = emu.Open(1);
    EXPECT_TRUE(e->VendorRequest(0xC5, 1, 0, {}));
    EXPECT_TRUE(e->BulkRead(kDataPipe, buffer, got, std::nullopt));
    // Generation 3 keeps sending line after line from a single start.
    EXPECT_TRUE(e->BulkRead(kDataPipe, buffer, got, std::nullopt));
    // Request 0xC9 stops the camera; after it the data pipe yields nothing again.
    EXPECT_TRUE(e->VendorRequest(0xC9, 0, 0, {}));
    EXPECT_FALSE(e->BulkRead(kDataPipe, buffer, got, std::nullopt)) << "stopped";
}

TEST(CamlinkEmulator, ShortReadsAndTheNthRequest)
{
    Emulator emu({Camera(1, 3, "00001")});
    emu.KeepLog(true);
    auto d = emu.Open(0);
    std::vector<uint8_t> buffer(100);
    size_t got = 0;
    EmulatorFaults f;
    f.shortReads = true;
    // failRequest counts entries of the log, the bulk read among them: entry 1 is the 0xC5 start,
    // entry 2 the read, entry 3 the first 0xC9, which fails.
    f.failRequest = 3;
    emu.SetFaults(0, f);
    EXPECT_TRUE(d->VendorRequest(0xC5, 1, 0, {}));
    EXPECT_TRUE(d->BulkRead(kDataPipe, buffer, got, std::nullopt));
    // With shortReads the 100-byte read delivers half, 50 bytes.
    EXPECT_EQ(got, 50u);
    EXPECT_FALSE(d->VendorRequest(0xC9, 0, 0, {}));
    // Only the third operation fails; the same request repeated right after succeeds.
    EXPECT_TRUE(d->VendorRequest(0xC9, 0, 0, {}));
    EXPECT_EQ(emu.Log().size(), 4u);
    EXPECT_FALSE(emu.Log()[2].ok);
    // Without KeepLog nothing is kept: a program that runs for hours does not grow with it.
    emu.KeepLog(false);
    EXPECT_TRUE(d->VendorRequest(0xC9, 0, 0, {}));
    EXPECT_TRUE(emu.Log().empty());
}

// The faults of the description: a camera that a host can be tried against.
TEST_F(CamlinkTest, FaultsOfTheDescription)
{
    std::vector<EmulatedDevice> devices;
    std::string error;
    // Fault keys hold spaces and, like other keys, are matched without regard to case, as "Endless
    // Reads" shows.
    ASSERT_TRUE(ParseEmulatorDescription("[camera]\nsensor=3\ngeneration=2\nshort reads = yes\nEndless Reads=no\n"
                                         "stream errors = yes\nfail request = 7\nunplug after = 40\n"
                                         "stays unprogrammed = yes\n",
                                         devices, error))
        << error;
    const EmulatorFaults& f = devices[0].faults;
    EXPECT_TRUE(f.shortReads);
    EXPECT_FALSE(f.endlessReads);
    EXPECT_TRUE(f.streamErrors);
    EXPECT_TRUE(f.staysUnprogrammed);
    EXPECT_EQ(f.failRequest, 7);
    EXPECT_EQ(f.unplugAfter, 40);
    EXPECT_FALSE(ParseEmulatorDescription("[camera]\nsensor=3\ngeneration=2\nshort reads = often\n", devices, error));
    EXPECT_EQ(error, "line 4: short reads must be yes or no");
    // unplug after has a range starting at 1, so 0 is refused rather than read as never.
    EXPECT_FALSE(ParseEmulatorDescription("[camera]\nsensor=3\ngeneration=2\nunplug after = 0\n", devices, error));
    EXPECT_EQ(error, "line 4: unplug after must be 1..1000000000");

    // Through the library: short reads fail a measurement; a camera unplugged after its
    // identification and reset is gone for the next call.
    auto described = [&](const std::string& keys) {
        std::vector<EmulatedDevice> d;
        std::string why;
        EXPECT_TRUE(ParseEmulatorDescription("[camera]\nsensor=3\ngeneration=2\n" + keys, d, why)) << why;
        Use(d);
        return Init();
    };
    ASSERT_EQ(described("short reads = yes\n"), 1);
    ASSERT_TRUE(CCD_InitMeasuring(0));
    // Measuring initialises, but the halved reads leave the measurement short, and it fails.
    EXPECT_FALSE(CCD_StartWaitMeasuring(0));
    ASSERT_EQ(described(""), 1);
    // With no faults, the log size after Init is the number of requests that identification and
    // reset take.
    const int requests = static_cast<int>(emu->Log().size());  // of the identification and reset
    // The unplug is set two requests past those, so this fresh Init plus the first HitTest still
    // succeed. The second HitTest finds the camera gone.
    ASSERT_EQ(described("unplug after = " + std::to_string(requests + 2) + "\n"), 1);
    EXPECT_TRUE(CCD_HitTest(0)) << "the last request before the unplug";
    EXPECT_FALSE(CCD_HitTest(0));
    // Once unplugged, the camera can no longer be opened at all.
    EXPECT_EQ(emu->Open(0), nullptr);
}

// Every sensor of the table on every controller generation, seeing each pattern: measured
// through the library and its decoders, pixel k of every line (and of every row of a frame) is
// what the description says the sensor sees there.
TEST_F(CamlinkTest, EverySensorOnEveryGenerationDecodesToWhatItSees)
{
    enum { Ramp, Constant, File };
    for (int sensor = 1; sensor <= 25; ++sensor) {
        const SensorInfo& info = *Sensor(sensor);
        // total counts every pixel of a line, lead the dummies before the active ones. active is
        // what is left after the leading and trailing dummies.
        const int32_t total = info.pixels, lead = info.leading, active = info.pixels - info.leading - info.trailing;
        std::vector<uint16_t> counts;
        std::string text;
        for (int32_t k = 0; k < active; ++k) {
            // These counts use a shift of 9 and modulo 4096, so they fit even a 12-bit converter
            // and need no mask below.
            counts.push_back(static_cast<uint16_t>((k * 2654435761u >> 9) % 4096));
            text += std::to_string(counts.back()) + "\n";
        }
        WriteFile("line.txt", text);
        for (int generation = 1; generation <= 6; ++generation) {
            // Full frames: generation 1 measures lines only, and generation 6 area sensors only
            // in a mode of their own.
            if (info.area && (generation == 1 || generation == 6)) continue;
            // Every converter transform on the way: 16-bit inversion, 14-bit byte order.
            static const int adcOf[] = {0, 12, 16, 12, 14, 16, 14};
            // adcOf is indexed by generation, its first entry unused. Area sensors on generation 5
            // are given 14 bits.
            const int adc = info.area && generation == 5 ? 14 : adcOf[generation];
            for (int pattern : {Ramp, Constant, File}) {
                SCOPED_TRACE("sensor " + std::to_string(sensor) + ", generation " + std::to_string(generation) +
                             ", pattern " + std::to_string(pattern));
                const char* keys[] = {"ramp", "constant 1234", "file line.txt"};
                WriteFile("camera.emu", "[camera]\nsensor = " + std::to_string(sensor) + "\ngeneration = " +
                                            std::to_string(generation) + "\nadc = " + std::to_string(adc) +
                                            "\npattern = " + keys[pattern] + "\n");
                std::vector<EmulatedDevice> devices;
                std::string error;
                ASSERT_TRUE(Emulator::LoadFile(folder + "/camera.emu", devices, error)) << error;
                const EmulatedDevice d = devices[0];
                Use(devices);
                ASSERT_EQ(Init(), 1);
                // Line sensors take two scans, which checks continuity from one scan to the next.
                // Area sensors take one frame of rows lines.
                const int32_t scans = info.area ? 1 : 2, rows = info.area ? info.rows : 1;
                ASSERT_TRUE(CCD_SetParameter(0, CCD_PARAM_SCANS, static_cast<float>(scans)));
                CCDParameters p{};
                ASSERT_TRUE(CCD_GetParameters(0, &p));
                ASSERT_EQ(p.Pixels, active);
                const size_t image = static_cast<size_t>(active) * rows;
                // One element beyond the image is preset to -1 and must stay so, proving the
                // library writes no further.
                std::vector<int32_t> result(scans * image + 1, -1);
                ASSERT_TRUE(CCD_InitMeasuringData(0, result.data()));
                ASSERT_TRUE(CCD_StartWaitMeasuring(0));
                EXPECT_EQ(result.back(), -1) << "nothing past the image";
                result.pop_back();

                // Which sample since the start of the measurement the sensor saw at a pixel.
                const int64_t line = (total + 255) / 256 * 256;
                auto sampleAt = [&](int32_t s, int32_t r, int32_t i) -> uint64_t {
                    // Generations 1 and 2 start each scan afresh at sample 0. Later ones stream,
                    // so scan s begins s padded lines on. Either way the leading dummies are
                    // skipped.
                    if (!info.area) return (generation <= 2 ? 0 : s * line) + lead + i;
                    // Frames of generations 1 to 3 pack only active pixels per row. Later
                    // generations send whole rows of total pixels, dummies included.
                    return generation <= 3 ? static_cast<uint64_t>(r) * active + i : static_cast<uint64_t>(r) * total + lead + i;
                };
                // The mask keeps the converter's width, but never more than 14 bits on sensors 8,
                // 9 and 18 or 16 bits on the others. An adc of 16 on sensor 8 gives 0x3FFF.
                const uint32_t mask = (1u << std::min(adc, 14 + (sensor == 8 || sensor == 9 || sensor == 18 ? 0 : 2))) - 1;
                std::vector<int32_t> expected(result.size());
                for (int32_t s = 0; s < scans; ++s)
                    for (int32_t r = 0; r < rows; ++r)
                        for (int32_t i = 0; i < active; ++i)
                            expected[static_cast<size_t>(s) * image + static_cast<size_t>(r) * active + i] =
                                pattern == File ? counts[static_cast<size_t>(i)]
                                                : static_cast<int32_t>(EmulatedPattern(d, sampleAt(s, r, i)) & mask);
                // The copy of a frame is the frame as it came; the result of a stream measurement
                // has rows 289 and 290 of sensor 15 replaced by their outer neighbours.
                const std::vector<int32_t> frame = info.area ? expected : std::vector<int32_t>{};
                // From generation 4, sensor 15's rows 289 and 290 take the values of rows 288 and
                // 291 respectively.
                if (sensor == 15 && generation >= 4)
                    for (int32_t i = 0; i < active; ++i) {
                        expected[289 * static_cast<size_t>(active) + i] = expected[288 * static_cast<size_t>(active) + i];
                        expected[290 * static_cast<size_t>(active) + i] = expected[291 * static_cast<size_t>(active) + i];
                    }
                ASSERT_EQ(result, expected);
                std::vector<int32_t> copy(result.size(), -1);
                ASSERT_TRUE(CCD_GetData(0, copy.data()));
                // For area sensors the copy must match the unpatched frame; for line sensors it
                // must match the measured result.
                ASSERT_EQ(copy, info.area ? frame : result);
            }
        }
    }
}
