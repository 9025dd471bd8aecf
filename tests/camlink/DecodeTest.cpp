#include "CamlinkFixture.h"

#include <functional>
#include <map>

#include "Ops.h"
#include "Scaling.h"

using namespace camlink;

class CamlinkDecode : public CamlinkTest {
protected:
    CameraSlot& One(int sensor, int generation, int adc = 12)
    {
        Use({Camera(sensor, generation, "00001", adc)});
        EXPECT_EQ(Init(), 1);
        return Lib().Slots[0];
    }
    // Decodes one sample into a zeroed buffer of `n` values and returns the buffer.
    std::vector<int32_t> Decode(CameraSlot& s, int32_t column, uint16_t raw, size_t n, int32_t width)
    {
        std::vector<int32_t> out(n, -1);
        DecodePixelsToResult(s, out.data(), out.size(), column, 1, width, raw);
        return out;
    }
    int32_t At(CameraSlot& s, int32_t column, uint16_t raw, int32_t position, int32_t width)
    {
        auto out = Decode(s, column, raw, static_cast<size_t>(width), width);
        return out[static_cast<size_t>(position)];
    }
};

TEST_F(CamlinkDecode, InterleavedHalvesOfSensor5)
{
    CameraSlot& s = One(5, 2);
    const int32_t W = 7296;
    EXPECT_EQ(At(s, 0, 11, 0, W), 11);
    EXPECT_EQ(At(s, 1, 12, 3648, W), 12);
    EXPECT_EQ(At(s, 2, 13, 1, W), 13);
    EXPECT_EQ(At(s, 7295, 14, 7295, W), 14);
    // Above the 12-bit mask.
    EXPECT_EQ(At(s, 0, 0xF123, 0, W), 0x123);
}

TEST_F(CamlinkDecode, BitOrderAndDefaultMapOfSensor8)
{
    CameraSlot& s = One(8, 2, 14);
    ASSERT_EQ(s.Coef, (std::vector<float>{1, 1, 1, 1}));
    ASSERT_EQ(s.PixelMap.size(), 14592u);
    struct {
        uint16_t raw;
        int32_t value;
    } cases[] = {{0x0001, 0x0040}, {0x0100, 0x0002}, {0x0200, 0x0001}, {0x2000, 0x0010}, {0xC000, 0}};
    for (auto c : cases) EXPECT_EQ(At(s, 0, c.raw, 0, 14592), c.value) << c.raw;
    // Sample 1 goes to the start of the second quarter.
    EXPECT_EQ(At(s, 1, 0x0001, 14592 / 4, 14592), 0x40);
}

TEST_F(CamlinkDecode, DefaultPixelMapOf8192Pixels)
{
    CameraSlot& s = One(10, 2);
    EXPECT_EQ(s.PixelMap[1], 2048);
    EXPECT_EQ(s.PixelMap[4], 1);
    EXPECT_EQ(s.PixelMap[8191], 8191);
    EXPECT_EQ(s.Record.Pixels, 8192);
}

TEST_F(CamlinkDecode, GainAndPixelMapFiles)
{
    const std::string id = "TVCCAM-12-CLK00500-010-02-00001";
    WriteFile(id + ".cnf", "coef0=2\nCoef1 = 0.5\nCoef2=x\nCoef3=1.5\n");
    std::string map;
    for (int i = 0; i < 8192; ++i) {
        int32_t v = 8191 - i;
        if (i == 5) v = 9000;  // past the line: the whole file is not used
        map.append(reinterpret_cast<const char*>(&v), 4);
    }
    WriteFile(id + ".ind", map);
    CameraSlot& s = One(10, 2);
    EXPECT_EQ(s.Coef, (std::vector<float>{2, 0.5f, 1, 1.5f}));
    EXPECT_EQ(s.PixelMap[1], 2048);  // default map
    EXPECT_NE(LastMessage().find("Coef2 is not a number"), std::string::npos) << LastMessage();
    EXPECT_NE(LastMessage().find("outside the line"), std::string::npos);
    // Gains round halves to even: 5 x 0.5 = 2.5 -> 2.
    EXPECT_EQ(At(s, 1, 5, 2048, 8192), 2);
    EXPECT_EQ(At(s, 0, 5, 0, 8192), 10);

    map.replace(20, 4, std::string("\x00\x00\x00\x00", 4));
    WriteFile(id + ".ind", map);
    CameraSlot& t = One(10, 2);
    EXPECT_EQ(t.PixelMap[0], 8191);
    EXPECT_EQ(t.PixelMap[5], 0);
    EXPECT_EQ(t.Record.Pixels, 8192);

    WriteFile(id + ".ind", map.substr(0, 100));  // short: the default map
    CameraSlot& u = One(10, 2);
    EXPECT_EQ(u.PixelMap[1], 2048);
}

