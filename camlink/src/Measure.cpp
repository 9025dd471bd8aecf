// Measuring: preparation, the synchronous measurements, the acquisition thread and the data getters
// of every controller generation.
#include "Measure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Ops.h"
#include "Sensors.h"

namespace camlink {
namespace {

using std::chrono::milliseconds;

constexpr size_t kPiece = 32768;           // full frames and strips are read in pieces of this size
constexpr uint32_t kUnit = 1024;           // stream progress is counted in units of this size
constexpr auto kStreamBound = milliseconds(20000);
constexpr auto kStreamPause = milliseconds(5);  // between ring reads that brought nothing
// What a bulk read is given beyond twice the time of its scans: the host's and the bus's delays.
constexpr auto kReadAllowance = milliseconds(10000);

uint16_t Sample(const uint8_t* bytes, size_t i) { return static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); }
uint16_t Swap(uint16_t x) { return static_cast<uint16_t>((x >> 8) | (x << 8)); }

int32_t DivUp(int64_t a, int64_t b) { return static_cast<int32_t>((a + b - 1) / b); }

// More than any camera delivers in one measurement: a record that asks for more (a type-1 camera
// takes any scan count) is refused at preparation, before anything is allocated.
constexpr uint64_t kMeasurementBound = uint64_t{1} << 30;

// The bytes the library itself allocates for one measurement of the slot's record: the frame it
// keeps and the raw data it reads (the caller's result buffer is the caller's).
uint64_t MeasurementBytes(const CameraSlot& s)
{
    const uint64_t scans = static_cast<uint64_t>(std::max(s.Record.Scans, 1));
    const uint64_t sc = static_cast<uint64_t>(s.SpeedCode > 0 ? s.SpeedCode : 256);
    const uint64_t total = static_cast<uint64_t>(std::max(s.TotalPixels, 0));
    const uint64_t line = (total + sc - 1) / sc * sc;
    if (IsLineSensor(s.Sensor)) return 2 * scans * (static_cast<uint64_t>(std::max(s.Record.Pixels, 0)) + line);
    const uint64_t rows = static_cast<uint64_t>(std::max(s.SensorRows, 1));
    if (InStripMode(s))
        return 2 * scans *
               (static_cast<uint64_t>(std::max(StripWidth(s), 0)) +
                line * static_cast<uint64_t>(std::clamp(s.Record.StripCount, 1, CCD_MAX_STRIPS)));
    // Full frames: one frame as it came and one as converted; the scans go to the caller.
    return 2 * (line * rows + kUnit) * 2;
}

// One measurement of one camera: its device and the steps every generation shares.
class Acq {
public:
    Acq(int32_t index, bool inThread) : s(SlotAt(index)), index_(index), thread(inThread) {}

    CameraSlot& s;
    int32_t index_;
    const bool thread;
    std::unique_ptr<UsbDevice> dev;

    // Opens the device and marks the measurement running. A synchronous measurement needs a
    // present, ready, prepared camera; the thread was started on one.
    bool Begin()
    {
        if (!thread && !(s.Present && s.MeasureState == CCD_STATE_READY && s.MeasuringEnabled)) return false;
        dev = OpenInstance(s.DriverInstance);
        if (!dev || !s.Present) return thread ? Fail() : false;
        s.MeasureState = CCD_STATE_RUNNING;
        return true;
    }
    bool Fail()
    {
        s.MeasureState = CCD_STATE_FAILED;
        return false;
    }
    bool Ready()
    {
        s.MeasureState = CCD_STATE_READY;
        return true;
    }
    bool C(uint8_t request, uint32_t value) { return SendCameraCommand(s, dev.get(), request, static_cast<uint16_t>(value)); }
    // A 16-bit quantity: its high byte by 0xC1, then the command with the low byte.
    bool C16(uint8_t request, uint32_t value) { return C(0xC1, (value >> 8) & 0xFF) && C(request, value & 0xFF); }
    // A bulk read that must bring exactly what was asked, the data of scans `first`..`last`; none
    // once measuring was disabled (a reset), whose abort may have come before this read began.
    bool Read(uint8_t* p, size_t n, int64_t first, int64_t last)
    {
        size_t got = 0;
        return s.MeasuringEnabled &&
               dev->BulkRead(kDataPipe, std::span<uint8_t>(p, n), got, ScanReadTimeout(s, first, last)) && got == n;
    }
    double Minimum() const { return ExposureMinimum(s); }
    // Sensor 9 integrates for less than the minimum at the minimum exposure on a trigger: the
    // time in periods of 8 clocks, less 2, as a 16-bit count.
    bool ShortIntegration()
    {
        const uint32_t mode = s.Record.SyncMode;
        if (!(s.Sensor == 9 && s.Record.ShortIntegration > 0.0000001 && AtMinimum(0.00001) && (mode == 2 || mode == 4)))
            return true;
        const double q = 8.0 / s.Record.Clock;
        return C16(0xCA, static_cast<uint32_t>(RndInt(s.Record.ShortIntegration / q) - 2) & 0xFFFF);
    }
    bool AtMinimum(double tolerance) const { return Minimum() + tolerance > s.Record.Exposure; }
    uint16_t Count() const { return ExposureCount(s); }
    bool Exposure(double tolerance) { return SendExposure(s, dev.get(), tolerance); }
    // The seconds of the pre-scan wait, no more than a controller can wait whatever the record
    // holds: the thread adds a period to the count.
    int32_t PrescanSeconds() const { return std::clamp(RndInt(s.Record.PrescanWait), 0, kMaxPrescanWait); }
    // Waits whole seconds; false when measuring was disabled meanwhile (a reset).
    bool PrescanWait(int32_t periods)
    {
        for (int32_t i = 0; i < periods; ++i) {
            CurrentClock()->Sleep(milliseconds(1000));
            if (!s.MeasuringEnabled) return false;
        }
        return true;
    }
    int32_t Scans() const { return std::max(s.Record.Scans, 1); }
    size_t ResultLength(int32_t width, int32_t rows) const
    {
        return static_cast<size_t>(Scans()) * static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(rows, 0));
    }
    // Decodes `count` samples of raw starting at sample `first` as positions 0.. of scan `scan`.
    void Decode(const uint8_t* raw, size_t first, int32_t count, int32_t scan, int32_t width, size_t resultLength)
    {
        for (int32_t j = 0; j < count; ++j) {
            const uint16_t x = Sample(raw, first + static_cast<size_t>(j));
            DecodePixelsToFrame(s, s.Frame.data(), s.Frame.size(), j, scan, width, x);
            if (s.ResultBuffer) DecodePixelsToResult(s, s.ResultBuffer, resultLength, j, scan, width, x);
        }
    }
    // The start of a full-frame scan: first scan by the synchronisation mode, later ones restart.
    bool FrameStart(int32_t scan)
    {
        const uint32_t mode = s.Record.SyncMode;
        if (!C(0xC1, 0) || !C(0xC2, 1)) return false;
        if (scan == 1) return C(0xC5, mode == 2 || mode == 16 ? 2 : mode == 4 || mode == 32 ? 4 : 1);
        return C(0xC5, 0) && C(0xC5, mode == 2 ? 2 : mode == 4 ? 4 : 1);
    }
    bool ProgramFrontEnd() { return camlink::ProgramFrontEnd(s, dev.get()); }
    // 1024-byte units of one frame of the stream.
    int32_t StreamUnits() const { return DivUp(static_cast<int64_t>(s.TotalPixels) * std::max(s.SensorRows, 1) * 2, kUnit); }
    // Drops what the stream delivered before a start.
    bool Drain(uint32_t packetSize, uint32_t framesPerBuffer)
    {
        const int32_t P = StreamUnits();
        return dev->DrainIsoStream({kIsoPipe, packetSize, static_cast<uint32_t>(P), framesPerBuffer,
                                    static_cast<uint32_t>(std::max(2, DivUp(P, framesPerBuffer)))});
    }
    // The clock index; a sensor without one gets no request.
    bool ClockRequest() { return SendClockIndex(s, dev.get()); }
};

