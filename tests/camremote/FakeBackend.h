#pragma once
// A camera behind the camera server for the tests: it measures when told to finish, and records
// what the server asked of it.
#include "RemoteServer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace camremote::test {

using namespace std::chrono_literals;

inline const std::string kId = "TVCCAM-12-CLK00500-001-02-00412";

class FakeBackend : public CameraBackend {
public:
    std::mutex lock;
    std::condition_variable changed;
    int inits = 0;
    std::vector<int32_t> resets;
    std::array<uint32_t, kParamCount> applied{};
    int32_t* buffer = nullptr;
    size_t samples = 0;
    // Status reads this without the lock; it starts at 3, Start sets 1, and finish or a reset that
    // succeeds sets 3 again.
    std::atomic<int32_t> state{3};
    // A camera that cannot be stopped: its reset fails and it goes on measuring.
    std::atomic<bool> resetFails{false};

    bool Init() override
    {
        std::lock_guard g(lock);
        ++inits;
        return true;
    }
    // Only index 0 is found, and GetID likewise answers only for index 0.
    bool HitTest(int32_t index) override { return index == 0; }
    bool Reset(int32_t index) override
    {
        std::lock_guard g(lock);
        // The index is recorded and waiters woken even when the reset then fails, so waitForReset
        // counts failed resets too.
        resets.push_back(index);
        changed.notify_all();
        if (resetFails) return false;
        state = 3;
        return true;
    }
    bool Apply(int32_t, std::array<uint32_t, kParamCount>& words) override
    {
        std::lock_guard g(lock);
        applied = words;
        // For example, lineRecord(100, 4) gives 100 * 1 * 4 = 400 samples for finish to write.
        samples = static_cast<size_t>(words[2]) * words[3] * words[6];
        return true;
    }
    bool Start(int32_t, int32_t* b) override
    {
        std::lock_guard g(lock);
        // Only the pointer is kept; finish writes samples values through it, so it must have room
        // for that many.
        buffer = b;
        state = 1;
        return true;
    }
    bool Status(int32_t, int32_t& s) override
    {
        s = state;
        return true;
    }
    bool GetID(int32_t index, std::string& id) override
    {
        if (index != 0) return false;
        id = kId;
        return true;
    }
    // The camera finishes: sample k holds 10 k.
    void finish()
    {
        std::lock_guard g(lock);
        // Sample 3, for instance, becomes 30.
        for (size_t k = 0; k < samples; ++k) buffer[k] = static_cast<int32_t>(10 * k);
        state = 3;
    }
    std::vector<int32_t> resetsSeen()
    {
        std::lock_guard g(lock);
        return resets;
    }
    std::array<uint32_t, kParamCount> appliedSeen()
    {
        std::lock_guard g(lock);
        return applied;
    }
    bool waitForReset(size_t count = 1)
    {
        std::unique_lock g(lock);
        // False when 20 s pass with fewer than count resets recorded.
        return changed.wait_for(g, 20s, [&] { return resets.size() >= count; });
    }
};

inline std::array<uint32_t, kParamCount> lineRecord(int32_t pixels, int32_t scans)
{
    std::array<uint32_t, kParamCount> w{};
    w[0] = 12;
    w[1] = 500;
    w[2] = static_cast<uint32_t>(pixels);
    w[3] = 1;
    w[6] = static_cast<uint32_t>(scans);
    float exposure = 20.0f;
    // Word 8 carries the float's bits unchanged.
    std::memcpy(&w[8], &exposure, 4);
    w[10] = 1;
    return w;
}

struct Logged {
    std::mutex lock;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> sink()
    {
        return [this](const std::string& s) {
            std::lock_guard g(lock);
            lines.push_back(s);
        };
    }
    size_t count(const std::string& text)
    {
        std::lock_guard g(lock);
        size_t n = 0;
        // Each line counts once, however often it holds the text.
        for (auto& l : lines) n += l.find(text) != std::string::npos;
        return n;
    }
    size_t size()
    {
        std::lock_guard g(lock);
        return lines.size();
    }
    // The lines from the `from`-th on that hold `text`.
    std::vector<std::string> linesFrom(size_t from, const std::string& text)
    {
        std::lock_guard g(lock);
        std::vector<std::string> found;
        for (size_t k = from; k < lines.size(); ++k)
            if (lines[k].find(text) != std::string::npos) found.push_back(lines[k]);
        return found;
    }
    std::string all()
    {
        std::lock_guard g(lock);
        std::string s;
        for (auto& l : lines) s += l + "\n";
        return s;
    }
};

}  // namespace camremote::test
