/*
 * Emulates the cameras' USB devices from a text description, so that the library's driver
 * interface runs without hardware. ParseEmulatorDescription turns sections and key = value lines
 * into EmulatedDevice records; LoadFile, FromFile and FromEnvironment read these from a file, and
 * Rescan reads the file again. Plug keeps one shared State per device number and hands each
 * EmulatedHandle from Open that State plus a Core holding the request log and the handle count.
 * Every handle request takes the State's mutex, passes Answer (which applies the injected faults),
 * acts on the State and records itself through Log. Vendor commands arm bulk reads or push a frame
 * into the isochronous ring, and FillSamples makes the sample words from the pattern in the
 * camera's wire encodings.
 */
#include "Emulator.h"

#include "Sensors.h"
#include "UsbBookkeeping.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace camlink {

// ---- description -----------------------------------------------------------------------------

namespace {

// Strips spaces, tabs and carriage returns at both ends, so lines with Windows line ends parse
// too; a line of blanks only gives an empty string.
std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Each char goes through unsigned char because std::tolower is undefined for negative values other
// than EOF.
std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A number as a description writes it: decimal digits, or hexadecimal ones after "0x" (and without
// it where `hexadecimal` is set: the USB identifiers, as lsusb shows them). A leading zero is a
// decimal digit like any other, never the mark of an octal number as in C: "clock = 0500" is 500.
bool ToInt(const std::string& text, long lo, long hi, long& value, bool hexadecimal = false)
{
    // The prefix is removed only when a digit follows it, so "0x" alone stays whole, fails the
    // digit check and is rejected rather than read as zero.
    std::string_view digits(text);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        hexadecimal = true;
    }
    // This check rejects what from_chars would otherwise take or stop at, such as a '-' sign,
    // inner blanks or hex letters in a decimal field: "1a" fails unless `hexadecimal` is set.
    if (digits.empty() ||
        digits.find_first_not_of(hexadecimal ? "0123456789abcdefABCDEF" : "0123456789") != std::string_view::npos)
        return false;
    long v = 0;
    // from_chars reports an overflow of long as an error, and the range check follows it. `value`
    // is written only on success.
    const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), v, hexadecimal ? 16 : 10);
    if (failed != std::errc() || end != digits.data() + digits.size() || v < lo || v > hi) return false;
    value = v;
    return true;
}

// The counts of a spectrum file: whole decimal numbers 0..65535 between blanks. False with the
// reason; `name` is the file as the description gives it.
bool ReadSpectrumFile(const std::filesystem::path& path, const std::string& name, std::vector<uint16_t>& counts,
                      std::string& error)
{
    // One byte more than the limit is read, so a file of exactly kLargest bytes passes and a
    // longer one is caught without reading all of it.
    constexpr std::streamsize kLargest = 1000000;
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot read the spectrum file " + name;
        return false;
    }
    std::string text(static_cast<size_t>(kLargest) + 1, '\0');
    f.read(text.data(), kLargest + 1);
    if (f.gcount() > kLargest) {
        error = name + " is too large for a spectrum";
        return false;
    }
    // The text shrinks to what was actually read.
    text.resize(static_cast<size_t>(f.gcount()));
    counts.clear();
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
        // Five digits at most keep stoul from overflowing or throwing. "65536" passes the digit
        // test and fails the range test. The error counts values from 1 and quotes at most 20
        // characters of the item.
        const bool digits = item.size() <= 5 && item.find_first_not_of("0123456789") == std::string::npos;
        const unsigned long v = digits ? std::stoul(item) : 0;
        if (!digits || v > 0xFFFF) {
            error = name + ": value " + std::to_string(counts.size() + 1) + " (" + item.substr(0, 20) +
                    ") is not a whole number 0..65535";
            return false;
        }
        // An empty or blank-only file gives no counts and true; ParseEmulatorDescription checks
        // the count against the sensor at the end of the section.
        counts.push_back(static_cast<uint16_t>(v));
    }
    return true;
}

}  // namespace

// Constant returns its value for every sample. File reads the sample as a column of lines
// `layout.stride` samples long. With stride 2048, first 32 and 2000 counts, sample 2080 is column
// 32 and gives counts[0], while column 2040 gives 0. Ramp gives (sample × 7 + 3) & 0xFFFF, so
// sample 10 gives 73. A stride of 0 is taken as 1.
uint16_t EmulatedPattern(const EmulatedDevice& d, uint64_t sample, const EmulatedLineLayout& layout)
{
    switch (d.pattern) {
    case EmulatedDevice::Pattern::Constant: return d.constant;
    case EmulatedDevice::Pattern::File: {
        const uint64_t column = sample % std::max<uint64_t>(layout.stride, 1);
        if (column < layout.first || column - layout.first >= d.spectrum.size()) return 0;
        return d.spectrum[static_cast<size_t>(column - layout.first)];
    }
    case EmulatedDevice::Pattern::Ramp: break;
    }
    return static_cast<uint16_t>((sample * 7 + 3) & 0xFFFF);
}

// The converter's mask has adcBits ones (12 bits give 0xFFF). The sensor limit then caps it, so a
// 16-bit converter on sensor 8 gives 0x3FFF.
uint32_t EmulatedMask(const EmulatedDevice& d)
{
    const uint32_t converter = d.adcBits >= 16 ? 0xFFFFu : (1u << d.adcBits) - 1u;
    // Sensors 8, 9 and 18 carry 14 bits a pixel on the wire, whatever the converter gives.
    return d.sensor == 8 || d.sensor == 9 || d.sensor == 18 ? converter & 0x3FFFu : converter;
}

