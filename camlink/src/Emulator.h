#pragma once
// Emulated cameras: a driver back end that answers every request as the cameras do, so that the
// library, the camera plug-in and the program run without hardware, and tests can look at every
// request and switch faults on.
//
// Description file (CAMLINK_EMULATE names it): a text file of sections, one per device, in the
// order of their USB ports (which gives the driver instance numbers 0, 1, ...). It is read when
// the library loads and again at every enumeration (CCD_Init), as USB is looked at again. Blank lines and
// lines starting with "#" are ignored; keys and section names are case-insensitive. Numbers are
// decimal, a leading zero included ("0500" is 500), or hexadecimal after "0x"; vendor, product
// and release are hexadecimal, "0x" or not, as lsusb shows them ("0547").
//
//   [camera]            a camera
//   sensor = 1          sensor index 1..25 (required)
//   generation = 2      controller generation 1..6 (required)
//   serial = 00412      five characters (default 00001, 00002, ... by position)
//   adc = 12            ADC bits (default 12)
//   clock = 500         readout clock in kHz (default 500)
//   speed = high        "high" (USB 2.0) or "full" (USB 1.1) (default high)
//   firmware = loaded   "loaded", or "none": the controller comes up unprogrammed and becomes the
//                       camera once firmware has been downloaded and started (default loaded)
//   pattern = ramp      what the sensor sees: "ramp" (7n + 3 at the n-th sample it reads since
//                       the start of a scan, a frame or a series of scans, in the sensor's own
//                       order of pixels), "constant N", or "file NAME"
//                       (default ramp). NAME (relative to the description's folder unless
//                       absolute) holds whitespace-separated whole counts, one per active pixel
//                       of a sensor line; pixel k of every line, and of every row of an area
//                       sensor, sees count k, and dummy pixels see 0. The file is read with
//                       the description, and must fit the sensor and the converter.
//   id = ...            the identification text as sent, in place of the one built from the
//                       fields above (which is "TVCCAM-AA-CLKCCCCC-SSS-GG-NNNNN")
//   Faults, to try the program against a failing camera (all off by default):
//   short reads = yes   bulk reads deliver half of what was asked, the stream half a frame
//   endless reads = yes bulk reads never complete until aborted, reset or unplugged
//   stream errors = yes stream packets arrive with an error status
//   fail request = N    the N-th request to the device fails (counted from the program's start)
//   unplug after = N    the device is unplugged at its N-th request and stays away
//   stays unprogrammed = yes   with firmware = none: the download is taken, but the controller
//                       never comes back as a camera
//
// A camera sends what its sensor sees as its controller does: lines in packets, the pixels of
// sensors 5, 8..11 and 18 in their own order and bit layout, full frames in pieces or through
// the stream, and only after a start request that asks for a measurement (a read without one
// fails, as a real transfer times out).
//
//   [aux]               the auxiliary I/O device
//
//   [device]            some other device on the bus
//   vendor = 1234       vendor id; product = ..., release = 0200 (USB release)
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Driver.h"

namespace camlink {

// Faults of a device, from its description or switched on by a test.
struct EmulatorFaults {
    int failRequest = 0;       // the n-th request from now on fails (1 = the next one); 0 none
    int unplugAfter = 0;       // the device is unplugged at its n-th request from now on; 0 never
    bool failAllRequests = false;  // the device does not answer: every request fails
    bool shortReads = false;   // bulk reads deliver half of what was asked, a stream half a frame
    bool endlessReads = false; // bulk reads never complete until aborted, reset or unplugged
    bool staysUnprogrammed = false;  // firmware download is accepted, but the device never comes back
    bool streamErrors = false; // stream packets arrive with an error status

    bool operator==(const EmulatorFaults&) const = default;
};

struct EmulatedDevice {
    enum class Kind { Camera, Aux, Other };
    Kind kind = Kind::Camera;
    // Cameras.
    int sensor = 0;
    int generation = 0;
    int adcBits = 12;
    int clock = 500;
    std::string serial;
    bool highSpeed = true;
    bool programmed = true;
    enum class Pattern { Ramp, Constant, File };
    Pattern pattern = Pattern::Ramp;
    uint16_t constant = 0;
    std::vector<uint16_t> spectrum;  // File: what the active pixels of a line see
    std::string id;        // empty: built from the fields
    EmulatorFaults faults; // from the description; a test may replace them
    // Other devices.
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t release = 0x0200;

