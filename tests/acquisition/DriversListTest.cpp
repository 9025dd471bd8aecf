/*
 * Checks TDriversList and its window TDriversListForm: reading the DriversList section of the
 * profile, loading, moving, checking, reconfiguring and removing drivers with the profile
 * rewritten after each change, and acquiring with several plug-ins at once. ReadDriverEntries
 * turns the section into path and check-box pairs, which FormCreate loads in order. StartAll
 * starts every checked module only when all of them are ready, and a shared barrier holds each
 * plug-in's thread at its synchronisation point until every started module has arrived there or
 * ended. The acquisition tests then check that stopping, a failure, an unload or the list's
 * destruction each release any waiting thread.
 */
#include "DriversList.h"
#include "DriversListWnd.h"
#include "HostFixture.h"
#include "Scaling.h"
#include "ThreadState.h"
#include "lmvn.h"

#include <QLabel>
#include <QApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace {

class DriversListTest : public HostTest {
protected:
    // Writes the count and the DriverN keys in the form the list itself writes.
    void writeList(const std::vector<std::string>& entries)
    {
        profile->WriteInteger("DriversList", "DriversCount", static_cast<int>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i)
            profile->WriteString("DriversList", "Driver" + std::to_string(i), entries[i]);
    }
    // "?" stands for a missing key, which tells an absent entry apart from an empty one.
    std::string entry(int i) { return profile->ReadString("DriversList", "Driver" + std::to_string(i), "?"); }
    // The plug-in's thread has reported its synchronisation point and sleeps: held at the barrier,
    // or past it (its callback returned) and asleep in the rest of its acquisition.
    static bool SleepsAfterItsSynchronisationPoint(TestPluginControl* c)
    {
        // Both conditions need syncSentNs, so a thread that has not yet reached its
        // synchronisation point never counts.
        return c->syncSentNs.load() != 0 &&
               (c->syncReturns.load() != 0 || threadstate::AsleepOnAFutex(c->workerThread.load()));
    }
};

} // namespace

TEST_F(DriversListTest, ProfileListIsLoadedAndWrittenBack)
{
    TestPluginControl* a = plugin("a.so");
    TestPluginControl* b = plugin("b.so");
    TestPluginControl* c = plugin("c.so");
    c->nullInfo = true;
    // The empty entry is skipped, a path without ",1" is unchecked and c's record is refused, so
    // two modules remain.
    writeList({pathOf(a), "", pathOf(b) + ",1", pathOf(c) + ",1"});
    {
        TDriversList list(profile.get());
        list.FormCreate();
        ASSERT_EQ(list.Count(), 2);
        EXPECT_EQ(list.ItemPath(0), pathOf(a));
        EXPECT_FALSE(list.IsChecked(0));  // a path without a second item is unchecked
        EXPECT_TRUE(list.IsChecked(1));
        // Each module's Enabled flag follows its check box.
        EXPECT_FALSE(list.GetModule(0)->Enabled);
        EXPECT_TRUE(list.GetModule(1)->Enabled);
        EXPECT_EQ(list.GetModule(2), nullptr);
        EXPECT_EQ(dialogs.shown.size(), 1u);  // the one that is no driver
        // The last loaded driver is selected, and the status line describes it.
        EXPECT_EQ(list.Selection(), 1);
        EXPECT_EQ(list.StatusLine(), "Device: Tester [2 channel(s)] - OK");

        // Saving writes the check state explicitly as ",0" or ",1" and only as many keys as there
        // are modules.
        list.SaveProfile();
        EXPECT_EQ(profile->ReadInteger("DriversList", "DriversCount", -1), 2);
        EXPECT_EQ(entry(0), pathOf(a) + ",0");
        EXPECT_EQ(entry(1), pathOf(b) + ",1");
        EXPECT_EQ(entry(2), "?");

        // Moving keeps the check box and rewrites the order.
        EXPECT_TRUE(list.MoveUp());
        EXPECT_EQ(list.Selection(), 0);
        EXPECT_EQ(entry(0), pathOf(b) + ",1");
        EXPECT_EQ(entry(1), pathOf(a) + ",0");
        EXPECT_FALSE(list.MoveUp());
        list.SetChecked(1, true);
        EXPECT_TRUE(list.GetModule(1)->Enabled);
        EXPECT_EQ(entry(1), pathOf(a) + ",1");

        // The same file name from another folder is refused.
        TestPluginControl* dup = plugin("a.so", "elsewhere");
        dialogs.shown.clear();
        // Drivers are compared by file name, so a.so from another folder is refused with a dialog
        // before its plug-in is initialised.
        EXPECT_FALSE(list.LoadDriver(pathOf(dup), true));
        EXPECT_EQ(dialogs.lastText(), "a.so is already loaded.");
        EXPECT_EQ(dup->initCalls.load(), 0);
    }
    // The list's end writes every channel section and ends every plug-in.
    EXPECT_EQ(a->doneCalls.load(), 1);
    EXPECT_EQ(b->doneCalls.load(), 1);
    EXPECT_NE(std::find(log->calls.begin(), log->calls.end(), "save Tester<1>"), log->calls.end());
}

