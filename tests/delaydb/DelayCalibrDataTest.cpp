/*
 * Tests the delay calibration database reader and writer, and the TDelayCalibrData curve. The
 * format cases compare the writer's output and a golden file with a hand-built 87-byte image. They
 * then check that damage, truncation, forged counts and non-finite knots all make
 * ReadDelayDatabase fail. The reader passes each decoded curve and its name to a callback, which
 * can return false to stop, and stopping still counts as success. The curve cases cover the
 * default single knot, the quadratic fit C0 + C1·x + C2·x² in hertz through the knots, argument
 * checks, and frequency and wavelength units.
 */
#include "DelayCalibrData.h"

#include "DbStream.h"
#include "lmvn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Turns each pair of hex digits into one byte, and a lone trailing digit is dropped.
std::string Hex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// One curve "A" with the knots 500 THz / 1000 fs and 600 THz / 1200 fs, laid out by hand.
const std::string kOneCurveA = Hex("1e00"
                                   "44656c61792043616c6962726174696f6e2044617461626173652031" "2e30" // magic
                                   "01000000" "01000000"     // one curve, its sum
                                   "0100" "41"               // "A"
                                   "02000000" "02000000"     // two knots, their sum
                                   "00003426f56bfc42" "0000ec16930d0143" // 5e14, 6e14 Hz
                                   "0000000000408f40" "0000000000c09240" // 1000, 1200 fs
                                   "7f070000");              // 1919

// Keeps the overall result together with every curve the callback received, so curves delivered
// before a failure stay visible.
struct Read {
    bool ok = false;
    std::vector<std::string> names;
    std::vector<std::unique_ptr<TDelayCalibrData>> curves;
};

Read ReadAll(std::string_view bytes, int stopAfter = -1)
{
    Read r;
    r.ok = ReadDelayDatabase(bytes, [&](std::string name, std::unique_ptr<TDelayCalibrData> c) {
        r.names.push_back(std::move(name));
        r.curves.push_back(std::move(c));
        // Returning false once stopAfter curves have arrived asks the reader to stop, and the
        // default -1 never stops it.
        return stopAfter < 0 || int(r.names.size()) < stopAfter;
    });
    return r;
}

std::unique_ptr<TDelayCalibrData> Curve(std::vector<double> x, std::vector<double> y)
{
    auto c = std::make_unique<TDelayCalibrData>();
    EXPECT_TRUE(c->SetPoints(std::move(x), std::move(y)));
    return c;
}

// Produces the pair the format uses for a count: the 32-bit value followed by the ByteSum of its
// four bytes.
std::string Count(std::int32_t n)
{
    TByteWriter w;
    w.PutInt32(n);
    w.PutUInt32(ByteSum(w.Bytes().data(), 4));
    return w.Take();
}

// The two-byte length prefix and the 30-character magic text. The s suffix keeps the embedded zero
// byte in the string.
const std::string kHeader = "\x1e\x00"s + "Delay Calibration Database 1.0";

} // namespace

TEST(DelayDBFile, OneCurveIsStoredAsTheEightySevenBytesWorkedOutByHand)
{
    // 87 = 2 + 30 + 8 + 3 + 8 + 32 + 4: the length prefix, the magic text, the curve count and its
    // sum, the name with its two-byte length, the knot count and its sum, four doubles, and the
    // knot sum.
    ASSERT_EQ(kOneCurveA.size(), 87u);
    auto a = Curve({5e14, 6e14}, {1000, 1200});
    std::string bytes;
    ASSERT_TRUE(WriteDelayDatabase({{"A", a.get()}}, bytes));
    EXPECT_EQ(bytes, kOneCurveA);

    std::ifstream f(MORVA_TEST_DATA "/delaydb/OneCurveA.DDB", std::ios::binary);
    std::string golden((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(golden, kOneCurveA);

    Read r = ReadAll(kOneCurveA);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.names, std::vector<std::string>{"A"});
    EXPECT_EQ(r.curves[0]->X(), (std::vector<double>{5e14, 6e14}));
    EXPECT_EQ(r.curves[0]->Y(), (std::vector<double>{1000, 1200}));
    // The slope is (1200 − 1000) / (6e14 − 5e14) = 2e-12, and C0 = 1000 − 2e-12 · 5e14 = 0.
    EXPECT_DOUBLE_EQ(r.curves[0]->C1, 2e-12);
    EXPECT_NEAR(r.curves[0]->C0, 0, 1e-9);
}

TEST(DelayDBFile, ManyCurvesRoundTripInOrderWithLongNames)
{
    auto a = Curve({4e14, 5e14, 6e14}, {1000, 1100, 1300});
    TDelayCalibrData one;
    std::string longName(300, 'n'); // beyond the 257 characters older readers held
    std::string bytes;
    // An empty name, a UTF-8 name and a 300-character name all come back unchanged and in order.
    ASSERT_TRUE(WriteDelayDatabase({{"", &one}, {"b\xC3\xA9", a.get()}, {longName, &one}}, bytes));
    Read r = ReadAll(bytes);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.names, (std::vector<std::string>{"", "b\xC3\xA9", longName}));
    EXPECT_EQ(r.curves[1]->X(), a->X());
    EXPECT_EQ(r.curves[2]->X(), one.X());

    std::string tooLong;
    // 70000 characters do not fit the two-byte name length, so the write fails.
    EXPECT_FALSE(WriteDelayDatabase({{std::string(70000, 'x'), &one}}, tooLong));
}