TEST_F(CamlinkDecode, AdcWidths)
{
    CameraSlot& s16 = One(1, 2, 16);
    EXPECT_EQ(At(s16, 0, 0x0000, 0, 10), 32768);
    EXPECT_EQ(At(s16, 0, 0x8000, 0, 10), 0);
    EXPECT_EQ(At(s16, 0, 0xFFFF, 0, 10), 32767);
    CameraSlot& s14 = One(1, 4, 14);
    EXPECT_EQ(At(s14, 0, 0x1234, 0, 10), 0x0D04);
    CameraSlot& s14b = One(1, 2, 14);  // only types 4 and 6 exchange the bytes
    EXPECT_EQ(At(s14b, 0, 0x1234, 0, 10), 0x1234);
}

TEST_F(CamlinkDecode, GroupsOfEightOfSensor18)
{
    CameraSlot& s = One(18, 4, 14);
    const int32_t W = 16384;
    std::vector<int32_t> out(W, -1);
    for (int g = 0; g < 8; ++g) {
        const uint16_t raw = static_cast<uint16_t>(((2 * g + 1) << 8) | (2 * g + 2));
        DecodePixelsToResult(s, out.data(), out.size(), 8 + g, 1, W, raw);
        if (g < 7) {
            EXPECT_EQ(out[1], -1) << "nothing before the group is complete";
        }
    }
    EXPECT_EQ(s.Group[0], 0x020A);
    EXPECT_EQ(s.Group[1], 0x0109);
    EXPECT_EQ(out[1], 0x0082);
    EXPECT_EQ(out[1 + W / 8], 0x0109 >> 2);
}

TEST_F(CamlinkDecode, DecodersNeverWritePastTheBuffer)
{
    CameraSlot& s = One(5, 2);
    std::vector<int32_t> small(4, -1);
    DecodePixelsToResult(s, small.data(), small.size(), 1, 1, 7296, 5);  // would go to 3648
    DecodePixelsToResult(s, small.data(), small.size(), 0, 2, 7296, 5);  // second scan
    EXPECT_EQ(small, (std::vector<int32_t>{-1, -1, -1, -1}));
}

class CamlinkDefects : public CamlinkDecode {
protected:
    std::vector<int32_t> Corrected(CameraSlot& s, std::vector<int32_t> v)
    {
        CorrectDefects(s, v.data(), v.size());
        return v;
    }
    static std::vector<int32_t> Ramp(size_t n)
    {
        std::vector<int32_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(10 * i);
        return v;
    }
};

TEST_F(CamlinkDefects, LineDefectFileOfTheId)
{
    const std::string id = "TVCCAM-12-CLK00500-007-02-00001";
    WriteFile(id + ".erp", "Np=1\nErPixel0=5\n");
    EXPECT_FALSE(One(7, 2).DefectsPresent);  // a count of 1 lists nothing
    WriteFile(id + ".erp", "Np=3\nErPixel0=5\nErPixel1=0\nErPixel2=9999\n");
    CameraSlot& s = One(7, 2);
    ASSERT_TRUE(s.DefectsPresent);
    EXPECT_EQ(s.DefectPixels, (std::vector<int32_t>{5, 0}));  // outside the image: ignored
    std::vector<int32_t> v = Ramp(512);
    v[5] = 7;
    v[0] = 99;
    auto c = Corrected(s, v);
    EXPECT_EQ(c[5], 50);
    EXPECT_EQ(c[0], 10);  // at the border, the one neighbour there is
    WriteFile(id + ".erp", "Np=2\nErPixel0=5\nErPixel1=five\n");
    EXPECT_FALSE(One(7, 2).DefectsPresent);
}

TEST_F(CamlinkDefects, CameraDefectFileOfTheSerial)
{
    WriteFile("00001.cnf", "ErNp=2\nErPixel0=5\nErPixel1=8\n");
    CameraSlot& s = One(1, 2);
    s.Record.Scans = 2;
    std::vector<int32_t> v(2 * 3648, 100);
    v[5] = v[8] = v[3648 + 5] = 0;
    v[4] = 50;
    auto c = Corrected(s, v);
    EXPECT_EQ(c[5], 75);
    EXPECT_EQ(c[8], 100);
    EXPECT_EQ(c[3648 + 5], 100);

    WriteFile("00001.cnf", "ErNp=2\nErPixel0=5\nErPixel1=8\nErNCol=1\nErCol0=12\n");
    CameraSlot& t = One(1, 2);
    EXPECT_EQ(t.DefectPixels, (std::vector<int32_t>{5, 8, 12}));
    EXPECT_TRUE(t.DefectRows.empty());  // the one row entry is absent
    EXPECT_TRUE(t.DefectsPresent);

    // A pixel given as column and row; a bad pixel ends the pixels but not the columns.
    WriteFile("00001.cnf", "ErNp=3\nErPixel0=3,0\nErPixel1=x\nErPixel2=7\nErNCol=1\nErCol0=20\n");
    CameraSlot& u = One(1, 2);
    EXPECT_EQ(u.DefectPixels, (std::vector<int32_t>{3, 20}));
}

