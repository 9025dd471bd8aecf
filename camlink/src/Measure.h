#pragma once
// Measuring: shared between the exports, the controller generations and the continuous mode.
#include <cstdint>

#include "Driver.h"
#include "Library.h"

namespace camlink {

class UsbDevice;

// Commands that several measurements send: the exposure (at the minimum within `tolerance`, or
// the counter of steps above it), the analogue front end of 14-bit converters, the clock index.
uint16_t ExposureCount(const CameraSlot& slot);
bool SendExposure(const CameraSlot& slot, UsbDevice* device, double tolerance);
bool ProgramFrontEnd(const CameraSlot& slot, UsbDevice* device);
bool SendClockIndex(CameraSlot& slot, UsbDevice* device);

// The time-out of a bulk read that brings the data of scans `first`..`last` (counted from 1) of
// the slot's measurement: their exposures, readouts and transfers twice over and a fixed
// allowance; none when one of them starts on an external trigger.
ReadTimeout ScanReadTimeout(const CameraSlot& slot, int64_t first, int64_t last);

// Ends the slot's measurement thread and joins it: aborts reads on `device` (may be null) until
// the thread has left them. Callable from any thread, under the library lock or not.
void EndWorker(CameraSlot& slot, UsbDevice* device);
// A parameter change under the library lock: a measurement that still runs is abandoned and its
// thread ended first, since it reads the record while it runs.
void EndMeasurementForChange(CameraSlot& slot);
// Continuous mode: tells the workers to stop and waits until none is inside a read; they publish
// nothing afterwards. Allowed under the library lock; the threads are joined later by
// StopContinuous.
void QuiesceContinuous(CameraSlot& slot, UsbDevice* device);
// Stops the workers and joins them; never under the library lock. From a worker's own completion
// callback the workers are only stopped; the next set-up or stop joins them.
void StopContinuous(int32_t index, UsbDevice* device);
// Ends whatever the slot is measuring: disables measuring, aborts its reads and waits for its
// threads (enumeration and unload, which change or free what they use).
void StopMeasurements(int32_t index);

// Continuous double-buffered mode of generation 6.
bool ContinuousSetup(int32_t index);
bool ContinuousStart(int32_t index);
// The buffer hand-over; `kind` 0 Int32, 1 UInt16, 2 byte.
bool ContinuousGet(int32_t index, void* target, int kind);

}  // namespace camlink
