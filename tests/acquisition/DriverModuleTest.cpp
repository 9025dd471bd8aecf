/*
 * Checks how KDriverModule loads a plug-in library, which information records it refuses, and how
 * its state follows the status codes the plug-in returns. Each test takes a plug-in from the
 * HostTest fixture, sets fields of its TestPluginControl to make it misbehave, builds a module
 * from the profile and the plug-in's path, and then reads the module's state, the dialogs the
 * fixture recorded and the log of channel-window calls. Loaded releases each module when its scope
 * ends, so an assertion that returns early still ends the plug-in. The last test drives the
 * channel table of a bare KAcquisitionModule subclass.
 */
#include "DriverModule.h"
#include "HostFixture.h"
#include "lmvn.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QWidget>
#include <algorithm>

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Gives an empty string when getcwd fails, for example on a path longer than the 4096-byte buffer,
// so two failed calls compare equal.
std::string cwd()
{
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Loads through the module and hands it back for release.
struct Loaded {
    // May be null; the destructor then releases nothing.
    KDriverModule* m;
    ~Loaded()
    {
        // True selects the path that discards the channel windows instead of saving them, as
        // ReleaseSavesOrDiscardsTheChannelsAndEndsThePlugin shows by the log's "discard" entries.
        if (m) m->Release(true);
    }
};

} // namespace

// Every kind of library that is not a driver ends in asInvalid with one error dialog, and the
// plug-in's init is never reached.
TEST_F(HostTest, LibrariesThatAreNoDriversAreRefusedWithTheirMessage)
{
    const std::string before = cwd();
    {
        Loaded l{new KDriverModule(profile.get(), dir + "/missing.so")};
        EXPECT_EQ(l.m->GetState(), asInvalid);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.lastText(), "Unable to load missing.so");
        EXPECT_EQ(dialogs.shown.back().type, MsgType::Error);
        // A failed load must still leave the process in the working directory it found.
        EXPECT_EQ(cwd(), before);
    }
    struct Case {
        const char* what;
        std::function<void(TestPluginControl&)> set;
    } notDrivers[] = {
        {"null record", [](TestPluginControl& c) { c.nullInfo = true; }},
        {"wrong magic", [](TestPluginControl& c) { c.magic = 0xFBCD0002; }},
    };
    for (const Case& c : notDrivers) {
        // Cleared for each case so that lastText belongs to this case and not to the previous one.
        dialogs.shown.clear();
        TestPluginControl* p = plugin("nodrv.so", c.what);
        c.set(*p);
        Loaded l{new KDriverModule(profile.get(), pathOf(p))};
        EXPECT_EQ(l.m->GetState(), asInvalid) << c.what;
        EXPECT_EQ(dialogs.lastText(), "Unable to get driver information from nodrv.so !\n"
                                      "Probably this is not a Lumivane interface driver.")
            << c.what;
        // The record is judged before the plug-in is initialised, so a rejected record never runs
        // plug-in code beyond the lookup.
        EXPECT_EQ(p->initCalls.load(), 0);
    }
    // A shared library without the entry.
    dialogs.shown.clear();
    {
        // Any shared library without the entry: the maths library, found where the system has it.
        Dl_info where{};
        // The typed pointer picks the double overload of std::cos, whose address lies inside the
        // shared object that defines it.
        double (*cosine)(double) = std::cos;
        // dladdr returns 0 when the address belongs to no loaded object, so a non-zero result
        // guarantees dli_fname is filled.
        ASSERT_NE(dladdr(reinterpret_cast<void*>(cosine), &where), 0);
        Loaded l{new KDriverModule(profile.get(), where.dli_fname)};
        EXPECT_EQ(l.m->GetState(), asInvalid);
        // Only the file-name part of the system's path appears in the message, so the expectation
        // holds wherever the library lives.
        EXPECT_EQ(dialogs.lastText().toStdString(), "Unable to get driver information from " +
                                                        KDriverModule::FileNamePart(where.dli_fname) +
                                                        " !\nProbably this is not a Lumivane interface driver.");
    }
    EXPECT_EQ(cwd(), before);
}

