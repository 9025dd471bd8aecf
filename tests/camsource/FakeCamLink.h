#pragma once
// A camera library for the driver's tests: the CCD_ calls the driver makes, answered from a table
// of cameras that each test sets up, with a log of every call and failures to switch on.
#include "camlink/camlink.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct FakeCamera {
    std::string id;
    bool answers = true;  // HitTest
    CCDParameters params{12, 500, 3648, 1, 100, 1};
    int32_t rows = 1;
    uint32_t capabilities = 0x1F;
    bool remote = false;
    int32_t state = CCD_STATE_READY;
    int32_t* buffer = nullptr;
    bool failReset = false;
    bool failStart = false;
    // A started measurement keeps writing the buffer from a thread of its own, as the library's
    // measuring thread does, until a reset (or Init, or Finish) joins it.
    bool writes = true;
    float exposure = 0, syncMode = 0, highSensitivity = -1;
};

// The thread of a running measurement.
struct FakeMeasurement {
    int32_t* buffer = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};  // times it wrote the whole line
    std::thread thread;
};

struct FakeLibrary {
    FakeLibrary() = default;
    FakeLibrary& operator=(FakeLibrary&&) = default;
    ~FakeLibrary() { EndMeasurements(); }
    bool initOk = true;
    std::vector<FakeCamera> cameras;
    std::vector<std::string> calls;
    int failSetParameterAt = 0;  // the n-th SetParameter from now on fails (1 = the next one)
    int setParameterCalls = 0;
    std::string notices;  // what CCD_GetLastMessage gives

    // Room for every camera a test adds, so that references to them stay valid.
    void Reset()
    {
        EndMeasurements();
        *this = FakeLibrary();
        cameras.reserve(8);
    }
    // Joins the thread measuring into camera `index`'s buffer, if any.
    void EndMeasurement(int index);
    void EndMeasurements();
    std::map<int, std::unique_ptr<FakeMeasurement>> measurements;
    // Measurements whose buffer the driver had freed by the time they were ended (seen under
    // AddressSanitizer, which keeps freed memory poisoned for a while).
    int freedWhileMeasuring = 0;
    // The camera finishes its measurement: sample k of its line holds first + k.
    void Finish(int index, int32_t first);
    int Count(const std::string& call) const;
};

FakeLibrary& Fake();

// A well-formed identification of a generation-2 camera with the given serial.
std::string FakeId(const char* serial, int generation = 2);
