#pragma once
// The USB driver layer: every request the camera library sends to a device goes through one of
// these interfaces, so that the library runs unchanged on real cameras (libusb back end) and on
// emulated ones (tests, and work without hardware).
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace camlink {

// Pipe numbers of the camera's endpoints.
constexpr uint32_t kDataPipe = 0;  // bulk data
constexpr uint32_t kIsoPipe = 1;   // isochronous stream

// Driver instances 0..11 that enumeration walks.
constexpr int kMaxInstances = 12;

// The parameters of an isochronous stream; also the request of a ring-buffer read, whose
// packetCount holds the number of packets still wanted.
struct StreamRecord {
    uint32_t pipe = kIsoPipe;
    uint32_t packetSize = 0;     // bytes
    uint32_t packetCount = 0;
    uint32_t framesPerBuffer = 0;
    uint32_t bufferCount = 0;
};

// How long a bulk read may wait for its data; none (nullopt) for a read that waits for an external
// trigger, which comes when it comes.
using ReadTimeout = std::optional<std::chrono::milliseconds>;

// Bytes of one packet descriptor after the data slots of a ring-buffer read: offset, length
// (valid bytes of the packet) and status, UInt32 each.
constexpr size_t kIsoDescriptorBytes = 12;

// One open handle on a device. Requests of different handles on the same device may come from
// different threads; AbortPipe and ResetPipe on any handle end a read that blocks on another.
// Every call returns whether the request succeeded.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;

    // The standard 18-byte device descriptor.
    virtual bool ReadDeviceDescriptor(std::array<uint8_t, 18>& descriptor) = 0;
    // A string descriptor as the device sends it (length byte, type byte, UTF-16LE text), at most
    // buffer.size() bytes; `got` := bytes received.
    virtual bool ReadStringDescriptor(uint8_t index, uint16_t language, std::span<uint8_t> buffer,
                                      size_t& got) = 0;
    // A vendor request on endpoint 0 (device to host, recipient device). `reply` is empty at full
    // speed and one byte at high speed; what arrives there is not looked at.
    virtual bool VendorRequest(uint8_t request, uint16_t value, uint16_t index,
                               std::span<uint8_t> reply) = 0;
    // A bulk read from a pipe. Blocks until the buffer is full, the device ends the transfer with
    // a short packet, the pipe is aborted or reset, the device is gone, or `timeout` has passed;
    // `got` := bytes read.
    virtual bool BulkRead(uint32_t pipe, std::span<uint8_t> buffer, size_t& got, ReadTimeout timeout) = 0;
    virtual bool ResetPipe(uint32_t pipe) = 0;
    virtual bool AbortPipe(uint32_t pipe) = 0;
    // Six bytes, not interpreted: the request shows that the device still answers.
    virtual bool ReadDriverVersion(std::array<uint8_t, 6>& version) = 0;
    virtual bool StartIsoStream(const StreamRecord& stream) = 0;
    virtual bool StopIsoStream() = 0;
    // Takes up to `request.packetCount` packets from the stream's ring: k data slots of
    // packetSize bytes followed by k descriptors (kIsoDescriptorBytes each); `got` :=
    // (packetSize + 12) x k. Never more than buffer.size() bytes.
    virtual bool ReadIsoRing(const StreamRecord& request, std::span<uint8_t> buffer, size_t& got) = 0;
    // Drops the packets of the running stream (`stream` as it was started) that no ring read has
    // taken yet, so that the next read brings only what the camera sends after a start. False
    // when no stream runs.
    virtual bool DrainIsoStream(const StreamRecord& stream) = 0;
    // The microcontroller's reset register (0xE600): 1 holds it in reset, 0 lets it run.
    virtual bool WriteResetRegister(uint8_t hold) = 0;
    // Writes bytes into the microcontroller's memory at `address`.
    virtual bool DownloadMemory(uint16_t address, std::span<const uint8_t> bytes) = 0;
};

// The devices of the cameras: vendor 0x0547 (products 0x1002 camera, 0x1004 auxiliary I/O device)
// and unprogrammed controllers (0x04B4 / 0x8613), numbered 0..11 by bus and port path. A device
// keeps its number when it comes back under another identity after a firmware download.
class UsbDriver {
public:
    virtual ~UsbDriver() = default;
    // Called at the start of every enumeration: the devices present are numbered anew.
    virtual void Rescan() = 0;
    // A new handle on device `instance`; null when there is no such device or it cannot be opened.
    virtual std::unique_ptr<UsbDevice> Open(int instance) = 0;
    // What a host should hear after every enumeration about the back end itself (an emulator
    // description that could not be read); empty when nothing.
    virtual std::string Notice() const { return {}; }
};

// Every wait of the library (500 ms between reset attempts, 5000 ms after a firmware download,
// the 20 s bound of a stream, the pre-scan waits) goes through this clock, which tests replace.
class Clock {
public:
    virtual ~Clock() = default;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    virtual std::chrono::steady_clock::time_point Now() = 0;
};

// The real clock.
class SystemClock final : public Clock {
public:
    void Sleep(std::chrono::milliseconds duration) override;
    std::chrono::steady_clock::time_point Now() override;
};

// The back end the library uses; chosen when the library is loaded (see Library.cpp) and
// replaceable by tests. Never null.
std::shared_ptr<UsbDriver> CurrentDriver();
void SetDriver(std::shared_ptr<UsbDriver> driver);
std::shared_ptr<Clock> CurrentClock();
void SetClock(std::shared_ptr<Clock> clock);

// The back end for this process: the emulator when CAMLINK_EMULATE names a description file
// (a file that cannot be read gives an emulator without devices and a message), libusb otherwise.
std::shared_ptr<UsbDriver> MakeDefaultDriver();

}  // namespace camlink