// An explicit id wins. Otherwise each field is reduced modulo its width so it keeps its digit
// count, and %-5.5s pads or cuts the serial to five characters: adc 16, clock 500, sensor 3,
// generation 2 and serial "00001" give "TVCCAM-16-CLK00500-003-02-00001".
std::string EmulatedDevice::Identification() const
{
    if (!id.empty()) return id;
    char text[64];
    std::snprintf(text, sizeof text, "TVCCAM-%02d-CLK%05d-%03d-%02d-%-5.5s", adcBits % 100,
                  clock % 100000, sensor % 1000, generation % 100, serial.c_str());
    return text;
}

// Reads the text line by line: a section header appends a device, and each key fills the last
// device. Any error clears `devices` and names the line. `folder` anchors relative spectrum file
// names.
bool ParseEmulatorDescription(const std::string& text, std::vector<EmulatedDevice>& devices,
                              std::string& error, const std::string& folder)
{
    devices.clear();
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    int patternLine = 0;  // of the section's spectrum file, which is checked against the sensor at its end
    std::string patternName;
    // Clearing here means a failed parse never leaves a partial list behind.
    auto failAt = [&](int line, const std::string& why) {
        error = "line " + std::to_string(line) + ": " + why;
        devices.clear();
        return false;
    };
    auto fail = [&](const std::string& why) { return failAt(lineNo, why); };
    // Completes the section that ends here.
    auto finish = [&](const char* incomplete) -> bool {
        // Only camera sections are checked. A sensor or generation still at 0 means its key never
        // came, because their ranges start at 1.
        if (devices.empty()) return true;
        EmulatedDevice& d = devices.back();
        if (d.kind != EmulatedDevice::Kind::Camera) return true;
        if (d.sensor == 0 || d.generation == 0) return fail(incomplete);
        if (d.pattern == EmulatedDevice::Pattern::File) {
            const SensorInfo* info = Sensor(d.sensor);
            // A spectrum needs one value per active pixel: a sensor of 2048 pixels with 32 leading
            // and 14 trailing dummies needs 2002 values.
            const size_t active = static_cast<size_t>(info->pixels - info->leading - info->trailing);
            if (d.spectrum.size() != active)
                return failAt(patternLine, patternName + " holds " + std::to_string(d.spectrum.size()) +
                                               " values; sensor " + std::to_string(d.sensor) + " has " +
                                               std::to_string(active) + " pixels in a line");
            // The message names whichever limit was lower. With adc 16 on sensor 8 the top is
            // 0x3FFF, unlike the converter's 0xFFFF, so it speaks of sensor 8's 0..16383.
            const unsigned top = EmulatedMask(d);
            const unsigned largest = *std::max_element(d.spectrum.begin(), d.spectrum.end());
            const unsigned converter = d.adcBits >= 16 ? 0xFFFFu : (1u << d.adcBits) - 1u;
            if (largest > top)
                return failAt(patternLine, patternName + " holds " + std::to_string(largest) + ", beyond the " +
                                               (top == converter ? std::to_string(d.adcBits) + "-bit converter's 0.."
                                                                 : "sensor " + std::to_string(d.sensor) + "'s 0..") +
                                               std::to_string(top));
        }
        // Because this runs at the section's end, a serial key anywhere in the section wins.
        // Otherwise the section's position among all sections becomes the serial: the third
        // section gets "00003".
        if (d.serial.empty()) {
            char s[8];
            std::snprintf(s, sizeof s, "%05d", static_cast<int>(devices.size()));
            d.serial = s;
        }
        return true;
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line = Trim(raw);
        // Only a '#' at the start of a line marks a comment; a '#' later in the line is part of
        // the value.
        if (line.empty() || line[0] == '#') continue;
        // The previous section must be completed before the new device is pushed, because finish
        // works on devices.back().
        if (line.front() == '[') {
            if (line.back() != ']') return fail("a section name needs a closing ']'");
            if (!finish("the camera before this line needs a sensor and a generation")) return false;
            // Section names ignore case and inner blanks, so "[ Camera ]" is a camera.
            std::string name = Lower(Trim(line.substr(1, line.size() - 2)));
            EmulatedDevice d;
            if (name == "camera") d.kind = EmulatedDevice::Kind::Camera;
            else if (name == "aux") d.kind = EmulatedDevice::Kind::Aux;
            else if (name == "device") d.kind = EmulatedDevice::Kind::Other;
            else return fail("unknown section [" + name + "]");
            devices.push_back(d);
            continue;
        }
        // The line splits at its first '=', so a value may itself contain '='.
        size_t eq = line.find('=');
        if (eq == std::string::npos) return fail("expected key = value");
        if (devices.empty()) return fail("a key before the first section");
        std::string key = Lower(Trim(line.substr(0, eq)));
        std::string value = Trim(line.substr(eq + 1));
        EmulatedDevice& d = devices.back();
        long v = 0;
        // Keys are lowercased, but values keep their case where it matters: serial, id and file
        // names.
        if (d.kind == EmulatedDevice::Kind::Camera) {
            if (key == "sensor") {
                if (!ToInt(value, 1, 25, v)) return fail("sensor must be 1..25");
                d.sensor = static_cast<int>(v);
            } else if (key == "generation") {
                if (!ToInt(value, 1, 6, v)) return fail("generation must be 1..6");
                d.generation = static_cast<int>(v);
            } else if (key == "adc") {
                if (!ToInt(value, 1, 16, v)) return fail("adc must be 1..16");
                d.adcBits = static_cast<int>(v);
            } else if (key == "clock") {
                if (!ToInt(value, 1, 99999, v)) return fail("clock must be 1..99999");
                d.clock = static_cast<int>(v);
            } else if (key == "serial") {
                if (value.size() != 5) return fail("serial must have five characters");
                d.serial = value;
            } else if (key == "speed") {
                std::string s = Lower(value);
                if (s != "high" && s != "full") return fail("speed must be high or full");
                d.highSpeed = s == "high";
            } else if (key == "firmware") {
                std::string s = Lower(value);
                if (s != "loaded" && s != "none") return fail("firmware must be loaded or none");
                d.programmed = s == "loaded";
            } else if (key == "pattern") {
                std::string s = Lower(value);
                // Each pattern key replaces the one before, so the last pattern line of a section
                // wins.
                d.spectrum.clear();
                if (s == "ramp") {
                    d.pattern = EmulatedDevice::Pattern::Ramp;
                } else if (s.rfind("constant", 0) == 0 && ToInt(Trim(s.substr(8)), 0, 65535, v)) {
                    d.pattern = EmulatedDevice::Pattern::Constant;
                    d.constant = static_cast<uint16_t>(v);
                } else if (s.rfind("file", 0) == 0 && (s.size() == 4 || s[4] == ' ' || s[4] == '\t')) {
                    const std::string name = Trim(value.substr(4));
                    if (name.empty()) return fail("pattern file needs the name of a file");
                    std::filesystem::path path(name);
                    if (path.is_relative() && !folder.empty()) path = std::filesystem::path(folder) / path;
                    std::string why;
                    if (!ReadSpectrumFile(path, name, d.spectrum, why)) return fail(why);
                    d.pattern = EmulatedDevice::Pattern::File;
                    // The line is remembered so that a spectrum failing the check at the section's
                    // end is reported where it was named.
                    patternLine = lineNo;
                    patternName = name;
                } else {
                    return fail("pattern must be ramp, constant N or file NAME");
                }
            } else if (key == "short reads" || key == "endless reads" || key == "stream errors" ||
                       key == "stays unprogrammed") {
                const std::string s = Lower(value);
                if (s != "yes" && s != "no") return fail(key + " must be yes or no");
                // The key picks one of four flags. Inner blanks must be single, because only the
                // ends of a key are trimmed: "short  reads" is an unknown key.
                bool& flag = key == "short reads" ? d.faults.shortReads
                             : key == "endless reads" ? d.faults.endlessReads
                             : key == "stream errors" ? d.faults.streamErrors
                                                      : d.faults.staysUnprogrammed;
                flag = s == "yes";
            } else if (key == "fail request" || key == "unplug after") {
                // A count of 0 cannot be written here, so a described device gets these faults
                // only with a count from 1 up.
                if (!ToInt(value, 1, 1000000000, v)) return fail(key + " must be 1..1000000000");
                (key == "fail request" ? d.faults.failRequest : d.faults.unplugAfter) = static_cast<int>(v);
            } else if (key == "id") {
                // 126 characters give a string descriptor of 2 + 2 × 126 = 254 bytes, which still
                // fits the single length byte that ReadStringDescriptor writes.
                if (value.empty() || value.size() > 126) return fail("id must have 1..126 characters");
                d.id = value;
            } else {
                return fail("unknown key " + key);
            }
        } else if (d.kind == EmulatedDevice::Kind::Other) {
            // Other devices take only these three keys, read as hexadecimal with or without 0x:
            // "vendor = 0547" is 0x547.
            uint16_t* field = key == "vendor"    ? &d.vendor
                              : key == "product" ? &d.product
                              : key == "release" ? &d.release
                                                 : nullptr;
            if (!field) return fail("unknown key " + key);
            if (!ToInt(value, 0, 0xFFFF, v, true)) return fail(key + " must be hexadecimal, 0..ffff");
            *field = static_cast<uint16_t>(v);
        } else {
            return fail("the auxiliary device has no keys");
        }
    }
    // The last section has no header after it to complete it, so it is completed here.
    return finish("the last camera needs a sensor and a generation");
}