TEST_F(DriversListTest, AnAbsurdDriversCountReadsOnlyTheEntriesThatExist)
{
    // A hand-edited count must not make the start-up look up two billion missing entries.
    TestPluginControl* a = plugin("a.so");
    TestPluginControl* b = plugin("b.so");
    profile->WriteInteger("DriversList", "DriversCount", 2147483647);
    profile->WriteString("DriversList", "Driver0", pathOf(a) + ",1");
    profile->WriteString("DriversList", "driver7", pathOf(b) + ",0");  // key names ignore case
    profile->WriteString("DriversList", "Driver07", "/never/read.so,1");  // not a name "Driver%u" gives
    TDriversList list(profile.get());
    list.FormCreate();
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.ItemPath(0), pathOf(a));
    EXPECT_EQ(list.ItemPath(1), pathOf(b));
    EXPECT_TRUE(dialogs.shown.empty());

    // The count still bounds what is read.
    TDriversList shorter(profile.get());
    profile->WriteInteger("DriversList", "DriversCount", 7);
    // The first list's drivers are unloaded before the second list loads the same files; with a
    // count of 7 only indices 0 to 6 are read, so driver7 drops out and one entry remains.
    list.FormDestroy();
    shorter.FormCreate();
    ASSERT_EQ(shorter.Count(), 1);
}

TEST_F(DriversListTest, OneEntryFarBelowAHugeCountIsReadAtOnce)
{
    // Two billion look-ups of missing keys would hold the start-up for an hour.
    profile->WriteInteger("DriversList", "DriversCount", 2147483647);
    // The only entry sits at the last index below the count, 2147483646.
    profile->WriteString("DriversList", "Driver2147483646", "x.so,1");
    EXPECT_EQ(ReadDriverEntries(*profile), (std::vector<TDriverEntry>{{"x.so", true}}));
    TDriversList list(profile.get());
    list.FormCreate();
    // The entry is read, but x.so does not exist, so loading it fails with a dialog and nothing is
    // listed.
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(dialogs.lastText(), "Unable to load x.so");
}

TEST_F(DriversListTest, EntriesAreReadInIndexOrderBelowTheCount)
{
    // Each case is a whole DriversList section and the entries ReadDriverEntries must return from
    // it; a second item of 7 counts as checked, one that is no number as unchecked, and a quoted
    // path keeps its space.
    struct Case {
        const char* what;
        std::string text;  // the section's lines
        std::vector<TDriverEntry> entries;
    } cases[] = {
        {"file order does not matter", "DriversCount=3\nDriver2=c,1\nDriver0=a,0\nDriver1=b", {{"a", false}, {"b", false}, {"c", true}}},
        {"the count bounds the indices", "DriversCount=2\nDriver0=a,1\nDriver2=c,1", {{"a", true}}},
        {"no count, no list", "Driver0=a,1", {}},
        {"a negative count lists nothing", "DriversCount=-1\nDriver0=a,1", {}},
        {"gaps are skipped", "DriversCount=9\nDriver8=z,1\nDriver3=y,7", {{"y", true}, {"z", true}}},
        {"the first of two keys for one index", "DriversCount=1\nDriver0=a,1\nDRIVER0=b,1", {{"a", true}}},
        {"not a name the list writes", "DriversCount=99\nDriver01=a,1\nDriver=b,1\nDriverX=c,1\nDriver-1=d,1", {}},
        {"an empty entry is skipped", "DriversCount=2\nDriver0=\nDriver1=\"my dir/p.so\",1", {{"my dir/p.so", true}}},
        {"a second item that is no number", "DriversCount=1\nDriver0=a,yes", {{"a", false}}},
    };
    for (const Case& c : cases) {
        // Each case starts from a new profile file so that keys of earlier cases cannot leak in.
        std::filesystem::remove(profilePath);
        {
            std::ofstream f(profilePath, std::ios::binary);
            f << "[DriversList]\n" << c.text << "\n";
        }
        TIniFile ini(profilePath);
        EXPECT_EQ(ReadDriverEntries(ini), c.entries) << c.what;
    }
}

