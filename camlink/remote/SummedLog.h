#pragma once
// Lines of the camera server's log about things that can come any number of times: one is logged
// whole at most once in an interval, and the others in that interval are only counted, by their
// kind, and summed up in one line once the interval is up. So the log grows by a bounded amount
// whatever comes. Used from several threads.
#include "RemoteProtocol.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace camremote {

class SummedLog {
public:
    // `say` writes a line; `what` names the things counted ("refusals"), and `kinds` how the sum
    // names each kind of them ("turned away for want of room").
    SummedLog(std::function<void(const std::string&)> say, std::chrono::milliseconds interval, std::string what,
              std::vector<std::string> kinds);

    // One of kind `kind`, told by `text`: logged whole when no line was logged whole within the
    // interval (after the sum of those counted before it), else counted.
    void Note(size_t kind, const std::string& text);
    // Logs the sum of those counted once the interval is up, or at once with `now`.
    void SumUp(bool now);
    // When the sum is due; the clock's end when nothing is counted.
    Clock::time_point Due() const;

private:
    void sumUp();  // with the lock held

    const std::function<void(const std::string&)> say_;
    const std::chrono::milliseconds interval_;
    const std::string what_;
    const std::vector<std::string> kinds_;
    mutable std::mutex lock_;
    Clock::time_point next_{};  // no line is logged whole before this
    long unlogged_ = 0;
    std::vector<long> counts_;  // by kind
};

// "1 call", "3 calls": a count of `what` for the log.
std::string Counted(uint64_t n, const char* what);

}  // namespace camremote
