/*
 * Checks USB bookkeeping without hardware. AssignNumbers builds a map from bus-and-port paths to
 * device numbers, taking the previous map, the paths present now and a limit. IsoRing is a
 * fixed-size packet ring whose Take writes packet slots followed by descriptors. A last test only
 * checks that the libusb driver refuses out-of-range instance numbers.
 */
#include <gtest/gtest.h>

#include "UsbBookkeeping.h"

using namespace camlink;

namespace {
PortPath P(uint8_t bus, std::vector<uint8_t> ports) { return {bus, std::move(ports)}; }
}  // namespace

TEST(CamlinkDeviceNumbering, FreshNumbersFollowBusAndPortPath)
{
    // Fresh numbers follow bus, then port path compared element by element, with a path before any
    // path it prefixes: {2} comes before {2, 3}.
    auto n = AssignNumbers({}, {P(2, {1}), P(1, {4}), P(1, {2, 3}), P(1, {2})}, 12);
    EXPECT_EQ(n[P(1, {2})], 0);
    EXPECT_EQ(n[P(1, {2, 3})], 1);
    EXPECT_EQ(n[P(1, {4})], 2);
    EXPECT_EQ(n[P(2, {1})], 3);
}

TEST(CamlinkDeviceNumbering, ADeviceKeepsItsNumberWhileItRenumerates)
{
    auto first = AssignNumbers({}, {P(1, {1}), P(1, {2}), P(1, {3})}, 12);
    // The controller on port 2 is away for a moment after its firmware download...
    auto away = AssignNumbers(first, {P(1, {1}), P(1, {3})}, 12);
    // The absent device's number 1 stays reserved, so the new device gets 3 and the returning one
    // gets its 1 back.
    EXPECT_EQ(away[P(1, {3})], 2);
    // ...and a device plugged in meanwhile does not take its number.
    auto plugged = AssignNumbers(away, {P(1, {1}), P(1, {3}), P(1, {0})}, 12);
    EXPECT_EQ(plugged[P(1, {0})], 3);
    auto back = AssignNumbers(plugged, {P(1, {1}), P(1, {2}), P(1, {3}), P(1, {0})}, 12);
    EXPECT_EQ(back[P(1, {2})], 1);
}

TEST(CamlinkDeviceNumbering, NoMoreThanTheLimit)
{
    std::vector<PortPath> many;
    for (uint8_t i = 0; i < 14; ++i) many.push_back(P(1, {i}));
    // Ports 0 to 11 fill the twelve numbers, and ports 12 and 13 get none.
    auto n = AssignNumbers({}, many, 12);
    EXPECT_EQ(n.size(), 12u);
    EXPECT_EQ(n.count(P(1, {13})), 0u);
}

namespace {
uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    // Reads four bytes little-endian. The cast keeps a top byte of 128 or more out of signed int
    // overflow.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
}  // namespace

TEST(CamlinkIsoRing, ReadsReturnSlotsThenDescriptors)
{
    IsoRing ring;
    // Four packets of up to 8 bytes each.
    ring.Reset(4, 8);
    ring.Push(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}, 0);  // longer than a packet: cut
    ring.Push(std::vector<uint8_t>{0xA, 0xB}, 0);
    ring.Push(std::vector<uint8_t>{}, 0xE);
    std::vector<uint8_t> out(2 * 20, 0xFF);
    // Each packet takes 20 bytes of output, an 8-byte slot plus a 12-byte descriptor, so 40 bytes
    // fit two of the five asked for. Slots come first (bytes 0 to 15), then descriptors from 16.
    ASSERT_EQ(ring.Take(5, out), 40u);  // room for two only
    EXPECT_EQ(out[7], 8);
    EXPECT_EQ(out[8], 0xA);
    // Slot padding is written as 0 over the 0xFF fill.
    EXPECT_EQ(out[10], 0);  // the rest of a short packet's slot
    EXPECT_EQ(U32(out, 16), 0u);
    EXPECT_EQ(U32(out, 20), 8u);
    EXPECT_EQ(U32(out, 28), 8u);  // second descriptor: offset 8, length 2
    EXPECT_EQ(U32(out, 32), 2u);
    EXPECT_EQ(ring.Available(), 1u);
    std::vector<uint8_t> one(20);
    EXPECT_EQ(ring.Take(1, one), 20u);
    EXPECT_EQ(U32(one, 12), 0u);
    // The descriptor's third word carries Push's second argument, and the empty packet's length is
    // 0.
    EXPECT_EQ(U32(one, 16), 0xEu);
    EXPECT_EQ(ring.Take(1, one), 0u);
}

TEST(CamlinkIsoRing, AFullRingDropsTheOldest)
{
    IsoRing ring;
    ring.Reset(2, 4);
    // Capacity 2, so pushing a third packet drops packet 1.
    for (uint8_t i = 1; i <= 3; ++i) ring.Push(std::vector<uint8_t>{i}, 0);
    EXPECT_EQ(ring.Dropped(), 1u);
    std::vector<uint8_t> out(32);
    // Each packet here takes 32 / 2 = 16 bytes, a 4-byte slot plus a 12-byte descriptor, which
    // puts the second slot at offset 4.
    EXPECT_EQ(ring.Take(2, out), 32u);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[4], 3);
}

#include "LibUsbDriver.h"

TEST(CamlinkLibUsb, InstancesOutsideTheTableDoNotOpen)
{
    auto driver = MakeLibUsbDriver();
    // Valid instances run from 0 to kMaxInstances - 1, and no attached device is needed for the
    // out-of-range ones to fail.
    driver->Rescan();
    EXPECT_EQ(driver->Open(-1), nullptr);
    EXPECT_EQ(driver->Open(kMaxInstances), nullptr);
}