TEST_F(DriversListTest, ReadingTheListGrowsWithItsLength)
{
    // Counted in the profile's lines gone through: a look-up of each entry by its name would walk
    // the section once for every entry.
    scaling::ExpectLinear(
        [this](int n) {
            auto path = dir + "/list" + std::to_string(n) + ".ini";
            {
                std::ofstream f(path, std::ios::binary);
                f << "[DriversList]\nDriversCount=" << n << "\n";
                // Entries are written from the highest index down, so that file order differs from
                // index order.
                for (int i = n - 1; i >= 0; --i) f << "Driver" << i << "=\"/opt/drivers " << i << "/p.so\",1\n";
            }
            TIniFile ini(path);
            // LinesVisited is a running total, so the difference across one read counts that read
            // alone.
            const unsigned long long before = TIniFile::LinesVisited();
            EXPECT_EQ(ReadDriverEntries(ini).size(), static_cast<size_t>(n));
            return static_cast<double>(TIniFile::LinesVisited() - before);
        },
        4000, "lines");
}

// Removing with the discard option saves no channel window, ends the plug-in and selects the
// neighbour; an index past the end does nothing, and emptying the list clears the selection, the
// status line and the Remove command.
TEST_F(DriversListTest, RemoveSelectsTheNeighbourAndDiscardsChannels)
{
    TestPluginControl* a = plugin("a.so");
    TestPluginControl* b = plugin("b.so");
    TDriversList list(profile.get());
    ASSERT_TRUE(list.LoadDriver(pathOf(a), true));
    ASSERT_TRUE(list.LoadDriver(pathOf(b), false));
    log->calls.clear();
    list.UnloadDriver(1, true);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Selection(), 0);
    EXPECT_EQ(b->doneCalls.load(), 1);
    EXPECT_EQ(std::count_if(log->calls.begin(), log->calls.end(), [](auto& s) { return s.rfind("save", 0) == 0; }), 0);
    list.UnloadDriver(5, true);  // nothing
    list.UnloadDriver(0, true);
    EXPECT_EQ(list.Selection(), -1);
    EXPECT_EQ(list.StatusLine(), "");
    EXPECT_FALSE(list.RemoveEnabled());
}

// Reconfiguring a reconfigurable driver reinitialises it and moves it to the end of the list and
// the profile, with its check box kept; b lacks the flag, so it is refused without a call.
TEST_F(DriversListTest, ReconfigureReloadsTheDriverAtTheEnd)
{
    TestPluginControl* a = plugin("a.so");
    TestPluginControl* b = plugin("b.so");
    a->flags = LMVNDEV_FLAG_RECONFIGURABLE;
    TDriversList list(profile.get());
    ASSERT_TRUE(list.LoadDriver(pathOf(a), false));
    ASSERT_TRUE(list.LoadDriver(pathOf(b), true));
    list.Select(0);
    EXPECT_TRUE(list.ReconfigureEnabled());
    EXPECT_TRUE(list.ReconfigureModule(0));
    EXPECT_EQ(a->reconfigureCalls.load(), 1);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.ItemPath(1), pathOf(a));
    EXPECT_FALSE(list.IsChecked(1));
    EXPECT_EQ(entry(0), pathOf(b) + ",1");
    EXPECT_EQ(entry(1), pathOf(a) + ",0");
    EXPECT_EQ(a->initCalls.load(), 2);
    EXPECT_FALSE(list.ReconfigureModule(0));  // b cannot
    EXPECT_EQ(b->reconfigureCalls.load(), 0);
}