// ---- line sensors ----------------------------------------------------------------------------

// Controller types 1 and 2: every scan started on its own.
bool LineType12(Acq& a)
{
    CameraSlot& s = a.s;
    if (!a.Begin()) return false;
    const int32_t sc = s.SpeedCode > 0 ? s.SpeedCode : 256;
    const int32_t K = DivUp(s.TotalPixels, sc), L = K * sc, scans = a.Scans();
    std::vector<uint8_t> raw(static_cast<size_t>(scans) * static_cast<size_t>(L) * 2);
    const uint32_t mode = s.Record.SyncMode;
    const uint16_t n = a.Count();
    const int32_t active = ActivePixels(s), width = s.Record.Pixels;
    const size_t resultLength = a.ResultLength(width, 1);

    if (s.ControllerType == 1) {
        const double tolerance = a.thread ? 0.00001 : 0.001;
        const bool prescan = (s.Record.Capabilities & CCD_CAP_PRESCAN_WAIT) && mode == 8;
        const int32_t w = prescan ? a.PrescanSeconds() : 0;
        if (prescan && (!a.C(0xCA, 1) || !a.PrescanWait(w))) return a.Fail();
        for (int32_t scan = 1; scan <= scans; ++scan) {
            bool ok;
            auto counted = [&](uint8_t start) { return a.C(0xC5, n & 0xFF) && a.C(0xC6, n >> 8) && a.C(start, 0); };
            if (mode == 1 || mode == 8) {
                ok = a.AtMinimum(tolerance) ? a.C(0xC2, 0) : counted(0xC1);
            } else if (mode == 2) {
                ok = counted(0xC3);
            } else if (mode == 4) {
                const bool atMinimum = a.thread ? std::fabs(s.Record.Exposure - a.Minimum()) < 0.00001 : a.AtMinimum(0.001);
                ok = a.C(0xC8, 4) && (atMinimum ? a.C(0xC2, 0) : counted(0xC1));
            } else {
                ok = false;
            }
            if (!ok || !a.Read(raw.data() + static_cast<size_t>(scan - 1) * L * 2, static_cast<size_t>(L) * 2, scan, scan))
                return a.Fail();
        }
        if (prescan && w != 0 && !a.C(0xCA, 0)) return a.Fail();
    } else {
        if (!a.Exposure(0.00001)) return a.Fail();
        if (!a.ShortIntegration()) return a.Fail();
        if (IsHighSensitivity(s.Sensor) && !a.C(0xC8, s.Record.HighSensitivity & 0xFFFF)) return a.Fail();
        for (int32_t scan = 1; scan <= scans; ++scan)
            if (!a.FrameStart(scan) ||
                !a.Read(raw.data() + static_cast<size_t>(scan - 1) * L * 2, static_cast<size_t>(L) * 2, scan, scan))
                return a.Fail();
    }
    // Dummy pixels are left out: rows hold the active pixels only.
    for (int32_t scan = 1; scan <= scans; ++scan)
        a.Decode(raw.data(), static_cast<size_t>(scan - 1) * L + static_cast<size_t>(s.LeadingDummies), active, scan, width,
                 resultLength);
    if (s.DefectsPresent) CorrectDefects(s, s.ResultBuffer, resultLength);
    if (!a.C(0xC9, 0)) return a.Fail();
    return a.Ready();
}

