// Plug-ins that break the rules, driven through the real drivers list, channels list, channels and
// links: the program must stay whole whatever they do.
#include "LoopFixture.h"

#include <gmock/gmock.h>

#include <QCoreApplication>

#include <dlfcn.h>

#include <atomic>
#include <cmath>

using ::testing::ElementsAre;

namespace {

class RoguePluginTest : public LoopFixture {
protected:
    // One acquisition, ticked until the loop is idle again.
    bool runCycle()
    {
        if (!channels.Start(false, true)) return false;
        return tickUntil([this] { return !channels.IsRunning(); });
    }
    std::vector<std::string> statusLines;
    void collectStatus()
    {
        channels.OnStatusText = [this](const std::string& t) { statusLines.push_back(t); };
    }
};

} // namespace

TEST_F(RoguePluginTest, ASyncPointQueuedToTheWindowThreadNeverHoldsIt)
{
    // Recorded when the drivers list was made, at start-up.
    EXPECT_EQ(KDriverModule::WindowThread(), std::this_thread::get_id());
    TestPluginControl* queued = plugin("queued.so");
    queued->sync = TpSync::QueuedToWindow;
    queued->finish = TpFinish::UntilStopped;
    TestPluginControl* late = plugin("late.so");
    std::snprintf(late->name, sizeof late->name, "Late");
    late->sync = TpSync::Never;
    late->finish = TpFinish::UntilStopped;
    ASSERT_TRUE(drivers->LoadDriver(pathOf(queued), true));
    ASSERT_TRUE(drivers->LoadDriver(pathOf(late), true));
    ASSERT_TRUE(channels.Start(false, true));
    std::shared_ptr<DriverBarrier> barrier = drivers->EventArray();
    ASSERT_TRUE(barrier);

    // Should the window thread wait at the barrier, this lets it go at the deadline and the test
    // fails instead of hanging.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        waiting::Until([&] { return finished.load(); });
        barrier->Release();
    });
    waiting::Until([&] { return queued->syncReturns.load() != 0; },
                   [] {
                       QCoreApplication::processEvents();
                       std::this_thread::sleep_for(std::chrono::milliseconds(1));
                   });
    const bool releasedMeanwhile = barrier->IsReleased();
    // The module has arrived all the same; the other one has not.
    const bool queuedArrived = barrier->Events()[0]->IsSet(), lateArrived = barrier->Events()[1]->IsSet();
    finished = true;
    watchdog.join();

    EXPECT_EQ(queued->syncReturns.load(), 1);
    EXPECT_FALSE(releasedMeanwhile);
    EXPECT_TRUE(queuedArrived);
    EXPECT_FALSE(lateArrived);
    channels.Stop();
    EXPECT_TRUE(channels.IsIdle());
}