// However the record is broken, the module shows the same refusal: placeholder name "Invalid",
// zero channels, a fixed status text, a single dialog, no init call and no channel window created.
TEST_F(HostTest, BrokenRecordsAreRefusedAsInvalidInitialization)
{
    struct Case {
        std::string what;
        std::function<void(TestPluginControl&)> set;
    };
    // Each case breaks one field of an otherwise valid record; the accepted boundaries, exactly
    // LMVNDEV_MAX_POINTS points and only the defined flag bits, are checked in the next test.
    std::vector<Case> cases = {
        {"version 0", [](TestPluginControl& c) { c.version = 0; }},
        {"null name", [](TestPluginControl& c) { c.nullName = true; }},
        {"unterminated name", [](TestPluginControl& c) { c.unterminatedName = true; }},
        {"name too long", [](TestPluginControl& c) { std::memset(c.name, 'n', 126); c.name[126] = 0; }},
        {"no channels", [](TestPluginControl& c) { c.channels = 0; }},
        {"negative channels", [](TestPluginControl& c) { c.channels = -3; }},
        {"absurd channel count", [](TestPluginControl& c) { c.channels = 1 << 30; }},
        {"null points", [](TestPluginControl& c) { c.nullPoints = true; }},
        {"null bits", [](TestPluginControl& c) { c.nullBits = true; }},
        {"one point", [](TestPluginControl& c) { c.points[1] = 1; }},
        {"no bits", [](TestPluginControl& c) { c.bits[0] = 0; }},
        {"points past the bound", [](TestPluginControl& c) { c.points[1] = LMVNDEV_MAX_POINTS + 1; }},
        {"INT32_MAX points", [](TestPluginControl& c) { c.points[0] = INT32_MAX; }},
        {"undefined flag bit", [](TestPluginControl& c) { c.flags = LMVNDEV_FLAG_NO_SYNC_WAIT | 0x4u; }},
        {"highest flag bit", [](TestPluginControl& c) { c.flags = 0x80000000u; }},
    };
    const char* ops[] = {"Init", "Done", "Reset", "SetupDialog", "GetStatus", "GetErrorMsg", "Start", "Stop",
                         "GetChannelData"};
    // Adds one case per required operation: nullOperation = i clears slot i, and the count 9
    // matches the length of ops; slot 10, Reconfigure, is optional and is tested separately.
    for (int i = 0; i < 9; ++i)
        cases.push_back({std::string("null ") + ops[i], [i](TestPluginControl& c) { c.nullOperation = i; }});
    for (const Case& c : cases) {
        dialogs.shown.clear();
        // Cleared so that any channel window created for a refused record would show up in the
        // log.
        log->calls.clear();
        TestPluginControl* p = plugin("bad.so", c.what);
        c.set(*p);
        Loaded l{new KDriverModule(profile.get(), pathOf(p))};
        EXPECT_EQ(l.m->GetState(), asInvalid) << c.what;
        EXPECT_EQ(l.m->GetName(), "Invalid");
        EXPECT_EQ(l.m->GetChannelCount(), 0);
        EXPECT_EQ(l.m->GetStatusText(), "Invalid driver module!");
        ASSERT_EQ(dialogs.shown.size(), 1u) << c.what;
        EXPECT_EQ(dialogs.lastText(), "Invalid initialization for bad.so") << c.what;
        EXPECT_EQ(p->initCalls.load(), 0) << c.what;
        EXPECT_TRUE(log->calls.empty()) << c.what;
    }
}

TEST_F(HostTest, TheLargestChannelAndEveryDefinedFlagAreAccepted)
{
    TestPluginControl* p = plugin("big.so");
    p->points[1] = LMVNDEV_MAX_POINTS;
    p->flags = LMVNDEV_FLAG_RECONFIGURABLE | LMVNDEV_FLAG_NO_SYNC_WAIT;
    Loaded l{new KDriverModule(profile.get(), pathOf(p))};
    EXPECT_EQ(l.m->GetState(), asReady);
    ASSERT_NE(l.m->GetInfo(), nullptr);
    EXPECT_EQ(l.m->GetInfo()->points[1], LMVNDEV_MAX_POINTS);
    EXPECT_TRUE(dialogs.shown.empty());
}

// A missing hint operation and a missing Reconfigure do not refuse the module: init status 5 still
// leads to asError, the dialog carries no hint line, and the reconfigurable flag counts for
// nothing without the operation.
TEST_F(HostTest, OptionalOperationsMayBeMissing)
{
    TestPluginControl* p = plugin("opt.so");
    p->noHint = true;
    p->nullOperation = 10;  // Reconfigure
    p->flags = LMVNDEV_FLAG_RECONFIGURABLE;
    p->initStatus = 5;
    Loaded l{new KDriverModule(profile.get(), pathOf(p))};
    EXPECT_EQ(l.m->GetState(), asError);
    EXPECT_FALSE(l.m->CanReconfigure());
    EXPECT_EQ(dialogs.lastText(), "Tester device:\nERROR: Access denied.");
}

