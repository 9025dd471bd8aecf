#include "SyncEvent.h"

#include <condition_variable>
#include <mutex>

namespace {

struct Hub {
    std::mutex mutex;
    std::condition_variable changed;
};

Hub& hub()
{
    // A plain static: a plug-in carries its own copy of this code, and its hub must go with it
    // when the plug-in is unloaded.
    static Hub h;
    return h;
}

// Runs `ready` under the hub's lock until it answers true, the deadline passes or (optionally) the
// cancel test answers true. Returns 0 when ready, 1 when cancelled, 2 on time-out.
template <class Ready, class Cancelled>
int waitOn(std::unique_lock<std::mutex>& lock, TSyncEvent::Timeout timeout, Ready ready, Cancelled cancelled)
{
    Hub& h = hub();
    auto done = [&] { return ready() || cancelled(); };
    if (timeout) {
        if (!h.changed.wait_for(lock, *timeout, done)) return 2;
    } else {
        h.changed.wait(lock, done);
    }
    return ready() ? 0 : 1;
}

} // namespace

TSyncEvent::TSyncEvent(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}

TSyncEvent::~TSyncEvent() = default;

void TSyncEvent::Set()
{
    Hub& h = hub();
    {
        std::lock_guard lock(h.mutex);
        set_ = true;
    }
    h.changed.notify_all();
}

void TSyncEvent::Reset()
{
    std::lock_guard lock(hub().mutex);
    set_ = false;
}

bool TSyncEvent::IsSet() const
{
    std::lock_guard lock(hub().mutex);
    return set_;
}

bool TSyncEvent::Wait(Timeout timeout)
{
    std::unique_lock lock(hub().mutex);
    if (waitOn(lock, timeout, [this] { return set_; }, [] { return false; }) != 0) return false;
    if (!manual_) set_ = false;
    return true;
}

TSyncEvent::WaitResult TSyncEvent::WaitForAll(std::span<TSyncEvent* const> events, Timeout timeout,
                                              const TSyncEvent* cancel)
{
    std::unique_lock lock(hub().mutex);
    auto all = [&] {
        for (TSyncEvent* e : events)
            if (e && !e->set_) return false;
        return true;
    };
    int r = waitOn(lock, timeout, all, [&] { return cancel && cancel->set_; });
    if (r == 1) return WaitResult::Cancelled;
    if (r == 2) return WaitResult::TimedOut;
    for (TSyncEvent* e : events)
        if (e && !e->manual_) e->set_ = false;
    return WaitResult::Signaled;
}