// Reads the whole file, refuses more than 1,000,000 bytes, and prefixes any parse error with the
// path. A bare file name has an empty parent, so its spectrum files are found from the working
// directory.
bool Emulator::LoadFile(const std::string& path, std::vector<EmulatedDevice>& devices, std::string& error)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream s;
    s << f.rdbuf();
    if (s.str().size() > 1000000) {
        error = path + " is too large for a description";
        return false;
    }
    if (!ParseEmulatorDescription(s.str(), devices, error, std::filesystem::path(path).parent_path().string())) {
        error = path + ", " + error;
        return false;
    }
    return true;
}

// ---- devices ---------------------------------------------------------------------------------

struct Emulator::State {
    // Guards every field below. Handles, Plug and the Emulator's accessors all take it before
    // touching the State.
    std::mutex lock;
    // Signalled whenever `cancelled` grows; a BulkRead held by the endless-reads fault waits on
    // it.
    std::condition_variable changed;
    EmulatedDevice config;
    // The live faults, whose counters Answer counts down; config.faults keeps the values as
    // described.
    EmulatorFaults faults;
    bool unplugged = false;
    bool inReset = false;
    bool streaming = false;
    uint32_t streamPacketSize = 0;
    IsoRing ring;                // stream packets not yet read
    uint64_t sample = 0;         // samples since the last start: what the pattern is made of
    // Set by vendor request 0xC6; Command and Layout treat the values 0 and 2 as full frames.
    uint32_t areaMode = 2;
    // Set by request 0xCC on generation 6 and cleared by 0xC9; while set, each bulk read starts
    // its samples from 0.
    bool continuous = false;
    uint64_t cancelled = 0;      // grows with every abort, pipe reset and unplugging
    // A sparse map from address to byte filled by DownloadMemory; a non-empty map lets a release
    // from reset program the camera.
    std::map<uint16_t, uint8_t> memory;
    uint32_t requestsSeen = 0;
    // Bulk transfers the camera has data for since its last start: 0 none, -1 until stopped.
    int64_t armedReads = 0;
};

