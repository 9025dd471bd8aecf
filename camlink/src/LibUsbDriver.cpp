// The back end for real cameras. One libusb handle per device, shared by every handle the library
// opens on it. Every transfer, control transfers included, is asynchronous and completed by one
// event thread, so that an abort or a pipe reset from another thread ends a request that waits
// for the device; and every transfer has a time-out, so that a camera that stops answering never
// holds a caller for good. The one exception is a read that waits for an external trigger: only
// an abort, a reset or an unplug ends it.
#include "LibUsbDriver.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Library.h"
#include "UsbBookkeeping.h"

namespace camlink {
namespace {

// bmRequestType of vendor requests to the device: 0xC0 device to host, 0x40 host to device.
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kVendorOut = 0x40;
// bmRequestType of standard requests to the device, device to host.
constexpr uint8_t kStandardIn = 0x80;
// The controller's own request that writes its memory (and its reset register at 0xE600).
constexpr uint8_t kFirmwareLoad = 0xA0;
constexpr uint16_t kResetRegister = 0xE600;
// Download pieces small enough for every host controller's control transfers.
constexpr size_t kDownloadChunk = 1024;

// A device has 5 s to finish a control request; one that takes longer has stopped answering.
constexpr unsigned kControlTimeoutMs = 5000;
// An isochronous transfer ends after its microframes whatever the device sends.
constexpr unsigned kIsoTimeoutMs = 5000;

bool Ours(const libusb_device_descriptor& d)
{
    return (d.idVendor == 0x0547 && (d.idProduct == 0x1002 || d.idProduct == 0x1004)) ||
           (d.idVendor == 0x04B4 && d.idProduct == 0x8613);
}

// One device: its libusb handle and the transfers under way on it.
class SharedDevice {
public:
    SharedDevice(std::shared_ptr<LibUsbCalls> calls, libusb_device_handle* handle, uint8_t address)
        : calls_(std::move(calls)), handle_(handle), address_(address)
    {
    }
    ~SharedDevice()
    {
        StopStream();
        CancelAll();
        // The interface goes back to the setting it had, which reserves no bandwidth.
        if (current_ != 0 && !gone_) calls_->SetInterfaceAltSetting(handle_, 0, 0);
        calls_->ReleaseInterface(handle_, 0);
        calls_->Close(handle_);
    }

    // Learns the endpoints of interface 0 from the device's configuration; a libusb error code
    // when it cannot be read.
    int FindPipes(libusb_device* device)
    {
        libusb_config_descriptor* config = nullptr;
        if (const int rc = calls_->GetActiveConfigDescriptor(device, &config); rc != 0 || !config)
            return rc ? rc : LIBUSB_ERROR_OTHER;
        if (config->bNumInterfaces > 0) {
            const libusb_interface& itf = config->interface[0];
            for (int a = 0; a < itf.num_altsetting; ++a) {
                const libusb_interface_descriptor& alt = itf.altsetting[a];
                AltSetting found{alt.bAlternateSetting};
                for (int e = 0; e < alt.bNumEndpoints; ++e) {
                    const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                    if (!(ep.bEndpointAddress & LIBUSB_ENDPOINT_IN)) continue;
                    const int type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
                    if (type == LIBUSB_TRANSFER_TYPE_BULK && !found.bulkIn) found.bulkIn = ep.bEndpointAddress;
                    if (type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS && !found.isoIn) {
                        // Bytes per microframe: the packet size times the transactions of a
                        // high-bandwidth endpoint.
                        found.isoIn = ep.bEndpointAddress;
                        found.isoBytes = (ep.wMaxPacketSize & 0x7FFu) * (1u + ((ep.wMaxPacketSize >> 11) & 3u));
                    }
                }
                alts_.push_back(found);
            }
        }
        calls_->FreeConfigDescriptor(config);
        return 0;
    }

    libusb_device_handle* Handle() const { return handle_; }
    LibUsbCalls& Calls() const { return *calls_; }
    uint8_t Address() const { return address_; }
    bool Gone() const { return gone_; }
    void MarkGone() { gone_ = true; }