// ResetAll(true) resets only the enabled modules, goes on after a's failure and reports it by
// returning false; ResetAll(false) also resets the unchecked c.
TEST_F(DriversListTest, ResetAllResetsEveryEnabledModuleEvenAfterAFailure)
{
    TestPluginControl* a = plugin("a.so");
    TestPluginControl* b = plugin("b.so");
    TestPluginControl* c = plugin("c.so");
    a->resetStatus = 4;
    TDriversList list(profile.get());
    list.LoadDriver(pathOf(a), true);
    list.LoadDriver(pathOf(b), true);
    list.LoadDriver(pathOf(c), false);
    EXPECT_FALSE(list.ResetAll(true));
    EXPECT_EQ(a->resetCalls.load(), 1);
    EXPECT_EQ(b->resetCalls.load(), 1);
    EXPECT_EQ(c->resetCalls.load(), 0);
    a->resetStatus = 0;
    EXPECT_TRUE(list.ResetAll(false));
    EXPECT_EQ(c->resetCalls.load(), 1);
}

// StartAll refuses when no module is checked, and when a checked module is not ready it starts
// none, not even the ready one.
TEST_F(DriversListTest, StartAllNeedsACheckedModuleAndAllOfThemReady)
{
    TestPluginControl* a = plugin("a.so");
    TestPluginControl* b = plugin("b.so");
    b->initStatus = 4;
    TDriversList list(profile.get());
    list.LoadDriver(pathOf(a), false);
    EXPECT_FALSE(list.StartAll());  // nothing checked
    list.LoadDriver(pathOf(b), true);
    list.SetChecked(0, true);
    EXPECT_FALSE(list.StartAll());  // b is in error
    EXPECT_EQ(a->startCalls.load(), 0);
    EXPECT_EQ(b->startCalls.load(), 0);
}

// One barrier event per started module; a waits at the barrier until the test lets b reach its
// synchronisation point.
TEST_F(DriversListTest, DevicesStartInStep)
{
    TestPluginControl* a = plugin("a.so");
    TestPluginControl* b = plugin("b.so");
    b->holdSync = true;  // b reaches its synchronisation point late, when the test lets it
    TDriversList list(profile.get());
    list.LoadDriver(pathOf(a), true);
    list.LoadDriver(pathOf(b), true);
    ASSERT_TRUE(list.StartAll());
    EXPECT_EQ(list.EventCount(), 2);
    ASSERT_TRUE(eventually([&] { return SleepsAfterItsSynchronisationPoint(a); }));
    b->syncGo = true;
    EXPECT_TRUE(eventually([&] { return !list.IsAnyRunning(); }));
    EXPECT_EQ(a->syncReturns.load(), 1);
    EXPECT_EQ(b->syncReturns.load(), 1);
    // a was held until b arrived.
    EXPECT_GE(a->syncReturnedNs.load(), b->syncSentNs.load());
    EXPECT_FALSE(list.CheckErrors());
    log->calls.clear();
    list.RefreshChannels(true);
    // Four refreshes: two channels for each of the two modules.
    EXPECT_EQ(log->calls.size(), 4u);
    lmvn_data rec;
    lmvn_init(&rec, 1);
    EXPECT_TRUE(list.GetModule(1)->GetChannelData(0, &rec));
    lmvn_free(&rec, 1);
}

TEST_F(DriversListTest, SynchronisationFromInsideStartNeverHoldsTheWindowThread)
{
    TestPluginControl* a = plugin("a.so");
    TestPluginControl* b = plugin("b.so");
    a->sync = TpSync::InsideStart;  // without the flag that would excuse it
    b->sync = TpSync::Never;
    b->finish = TpFinish::UntilStopped;
    TDriversList list(profile.get());
    list.LoadDriver(pathOf(a), true);
    list.LoadDriver(pathOf(b), true);
    ASSERT_TRUE(list.StartAll());  // returns although b never arrives
    EXPECT_EQ(a->syncReturns.load(), 1);
    EXPECT_TRUE(list.IsAnyRunning());
    // Stopping removes every barrier event and sends b the STOPPED event.
    list.StopAll();
    EXPECT_FALSE(list.IsAnyRunning());
    EXPECT_EQ(list.EventCount(), 0);
    EXPECT_EQ(b->lastEvent.load(), LMVNDEV_EVENT_STOPPED);
}

