/*
 * Tests the byte-stream helpers: a 32-bit unsigned byte sum, a little-endian writer, a reader that
 * refuses any read the remaining bytes cannot satisfy, and strings prefixed by a 16-bit length.
 * The writer's output is fed back into a reader, so a round trip checks both ends at once. A
 * failed read is expected to leave both its target and the reader's offset as they were.
 */
#include "DbStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

TEST(DbStream, ByteSumAddsBytesAsUnsignedAndWrapsAt32Bits)
{
    const unsigned char bytes[] = {0x01, 0xFF, 0x80, 0x00};
    // 0xFF and 0x80 count as 255 and 128, not as negative signed chars.
    EXPECT_EQ(ByteSum(bytes, 4), 1u + 255u + 128u);
    EXPECT_EQ(ByteSum(bytes, 0), 0u);
    // 2^24 + 1 bytes of 0xFF: 4278190335 fits; one more block of that passes 2^32 and wraps.
    std::string ff((1u << 24) + 1, '\xFF');
    EXPECT_EQ(ByteSum(ff.data(), ff.size()), 255u * ((1u << 24) + 1));
    std::string more(2 * ff.size(), '\xFF');
    // Twice the block is 8556380670; less 2^32 that is 4261413374, the wrapped sum expected here.
    EXPECT_EQ(ByteSum(more.data(), more.size()), static_cast<std::uint32_t>(255ull * more.size()));
}

TEST(DbStream, WriterLaysFieldsOutLittleEndian)
{
    TByteWriter w;
    w.PutUInt16(0x1E);
    w.PutInt32(-2);
    w.PutUInt32(1919);
    w.PutDouble(5e14);
    // -2 is FE FF FF FF in two's complement and 1919 is 0x77F; the double's bytes come lowest
    // first as well.
    EXPECT_EQ(w.Bytes(), "\x1E\x00"s
                         "\xFE\xFF\xFF\xFF"s
                         "\x7F\x07\x00\x00"s
                         "\x00\x00\x34\x26\xF5\x6B\xFC\x42"s);
}

TEST(DbStream, CountedStringsRoundTripAndRefuseWhatTheLengthCannotHold)
{
    TByteWriter w;
    ASSERT_TRUE(WriteCountedString(w, "A"));
    ASSERT_TRUE(WriteCountedString(w, ""));
    std::string longest(0xFFFF, 'n');
    ASSERT_TRUE(WriteCountedString(w, longest));
    // 0x10000 does not fit the 16-bit length, so the write is refused and, as the size check below
    // shows, appends nothing.
    EXPECT_FALSE(WriteCountedString(w, std::string(0x10000, 'x')));
    EXPECT_EQ(w.Bytes().substr(0, 5), "\x01\x00"s "A" "\x00\x00"s);
    // 2+1 for "A", 2+0 for the empty string, then 2 plus 0xFFFF for the longest.
    EXPECT_EQ(w.Bytes().size(), 5u + 2 + 0xFFFF);

    TByteReader r(w.Bytes());
    std::string s;
    ASSERT_TRUE(ReadCountedString(r, s));
    EXPECT_EQ(s, "A");
    ASSERT_TRUE(ReadCountedString(r, s));
    EXPECT_EQ(s, "");
    // A name longer than any fixed buffer comes back whole.
    ASSERT_TRUE(ReadCountedString(r, s));
    EXPECT_EQ(s, longest);
    EXPECT_EQ(r.Remaining(), 0u);
}

TEST(DbStream, ReadsCutShortFailAndLeaveThePosition)
{
    const std::string data = "\x05\x00" "abc"s;
    TByteReader r(data);
    std::string s = "kept";
    EXPECT_FALSE(ReadCountedString(r, s));
    EXPECT_EQ(s, "kept");
    // The length prefix alone was readable, yet the offset stays at 0: the read is all or nothing.
    EXPECT_EQ(r.Offset(), 0u);

    std::uint32_t u;
    std::int32_t i;
    double d;
    TByteReader three(std::string_view("\x01\x02\x03", 3));
    EXPECT_FALSE(three.GetUInt32(u));
    EXPECT_FALSE(three.GetInt32(i));
    EXPECT_FALSE(three.GetDouble(d));
    EXPECT_EQ(three.Offset(), 0u);
    std::uint16_t h;
    // Three bytes suffice for 16 bits; little-endian 01 02 reads as 0x0201.
    EXPECT_TRUE(three.GetUInt16(h));
    EXPECT_EQ(h, 0x0201);
    // Only one byte is left.
    EXPECT_FALSE(three.GetUInt16(h));
}

TEST(DbStream, DoubleArraysAreCheckedAgainstWhatRemainsBeforeAllocating)
{
    TByteWriter w;
    w.PutDouble(1000);
    w.PutDouble(-0.5);
    TByteReader r(w.Bytes());
    std::vector<double> v;
    // A forged count far beyond the file must fail without trying to allocate it.
    EXPECT_FALSE(r.GetDoubles(std::size_t(1) << 60, v));
    // Three doubles need 24 bytes and only 16 remain.
    EXPECT_FALSE(r.GetDoubles(3, v));
    // The failed reads left the vector untouched.
    EXPECT_TRUE(v.empty());
    ASSERT_TRUE(r.GetDoubles(2, v));
    EXPECT_EQ(v, (std::vector<double>{1000, -0.5}));
}
