/*
 * Keeps a log from growing with notes that can come without bound. Note writes a line whole when
 * the interval since the last whole line is over, first writing the sum of those counted before
 * it; otherwise it only counts the note under its kind. SumUp and Due let a caller's timer write
 * that sum once it is due. All state sits under one mutex, and sumUp expects it held.
 */
#include "SummedLog.h"

#include <algorithm>
#include <utility>

namespace camremote {

SummedLog::SummedLog(std::function<void(const std::string&)> say, std::chrono::milliseconds interval, std::string what,
                     std::vector<std::string> kinds)
    : say_(std::move(say)), interval_(interval), what_(std::move(what)), kinds_(std::move(kinds)), counts_(kinds_.size())
{
}

void SummedLog::Note(size_t kind, const std::string& text)
{
    std::lock_guard g(lock_);
    const Clock::time_point now = Clock::now();
    // next_ starts at the clock's epoch, so the first note is always logged whole.
    if (now < next_) {
        ++counts_[kind];
        ++unlogged_;
        return;
    }
    sumUp();
    if (say_) say_(text);
    next_ = now + interval_;
}

void SummedLog::SumUp(bool now)
{
    std::lock_guard g(lock_);
    if (unlogged_ == 0 || (!now && Clock::now() < next_)) return;
    sumUp();
}

Clock::time_point SummedLog::Due() const
{
    std::lock_guard g(lock_);
    return unlogged_ ? next_ : Clock::time_point::max();
}

std::string Counted(uint64_t n, const char* what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

void SummedLog::sumUp()
{
    if (unlogged_ == 0) return;
    // E.g. with what_ "refusals", two of kind 0 and one of kind 1 read "3 more refusals, not
    // logged one by one: 2 ..., 1 ..."; kinds counted zero times are left out.
    std::string line = std::to_string(unlogged_) + " more " + what_ + ", not logged one by one:";
    const char* between = " ";
    for (size_t k = 0; k < counts_.size(); ++k) {
        if (counts_[k] == 0) continue;
        line += between + std::to_string(counts_[k]) + " " + kinds_[k];
        between = ", ";
    }
    if (say_) say_(line);
    unlogged_ = 0;
    std::fill(counts_.begin(), counts_.end(), 0);
}

}  // namespace camremote
