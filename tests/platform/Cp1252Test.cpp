/*
 * Checks the byte and code point mapping both ways, including that every byte survives a round
 * trip.
 */
#include "Cp1252.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp1252, MapsBothWays)
{
    EXPECT_EQ(DecodeCp1252(0x80), 0x20AC);
    EXPECT_EQ(DecodeCp1252(0x81), 0x81);
    EXPECT_EQ(DecodeCp1252(0xE9), 0xE9);
    EXPECT_EQ(EncodeCp1252(0x20AC), 0x80);
    EXPECT_EQ(EncodeCp1252(0x0178), 0x9F);
    // A code point with no byte gives -1.
    EXPECT_EQ(EncodeCp1252(0x03A9), -1);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(EncodeCp1252(DecodeCp1252(static_cast<unsigned char>(b))), b);
}

} // namespace
