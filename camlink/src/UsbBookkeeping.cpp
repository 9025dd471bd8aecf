/*
 * Keeps device numbers tied to USB port paths across rescans, and buffers isochronous packets
 * between a stream and the ring-buffer reads. AssignNumbers is a pure function of the previous map
 * and the paths now present. IsoRing guards its deque, capacity, packet size and drop count with
 * one mutex, so Push on the stream side and Take on the reader side may run on different threads.
 * Reset has to come first: at capacity 0 every push is discarded.
 */
#include "UsbBookkeeping.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace camlink {

std::map<PortPath, int> AssignNumbers(const std::map<PortPath, int>& previous, std::vector<PortPath> present,
                                      int limit)
{
    std::map<PortPath, int> numbers;
    std::set<int> taken;
    for (const auto& [path, number] : previous)
        if (number >= 0 && number < limit && taken.insert(number).second) numbers[path] = number;
    std::sort(present.begin(), present.end());
    // Sorting and removing duplicates give each path at most one new number, handed out in path
    // order.
    present.erase(std::unique(present.begin(), present.end()), present.end());
    int next = 0;
    for (const PortPath& p : present) {
        if (numbers.count(p)) continue;
        while (taken.count(next)) ++next;
        // Once the free numbers are used up, every later path goes without one.
        if (next >= limit) break;
        numbers[p] = next;
        taken.insert(next);
    }
    return numbers;
}

void IsoRing::Reset(size_t capacity, uint32_t packetSize)
{
    std::lock_guard g(lock_);
    packets_.clear();
    capacity_ = capacity;
    packetSize_ = packetSize;
    dropped_ = 0;
}

void IsoRing::Push(std::span<const uint8_t> data, uint32_t status)
{
    std::lock_guard g(lock_);
    if (capacity_ == 0) return;
    if (packets_.size() == capacity_) {
        packets_.pop_front();
        ++dropped_;
    }
    const size_t n = std::min<size_t>(data.size(), packetSize_);
    packets_.push_back({std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)), status});
}

void IsoRing::Clear()
{
    std::lock_guard g(lock_);
    packets_.clear();
}

size_t IsoRing::Available() const
{
    std::lock_guard g(lock_);
    return packets_.size();
}

uint64_t IsoRing::Dropped() const
{
    std::lock_guard g(lock_);
    return dropped_;
}

size_t IsoRing::Take(uint32_t want, std::span<uint8_t> out)
{
    std::lock_guard g(lock_);
    const size_t per = static_cast<size_t>(packetSize_) + 12;
    // k is the smallest of want, the packets held, and the whole records of packetSize + 12 bytes
    // that fit; with packetSize 100, a 500-byte out holds at most 4.
    const size_t k = std::min({static_cast<size_t>(want), packets_.size(), out.size() / per});
    for (size_t j = 0; j < k; ++j) {
        const Packet& p = packets_[j];
        uint8_t* slot = out.data() + j * packetSize_;
        if (!p.data.empty()) std::memcpy(slot, p.data.data(), p.data.size());
        std::memset(slot + p.data.size(), 0, packetSize_ - p.data.size());
        // The descriptors start after all k data slots. The shifts write little-endian bytes
        // whatever the host's byte order.
        uint8_t* d = out.data() + k * packetSize_ + j * 12;
        const uint32_t fields[3] = {static_cast<uint32_t>(j * packetSize_), static_cast<uint32_t>(p.data.size()), p.status};
        for (int f = 0; f < 3; ++f)
            for (int b = 0; b < 4; ++b) d[4 * f + b] = static_cast<uint8_t>(fields[f] >> (8 * b));
    }
    packets_.erase(packets_.begin(), packets_.begin() + static_cast<std::ptrdiff_t>(k));
    return k * per;
}

}  // namespace camlink