    // The endpoint of a pipe: the data pipe is the bulk IN endpoint, the stream's pipe the
    // isochronous IN endpoint, of the alternate setting in force or else of the first that has
    // one; 0 when there is none.
    uint8_t Endpoint(uint32_t pipe) const
    {
        auto of = [&](const AltSetting& a) { return pipe == kDataPipe ? a.bulkIn : pipe == kIsoPipe ? a.isoIn : 0; };
        std::lock_guard g(lock_);
        for (const AltSetting& a : alts_)
            if (a.number == current_ && of(a)) return of(a);
        for (const AltSetting& a : alts_)
            if (of(a) && (pipe != kIsoPipe || a.isoBytes > 0)) return of(a);
        return 0;
    }

    // A control transfer on endpoint 0; the bytes transferred, or a libusb error code.
    int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length)
    {
        std::vector<uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + length);
        libusb_fill_control_setup(buffer.data(), requestType, request, value, index, length);
        const bool in = requestType & LIBUSB_ENDPOINT_IN;
        if (!in && length) std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, length);
        libusb_transfer* t = libusb_alloc_transfer(0);
        if (!t) return LIBUSB_ERROR_NO_MEM;
        libusb_fill_control_transfer(t, handle_, buffer.data(), nullptr, nullptr, kControlTimeoutMs);
        // The camera's commands end with an abort. The standard requests do not: a presence check
        // that a reset from another thread cut short would take the camera for gone, and their
        // time-out bounds them.
        const bool vendor = (requestType & 0x60) == 0x40;
        const int status = Run(t, vendor ? 0 : kNotAborted);
        int result = ErrorOf(status);
        if (status == LIBUSB_TRANSFER_COMPLETED) {
            result = std::clamp(t->actual_length, 0, static_cast<int>(length));
            if (in && result > 0) std::memcpy(data, buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, static_cast<size_t>(result));
        }
        libusb_free_transfer(t);
        return result;
    }

    // The read's time-out is the caller's, who knows what the camera does before its data come;
    // libusb's 0 is none. An abort or a reset ends the read whatever its time-out.
    bool BulkRead(uint32_t pipe, std::span<uint8_t> buffer, size_t& got, ReadTimeout timeout)
    {
        got = 0;
        const uint8_t ep = Endpoint(pipe);
        if (!ep || buffer.size() > static_cast<size_t>(INT32_MAX)) return false;
        const unsigned ms =
            timeout ? static_cast<unsigned>(std::clamp<int64_t>(timeout->count(), 1, UINT_MAX)) : 0u;
        libusb_transfer* t = libusb_alloc_transfer(0);
        if (!t) return false;
        libusb_fill_bulk_transfer(t, handle_, ep, buffer.data(), static_cast<int>(buffer.size()), nullptr, nullptr, ms);
        const bool ok = Run(t, ep) == LIBUSB_TRANSFER_COMPLETED;
        got = static_cast<size_t>(std::max(t->actual_length, 0));
        libusb_free_transfer(t);
        return ok;
    }

    // Ends every transfer under way on the pipe's endpoint, and every command on endpoint 0 that
    // waits for the device: abandoning what the camera does must not wait for a camera that has
    // stopped answering.
    void Abort(uint32_t pipe)
    {
        const uint8_t ep = Endpoint(pipe);
        std::lock_guard g(lock_);
        for (auto& [e, set] : inFlight_)
            if (e == ep || e == 0)
                for (libusb_transfer* t : set) calls_->CancelTransfer(t);
    }

    bool StartStream(const StreamRecord& s)
    {
        if (s.pipe != kIsoPipe || s.packetSize == 0 || s.framesPerBuffer == 0 || s.bufferCount == 0 ||
            s.framesPerBuffer > 1024 || s.bufferCount > 64 || s.packetSize > 3 * 1024 || s.packetCount > (1u << 24))
            return false;
        StopStream();
        // The setting whose isochronous endpoint carries the stream's packets with the least
        // bandwidth; a setting without one (alternate setting 0 reserves none) cannot stream.
        const AltSetting* chosen = nullptr;
        for (const AltSetting& a : alts_)
            if (a.isoIn && a.isoBytes >= s.packetSize && (!chosen || a.isoBytes < chosen->isoBytes)) chosen = &a;
        if (!chosen) return false;
        if (chosen->number != current_) {
            if (calls_->SetInterfaceAltSetting(handle_, 0, chosen->number) != 0) return false;
            std::lock_guard g(lock_);
            current_ = chosen->number;
        }
        // Only packets that carry data take room in the ring. It holds two whole frames: a reader
        // that sleeps for the time the rest of its frame takes never falls behind by more.
        const size_t perTransfers = static_cast<size_t>(s.framesPerBuffer) * s.bufferCount;
        ring_.Reset(std::max(perTransfers, 2 * static_cast<size_t>(s.packetCount)), s.packetSize);
        std::unique_lock l(lock_);
        streaming_ = true;
        streamFailed_ = false;
        droppedSeen_ = 0;
        for (uint32_t b = 0; b < s.bufferCount; ++b) {
            libusb_transfer* t = libusb_alloc_transfer(static_cast<int>(s.framesPerBuffer));
            if (!t) break;
            auto* data = new uint8_t[static_cast<size_t>(s.packetSize) * s.framesPerBuffer];
            libusb_fill_iso_transfer(t, handle_, chosen->isoIn, data,
                                     static_cast<int>(s.packetSize * s.framesPerBuffer),
                                     static_cast<int>(s.framesPerBuffer), &SharedDevice::IsoDone, this, kIsoTimeoutMs);
            libusb_set_iso_packet_lengths(t, s.packetSize);
            if (calls_->SubmitTransfer(t) != 0) {
                delete[] data;
                libusb_free_transfer(t);
                break;
            }
            stream_.insert(t);
        }
        if (stream_.size() == s.bufferCount) return true;
        // Fewer transfers than asked cannot keep up with the camera: no stream at all.
        l.unlock();
        StopStream();
        return false;
    }

    void StopStream()
    {
        std::unique_lock l(lock_);
        streaming_ = false;
        for (libusb_transfer* t : stream_) calls_->CancelTransfer(t);
        done_.wait(l, [&] { return stream_.empty(); });
    }

    bool ReadRing(const StreamRecord& request, std::span<uint8_t> buffer, size_t& got)
    {
        // The ring hands over what has arrived; a moment's wait for the first packet keeps a
        // reader that polls from spinning while the frame is still on its way. A stream that has
        // ended by itself (the device is gone) fails the read at once: nothing more can come.
        {
            std::unique_lock l(lock_);
            auto ended = [&] { return !streaming_ || streamFailed_ || gone_; };
            if (ended()) return false;
            arrived_.wait_for(l, std::chrono::milliseconds(50), [&] { return ring_.Available() > 0 || ended(); });
            if (ended()) return false;
            // Packets the ring had to drop are data missing from a frame: the read that would
            // follow them fails once, so that the frame fails instead of closing over the gap.
            if (const uint64_t dropped = ring_.Dropped(); dropped != droppedSeen_) {
                droppedSeen_ = dropped;
                return false;
            }
        }
        got = ring_.Take(request.packetCount, buffer);
        return true;
    }

    // Drops what the stream delivered and nobody took, lost packets included, so that the next
    // read starts with what the camera sends after its next start. False when no stream runs.
    bool Drain()
    {
        std::lock_guard g(lock_);
        if (!streaming_ || streamFailed_ || gone_) return false;
        ring_.Clear();
        droppedSeen_ = ring_.Dropped();
        return true;
    }

