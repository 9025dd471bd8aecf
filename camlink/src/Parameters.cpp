// Parameter records, the single parameters and strips.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "Measure.h"
#include "Ops.h"
#include "Sensors.h"

using namespace camlink;

namespace camlink {

// Can be zero or negative when the dummies reach TotalPixels; BuildStripDefectMask stops on a
// width of zero or less, and StripAcceptable then refuses every strip.
int32_t ActivePixels(const CameraSlot& slot) { return slot.TotalPixels - slot.LeadingDummies - slot.TrailingDummies; }

// Needs both conditions: a strip-capable sensor in any other area mode, or area mode 3 on another
// sensor, reads full frames and reports the record's own Pixels and Rows.
bool InStripMode(const CameraSlot& slot) { return IsStripCapable(slot.Sensor) && slot.Record.AreaMode == 3; }

// A bubble sort that repeats passes until one makes no exchange. For example Tops 5, 2, 2 become
// 2, 5, 2 and then 2, 2, 5, and the next pass ends the loop; the two strips with Top 2 keep their
// order.
std::vector<CCDStrip> StripsByTop(const CameraSlot& slot)
{
    // The count is clamped so that a StripCount outside 0..CCD_MAX_STRIPS never reads past Strips;
    // a negative count gives an empty result.
    const int32_t n = std::clamp(slot.Record.StripCount, 0, CCD_MAX_STRIPS);
    std::vector<CCDStrip> s(slot.Record.Strips, slot.Record.Strips + n);
    for (bool exchanged = true; exchanged;) {
        exchanged = false;
        for (size_t i = 0; i + 1 < s.size(); ++i)
            if (s[i + 1].Top < s[i].Top) {
                std::swap(s[i], s[i + 1]);
                exchanged = true;
            }
    }
    return s;
}

// Each strip adds Right - Left + 1 columns. Strips over columns 10..19 and 40..44 give 10 + 5 =
// 15.
int32_t StripWidth(const CameraSlot& slot)
{
    const int32_t n = std::clamp(slot.Record.StripCount, 0, CCD_MAX_STRIPS);
    int32_t width = 0;
    for (int32_t k = 0; k < n; ++k) width += slot.Record.Strips[k].Right - slot.Record.Strips[k].Left + 1;
    return width;
}

// The mask has one entry per column of the concatenated strip line, laid out in Top order. Entries
// are 1 where a defect pixel falls inside that strip's rectangle.
void BuildStripDefectMask(CameraSlot& slot)
{
    const int32_t n = std::clamp(slot.Record.StripCount, 0, CCD_MAX_STRIPS);
    // Cleared first, so a measurement never sees a mask left over from earlier strips. It stays
    // empty when there are no defects or no strips.
    slot.StripDefectMask.clear();
    if (!slot.DefectsPresent || n == 0) return;
    slot.StripDefectMask.assign(static_cast<size_t>(std::max(StripWidth(slot), 0)), 0);
    const int32_t w = ActivePixels(slot);
    if (w <= 0) return;
    const std::vector<CCDStrip> sorted = StripsByTop(slot);
    for (int32_t p : slot.DefectPixels) {
        if (p < 0) continue;
        // Defect pixels are indices into the active area, row by row. With w = 100, p = 1234 gives
        // column 34 and row 12.
        const int32_t column = p % w, row = p / w;
        int32_t offset = 0;
        for (const CCDStrip& s : sorted) {
            if (s.Left <= column && column <= s.Right && s.Top <= row && row <= s.Bottom)
                slot.StripDefectMask[static_cast<size_t>(offset + column - s.Left)] = 1;
            // The offset advances past every strip, whether or not it holds the pixel. Strips
            // 30..39 and 50..59 put column 55 at 10 + 55 - 50 = 15.
            offset += s.Right - s.Left + 1;
        }
    }
}

// `count` must leave room for one more strip. Left < Right and Top < Bottom are strict, so a strip
// spans at least two columns and two rows.
bool StripAcceptable(const CameraSlot& slot, const CCDStrip* existing, int32_t count, const CCDStrip& t)
{
    if (count < 0 || count >= CCD_MAX_STRIPS) return false;
    if (!(0 <= t.Left && t.Left < t.Right && t.Right < ActivePixels(slot))) return false;
    if (!(0 <= t.Top && t.Top < t.Bottom && t.Bottom < slot.SensorRows)) return false;
    for (int32_t i = 0; i < count; ++i) {
        const CCDStrip& s = existing[i];
        // The three tests together catch every pair of overlapping closed row ranges: t starts
        // inside s, t ends inside s, or t encloses s. Strips may share columns, but never rows.
        if (s.Top <= t.Top && t.Top <= s.Bottom) return false;
        if (s.Top <= t.Bottom && t.Bottom <= s.Bottom) return false;
        if (t.Top <= s.Top && s.Bottom <= t.Bottom) return false;
    }
    return true;
}

}  // namespace camlink

