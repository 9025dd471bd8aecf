#include "SyncEvent.h"
#include "ThreadState.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Runs `wait` with the common deadline and tells whether something ended it before then: a wait
// that nothing wakes still ends at its deadline, and may find its events set by then.
template <class Wait>
bool WokenBeforeTheDeadline(Wait wait)
{
    const auto start = std::chrono::steady_clock::now();
    wait(waiting::kDeadline);
    return std::chrono::steady_clock::now() - start < waiting::kDeadline;
}

} // namespace

TEST(SyncEvent, ManualResetStaysSetAutoResetReleasesOneWait)
{
    TSyncEvent manual(true, false), autoReset(false, false);
    EXPECT_FALSE(manual.Wait(0ms));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0ms));
    EXPECT_TRUE(manual.Wait(0ms));
    EXPECT_TRUE(manual.IsSet());
    manual.Reset();
    EXPECT_FALSE(manual.IsSet());

    autoReset.Set();
    EXPECT_TRUE(autoReset.Wait(0ms));
    EXPECT_FALSE(autoReset.IsSet());
    EXPECT_FALSE(autoReset.Wait(10ms));
}

// The other thread sets the event once this one sleeps in its wait, so the set must wake it; a
// wait that is never woken ends at the deadline and fails.
TEST(SyncEvent, WaitIsReleasedBySetFromAnotherThread)
{
    TSyncEvent ev(true, false);
    const pid_t waiter = threadstate::ThisThread();
    std::thread t([&] {
        waiting::Until([&] { return threadstate::AsleepOnAFutex(waiter); });
        ev.Set();
    });
    const bool woken = WokenBeforeTheDeadline([&](auto deadline) { EXPECT_TRUE(ev.Wait(deadline)); });
    EXPECT_TRUE(woken) << "the set did not wake the wait";
    t.join();
}

TEST(SyncEvent, WaitForAllNeedsEveryEventAtOnce)
{
    TSyncEvent a(true), b(false), c(true);
    TSyncEvent* list[] = {&a, &b, &c};
    a.Set();
    b.Set();
    EXPECT_EQ(TSyncEvent::WaitForAll(list, 10ms), TSyncEvent::WaitResult::TimedOut);
    // A timed-out wait consumes nothing.
    EXPECT_TRUE(b.IsSet());
    c.Set();
    EXPECT_EQ(TSyncEvent::WaitForAll(list, 0ms), TSyncEvent::WaitResult::Signaled);
    EXPECT_TRUE(a.IsSet());
    EXPECT_FALSE(b.IsSet());  // the auto-reset one was taken
    EXPECT_EQ(TSyncEvent::WaitForAll({}, 0ms), TSyncEvent::WaitResult::Signaled);
}

TEST(SyncEvent, WaitForAllEndsWhenCancelled)
{
    TSyncEvent a(true), b(true), cancel(true);
    TSyncEvent* list[] = {&a, &b};
    a.Set();
    const pid_t waiter = threadstate::ThisThread();
    std::thread t([&] {
        waiting::Until([&] { return threadstate::AsleepOnAFutex(waiter); });
        cancel.Set();
    });
    const bool woken = WokenBeforeTheDeadline([&](auto deadline) {
        EXPECT_EQ(TSyncEvent::WaitForAll(list, deadline, &cancel), TSyncEvent::WaitResult::Cancelled);
    });
    EXPECT_TRUE(woken) << "the cancel did not wake the wait";
    t.join();
}

TEST(SyncEvent, BarrierOfManyThreadsOpensOnlyWhenAllArrived)
{
    constexpr int n = 6;
    std::vector<std::unique_ptr<TSyncEvent>> events;
    std::vector<TSyncEvent*> list;
    for (int i = 0; i < n; ++i) {
        events.push_back(std::make_unique<TSyncEvent>(true, false));
        list.push_back(events.back().get());
    }
    std::atomic<int> arrived{0}, passed{0};
    // Each thread arrives once those before it sleep at the barrier (or, should it not hold them,
    // have passed it).
    std::vector<std::atomic<pid_t>> ids(n);
    std::vector<std::atomic<bool>> through(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            ids[i] = threadstate::ThisThread();
            waiting::Until([&] {
                for (int k = 0; k < i; ++k)
                    if (!through[k] && (ids[k] == 0 || !threadstate::AsleepOnAFutex(ids[k]))) return false;
                return true;
            });
            // Every thread must see all arrivals before it passes.
            arrived.fetch_add(1);
            list[i]->Set();
            const bool woken = WokenBeforeTheDeadline([&](auto deadline) {
                EXPECT_EQ(TSyncEvent::WaitForAll(list, deadline), TSyncEvent::WaitResult::Signaled);
            });
            EXPECT_TRUE(woken) << "thread " << i << " was not woken by the last arrival";
            EXPECT_EQ(arrived.load(), n);
            through[i] = true;
            passed.fetch_add(1);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(passed.load(), n);
}