private:
    struct Pending {
        SharedDevice* device;
        bool finished = false;
    };

    static int ErrorOf(int status)
    {
        switch (status) {
        case LIBUSB_TRANSFER_COMPLETED: return 0;
        case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
        case LIBUSB_TRANSFER_CANCELLED: return LIBUSB_ERROR_INTERRUPTED;
        case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
        case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
        case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
        default: return status < 0 ? status : LIBUSB_ERROR_IO;
        }
    }

    // Submits a transfer and waits for its end; returns its status, or a libusb error code when
    // it could not be submitted. While it waits, an abort of `key` (its endpoint, or kNotAborted)
    // cancels it.
    int Run(libusb_transfer* t, int key)
    {
        Pending pending{this};
        t->callback = &SharedDevice::Done;
        t->user_data = &pending;
        std::unique_lock l(lock_);
        if (const int rc = calls_->SubmitTransfer(t); rc != 0) {
            if (rc == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
            return rc;
        }
        inFlight_[key].insert(t);
        done_.wait(l, [&] { return pending.finished; });
        inFlight_[key].erase(t);
        if (t->status == LIBUSB_TRANSFER_NO_DEVICE) gone_ = true;
        return t->status;
    }

    // The waiting thread owns its transfer again once it sees `finished` under the lock.
    static void LIBUSB_CALL Done(libusb_transfer* t)
    {
        auto* pending = static_cast<Pending*>(t->user_data);
        std::lock_guard g(pending->device->lock_);
        pending->finished = true;
        pending->device->done_.notify_all();
    }

    static void LIBUSB_CALL IsoDone(libusb_transfer* t)
    {
        auto* self = static_cast<SharedDevice*>(t->user_data);
        self->IsoCompleted(t);
    }

    void IsoCompleted(libusb_transfer* t)
    {
        // Each packet has its own status. A camera sends its frame after a start and empty
        // packets in every other microframe; an empty packet is no data whatever its status (a
        // high-speed stream misses an idle microframe now and then), and only packets with data
        // go into the ring. A packet whose data came with an error keeps its status, which fails
        // the frame it belongs to.
        if (t->status != LIBUSB_TRANSFER_CANCELLED && t->status != LIBUSB_TRANSFER_NO_DEVICE)
            for (int i = 0; i < t->num_iso_packets; ++i) {
                const libusb_iso_packet_descriptor& d = t->iso_packet_desc[i];
                if (d.actual_length == 0) continue;
                ring_.Push({libusb_get_iso_packet_buffer_simple(t, static_cast<unsigned>(i)), d.actual_length},
                           static_cast<uint32_t>(d.status));
            }
        std::lock_guard g(lock_);
        if (t->status == LIBUSB_TRANSFER_NO_DEVICE) gone_ = true;
        if (streaming_ && !gone_ && t->status != LIBUSB_TRANSFER_CANCELLED && calls_->SubmitTransfer(t) == 0) {
            arrived_.notify_all();
            return;
        }
        if (streaming_) {
            // The stream ends by itself (unplugged, or the host controller refuses it): the rest
            // of its transfers go too, and readers hear of it at once.
            streamFailed_ = true;
            for (libusb_transfer* other : stream_)
                if (other != t) calls_->CancelTransfer(other);
        }
        stream_.erase(t);
        delete[] t->buffer;
        libusb_free_transfer(t);
        arrived_.notify_all();
        done_.notify_all();
    }

    void CancelAll()
    {
        std::unique_lock l(lock_);
        for (auto& [ep, set] : inFlight_)
            for (libusb_transfer* t : set) calls_->CancelTransfer(t);
        done_.wait(l, [&] {
            for (auto& [ep, set] : inFlight_)
                if (!set.empty()) return false;
            return true;
        });
    }

    std::shared_ptr<LibUsbCalls> calls_;
    libusb_device_handle* handle_;
    uint8_t address_;
    std::atomic<bool> gone_{false};
    struct AltSetting {
        int number = 0;
        uint8_t bulkIn = 0, isoIn = 0;
        uint32_t isoBytes = 0;
    };
    std::vector<AltSetting> alts_;  // interface 0's settings; fixed once the device is open
    int current_ = 0;               // the setting in force: 0 until a stream chooses another
    mutable std::mutex lock_;
    std::condition_variable done_;
    std::condition_variable arrived_;
    // Transfers under way, by endpoint; requests no abort ends under kNotAborted.
    static constexpr int kNotAborted = 0x100;
    std::map<int, std::set<libusb_transfer*>> inFlight_;
    std::set<libusb_transfer*> stream_;
    bool streaming_ = false;
    bool streamFailed_ = false;
    uint64_t droppedSeen_ = 0;
    IsoRing ring_;
};