namespace {

// Packets the emulated stream holds before the oldest are dropped.
constexpr size_t kRingPackets = size_t{1} << 20;

// Shared by the emulator and all its handles across every device. Log entries are kept only while
// `keep` is set, and handle constructors and destructors count openHandles.
struct Core {
    std::mutex lock;
    bool keep = false;
    std::vector<EmulatedRequest> log;
    std::atomic<int> openHandles{0};
};

// Fills the standard USB device descriptor: length and type, USB release, class triple, endpoint-0
// packet size 64, then vendor, product and device release (each low byte first), string indexes
// 1..3 and one configuration. Vendor 0x0547 becomes the bytes 0x47, 0x05.
void PutDescriptor(std::array<uint8_t, 18>& d, uint16_t release, uint8_t cls, uint8_t sub, uint8_t proto,
                   uint16_t vendor, uint16_t product, uint16_t device)
{
    d = {18, 1, static_cast<uint8_t>(release), static_cast<uint8_t>(release >> 8), cls, sub, proto, 64,
         static_cast<uint8_t>(vendor), static_cast<uint8_t>(vendor >> 8), static_cast<uint8_t>(product),
         static_cast<uint8_t>(product >> 8), static_cast<uint8_t>(device), static_cast<uint8_t>(device >> 8),
         1, 2, 3, 1};
}

}  // namespace

// Several handles can share one State; `instance_` serves only the log.
class EmulatedHandle final : public UsbDevice {
public:
    EmulatedHandle(int instance, std::shared_ptr<Emulator::State> state, std::shared_ptr<Core> core)
        : instance_(instance), state_(std::move(state)), core_(std::move(core))
    {
        ++core_->openHandles;
    }
    ~EmulatedHandle() override { --core_->openHandles; }

    // An unprogrammed camera shows the controller's own identity (0x04B4 / 0x8613, class 0xFF). A
    // programmed one shows 0x0547 / 0x1002, at full speed with USB release 1.0 and device release
    // 1. On failure the array is left as it was.
    bool ReadDeviceDescriptor(std::array<uint8_t, 18>& d) override
    {
        std::unique_lock l(state_->lock);
        bool ok = Answer(l);
        if (ok) {
            const EmulatedDevice& c = state_->config;
            switch (c.kind) {
            case EmulatedDevice::Kind::Camera:
                if (!c.programmed) PutDescriptor(d, 0x0200, 0xFF, 0, 0xFF, 0x04B4, 0x8613, 0);
                else if (c.highSpeed) PutDescriptor(d, 0x0200, 0, 0, 0, 0x0547, 0x1002, 0);
                else PutDescriptor(d, 0x0100, 0, 0, 0, 0x0547, 0x1002, 1);
                break;
            case EmulatedDevice::Kind::Aux: PutDescriptor(d, 0x0200, 0, 0, 0, 0x0547, 0x1004, 0); break;
            case EmulatedDevice::Kind::Other: PutDescriptor(d, c.release, 0, 0, 0, c.vendor, c.product, 0); break;
            }
        }
        return Log({EmulatedRequest::Kind::DeviceDescriptor, instance_, 0, 0, 0, 18, ok});
    }

    // Only string 3 of a programmed camera answers; every other index, device or state fails with
    // got = 0. Each character becomes a UTF-16LE unit with a zero high byte, so "AB" gives 6, 3,
    // 'A', 0, 'B', 0, cut to the buffer.
    bool ReadStringDescriptor(uint8_t index, uint16_t language, std::span<uint8_t> buffer, size_t& got) override
    {
        got = 0;
        std::unique_lock l(state_->lock);
        bool ok = Answer(l);
        const EmulatedDevice& c = state_->config;
        if (ok && c.kind == EmulatedDevice::Kind::Camera && c.programmed && index == 3) {
            std::string id = c.Identification();
            std::vector<uint8_t> d;
            d.push_back(static_cast<uint8_t>(std::min<size_t>(2 + 2 * id.size(), 255)));
            d.push_back(3);
            for (char ch : id) {
                d.push_back(static_cast<uint8_t>(ch));
                d.push_back(0);
            }
            got = std::min(d.size(), buffer.size());
            std::memcpy(buffer.data(), d.data(), got);
        } else {
            ok = false;
        }
        return Log({EmulatedRequest::Kind::StringDescriptor, instance_, index, language, 0, buffer.size(), ok});
    }

    // Other devices and unprogrammed controllers refuse vendor requests. The auxiliary device
    // answers but changes nothing, since only a programmed camera runs Command.
    bool VendorRequest(uint8_t request, uint16_t value, uint16_t index, std::span<uint8_t> reply) override
    {
        std::unique_lock l(state_->lock);
        bool ok = Answer(l) && state_->config.kind != EmulatedDevice::Kind::Other && state_->config.programmed;
        if (ok && !reply.empty()) reply[0] = 0;
        if (ok && IsCamera()) Command(request, value);
        return Log({EmulatedRequest::Kind::Vendor, instance_, request, value, index, reply.size(), ok});
    }

