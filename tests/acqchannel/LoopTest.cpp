// The acquisition loop driven tick by tick over the test plug-in, with real modules and channels.
#include "AcqChannel.h"
#include "ChannelsList.h"
#include "DriversList.h"
#include "LoopFixture.h"
#include "SpectraLinks.h"

#include <chrono>
#include <thread>

namespace {

// Ticks call AcquisitionTimerTimer directly, so each test decides how often the loop steps.
class LoopTest : public LoopFixture {};

} // namespace

// The cycle repeats until the channel with the largest count has it: counts 2 and 3 take 3 starts.
TEST_F(LoopTest, AccumulationCyclesRunUntilEveryChannelHasItsCount)
{
    TestPluginControl* c = load();
    ch(0)->NAccumulations = 2;
    ch(1)->NAccumulations = 3;
    ASSERT_TRUE(channels.Start(false, true));
    EXPECT_TRUE(channels.IsRunning());
    EXPECT_FALSE(channels.IsIdle());
    // Acquisition k delivers samples 10k + 1000·channel + i.
    ASSERT_TRUE(tickUntil([&] {
        // dataBase is 10 times the start count when each acquisition is read, so acquisition k
        // delivers 10k.
        c->dataBase = 10.0 * c->startCalls.load();
        return !channels.IsRunning();
    }));
    EXPECT_EQ(c->startCalls.load(), 3);
    EXPECT_FALSE(channels.Acquiring);
    // The values imply averaging. Channel 0 averages acquisitions 1 and 2: (10 + 20) / 2 = 15, so
    // sample i is 15 + i. Channel 1 averages 10, 20 and 30 to 20, plus its 1000 offset, giving
    // 1020 + i.
    for (int i : {0, 7, 15}) EXPECT_DOUBLE_EQ(y(0, i), 15.0 + i) << i;
    for (int i : {0, 31}) EXPECT_DOUBLE_EQ(y(1, i), 1020.0 + i) << i;
    EXPECT_TRUE(ch(0)->NewData);
    EXPECT_TRUE(ch(1)->NewData);
    EXPECT_TRUE(drivers->IsAccumulationComplete());
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(channels.IsIdle());
}

// Without AutoUpdate, the tick that ends a cycle also starts the next: the start count rises by
// exactly one in the tick that sets NewData, and Acquiring stays true.
TEST_F(LoopTest, AutorunWithoutAutomaticUpdateRestartsAtTheTickThatEndsACycle)
{
    TestPluginControl* c = load();
    makeLinks(false);
    links->Link(1, ch(0));
    ASSERT_TRUE(channels.Start(true, true));
    int cycles = 0;
    ASSERT_TRUE(tickUntil([&] {
        const int before = c->startCalls.load();
        // Clearing the mark before each tick lets its return show the tick in which a cycle ended.
        ch(0)->NewData = false;
        tick();
        if (ch(0)->NewData) {
            ++cycles;
            EXPECT_EQ(c->startCalls.load(), before + 1);
            EXPECT_TRUE(channels.IsRunning());
            EXPECT_TRUE(channels.Acquiring);
        }
        return cycles == 3;
    }));
    channels.Stop();
    EXPECT_FALSE(channels.IsRunning());
    EXPECT_FALSE(channels.Autorun);
    EXPECT_TRUE(channels.IsIdle());
    // Stop clears Autorun and switches the timer off, which is the last switch recorded.
    EXPECT_FALSE(timerSwitches.back());
}

// With AutoUpdate and a linked channel, the loop stays running but starts no new acquisition until
// FetchSpectra takes the data. The next tick after the fetch restarts it.
TEST_F(LoopTest, AutorunWithAutomaticUpdateWaitsUntilTheLinksTookTheData)
{
    TestPluginControl* c = load();
    makeLinks(true);
    links->Link(1, ch(0));
    ASSERT_TRUE(channels.Start(true, true));
    ASSERT_TRUE(tickUntil([&] { return ch(0)->NewData; }));
    EXPECT_EQ(c->startCalls.load(), 1);
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(c->startCalls.load(), 1);
    EXPECT_TRUE(channels.IsRunning());  // waiting for the links
    EXPECT_FALSE(channels.Acquiring);
    EXPECT_FALSE(links->CanRestartAcquisition());

    ASSERT_TRUE(links->FetchSpectra(records, 5));
    EXPECT_EQ(records[0].n_samples, 16);
    tick();
    EXPECT_EQ(c->startCalls.load(), 2);
    EXPECT_TRUE(channels.Acquiring);
}

