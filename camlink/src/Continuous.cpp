// The continuous double-buffered mode of generation 6: once started, the camera delivers
// measurements by itself; two workers read them alternately into two buffers, and the host takes
// each finished buffer, which hands it back to its worker.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include "Measure.h"
#include "Ops.h"
#include "Sensors.h"

namespace camlink {
namespace {

using std::chrono::milliseconds;
constexpr auto kRetryPause = milliseconds(20);  // after a device that did not open or a failed read
constexpr auto kIdleWait = milliseconds(2000);

// The slot whose completion callback this thread is running, if any: such a thread must not
// wait for its own end.
thread_local const CameraSlot* tCallbackOf = nullptr;

void Work(int32_t index, int k)
{
    CameraSlot& s = SlotAt(index);
    auto& c = s.Cont;
    for (;;) {
        ReadTimeout timeout;
        {
            std::unique_lock l(c.lock);
            c.changed.wait_for(l, kIdleWait, [&] { return c.stop || c.readable[k]; });
            if (c.stop) return;
            if (!c.readable[k]) continue;
            c.reading[k] = true;
            timeout = c.readTimeout;
        }
        // The buffer is this worker's while it is readable: nobody else touches it.
        bool ok = false;
        if (auto device = OpenInstance(s.DriverInstance)) {
            size_t got = 0;
            std::vector<uint8_t>& buffer = c.buffer[k];
            ok = device->BulkRead(kDataPipe, buffer, got, timeout) && got == buffer.size();
        }
        CCDCompletionCallback callback = nullptr;
        {
            std::unique_lock l(c.lock);
            c.reading[k] = false;
            c.changed.notify_all();
            if (c.stop) return;
            if (ok) {
                c.readable[k] = false;
                s.MeasureState = CCD_STATE_READY;
                callback = s.CompletionCallback;
            } else {
                c.changed.wait_for(l, kRetryPause, [&] { return c.stop; });
                if (c.stop) return;
            }
        }
        if (callback) {
            tCallbackOf = &s;
            callback();
            tCallbackOf = nullptr;
        }
    }
}

void Worker(int32_t index, int k)
{
    try {
        Work(index, k);
    } catch (...) {
        // A worker that cannot go on (a device that could not be opened for lack of memory) ends;
        // the host sees no more buffers and resets.
    }
    auto& c = SlotAt(index).Cont;
    std::lock_guard g(c.lock);
    c.reading[k] = false;
    c.running[k] = false;
    c.changed.notify_all();
}

// Tells the workers to stop and waits until neither has `busy` set: a read under way ends with
// the abort, one that began after it with the next.
void StopAndWait(CameraSlot::Continuous& c, UsbDevice* device, const bool (&busy)[2])
{
    std::unique_lock l(c.lock);
    c.stop = true;
    c.changed.notify_all();
    while (busy[0] || busy[1]) {
        if (device) {
            l.unlock();
            device->AbortPipe(kDataPipe);
            l.lock();
        }
        c.changed.wait_for(l, milliseconds(10));
    }
}

// Stops the workers and joins them; the caller holds c.owner and not the library lock.
void JoinWorkers(CameraSlot::Continuous& c, UsbDevice* device)
{
    StopAndWait(c, device, c.running);
    for (auto& w : c.workers)
        if (w.joinable()) w.join();
}

}  // namespace

void QuiesceContinuous(CameraSlot& s, UsbDevice* device) { StopAndWait(s.Cont, device, s.Cont.reading); }

void StopContinuous(int32_t index, UsbDevice* device)
{
    CameraSlot& s = SlotAt(index);
    auto& c = s.Cont;
    QuiesceContinuous(s, device);
    if (tCallbackOf == &s) return;
    std::lock_guard owner(c.owner);
    JoinWorkers(c, device);
}

bool ContinuousSetup(int32_t index)
{
    CameraSlot& s = SlotAt(index);
    auto& c = s.Cont;
    if (tCallbackOf == &s) {
        AddMessage("Camera " + std::to_string(index) +
                   ": the continuous mode cannot be prepared from its own completion callback.");
        return false;
    }
    auto device = OpenInstance(s.DriverInstance);
    // Workers of an earlier set-up go before their buffers do. The owner is kept until the new
    // workers are made, and taken before the library lock (see CameraSlot::Continuous).
    std::lock_guard owner(c.owner);
    JoinWorkers(c, device.get());

    // The frame of an ordinary measurement before, which this mode does not use; freed once the
    // library lock is let go.
    std::vector<uint16_t> frame;
    std::lock_guard g(Lib().CameraLock);
    if (!s.Present || s.MeasureState != CCD_STATE_READY) return false;
    if (!(s.ControllerType == 6 && (s.Record.AreaMode & 4))) return false;
    if (device && !SendCameraCommand(s, device.get(), 0xC9, 0)) return false;
    // A measurement of the ordinary kind would read the same pipe.
    EndWorker(s, device.get());
    frame = s.TakeFrame();
    const int32_t sc = s.SpeedCode > 0 ? s.SpeedCode : 256;
    const int64_t samples = static_cast<int64_t>(std::max(s.Record.Scans, 1)) * s.TotalPixels * std::max(s.SensorRows, 1);
    const size_t bytes = static_cast<size_t>(2 * ((samples + sc - 1) / sc) * sc);
    {
        std::lock_guard l(c.lock);
        c.stop = false;
        // The camera may fill the other worker's buffer first: a read waits for both.
        c.readTimeout = ScanReadTimeout(s, 1, 2 * static_cast<int64_t>(std::max(s.Record.Scans, 1)));
        for (int k = 0; k < 2; ++k) {
            c.buffer[k].assign(bytes, 0);
            c.readable[k] = true;
            c.reading[k] = false;
        }
        c.current = 0;
    }
    for (int k = 0; k < 2; ++k) {
        {
            std::lock_guard l(c.lock);
            c.running[k] = true;
        }
        try {
            c.workers[k] = std::thread(Worker, index, k);
        } catch (...) {
            {
                std::lock_guard l(c.lock);
                c.running[k] = false;
            }
            // The worker made already is stopped again; it is joined by the next owner.
            QuiesceContinuous(s, device.get());
            throw;
        }
    }
    s.MeasuringEnabled = true;
    return true;
}

bool ContinuousStart(int32_t index)
{
    CameraSlot& s = SlotAt(index);
    if (!s.Present || s.MeasureState != CCD_STATE_READY || !s.MeasuringEnabled) return false;
    {
        // Workers stopped since the set-up (an ordinary measurement came between) read nothing.
        std::lock_guard l(s.Cont.lock);
        if (s.Cont.stop) return false;
    }
    auto device = OpenInstance(s.DriverInstance);
    if (!device) return false;
    s.MeasureState = CCD_STATE_RUNNING;
    UsbDevice* d = device.get();
    const bool ok = ProgramFrontEnd(s, d) && SendClockIndex(s, d) && SendCameraCommand(s, d, 0xCC, 0) &&
                    SendExposure(s, d, 0.001) && SendCameraCommand(s, d, 0xC5, static_cast<uint16_t>(s.Record.SyncMode));
    if (!ok) s.MeasureState = CCD_STATE_FAILED;
    return ok;
}

bool ContinuousGet(int32_t index, void* target, int kind)
{
    CameraSlot& s = SlotAt(index);
    auto& c = s.Cont;
    std::unique_lock l(c.lock);
    const int cur = c.current;
    if (c.buffer[cur].empty() || c.readable[cur]) {
        // Its worker has not finished this buffer yet.
        s.MeasureState = CCD_STATE_RUNNING;
        return false;
    }
    const int32_t sc = s.SpeedCode > 0 ? s.SpeedCode : 256;
    const size_t L = static_cast<size_t>((s.TotalPixels + sc - 1) / sc) * sc;
    const std::vector<uint8_t>& b = c.buffer[cur];
    const int32_t scans = std::max(s.Record.Scans, 0), P = s.Record.Pixels;
    if (target)
        for (int32_t scan = 0; scan < scans; ++scan)
            for (int32_t col = s.LeadingDummies; col < s.TotalPixels - s.TrailingDummies; ++col) {
                const size_t at = 2 * (static_cast<size_t>(scan) * L + static_cast<size_t>(col));
                if (at + 1 >= b.size()) break;
                const size_t to = static_cast<size_t>(scan) * P + static_cast<size_t>(col - s.LeadingDummies);
                const uint16_t v = static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
                const uint16_t value = static_cast<uint16_t>(static_cast<uint16_t>((v >> 8) | (v << 8)) >> 2);
                if (kind == 0) static_cast<int32_t*>(target)[to] = value;
                else if (kind == 1) static_cast<uint16_t*>(target)[to] = value;
                else static_cast<uint8_t*>(target)[to] = b[at];
            }
    c.readable[cur] = true;
    c.current = 1 - cur;
    c.changed.notify_all();
    s.MeasureState = CCD_STATE_READY;
    return true;
}

}  // namespace camlink
