#pragma once
#include <chrono>
#include <optional>
#include <span>

// An event object in the manner of the Windows kernel events the acquisition code was designed
// around: manual-reset events stay set until cleared; auto-reset events release one waiter and
// clear themselves. Waits take an optional time-out (none = wait without bound) and may wait for
// all or for any of several events at once.
//
// All events share one process-wide mutex and condition variable. Events are few and are set
// rarely (a handful per acquisition), so the simplicity is worth more than the wake-ups; it also
// makes the multi-object waits atomic, as they must be for auto-reset events.
class TSyncEvent {
public:
    using Timeout = std::optional<std::chrono::milliseconds>;
    static constexpr std::nullopt_t Infinite = std::nullopt;

    explicit TSyncEvent(bool manualReset = true, bool initiallySet = false);
    ~TSyncEvent();
    TSyncEvent(const TSyncEvent&) = delete;
    TSyncEvent& operator=(const TSyncEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    bool IsManualReset() const { return manual_; }

    // True when the event was (or became) set; an auto-reset event is cleared by the wait.
    bool Wait(Timeout timeout = Infinite);

    enum class WaitResult { Signaled, Cancelled, TimedOut };

    // Waits until every event of the list is set at the same moment; then auto-reset events among
    // them are cleared together. `cancel`, when given and set, ends the wait early (Cancelled)
    // without consuming anything. An empty list is signalled at once.
    static WaitResult WaitForAll(std::span<TSyncEvent* const> events, Timeout timeout = Infinite,
                                 const TSyncEvent* cancel = nullptr);

private:
    const bool manual_;
    bool set_;
};