// A module that ends without reaching its synchronisation point releases the others just as an
// arrival would.
TEST_F(DriversListTest, AModuleThatEndsWithoutSynchronisingCountsAsArrived)
{
    TestPluginControl* a = plugin("a.so");
    TestPluginControl* b = plugin("b.so");
    b->sync = TpSync::Never;
    b->finish = TpFinish::Silent;
    b->workMs = 30;
    TDriversList list(profile.get());
    list.LoadDriver(pathOf(a), true);
    list.LoadDriver(pathOf(b), true);
    ASSERT_TRUE(list.StartAll());
    // The acquisition loop's polls see b end; a is then let through.
    EXPECT_TRUE(eventually([&] { return !list.IsAnyRunning(); }));
    EXPECT_EQ(a->syncReturns.load(), 1);
    EXPECT_TRUE(eventually([&] { return a->lastEvent.load() == LMVNDEV_EVENT_DONE; }));
}

TEST_F(DriversListTest, StopAllReleasesAThreadHeldAtTheBarrier)
{
    TestPluginControl* a = plugin("a.so");
    TestPluginControl* b = plugin("b.so");
    b->sync = TpSync::Never;
    b->finish = TpFinish::UntilStopped;
    TDriversList list(profile.get());
    list.LoadDriver(pathOf(a), true);
    list.LoadDriver(pathOf(b), true);
    ASSERT_TRUE(list.StartAll());
    // a has reached its synchronisation point and is held there, since b never arrives.
    ASSERT_TRUE(eventually([&] { return SleepsAfterItsSynchronisationPoint(a); }));
    EXPECT_EQ(a->syncReturns.load(), 0);  // held: b has not arrived
    list.StopAll();
    // StopAll lets a's thread through the barrier before it returns, and both modules end up
    // ready.
    EXPECT_EQ(a->syncReturns.load(), 1);
    EXPECT_EQ(list.GetModule(0)->GetState(), asReady);
    EXPECT_EQ(list.GetModule(1)->GetState(), asReady);
    // The next acquisition starts afresh.
    b->sync = TpSync::FromThread;
    b->finish = TpFinish::Done;
    ASSERT_TRUE(list.StartAll());
    EXPECT_TRUE(eventually([&] { return !list.IsAnyRunning(); }));
    EXPECT_EQ(a->syncReturns.load(), 2);
}

TEST_F(DriversListTest, RemovingOrEndingDuringAnAcquisitionLeavesNoThreadWaiting)
{
    TestPluginControl* a = plugin("a.so");
    TestPluginControl* b = plugin("b.so");
    b->sync = TpSync::Never;
    b->finish = TpFinish::UntilStopped;
    a->finish = TpFinish::UntilStopped;
    {
        TDriversList list(profile.get());
        list.LoadDriver(pathOf(a), true);
        list.LoadDriver(pathOf(b), true);
        ASSERT_TRUE(list.StartAll());
        ASSERT_TRUE(eventually([&] { return a->syncSentNs.load() != 0; }));
        auto barrier = list.EventArray();
        // Unloading b while a waits at the barrier releases it and ends b's plug-in, while a keeps
        // running.
        list.UnloadDriver(1, true);  // b goes while a waits for it
        EXPECT_TRUE(eventually([&] { return a->syncReturns.load() == 1; }));
        EXPECT_TRUE(barrier->IsReleased());
        EXPECT_EQ(b->doneCalls.load(), 1);
        EXPECT_TRUE(list.IsAnyRunning());
    }  // the list ends while a still runs
    // Destroying the list stops a's still running acquisition and ends its plug-in.
    EXPECT_EQ(a->doneCalls.load(), 1);
    EXPECT_EQ(a->lastEvent.load(), LMVNDEV_EVENT_STOPPED);
}

// A FAILED event stops the other modules at once; the error dialog appears only when CheckErrors
// is called after the cycle.
TEST_F(DriversListTest, AFailedModuleStopsTheOthersAndIsReportedAfterTheCycle)
{
    TestPluginControl* a = plugin("a.so");
    TestPluginControl* b = plugin("b.so");
    a->finish = TpFinish::Failed;
    a->failStatus = 4;
    b->finish = TpFinish::UntilStopped;
    TDriversList list(profile.get());
    list.LoadDriver(pathOf(a), true);
    list.LoadDriver(pathOf(b), true);
    ASSERT_TRUE(list.StartAll());
    ASSERT_TRUE(eventually([&] { return a->lastEventReturned.load() == LMVNDEV_EVENT_FAILED; }));
    EXPECT_FALSE(list.IsAnyRunning());  // stops all
    EXPECT_EQ(b->lastEvent.load(), LMVNDEV_EVENT_STOPPED);
    dialogs.shown.clear();
    EXPECT_TRUE(list.CheckErrors());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.lastText().startsWith("Tester device:\nERROR: Hardware is not responding."));
}