class LibUsbHandle final : public UsbDevice {
public:
    explicit LibUsbHandle(std::shared_ptr<SharedDevice> device) : d_(std::move(device)) {}

    bool ReadDeviceDescriptor(std::array<uint8_t, 18>& descriptor) override
    {
        return Check(d_->Control(kStandardIn, LIBUSB_REQUEST_GET_DESCRIPTOR, LIBUSB_DT_DEVICE << 8, 0,
                                 descriptor.data(), 18)) == 18;
    }
    bool ReadStringDescriptor(uint8_t index, uint16_t language, std::span<uint8_t> buffer, size_t& got) override
    {
        got = 0;
        const int n = Check(d_->Control(kStandardIn, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                        static_cast<uint16_t>((LIBUSB_DT_STRING << 8) | index), language,
                                        buffer.data(), static_cast<uint16_t>(std::min<size_t>(buffer.size(), 255))));
        if (n < 0) return false;
        got = static_cast<size_t>(n);
        return true;
    }
    bool VendorRequest(uint8_t request, uint16_t value, uint16_t index, std::span<uint8_t> reply) override
    {
        return Check(d_->Control(kVendorIn, request, value, index, reply.data(),
                                 static_cast<uint16_t>(std::min<size_t>(reply.size(), 0xFFFF)))) >= 0;
    }
    bool BulkRead(uint32_t pipe, std::span<uint8_t> buffer, size_t& got, ReadTimeout timeout) override
    {
        return d_->BulkRead(pipe, buffer, got, timeout);
    }
    bool ResetPipe(uint32_t pipe) override
    {
        d_->Abort(pipe);
        const uint8_t ep = d_->Endpoint(pipe);
        // The kernel bounds this request by its own control time-out.
        return ep && Check(d_->Calls().ClearHalt(d_->Handle(), ep)) == 0;
    }
    bool AbortPipe(uint32_t pipe) override
    {
        if (!d_->Endpoint(pipe) || d_->Gone()) return false;
        d_->Abort(pipe);
        return true;
    }
    bool ReadDriverVersion(std::array<uint8_t, 6>& version) override
    {
        // No driver of ours sits between: a status request shows that the device still answers.
        uint8_t status[2];
        if (Check(d_->Control(kStandardIn, LIBUSB_REQUEST_GET_STATUS, 0, 0, status, 2)) < 0) return false;
        version = {1, 0, 0, 0, 0, 0};
        return true;
    }
    bool StartIsoStream(const StreamRecord& stream) override { return d_->StartStream(stream); }
    bool StopIsoStream() override
    {
        d_->StopStream();
        return !d_->Gone();
    }
    bool ReadIsoRing(const StreamRecord& request, std::span<uint8_t> buffer, size_t& got) override
    {
        got = 0;
        return d_->ReadRing(request, buffer, got);
    }
    bool DrainIsoStream(const StreamRecord&) override { return d_->Drain(); }
    bool WriteResetRegister(uint8_t hold) override
    {
        return Check(d_->Control(kVendorOut, kFirmwareLoad, kResetRegister, 0, &hold, 1)) == 1;
    }
    bool DownloadMemory(uint16_t address, std::span<const uint8_t> bytes) override
    {
        if (address + bytes.size() > 0x10000) return false;
        for (size_t done = 0; done < bytes.size(); done += kDownloadChunk) {
            const size_t n = std::min(kDownloadChunk, bytes.size() - done);
            std::vector<uint8_t> piece(bytes.begin() + static_cast<std::ptrdiff_t>(done),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(done + n));
            if (Check(d_->Control(kVendorOut, kFirmwareLoad, static_cast<uint16_t>(address + done), 0, piece.data(),
                                  static_cast<uint16_t>(n))) != static_cast<int>(n))
                return false;
        }
        return true;
    }

private:
    int Check(int result)
    {
        if (result == LIBUSB_ERROR_NO_DEVICE) d_->MarkGone();
        return result;
    }
    std::shared_ptr<SharedDevice> d_;
};

