/*
 * Tests the dock panel data: layout bytes go to upper-case hex text followed by a four-byte
 * little-endian byte sum, and any flaw in that text is refused with one fixed message. Layout
 * entries are written as bytes and read back, and bytes that are cut short, too long or claim
 * impossible sizes are refused. A last test checks that reading a layout's text uses heap in
 * proportion to its size.
 */
#include "BadConfig.h"
#include "DockData.h"
#include "Scaling.h"

#include <gtest/gtest.h>

namespace {

// Returns the thrown message, or "accepted" when decoding throws nothing, so every bad case can be
// compared with one exact text.
std::string BadDataMessage(const std::string& text)
{
    try {
        DecodeDockPanelText(text);
    } catch (const EBadConfig& e) {
        return e.what();
    }
    return "accepted";
}

} // namespace

TEST(DockPanelText, RoundTripAddsALittleEndianByteSum)
{
    DockBytes layout = {0x00, 0x01, 0xFF, 0x80, 0x7F};
    std::string text = EncodeDockPanelText(layout);
    // Sum 0x01 + 0xFF + 0x80 + 0x7F = 0x1FF, stored low byte first; upper-case digits.
    EXPECT_EQ(text, "0001FF807FFF010000");
    EXPECT_EQ(DecodeDockPanelText(text), layout);
    EXPECT_TRUE(DecodeDockPanelText("").empty());
}

TEST(DockPanelText, ChecksumWrapsAtThirtyTwoBits)
{
    DockBytes big(0x1010102, 0xFF); // sum = 0xFF * 0x1010102 overflows 32 bits
    // Multiplying in 64 bits and then casting to 32 bits gives the wrapped sum the checksum must
    // equal.
    uint32_t expected = static_cast<uint32_t>(0xFFull * 0x1010102ull);
    EXPECT_EQ(DockDataChecksum(big), expected);
    DockBytes withSum = big;
    AppendDockDataChecksum(withSum);
    EXPECT_TRUE(CheckDockDataChecksum(withSum));
    EXPECT_EQ(withSum.size(), big.size());
}

TEST(DockPanelText, EveryFaultIsBadDockPanelData)
{
    std::string good = EncodeDockPanelText({0x12, 0xAB, 0x00});
    std::string changed = good;
    // Turns data byte 0x12 into 0x13, so the stored sum no longer matches the data.
    changed[1] = changed[1] == '2' ? '3' : '2';
    std::string lower = EncodeDockPanelText({0xAB});
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    std::string badSum = good;
    // The last 8 hex digits are the four-byte sum, so this flips a digit of the stored sum and
    // leaves the data as it was.
    badSum[good.size() - 8] = badSum[good.size() - 8] == '0' ? '1' : '0';
    const std::string cases[] = {
        "0A",                  // one byte cannot hold the checksum
        good + "0",            // odd length
        changed,               // one digit changed
        lower,                 // lower-case hex is refused
        badSum,                // stored sum differs
        "12G4000000",          // not a hex digit
        "123",                 // odd
        "00 0000",             // a blank
    };
    for (const std::string& text : cases)
        EXPECT_EQ(BadDataMessage(text), "Configuration file error!\nBad dock panel data.") << text;
}

TEST(DockLayout, RoundTripAndRefusesWhatDoesNotFit)
{
    std::vector<DockLayoutEntry> entries = {{"Annotation", 320}, {"Spectra", 0}, {"Engineering", -5}};
    DockBytes bytes = WriteDockLayout(entries);
    EXPECT_EQ(ReadDockLayout(bytes), entries);
    EXPECT_TRUE(ReadDockLayout(WriteDockLayout({})).empty());

    DockBytes truncated(bytes.begin(), bytes.end() - 1);
    DockBytes trailing = bytes;
    trailing.push_back(0);
    // Counts or name lengths far beyond the bytes that follow must be refused, not trusted.
    DockBytes hugeCount = {0xFF, 0xFF, 0xFF, 0x7F};
    DockBytes hugeName = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    for (const DockBytes& b : {truncated, trailing, hugeCount, hugeName, DockBytes{}}) {
        EXPECT_THROW(ReadDockLayout(b), EBadConfig);
    }
}


TEST(DockLayout, ReadingGrowsWithTheLayout)
{
    // The text for each size n, up to 12000 entries, is built outside the returned lambda, so only
    // its read is measured.
    scaling::ExpectLinearHeapUse(
        [](int n) {
            std::vector<DockLayoutEntry> entries;
            for (int i = 0; i < n; ++i) entries.push_back({"Window" + std::to_string(i), 100 + i % 50});
            std::string text = EncodeDockPanelText(WriteDockLayout(entries));
            return [text, n] { ASSERT_EQ(ReadDockLayoutText(text).size(), static_cast<size_t>(n)); };
        },
        12000);
}