TEST_F(DriversListTest, AStartThatFailsHalfwayStopsWhatWasStarted)
{
    TestPluginControl* a = plugin("a.so");
    TestPluginControl* b = plugin("b.so");
    a->finish = TpFinish::UntilStopped;
    TDriversList list(profile.get());
    list.LoadDriver(pathOf(a), true);
    list.LoadDriver(pathOf(b), true);
    // The first poll, made by StartAll's readiness check, says ready; the next one says error, so
    // StartAll stops midway after a has started.
    b->pollsUntilFailure = 1;  // ready when StartAll checks, in error when its turn comes
    EXPECT_FALSE(list.StartAll());
    EXPECT_EQ(b->startCalls.load(), 0);
    EXPECT_EQ(a->startCalls.load(), 1);
    // a's thread got through the barrier and a was stopped.
    EXPECT_TRUE(eventually([&] { return a->syncReturns.load() == 1; }));
    EXPECT_EQ(a->lastEvent.load(), LMVNDEV_EVENT_STOPPED);
    EXPECT_EQ(list.EventCount(), 0);
    EXPECT_EQ(list.GetModule(0)->GetState(), asReady);
    // a ended in asReady, and its barrier was released so that its thread got through.
    EXPECT_TRUE(list.GetModule(0)->Barrier()->IsReleased());
}

TEST_F(DriversListTest, AFailingStartIsSeenAtTheNextPoll)
{
    TestPluginControl* a = plugin("a.so");
    // Start returns status 9; StartAll still succeeds, and the failure is found by the next poll
    // and reported with the out-of-memory message.
    a->startStatus = 9;
    TDriversList list(profile.get());
    list.LoadDriver(pathOf(a), true);
    ASSERT_TRUE(list.StartAll());
    EXPECT_FALSE(list.IsAnyRunning());
    EXPECT_TRUE(list.CheckErrors());
    EXPECT_EQ(dialogs.lastText(), "Tester device:\nERROR: Out of memory.\n"
                                  "Try to close some other applications and RESET driver.");
}

TEST_F(DriversListTest, SimulatorAndTestPluginAcquireTogether)
{
    TestPluginControl* a = plugin("a.so");
    std::string sim = dir + "/" + SimulatorPluginFile;
    std::filesystem::copy_file(SIMULATOR_PLUGIN, sim);
    // a reaches its synchronisation point 100 ms late, so the simulator has to wait for it at the
    // barrier.
    a->syncDelayMs = 100;
    writeList({sim + ",1", pathOf(a) + ",1"});
    TDriversList list(profile.get());
    list.FormCreate();
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetModule(0)->GetName(), "Simulator");
    EXPECT_EQ(list.GetModule(0)->GetChannelCount(), 5);
    list.StartAccumulation();
    ASSERT_TRUE(list.StartAll());
    EXPECT_TRUE(eventually([&] { return !list.IsAnyRunning(); }));
    EXPECT_FALSE(list.CheckErrors());
    lmvn_data rec;
    lmvn_init(&rec, 1);
    ASSERT_TRUE(list.GetModule(0)->GetChannelData(0, &rec));
    // The simulator's channel 0 holds 2048 samples after one cycle.
    EXPECT_EQ(rec.n_samples, 2048);
    EXPECT_GE(rec.y[1024], 65536.0);
    lmvn_free(&rec, 1);
    list.FormDestroy();
    // FormDestroy saves the simulator's settings into its own profile section.
    EXPECT_TRUE(profile->SectionExists("Driver.Simulator"));  // the simulator kept its settings
}