// Generations 3 to 6: the scan count once, one start, then the scans.
bool LineGen(Acq& a)
{
    CameraSlot& s = a.s;
    const int32_t gen = s.ControllerType;
    if (!a.Begin()) return false;
    const int32_t sc = s.SpeedCode > 0 ? s.SpeedCode : 256;
    const int32_t L = DivUp(s.TotalPixels, sc) * sc, scans = a.Scans();
    std::vector<uint8_t> raw(static_cast<size_t>(scans) * static_cast<size_t>(L) * 2);
    const uint32_t mode = s.Record.SyncMode;
    const int32_t active = ActivePixels(s), width = s.Record.Pixels;
    const size_t resultLength = a.ResultLength(width, 1);

    if (gen >= 4 && (!a.C(0xC9, 0) || !a.ProgramFrontEnd() || !a.ClockRequest())) return a.Fail();
    if (!a.C16(0xC2, static_cast<uint32_t>(scans))) return a.Fail();
    const double tolerance = gen >= 4 && a.thread ? 0.001 : 0.00001;
    if (!a.Exposure(tolerance)) return a.Fail();
    if (gen == 3 && !a.ShortIntegration()) return a.Fail();
    if (IsHighSensitivity(s.Sensor) && !a.C(0xC8, s.Record.HighSensitivity & 0xFFFF)) return a.Fail();
    const int32_t w = a.PrescanSeconds();
    if ((s.Record.Capabilities & CCD_CAP_PRESCAN_WAIT) && w != 0 && mode == 8) {
        // The thread waits one period longer than the synchronous measurement.
        if (!a.C(0xC5, 64) || !a.PrescanWait(a.thread ? w + 1 : w) || !a.C(0xC5, 72)) return a.Fail();
    } else if (!a.C(0xC5, mode)) {
        return a.Fail();
    }
    for (int32_t scan = 1; scan <= scans; ++scan)
        if (!a.Read(raw.data() + static_cast<size_t>(scan - 1) * L * 2, static_cast<size_t>(L) * 2, scan, scan) ||
            !s.MeasuringEnabled)
            return a.Fail();
    for (int32_t scan = 1; scan <= scans; ++scan)
        a.Decode(raw.data(), static_cast<size_t>(scan - 1) * L + static_cast<size_t>(s.LeadingDummies), active, scan, width,
                 resultLength);
    if (gen <= 4 && s.DefectsPresent) CorrectDefects(s, s.ResultBuffer, resultLength);
    if (!a.C(0xC9, 0)) return a.Fail();
    return a.Ready();
}

// ---- area sensors ----------------------------------------------------------------------------

// Full frames of types 2 and 3: the frame in pieces into Frame; converted into the result.
bool FrameInPieces(Acq& a, int32_t scan)
{
    CameraSlot& s = a.s;
    const size_t P = static_cast<size_t>(std::max(s.Record.Pixels, 0)), R = static_cast<size_t>(std::max(s.Record.Rows, 0));
    const size_t bytes = P * R * 2;
    if (s.Frame.size() < P * R) return false;
    std::vector<uint8_t> piece(kPiece);
    for (size_t at = 0; at < bytes; at += kPiece) {
        const size_t n = std::min(kPiece, bytes - at);
        if (!a.Read(piece.data(), n, scan, scan)) return false;
        // Frame holds the samples in the host's order; the wire is little-endian.
        for (size_t i = 0; i < n / 2; ++i) s.Frame[at / 2 + i] = Sample(piece.data(), i);
    }
    if (s.ResultBuffer) {
        const uint32_t mask = s.Record.AdcBits >= 16 ? 0xFFFF : (1u << s.Record.AdcBits) - 1;
        int32_t* out = s.ResultBuffer + static_cast<size_t>(scan - 1) * P * R;
        for (size_t i = 0; i < P * R; ++i)
            out[i] = static_cast<int32_t>((s.Record.AdcBits == 16 ? s.Frame[i] ^ 0x8000u : s.Frame[i]) & mask);
    }
    return true;
}

// Strips of one scan (types 2 and 3) or of all scans: lines of the strip width.
bool StripLines(Acq& a, int32_t firstScan, int32_t scans, bool perScanStart, bool testEnabled)
{
    CameraSlot& s = a.s;
    const int32_t width = StripWidth(s), sc = s.SpeedCode > 0 ? s.SpeedCode : 256;
    const int32_t L = DivUp(width, sc) * sc;
    const size_t resultLength = a.ResultLength(width, 1);
    std::vector<uint8_t> raw(static_cast<size_t>(L) * 2);
    for (int32_t scan = firstScan; scan < firstScan + scans; ++scan) {
        if (perScanStart && !a.FrameStart(scan)) return false;
        if (!a.Read(raw.data(), raw.size(), scan, scan)) return false;
        if (testEnabled && !s.MeasuringEnabled) return false;
        a.Decode(raw.data(), 0, width, scan, width, resultLength);
    }
    return true;
}

bool AreaType23(Acq& a)
{
    CameraSlot& s = a.s;
    if (!a.Begin()) return false;
    if (!a.Exposure(0.00001)) return a.Fail();
    if (IsStripCapable(s.Sensor) && !a.C(0xC6, s.Record.AreaMode)) return a.Fail();
    const int32_t scans = a.Scans();
    const bool full = s.Record.AreaMode == 0 || s.Record.AreaMode == 2;
    if (full) {
        for (int32_t scan = 1; scan <= scans; ++scan)
            if (!a.FrameStart(scan) || !FrameInPieces(a, scan)) return a.Fail();
    } else if (s.ControllerType == 2) {
        if (!StripLines(a, 1, scans, true, false)) return a.Fail();
    } else {
        if (!a.C16(0xC2, static_cast<uint32_t>(scans)) || !a.C(0xC5, s.Record.SyncMode) ||
            !StripLines(a, 1, scans, false, !a.thread))
            return a.Fail();
    }
    if (!a.C(0xC9, 0)) return a.Fail();
    // Once ready, the record may change under the thread: what it still sends is taken before.
    const uint32_t areaMode = s.Record.AreaMode;
    a.Ready();
    return !IsStripCapable(s.Sensor) || a.C(0xC6, areaMode);
}

// A ring read's packets, checked against the ring: each descriptor must lie in its own slot.
// Copies the valid bytes of every packet to `frame` at kUnit x r and counts r in kUnits. False
// for a descriptor that does not fit.
bool TakePackets(const std::vector<uint8_t>& ring, size_t got, uint32_t packetSize, std::vector<uint8_t>& frame, int32_t& r)
{
    const size_t per = static_cast<size_t>(packetSize) + kIsoDescriptorBytes;
    const size_t k = got / per;
    if (got % per != 0 || got > ring.size()) return false;
    for (size_t j = 0; j < k; ++j) {
        const uint8_t* d = ring.data() + k * packetSize + j * kIsoDescriptorBytes;
        auto u32 = [&](int f) {
            return static_cast<uint32_t>(d[4 * f] | (d[4 * f + 1] << 8) | (d[4 * f + 2] << 16) | (static_cast<uint32_t>(d[4 * f + 3]) << 24));
        };
        const uint32_t offset = u32(0), length = u32(1), status = u32(2);
        if (offset != j * packetSize || length > packetSize || status != 0) return false;
        const uint8_t* data = ring.data() + j * packetSize;
        const size_t at = static_cast<size_t>(r) * kUnit;
        if (at < frame.size()) std::memcpy(frame.data() + at, data, std::min<size_t>(length, frame.size() - at));
        r += static_cast<int32_t>(length / kUnit);
    }
    return true;
}

