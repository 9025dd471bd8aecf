// The sensitivity database file against bytes worked out from its layout, and every kind of damage.
#include "SensDBFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Each int becomes one char, so values 0 to 255 spell raw file bytes, zeros included.
std::string bytesOf(std::initializer_list<int> list)
{
    std::string out;
    for (int b : list) out += static_cast<char>(b);
    return out;
}

// One curve "A" with knots 400, 500, 600, 700 THz and sensitivities 1, 0.5, 0.25, 2: 118 bytes.
std::string golden()
{
    // A two-byte little-endian length, 0x1D = 29, precedes the 29 characters of the magic, so the
    // header is 31 bytes and the curve count starts at offset 31.
    std::string f = bytesOf({0x1D, 0x00}) + "LMVN Sensitivity Database 1.0";
    // Each count carries a four-byte sum of its own bytes: count 1 has sum 1, and the bytes FF FF
    // FF FF used below sum to 4 × 255 = 1020 = 0x3FC.
    f += bytesOf({0x01, 0, 0, 0, 0x01, 0, 0, 0});             // C = 1 and its sum
    f += bytesOf({0x01, 0x00}) + "A";                         // the name
    // The record begins at offset 39. The name length is at 39 and the name at 41. The knot count
    // is at 42 and its sum at 46. The frequencies fill 50 to 81, the sensitivities 82 to 113, and
    // the data sum sits at 114.
    f += bytesOf({0x04, 0, 0, 0, 0x04, 0, 0, 0});             // N = 4 and its sum
    f += bytesOf({0x00, 0x00, 0x90, 0x1E, 0xC4, 0xBC, 0xF6, 0x42}); // 4e14
    f += bytesOf({0x00, 0x00, 0x34, 0x26, 0xF5, 0x6B, 0xFC, 0x42}); // 5e14
    f += bytesOf({0x00, 0x00, 0xEC, 0x16, 0x93, 0x0D, 0x01, 0x43}); // 6e14
    f += bytesOf({0x00, 0x00, 0xBE, 0x9A, 0x2B, 0xE5, 0x03, 0x43}); // 7e14
    f += bytesOf({0, 0, 0, 0, 0, 0, 0xF0, 0x3F});             // 1
    f += bytesOf({0, 0, 0, 0, 0, 0, 0xE0, 0x3F});             // 0.5
    f += bytesOf({0, 0, 0, 0, 0, 0, 0xD0, 0x3F});             // 0.25
    f += bytesOf({0, 0, 0, 0, 0, 0, 0x00, 0x40});             // 2
    f += bytesOf({0x8F, 0x0E, 0x00, 0x00});                   // 3727, the sum of the 64 bytes
    return f;
}

struct Read {
    bool ok = false;
    std::vector<std::string> names;
    std::vector<std::unique_ptr<KSpecSensData>> curves;
};

Read read(const std::string& bytes)
{
    Read r;
    // The callback returns true so reading goes on; ok is the reader's verdict, and names and
    // curves keep whatever was read before a failure.
    r.ok = ReadSensDatabase(bytes, [&](std::string name, std::unique_ptr<KSpecSensData> curve) {
        r.names.push_back(std::move(name));
        r.curves.push_back(std::move(curve));
        return true;
    });
    return r;
}

TEST(SensDBFile, WritesTheGoldenBytesAndReadsThemBack)
{
    KSpecSensData curve;
    ASSERT_TRUE(curve.SetPoints({4e14, 5e14, 6e14, 7e14}, {1, 0.5, 0.25, 2}));
    std::string bytes;
    ASSERT_TRUE(WriteSensDatabase({{"A", &curve}}, bytes));
    ASSERT_EQ(bytes.size(), 118u);
    EXPECT_EQ(bytes, golden());

    Read r = read(golden());
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.names, std::vector<std::string>{"A"});
    EXPECT_EQ(r.curves[0]->Frequencies(), curve.Frequencies());
    EXPECT_EQ(r.curves[0]->Values(), curve.Values());
}