TEST_F(DriversListTest, FirstStartListsTheSimulator)
{
    // Lists the simulator only when its file is in the folder and the profile has no DriversCount
    // yet; a present count, even 0, leaves the list alone.
    EXPECT_FALSE(ListSimulatorInNewProfile(profile.get(), dir));  // not there
    std::filesystem::copy_file(SIMULATOR_PLUGIN, dir + "/" + SimulatorPluginFile);
    ASSERT_TRUE(ListSimulatorInNewProfile(profile.get(), dir));
    EXPECT_EQ(profile->ReadInteger("DriversList", "DriversCount", 0), 1);
    // The simulator is listed checked, by its file name only.
    EXPECT_EQ(entry(0), std::string(SimulatorPluginFile) + ",1");
    EXPECT_FALSE(ListSimulatorInNewProfile(profile.get(), dir));  // never twice
    profile->WriteInteger("DriversList", "DriversCount", 0);
    EXPECT_FALSE(ListSimulatorInNewProfile(profile.get(), dir));  // a user's empty list stays empty

    // As the program does it: the simulator beside the program, found there by its file name.
    TIniFile fresh(dir + "/fresh.ini");
    ASSERT_TRUE(ListSimulatorInNewProfile(&fresh, ExecutableFolder()));
    TDriversList list(&fresh);
    list.FormCreate();
    ASSERT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.IsChecked(0));
    EXPECT_EQ(list.GetModule(0)->GetName(), "Simulator");
    EXPECT_TRUE(list.CanStartAll());
}

// A plug-in added from the program's folder is listed by its file name, however the chosen path
// spells the folder, so that the folder moves with its profile; one from elsewhere keeps its
// path. A profile that lists a plug-in of the program's folder by its whole path still loads it,
// and lists it by name from the next save on.
TEST_F(DriversListTest, APlugInBesideTheProgramIsListedByItsName)
{
    TestPluginControl* a = plugin("a.so");
    TestPluginControl* b = plugin("b.so", "elsewhere");
    TestPluginControl* c = plugin("c.so");
    writeList({pathOf(a) + ",1"});
    {
        TDriversList list(profile.get(), dir);
        list.FormCreate();
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(a->initCalls.load(), 1);
        TDriversListForm form(&list);
        // The second path names the fixture's folder through "elsewhere/..", and c.so is still
        // listed by its file name.
        for (const std::string& chosen : {pathOf(b), dir + "/elsewhere/../c.so"}) {
            dialogs.fileAnswers.push_back({QString::fromStdString(chosen)});
            form.LoadBtn->click();
        }
        ASSERT_EQ(list.Count(), 3);
        EXPECT_EQ(c->initCalls.load(), 1);
        EXPECT_EQ(entry(0), "a.so,1");
        EXPECT_EQ(entry(1), pathOf(b) + ",1");
        EXPECT_EQ(entry(2), "c.so,1");
        EXPECT_EQ(form.DriversLB->item(2)->text(), "c.so");
    }
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();

    // The program's folder moved, its profile and plug-ins with it.
    const std::string moved = dir + "/moved";
    std::filesystem::create_directory(moved);
    // The plug-ins and the profile move together; b stays where it was and is still found by its
    // whole path.
    for (const char* file : {"a.so", "c.so", "morva.ini"})
        std::filesystem::rename(dir + "/" + file, moved + "/" + file);
    TIniFile movedProfile(moved + "/morva.ini");
    TDriversList list(&movedProfile, moved);
    list.FormCreate();
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    ASSERT_EQ(list.Count(), 3);
    // All three load from the moved folder without a dialog.
    EXPECT_EQ(a->initCalls.load(), 2);
    EXPECT_EQ(c->initCalls.load(), 2);
    EXPECT_EQ(list.GetModule(2)->GetState(), asReady);
}