    // The emulated camera has its data at once or never: the time-out changes nothing.
    bool BulkRead(uint32_t pipe, std::span<uint8_t> buffer, size_t& got, ReadTimeout) override
    {
        // Every failing path leaves got at 0.
        got = 0;
        std::unique_lock l(state_->lock);
        bool ok = Answer(l) && IsCamera();
        // The wait releases the state lock, so an abort, a pipe reset or an unplugging through
        // another handle can end it; the read then fails.
        if (ok && state_->faults.endlessReads) {
            uint64_t seen = state_->cancelled;
            state_->changed.wait(l, [&] { return state_->cancelled != seen; });
            ok = false;
        } else if (ok && state_->armedReads == 0) {
            // Nothing was asked for: a real transfer would end by its time-out, empty.
            ok = false;
        } else if (ok) {
            // A positive count falls by one per read, so after a generation-1 start the second
            // read fails; -1 never falls.
            if (state_->armedReads > 0) --state_->armedReads;
            // The short-reads fault fills half the buffer: a 4096-byte read gets 2048 bytes, and
            // the sample count moves on only by those 1024 samples.
            size_t n = state_->faults.shortReads ? buffer.size() / 2 : buffer.size();
            // Each read of the continuous mode is one measurement of its own.
            if (state_->continuous) state_->sample = 0;
            FillSamples(buffer.first(n), false);
            got = n;
        }
        return Log({EmulatedRequest::Kind::BulkRead, instance_, pipe, 0, 0, buffer.size(), ok});
    }

    bool ResetPipe(uint32_t pipe) override { return Cancel(EmulatedRequest::Kind::ResetPipe, pipe); }
    bool AbortPipe(uint32_t pipe) override { return Cancel(EmulatedRequest::Kind::AbortPipe, pipe); }

    bool ReadDriverVersion(std::array<uint8_t, 6>& version) override
    {
        std::unique_lock l(state_->lock);
        bool ok = Answer(l);
        if (ok) version = {1, 0, 0, 0, 0, 0};
        return Log({EmulatedRequest::Kind::Version, instance_, 0, 0, 0, 6, ok});
    }

    bool StartIsoStream(const StreamRecord& s) override
    {
        std::unique_lock l(state_->lock);
        // Packet sizes 1..3072 are accepted. Starting again rebuilds the ring and drops packets
        // that were never read.
        bool ok = Answer(l) && IsCamera() && s.packetSize > 0 && s.packetSize <= 3072;
        if (ok) {
            state_->streaming = true;
            state_->streamPacketSize = s.packetSize;
            state_->ring.Reset(kRingPackets, s.packetSize);
        }
        // Two counts share the log's size field: 2 frames per buffer and 8 buffers give 2 × 65536
        // + 8 = 131080.
        return Log({EmulatedRequest::Kind::StartStream, instance_, s.pipe, s.packetSize, s.packetCount,
                    static_cast<size_t>(s.framesPerBuffer) * 65536u + s.bufferCount, ok});
    }

    bool StopIsoStream() override
    {
        std::unique_lock l(state_->lock);
        bool ok = Answer(l);
        // Stopping leaves the ring as it is, but later ring reads and drains fail until the next
        // start.
        if (ok) state_->streaming = false;
        return Log({EmulatedRequest::Kind::StopStream, instance_, 0, 0, 0, 0, ok});
    }

    bool ReadIsoRing(const StreamRecord& s, std::span<uint8_t> buffer, size_t& got) override
    {
        got = 0;
        std::unique_lock l(state_->lock);
        bool ok = Answer(l) && state_->streaming;
        if (ok) got = state_->ring.Take(s.packetCount, buffer);
        return Log({EmulatedRequest::Kind::ReadRing, instance_, s.pipe, s.packetSize, s.packetCount, buffer.size(), ok});
    }

    bool DrainIsoStream(const StreamRecord& s) override
    {
        std::unique_lock l(state_->lock);
        bool ok = Answer(l) && state_->streaming;
        if (ok) state_->ring.Clear();
        return Log({EmulatedRequest::Kind::DrainStream, instance_, s.pipe, s.packetSize, 0, 0, ok});
    }

    bool WriteResetRegister(uint8_t hold) override
    {
        std::unique_lock l(state_->lock);
        EmulatedDevice& c = state_->config;
        bool ok = Answer(l) && c.kind == EmulatedDevice::Kind::Camera;
        if (ok) {
            if (hold) {
                state_->inReset = true;
            } else {
                // Released from reset with firmware in memory, the controller renumerates as the
                // camera that the firmware makes of it.
                if (state_->inReset && !c.programmed && !state_->memory.empty() && !state_->faults.staysUnprogrammed)
                    c.programmed = true;
                // inReset clears on every release, so a release without a hold before it cannot
                // program the camera.
                state_->inReset = false;
            }
        }
        return Log({EmulatedRequest::Kind::ResetRegister, instance_, hold, 0xE600, 0, 1, ok});
    }

    bool DownloadMemory(uint16_t address, std::span<const uint8_t> bytes) override
    {
        std::unique_lock l(state_->lock);
        bool ok = Answer(l) && state_->config.kind == EmulatedDevice::Kind::Camera &&
                  address + bytes.size() <= 0x10000;
        if (ok)
            for (size_t i = 0; i < bytes.size(); ++i) state_->memory[static_cast<uint16_t>(address + i)] = bytes[i];
        return Log({EmulatedRequest::Kind::Download, instance_, 0, address, 0, bytes.size(), ok});
    }

private:
    // True only for a programmed camera; bulk reads, stream starts and cancels need it.
    bool IsCamera() const
    {
        return state_->config.kind == EmulatedDevice::Kind::Camera && state_->config.programmed;
    }