TEST_F(RoguePluginTest, ACallbackStormWithStaleUserValuesAcrossReloadsChangesNothingElse)
{
    TestPluginControl* c = plugin("storm.so");
    c->stormThreads = 3;
    c->stormRounds = 50;
    c->flags = LMVNDEV_FLAG_RECONFIGURABLE;
    ASSERT_TRUE(drivers->LoadDriver(pathOf(c), true));
    for (int load = 0; load < 3; ++load) {
        SCOPED_TRACE(load);
        for (int cycle = 0; cycle < 2; ++cycle) {
            c->dataBase = 10.0 * (2 * load + cycle);
            ASSERT_TRUE(runCycle());
            ASSERT_EQ(channels.Count(), 2);
            EXPECT_EQ(ch(1)->SpData.n_samples, 32);
            EXPECT_EQ(y(1, 5), c->dataBase + 1005.0);
        }
        // A reload of the same file: the storm now also calls with the values of modules gone.
        ASSERT_TRUE(drivers->ReconfigureModule(0));
    }
    EXPECT_GT(c->stormCallbacks.load(), 0);
    EXPECT_EQ(c->startCalls.load(), 6);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(RoguePluginTest, HangingLastCallsAreGivenUpOnAtTheEnd)
{
    struct Restore {
        std::chrono::milliseconds bound = TDriversList::EndBound;
        ~Restore()
        {
            TDriversList::EndBound = bound;
            TDriversList::EndBoundPassed = nullptr;
        }
    } restore;
    TDriversList::EndBound = std::chrono::milliseconds(1000);  // the time the message names
    for (TpHang where : {TpHang::Stop, TpHang::Done}) {
        const std::string call = where == TpHang::Stop ? "Stop" : "Done";
        SCOPED_TRACE(call);
        dialogs.shown.clear();
        TestPluginControl* c = plugin("hangs.so", call);
        TestPluginControl* fine = plugin("fine.so", call);
        std::snprintf(fine->name, sizeof fine->name, "Fine");
        c->finish = TpFinish::UntilStopped;
        TDriversList list(profile.get());
        ASSERT_TRUE(list.LoadDriver(pathOf(c), true));
        ASSERT_TRUE(list.LoadDriver(pathOf(fine), false));
        if (where == TpHang::Stop) {
            ASSERT_TRUE(list.StartAll());
        }
        c->hangIn = where;
        // The bound has passed for the plug-in once it is inside its hang, and only then; the one
        // that returns is waited for, whatever the machine's load.
        const KDriverModule* hanging = list.GetModule(0);
        const auto started = std::chrono::steady_clock::now();
        TDriversList::EndBoundPassed = [hanging, c, started](const KDriverModule& m) {
            return &m == hanging ? c->hangsEntered.load() > 0
                                 : std::chrono::steady_clock::now() > started + waiting::kDeadline;
        };

        EXPECT_THAT(list.FormDestroy(), ElementsAre("hangs.so"));
        EXPECT_EQ(list.Count(), 0);
        EXPECT_EQ(dialogs.lastText().toStdString(),
                  "hangs.so did not return from " + call + " within 1 s.\nThe program ends without unloading it.");
        EXPECT_TRUE(KDriverModule::AnyAbandoned());
        // The others are ended as usual.
        EXPECT_EQ(fine->doneCalls.load(), 1);

        c->releaseHang = true;
        EXPECT_TRUE(eventually([] { return KDriverModule::AbandonedCallsRunning() == 0; }));
        EXPECT_EQ(c->doneCalls.load(), 1);
    }
}

TEST_F(RoguePluginTest, AThreadLeftBehindAfterDoneRunsInCodeThatStaysMapped)
{
    TestPluginControl* c = plugin("linger.so");
    c->lingerAfterDone = true;
    ASSERT_TRUE(drivers->LoadDriver(pathOf(c), true));
    dropOwnHandle(c);
    drivers->UnloadDriver(0, true);
    EXPECT_EQ(c->doneCalls.load(), 1);
    void* still = dlopen(pathOf(c).c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(still, nullptr);
    dlclose(still);
    c->lingerGo = true;
    EXPECT_TRUE(eventually([c] { return c->lingerRuns.load() == 1; }));
    // Loaded again: the same mapping, with the plug-in's data as it was left.
    c->lingerAfterDone = false;
    ASSERT_TRUE(drivers->LoadDriver(pathOf(c), true));
    EXPECT_EQ(c->initCalls.load(), 2);
    EXPECT_TRUE(runCycle());
}

TEST_F(RoguePluginTest, ARecordRewrittenAfterLoadingIsNeverReadAgain)
{
    TestPluginControl* c = plugin("scramble.so");
    c->scrambleRecordInInit = true;  // and Init fails: the error box reads the name
    c->initStatus = 3;
    c->flags = LMVNDEV_FLAG_RECONFIGURABLE;
    ASSERT_TRUE(drivers->LoadDriver(pathOf(c), true));
    EXPECT_EQ(dialogs.lastText().toStdString(),
              "Tester device:\nERROR: Invalid responcse from hardware.\nTry to RESET driver. Ask hardware vendor "
              "support \nif this error will appear again.");
    KDriverModule* m = drivers->GetModule(0);
    EXPECT_EQ(m->GetName(), "Tester");
    EXPECT_EQ(m->GetChannelCount(), 2);
    c->initStatus = 0;
    ASSERT_TRUE(drivers->ResetModule(0));
    ASSERT_TRUE(runCycle());
    EXPECT_EQ(ch(0)->SpData.n_samples, 16);
    EXPECT_EQ(ch(1)->SpData.n_samples, 32);

    // Reconfigure reloads the plug-in, which reads its record anew.
    c->scrambleRecordInInit = false;
    c->channels = 3;
    ASSERT_TRUE(drivers->ReconfigureModule(0));
    EXPECT_EQ(drivers->GetModule(0)->GetChannelCount(), 3);
    EXPECT_EQ(channels.Count(), 3);
}

TEST_F(RoguePluginTest, NonFiniteSamplesAreRefusedAndTheLinksKeepTheLastGoodSpectrum)
{
    TestPluginControl* c = load();
    makeLinks(true);
    ASSERT_TRUE(links->Link(1, ch(0)));
    collectStatus();
    ASSERT_TRUE(runCycle());
    ASSERT_TRUE(links->HasNewData());
    ASSERT_TRUE(links->FetchSpectra(records, 5));
    EXPECT_EQ(records[0].y[3], 3.0);

    c->poisonAt = 3;
    c->poison = std::nan("");
    c->dataBase = 100;
    ASSERT_TRUE(runCycle());
    EXPECT_FALSE(links->HasNewData());
    EXPECT_THAT(statusLines,
                ElementsAre("Device:Tester<0>: Data refused: the spectrum holds values that are not finite numbers.",
                            "Device:Tester<1>: Data refused: the spectrum holds values that are not finite numbers."));
    EXPECT_TRUE(dialogs.shown.empty());
    ASSERT_TRUE(links->FetchSpectra(records, 5));
    EXPECT_EQ(records[0].y[3], 3.0);
    EXPECT_EQ(records[0].y[4], 4.0);
}

TEST_F(RoguePluginTest, AutorunGoesOnAndNamesTheSlotThatWaitsForAChannelWithoutData)
{
    TestPluginControl* c = load();
    TestPluginControl* idle = plugin("idle.so");
    std::snprintf(idle->name, sizeof idle->name, "Idle");
    ASSERT_TRUE(drivers->LoadDriver(pathOf(idle), false));  // not checked: its channels never deliver
    makeLinks(true);
    // The user connects Signal to a channel of the idle device.
    ASSERT_TRUE(links->Link(5, channels.FindChannel("Device:Idle<0>")));
    links->ConnectPending = true;
    collectStatus();
    ASSERT_TRUE(channels.Start(true, true));
    // The main window's links timer ticks along with the loop.
    EXPECT_TRUE(waiting::Until([c] { return c->startCalls.load() >= 5; },
                               [this] {
                                   tick();
                                   if (links->AutoUpdate && links->HasLinkedData() && links->HasNewData())
                                       links->FetchSpectra(records, 5);
                               }));
    EXPECT_THAT(statusLines, ElementsAre("Signal waits for Device:Idle<0>"));
    channels.Stop();
}

TEST_F(RoguePluginTest, EnableRulesAskNoPluginAndStopNothing)
{
    TestPluginControl* c = load();
    int polls = c->statusCalls.load();
    for (int i = 0; i < 30; ++i) {
        EXPECT_TRUE(channels.IsIdleAsReported());
        EXPECT_TRUE(channels.CanStartAsReported());
    }
    EXPECT_EQ(c->statusCalls.load(), polls);

    c->finish = TpFinish::UntilStopped;
    ASSERT_TRUE(channels.Start(false, true));
    // The plug-in fails; until the loop polls, nobody asks and nothing is stopped.
    c->pollsUntilFailure = 0;
    polls = c->statusCalls.load();
    const int stops = c->stopCalls.load();
    for (int i = 0; i < 30; ++i) {
        EXPECT_FALSE(channels.IsIdleAsReported());
        EXPECT_FALSE(channels.CanStartAsReported());
    }
    EXPECT_EQ(c->statusCalls.load(), polls);
    EXPECT_EQ(c->stopCalls.load(), stops);

    // The loop's own poll finds the failure; the rules follow what it found.
    tick();
    EXPECT_FALSE(channels.IsRunning());
    EXPECT_TRUE(channels.IsIdleAsReported());
    EXPECT_FALSE(channels.CanStartAsReported());
    EXPECT_EQ(dialogs.shown.size(), 1u);
}