TEST_F(LoopTest, StopInTheMiddleEndsTheCycleSoLaterChangesReachTheLinks)
{
    TestPluginControl* c = load();
    makeLinks(true);
    links->Link(1, ch(0));
    // Only the fetch's side effect matters, clearing the marks, so its result is forced true.
    // ConnectPending is then cleared so HasNewData reflects the channel alone.
    ASSERT_TRUE(links->FetchSpectra(records, 5) || true);
    links->ConnectPending = false;

    const int stopsBefore = c->stopCalls.load();
    // A Stop while idle does not reach the plug-in's stop.
    channels.Stop();  // idle: nothing to stop
    EXPECT_EQ(c->stopCalls.load(), stopsBefore);

    // With UntilStopped the plug-in never finishes, so the count stays at 3. The links see no new
    // data until Stop zeroes it and completes the accumulation.
    c->finish = TpFinish::UntilStopped;
    ch(0)->NAccumulations = 3;
    ASSERT_TRUE(channels.Start(true, true));
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_TRUE(channels.IsRunning());
    EXPECT_EQ(ch(0)->AccumulationsLeft(), 3);
    EXPECT_FALSE(links->HasNewData());  // still accumulating

    channels.Stop();
    EXPECT_FALSE(channels.IsRunning());
    EXPECT_FALSE(channels.Autorun);
    EXPECT_EQ(ch(0)->AccumulationsLeft(), 0);
    EXPECT_TRUE(drivers->IsAccumulationComplete());
    EXPECT_GT(c->stopCalls.load(), stopsBefore);
    EXPECT_TRUE(dialogs.shown.empty());

    // A channel with data whose calibration changes now is taken by the next links tick.
    c->finish = TpFinish::Done;
    // A second cycle with one accumulation gives data, and the fetch takes it. A
    // started-then-stopped cycle follows, and a calibration change after it must still show up as
    // new data.
    ASSERT_TRUE(channels.Start(false, true));
    ch(0)->NAccumulations = 1;
    ASSERT_TRUE(tickUntil([&] { return !channels.IsRunning(); }));
    ASSERT_TRUE(ch(0)->HasData());
    ASSERT_TRUE(links->FetchSpectra(records, 5));
    c->finish = TpFinish::UntilStopped;
    ch(0)->NAccumulations = 2;
    ASSERT_TRUE(channels.Start(false, true));
    channels.Stop();
    ASSERT_TRUE(ch(0)->SetCalibration(1, 0, 3e14, 1e11, 0));
    EXPECT_TRUE(links->HasNewData());
}

// The refused start happens once. Later ticks do not retry despite Autorun, an error box is shown,
// and every channel's remaining count, ch(1)'s too, drops to 0.
TEST_F(LoopTest, AStartTheSourceRefusesEndsTheLoopWithNoCycleOpen)
{
    TestPluginControl* c = load();
    c->startStatus = LMVNDEV_STATUS_INVALID_PARAMS;
    ch(0)->NAccumulations = 3;
    ASSERT_TRUE(channels.Start(true, true));
    ASSERT_TRUE(tickUntil([&] { return !channels.IsRunning(); }));
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(c->startCalls.load(), 1);
    EXPECT_FALSE(channels.Acquiring);
    EXPECT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(ch(0)->AccumulationsLeft(), 0);
    EXPECT_EQ(ch(1)->AccumulationsLeft(), 0);
    EXPECT_TRUE(drivers->IsAccumulationComplete());
}

// The module is loaded unchecked, so nothing can start and the plug-in is never asked.
TEST_F(LoopTest, StartNeedsACheckedReadyModule)
{
    TestPluginControl* c = plugin("tp.so");
    ASSERT_TRUE(drivers->LoadDriver(pathOf(c), false));
    EXPECT_FALSE(channels.CanStart());
    EXPECT_FALSE(channels.Start(true, true));
    EXPECT_EQ(c->startCalls.load(), 0);
    EXPECT_FALSE(channels.IsRunning());
}

// Each channel's fetch fails, giving one box per channel titled with its name. The cycle does not
// retry, and no data is marked new.
TEST_F(LoopTest, AFailedFetchEndsTheLoopWithOneBoxPerChannel)
{
    TestPluginControl* c = load();
    c->dataShortBy = 1;
    ch(0)->NAccumulations = 3;
    ASSERT_TRUE(channels.Start(true, true));
    ASSERT_TRUE(tickUntil([&] { return !channels.IsRunning(); }));
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(c->startCalls.load(), 1);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].text.toStdString(), "Device:Tester<0>: Unable to get channel data!");
    EXPECT_EQ(dialogs.shown[1].text.toStdString(), "Device:Tester<1>: Unable to get channel data!");
    EXPECT_EQ(ch(0)->AccumulationsLeft(), 0);
    EXPECT_FALSE(ch(0)->NewData);
}