TEST(DelayDBFile, EverySingleFlippedByteOutsideTheNameIsRefused)
{
    // The offset of the only name character: the length prefix, the magic text, the curve count
    // with its sum, then the name length.
    const size_t nameAt = 2 + 30 + 8 + 2;
    for (size_t i = 0; i < kOneCurveA.size(); ++i) {
        if (i == nameAt) continue; // the name's characters carry no sum
        // Flipping the low bit, the high bit and all bits means every byte outside the name must
        // be covered by a sum, a length or the magic comparison.
        for (unsigned char mask : {0x01, 0x80, 0xFF}) {
            std::string damaged = kOneCurveA;
            damaged[i] = static_cast<char>(damaged[i] ^ mask);
            EXPECT_FALSE(ReadAll(damaged).ok) << "offset " << i << " mask " << int(mask);
        }
    }
}

TEST(DelayDBFile, EveryTruncationIsRefused)
{
    // Every prefix shorter than the full image must fail, the empty one included.
    for (size_t n = 0; n < kOneCurveA.size(); ++n)
        EXPECT_FALSE(ReadAll(std::string_view(kOneCurveA).substr(0, n)).ok) << n;
}

TEST(DelayDBFile, ForgedCountsAreRefusedWithoutAllocating)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::string nameA = "\x01\x00" "A"s;
    // The four doubles and their sum, with the header, curve count, name, knot count and knot sum
    // left off.
    const std::string knots = kOneCurveA.substr(2 + 30 + 8 + 3 + 8);
    const Case cases[] = {
        {"negative curve count", kHeader + Count(-1)},
        {"curve count beyond the file", kHeader + Count(0x7FFFFFFF) + nameA},
        {"negative knot count", kHeader + Count(1) + nameA + Count(-2) + "\0\0\0\0"s},
        {"knot count beyond the file", kHeader + Count(1) + nameA + Count(0x10000000) + knots},
        {"name longer than the file", kHeader + Count(1) + "\xFF\xFF" "A"s + Count(0) + "\0\0\0\0"s},
        {"another magic", "\x1e\x00"s + "Delay Calibration Database 2.0" + Count(0)},
        {"the sensitivity magic length", "\x1f\x00"s + "Delay Calibration Database 1.0" + Count(0)},
    };
    // Each forged count carries a matching sum, so only the sign, a size check against the bytes
    // left, or the magic comparison can refuse it.
    for (const Case& c : cases) EXPECT_FALSE(ReadAll(c.bytes).ok) << c.what;
}

TEST(DelayDBFile, KnotsThatAreNotFiniteAreDamageEvenWithAMatchingSum)
{
    TByteWriter w;
    w.PutBytes(kHeader.data(), kHeader.size());
    std::string c1 = Count(1), n2 = Count(2);
    w.PutBytes(c1.data(), c1.size());
    WriteCountedString(w, "A");
    w.PutBytes(n2.data(), n2.size());
    size_t start = w.Bytes().size();
    for (double v : {5e14, std::numeric_limits<double>::quiet_NaN(), 1000.0, 1200.0}) w.PutDouble(v);
    // The sum covers the 32 knot bytes, NaN included, so only the finiteness check can refuse this
    // record.
    w.PutUInt32(ByteSum(w.Bytes().data() + start, 32));
    EXPECT_FALSE(ReadAll(w.Bytes()).ok);
}

TEST(DelayDBFile, CurvesBeforeTheDamageAreHandedOverAndARecordWithoutKnotsKeepsTheDefault)
{
    auto a = Curve({5e14, 6e14}, {1000, 1200});
    std::string bytes;
    ASSERT_TRUE(WriteDelayDatabase({{"A", a.get()}, {"B", a.get()}}, bytes));
    std::string damaged = bytes;
    damaged[damaged.size() - 10] ^= 0x04; // inside the second curve's delays
    Read r = ReadAll(damaged);
    EXPECT_FALSE(r.ok);
    // The undamaged first curve still reaches the callback before the read fails on the second.
    EXPECT_EQ(r.names, std::vector<std::string>{"A"});

    // Zero knots followed by a zero sum form a valid record, and the curve keeps its default knot
    // and C0 of 1500.
    std::string empty = kHeader + Count(1) + "\x01\x00" "Z"s + Count(0) + "\0\0\0\0"s;
    Read e = ReadAll(empty);
    ASSERT_TRUE(e.ok);
    ASSERT_EQ(e.curves.size(), 1u);
    EXPECT_EQ(e.curves[0]->X(), std::vector<double>{TDelayCalibrData::kDefaultX});
    EXPECT_EQ(e.curves[0]->C0, 1500);

    // The receiver may stop the reading (a Cancel); that is no failure.
    Read stopped = ReadAll(bytes, 1);
    EXPECT_TRUE(stopped.ok);
    EXPECT_EQ(stopped.names.size(), 1u);
}

