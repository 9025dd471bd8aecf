#pragma once
// The fixed tables of the sensors and controllers, and the arithmetic every controller shares:
// rounding, the exposure rule and the clock table.
#include <cstdint>

#include "camlink/camlink.h"

namespace camlink {

struct CameraSlot;

struct SensorInfo {
    bool area;
    int32_t pixels;      // per line, dummies included
    int32_t rows;
    int32_t leading;     // dummy pixels before the active ones
    int32_t trailing;    // and after them
    uint32_t capabilities[6];  // by controller type 1..6
};

// The table entry of sensor 1..25; null outside.
const SensorInfo* Sensor(int32_t index);

bool IsLineSensor(int32_t sensor);
bool IsAreaSensor(int32_t sensor);
bool IsStripCapable(int32_t sensor);
bool IsHighSensitivity(int32_t sensor);

// The nearest integer, halves to the even neighbour.
double Rnd(double x);
// Rnd(x) as an int32, clamped to the int32 range (0 for a value that is no number).
int32_t RndInt(double x);

// The longest pre-scan wait, in seconds. The controllers are told only where the wait starts and
// ends; the library counts its seconds, and keeps them to what the 16-bit value of a vendor
// request holds, as it does every count it hands a controller. No wait or deadline computed from
// a wait in this range can overflow.
constexpr int32_t kMaxPrescanWait = 65535;
// The pre-scan wait a controller makes of a request: whole seconds, 0..kMaxPrescanWait (0 for a
// value that is no number).
float TakePrescanWait(double seconds);

// Exposure minimum (= step) of the slot's sensor at its clock, in ms.
double ExposureMinimum(const CameraSlot& slot);
// The exposure rule of the slot's controller type: the nearest exposure the camera can make.
float QuantiseExposure(const CameraSlot& slot, double exposure);

// The readout clock table of the newer controllers.
constexpr int kClockEntries = 15;
extern const int32_t kClockTable[kClockEntries];
// The clock-table index for the slot's sensor and controller type, -1 when the sensor has none;
// `clock` (kHz) becomes the clock that entry gives.
int ClockIndex(const CameraSlot& slot, int32_t& clock);

// The synchronisation modes the slot's controller type accepts.
bool SyncModeAccepted(int32_t controllerType, int64_t mode);

}  // namespace camlink