namespace {

// The slot of a present camera of a known controller type, or null.
CameraSlot* Usable(int32_t index)
{
    // The index is checked before SlotAt, which indexes Slots with no bounds check.
    if (!ValidIndex(index)) return nullptr;
    CameraSlot& s = SlotAt(index);
    if (!s.Present || !KnownController(s)) return nullptr;
    return &s;
}

// Needs controller type 4 or above and the clock capability bit.
bool SettableClock(const CameraSlot& s) { return s.ControllerType >= 4 && (s.Record.Capabilities & CCD_CAP_CLOCK); }

// floor(65536 / (2 x TotalPixels)): the scans that fit one continuous-mode buffer.
int32_t ContinuousScans(const CameraSlot& s) { return s.TotalPixels > 0 ? 65536 / (2 * s.TotalPixels) : 1; }

// The scan count the controller takes for a requested one.
int32_t ClampScans(const CameraSlot& s, int32_t scans, uint32_t areaMode)
{
    // Controller type 1 takes the requested count unchanged; later types take 1..1023.
    if (s.ControllerType >= 2) scans = std::clamp(scans, 1, 1023);
    if (s.ControllerType == 6 && areaMode == 4) scans = std::min(scans, ContinuousScans(s));
    // Area sensors on types 5 and 6 always take one scan, whatever the area mode. For example type
    // 6 with 1024 pixels, mode 4 and a request of 100 gives 32 from the previous step, unless the
    // sensor is an area sensor.
    if (s.ControllerType >= 5 && IsAreaSensor(s.Sensor)) scans = 1;
    return scans;
}

// The area mode the controller takes for a requested one.
uint32_t TakeAreaMode(const CameraSlot& s, uint32_t requested)
{
    // Type 6 gives mode 4 only for sensor 24 when 4 is asked for; everything else falls back to 2.
    if (s.ControllerType == 6) return s.Sensor == 24 && requested == 4 ? 4u : 2u;
    if (IsStripCapable(s.Sensor))
        return requested == 0 || requested == 2 || requested == 3 ? requested : s.Record.AreaMode;
    return 2;
}

}  // namespace