TEST(SensDBFile, ARecordWithTooFewKnotsKeepsTheDefaultCurve)
{
    // N = 2: two knots 5e14 and 6e14 with sensitivities 1 and 1.
    std::string f = bytesOf({0x1D, 0x00}) + "LMVN Sensitivity Database 1.0" + bytesOf({1, 0, 0, 0, 1, 0, 0, 0}) +
                    bytesOf({0x01, 0x00}) + "B" + bytesOf({2, 0, 0, 0, 2, 0, 0, 0});
    const std::string knots = bytesOf({0x00, 0x00, 0x34, 0x26, 0xF5, 0x6B, 0xFC, 0x42, 0x00, 0x00, 0xEC, 0x16, 0x93,
                                       0x0D, 0x01, 0x43, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
    // The data sum covers the 32 knot and value bytes, at most 32 × 255 = 8160, so it fits in the
    // two low bytes.
    unsigned sum = 0;
    for (unsigned char c : knots) sum += c;
    f += knots + bytesOf({int(sum & 0xFF), int(sum >> 8), 0, 0});
    Read r = read(f);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.names, std::vector<std::string>{"B"});
    // Two knots are too few for a spline, so the record is taken but its curve keeps the
    // frequencies of a new KSpecSensData.
    EXPECT_EQ(r.curves[0]->Frequencies(), KSpecSensData().Frequencies());
}

TEST(SensDBFile, EveryKindOfDamageIsRefusedAndCurvesBeforeItStay)
{
    // Two copies of the curve record after one header counting two curves.
    const std::string g = golden();
    const std::string head = g.substr(0, 31);
    const std::string record = g.substr(39);
    std::string two = head + bytesOf({2, 0, 0, 0, 2, 0, 0, 0}) + record + record;
    ASSERT_TRUE(read(two).ok);
    ASSERT_EQ(read(two).names.size(), 2u);

    struct Case {
        const char* what;
        std::string bytes;
        size_t kept;
    };
    std::vector<Case> cases;
    auto with = [](std::string s, size_t at, int byte) {
        s[at] = static_cast<char>(byte);
        return s;
    };
    cases.push_back({"another magic", with(g, 2, 'X'), 0});
    cases.push_back({"the count's sum", with(g, 35, 2), 0});
    // Count -1 with a matching sum, so only the sign itself can get it refused.
    cases.push_back({"a negative count", with(with(with(with(with(with(with(with(g, 31, 0xFF), 32, 0xFF), 33, 0xFF),
                                                                           34, 0xFF), 35, 0xFC), 36, 0x03), 37, 0), 38, 0),
                     0});
    // Count 64 with a matching sum, so only the file being too short for it gets it refused; the
    // knot count at 42 is tried the same way below.
    cases.push_back({"a count beyond the file", with(with(g, 31, 0x40), 35, 0x40), 0});
    cases.push_back({"the knot count's sum", with(g, 46, 5), 0});
    cases.push_back({"a knot count beyond the file", with(with(g, 42, 0x40), 46, 0x40), 0});
    // Offset 52 is inside the first frequency, so only the data sum notices the change.
    cases.push_back({"a knot value", with(g, 52, 0x91), 0});
    cases.push_back({"the knots' sum", with(g, 114, 0x90), 0});
    cases.push_back({"cut short", g.substr(0, 117), 0});
    cases.push_back({"cut in the name", g.substr(0, 40), 0});
    // The second record starts at 39 + 79 = 118, and 13 further is the same knot byte as 52 in the
    // first record, which is already delivered, hence one kept.
    cases.push_back({"damage in the second record", with(two, 39 + 79 + 13, 0x91), 1});
    for (const Case& c : cases) {
        Read r = read(c.bytes);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.names.size(), c.kept) << c.what;
    }

    // Knots that are not ascending have no spline, sums or not.
    KSpecSensData curve;
    std::string bytes;
    ASSERT_TRUE(WriteSensDatabase({{"A", &curve}}, bytes));
    std::string swapped = bytes;
    // The first two frequencies change places; their bytes, and so the sum, stay the same.
    std::swap_ranges(swapped.begin() + 50, swapped.begin() + 58, swapped.begin() + 58);
    EXPECT_FALSE(read(swapped).ok);
}

TEST(SensDBFile, AStoppedMergeEndsWithoutAnError)
{
    const std::string g = golden();
    std::string two = g.substr(0, 31) + bytesOf({2, 0, 0, 0, 2, 0, 0, 0}) + g.substr(39) + g.substr(39);
    int calls = 0;
    // The callback returns false on its first call, so reading stops after one curve and still
    // succeeds.
    EXPECT_TRUE(ReadSensDatabase(two, [&](std::string, std::unique_ptr<KSpecSensData>) { return ++calls < 1; }));
    EXPECT_EQ(calls, 1);
}

} // namespace
