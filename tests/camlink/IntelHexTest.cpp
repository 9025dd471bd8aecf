/*
 * Tests the Intel HEX reader and the firmware download that depends on it. Local helpers build
 * records with correct checksums and feed text to ReadIntelHex through a string stream. The reader
 * tests check the byte count it returns, how adjacent records merge into segments, and the exact
 * error text for each faulty input. The fixture tests give the emulator an unprogrammed controller
 * and write the hex file before Init, then inspect the requests it logged.
 */
#include "CamlinkFixture.h"

#include <sstream>

#include "IntelHex.h"

using namespace camlink;

namespace {

// One data record with a correct checksum.
std::string Record(unsigned address, const std::vector<uint8_t>& data, unsigned type = 0)
{
    char head[16];
    // The head holds ':' followed by two hex digits for the count, four for the address and two
    // for the type.
    std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    std::string line = head;
    // The address enters the checksum as two bytes, high byte then low byte.
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    for (uint8_t b : data) {
        char t[4];
        std::snprintf(t, sizeof t, "%02X", b);
        line += t;
        sum += b;
    }
    char t[4];
    // The checksum is the two's complement of the sum's low byte. For the end record, count 0,
    // address 0 and type 1 give a sum of 1 and a checksum of 0xFF, which is kEnd. The final & 0xFF
    // turns a low byte of 0 into checksum 00 rather than 0x100.
    std::snprintf(t, sizeof t, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + t + "\n";
}

std::vector<uint8_t> Bytes(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    // Values wrap modulo 256, so Bytes(16, 17) gives 17 to 32; this is why bytes[0x1F] is expected
    // to be 32.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

const std::string kEnd = ":00000001FF\n";

int Read(const std::string& text, HexImage& image, std::string& error, bool spaced = false)
{
    std::istringstream in(text);
    // Returns what ReadIntelHex returns: the number of data bytes read, or -1 with error filled
    // in.
    return ReadIntelHex(in, image, spaced, error);
}

}  // namespace

TEST(CamlinkIntelHex, ConsecutiveRecordsJoinIntoSegmentsOfAtMost4096Bytes)
{
    auto image = std::make_unique<HexImage>();
    std::string error;
    // Three records of 16 bytes give 48. The first two are contiguous and join into one 32-byte
    // segment, and the record at 0x100 starts a second one.
    ASSERT_EQ(Read(Record(0x0000, Bytes(16, 1)) + Record(0x0010, Bytes(16, 17)) + Record(0x0100, Bytes(16, 0xA0)) + kEnd,
                   *image, error),
              48)
        << error;
    ASSERT_EQ(image->segments.size(), 2u);
    EXPECT_EQ(image->segments[0].start, 0x0000);
    EXPECT_EQ(image->segments[0].length, 32);
    EXPECT_EQ(image->segments[1].start, 0x0100);
    EXPECT_EQ(image->segments[1].length, 16);
    EXPECT_EQ(image->bytes[0x1F], 32);
    EXPECT_EQ(image->bytes[0x100], 0xA0);

    std::string text;
    // 300 contiguous records make 4800 bytes, which the 4096-byte cap splits into 4096 and 704.
    // The same image is reused, and the segment count of 2 shows a read does not keep earlier
    // segments.
    for (unsigned k = 0; k < 300; ++k) text += Record(16 * k, Bytes(16, static_cast<uint8_t>(k)));
    ASSERT_EQ(Read(text + kEnd, *image, error), 4800) << error;
    ASSERT_EQ(image->segments.size(), 2u);
    EXPECT_EQ(image->segments[0].length, 4096);
    EXPECT_EQ(image->segments[1].start, 4096);
    EXPECT_EQ(image->segments[1].length, 704);
}

TEST(CamlinkIntelHex, SpacedRecordsAndOtherRecordTypes)
{
    auto image = std::make_unique<HexImage>();
    std::string error;
    // Records written with blanks between the fields, the count padded with a blank, are read
    // as such; an extended address record is read and skipped.
    EXPECT_EQ(Read(":020000020000FC\n: 3 0010 00 AABBCC BC\n: 0 0000 01 FF\n", *image, error), 3) << error;
    EXPECT_EQ(image->bytes[0x10], 0xAA);
    EXPECT_EQ(image->bytes[0x12], 0xCC);
    // Checksum 0x77: 3 + 0x20 + 0x11 + 0x22 + 0x33 = 0x89, and 0x100 - 0x89 = 0x77.
    EXPECT_EQ(Read(":03 0020 00 11223377\n:00 0000 01 FF\n", *image, error, true), 3) << error;
    EXPECT_EQ(image->bytes[0x22], 0x33);
    // Without the spaced flag, the same fields with blanks between them are refused.
    EXPECT_EQ(Read(":03 0020 00 11223377\n", *image, error, false), -1);
}

TEST(CamlinkIntelHex, EveryFaultyRecordIsRefused)
{
    std::string good = Record(0, Bytes(4, 1));
    std::string badSum = good;
    // The last character is '\n', so size - 2 is the final checksum digit.
    badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
    std::string tooMany;
    for (unsigned k = 0; k < 4096; ++k) tooMany += Record(2 * k, Bytes(1, 0));  // gaps: a segment each
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {good + "00000001FF\n", "line 2: a record must begin with ':'"},
        {good, "the file ends without an end record"},
        {badSum + kEnd, "line 1: wrong checksum"},
        {":04000000010203\n" + kEnd, "line 1: the record is shorter than its count"},
        {":0400000001020G04F2\n" + kEnd, "line 1: the record is shorter than its count"},
        {":0Z00000001\n", "line 1: count, address or type is not hexadecimal"},
        {Record(0xFFFE, Bytes(4, 1)) + kEnd, "line 1: data past the end of the 64 KiB memory"},
        {good.substr(0, good.size() - 1) + "00\n" + kEnd, "line 1: characters after the checksum"},
        {"\n" + kEnd, "line 1: a record must begin with ':'"},
        {tooMany + kEnd, "line 4096: too many segments"},
    };
    for (const Case& c : cases) {
        auto image = std::make_unique<HexImage>();
        std::string error;
        EXPECT_EQ(Read(c.text, *image, error), -1) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

class CamlinkFirmware : public CamlinkTest {};

TEST_F(CamlinkFirmware, AnUnprogrammedControllerGetsItsFirmwareAndComesBackAsTheCamera)
{
    EmulatedDevice blank = Camera(1, 2, "00412");
    blank.programmed = false;
    Use({Camera(1, 2, "00731"), blank});
    WriteFile("FX2_to_extsyncFIFO.hex",
              Record(0x0000, Bytes(16, 1)) + Record(0x0010, Bytes(16, 17)) + Record(0x0100, Bytes(16, 0xA0)) + kEnd);
    ASSERT_EQ(Init(), 2);
    EXPECT_EQ(Id(0).substr(26), "00412");
    EXPECT_EQ(Lib().Slots[0].DriverInstance, 1);

    std::vector<std::pair<EmulatedRequest::Kind, std::pair<uint32_t, size_t>>> sent;
    for (const auto& r : emu->Log())
        if (r.instance == 1 && (r.kind == EmulatedRequest::Kind::ResetRegister || r.kind == EmulatedRequest::Kind::Download))
            sent.push_back({r.kind, {r.kind == EmulatedRequest::Kind::Download ? r.value : r.request, r.length}});
    using K = EmulatedRequest::Kind;
    // The controller is held in reset by writing 1, each segment is downloaded at its start with
    // its length, then reset is released by writing 0.
    EXPECT_EQ(sent, (std::vector<std::pair<K, std::pair<uint32_t, size_t>>>{
                        {K::ResetRegister, {1, 1}}, {K::Download, {0x0000, 32}}, {K::Download, {0x0100, 16}},
                        {K::ResetRegister, {0, 1}}}));
    auto memory = emu->Memory(1);
    EXPECT_EQ(memory.size(), 48u);
    // 0x0105 lies in the third record, whose bytes start at 0xA0, so it holds 0xA0 + 5.
    EXPECT_EQ(memory[0x0105], 0xA5);
    // After release, the first sleep is the 5000 ms wait for the controller to come back.
    EXPECT_EQ(clock->Sleeps().front(), std::chrono::milliseconds(5000));
}

TEST_F(CamlinkFirmware, AFaultyOrMissingFileSendsNothing)
{
    EmulatedDevice blank = Camera(1, 2, "00412");
    blank.programmed = false;
    for (bool missing : {true, false}) {
        Use({blank, Camera(1, 2, "00731")});
        if (!missing) WriteFile("FX2_to_extsyncFIFO.hex", Record(0x0000, Bytes(16, 1)) + ":0400000001020304F1\n" + kEnd);
        ASSERT_EQ(Init(), 1);
        EXPECT_EQ(Id(0).substr(26), "00731");
        EXPECT_EQ(Lib().Slots[0].DriverInstance, 1);  // the blank controller is skipped
        for (const auto& r : emu->Log()) {
            EXPECT_NE(r.kind, EmulatedRequest::Kind::Download);
            EXPECT_NE(r.kind, EmulatedRequest::Kind::ResetRegister);
        }
        EXPECT_NE(LastMessage().find(missing ? "cannot be read" : "line 2: wrong checksum"), std::string::npos)
            << LastMessage();
    }
}

TEST_F(CamlinkFirmware, AControllerThatDoesNotComeBackIsSkipped)
{
    EmulatedDevice blank = Camera(1, 2, "00412");
    blank.programmed = false;
    Use({blank});
    EmulatorFaults f;
    f.staysUnprogrammed = true;
    emu->SetFaults(0, f);
    WriteFile("FX2_to_extsyncFIFO.hex", Record(0x0000, Bytes(16, 1)) + kEnd);
    // -1 here means no camera remains after the controller is skipped.
    EXPECT_EQ(Init(), -1);
    EXPECT_NE(LastMessage().find("did not come back"), std::string::npos);
}