    // The identification text the camera sends.
    std::string Identification() const;

    bool operator==(const EmulatedDevice&) const = default;
};

// Where the samples of a transfer lie on the sensor: lines of `stride` samples, each with its
// first active pixel at sample `first` of the line.
struct EmulatedLineLayout {
    uint64_t stride = 1;
    uint64_t first = 0;
};

// The value the sensor sees at the n-th sample since a measurement started (before the ADC mask).
// Ramp: 7n + 3; constant: the constant; file: the count of the active pixel the sample falls on
// in `layout`, 0 on a dummy pixel or past the end of the line.
uint16_t EmulatedPattern(const EmulatedDevice& device, uint64_t sample, const EmulatedLineLayout& layout = {});

// The values a camera's pixels can carry: its converter's range, 14 bits for sensors 8, 9 and 18.
uint32_t EmulatedMask(const EmulatedDevice& device);

// Parses a description; false with a message naming the line on the first error. Spectrum files
// named relative to `folder` (the description's own, or the working folder when empty).
bool ParseEmulatorDescription(const std::string& text, std::vector<EmulatedDevice>& devices,
                              std::string& error, const std::string& folder = {});

// One request as the emulator saw it.
struct EmulatedRequest {
    enum class Kind {
        DeviceDescriptor, StringDescriptor, Vendor, BulkRead, ResetPipe, AbortPipe, Version,
        StartStream, StopStream, ReadRing, DrainStream, ResetRegister, Download
    };
    Kind kind;
    int instance = 0;
    uint32_t request = 0;      // vendor request; pipe for pipe requests; register data
    uint32_t value = 0;        // vendor value; address of a download
    uint32_t index = 0;        // vendor index
    size_t length = 0;         // bytes asked for or sent
    bool ok = true;
};

class Emulator final : public UsbDriver {
public:
    // `notice`: why the devices are fewer than asked for (a description that failed), told to
    // the host after every enumeration.
    explicit Emulator(std::vector<EmulatedDevice> devices, std::string notice = {});
    ~Emulator() override;

    // The devices of a description file; false with a message when it cannot be read or parsed.
    static bool LoadFile(const std::string& path, std::vector<EmulatedDevice>& devices,
                         std::string& error);
    // The devices of the description file at `path`, read again at every Rescan; a file that
    // cannot be read gives no devices and says why as the notice.
    static std::shared_ptr<Emulator> FromFile(const std::string& path);
    // The same for the file CAMLINK_EMULATE names; a rescan reads the file it names then (the
    // one it named before when it names none now).
    static std::shared_ptr<Emulator> FromEnvironment();

    // Reads the description file again, if there is one: a device described as before stays as
    // it is, one described otherwise or no longer is unplugged, and new ones are plugged in.
    void Rescan() override;
    std::unique_ptr<UsbDevice> Open(int instance) override;
    std::string Notice() const override;

    // Test controls.
    void SetFaults(int instance, const EmulatorFaults& faults);
    // An unplugged device cannot be opened, and its open handles fail every request (a blocked
    // read ends).
    void SetUnplugged(int instance, bool unplugged);
    EmulatedDevice Device(int instance) const;
    int DeviceCount() const;
    // The firmware bytes downloaded into a device so far (address -> byte).
    std::map<uint16_t, uint8_t> Memory(int instance) const;
    // Every request since the last ClearLog, in order; kept only after KeepLog(true) (tests),
    // so that a program running on emulated cameras for hours does not grow with it.
    void KeepLog(bool keep);
    std::vector<EmulatedRequest> Log() const;
    void ClearLog();
    // Open handles at the moment (to see that every operation closes what it opened).
    int OpenHandles() const;

    struct State;  // one device's state, shared with its handles

private:
    // Takes `devices` as the bus's devices; the caller holds lock_ (or is the constructor).
    void Plug(std::vector<EmulatedDevice> devices);
    std::shared_ptr<State> StateOf(int instance) const;

    mutable std::mutex lock_;  // the devices and the notice, which a rescan replaces
    std::vector<std::shared_ptr<State>> states_;
    std::vector<EmulatedDevice> described_;  // as the description has them, by instance
    std::shared_ptr<void> core_;  // the request log and the handle count, shared with the handles
    std::string notice_;
    std::string file_;  // the description file; empty for devices given by a test
    bool followEnvironment_ = false;
};

}  // namespace camlink
