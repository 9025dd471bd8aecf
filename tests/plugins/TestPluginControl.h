#pragma once
// The knobs and counters of the test plug-in. A test opens the plug-in's library itself, sets the
// knobs through TestPlugin_Control, and then lets the host load the same library.
#include "Lumivane.h"

#include <atomic>
#include <cstdint>

enum class TpSync { FromThread, InsideStart, Never };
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
    int workMs = 0;            // between the synchronisation point and the end
    uint8_t failStatus = 3;    // the status after a failed acquisition
    bool doneFromGetStatus = false;  // report DONE from inside GetStatus, on the caller's thread
    uint8_t statusAfterDone = 0;     // what GetStatus answers after an acquisition ended
    std::atomic<int> pollsUntilFailure{-1};  // >= 0: that many more polls answer normally, then failStatus

    // What happened.
    std::atomic<int> initCalls{0}, doneCalls{0}, resetCalls{0}, setupCalls{0}, startCalls{0}, stopCalls{0},
        statusCalls{0}, dataCalls{0}, hintCalls{0}, reconfigureCalls{0};
    std::atomic<int> syncReturns{0};        // synchronisation callbacks that returned
    std::atomic<int64_t> syncSentNs{0};     // when the worker reported its synchronisation point
    std::atomic<int64_t> syncReturnedNs{0}; // when that callback returned
    std::atomic<int> lastEvent{-1};
    char lastProfile[512] = "";
    bool lastProfileNull = false;
    char lastSection[256] = "";
    void* lastParent = nullptr;
    double dataBase = 0;  // channel c, sample i is dataBase + 1000·c + i
};

extern "C" {
typedef TestPluginControl* (*TestPlugin_ControlProc)(void);
}
