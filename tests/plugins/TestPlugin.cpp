// A source driver whose every answer a test chooses: broken records, failing operations, wrong
// sample counts, late or missing synchronisation, callbacks from its own thread or from inside
// the host's calls.
#include "TestPluginControl.h"
#include "ThreadState.h"
#include "Waiting.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The only set of knobs and counters. Each entry point reads it when called, so a knob changed
// between calls changes the next call; the test reaches it through TestPlugin_Control.
TestPluginControl control;
// One record, refilled by each GetLibInfo and returned by address, so Init's scrambling also
// changes what earlier callers were given.
LibInfo info;
// Filled with 'x' over its whole length, 40 bytes beyond the name limit, so no terminator lies
// within the limit.
char unterminated[LMVNDEV_MAX_NAME + 40];
// Written by the worker, Stop, Init and GetStatus, hence atomic. It is NOT_INITIALIZED until Init
// succeeds, OK when idle, and BUSY from a successful Start until the run ends.
std::atomic<LmvnDevStatus> status{LMVNDEV_STATUS_NOT_INITIALIZED};
std::mutex mutex;
std::condition_variable wake;
// Guarded by mutex and waited on through wake. Start clears it; Stop sets it and wakes every
// pause.
bool stopRequested = false;
bool pendingDone = false;  // the acquisition ended; DONE still to be reported from GetStatus
// The current acquisition's thread. It is joined before the next Start, in Stop, and by GetStatus
// before a deferred DONE.
std::thread worker;
// The last started run's callback and user value, used for events sent outside the worker: STOPPED
// from Stop and the deferred DONE from GetStatus.
LMVNDEV_Callback callback = nullptr;
void* user = nullptr;

int64_t now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// lastEvent is set before the host's callback and lastEventReturned after it, so while they differ
// the host is still inside that callback. A null callback just sets both.
void send(LMVNDEV_Callback cb, void* u, int event)
{
    control.lastEvent.store(event);
    if (cb) cb(event, u);
    control.lastEventReturned.store(event);
}

