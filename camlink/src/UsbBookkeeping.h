#pragma once
// The parts of the libusb back end that need no device: numbering the devices, and the ring of
// isochronous packets between the stream's transfers and the library's ring-buffer reads.
#include <compare>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <algorithm>
#include <vector>

namespace camlink {

// Where a device is plugged in: bus and port numbers from the root hub down.
struct PortPath {
    uint8_t bus = 0;
    std::vector<uint8_t> ports;
    bool operator==(const PortPath&) const = default;
    // Element by element: the library's memcmp shortcut for byte vectors trips a false
    // out-of-bounds warning in optimised builds.
    bool operator<(const PortPath& o) const
    {
        if (bus != o.bus) return bus < o.bus;
        return std::lexicographical_compare(ports.begin(), ports.end(), o.ports.begin(), o.ports.end(),
                                            [](uint8_t a, uint8_t b) { return a < b; });
    }
};

// Numbers 0..limit-1 for the devices present. Numbers of `previous` stay with their port paths
// (also for a device that is away for a moment, as a controller is while it renumerates after
// its firmware download); the devices without one get the lowest free numbers in the order of
// their paths. A fresh numbering passes an empty `previous`. Devices beyond `limit` get none.
std::map<PortPath, int> AssignNumbers(const std::map<PortPath, int>& previous, std::vector<PortPath> present,
                                      int limit);

// Packets that a stream delivered and no ring read has taken yet. Holds at most `capacity`
// packets: when reads fall behind the oldest are dropped, as a driver's ring overwrites them.
class IsoRing {
public:
    void Reset(size_t capacity, uint32_t packetSize);
    // One packet as the device delivered it: `data` holds its bytes (at most packetSize are kept).
    void Push(std::span<const uint8_t> data, uint32_t status);
    size_t Available() const;
    // Drops every packet held (the count of dropped packets stays).
    void Clear();
    // Takes up to `want` packets and writes them as a ring read returns them: k slots of
    // packetSize bytes (packet j at j x packetSize), then k descriptors of offset, length and
    // status (UInt32 little-endian each). Never writes past `out`; returns the bytes written,
    // (packetSize + 12) x k.
    size_t Take(uint32_t want, std::span<uint8_t> out);
    uint64_t Dropped() const;

private:
    struct Packet {
        std::vector<uint8_t> data;
        uint32_t status;
    };
    mutable std::mutex lock_;
    std::deque<Packet> packets_;
    size_t capacity_ = 0;
    uint32_t packetSize_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace camlink