// Reads one frame from the running stream: P units. False when a request fails, a descriptor
// does not fit, measuring was disabled (a reset) or the frame is not complete within the bound.
bool ReadStream(Acq& a, uint32_t packetSize, uint32_t framesPerBuffer, std::vector<uint8_t>* frame, bool pace)
{
    CameraSlot& s = a.s;
    const int32_t P = a.StreamUnits();
    StreamRecord rec{kIsoPipe, packetSize, 0, framesPerBuffer, static_cast<uint32_t>(std::max(2, DivUp(P, framesPerBuffer)))};
    std::vector<uint8_t> ring((static_cast<size_t>(packetSize) + kIsoDescriptorBytes) * static_cast<size_t>(P));
    Clock& clock = *CurrentClock();
    const auto started = clock.Now();
    int32_t r = 0;
    bool ok = true;
    while (r < P) {
        rec.packetCount = static_cast<uint32_t>(P - r);
        size_t got = 0;
        const size_t offer = (static_cast<size_t>(packetSize) + kIsoDescriptorBytes) * rec.packetCount;
        if (!s.MeasuringEnabled || !a.dev->ReadIsoRing(rec, std::span<uint8_t>(ring.data(), offer), got) ||
            !TakePackets(ring, got, packetSize, *frame, r)) {
            ok = false;
            break;
        }
        if (r >= P) break;
        if (clock.Now() - started > kStreamBound) {
            ok = false;
            break;
        }
        // The time the outstanding packets take at 48 Mbit/s, or a short pause when the stream
        // brought nothing, so that waiting for it never spins.
        milliseconds pause = pace ? milliseconds(static_cast<int64_t>(P - r) * kUnit * 8 / 48000) : milliseconds(0);
        if (got == 0) pause = std::max(pause, kStreamPause);
        if (pause.count() > 0) clock.Sleep(pause);
    }
    s.IsoPacketsRead = r;
    return ok && r >= P;
}

// The stream's frame into the result: rows of the active pixels, by the converter's width.
bool ConvertStreamFrame(CameraSlot& s, const uint8_t* frame, size_t frameBytes, int32_t* out)
{
    const int32_t P = s.Record.Pixels, R = s.Record.Rows;
    const uint32_t adc = s.Record.AdcBits;
    if (adc != 12 && adc != 14 && adc != 16) return false;
    for (int32_t row = 0; row < R; ++row)
        for (int32_t c = 0; c < P; ++c) {
            const size_t at = static_cast<size_t>(s.TotalPixels) * row + s.LeadingDummies + c;
            if (2 * at + 1 >= frameBytes) return false;
            uint16_t x = Sample(frame, at);
            x = adc == 14 ? static_cast<uint16_t>(Swap(x) >> 2) : adc == 16 ? static_cast<uint16_t>(x ^ 0x8000) : x;
            out[static_cast<size_t>(P) * row + c] = x;
        }
    return true;
}

// Strips read as whole sensor lines (generations 4 to 6), all scans in one series.
bool StripsAsLines(Acq& a)
{
    CameraSlot& s = a.s;
    const int32_t scans = a.Scans(), strips = std::clamp(s.Record.StripCount, 0, CCD_MAX_STRIPS);
    const int32_t sc = s.SpeedCode > 0 ? s.SpeedCode : 256, T = s.TotalPixels;
    const int32_t width = StripWidth(s);
    if (IsStripCapable(s.Sensor) && !a.C(0xC6, s.Record.AreaMode)) return false;
    if (!a.C16(0xC2, static_cast<uint32_t>(scans)) || !a.C(0xC5, s.Record.SyncMode)) return false;
    const int64_t bytes = static_cast<int64_t>(scans) * 2 * T * strips;
    const int64_t packets = (bytes + 2 * sc - 1) / (2 * sc), perPiece = static_cast<int64_t>(kPiece) / (2 * sc);
    std::vector<uint8_t> raw(static_cast<size_t>(packets) * 2 * sc);
    const int64_t q = packets / perPiece;
    // A piece may carry many scans: it waits for every one whose data it holds.
    const int64_t scanBytes = std::max<int64_t>(2 * static_cast<int64_t>(T) * strips, 1);
    auto piece = [&](int64_t at, size_t n) {
        return a.Read(raw.data() + at, n, at / scanBytes + 1, (at + static_cast<int64_t>(n) - 1) / scanBytes + 1);
    };
    for (int64_t i = 0; i < q; ++i)
        if (!piece(i * static_cast<int64_t>(kPiece), kPiece)) return false;
    const size_t rest = static_cast<size_t>(packets - q * perPiece) * 2 * sc;
    if (rest > 0 && !piece(q * static_cast<int64_t>(kPiece), rest)) return false;

    const std::vector<CCDStrip> sorted = StripsByTop(s);
    const size_t resultLength = a.ResultLength(width, 1);
    for (int32_t scan = 1; scan <= scans; ++scan) {
        int32_t p = 0;
        for (int32_t k = 0; k < strips; ++k) {
            const size_t line = static_cast<size_t>(T) * (k + static_cast<size_t>(strips) * (scan - 1));
            for (int32_t j = s.LeadingDummies + sorted[k].Left; j <= sorted[k].Right + s.LeadingDummies; ++j, ++p) {
                const uint16_t x = Sample(raw.data(), line + static_cast<size_t>(j));
                DecodePixelsToFrame(s, s.Frame.data(), s.Frame.size(), p, scan, width, x);
                if (s.ResultBuffer) DecodePixelsToResult(s, s.ResultBuffer, resultLength, p, scan, width, x);
            }
        }
    }
    if (s.DefectsPresent) {
        // Marked pixels from their neighbours in the strip data; at the ends, the one there is.
        auto fix = [&](auto* data, size_t length) {
            for (int32_t scan = 0; scan < scans; ++scan)
                for (int32_t b = 0; b < width && static_cast<size_t>(b) < s.StripDefectMask.size(); ++b) {
                    if (!s.StripDefectMask[static_cast<size_t>(b)]) continue;
                    const size_t at = static_cast<size_t>(width) * scan + b;
                    if (at >= length) continue;
                    const bool before = b > 0, after = b + 1 < width && at + 1 < length;
                    if (before && after)
                        data[at] = static_cast<std::remove_reference_t<decltype(data[0])>>(Rnd((static_cast<double>(data[at - 1]) + data[at + 1]) / 2));
                    else if (before) data[at] = data[at - 1];
                    else if (after) data[at] = data[at + 1];
                }
        };
        fix(s.Frame.data(), s.Frame.size());
        if (s.ResultBuffer) fix(s.ResultBuffer, resultLength);
    }
    return true;
}