// The window mirrors the list: each path with its check box, the last loaded driver selected, and
// commands enabled by the selected module's state.
TEST_F(DriversListTest, WindowShowsTheListAndItsCommands)
{
    TestPluginControl* a = plugin("a.so");
    TestPluginControl* b = plugin("b.so");
    b->initStatus = 3;
    TDriversList list(profile.get());
    list.LoadDriver(pathOf(a), true);
    list.LoadDriver(pathOf(b), false);
    TDriversListForm form(&list);
    EXPECT_EQ(form.windowTitle(), "Drivers list");
    ASSERT_EQ(form.DriversLB->count(), 2);
    EXPECT_EQ(form.DriversLB->item(0)->text().toStdString(), pathOf(a));
    EXPECT_EQ(form.DriversLB->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(form.DriversLB->item(1)->checkState(), Qt::Unchecked);
    // b is selected and in error: it can be reset and removed, not set up.
    EXPECT_EQ(form.DriversLB->currentRow(), 1);
    EXPECT_TRUE(form.ResetBtn->isEnabled());
    EXPECT_FALSE(form.SetupBtn->isEnabled());
    EXPECT_FALSE(form.ReconfigBtn->isEnabled());
    EXPECT_TRUE(form.DrvDescription->text().startsWith("Device: Tester [2 channel(s)] - ERROR: "));

    form.DriversLB->setCurrentRow(0);
    EXPECT_EQ(list.Selection(), 0);
    EXPECT_TRUE(form.SetupBtn->isEnabled());
    form.SetupBtn->click();
    // Setup hands the window itself to the plug-in as parent.
    EXPECT_EQ(a->lastParent, static_cast<void*>(&form));

    form.DriversLB->item(1)->setCheckState(Qt::Checked);
    EXPECT_TRUE(list.IsChecked(1));
    // Ticking a row's check box writes the new state to the profile at once.
    EXPECT_EQ(entry(1), pathOf(b) + ",1");

    // "Add..." with the file dialog answered.
    TestPluginControl* c = plugin("c.so");
    dialogs.fileAnswers.push_back({QString::fromStdString(pathOf(c))});
    // The file dialog's answer is loaded as a checked driver and appended to the profile.
    form.LoadBtn->click();
    ASSERT_EQ(form.DriversLB->count(), 3);
    EXPECT_EQ(entry(2), pathOf(c) + ",1");

    // Remove acts on the selected row, the driver just added, and rewrites the profile's count.
    form.UnloadBtn->click();
    EXPECT_EQ(form.DriversLB->count(), 2);
    EXPECT_EQ(profile->ReadInteger("DriversList", "DriversCount", 0), 2);
}

TEST_F(DriversListTest, ClickingTheSelectedRowPollsItsDriverAgain)
{
    TestPluginControl* a = plugin("a.so");
    TDriversList list(profile.get());
    list.LoadDriver(pathOf(a), true);
    TDriversListForm form(&list);
    form.show();
    ASSERT_EQ(form.DriversLB->currentRow(), 0);
    EXPECT_TRUE(form.SetupBtn->isEnabled());
    // Every status poll from now on reports an error.
    a->pollsUntilFailure = 0;  // the hardware misbehaves from now on
    const QPointF at = form.DriversLB->visualItemRect(form.DriversLB->item(0)).center();
    const QPointF global = form.DriversLB->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(form.DriversLB->viewport(), &press);
    QApplication::sendEvent(form.DriversLB->viewport(), &release);
    // Clicking the row that is already selected polls the driver again, so the buttons follow the
    // new error state.
    EXPECT_FALSE(form.SetupBtn->isEnabled());
    EXPECT_TRUE(form.ResetBtn->isEnabled());
    // The status text comes from the state before this poll; the next click shows the error.
    QApplication::sendEvent(form.DriversLB->viewport(), &press);
    QApplication::sendEvent(form.DriversLB->viewport(), &release);
    EXPECT_EQ(form.DrvDescription->text().toStdString(),
              "Device: Tester [2 channel(s)] - ERROR: Invalid responcse from hardware.");
}

TEST_F(DriversListTest, WindowMovesItemsWithTheirCheckBoxesAndClosesWithYes)
{
    TestPluginControl* a = plugin("a.so");
    TestPluginControl* b = plugin("b.so");
    TDriversList list(profile.get());
    list.LoadDriver(pathOf(a), true);
    list.LoadDriver(pathOf(b), false);
    TDriversListForm form(&list);
    form.DriversLB->setCurrentRow(1);
    // Moving swaps the rows together with their check boxes, keeps the moved row selected and
    // rewrites the profile.
    form.MoveUpBtn->click();
    EXPECT_EQ(form.DriversLB->item(0)->text().toStdString(), pathOf(b));
    EXPECT_EQ(form.DriversLB->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(form.DriversLB->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(form.DriversLB->currentRow(), 0);
    EXPECT_EQ(entry(0), pathOf(b) + ",0");
    form.MoveUpBtn->click();  // already at the top
    EXPECT_EQ(entry(0), pathOf(b) + ",0");
    form.MoveDownBtn->click();
    EXPECT_EQ(entry(1), pathOf(b) + ",0");
    EXPECT_EQ(form.DriversLB->currentRow(), 1);

    form.show();
    // Close ends the dialog with mrYes.
    form.CloseBtn->click();
    EXPECT_EQ(form.result(), mrYes);
}