// The failed fetch belongs to the first module's cycle. Once that module is unchecked, the second
// module's two-accumulation cycle runs both starts and adds no boxes.
TEST_F(LoopTest, AnOldFailedFetchOfAChannelNoLongerAcquiredDoesNotEndLaterCycles)
{
    TestPluginControl* first = load();
    first->dataShortBy = 1;
    ASSERT_TRUE(channels.Start(false, true));
    ASSERT_TRUE(tickUntil([&] { return !channels.IsRunning(); }));
    ASSERT_EQ(dialogs.shown.size(), 2u);
    // The failing module is unchecked; another one takes over.
    drivers->SetChecked(0, false);
    TestPluginControl* second = plugin("tp2.so");
    ASSERT_TRUE(drivers->LoadDriver(pathOf(second), true));
    ASSERT_EQ(channels.Count(), 4);
    ch(2)->NAccumulations = 2;
    ASSERT_TRUE(channels.Start(false, true));
    ASSERT_TRUE(tickUntil([&] { return !channels.IsRunning(); }));
    EXPECT_EQ(second->startCalls.load(), 2);
    EXPECT_TRUE(ch(2)->NewData);
    EXPECT_EQ(dialogs.shown.size(), 2u);
}

// The failing cycle's dataBase 500 never reaches the channel: sample 3 keeps its earlier value and
// NewData stays false.
TEST_F(LoopTest, ASourceErrorEndsTheLoopAndTheChannelsKeepTheirData)
{
    TestPluginControl* c = load();
    ASSERT_TRUE(channels.Start(false, true));
    ASSERT_TRUE(tickUntil([&] { return !channels.IsRunning(); }));
    ch(0)->NewData = false;
    const double before = y(0, 3);

    c->finish = TpFinish::Failed;
    c->dataBase = 500;
    ASSERT_TRUE(channels.Start(true, true));
    ASSERT_TRUE(tickUntil([&] { return !channels.IsRunning(); }));
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(c->startCalls.load(), 2);
    EXPECT_FALSE(dialogs.shown.empty());
    EXPECT_FALSE(ch(0)->NewData);
    EXPECT_DOUBLE_EQ(y(0, 3), before);
}

// ch(0) needs one acquisition and ch(1) three. The links report nothing new while ch(1) still
// accumulates, even though ch(0) already has its data.
TEST_F(LoopTest, LinksReportNoNewDataWhileAnotherChannelAccumulates)
{
    TestPluginControl* c = load();
    makeLinks(false);
    links->Link(1, ch(0));
    links->Link(5, ch(1));
    ch(1)->NAccumulations = 3;
    ASSERT_TRUE(channels.Start(false, true));
    ASSERT_TRUE(tickUntil([&] { return ch(0)->NewData; }));
    EXPECT_TRUE(channels.IsRunning());
    EXPECT_FALSE(links->HasNewData());
    ASSERT_TRUE(tickUntil([&] { return !channels.IsRunning(); }));
    EXPECT_TRUE(links->HasNewData());
    EXPECT_EQ(c->startCalls.load(), 3);
}

namespace {

// An error box that, like a modal box's own event loop, lets the acquisition timer tick while open.
class TickingDialogs : public ScriptedDialogs {
public:
    // Each box runs two nested ticks before it is recorded, as a modal box's event loop would.
    explicit TickingDialogs(TChannelsList& list) : list_(list) {}
    int message(const QString& text, MsgType type, int buttons, QWidget* parent, const QString& caption) override
    {
        list_.AcquisitionTimerTimer();
        list_.AcquisitionTimerTimer();
        return ScriptedDialogs::message(text, type, buttons, parent, caption);
    }

private:
    TChannelsList& list_;
};

} // namespace

TEST_F(LoopTest, TicksWhileAnErrorBoxIsOpenDoNotRunTheStepAgain)
{
    TestPluginControl* c = load();
    TickingDialogs boxes(channels);
    c->dataShortBy = 1;
    ASSERT_TRUE(channels.Start(true, true));
    ASSERT_TRUE(tickUntil([&] { return !channels.IsRunning(); }));
    EXPECT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(c->startCalls.load(), 1);
    // The nested ticks add nothing: one start and one fetch per channel, so 2 fetches for 2
    // channels.
    EXPECT_EQ(c->dataCalls.load(), 2);
}