class LibUsbDriverImpl final : public UsbDriver {
public:
    explicit LibUsbDriverImpl(std::shared_ptr<LibUsbCalls> calls) : calls_(std::move(calls)) {}
    ~LibUsbDriverImpl() override
    {
        std::lock_guard g(lock_);
        devices_.clear();
        if (context_) {
            stop_ = true;
            if (events_.joinable()) events_.join();
            calls_->Exit(context_);
        }
    }

    void Rescan() override
    {
        std::lock_guard g(lock_);
        reported_.clear();
        if (!Start()) {
            AddMessage("The USB library could not be started (" + std::string(libusb_strerror(initError_)) +
                       "): no camera on USB can be found.");
            return;
        }
        numbers_ = AssignNumbers({}, Present(), kMaxInstances);
    }

    std::unique_ptr<UsbDevice> Open(int instance) override
    {
        std::lock_guard g(lock_);
        if (!Start()) return nullptr;
        libusb_device** list = nullptr;
        const ssize_t n = calls_->GetDeviceList(context_, &list);
        if (n < 0) return nullptr;
        std::vector<PortPath> present;
        std::map<PortPath, libusb_device*> byPath;
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            if (calls_->GetDeviceDescriptor(list[i], &d) == 0 && Ours(d)) {
                PortPath p = PathOf(list[i]);
                present.push_back(p);
                byPath[p] = list[i];
            }
        }
        numbers_ = AssignNumbers(numbers_, present, kMaxInstances);
        std::unique_ptr<UsbDevice> result;
        for (const auto& [path, number] : numbers_) {
            if (number != instance || !byPath.count(path)) continue;
            libusb_device* dev = byPath[path];
            auto& shared = devices_[path];
            // A device that renumerated (after its firmware download) has a new address.
            if (shared && (shared->Gone() || shared->Address() != calls_->GetDeviceAddress(dev))) shared.reset();
            if (!shared) shared = OpenDevice(dev, path);
            if (shared) result = std::make_unique<LibUsbHandle>(shared);
        }
        calls_->FreeDeviceList(list);
        return result;
    }