    // Whether the device answers this request at all; counts the request for the n-th fault.
    bool Answer(std::unique_lock<std::mutex>&)
    {
        Emulator::State& s = *state_;
        ++s.requestsSeen;
        if (s.faults.unplugAfter > 0 && --s.faults.unplugAfter == 0) {
            s.unplugged = true;
            ++s.cancelled;
            s.changed.notify_all();
        }
        if (s.unplugged || s.faults.failAllRequests) return false;
        if (s.faults.failRequest > 0 && --s.faults.failRequest == 0) return false;
        return true;
    }

    // The pipe number goes only into the log. Raising `cancelled` wakes a BulkRead held by the
    // endless-reads fault on any handle of the device.
    bool Cancel(EmulatedRequest::Kind kind, uint32_t pipe)
    {
        std::unique_lock l(state_->lock);
        bool ok = Answer(l) && IsCamera();
        if (ok) {
            ++state_->cancelled;
            state_->changed.notify_all();
        }
        return Log({kind, instance_, pipe, 0, 0, 0, ok});
    }

    // The camera's side of a measurement: a start resets the sample count, and in full-frame
    // mode the stream controllers send the frame through the isochronous stream.
    void Command(uint8_t request, uint16_t value)
    {
        Emulator::State& st = *state_;
        const EmulatedDevice& c = st.config;
        // Which request counts as a start depends on the generation: generation 1 takes one of
        // three requests with value 0, every later generation takes 0xC5 with a non-zero value.
        const bool start = c.generation == 1 ? (request == 0xC1 || request == 0xC2 || request == 0xC3) && value == 0
                                             : request == 0xC5 && value != 0;
        if (request == 0xC6) st.areaMode = value;
        // Afterwards bulk reads fail until the next start, because no transfer is armed.
        if (request == 0xC9) {
            st.continuous = false;
            st.armedReads = 0;
        }
        if (request == 0xCC && c.generation == 6) st.continuous = true;
        if (!start) return;
        st.sample = 0;
        const SensorInfo* info = Sensor(c.sensor);
        // A line of the first two generations is one transfer per start; every other start
        // sends until the camera is stopped.
        st.armedReads = c.generation == 1 || (c.generation == 2 && info && !info->area) ? 1 : -1;
        // The frame goes into the ring only for an area sensor on generation 4 or 5, in area mode
        // 0 or 2, with a stream running and no endless-reads fault. A 1000 × 3 sensor gives 6000
        // bytes, rounded up to 6144.
        if (info && info->area && (c.generation == 4 || c.generation == 5) && (st.areaMode == 0 || st.areaMode == 2) &&
            st.streaming && !st.faults.endlessReads) {
            // The camera sends whole 1024-byte units: the last one is filled up.
            std::vector<uint8_t> frame((static_cast<size_t>(info->pixels) * info->rows * 2 + 1023) / 1024 * 1024);
            FillSamples(frame, true);
            // Short reads halve the frame, so 6144 bytes become 3072.
            if (st.faults.shortReads) frame.resize(frame.size() / 2);
            // The frame is cut into packets of the stream's size, the last possibly shorter: 6144
            // bytes at 1024 make six packets. Push gets 1 with the stream-errors fault and 0
            // otherwise.
            for (size_t at = 0; at < frame.size(); at += st.streamPacketSize)
                st.ring.Push(std::span<const uint8_t>(frame).subspan(at, std::min<size_t>(st.streamPacketSize, frame.size() - at)), st.faults.streamErrors ? 1u : 0u);
        }
    }

    // How the camera lays a transfer out, as the library reads it back. Line sensors send lines
    // of whole packets (32 samples at full speed, 256 at high speed), dummies included; the
    // stream and the strips of the stream generations carry whole sensor rows, dummies included;
    // full frames of controllers 2 and 3 carry the active pixels of each row only. Strips of
    // controllers 2 and 3 reach the camera without their columns: each read is one line of them,
    // which starts at active pixel 0 here.
    EmulatedLineLayout Layout(size_t samples, bool stream) const
    {
        const EmulatedDevice& c = state_->config;
        const SensorInfo* info = Sensor(c.sensor);
        // An unknown sensor gives a default layout; its stride of 0 is taken as 1 by the callers.
        if (!info) return {};
        const uint64_t total = static_cast<uint64_t>(info->pixels), leading = static_cast<uint64_t>(info->leading);
        if (!info->area) {
            // A line is rounded up to whole packets, so 2086 pixels take 2304 samples at high
            // speed and 2112 at full speed; the active pixels start after the leading dummies.
            const uint64_t packet = c.highSpeed ? 256 : 32;
            return {(total + packet - 1) / packet * packet, leading};
        }
        if (stream || c.generation >= 4) return {total, leading};
        // Full frames of generations 2 and 3 carry only the active pixels, so pattern columns
        // start at 0.
        if (state_->areaMode == 0 || state_->areaMode == 2) return {total - leading - static_cast<uint64_t>(info->trailing), 0};
        // Otherwise the whole read is one line, at least one sample long.
        return {std::max<uint64_t>(samples, 1), 0};
    }