extern "C" {

CCDBool CCDUSB_SetParameters(int32_t index, CCDParameters* p)
try {
    // These checks come before the lock, so a bad index or a null pointer never waits for it.
    if (!ValidIndex(index) || !p) return 0;
    std::lock_guard g(Lib().CameraLock);
    CameraSlot* s = Usable(index);
    if (!s) return 0;
    // Ends the measurement before the record is touched, because the running thread reads it.
    EndMeasurementForChange(*s);
    CCDExtendParameters& r = s->Record;
    // A snapshot of the record, used to undo every change below when the sync mode is refused.
    const CCDExtendParameters copy = r;
    if (SettableClock(*s)) {
        int32_t clock = p->Clock;
        // The record takes whatever value ClockIndex leaves in `clock`.
        ClockIndex(*s, clock);
        r.Clock = clock;
    }
    // ADC bits, clock and pixels are reported back to the caller; the caller's own values for them
    // are ignored.
    p->AdcBits = static_cast<int32_t>(r.AdcBits);
    p->Clock = r.Clock;
    p->Pixels = r.Pixels;
    // The continuous mode's limit on the scans is kept by the extended record and the single
    // parameter only.
    int32_t scans = ClampScans(*s, p->Scans, s->ControllerType == 6 ? 0 : r.AreaMode);
    // On type 1 the caller's scan count is left as given; the record takes the same value, since
    // ClampScans changes nothing for that type.
    if (s->ControllerType >= 2) p->Scans = scans;
    r.Scans = scans;
    r.Exposure = QuantiseExposure(*s, p->Exposure);
    // The caller gets the quantised exposure rounded to an integer; the record keeps it unrounded.
    p->Exposure = RndInt(r.Exposure);
    // The sync mode decides the outcome. Only on acceptance are the other changes kept and
    // MeasuringEnabled cleared.
    if (SyncModeAccepted(s->ControllerType, p->SyncMode)) {
        r.SyncMode = static_cast<uint32_t>(p->SyncMode);
        s->MeasuringEnabled = false;
        return 1;
    }
    // On refusal the record is restored. The caller's structure still holds the adjusted clock,
    // scans and exposure, but gets back the old sync mode.
    p->SyncMode = static_cast<int32_t>(copy.SyncMode);
    r = copy;
    return 0;
} CAMLINK_GUARD

CCDBool CCDUSB_SetExtendParameters(int32_t index, CCDExtendParameters* p)
try {
    if (!ValidIndex(index) || !p) return 0;
    std::lock_guard g(Lib().CameraLock);
    CameraSlot* s = Usable(index);
    if (!s) return 0;
    EndMeasurementForChange(*s);
    CCDExtendParameters& r = s->Record;
    const CCDExtendParameters copy = r;
    if (SettableClock(*s)) {
        int32_t clock = p->Clock;
        ClockIndex(*s, clock);
        r.Clock = clock;
    }
    p->Clock = r.Clock;
    p->AdcBits = r.AdcBits;
    // Scans are clamped with the caller's requested area mode, not the mode that TakeAreaMode then
    // takes.
    const int32_t scans = ClampScans(*s, p->Scans, p->AreaMode);
    if (s->ControllerType >= 2) p->Scans = scans;
    r.Scans = scans;
    r.Flag = p->Flag;
    r.AreaMode = TakeAreaMode(*s, p->AreaMode);

    // The strips drive the row table and the decoding, so they are taken only as AddStrip would
    // take them one by one.
    if (p->StripCount < 0 || p->StripCount > CCD_MAX_STRIPS) {
        r = copy;
        return 0;
    }
    // Strip k is checked only against strips 0..k-1, so the list must be one that AddStrip calls
    // in this order would have built.
    for (int32_t k = 0; k < p->StripCount; ++k)
        if (!StripAcceptable(*s, p->Strips, k, p->Strips[k])) {
            r = copy;
            return 0;
        }
    r.StripCount = p->StripCount;
    // All CCD_MAX_STRIPS entries are copied, including those past StripCount.
    std::copy(p->Strips, p->Strips + CCD_MAX_STRIPS, r.Strips);

    p->Pixels = r.Pixels;
    // In strip mode the caller is told one row. Pixels still gets the record's value here; the
    // strip width is reported only by the getters.
    p->Rows = r.AreaMode == 3 && IsStripCapable(s->Sensor) ? 1 : r.Rows;
    r.Exposure = QuantiseExposure(*s, p->Exposure);
    p->Exposure = r.Exposure;
    if (r.Capabilities & CCD_CAP_PRESCAN_WAIT) {
        // A non-finite wait becomes 0, and the caller's field is overwritten with the value taken.
        r.PrescanWait = p->PrescanWait = std::isfinite(p->PrescanWait) ? TakePrescanWait(p->PrescanWait) : 0.0f;
    } else {
        r.PrescanWait = p->PrescanWait = 0;
    }
    if (r.Capabilities & CCD_CAP_SHORT_INTEGRATION) {
        const float minimum = static_cast<float>(ExposureMinimum(*s));
        // A non-finite value becomes the exposure minimum, and anything above the minimum is
        // capped to it.
        float v = std::isfinite(p->ShortIntegration) ? p->ShortIntegration : minimum;
        if (v > minimum) v = minimum;
        r.ShortIntegration = p->ShortIntegration = v;
    } else {
        r.ShortIntegration = p->ShortIntegration = 0;
    }
    CCDBool result;
    if (SyncModeAccepted(s->ControllerType, p->SyncMode)) {
        r.SyncMode = p->SyncMode;
        s->MeasuringEnabled = false;
        result = 1;
    } else {
        p->SyncMode = r.SyncMode;
        r = copy;
        result = 0;
    }
    // Applied after the accept-or-restore step, and only for high-sensitivity sensors.
    if (IsHighSensitivity(s->Sensor)) r.HighSensitivity = p->HighSensitivity;
    p->Capabilities = r.Capabilities;
    return result;
} CAMLINK_GUARD

CCDBool CCDUSB_GetParameters(int32_t index, CCDParameters* p)
try {
    if (!ValidIndex(index) || !p) return 0;
    std::lock_guard g(Lib().CameraLock);
    // No Usable check here: a present camera of an unknown controller type can still be read.
    CameraSlot& s = SlotAt(index);
    if (!s.Present) return 0;
    p->AdcBits = static_cast<int32_t>(s.Record.AdcBits);
    p->Clock = s.Record.Clock;
    p->Pixels = s.Record.Pixels;
    p->Scans = s.Record.Scans;
    p->Exposure = RndInt(s.Record.Exposure);
    p->SyncMode = static_cast<int32_t>(s.Record.SyncMode);
    return 1;
} CAMLINK_GUARD

CCDBool CCDUSB_GetExtendParameters(int32_t index, CCDExtendParameters* p)
try {
    if (!ValidIndex(index) || !p) return 0;
    std::lock_guard g(Lib().CameraLock);
    CameraSlot& s = SlotAt(index);
    if (!s.Present) return 0;
    *p = s.Record;
    // In strip mode the copy reports the strip line: the summed strip width and one row.
    if (InStripMode(s)) {
        p->Pixels = StripWidth(s);
        p->Rows = 1;
    }
    return 1;
} CAMLINK_GUARD

CCDBool CCDUSB_SetParameter(int32_t index, int32_t id, float value)
try {
    if (!ValidIndex(index)) return 0;
    // Cleared before the lock is taken, for any id, including one that is then refused.
    SlotAt(index).MeasuringEnabled = false;
    std::lock_guard g(Lib().CameraLock);
    CameraSlot* s = Usable(index);
    if (!s) return 0;
    EndMeasurementForChange(*s);
    CCDExtendParameters& r = s->Record;
    const double v = value;
    switch (id) {
    case CCD_PARAM_CLOCK: {
        if (!SettableClock(*s) || !std::isfinite(v)) return 0;
        int32_t clock = RndInt(v);
        ClockIndex(*s, clock);
        r.Clock = clock;
        return 1;
    }
    case CCD_PARAM_SCANS:
        if (!std::isfinite(v)) return 0;
        r.Scans = ClampScans(*s, RndInt(v), r.AreaMode);
        return 1;
    case CCD_PARAM_EXPOSURE:
        // Only NaN is refused; infinities are passed to QuantiseExposure.
        if (std::isnan(v)) return 0;
        r.Exposure = QuantiseExposure(*s, v);
        return 1;
    case CCD_PARAM_SYNC_MODE: {
        if (!std::isfinite(v)) return 0;
        const double mode = Rnd(v);
        // The mode is clamped to -1..64 before the integer conversion, so a huge value cannot
        // overflow that cast.
        if (!SyncModeAccepted(s->ControllerType, static_cast<int64_t>(std::clamp(mode, -1.0, 64.0)))) return 0;
        r.SyncMode = static_cast<uint32_t>(mode);
        return 1;
    }
    case CCD_PARAM_FLAG:
        r.Flag = v > 0.5 ? 1 : 0;
        return 1;
    case CCD_PARAM_AREA_MODE: {
        // Reset to 2 first, so a refused request leaves area mode 2 rather than the earlier mode.
        r.AreaMode = 2;
        const int32_t mode = std::isfinite(v) ? RndInt(v) : -1;
        if (s->ControllerType == 6) {
            // Only the continuous mode of the one sensor that has it; every other sensor reads
            // whole frames or lines on this controller.
            if (s->Sensor == 24 && mode == 4) {
                r.AreaMode = 4;
                r.Scans = std::min(r.Scans, ContinuousScans(*s));
            }
            // Sensor 24 succeeds even when it asks for a mode other than 4, which leaves it in
            // mode 2. Every other sensor on type 6 fails, also in mode 2.
            return s->Sensor == 24 ? 1 : 0;
        }
        if (IsStripCapable(s->Sensor)) {
            if (mode == 0 || mode == 2 || mode == 3) {
                r.AreaMode = static_cast<uint32_t>(mode);
                return 1;
            }
            return 0;
        }
        // Sensors that are neither on type 6 nor strip-capable always end in mode 2 and report
        // success.
        return 1;
    }
    case CCD_PARAM_HIGH_SENSITIVITY:
        if (!std::isfinite(v)) return 0;
        r.HighSensitivity = static_cast<uint32_t>(RndInt(v));
        return 1;
    case CCD_PARAM_PRESCAN_WAIT:
        if (!(r.Capabilities & CCD_CAP_PRESCAN_WAIT) || !std::isfinite(v)) {
            r.PrescanWait = 0;
            return 0;
        }
        r.PrescanWait = TakePrescanWait(v);
        return 1;
    case CCD_PARAM_SHORT_INTEGRATION: {
        if (!(r.Capabilities & CCD_CAP_SHORT_INTEGRATION) || !std::isfinite(v)) {
            r.ShortIntegration = 0;
            return 0;
        }
        const double minimum = ExposureMinimum(*s);
        // Rounded, then capped at the rounded exposure minimum.
        double x = Rnd(v);
        if (x > minimum) x = Rnd(minimum);
        r.ShortIntegration = static_cast<float>(x);
        return 1;
    }
    default: return 0;
    }
} CAMLINK_GUARD

CCDBool CCDUSB_GetParameter(int32_t index, int32_t id, float* value)
try {
    if (!ValidIndex(index) || !value) return 0;
    std::lock_guard g(Lib().CameraLock);
    CameraSlot& s = SlotAt(index);
    if (!s.Present) return 0;
    const CCDExtendParameters& r = s.Record;
    switch (id) {
    case CCD_PARAM_ADC_BITS: *value = static_cast<float>(r.AdcBits); return 1;
    case CCD_PARAM_CLOCK: *value = static_cast<float>(r.Clock); return 1;
    case CCD_PARAM_PIXELS: *value = static_cast<float>(r.Pixels); return 1;
    case CCD_PARAM_SCANS: *value = static_cast<float>(r.Scans); return 1;
    case CCD_PARAM_EXPOSURE: *value = r.Exposure; return 1;
    case CCD_PARAM_SYNC_MODE: *value = static_cast<float>(r.SyncMode); return 1;
    case CCD_PARAM_WIDTH: *value = static_cast<float>(InStripMode(s) ? StripWidth(s) : r.Pixels); return 1;
    case CCD_PARAM_HEIGHT: *value = static_cast<float>(InStripMode(s) ? 1 : r.Rows); return 1;
    case CCD_PARAM_FLAG: *value = r.Flag ? 1.0f : 0.0f; return 1;
    case CCD_PARAM_AREA_MODE: *value = static_cast<float>(r.AreaMode); return 1;
    case CCD_PARAM_STRIP_COUNT: *value = static_cast<float>(r.StripCount); return 1;
    case CCD_PARAM_HIGH_SENSITIVITY: *value = static_cast<float>(r.HighSensitivity); return 1;
    case CCD_PARAM_CAPABILITIES: *value = static_cast<float>(r.Capabilities); return 1;
    case CCD_PARAM_PRESCAN_WAIT: *value = r.PrescanWait; return 1;
    case CCD_PARAM_SHORT_INTEGRATION: *value = r.ShortIntegration; return 1;
    default: return 0;
    }
} CAMLINK_GUARD

// After every strip change the slot's own record is applied again, which re-derives the area
// mode, the exposure and the rest and clears MeasuringEnabled.
static void Reapply(int32_t index)
{
    // A copy is passed, because SetExtendParameters both reads and writes its argument and copies
    // the strips from it into the record.
    CCDExtendParameters own = SlotAt(index).Record;
    CCDUSB_SetExtendParameters(index, &own);
}

CCDBool CCDUSB_AddStrip(int32_t index, int32_t left, int32_t top, int32_t right, int32_t bottom)
try {
    if (!ValidIndex(index)) return 0;
    std::lock_guard g(Lib().CameraLock);
    CameraSlot* s = Usable(index);
    if (!s) return 0;
    EndMeasurementForChange(*s);
    CCDExtendParameters& r = s->Record;
    const CCDStrip strip{left, top, right, bottom};
    // The new strip is checked against the strips already in the record, under the same rules
    // SetExtendParameters applies.
    const bool added = StripAcceptable(*s, r.Strips, r.StripCount, strip);
    if (added) r.Strips[r.StripCount++] = strip;
    // Reapplied even when the strip was refused. The return value reports only whether the strip
    // was added.
    Reapply(index);
    return added ? 1 : 0;
} CAMLINK_GUARD

CCDBool CCDUSB_DeleteStrip(int32_t index, int32_t strip)
try {
    if (!ValidIndex(index)) return 0;
    std::lock_guard g(Lib().CameraLock);
    CameraSlot* s = Usable(index);
    if (!s) return 0;
    EndMeasurementForChange(*s);
    CCDExtendParameters& r = s->Record;
    const bool ok = strip >= 0 && strip < r.StripCount;
    if (ok) {
        // Later strips move down one place, keeping their order.
        std::copy(r.Strips + strip + 1, r.Strips + r.StripCount, r.Strips + strip);
        // The vacated last entry is zeroed.
        r.Strips[--r.StripCount] = CCDStrip{};
    }
    Reapply(index);
    return ok ? 1 : 0;
} CAMLINK_GUARD

CCDBool CCDUSB_ClearStrips(int32_t index)
try {
    if (!ValidIndex(index)) return 0;
    std::lock_guard g(Lib().CameraLock);
    CameraSlot* s = Usable(index);
    if (!s) return 0;
    EndMeasurementForChange(*s);
    // Only the count is reset; the old entries stay in the array, and Reapply copies them along.
    s->Record.StripCount = 0;
    Reapply(index);
    return 1;
} CAMLINK_GUARD

}  // extern "C"
