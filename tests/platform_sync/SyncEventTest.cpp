#include "SyncEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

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

TEST(SyncEvent, WaitIsReleasedBySetFromAnotherThread)
{
    TSyncEvent ev(true, false);
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        ev.Set();
    });
    EXPECT_TRUE(ev.Wait());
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
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        cancel.Set();
    });
    EXPECT_EQ(TSyncEvent::WaitForAll(list, TSyncEvent::Infinite, &cancel), TSyncEvent::WaitResult::Cancelled);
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
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * i));
            // Every thread must see all arrivals before it passes.
            arrived.fetch_add(1);
            list[i]->Set();
            TSyncEvent::WaitForAll(list);
            EXPECT_EQ(arrived.load(), n);
            passed.fetch_add(1);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(passed.load(), n);
}