private:
    // Opens a device and claims its interface. A device that cannot be had is skipped, and the
    // caller hears once per enumeration which one and why: without that, a missing permission
    // looks exactly like a camera that is not plugged in.
    std::shared_ptr<SharedDevice> OpenDevice(libusb_device* dev, const PortPath& path)
    {
        libusb_device_handle* h = nullptr;
        if (const int rc = calls_->Open(dev, &h); rc != 0) {
            Skipped(dev, path, rc);
            return nullptr;
        }
        calls_->SetAutoDetachKernelDriver(h, 1);
        // Without the interface our reads fail while another process's reads go on: never share it.
        if (const int rc = calls_->ClaimInterface(h, 0); rc != 0) {
            calls_->Close(h);
            Skipped(dev, path, rc);
            return nullptr;
        }
        auto device = std::make_shared<SharedDevice>(calls_, h, calls_->GetDeviceAddress(dev));
        if (const int rc = device->FindPipes(dev); rc != 0) {
            device.reset();
            Skipped(dev, path, rc);
            return nullptr;
        }
        return device;
    }

    void Skipped(libusb_device* dev, const PortPath& path, int error)
    {
        if (error == LIBUSB_ERROR_NO_DEVICE || !reported_.insert(path).second) return;
        libusb_device_descriptor d{};
        calls_->GetDeviceDescriptor(dev, &d);
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x:%04x", d.idVendor, d.idProduct);
        std::string where = "bus " + std::to_string(path.bus) + " port ";
        for (size_t i = 0; i < path.ports.size(); ++i) {
            if (i) where += '.';
            where += std::to_string(path.ports[i]);
        }
        std::string why;
        if (error == LIBUSB_ERROR_ACCESS)
            why = "permission denied (install the udev rule camlink/60-camlink.rules and plug the device in again)";
        else if (error == LIBUSB_ERROR_BUSY)
            why = "it is busy in another process";
        else
            why = "it could not be initialised (" + std::string(libusb_strerror(error)) + ")";
        AddMessage("The USB device " + std::string(ids) + " on " + where + " is skipped: " + why + ".");
    }

    bool Start()
    {
        if (context_) return true;
        if (failed_) return false;
        if (const int rc = calls_->Init(&context_); rc != 0) {
            context_ = nullptr;
            failed_ = true;
            initError_ = rc;
            return false;
        }
        events_ = std::thread([this] {
            timeval tv{0, 100000};
            while (!stop_) calls_->HandleEvents(context_, &tv);
        });
        return true;
    }

    PortPath PathOf(libusb_device* dev)
    {
        PortPath p;
        p.bus = calls_->GetBusNumber(dev);
        uint8_t ports[8];
        int n = calls_->GetPortNumbers(dev, ports, 8);
        if (n > 0) p.ports.assign(ports, ports + n);
        return p;
    }

    std::vector<PortPath> Present()
    {
        std::vector<PortPath> present;
        libusb_device** list = nullptr;
        const ssize_t n = calls_->GetDeviceList(context_, &list);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            if (calls_->GetDeviceDescriptor(list[i], &d) == 0 && Ours(d)) present.push_back(PathOf(list[i]));
        }
        if (n >= 0) calls_->FreeDeviceList(list);
        return present;
    }

    std::shared_ptr<LibUsbCalls> calls_;
    std::mutex lock_;
    libusb_context* context_ = nullptr;
    bool failed_ = false;
    int initError_ = 0;
    std::set<PortPath> reported_;  // devices skipped in this enumeration, each told once
    std::atomic<bool> stop_{false};
    std::thread events_;
    std::map<PortPath, int> numbers_;
    std::map<PortPath, std::shared_ptr<SharedDevice>> devices_;
};

}  // namespace

std::shared_ptr<UsbDriver> MakeLibUsbDriver() { return MakeLibUsbDriver(RealLibUsbCalls()); }

std::shared_ptr<UsbDriver> MakeLibUsbDriver(std::shared_ptr<LibUsbCalls> calls)
{
    return std::make_shared<LibUsbDriverImpl>(std::move(calls));
}

}  // namespace camlink
