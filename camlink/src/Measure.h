#pragma once
// Measuring: shared between the exports, the controller generations and the continuous mode.
#include <cstdint>

#include "Library.h"

namespace camlink {

class UsbDevice;

// Commands that several measurements send: the exposure (at the minimum within `tolerance`, or
// the counter of steps above it), the analogue front end of 14-bit converters, the clock index.
uint16_t ExposureCount(const CameraSlot& slot);
bool SendExposure(const CameraSlot& slot, UsbDevice* device, double tolerance);
bool ProgramFrontEnd(const CameraSlot& slot, UsbDevice* device);
bool SendClockIndex(CameraSlot& slot, UsbDevice* device);

// Ends the slot's measurement thread (it must have been told to stop, or have finished) and the
// continuous-mode workers, and waits for them.
void JoinWorker(CameraSlot& slot);
// The same for a thread that may wait in a read: aborts reads on `device` until it has ended.
void EndWorker(CameraSlot& slot, UsbDevice* device);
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