bool AreaGen(Acq& a)
{
    CameraSlot& s = a.s;
    const int32_t gen = s.ControllerType;
    if (!a.Begin()) return false;
    s.IsoPacketsRead = 0;
    const bool full = s.Record.AreaMode == 0 || s.Record.AreaMode == 2;
    if (!a.C(0xC9, full ? 1 : 0) || !a.ProgramFrontEnd()) return a.Fail();
    if (gen == 4 && !a.ClockRequest()) return a.Fail();
    if (!a.Exposure(0.001)) return a.Fail();
    if (!full) return StripsAsLines(a) ? a.Ready() : a.Fail();
    if (IsStripCapable(s.Sensor) && !a.C(0xC6, s.Record.AreaMode)) return a.Fail();
    const int32_t scans = a.Scans();
    const size_t image = static_cast<size_t>(std::max(s.Record.Pixels, 0)) * std::max(s.Record.Rows, 0);
    std::vector<uint8_t> frame(static_cast<size_t>(s.TotalPixels) * std::max(s.SensorRows, 1) * 2 + kUnit);
    for (int32_t scan = 1; scan <= scans; ++scan) {
        const uint32_t packet = gen == 4 ? 1024 : 3072;
        if (!a.Drain(packet, 256) || !a.FrameStart(scan) || !ReadStream(a, packet, 256, &frame, gen == 4)) return a.Fail();
        if (s.ResultBuffer && !ConvertStreamFrame(s, frame.data(), frame.size(), s.ResultBuffer + (scan - 1) * image))
            return a.Fail();
    }
    // The last frame as it came, for GetData.
    s.Frame.assign(frame.size() / 2, 0);
    for (size_t i = 0; i < s.Frame.size(); ++i) s.Frame[i] = Sample(frame.data(), i);
    if (s.ResultBuffer) CorrectDefects(s, s.ResultBuffer, a.ResultLength(s.Record.Pixels, s.Record.Rows));
    return a.Ready();
}

// ---- dispatch -------------------------------------------------------------------------------

bool MeasureBody(int32_t index, bool inThread)
{
    Acq a(index, inThread);
    const int32_t type = a.s.ControllerType;
    const bool line = IsLineSensor(a.s.Sensor);
    switch (type) {
    case 1: return line && LineType12(a);
    case 2: return line ? LineType12(a) : AreaType23(a);
    case 3: return line ? LineGen(a) : AreaType23(a);
    case 4:
    case 5:
    case 6: return line ? LineGen(a) : AreaGen(a);
    default: return false;
    }
}

// A measurement that throws (its raw buffer could not be allocated) has failed like one whose
// read failed; the reason is left for the host.
bool Measure(int32_t index, bool inThread)
{
    try {
        return MeasureBody(index, inThread);
    } catch (...) {
        // The notice goes first: a host that sees the state may look for the reason at once.
        const std::string why = CurrentExceptionText();
        try {
            AddMessage("Camera " + std::to_string(index) + ": the measurement failed: " + why + ".");
        } catch (...) {
        }
        CameraSlot& s = SlotAt(index);
        if (s.MeasureState == CCD_STATE_RUNNING) s.MeasureState = CCD_STATE_FAILED;
        return false;
    }
}

// Generation 5: a frame from the stream, active pixels only, every sample as the 14-bit
// converter sends it.
void ConvertIsoFrame(const CameraSlot& s, int32_t* buffer)
{
    const size_t wanted = static_cast<size_t>(std::max(s.Record.Pixels, 0)) * std::max(s.Record.Rows, 0);
    const size_t T = static_cast<size_t>(std::max(s.TotalPixels, 1));
    size_t i = 0;
    for (size_t t = 0; t < s.Frame.size() && i < wanted; ++t) {
        const int32_t c = static_cast<int32_t>(t % T);
        if (c >= s.LeadingDummies && c < s.LeadingDummies + s.Record.Pixels) buffer[i++] = static_cast<int32_t>(Swap(s.Frame[t]) >> 2);
    }
}

// Generation 5: an area measurement. A full frame arrives through the running stream; the
// measurement is ready only once all of it has been read, and what the stream held from before
// the start is dropped first, so that a frame is never made of an older one.
bool StartAreaMeasurement(int32_t index)
{
    Acq a(index, false);
    CameraSlot& s = a.s;
    if (!(s.Present && s.MeasureState == CCD_STATE_READY && s.MeasuringEnabled)) return false;
    s.IsoPacketsRead = 0;
    a.dev = OpenInstance(s.DriverInstance);
    if (!a.dev) return false;
    s.MeasureState = CCD_STATE_RUNNING;
    const bool full = s.Record.AreaMode == 0 || s.Record.AreaMode == 2;
    if (full && !a.Drain(3072, 32)) return a.Fail();
    if (!a.C(0xC9, full ? 1 : 0) || !a.Exposure(0.00001)) return a.Fail();
    if (!full) return StripsAsLines(a) ? a.Ready() : a.Fail();
    if (!a.FrameStart(1)) return a.Fail();
    std::vector<uint8_t> frame(static_cast<size_t>(a.StreamUnits()) * kUnit);
    if (!ReadStream(a, 3072, 32, &frame, false)) return a.Fail();
    s.Frame.assign(frame.size() / 2, 0);
    for (size_t i = 0; i < s.Frame.size(); ++i) s.Frame[i] = Sample(frame.data(), i);
    if (s.ResultBuffer) ConvertIsoFrame(s, s.ResultBuffer);
    return a.Ready();
}

// The frame of a measurement being prepared: n samples, all 0. The memory of the last
// measurement's frame (`last`) is used again only when it is exactly that size, so that a camera
// keeps no more than its current measurement needs.
void NewFrame(CameraSlot& s, std::vector<uint16_t>& last, size_t n)
{
    if (last.capacity() == n) s.Frame.swap(last);
    s.Frame.assign(n, 0);
}

