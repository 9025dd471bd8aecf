#include "GuessPacing.h"

#include <algorithm>

namespace camremote {

GuessPacing::GuessPacing(Clock::duration first, Clock::duration most, size_t addresses, Clock::duration forget)
    : first_(std::clamp(first, Clock::duration::zero(), std::max(most, Clock::duration::zero()))),
      most_(std::max(most, Clock::duration::zero())),
      bound_(std::max<size_t>(addresses, 1)), forget_(forget)
{
}

GuessPacing::Clock::time_point GuessPacing::WrongProof(const std::string& address, Clock::time_point now)
{
    if (addresses_.size() >= bound_ && !addresses_.count(address)) {
        std::erase_if(addresses_, [&](const auto& a) { return now - a.second.last > forget_; });
        if (addresses_.size() >= bound_)
            addresses_.erase(std::min_element(addresses_.begin(), addresses_.end(), [](const auto& a, const auto& b) {
                return a.second.last < b.second.last;
            }));
    }
    Address& a = addresses_[address];
    if (a.guessed && now - a.last > forget_) a = {};
    a.last = now;
    if (!a.guessed) {
        a.guessed = true;
        a.next = first_;
        a.answered = now;
        return now;
    }
    // The wait is kept rather than the number of guesses, so that no count of guesses, however
    // long an address keeps guessing, can run past what it is held in.
    const Clock::duration wait = a.next;
    a.next = a.next > most_ / 2 ? most_ : 2 * a.next;
    // Answers to an address come one after another, but never further ahead than the longest wait.
    a.answered = std::min(std::max(now, a.answered) + wait, now + most_);
    return a.answered;
}

}  // namespace camremote
