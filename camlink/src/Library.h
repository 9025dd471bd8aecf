#pragma once
// The camera table and the library-wide state that every part of the library works on.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Driver.h"
#include "camlink/camlink.h"

namespace camlink {

// One camera's state. Filled by identification, worked on by every operation.
struct CameraSlot {
    CCDExtendParameters Record{};
    // Read by the measurement threads and the dispatch while the host's HitTest may clear it.
    std::atomic<bool> Present{false};
    // Cleared by a reset and every parameter change; waiting loops of a measurement stop when it
    // drops, so it is read and written from several threads.
    std::atomic<bool> MeasuringEnabled{false};
    std::atomic<int32_t> MeasureState{CCD_STATE_READY};
    int32_t* ResultBuffer = nullptr;    // the caller's buffer, not owned
    // Samples of the current measurement; its memory is that measurement's (see TakeFrame).
    std::vector<uint16_t> Frame;
    int32_t DriverInstance = 0;
    int32_t ControllerType = 0;
    int32_t SpeedCode = 0;              // 16-bit samples per bulk packet: 32 full speed, 256 high
    int32_t Sensor = 0;
    int32_t TotalPixels = 0;            // per line, dummies included
    int32_t TotalSamples = 0;           // TotalPixels x SensorRows
    int32_t SensorRows = 0;
    int32_t LeadingDummies = 0;
    int32_t TrailingDummies = 0;
    // Written by a reset without the library lock, and by the measurement thread.
    std::atomic<bool> IsoStreamRunning{false};
    std::atomic<int32_t> IsoPacketsRead{0};
    bool DefectsPresent = false;
    std::atomic<CCDCompletionCallback> CompletionCallback{nullptr};  // read by the continuous-mode workers
    // Read by the dispatch without the library lock, so that a reset reaches a camera whose
    // synchronous measurement holds the lock.
    std::atomic<bool> Remote{false};
    std::string Id;
    // Calibration data.
    std::vector<float> Coef;
    std::vector<int32_t> PixelMap;
    std::vector<int32_t> DefectPixels;
    std::vector<int32_t> DefectRows;
    std::vector<uint8_t> StripDefectMask;
    std::array<uint16_t, 8> Group{};    // the group of eight samples being decoded (sensor 18)
    // Analogue front end of the newer controllers.
    uint8_t FrontEndGain = 0;
    int32_t FrontEndOffset = 0;
    // The measurement started by StartMeasuring; ended and joined before anything it uses
    // changes. Whoever starts or joins it holds WorkerOwner, so exactly one thread joins it and
    // any other that wants it gone waits for that join to finish. The measurement takes no lock,
    // so WorkerOwner may be taken under the library lock (never the other way round).
    std::mutex WorkerOwner;
    std::thread Worker;                  // under WorkerOwner
    std::mutex WorkerLock;
    std::condition_variable WorkerEnded;
    bool WorkerDone = true;              // under WorkerLock
    // Continuous double-buffered mode (generation 6).
    struct Continuous {
        // Held by whoever starts or joins the workers. A worker's completion callback may call
        // into the library, so it is never taken under the library lock, and nobody holding the
        // library lock waits for a worker to end: under it the workers are only stopped.
        std::mutex owner;
        std::mutex lock;                 // the hand-over; workers publish under it too
        std::condition_variable changed;
        std::vector<uint8_t> buffer[2];  // raw bytes of the two measurement buffers
        bool readable[2] = {false, false};  // the worker of the buffer may read into it
        bool reading[2] = {false, false};   // the worker of the buffer is inside a read
        int current = 0;                 // the buffer the host takes next
        ReadTimeout readTimeout;         // of every read, fixed at the set-up
        bool stop = false;
        bool running[2] = {false, false};   // a worker thread exists and has not ended
        std::thread workers[2];          // under owner
    } Cont;

    // Puts the slot back as it is at load: nothing identified, the initial record, no frame.
    void Clear();
    // Takes the frame's memory out of the slot, for the caller to free once it has let the library
    // lock go: a large frame takes a while to give back, and the calls of the other cameras need
    // not wait for that. Only when no measurement thread of the slot runs.
    std::vector<uint16_t> TakeFrame() noexcept
    {
        std::vector<uint16_t> taken;
        taken.swap(Frame);
        return taken;
    }
};

// The initial record of every slot.
CCDExtendParameters InitialRecord();

// The library lock: re-entrant, and it counts the times a thread found it held by another, so
// that a test can tell a call that waits for it from one that has not got there yet.
class LibraryLock {
public:
    void lock()
    {
        if (mutex_.try_lock()) return;
        contentions_.fetch_add(1);
        mutex_.lock();
    }
    bool try_lock()
    {
        if (mutex_.try_lock()) return true;
        contentions_.fetch_add(1);
        return false;
    }
    void unlock() { mutex_.unlock(); }
    // How often a thread has found the lock held by another, by lock or try_lock.
    uint64_t Contentions() const { return contentions_.load(); }

private:
    std::recursive_mutex mutex_;
    std::atomic<uint64_t> contentions_{0};
};

struct LibraryState {
    // Guards parameter, status, preparation, synchronous-measurement and data-copy operations.
    // Re-entrant: an operation that holds it may call another that takes it.
    LibraryLock CameraLock;
    std::array<CameraSlot, CCD_MAX_CAMERAS> Slots;
    std::array<std::string, kMaxInstances> RemoteNames;
    int32_t AuxDeviceInstance = -1;     // -1 until enumeration has seen the device
    std::string HostFolder;             // with a trailing separator
    std::string HostFolderOverride;     // tests: the folder Init takes instead of the program's
    void* AppWindow = nullptr;          // kept, never used for a dialog

    std::mutex MessagesLock;
    std::string Messages;               // the notices since the last Init, one per line
};

LibraryState& Lib();

// Index rule: 0..2.
inline bool ValidIndex(int32_t index) { return index >= 0 && index < CCD_MAX_CAMERAS; }

// A notice for the caller (CCD_GetLastMessage); the library shows no dialog.
void AddMessage(const std::string& text);
void ClearMessages();

// For a catch handler: what the exception being handled says, for a notice.
std::string CurrentExceptionText() noexcept;
// The failure value of an export that an exception reached, with the reason left for
// CCD_GetLastMessage. Only inside a catch handler.
CCDBool ExportFailed(const char* name) noexcept;

}  // namespace camlink

// Ends an export's function-try-block: whatever an export throws (an allocation that failed, a
// thread that could not be made) becomes its failure value and a notice; nothing unwinds into
// a host written in C.
#define CAMLINK_GUARD \
    catch (...) { return ::camlink::ExportFailed(__func__); }

namespace camlink {

// The folder of the host program's executable, with a trailing separator.
std::string ExecutableFolder();

}  // namespace camlink