void StreamSetup(Acq& a, std::vector<uint16_t>& lastFrame, uint32_t packetSize, uint32_t framesPerBuffer, bool& ok)
{
    CameraSlot& s = a.s;
    const int32_t c = DivUp(static_cast<int64_t>(s.TotalPixels) * std::max(s.Record.Rows, 1) * 2, kUnit);
    const uint32_t buffers = static_cast<uint32_t>(std::max(2, DivUp(c, framesPerBuffer)));
    NewFrame(s, lastFrame, static_cast<size_t>(c) * (packetSize + kIsoDescriptorBytes));  // 2 x c x (size + 12) bytes
    if (!s.IsoStreamRunning) {
        a.dev->ResetPipe(kIsoPipe);
        if (a.dev->StartIsoStream({kIsoPipe, packetSize, static_cast<uint32_t>(c), framesPerBuffer, buffers}))
            s.IsoStreamRunning = true;
        else
            ok = false;
    }
}

}  // namespace

ReadTimeout ScanReadTimeout(const CameraSlot& s, int64_t first, int64_t last)
{
    const uint32_t mode = s.Record.SyncMode;
    if (mode == 2 || (mode == 16 && first <= 1)) return std::nullopt;
    // A scan: its exposure, the readout of every row at the pixel clock (kHz: pixels a
    // millisecond), and its samples over a full-speed bus, about 1000 bytes a millisecond.
    const double rows = IsLineSensor(s.Sensor) ? 1.0 : static_cast<double>(std::max(s.SensorRows, 1));
    const double samples = static_cast<double>(std::max(s.TotalPixels, 1)) * rows;
    const double exposure = std::isfinite(s.Record.Exposure) ? std::max(static_cast<double>(s.Record.Exposure), 0.0) : 0.0;
    const double scan = exposure + samples / std::max(s.Record.Clock, 1) + 2 * samples / 1000.0;
    const double scans = static_cast<double>(std::max<int64_t>(last - first + 1, 1));
    const double ms = 2 * scans * scan + static_cast<double>(kReadAllowance.count());
    return milliseconds(static_cast<int64_t>(std::min(ms, 1e12)));
}

uint16_t ExposureCount(const CameraSlot& s)
{
    const double m = ExposureMinimum(s);
    return static_cast<uint16_t>(std::clamp(Rnd((s.Record.Exposure - m - m) / m), 0.0, 65535.0));
}

bool SendExposure(const CameraSlot& s, UsbDevice* device, double tolerance)
{
    if (ExposureMinimum(s) + tolerance > s.Record.Exposure) return SendCameraCommand(s, device, 0xC3, 0);
    const uint16_t k = ExposureCount(s);
    return SendCameraCommand(s, device, 0xC1, k >> 8) && SendCameraCommand(s, device, 0xC4, k & 0xFF);
}

bool ProgramFrontEnd(const CameraSlot& s, UsbDevice* device)
{
    if (s.Record.AdcBits != 14) return true;
    // Register address by 0xC1, then its data by 0xCB.
    auto reg = [&](uint16_t address, uint32_t data) {
        return SendCameraCommand(s, device, 0xC1, address) && SendCameraCommand(s, device, 0xCB, static_cast<uint16_t>(data & 0xFFFF));
    };
    if (!reg(0x00, 0xD8) || !reg(0x10, 0x40)) return false;
    static const int32_t sensors[] = {12, 14, 15, 16, 18, 21, 22, 23, 24};
    if (std::find(std::begin(sensors), std::end(sensors), s.Sensor) == std::end(sensors)) return true;
    if (!reg(0x20, s.FrontEndGain)) return false;
    // A negative offset goes to register 0x51 as its magnitude.
    if (s.FrontEndOffset >= 0) return reg(0x50, static_cast<uint32_t>(s.FrontEndOffset));
    return reg(0x51, static_cast<uint32_t>(-static_cast<int64_t>(s.FrontEndOffset)));
}

bool SendClockIndex(CameraSlot& s, UsbDevice* device)
{
    int32_t clock = s.Record.Clock;
    const int idx = ClockIndex(s, clock);
    if (idx < 0) return true;
    s.Record.Clock = clock;
    return SendCameraCommand(s, device, 0xCA, static_cast<uint16_t>(idx));
}

namespace {

// The caller holds WorkerOwner.
void JoinWorkerOwned(CameraSlot& s, UsbDevice* device)
{
    if (!s.Worker.joinable()) return;
    {
        // An abort ends a read under way; one that only began after it is aborted again.
        std::unique_lock l(s.WorkerLock);
        while (!s.WorkerDone) {
            if (device) {
                l.unlock();
                device->AbortPipe(kDataPipe);
                l.lock();
            }
            s.WorkerEnded.wait_for(l, milliseconds(10));
        }
    }
    s.Worker.join();
}

}  // namespace

void EndWorker(CameraSlot& s, UsbDevice* device)
{
    std::lock_guard owner(s.WorkerOwner);
    JoinWorkerOwned(s, device);
}

void EndMeasurementForChange(CameraSlot& s)
{
    {
        std::lock_guard owner(s.WorkerOwner);
        if (!s.Worker.joinable()) return;
    }
    // A measurement still running is abandoned, as its waits are when measuring is disabled.
    const bool abandoned = s.MeasureState == CCD_STATE_RUNNING;
    if (abandoned) s.MeasuringEnabled = false;
    auto device = OpenInstance(s.DriverInstance);
    EndWorker(s, device.get());
    // The camera is stopped and what it still had on the way dropped, as a reset does: the next
    // preparation finds it ready. One that does not answer stays failed until a reset.
    if (abandoned && device && SendCameraCommand(s, device.get(), 0xC9, 0) && device->ResetPipe(kDataPipe))
        s.MeasureState = CCD_STATE_READY;
}

void StopMeasurements(int32_t index)
{
    CameraSlot& s = SlotAt(index);
    s.MeasuringEnabled = false;
    auto device = OpenInstance(s.DriverInstance);
    EndWorker(s, device.get());
    StopContinuous(index, device.get());
}

}  // namespace camlink

using namespace camlink;