// The log shows each channel window created and loaded in turn, and the refreshes come only after
// all of them, once the plug-in has been initialised; the plug-in receives the profile path and
// the section "Driver." followed by its name.
TEST_F(HostTest, LoadCreatesChannelsBeforeInitAndInitialisesWithTheProfile)
{
    TestPluginControl* p = plugin("tp.so");
    Loaded l{new KDriverModule(profile.get(), pathOf(p))};
    KDriverModule* m = l.m;
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(m->ModuleName(), "Driver.Tester");
    EXPECT_EQ(std::string(p->lastSection), "Driver.Tester");
    EXPECT_EQ(std::string(p->lastProfile), profilePath);
    EXPECT_EQ(m->GetState(), asReady);
    EXPECT_EQ(m->GetName(), "Tester");
    EXPECT_EQ(m->GetChannelCount(), 2);
    EXPECT_EQ(m->GetStatusText(), "OK");
    EXPECT_EQ(log->calls, (std::vector<std::string>{"create Tester<0> device init=0", "load Tester<0>",
                                                    "create Tester<1> device init=0", "load Tester<1>",
                                                    "refresh Tester<0>", "refresh Tester<1>"}));
    // A ready module can start and be set up but not stopped; an operation value past the
    // enumeration is refused.
    EXPECT_TRUE(m->CanDo(aoStart));
    EXPECT_TRUE(m->CanDo(aoSetup));
    EXPECT_FALSE(m->CanDo(aoStop));
    EXPECT_FALSE(m->CanDo(static_cast<AcqOperation>(9)));

    // Without a profile the plug-in gets no file name.
    TestPluginControl* q = plugin("other.so");
    // A module built without a profile still loads; the plug-in is then handed a null file name.
    Loaded l2{new KDriverModule(nullptr, pathOf(q))};
    EXPECT_TRUE(q->lastProfileNull);
}

TEST_F(HostTest, FailedInitLeavesTheModuleInErrorUntilAResetSucceeds)
{
    TestPluginControl* p = plugin("tp.so");
    p->initStatus = 4;
    Loaded l{new KDriverModule(profile.get(), pathOf(p))};
    KDriverModule* m = l.m;
    EXPECT_EQ(m->GetState(), asError);
    // Six entries, as in a successful load: a failed init does not remove the channel windows.
    EXPECT_EQ(log->calls.size(), 6u);  // both windows stay
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.lastText(), "Tester device:\nERROR: Hardware is not responding.\n"
                                  "Check that hardware is properly installed and \npowered. Try to RESET driver. "
                                  "Ask hardware vendor \nsupport if this error will appear again.");
    // In asError only Reset is offered.
    EXPECT_FALSE(m->CanDo(aoStart));
    EXPECT_TRUE(m->CanDo(aoReset));

    // The plug-in answers 255, so Reset initialises it again.
    p->initStatus = 0;
    m->Reset();
    // Two init calls and no reset call: the reset went through init again.
    EXPECT_EQ(p->initCalls.load(), 2);
    EXPECT_EQ(p->resetCalls.load(), 0);
    EXPECT_EQ(m->GetState(), asReady);
    EXPECT_EQ(dialogs.shown.size(), 1u);

    // With a nonzero reset status the plug-in's own reset is called, and its failure puts the
    // module back into asError with the matching dialog.
    p->resetStatus = 8;
    m->Reset();
    EXPECT_EQ(p->resetCalls.load(), 1);
    EXPECT_EQ(m->GetState(), asError);
    EXPECT_EQ(dialogs.lastText(), "Tester device:\nERROR: Initialization failed.\n"
                                  "Try to close some other applications and RESET driver.");
}

// For a version 1 record the hint operation is never called and the reconfigurable flag is
// ignored, so CanReconfigure, CanDo(aoReconfigure) and Reconfigure all refuse without calling the
// plug-in.
TEST_F(HostTest, VersionOnePluginsShowNoHintAndNeverReconfigure)
{
    TestPluginControl* p = plugin("v1.so");
    p->version = 1;
    p->flags = LMVNDEV_FLAG_RECONFIGURABLE;
    p->initStatus = 2;
    Loaded l{new KDriverModule(profile.get(), pathOf(p))};
    EXPECT_EQ(dialogs.lastText(), "Tester device:\nERROR: Hardware is not installed.");
    EXPECT_EQ(p->hintCalls.load(), 0);
    EXPECT_FALSE(l.m->CanReconfigure());
    EXPECT_FALSE(l.m->CanDo(aoReconfigure));
    EXPECT_FALSE(l.m->Reconfigure());
    EXPECT_EQ(p->reconfigureCalls.load(), 0);
}