    // Writes each sample low byte first from the running sample counter, which carries over
    // between calls until a start resets it. An odd last byte is left unwritten.
    void FillSamples(std::span<uint8_t> bytes, bool stream)
    {
        const EmulatedDevice& c = state_->config;
        const EmulatedLineLayout layout = Layout(bytes.size() / 2, stream);
        const SensorInfo* info = Sensor(c.sensor);
        const uint32_t mask = EmulatedMask(c);
        // What the library undoes: the inverted top bit of 16-bit converters, the exchanged bytes
        // of the 14-bit ones on the stream and on generations 4 and 6. Sensor 18 sends its bytes
        // regrouped instead.
        const bool regrouped = c.sensor == 18 && !stream;
        // A swapped 14-bit sample is shifted left by 2 and its bytes are exchanged: 0x1234 becomes
        // 0x48D0 and then 0xD048.
        const bool swapped = c.adcBits == 14 && (stream || ((c.generation == 4 || c.generation == 6) && c.sensor != 18));
        // An inverted sample has its top bit flipped, so 0 goes out as 0x8000.
        const bool inverted = c.adcBits == 16 && !regrouped;
        // Line sensors whose controller sends a line in an order of its own: pixel p of the line
        // goes out as wire sample j.
        const uint64_t T = info ? static_cast<uint64_t>(info->pixels) : 0;
        // Only line sensors 5, 8..11 and 18, outside the stream, reorder; samples past the T
        // pixels of a line (packet padding) keep the plain pattern.
        const bool reordered = !stream && info && !info->area && (c.sensor == 5 || (c.sensor >= 8 && c.sensor <= 11) || c.sensor == 18);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const uint64_t n = state_->sample++;
            // j is the sample's place in its line, and start is the line's first sample; seen(p)
            // is the pattern at pixel p of the same line.
            const uint64_t j = n % std::max<uint64_t>(layout.stride, 1), start = n - j;
            // What the sensor saw at pixel p of this line.
            auto seen = [&](uint64_t p) { return EmulatedPattern(c, start + p, layout) & mask; };
            uint32_t v;
            if (!reordered || j >= T) {
                v = EmulatedPattern(c, n, layout) & mask;
            } else if (c.sensor == 5 || c.sensor == 11) {
                // Two halves interleaved: even samples the first half, odd ones the second.
                v = seen(j % 2 == 0 ? j / 2 : j / 2 + T / 2);
            } else if (c.sensor == 10 || c.sensor == 8 || c.sensor == 9) {
                // Every fourth pixel in four blocks (the map of a camera without a map file);
                // sensors 8 and 9 also wire their converter's bits in an order of their own.
                v = seen(j / 4 + (T / 4) * (j % 4));
                if (c.sensor != 10) v = UnorderBits(v);
            } else {
                // Sensor 18: a group of eight samples carries the 14-bit values (shifted left by
                // 2) of eight pixels T/8 apart, the high bytes in samples 0..3, the low ones in 4..7.
                const uint64_t q = j / 8, g = j % 8, k = g < 4 ? 2 * g : 2 * (g - 4);
                auto word = [&](uint64_t w) { return static_cast<uint32_t>((seen(q + w * (T / 8)) << 2) & 0xFFFF); };
                const uint32_t lo = g < 4 ? word(k) >> 8 : word(k) & 0xFF, hi = g < 4 ? word(k + 1) >> 8 : word(k + 1) & 0xFF;
                v = lo | (hi << 8);
            }
            if (inverted) v ^= 0x8000;
            if (swapped) v = ((v << 2) & 0xFFFF) >> 8 | (((v << 2) & 0xFF) << 8);
            bytes[i] = static_cast<uint8_t>(v);
            bytes[i + 1] = static_cast<uint8_t>(v >> 8);
        }
    }

    // The converter's bits as sensors 8 and 9 wire them: pixel bits 6..13 on wire bits 0..7,
    // and the pairs 0-1, 2-3, 4-5 exchanged on wire bits 8..13.
    static uint32_t UnorderBits(uint32_t y)
    {
        // Pixel 0x3FC0 (bits 6..13) gives 0xFF, pixel 1 gives 0x200 and pixel 2 gives 0x100.
        uint32_t x = (y >> 6) & 0xFF;
        x |= ((y >> 1) & 1u) << 8;
        x |= ((y >> 0) & 1u) << 9;
        x |= ((y >> 3) & 1u) << 10;
        x |= ((y >> 2) & 1u) << 11;
        x |= ((y >> 5) & 1u) << 12;
        x |= ((y >> 4) & 1u) << 13;
        return x;
    }

    // Every request returns through here, so each method returns exactly what it logs. The state
    // lock is held meanwhile, so locks are always taken State first, then Core.
    bool Log(EmulatedRequest r)
    {
        std::lock_guard g(core_->lock);
        if (core_->keep) core_->log.push_back(r);
        return r.ok;
    }

    int instance_;
    std::shared_ptr<Emulator::State> state_;
    std::shared_ptr<Core> core_;
};

namespace {
// The pointer must hold a Core, as the constructor makes it.
std::shared_ptr<Core> CoreOf(const std::shared_ptr<void>& p) { return std::static_pointer_cast<Core>(p); }
}  // namespace

// described_ starts empty, so every device gets a fresh State.
Emulator::Emulator(std::vector<EmulatedDevice> devices, std::string notice)
    : core_(std::make_shared<Core>()), notice_(std::move(notice))
{
    Plug(std::move(devices));
}

// A file that cannot be read or parsed gives an emulator without devices, whose notice holds the
// reason. file_ is kept so that Rescan reads the same file.
std::shared_ptr<Emulator> Emulator::FromFile(const std::string& path)
{
    std::vector<EmulatedDevice> devices;
    std::string error;
    if (!LoadFile(path, devices, error)) {
        devices.clear();
        error = "Emulated cameras: " + error;
    }
    auto emulator = std::make_shared<Emulator>(std::move(devices), std::move(error));
    emulator->file_ = path;
    return emulator;
}