// Holds the calling thread while the test wants this call to hang.
void hangIf(TpHang where)
{
    if (control.hangIn.load() != where) return;
    // hangsEntered and hangsLeft let the test see that the call reached the hang and got out of
    // it.
    control.hangsEntered.fetch_add(1);
    while (!control.releaseHang.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    control.hangsLeft.fetch_add(1);
}

// The storm: every user value ever handed over, a few that never were, and events in turn.
std::mutex usersMutex;
// Grows on every Start and is never cleared here.
std::vector<void*> usersSeen;
std::vector<std::thread> stormers;

// The user list is copied under the lock, so a concurrent Start can append safely. Events cycle by
// round: round 4 sends STOPPED, because 4 % 3 = 1.
void storm(LMVNDEV_Callback cb)
{
    std::vector<void*> users;
    {
        std::lock_guard lock(usersMutex);
        users = usersSeen;
    }
    users.push_back(reinterpret_cast<void*>(static_cast<uintptr_t>(0x10)));
    // The first recorded value is never missing: Start records its value before any storm thread
    // exists.
    users.push_back(static_cast<char*>(users.front()) + 8);
    const int events[] = {LMVNDEV_EVENT_DONE, LMVNDEV_EVENT_STOPPED, LMVNDEV_EVENT_SYNC};
    for (int round = 0; round < control.stormRounds; ++round)
        for (void* u : users) {
            cb(events[round % 3], u);
            control.stormCallbacks.fetch_add(1);
        }
}

void joinStorm()
{
    // Called by Start and Stop, so no storm thread is still calling back when either returns.
    for (std::thread& t : stormers) t.join();
    stormers.clear();
}

// What a thread left behind does once it wakes: the plug-in's own code and data. It wakes when the
// test says, or at the deadline when the test never does.
void linger()
{
    waiting::Until([] { return control.lingerGo.load(); });
    // Writes into the plug-in's own data after Done, so the test can see that the plug-in's code
    // still ran.
    std::snprintf(control.lastSection, sizeof control.lastSection, "%s", "lingered");
    control.lingerRuns.fetch_add(1);
}

// Sleeps, ending early when Stop asks; true when stopped.
bool pause(int ms)
{
    std::unique_lock lock(mutex);
    // The predicate makes this return true for a Stop that came before the wait, and ignores
    // spurious wakeups; on timeout it returns false.
    return wake.wait_for(lock, std::chrono::milliseconds(ms), [] { return stopRequested; });
}

// Holds the worker until the test lets its synchronisation point go; true when stopped meanwhile.
bool holdSync()
{
    // Polls syncGo every millisecond through pause, so a Stop ends the hold within about a
    // millisecond.
    while (!control.syncGo.load())
        if (pause(1)) return true;
    return false;
}

void run(LMVNDEV_Callback cb, void* u)
{
    control.workerThread.store(threadstate::ThisThread());
    // A delay or hold cut short by Stop ends the run with STOPPED and no SYNC. The status is set
    // to OK before the event so the host reads OK inside it.
    if ((control.syncDelayMs > 0 && pause(control.syncDelayMs)) || (control.holdSync.load() && holdSync())) {
        status = LMVNDEV_STATUS_OK;
        send(cb, u, LMVNDEV_EVENT_STOPPED);
        return;
    }
    if (control.sync == TpSync::FromThread) {
        // The time stamps around the callback let the test measure how long the host held the
        // worker.
        control.syncSentNs.store(now());
        send(cb, u, LMVNDEV_EVENT_SYNC);
        control.syncReturnedNs.store(now());
        control.syncReturns.fetch_add(1);
    } else if (control.sync == TpSync::QueuedToWindow) {
        control.syncSentNs.store(now());
        // The lambda runs later on the application's event-loop thread and the worker does not
        // wait for it, so syncReturnedNs may be set after the run ended. It captures this run's cb
        // and u.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [cb, u] {
                send(cb, u, LMVNDEV_EVENT_SYNC);
                control.syncReturnedNs.store(now());
                control.syncReturns.fetch_add(1);
            },
            Qt::QueuedConnection);
    }
    // UntilStopped waits an hour, in practice until Stop. A workMs of 0 returns at once, true only
    // if Stop already came.
    bool stopped = control.finish == TpFinish::UntilStopped ? pause(1000 * 3600) : pause(control.workMs);
    if (stopped) {
        status = LMVNDEV_STATUS_OK;
        send(cb, u, LMVNDEV_EVENT_STOPPED);
        return;
    }
    switch (control.finish) {
    case TpFinish::Done:
        // The worker only leaves pendingDone and keeps status BUSY; the next GetStatus joins it
        // and sends DONE on the caller's thread.
        if (control.doneFromGetStatus) {
            std::lock_guard lock(mutex);
            pendingDone = true;
            return;
        }
        status = control.statusAfterDone;
        send(cb, u, LMVNDEV_EVENT_DONE);
        break;
    case TpFinish::Failed:
        status = control.failStatus;
        send(cb, u, LMVNDEV_EVENT_FAILED);
        break;
    // These end quietly: status OK and no event.
    case TpFinish::Silent:
    case TpFinish::UntilStopped:
        status = LMVNDEV_STATUS_OK;
        break;
    }
}

void joinWorker()
{
    if (worker.joinable()) worker.join();
}

} // namespace