// Channel 1 delivers 32 samples, y[i] = 1000 + i, on a linear wavelength axis from b = 4e-7 to a *
// 31 + b = 7.6e-7, so a = 3.6e-7 / 31.
TEST_F(HostTest, ChannelDataMustHaveThePromisedCount)
{
    TestPluginControl* p = plugin("tp.so");
    Loaded l{new KDriverModule(profile.get(), pathOf(p))};
    lmvn_data rec;
    lmvn_init(&rec, 1);
    // A null record is refused instead of written through.
    EXPECT_FALSE(l.m->GetChannelData(0, nullptr));
    ASSERT_TRUE(l.m->GetChannelData(1, &rec));
    EXPECT_EQ(rec.n_samples, 32);
    EXPECT_EQ(rec.y[0], 1000.0);
    EXPECT_EQ(rec.y[31], 1031.0);
    EXPECT_EQ(rec.x_type, LMVN_DOMAIN_WAVELENGTH);
    EXPECT_EQ(rec.x_mode, LMVN_XMODE_LINEAR);
    EXPECT_DOUBLE_EQ(rec.x_scale.c.b, 4e-7);
    EXPECT_DOUBLE_EQ(rec.x_scale.c.a * 31 + rec.x_scale.c.b, 7.6e-7);

    // Short by 1, 2 or all 32 samples, or one sample too many (-1), the data is refused and the
    // record keeps the spectrum it already held.
    for (int shortBy : {1, 2, 32, -1}) {
        p->dataShortBy = shortBy;
        EXPECT_FALSE(l.m->GetChannelData(1, &rec)) << shortBy;
        EXPECT_EQ(rec.n_samples, 32);  // the old spectrum stays
        EXPECT_EQ(rec.y[5], 1005.0);
    }
    p->dataShortBy = 0;
    // With two channels only indices 0 and 1 are valid.
    EXPECT_FALSE(l.m->GetChannelData(2, &rec));
    EXPECT_FALSE(l.m->GetChannelData(-1, &rec));
    lmvn_data first;
    lmvn_init(&first, 1);
    ASSERT_TRUE(l.m->GetChannelData(0, &first));
    // The channels need not share a length: channel 0 has 16 samples.
    EXPECT_EQ(first.n_samples, 16);
    lmvn_free(&first, 1);
    // A record changed after loading is not trusted either (the default axis divides by n - 1).
    p->points[1] = 1;
    EXPECT_FALSE(l.m->GetChannelData(1, &rec));
    EXPECT_EQ(rec.n_samples, 32);
    lmvn_free(&rec, 1);
}

// Release(false) saves every channel window and Release(true) discards them; either way the
// windows are deleted afterwards and the plug-in's Done runs once.
TEST_F(HostTest, ReleaseSavesOrDiscardsTheChannelsAndEndsThePlugin)
{
    TestPluginControl* p = plugin("tp.so");
    auto* m = new KDriverModule(profile.get(), pathOf(p));
    log->calls.clear();
    m->Release(false);
    EXPECT_EQ(p->doneCalls.load(), 1);
    EXPECT_EQ(log->calls, (std::vector<std::string>{"save Tester<0>", "save Tester<1>", "delete Tester<0>",
                                                    "delete Tester<1>"}));
    m = new KDriverModule(profile.get(), pathOf(p));
    log->calls.clear();
    m->Release(true);
    EXPECT_EQ(p->doneCalls.load(), 2);
    EXPECT_EQ(log->calls, (std::vector<std::string>{"discard Tester<0>", "discard Tester<1>", "delete Tester<0>",
                                                    "delete Tester<1>"}));
}

