#pragma once
// The knobs and counters of the test plug-in. A test opens the plug-in's library itself, sets the
// knobs through TestPlugin_Control, and then lets the host load the same library.
#include "Lumivane.h"

#include <atomic>
#include <cstdint>

// QueuedToWindow: the worker posts the synchronisation point to the application's event loop, as a
// Qt-based plug-in does, so it arrives on the window thread outside any call of the host's.
enum class TpSync { FromThread, InsideStart, Never, QueuedToWindow };
// The call that blocks until the test sets releaseHang.
enum class TpHang { None, Stop, Done };
enum class TpFinish { Done, Failed, Silent, UntilStopped };

struct TestPluginControl {
    // The record GetLibInfo hands out.
    bool nullInfo = false;
    uint32_t magic = LMVNDEV_MAGIC;
    uint32_t version = 2;
    char name[300] = "Tester";
    bool nullName = false;
    bool unterminatedName = false;  // the name fills its whole buffer with no NUL in reach
    int32_t channels = 2;
    int32_t points[4] = {16, 32, 8, 8};
    int32_t bits[4] = {16, 16, 16, 16};
    bool nullPoints = false, nullBits = false;
    uint32_t flags = 0;
    int nullOperation = -1;  // 0..10 in record order: that operation pointer is null
    bool noHint = false;

    // Behaviour.
    uint8_t initStatus = 0;
    uint8_t resetStatus = 0;
    uint8_t setupStatus = 0;
    uint8_t startStatus = 1;   // what Start answers (1 = it started)
    int reconfigureResult = 1;
    int dataShortBy = 0;       // GetChannelData answers this many samples fewer than promised
    TpSync sync = TpSync::FromThread;
    TpFinish finish = TpFinish::Done;
    int syncDelayMs = 0;       // before the worker reports its synchronisation point
    // The worker reports its synchronisation point only once the test sets syncGo (or Stop asks).
    std::atomic<bool> holdSync{false}, syncGo{false};
    int workMs = 0;            // between the synchronisation point and the end
    uint8_t failStatus = 3;    // the status after a failed acquisition
    bool doneFromGetStatus = false;  // report DONE from inside GetStatus, on the caller's thread
    uint8_t statusAfterDone = 0;     // what GetStatus answers after an acquisition ended
    std::atomic<int> pollsUntilFailure{-1};  // >= 0: that many more polls answer normally, then failStatus
    int poisonAt = -1;         // >= 0: that sample of every channel is `poison`
    double poison = 0;

    // Misbehaviour.
    std::atomic<TpHang> hangIn{TpHang::None};
    std::atomic<bool> releaseHang{false};
    std::atomic<int> hangsEntered{0}, hangsLeft{0};
    bool scrambleRecordInInit = false;  // Init rewrites the record: no name, no arrays, absurd counts
    // Each Start sets off this many threads that call back `stormRounds` times with every user value
    // the library was ever given (over every load of it) and with values it never was; they end
    // before Stop or Done returns.
    int stormThreads = 0;
    int stormRounds = 0;
    std::atomic<int> stormCallbacks{0};
    // Done leaves a thread behind that runs the plug-in's code once lingerGo is set.
    bool lingerAfterDone = false;
    std::atomic<bool> lingerGo{false};
    std::atomic<int> lingerRuns{0};

    // What happened.
    std::atomic<int> initCalls{0}, doneCalls{0}, resetCalls{0}, setupCalls{0}, startCalls{0}, stopCalls{0},
        statusCalls{0}, dataCalls{0}, hintCalls{0}, reconfigureCalls{0};
    std::atomic<int> syncReturns{0};        // synchronisation callbacks that returned
    std::atomic<int> workerThread{0};       // the id of the last acquisition's thread, as /proc names it
    std::atomic<int64_t> syncSentNs{0};     // when the worker reported its synchronisation point
    std::atomic<int64_t> syncReturnedNs{0}; // when that callback returned
    std::atomic<int> lastEvent{-1};
    std::atomic<int> lastEventReturned{-1};  // set once the host's callback for that event has returned
    char lastProfile[512] = "";
    bool lastProfileNull = false;
    char lastSection[256] = "";
    void* lastParent = nullptr;
    double dataBase = 0;  // channel c, sample i is dataBase + 1000·c + i
};

extern "C" {
typedef TestPluginControl* (*TestPlugin_ControlProc)(void);
}
