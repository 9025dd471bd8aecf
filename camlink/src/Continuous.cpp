// The continuous double-buffered mode of generation 6: once started, the camera delivers
// measurements by itself; two workers read them alternately into two buffers, and the host takes
// each finished buffer, which hands it back to its worker.
#include <algorithm>
#include <chrono>

#include "Measure.h"
#include "Ops.h"
#include "Sensors.h"

namespace camlink {
namespace {

using std::chrono::milliseconds;
constexpr auto kRetryPause = milliseconds(20);  // after a device that did not open or a failed read
constexpr auto kIdleWait = milliseconds(2000);

void Work(int32_t index, int k)
{
    CameraSlot& s = SlotAt(index);
    auto& c = s.Cont;
    for (;;) {
        {
            std::unique_lock l(c.lock);
            c.changed.wait_for(l, kIdleWait, [&] { return c.stop || c.readable[k]; });
            if (c.stop) return;
            if (!c.readable[k]) continue;
        }
        // The buffer is this worker's while it is readable: nobody else touches it.
        bool ok = false;
        if (auto device = OpenInstance(s.DriverInstance)) {
            size_t got = 0;
            std::vector<uint8_t>& buffer = c.buffer[k];
            ok = device->BulkRead(kDataPipe, buffer, got) && got == buffer.size();
        }
        CCDCompletionCallback callback = nullptr;
        {
            std::unique_lock l(c.lock);
            if (c.stop) return;
            if (ok) {
                c.readable[k] = false;
                s.MeasureState = CCD_STATE_READY;
                callback = s.CompletionCallback;
                c.changed.notify_all();
            } else {
                c.changed.wait_for(l, kRetryPause, [&] { return c.stop; });
                if (c.stop) return;
            }
        }
        if (callback) callback();
    }
}

void Worker(int32_t index, int k)
{
    Work(index, k);
    auto& c = SlotAt(index).Cont;
    std::lock_guard g(c.lock);
    c.running[k] = false;
    c.changed.notify_all();
}

}  // namespace

void StopContinuous(int32_t index, UsbDevice* device)
{
    auto& c = SlotAt(index).Cont;
    {
        // A worker in a read ends with the abort; one that began its read after it, with the next.
        std::unique_lock l(c.lock);
        c.stop = true;
        c.changed.notify_all();
        while (c.running[0] || c.running[1]) {
            if (device) {
                l.unlock();
                device->AbortPipe(kDataPipe);
                l.lock();
            }
            c.changed.wait_for(l, milliseconds(10));
        }
    }
    for (auto& w : c.workers)
        if (w.joinable() && w.get_id() != std::this_thread::get_id()) w.join();
}

bool ContinuousSetup(int32_t index)
{
    CameraSlot& s = SlotAt(index);
    if (!s.Present || s.MeasureState != CCD_STATE_READY) return false;
    auto device = OpenInstance(s.DriverInstance);
    if (device && !SendCameraCommand(s, device.get(), 0xC9, 0)) return false;
    // Workers of an earlier set-up go before their buffers do.
    StopContinuous(index, device.get());
    device.reset();
    auto& c = s.Cont;
    const int32_t sc = s.SpeedCode > 0 ? s.SpeedCode : 256;
    const int64_t samples = static_cast<int64_t>(std::max(s.Record.Scans, 1)) * s.TotalPixels * std::max(s.SensorRows, 1);
    const size_t bytes = static_cast<size_t>(2 * ((samples + sc - 1) / sc) * sc);
    {
        std::lock_guard g(c.lock);
        c.stop = false;
        for (int k = 0; k < 2; ++k) {
            c.buffer[k].assign(bytes, 0);
            c.readable[k] = true;
        }
        c.current = 0;
        c.running[0] = c.running[1] = true;
    }
    for (int k = 0; k < 2; ++k) c.workers[k] = std::thread(Worker, index, k);
    s.MeasuringEnabled = true;
    return true;
}

bool ContinuousStart(int32_t index)
{
    CameraSlot& s = SlotAt(index);
    if (!s.Present || s.MeasureState != CCD_STATE_READY || !s.MeasuringEnabled) return false;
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