namespace {

// Prepares a measurement of a valid index. The last measurement's frame, unless this one uses its
// memory again, goes to `released` for the caller to free once it holds the library lock no more.
bool Prepare(int32_t index, std::vector<uint16_t>& released)
{
    CameraSlot& s = SlotAt(index);
    {
        std::lock_guard g(Lib().CameraLock);
        s.CompletionCallback = nullptr;
        if (s.ControllerType == 6 && (s.Record.AreaMode & 4)) {
            // The continuous mode prepares itself, outside the library lock.
        } else {
            if (!s.Present || s.MeasureState != CCD_STATE_READY || !KnownController(s)) return false;
            {
                // The last measurement is over; its thread may still be closing its device.
                // Continuous workers of an earlier set-up would read what this one asks for.
                auto device = OpenInstance(s.DriverInstance);
                QuiesceContinuous(s, device.get());
                EndWorker(s, device.get());
            }
            released = s.TakeFrame();
            s.ResultBuffer = nullptr;
            if (s.Record.Scans < 1) return false;
            if (const uint64_t bytes = MeasurementBytes(s); bytes > kMeasurementBound) {
                AddMessage("Camera " + std::to_string(index) + ": a measurement of " + std::to_string(s.Record.Scans) +
                           " scans needs " + std::to_string(bytes) + " bytes of buffers, more than the " +
                           std::to_string(kMeasurementBound) + " (1 GiB) any camera delivers; it was refused.");
                return false;
            }
            const size_t scans = static_cast<size_t>(s.Record.Scans);
            const int32_t type = s.ControllerType;
            if (IsLineSensor(s.Sensor)) {
                NewFrame(s, released, static_cast<size_t>(std::max(s.Record.Pixels, 0)) * scans);
            } else if (InStripMode(s)) {
                // Strips read as whole lines may carry every pixel of a line before they are cut.
                NewFrame(s, released, static_cast<size_t>(std::max(StripWidth(s), 0)) * scans);
                BuildStripDefectMask(s);
                Acq a(index, false);
                a.dev = OpenInstance(s.DriverInstance);
                if (!a.dev) return false;
                if (s.IsoStreamRunning) {
                    a.dev->StopIsoStream();
                    s.IsoStreamRunning = false;
                }
                a.dev->ResetPipe(kDataPipe);
                if (!a.C(0xC9, 0)) return false;
                std::vector<uint8_t> rows(static_cast<size_t>(std::max(s.SensorRows, 0)), 0);
                for (const CCDStrip& st : StripsByTop(s))
                    if (st.Top > 0 && static_cast<size_t>(st.Top) <= rows.size()) rows[static_cast<size_t>(st.Top - 1)] = 1;
                for (const CCDStrip& st : StripsByTop(s))
                    if (st.Bottom >= 0 && static_cast<size_t>(st.Bottom) < rows.size()) rows[static_cast<size_t>(st.Bottom)] = 3;
                if (type <= 5)
                    for (uint8_t entry : rows)
                        if (!a.C(0xC1, entry) || !a.C(0xC7, 0)) return false;
            } else if (type <= 3) {
                NewFrame(s, released, static_cast<size_t>(std::max(s.Record.Pixels, 0)) * std::max(s.Record.Rows, 0));
            } else if (type == 4 || type == 5) {
                Acq a(index, false);
                a.dev = OpenInstance(s.DriverInstance);
                if (!a.dev) return false;
                bool ok = true;
                StreamSetup(a, released, type == 4 ? 1024 : 3072, type == 4 ? 256 : 32, ok);
                if (!ok) return false;
                if (type == 5) {
                    const bool full = s.Record.AreaMode == 0 || s.Record.AreaMode == 2;
                    if (!a.C(0xC9, full ? 1 : 0) || !a.ProgramFrontEnd() || !a.ClockRequest()) return false;
                    if (IsHighSensitivity(s.Sensor) && !a.C(0xC8, s.Record.HighSensitivity & 0xFFFF)) return false;
                    if (IsStripCapable(s.Sensor) && full && !a.C(0xC6, s.Record.AreaMode)) return false;
                }
            }
            s.MeasuringEnabled = true;
            return true;
        }
    }
    return ContinuousSetup(index);
}

}  // namespace