Emulator::~Emulator() = default;

// Devices are matched by position: inserting a section before others gives every later device a
// fresh State. Handles of replaced States keep them alive but fail each request.
void Emulator::Plug(std::vector<EmulatedDevice> devices)
{
    std::vector<std::shared_ptr<State>> states;
    for (size_t i = 0; i < devices.size(); ++i) {
        // A device described as before stays plugged in: it keeps what it has been through (its
        // firmware, its faults, its stream).
        if (i < described_.size() && described_[i] == devices[i]) {
            states.push_back(states_[i]);
            continue;
        }
        auto s = std::make_shared<State>();
        s->faults = devices[i].faults;
        s->config = devices[i];
        states.push_back(std::move(s));
    }
    // The others are unplugged: their open handles fail every request, as on a bus.
    for (size_t i = 0; i < states_.size(); ++i)
        if (i >= states.size() || states[i] != states_[i]) {
            std::lock_guard g(states_[i]->lock);
            states_[i]->unplugged = true;
            ++states_[i]->cancelled;
            states_[i]->changed.notify_all();
        }
    states_ = std::move(states);
    described_ = std::move(devices);
}

// With followEnvironment_ set, each Rescan takes up a changed variable; an unset or empty variable
// keeps the last file.
std::shared_ptr<Emulator> Emulator::FromEnvironment()
{
    const char* file = std::getenv("CAMLINK_EMULATE");
    auto emulator = FromFile(file ? file : "");
    emulator->followEnvironment_ = true;
    return emulator;
}

// The file is read without the lock, and the devices are swapped under it. The notice is replaced
// on every rescan with a file, so a successful read clears an earlier message.
void Emulator::Rescan()
{
    // A description file is read again, as a rescan of USB finds what is plugged in now.
    std::string file;
    {
        std::lock_guard g(lock_);
        if (followEnvironment_)
            if (const char* named = std::getenv("CAMLINK_EMULATE"); named && *named) file_ = named;
        file = file_;
    }
    // With no file the devices stay as they are.
    if (file.empty()) return;
    std::vector<EmulatedDevice> devices;
    std::string error;
    if (!LoadFile(file, devices, error)) {
        devices.clear();
        error = "Emulated cameras: " + error;
    }
    std::lock_guard g(lock_);
    Plug(std::move(devices));
    notice_ = std::move(error);
}

std::string Emulator::Notice() const
{
    std::lock_guard g(lock_);
    return notice_;
}

// at() throws std::out_of_range for a number without a device.
std::shared_ptr<Emulator::State> Emulator::StateOf(int instance) const
{
    std::lock_guard g(lock_);
    return states_.at(static_cast<size_t>(instance));
}

// Devices beyond kMaxInstances are never opened. The count is checked again under the lock,
// because a Rescan between the two checks may have shrunk the list.
std::unique_ptr<UsbDevice> Emulator::Open(int instance)
{
    if (instance < 0 || instance >= kMaxInstances || instance >= DeviceCount()) return nullptr;
    std::shared_ptr<State> s;
    {
        std::lock_guard g(lock_);
        if (static_cast<size_t>(instance) >= states_.size()) return nullptr;
        s = states_[static_cast<size_t>(instance)];
    }
    {
        std::lock_guard g(s->lock);
        if (s->unplugged) return nullptr;
    }
    return std::make_unique<EmulatedHandle>(instance, s, CoreOf(core_));
}

// Replaces the live faults, counters included, so a running countdown starts over.
void Emulator::SetFaults(int instance, const EmulatorFaults& faults)
{
    auto s = StateOf(instance);
    std::lock_guard g(s->lock);
    s->faults = faults;
}

// Plugging in again lets Open and requests succeed on the same State; only unplugging wakes
// waiting reads.
void Emulator::SetUnplugged(int instance, bool unplugged)
{
    auto s = StateOf(instance);
    std::lock_guard g(s->lock);
    s->unplugged = unplugged;
    if (unplugged) {
        ++s->cancelled;
        s->changed.notify_all();
    }
}

// A copy of the current configuration, including a firmware download that made the camera
// programmed.
EmulatedDevice Emulator::Device(int instance) const
{
    auto s = StateOf(instance);
    std::lock_guard g(s->lock);
    return s->config;
}

int Emulator::DeviceCount() const
{
    std::lock_guard g(lock_);
    return static_cast<int>(states_.size());
}

// A copy of the bytes downloaded so far.
std::map<uint16_t, uint8_t> Emulator::Memory(int instance) const
{
    auto s = StateOf(instance);
    std::lock_guard g(s->lock);
    return s->memory;
}

// A copy of the log, taken under the Core lock.
std::vector<EmulatedRequest> Emulator::Log() const
{
    auto c = CoreOf(core_);
    std::lock_guard g(c->lock);
    return c->log;
}

// Turning the log off also discards what was recorded.
void Emulator::KeepLog(bool keep)
{
    auto c = CoreOf(core_);
    std::lock_guard g(c->lock);
    c->keep = keep;
    if (!keep) c->log.clear();
}

void Emulator::ClearLog()
{
    auto c = CoreOf(core_);
    std::lock_guard g(c->lock);
    c->log.clear();
}

// Counts handles not yet destroyed, including those of unplugged or replaced devices.
int Emulator::OpenHandles() const { return CoreOf(core_)->openHandles; }

}  // namespace camlink