TEST(TDelayCalibrData, NewCurveHasTheDefaultKnotFittedAsAConstant)
{
    TDelayCalibrData c;
    // A new curve has one knot, fitted as the constant 1500. Unit 2 reads this knot back as 600
    // (nanometres), since c / 4.99654e14 Hz ≈ 600 nm.
    EXPECT_EQ(c.FNPoints(), 1);
    EXPECT_DOUBLE_EQ(c.X()[0], 4.996540966666667e14);
    EXPECT_EQ(c.C0, 1500);
    EXPECT_EQ(c.C1, 0);
    EXPECT_EQ(c.C2, 0);
    double x, y;
    ASSERT_TRUE(c.GetPoint(0, x, y, 2));
    EXPECT_NEAR(x, 600, 1e-9);
    EXPECT_EQ(y, 1500);
}

TEST(TDelayCalibrData, ThreeKnotsGiveTheParabolaThroughThem)
{
    TDelayCalibrData c;
    // In unit 0 (THz) the knots 400, 500 and 600 get delays 1000, 1100 and 1300. At 550 THz the
    // parabola gives 5e-27·3.025e29 − 3.5e-12·5.5e14 + 1600 = 1187.5.
    ASSERT_TRUE(c.ChangePoint(0, 400, 1000, 0));
    ASSERT_TRUE(c.InsertPoint(500, 1100, 0));
    ASSERT_TRUE(c.InsertPoint(600, 1300, 0));
    EXPECT_NEAR(c.C2, 5e-27, 1e-36);
    EXPECT_NEAR(c.C1, -3.5e-12, 1e-21);
    EXPECT_NEAR(c.C0, 1600, 1e-6);
    EXPECT_NEAR(c.Evaluate(550, 0), 1187.5, 1e-6);
    // Two knots at one frequency: the first knot's delay.
    TDelayCalibrData same;
    // Equal frequencies give no slope, so the fit falls back to the first knot's delay as a
    // constant.
    ASSERT_TRUE(same.SetPoints({5e14, 5e14}, {1000, 1200}));
    EXPECT_EQ(same.C0, 1000);
    EXPECT_EQ(same.C1, 0);
}

TEST(TDelayCalibrData, KnotEditsCheckTheirArguments)
{
    TDelayCalibrData c;
    // Empty or mismatched arrays are refused, and each refused edit leaves the single default knot
    // in place.
    EXPECT_FALSE(c.SetPoints({}, {}));
    EXPECT_FALSE(c.SetPoints({1, 2}, {1}));
    EXPECT_FALSE(c.InsertPoint(0, 1, 0));      // 0 THz does not convert
    EXPECT_FALSE(c.InsertPoint(500, 1, 9));    // no such unit
    EXPECT_FALSE(c.ChangePoint(1, 500, 1, 0)); // no such knot
    EXPECT_FALSE(c.DeletePoint(0));            // the last knot stays
    EXPECT_EQ(c.FNPoints(), 1);
    double x, y;
    EXPECT_FALSE(c.GetPoint(-1, x, y, 0));
    EXPECT_EQ(c.Evaluate(0, 0), 1.0);

    ASSERT_TRUE(c.InsertPoint(500, 1000, 0));
    // Deleting index 0 removes the default knot, leaving 5e14 Hz and refitting C0 to its delay of
    // 1000.
    ASSERT_TRUE(c.DeletePoint(0));
    EXPECT_EQ(c.X(), std::vector<double>{5e14});
    EXPECT_EQ(c.C0, 1000);
}

TEST(TDelayCalibrData, RangeIsAscendingInEveryUnit)
{
    TDelayCalibrData c;
    // The knots are given out of order, yet GetRange returns lo ≤ hi. In the wavelength unit lo
    // comes from the highest frequency.
    ASSERT_TRUE(c.SetPoints({6e14, 4e14, 5e14}, {1, 2, 3}));
    double lo, hi;
    ASSERT_TRUE(c.GetRange(lo, hi, 0));
    EXPECT_DOUBLE_EQ(lo, 400);
    EXPECT_DOUBLE_EQ(hi, 600);
    ASSERT_TRUE(c.GetRange(lo, hi, 2)); // a wavelength unit swaps the ends
    EXPECT_NEAR(lo, 299792458.0 / 6e14 * 1e9, 1e-9);
    EXPECT_NEAR(hi, 299792458.0 / 4e14 * 1e9, 1e-9);
}
