#pragma once
// Waiting for what another thread, a plug-in or the event loop brings about. A test waits on the
// condition itself, never for a time that happens to be long enough: the deadline only ends a wait
// that a fault would make endless, and lies far beyond what any machine needs, however loaded, so
// that it fails no sound test.
#include <chrono>
#include <functional>
#include <thread>

namespace waiting {

// Far beyond what a sound test waits on a loaded machine, and well inside CTest's time-out.
inline constexpr std::chrono::seconds kDeadline{120};

// Runs `step` (a poll, a tick of a timer, a turn of the event loop) until `done` holds; false when
// the deadline passed first.
inline bool Until(const std::function<bool()>& done, const std::function<void()>& step)
{
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        step();
    }
    return true;
}

// Polls `done` while other threads work.
inline bool Until(const std::function<bool()>& done)
{
    return Until(done, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}

} // namespace waiting