extern "C" {

LMVNDEV_EXPORT TestPluginControl* TestPlugin_Control(void)
{
    return &control;
}

LibInfo* GetLibInfo(void)
{
    // Returns before touching the record, which keeps what the last call wrote.
    if (control.nullInfo) return nullptr;
    info.magic = control.magic;
    info.version = control.version;
    if (control.unterminatedName) {
        std::memset(unterminated, 'x', sizeof unterminated);
        info.name = unterminated;
    } else {
        info.name = control.nullName ? nullptr : control.name;
    }
    info.channels = control.channels;
    info.points = control.nullPoints ? nullptr : control.points;
    info.bits = control.nullBits ? nullptr : control.bits;
    info.flags = control.flags;
    info.Init = LMVNDEV_Init;
    info.Done = LMVNDEV_Done;
    info.Reset = LMVNDEV_Reset;
    info.SetupDialog = LMVNDEV_SetupDialog;
    info.GetStatus = LMVNDEV_GetStatus;
    info.GetErrorMsg = LMVNDEV_GetErrorMsg;
    info.Start = LMVNDEV_Start;
    info.Stop = LMVNDEV_Stop;
    info.GetChannelData = LMVNDEV_GetChannelData;
    info.GetHintMsg = control.noHint ? nullptr : LMVNDEV_GetHintMsg;
    info.Reconfigure = LMVNDEV_Reconfigure;
    // The operations are treated as 11 consecutive pointers from Init to Reconfigure: 0 clears
    // Init and 10 clears Reconfigure, while -1 or any out-of-range value clears none.
    void** ops = reinterpret_cast<void**>(&info.Init);
    if (control.nullOperation >= 0 && control.nullOperation < 11) ops[control.nullOperation] = nullptr;
    return &info;
}

LmvnDevStatus LMVNDEV_Init(const char* file, const char* section)
{
    control.initCalls.fetch_add(1);
    // Separates a null file from an empty one; both leave lastProfile empty.
    control.lastProfileNull = file == nullptr;
    std::snprintf(control.lastProfile, sizeof control.lastProfile, "%s", file ? file : "");
    std::snprintf(control.lastSection, sizeof control.lastSection, "%s", section ? section : "");
    // Runs after the host has already read the record through GetLibInfo's pointer, so the host
    // sees the record change under it.
    if (control.scrambleRecordInInit) {
        info.name = nullptr;
        info.points = nullptr;
        info.bits = nullptr;
        info.channels = INT32_MAX;
        info.flags = 0xFFFFFFFFu;
    }
    // A repeated Init answers the current status and changes nothing else. On the first Init,
    // initStatus 0 makes the status OK; any other code leaves the plug-in uninitialised and is
    // returned.
    if (status != LMVNDEV_STATUS_NOT_INITIALIZED) return status;
    status = control.initStatus == 0 ? LMVNDEV_STATUS_OK : LMVNDEV_STATUS_NOT_INITIALIZED;
    return control.initStatus;
}

LmvnDevStatus LMVNDEV_Stop(void)
{
    control.stopCalls.fetch_add(1);
    // Hangs before stopRequested is set, so the worker keeps running while Stop hangs.
    hangIf(TpHang::Stop);
    {
        std::lock_guard lock(mutex);
        stopRequested = true;
    }
    wake.notify_all();
    // The flag is set under the lock before notifying, so pause cannot miss it. Joining afterwards
    // means no plug-in thread calls back once Stop returns.
    joinWorker();
    joinStorm();
    // After the join the status is still BUSY only when the worker left a deferred DONE; Stop then
    // reports STOPPED itself.
    if (status == LMVNDEV_STATUS_BUSY) {
        status = LMVNDEV_STATUS_OK;
        send(callback, user, LMVNDEV_EVENT_STOPPED);
    }
    return status;
}

void LMVNDEV_Done(void)
{
    control.doneCalls.fetch_add(1);
    hangIf(TpHang::Done);
    // Starts before the status check, so a lingering thread is left even by a Done without Init.
    if (control.lingerAfterDone) std::thread(linger).detach();
    if (status == LMVNDEV_STATUS_NOT_INITIALIZED) return;
    // Stop ends the worker and storm threads before the status goes back to uninitialised.
    LMVNDEV_Stop();
    status = LMVNDEV_STATUS_NOT_INITIALIZED;
}

LmvnDevStatus LMVNDEV_Reset(void)
{
    control.resetCalls.fetch_add(1);
    // Without Init, Reset does nothing. Otherwise it stops any run first and then takes
    // resetStatus.
    if (status == LMVNDEV_STATUS_NOT_INITIALIZED) return status;
    LMVNDEV_Stop();
    status = control.resetStatus;
    return status;
}

LmvnDevStatus LMVNDEV_SetupDialog(void* parent)
{
    control.setupCalls.fetch_add(1);
    control.lastParent = parent;
    if (status == LMVNDEV_STATUS_NOT_INITIALIZED) return status;
    status = control.setupStatus;
    return status;
}

LmvnDevStatus LMVNDEV_GetStatus(void)
{
    control.statusCalls.fetch_add(1);
    // Countdown example with a value of 2: two polls answer normally, the third sets failStatus
    // and the counter becomes -1, so the failure happens once.
    int left = control.pollsUntilFailure.load();
    if (left == 0) {
        status = control.failStatus;
        control.pollsUntilFailure = -1;
    } else if (left > 0) {
        control.pollsUntilFailure = left - 1;
    }
    bool report = false;
    {
        std::lock_guard lock(mutex);
        // Taking the flag under the lock means exactly one GetStatus reports a given DONE.
        if (pendingDone) {
            pendingDone = false;
            report = true;
        }
    }
    if (report) {
        // The worker is joined first, so it has fully ended when the host sees DONE.
        joinWorker();
        status = control.statusAfterDone;
        send(callback, user, LMVNDEV_EVENT_DONE);
    }
    return status;
}

const char* LMVNDEV_GetErrorMsg(int code)
{
    // A code whose low byte is 255 gets the tester's own text; every other code gets the standard
    // text.
    if ((code & 0xFF) == 255) return "Tester is not initialised.";
    return LMVNDEV_StandardErrorText(code);
}

const char* LMVNDEV_GetHintMsg(int code)
{
    control.hintCalls.fetch_add(1);
    if ((code & 0xFF) == 255) return "Call Init first.";
    return LMVNDEV_StandardHintText(code);
}

LmvnDevStatus LMVNDEV_Start(LMVNDEV_Callback cb, void* u)
{
    control.startCalls.fetch_add(1);
    // Only an idle, initialised plug-in starts; otherwise the status is returned with no event.
    if (status != LMVNDEV_STATUS_OK) return status;
    // The previous run's threads must be joined first, because assigning to a std::thread that is
    // still joinable terminates the program.
    joinWorker();
    joinStorm();
    {
        // Recorded before the failure check, so the user value of a failed Start also joins the
        // storm.
        std::lock_guard lock(usersMutex);
        usersSeen.push_back(u);
    }
    // Any startStatus other than BUSY fails the Start: FAILED is sent from inside the call, and
    // that status is both kept and returned.
    if (control.startStatus != LMVNDEV_STATUS_BUSY) {
        status = control.startStatus;
        send(cb, u, LMVNDEV_EVENT_FAILED);
        return status;
    }
    {
        // Clears the previous run's leftovers before the new worker can read them.
        std::lock_guard lock(mutex);
        stopRequested = false;
        pendingDone = false;
    }
    callback = cb;
    user = u;
    status = LMVNDEV_STATUS_BUSY;
    // SYNC is sent on the host's own thread before Start returns, with the status already BUSY.
    if (control.sync == TpSync::InsideStart) {
        control.syncSentNs.store(now());
        send(cb, u, LMVNDEV_EVENT_SYNC);
        control.syncReturnedNs.store(now());
        control.syncReturns.fetch_add(1);
    }
    worker = std::thread(run, cb, u);
    // Storm threads start only with a non-null callback.
    for (int i = 0; i < control.stormThreads && cb; ++i) stormers.emplace_back(storm, cb);
    return LMVNDEV_STATUS_BUSY;
}

int LMVNDEV_GetChannelData(int channel, double* buffer)
{
    control.dataCalls.fetch_add(1);
    // Data is given only while the status is OK, for a channel from 0 to channels-1; anything else
    // answers 0 samples.
    if (status != LMVNDEV_STATUS_OK || !buffer || channel < 0 || channel >= control.channels) return 0;
    // Writes what fits in the promised count, and answers the count the test asked for.
    int n = control.points[channel] - control.dataShortBy;
    for (int i = 0; i < n && i < control.points[channel]; ++i) buffer[i] = control.dataBase + 1000.0 * channel + i;
    // Poison lands only inside the returned count.
    if (control.poisonAt >= 0 && control.poisonAt < n) buffer[control.poisonAt] = control.poison;
    return n;
}

int LMVNDEV_Reconfigure(void)
{
    control.reconfigureCalls.fetch_add(1);
    // A plug-in without the reconfigurable flag answers 0 without stopping; otherwise it stops
    // first, then answers reconfigureResult.
    if (!(control.flags & LMVNDEV_FLAG_RECONFIGURABLE)) return 0;
    LMVNDEV_Stop();
    return control.reconfigureResult;
}

} // extern "C"
