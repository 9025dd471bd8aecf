/*
 * Holds the fixed table of sensors 1..25 and the arithmetic shared by every controller. Rnd rounds
 * halves to the even neighbour and underlies RndInt, TakePrescanWait and QuantiseExposure.
 * QuantiseExposure snaps a request onto the grid of steps from ExposureMinimum, which reads the
 * slot's sensor, pixel total and recorded clock. ClockIndex snaps a requested clock to the nearest
 * entry of the clock table for the sensors that use one.
 */
#include "Sensors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Library.h"

namespace camlink {
namespace {

constexpr SensorInfo kSensors[25] = {
    /* 1 */ {false, 3648, 1, 0, 0, {0x212, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F}},
    /* 2 */ {false, 3000, 1, 0, 0, {0x12, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F}},
    /* 3 */ {false, 1024, 1, 0, 0, {0x12, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F}},
    /* 4 */ {false, 2048, 1, 0, 0, {0x12, 0x1F, 0x21F, 0x21F, 0x21F, 0x21F}},
    /* 5 */ {false, 7296, 1, 0, 0, {0x12, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F}},
    /* 6 */ {true, 1024, 64, 0, 0, {0x12, 0xDF, 0xDF, 0xDF, 0xDF, 0xDF}},
    /* 7 */ {false, 512, 1, 0, 0, {0x12, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F}},
    /* 8 */ {false, 14592, 1, 0, 0, {0x12, 0x1F, 0x21F, 0x21F, 0x21F, 0x21F}},
    /* 9 */ {false, 14592, 1, 0, 0, {0x12, 0x41F, 0x61F, 0x61F, 0x61F, 0x61F}},
    /* 10 */ {false, 8192, 1, 0, 0, {0x12, 0x1F, 0x21F, 0x21F, 0x21F, 0x21F}},
    /* 11 */ {false, 2048, 1, 0, 0, {0x12, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F}},
    /* 12 */ {true, 780, 290, 20, 0, {0x12, 0x1F, 0x1F, 0x89F, 0x89F, 0x89F}},
    /* 13 */ {true, 1024, 256, 0, 0, {0x12, 0x1F, 0x1F, 0xDF, 0xDF, 0xDF}},
    /* 14 */ {true, 1024, 1000, 16, 8, {0x12, 0x1F, 0x1F, 0x81F, 0x81F, 0x81F}},
    /* 15 */ {true, 540, 580, 15, 5, {0x12, 0x1F, 0x1F, 0x81F, 0x81F, 0x81F}},
    /* 16 */ {true, 842, 582, 26, 34, {0x12, 0x1F, 0x1F, 0x1F, 0x101F, 0x101F}},
    /* 17 */ {false, 1024, 1, 0, 0, {0x12, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F}},
    /* 18 */ {false, 16384, 1, 0, 0, {0x12, 0x1F, 0x21F, 0x21F, 0x21F, 0x21F}},
    /* 19 */ {false, 1024, 1, 0, 0, {0x12, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F}},
    /* 20 */ {true, 1024, 256, 0, 0, {0x12, 0xDF, 0xDF, 0xDF, 0xDF, 0xDF}},
    /* 21 */ {false, 512, 1, 0, 0, {0x12, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F}},
    /* 22 */ {false, 512, 1, 0, 0, {0x12, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F}},
    /* 23 */ {false, 512, 1, 0, 0, {0x12, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F}},
    /* 24 */ {false, 5376, 1, 195, 31, {0x12, 0x1F, 0x1F, 0x1F, 0x1F, 0x201F}},
    /* 25 */ {true, 1024, 128, 0, 0, {0x12, 0xDF, 0xDF, 0xDF, 0xDF, 0xDF}},
};

}  // namespace

const int32_t kClockTable[kClockEntries] = {48000, 24000, 12000, 6000, 3000, 1500, 750, 375,
                                            16000, 8000,  4000,  2000, 1000, 500,  250};

// Sensor numbers are 1-based: 1 gives the first entry, 25 the last, and 0 or 26 give null.
const SensorInfo* Sensor(int32_t index) { return index >= 1 && index <= 25 ? &kSensors[index - 1] : nullptr; }

// An unknown sensor number is neither a line nor an area sensor, since both tests need a table
// entry.
bool IsLineSensor(int32_t s) { return Sensor(s) && !Sensor(s)->area; }
bool IsAreaSensor(int32_t s) { return Sensor(s) && Sensor(s)->area; }
bool IsStripCapable(int32_t s) { return s == 6 || s == 12 || s == 13 || s == 20 || s == 25; }
bool IsHighSensitivity(int32_t s) { return s == 3 || s == 7 || s == 11 || (s >= 21 && s <= 23); }

double Rnd(double x)
{
    if (!std::isfinite(x)) return x;
    double r = std::round(x);  // halves away from zero
    // Only exact halves take this path. For 2.5: 2*round(1.25) = 2; for 3.5: 2*round(1.75) = 4;
    // for -2.5: 2*round(-1.25) = -2.
    if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
    return r;
}

float TakePrescanWait(double seconds)
{
    if (std::isnan(seconds)) return 0.0f;
    // NaN is handled above because std::clamp cannot order it. The clamp then maps -3 to 0 and
    // +infinity to 65535, and 2.5 becomes 2.
    return static_cast<float>(std::clamp(Rnd(seconds), 0.0, static_cast<double>(kMaxPrescanWait)));
}

int32_t RndInt(double x)
{
    if (std::isnan(x)) return 0;
    double r = Rnd(x);
    // The comparisons are done on the double before the cast, since converting a value outside the
    // int32 range is undefined.
    if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

double ExposureMinimum(const CameraSlot& slot)
{
    if (slot.Sensor == 16) return 3.582;
    // A clock of 0 cannot come from a camera the library accepted (identification refuses it).
    return slot.Record.Clock > 0 ? static_cast<double>(slot.TotalPixels) / slot.Record.Clock : 1.0;
}

float QuantiseExposure(const CameraSlot& slot, double e)
{
    // The minimum is also the step, so every result is the minimum plus a whole number of steps.
    const double m = ExposureMinimum(slot), s = m;
    // NaN fails e > 0 and becomes the minimum, as -infinity does; +infinity becomes the largest
    // double and is cut down on the next line.
    if (!std::isfinite(e)) e = e > 0 ? std::numeric_limits<double>::max() : m;
    // Far beyond any cap: keeps the step count a finite number.
    e = std::min(e, m + s * 1e9);
    // Example: 3648 pixels at clock 1000 give m = 3.648; a request of 10 gives (10 - 3.648) /
    // 3.648 ≈ 1.74, rounded to 2, so e = 3.648 + 2 * 3.648 = 10.944.
    e = m + s * Rnd((e - m) / s);
    // For sensors 17, 22 and 23 the floor is two steps instead of one.
    if (slot.Sensor == 17 || slot.Sensor == 22 || slot.Sensor == 23) {
        if (e < 2 * m) e = 2 * m;
    } else if (e < m) {
        e = m;
    }
    // The ceiling depends on the controller type: type 1 has none, types 2 and 3 allow up to m +
    // 4096 steps, and every other type up to m + 65536 steps.
    switch (slot.ControllerType) {
    case 1: break;
    case 2:
    case 3: e = std::min(e, m + s + 4095 * s); break;
    default: e = std::min(e, m + s + 65535 * s); break;
    }
    // The result is rounded to three decimals; 10.944 stays 10.944.
    e = Rnd(e * 1000) / 1000;
    return static_cast<float>(e);
}

int ClockIndex(const CameraSlot& slot, int32_t& clock)
{
    int factor = 0;
    const int32_t s = slot.Sensor;
    if (s == 13) factor = 64;
    else if (s == 12 || s == 14 || s == 15 || (s == 16 && slot.ControllerType == 4)) factor = 12;
    if (factor == 0) return -1;
    const double target = static_cast<double>(clock) * factor;
    int best = 0;
    for (int i = 1; i < kClockEntries; ++i)
        if (std::fabs(kClockTable[i] - target) < std::fabs(kClockTable[best] - target)) best = i;
    // Integer division. Example: sensor 13 asking for 100 gives a target of 6400; the nearest
    // entry is 6000 at index 3, so clock becomes 6000 / 64 = 93.
    clock = kClockTable[best] / factor;
    return best;
}

bool SyncModeAccepted(int32_t type, int64_t mode)
{
    // Only single modes are accepted: 1, 2, 4 and 8 on types 1..6, and 16 and 32 on types 2..6. A
    // combination such as 3 returns false.
    if (mode == 1 || mode == 2 || mode == 4 || mode == 8) return type >= 1 && type <= 6;
    if (mode == 16 || mode == 32) return type >= 2 && type <= 6;
    return false;
}

}  // namespace camlink