extern "C" {

CCDBool CCDUSB_InitMeasuring(int32_t index)
try {
    if (!ValidIndex(index)) return 0;
    std::vector<uint16_t> released;
    return Prepare(index, released) ? 1 : 0;
} CAMLINK_GUARD

CCDBool CCDUSB_InitMeasuringData(int32_t index, int32_t* buffer)
try {
    if (!ValidIndex(index)) return 0;
    CameraSlot& s = SlotAt(index);
    std::vector<uint16_t> released;  // freed after the lock is let go
    std::unique_lock g(Lib().CameraLock);
    // The continuous mode prepares itself outside the library lock; it takes no result buffer.
    if (s.ControllerType == 6 && (s.Record.AreaMode & 4)) {
        g.unlock();
        return CCDUSB_InitMeasuring(index);
    }
    if (!Prepare(index, released)) return 0;
    s.ResultBuffer = buffer;
    return 1;
} CAMLINK_GUARD

CCDBool CCDUSB_StartMeasuring(int32_t index)
try {
    if (!ValidIndex(index)) return 0;
    std::lock_guard g(Lib().CameraLock);
    CameraSlot& s = SlotAt(index);
    if (!s.Present || s.MeasureState != CCD_STATE_READY || !s.MeasuringEnabled) return 0;
    const int32_t type = s.ControllerType;
    const bool line = IsLineSensor(s.Sensor);
    if (type == 6 && s.Record.AreaMode == 4) return line && ContinuousStart(index) ? 1 : 0;
    // Cameras whose thread would measure nothing are not started.
    if (type < 1 || type > 6 || (!line && (type == 1 || type == 6))) return 0;
    auto device = OpenInstance(s.DriverInstance);
    // Continuous workers of an earlier set-up would take what this measurement reads.
    QuiesceContinuous(s, device.get());
    if (type == 5) return line ? 0 : StartAreaMeasurement(index) ? 1 : 0;
    std::lock_guard owner(s.WorkerOwner);
    // The last measurement is over; its thread may still be closing its device.
    JoinWorkerOwned(s, device.get());
    s.MeasureState = CCD_STATE_RUNNING;
    {
        std::lock_guard w(s.WorkerLock);
        s.WorkerDone = false;
    }
    try {
        s.Worker = std::thread([index] {
            Measure(index, true);
            CameraSlot& slot = SlotAt(index);
            std::lock_guard w(slot.WorkerLock);
            slot.WorkerDone = true;
            slot.WorkerEnded.notify_all();
        });
    } catch (...) {
        {
            std::lock_guard w(s.WorkerLock);
            s.WorkerDone = true;
        }
        s.MeasureState = CCD_STATE_READY;
        throw;
    }
    return 1;
} CAMLINK_GUARD

CCDBool CCDUSB_StartWaitMeasuring(int32_t index)
try {
    if (!ValidIndex(index)) return 0;
    std::lock_guard g(Lib().CameraLock);
    CameraSlot& s = SlotAt(index);
    if (!s.Present || !KnownController(s)) return 0;
    if (s.ControllerType == 6 && s.Record.AreaMode == 4) return 0;
    {
        auto device = OpenInstance(s.DriverInstance);
        QuiesceContinuous(s, device.get());
    }
    return Measure(index, false) ? 1 : 0;
} CAMLINK_GUARD

CCDBool CCDUSB_GetMeasureStatus(int32_t index, int32_t* state)
try {
    if (!ValidIndex(index) || !state) return 0;
    std::lock_guard g(Lib().CameraLock);
    CameraSlot& s = SlotAt(index);
    if (!s.Present) return 0;
    *state = s.MeasureState;
    return 1;
} CAMLINK_GUARD

// The frame of a line sensor or of strips: Scans lines of the active width.
static bool CopyLines(CameraSlot& s, void* target, int kind, bool correct = false)
{
    const int32_t width = InStripMode(s) ? StripWidth(s) : s.Record.Pixels;
    const size_t n = std::min(static_cast<size_t>(std::max(s.Record.Scans, 0)) * std::max(width, 0), s.Frame.size());
    for (size_t i = 0; i < n; ++i) {
        const uint16_t x = s.Frame[i];
        if (kind == 0) static_cast<int32_t*>(target)[i] = x;
        else if (kind == 1) static_cast<uint16_t*>(target)[i] = x;
        else static_cast<uint8_t*>(target)[i] = static_cast<uint8_t>(x >> 8);
    }
    if (correct) CorrectDefects(s, static_cast<int32_t*>(target), n);
    return true;
}

CCDBool CCDUSB_GetData(int32_t index, int32_t* buffer)
try {
    if (!ValidIndex(index)) return 0;
    CameraSlot& s = SlotAt(index);
    // The state is tested and the frame copied under one lock: no measurement starts between.
    std::lock_guard g(Lib().CameraLock);
    if (!s.Present || !KnownController(s)) return 0;
    if (s.ControllerType == 6 && s.Record.AreaMode == 4) return ContinuousGet(index, buffer, 0) ? 1 : 0;
    // No frame: nothing was measured since a reset or an enumeration freed it.
    if (s.MeasureState != CCD_STATE_READY || !buffer || s.Frame.empty()) return 0;
    if (IsLineSensor(s.Sensor) || InStripMode(s)) return CopyLines(s, buffer, 0, s.ControllerType != 6) ? 1 : 0;
    if (s.ControllerType == 6) return 0;
    if (s.ControllerType == 5) {
        ConvertIsoFrame(s, buffer);
        return 1;
    }
    const size_t P = static_cast<size_t>(std::max(s.Record.Pixels, 0)), R = static_cast<size_t>(std::max(s.Record.Rows, 0));
    if (s.ControllerType == 4) {
        std::vector<uint8_t> bytes(s.Frame.size() * 2);
        for (size_t i = 0; i < s.Frame.size(); ++i) {
            bytes[2 * i] = static_cast<uint8_t>(s.Frame[i]);
            bytes[2 * i + 1] = static_cast<uint8_t>(s.Frame[i] >> 8);
        }
        return ConvertStreamFrame(s, bytes.data(), bytes.size(), buffer) ? 1 : 0;
    }
    // Types 1 to 3 keep the frame as the camera sent it: rows of the active pixels.
    if (s.Frame.size() < P * R) return 0;
    const uint32_t mask = s.Record.AdcBits >= 16 ? 0xFFFF : (1u << s.Record.AdcBits) - 1;
    for (size_t i = 0; i < P * R; ++i)
        buffer[i] = static_cast<int32_t>((s.Record.AdcBits == 16 ? s.Frame[i] ^ 0x8000u : s.Frame[i]) & mask);
    return 1;
} CAMLINK_GUARD

// The 16- and 8-bit copies, which a remote slot does not offer. Whether the slot is remote is
// read under the lock, as the enumeration rewrites the slots under it.
static CCDBool GetSamples(int32_t index, void* buffer, int kind)
{
    if (!ValidIndex(index)) return 0;
    CameraSlot& s = SlotAt(index);
    std::lock_guard g(Lib().CameraLock);
    if (s.Remote || !s.Present || !KnownController(s)) return 0;
    if (s.ControllerType == 6 && s.Record.AreaMode == 4) return ContinuousGet(index, buffer, kind) ? 1 : 0;
    if (s.MeasureState != CCD_STATE_READY || !buffer || s.Frame.empty()) return 0;
    if (!IsLineSensor(s.Sensor) && !InStripMode(s)) return 0;
    return CopyLines(s, buffer, kind) ? 1 : 0;
}

CCDBool CCD_GetDataWord(int32_t index, uint16_t* buffer)
try {
    return GetSamples(index, buffer, 1);
} CAMLINK_GUARD

CCDBool CCD_GetDataByte(int32_t index, uint8_t* buffer)
try {
    return GetSamples(index, buffer, 2);
} CAMLINK_GUARD

CCDBool CCD_ReleaseData(int32_t index)
try {
    if (!ValidIndex(index)) return 0;
    CameraSlot& s = SlotAt(index);
    std::vector<uint16_t> released;  // freed after the lock is let go
    std::lock_guard g(Lib().CameraLock);
    // Remote or not as the slot is now: the enumeration rewrites the slots under this lock.
    if (s.Remote || !s.Present || s.MeasureState == CCD_STATE_RUNNING || (s.ControllerType == 6 && (s.Record.AreaMode & 4)))
        return 0;
    // The measurement is over, but its thread may still be closing its device: once it is joined
    // nothing writes to the frame or to the caller's buffer.
    EndWorker(s, nullptr);
    released = s.TakeFrame();
    s.ResultBuffer = nullptr;
    s.MeasuringEnabled = false;
    return 1;
} CAMLINK_GUARD

}  // extern "C"