TEST_F(HostTest, AModuleAnswersTheStateItsPluginReports)
{
    TestPluginControl* p = plugin("tp.so");
    p->statusAfterDone = 3;  // DONE, and then the next poll says the hardware misbehaved
    p->workMs = 10;
    Loaded l{new KDriverModule(profile.get(), pathOf(p))};
    ASSERT_TRUE(l.m->Start());
    // Waits for the host to have taken the event in: its DONE says ready, and only the poll after
    // it may say otherwise.
    EXPECT_TRUE(eventually([&] { return p->lastEventReturned.load() == LMVNDEV_EVENT_DONE; }));
    // Status 3 from the poll after DONE moves the module from ready to asError, with the plug-in's
    // error as status text.
    EXPECT_EQ(l.m->GetState(), asError);
    EXPECT_EQ(l.m->GetStatusText(), "ERROR: Invalid responcse from hardware.");

    // DONE reported from inside the status poll, on the window thread.
    TestPluginControl* q = plugin("tq.so");
    q->doneFromGetStatus = true;
    Loaded l2{new KDriverModule(profile.get(), pathOf(q))};
    ASSERT_TRUE(l2.m->Start());
    // A DONE sent during GetStatus on the window thread must still bring the module back to
    // asReady.
    EXPECT_TRUE(eventually([&] { return l2.m->GetState() == asReady; }));
    EXPECT_EQ(q->lastEvent.load(), LMVNDEV_EVENT_DONE);
}

// Setup hands the QWidget to the plug-in as its parent; a setup status of 6 puts the module into
// asError with a dialog.
TEST_F(HostTest, SetupHandsTheParentAndShowsAFailure)
{
    TestPluginControl* p = plugin("tp.so");
    Loaded l{new KDriverModule(profile.get(), pathOf(p))};
    QWidget parent;
    l.m->Setup(&parent);
    EXPECT_EQ(p->lastParent, static_cast<void*>(&parent));
    EXPECT_EQ(l.m->GetState(), asReady);
    p->setupStatus = 6;
    l.m->Setup(&parent);
    EXPECT_EQ(l.m->GetState(), asError);
    EXPECT_EQ(dialogs.lastText(), "Tester device:\nERROR: Invalid parameters.\nAsk software developer support.");
    l.m->Setup(&parent);  // refused in error
    // Two calls, not three: the third Setup was refused in asError without reaching the plug-in.
    EXPECT_EQ(p->setupCalls.load(), 2);
}

// The bare base class answers with defaults: no name, no channels, no operation allowed,
// asInvalid, and accumulation counted as complete while there are no channels.
TEST_F(HostTest, BaseModuleRefusesEverything)
{
    struct Base : KAcquisitionModule {
        Base() : KAcquisitionModule("Base", nullptr, "") {}
        bool GetChannelData(int, lmvn_data*) override { return false; }
    };
    auto* b = new Base;
    EXPECT_EQ(b->GetName(), "Noname");
    EXPECT_EQ(b->GetChannelCount(), 0);
    EXPECT_EQ(b->GetStatusText(), "Invalid module!");
    for (int op = 0; op <= 6; ++op) EXPECT_FALSE(b->CanDo(static_cast<AcqOperation>(op)));
    EXPECT_EQ(b->GetState(), asInvalid);
    EXPECT_TRUE(b->IsAccumulationComplete());

    // Channel table with holes.
    EXPECT_FALSE(b->AddChannel(skDevice, "Dev", -1));
    ASSERT_TRUE(b->AddChannel(skDevice, "Dev", 3));
    EXPECT_EQ(b->ChannelSlots(), 4);
    EXPECT_EQ(b->Channel(0), nullptr);
    log->calls.clear();
    b->RefreshChannels(true);
    b->StartAccumulation();
    // Refresh and accumulation reach only the slot that holds a window; the null slots are
    // skipped.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"fetch Dev<3>", "accumulate Dev<3>"}));
    EXPECT_FALSE(b->IsAccumulationComplete());
    // Adding at an occupied index deletes the old window and loads a new one, which has
    // accumulated nothing, so accumulation counts as complete again.
    ASSERT_TRUE(b->AddChannel(skDevice, "Dev", 3));  // replaces the window at 3
    EXPECT_EQ(log->calls.back(), "load Dev<3>");
    EXPECT_NE(std::find(log->calls.begin(), log->calls.end(), "delete Dev<3>"), log->calls.end());
    EXPECT_TRUE(b->IsAccumulationComplete());
    EXPECT_TRUE(b->DeleteChannel(3));
    // Deleting past the table fails, and a deletion leaves the table's size unchanged.
    EXPECT_FALSE(b->DeleteChannel(4));
    EXPECT_EQ(b->ChannelSlots(), 4);
    b->Release(false);
}