TEST_F(CamlinkDefects, CountsAreBoundedByTheImage)
{
    WriteFile("00001.cnf", "ErNp=2000000000\nErPixel0=5\nErNCol=-4\n");
    CameraSlot& s = One(1, 2);
    EXPECT_EQ(s.DefectPixels, (std::vector<int32_t>{5}));
    EXPECT_TRUE(s.DefectsPresent);
}

TEST_F(CamlinkDefects, Sensor15RowsAreAlwaysCopied)
{
    CameraSlot& s = One(15, 2);
    ASSERT_FALSE(s.DefectsPresent);
    const size_t P = 520, R = 580;
    ASSERT_EQ(s.Record.Pixels, 520);
    std::vector<int32_t> v = Ramp(P * R);
    auto c = Corrected(s, v);
    EXPECT_EQ(c[289 * P + 7], v[288 * P + 7]);
    EXPECT_EQ(c[290 * P + 7], v[291 * P + 7]);
    EXPECT_EQ(c[291 * P + 7], v[291 * P + 7]);
}

TEST_F(CamlinkDefects, FrontEndFileOfTheNewerControllers)
{
    CameraSlot& s = One(12, 4, 14);
    EXPECT_EQ(s.FrontEndGain, 0);
    EXPECT_EQ(LastMessage(), "File open error: File " + folder + "/00001.cnf not exist.");
    WriteFile("00001.cnf", "K2000=300\nOffset2000=-5\n");
    CameraSlot& t = One(12, 4, 14);
    EXPECT_EQ(t.FrontEndGain, 300 & 0xFF);
    EXPECT_EQ(t.FrontEndOffset, -5);
    EXPECT_EQ(LastMessage(), "");
}

namespace {

std::string DefectList(const std::string& countName, int64_t count, int n)
{
    std::string text = countName + "=" + std::to_string(count) + "\n";
    for (int i = 0; i < n; ++i) text += "ErPixel" + std::to_string(i) + "=" + std::to_string(3 * i) + "\n";
    return text;
}

}  // namespace

// Each defect file is read with work that grows with its lines, not with their square nor with
// the count it announces: N lines and 8N lines cost about eight times as much, where looking
// every entry up in the whole file would cost 64 times. The cost is what reading allocates, a
// count that is the same on any machine under any load; bench/camlink times the readers.
TEST_F(CamlinkDefects, ReadingADefectFileScalesWithItsLines)
{
    constexpr int N = 4000;
    CameraSlot& s = One(1, 2);
    s.Record.Pixels = 1024;
    s.Record.Rows = 1024;  // room for every position and every count below
    struct Reader {
        const char* name;
        std::function<void(int)> write;
        std::function<void()> read;
    };
    const Reader readers[] = {
        {"ID.erp", [&](int n) { WriteFile(s.Id + ".erp", DefectList("Np", n, n)); },
         [&] { ReadLineDefects(s); }},
        // A count far beyond the entries the file has.
        {"serial.cnf", [&](int n) { WriteFile("00001.cnf", DefectList("ErNp", 25 * n, n)); },
         [&] { ReadCameraDefects(s); }},
    };
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.name);
        std::map<int, scaling::HeapUse> use;
        for (const int n : {N, 8 * N}) {
            r.write(n);
            use[n] = scaling::HeapUseOf(r.read);
            ASSERT_EQ(s.DefectPixels.size(), static_cast<size_t>(n));
            EXPECT_EQ(s.DefectPixels[static_cast<size_t>(n) - 1], 3 * (n - 1));
            EXPECT_TRUE(s.DefectsPresent);
        }
        scaling::ExpectLinear([&](int n) { return static_cast<double>(use[n].allocations); }, N, "allocations");
        scaling::ExpectLinear([&](int n) { return static_cast<double>(use[n].bytes); }, N, "bytes allocated");
    }
}

TEST_F(CamlinkDefects, OnlyNumbersWrittenInDecimalNameEntries)
{
    // Names without regard to case, the first line of a name counts, and "ErPixel01" is no
    // entry: entry 1 is absent and lists nothing.
    WriteFile("00001.cnf", "ErNp=3\nerpixel0=5\nERPIXEL0=6\nErPixel01=9\nErPixel2=11\n");
    CameraSlot& s = One(1, 2);
    EXPECT_EQ(s.DefectPixels, (std::vector<int32_t>{5, 11}));
    // In the ID's file an absent entry abandons the list.
    WriteFile(s.Id + ".erp", "Np=3\nErPixel0=5\nErPixel01=9\nErPixel2=11\n");
    ReadLineDefects(s);
    EXPECT_FALSE(s.DefectsPresent);
    EXPECT_TRUE(s.DefectPixels.empty());
}
