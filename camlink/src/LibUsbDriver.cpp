// The back end for real cameras. One libusb handle per device, shared by every handle the library
// opens on it; bulk and isochronous transfers are asynchronous, completed by one event thread, so
// that an abort or a pipe reset from another thread ends a read that waits for the device.
#include "LibUsbDriver.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "UsbBookkeeping.h"

namespace camlink {
namespace {

// bmRequestType of vendor requests to the device: 0xC0 device to host, 0x40 host to device.
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kVendorOut = 0x40;
// The controller's own request that writes its memory (and its reset register at 0xE600).
constexpr uint8_t kFirmwareLoad = 0xA0;
constexpr uint16_t kResetRegister = 0xE600;
// Download pieces small enough for every host controller's control transfers.
constexpr size_t kDownloadChunk = 1024;

bool Ours(const libusb_device_descriptor& d)
{
    return (d.idVendor == 0x0547 && (d.idProduct == 0x1002 || d.idProduct == 0x1004)) ||
           (d.idVendor == 0x04B4 && d.idProduct == 0x8613);
}

PortPath PathOf(libusb_device* dev)
{
    PortPath p;
    p.bus = libusb_get_bus_number(dev);
    uint8_t ports[8];
    int n = libusb_get_port_numbers(dev, ports, 8);
    if (n > 0) p.ports.assign(ports, ports + n);
    return p;
}

// One device: its libusb handle and the transfers under way on it.
class SharedDevice {
public:
    SharedDevice(libusb_device_handle* handle, uint8_t address) : handle_(handle), address_(address) { FindPipes(); }
    ~SharedDevice()
    {
        StopStream();
        CancelAll();
        libusb_release_interface(handle_, 0);
        libusb_close(handle_);
    }

    libusb_device_handle* Handle() const { return handle_; }
    uint8_t Address() const { return address_; }
    bool Gone() const { return gone_; }
    void MarkGone() { gone_ = true; }

    // The endpoint of pipe k: the k-th endpoint of interface 0 in its first alternate setting that
    // has one; 0 when there is none.
    uint8_t Endpoint(uint32_t pipe, int* altSetting = nullptr) const
    {
        for (size_t a = 0; a < pipes_.size(); ++a)
            if (pipe < pipes_[a].size()) {
                if (altSetting) *altSetting = static_cast<int>(a);
                return pipes_[a][pipe];
            }
        return 0;
    }

    bool BulkRead(uint32_t pipe, std::span<uint8_t> buffer, size_t& got)
    {
        got = 0;
        const uint8_t ep = Endpoint(pipe);
        if (!ep || buffer.size() > static_cast<size_t>(INT32_MAX)) return false;
        libusb_transfer* t = libusb_alloc_transfer(0);
        if (!t) return false;
        Pending pending{this};
        libusb_fill_bulk_transfer(t, handle_, ep, buffer.data(), static_cast<int>(buffer.size()), &SharedDevice::Done,
                                  &pending, 0);
        {
            std::lock_guard g(lock_);
            if (libusb_submit_transfer(t) != 0) {
                libusb_free_transfer(t);
                return false;
            }
            inFlight_[ep].insert(t);
        }
        {
            std::unique_lock l(lock_);
            done_.wait(l, [&] { return pending.finished; });
            inFlight_[ep].erase(t);
        }
        const bool ok = t->status == LIBUSB_TRANSFER_COMPLETED;
        if (t->status == LIBUSB_TRANSFER_NO_DEVICE) gone_ = true;
        got = static_cast<size_t>(std::max(t->actual_length, 0));
        libusb_free_transfer(t);
        return ok;
    }

    // Ends every transfer under way on the pipe's endpoint.
    void Abort(uint32_t pipe)
    {
        const uint8_t ep = Endpoint(pipe);
        std::lock_guard g(lock_);
        for (libusb_transfer* t : inFlight_[ep]) libusb_cancel_transfer(t);
    }

    bool StartStream(const StreamRecord& s)
    {
        int alt = 0;
        const uint8_t ep = Endpoint(s.pipe, &alt);
        if (!ep || s.packetSize == 0 || s.framesPerBuffer == 0 || s.bufferCount == 0 || s.framesPerBuffer > 1024 ||
            s.bufferCount > 64 || s.packetSize > 3 * 1024)
            return false;
        StopStream();
        if (alt != 0 && libusb_set_interface_alt_setting(handle_, 0, alt) != 0) return false;
        ring_.Reset(static_cast<size_t>(s.framesPerBuffer) * s.bufferCount, s.packetSize);
        std::lock_guard g(lock_);
        streaming_ = true;
        for (uint32_t b = 0; b < s.bufferCount; ++b) {
            libusb_transfer* t = libusb_alloc_transfer(static_cast<int>(s.framesPerBuffer));
            if (!t) break;
            auto* data = new uint8_t[static_cast<size_t>(s.packetSize) * s.framesPerBuffer];
            libusb_fill_iso_transfer(t, handle_, ep, data, static_cast<int>(s.packetSize * s.framesPerBuffer),
                                     static_cast<int>(s.framesPerBuffer), &SharedDevice::IsoDone, this, 0);
            libusb_set_iso_packet_lengths(t, s.packetSize);
            if (libusb_submit_transfer(t) != 0) {
                delete[] data;
                libusb_free_transfer(t);
                break;
            }
            stream_.insert(t);
        }
        if (stream_.empty()) streaming_ = false;
        return streaming_;
    }

    void StopStream()
    {
        std::unique_lock l(lock_);
        streaming_ = false;
        for (libusb_transfer* t : stream_) libusb_cancel_transfer(t);
        done_.wait(l, [&] { return stream_.empty(); });
    }

    bool ReadRing(const StreamRecord& request, std::span<uint8_t> buffer, size_t& got)
    {
        // The ring hands over what has arrived; a moment's wait for the first packet keeps a
        // reader that polls from spinning while the frame is still on its way.
        {
            std::unique_lock l(lock_);
            if (!streaming_) return false;
            arrived_.wait_for(l, std::chrono::milliseconds(50), [&] { return ring_.Available() > 0 || !streaming_; });
        }
        got = ring_.Take(request.packetCount, buffer);
        return true;
    }

private:
    struct Pending {
        SharedDevice* device;
        bool finished = false;
    };

    // The reading thread owns its transfer again once it sees `finished` under the lock.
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
        if (t->status == LIBUSB_TRANSFER_COMPLETED)
            for (int i = 0; i < t->num_iso_packets; ++i) {
                const libusb_iso_packet_descriptor& d = t->iso_packet_desc[i];
                ring_.Push({libusb_get_iso_packet_buffer_simple(t, static_cast<unsigned>(i)), d.actual_length},
                           static_cast<uint32_t>(d.status));
            }
        std::lock_guard g(lock_);
        if (t->status == LIBUSB_TRANSFER_NO_DEVICE) gone_ = true;
        if (streaming_ && t->status != LIBUSB_TRANSFER_NO_DEVICE && libusb_submit_transfer(t) == 0) {
            arrived_.notify_all();
            return;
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
            for (libusb_transfer* t : set) libusb_cancel_transfer(t);
        done_.wait(l, [&] {
            for (auto& [ep, set] : inFlight_)
                if (!set.empty()) return false;
            return true;
        });
    }

    void FindPipes()
    {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(libusb_get_device(handle_), &config) != 0 || !config) return;
        if (config->bNumInterfaces > 0) {
            const libusb_interface& itf = config->interface[0];
            for (int a = 0; a < itf.num_altsetting; ++a) {
                std::vector<uint8_t> eps;
                for (int e = 0; e < itf.altsetting[a].bNumEndpoints; ++e)
                    eps.push_back(itf.altsetting[a].endpoint[e].bEndpointAddress);
                pipes_.push_back(eps);
            }
        }
        libusb_free_config_descriptor(config);
    }

    libusb_device_handle* handle_;
    uint8_t address_;
    std::atomic<bool> gone_{false};
    std::vector<std::vector<uint8_t>> pipes_;
    std::mutex lock_;
    std::condition_variable done_;
    std::condition_variable arrived_;
    std::map<uint8_t, std::set<libusb_transfer*>> inFlight_;
    std::set<libusb_transfer*> stream_;
    bool streaming_ = false;
    IsoRing ring_;
};

class LibUsbHandle final : public UsbDevice {
public:
    explicit LibUsbHandle(std::shared_ptr<SharedDevice> device) : d_(std::move(device)) {}

    bool ReadDeviceDescriptor(std::array<uint8_t, 18>& descriptor) override
    {
        return Check(libusb_get_descriptor(d_->Handle(), LIBUSB_DT_DEVICE, 0, descriptor.data(), 18)) == 18;
    }
    bool ReadStringDescriptor(uint8_t index, uint16_t language, std::span<uint8_t> buffer, size_t& got) override
    {
        got = 0;
        const int n = Check(libusb_get_string_descriptor(d_->Handle(), index, language, buffer.data(),
                                                         static_cast<int>(std::min<size_t>(buffer.size(), 255))));
        if (n < 0) return false;
        got = static_cast<size_t>(n);
        return true;
    }
    bool VendorRequest(uint8_t request, uint16_t value, uint16_t index, std::span<uint8_t> reply) override
    {
        return Check(libusb_control_transfer(d_->Handle(), kVendorIn, request, value, index, reply.data(),
                                             static_cast<uint16_t>(reply.size()), 0)) >= 0;
    }
    bool BulkRead(uint32_t pipe, std::span<uint8_t> buffer, size_t& got) override { return d_->BulkRead(pipe, buffer, got); }
    bool ResetPipe(uint32_t pipe) override
    {
        d_->Abort(pipe);
        const uint8_t ep = d_->Endpoint(pipe);
        return ep && Check(libusb_clear_halt(d_->Handle(), ep)) == 0;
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
        if (Check(libusb_control_transfer(d_->Handle(), LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_STATUS, 0, 0, status,
                                          2, 0)) < 0)
            return false;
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
    bool WriteResetRegister(uint8_t hold) override
    {
        return Check(libusb_control_transfer(d_->Handle(), kVendorOut, kFirmwareLoad, kResetRegister, 0, &hold, 1, 0)) == 1;
    }
    bool DownloadMemory(uint16_t address, std::span<const uint8_t> bytes) override
    {
        if (address + bytes.size() > 0x10000) return false;
        for (size_t done = 0; done < bytes.size(); done += kDownloadChunk) {
            const size_t n = std::min(kDownloadChunk, bytes.size() - done);
            std::vector<uint8_t> piece(bytes.begin() + static_cast<std::ptrdiff_t>(done),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(done + n));
            if (Check(libusb_control_transfer(d_->Handle(), kVendorOut, kFirmwareLoad,
                                              static_cast<uint16_t>(address + done), 0, piece.data(),
                                              static_cast<uint16_t>(n), 0)) != static_cast<int>(n))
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
    ~LibUsbDriverImpl() override
    {
        std::lock_guard g(lock_);
        devices_.clear();
        if (context_) {
            stop_ = true;
            if (events_.joinable()) events_.join();
            libusb_exit(context_);
        }
    }

    void Rescan() override
    {
        std::lock_guard g(lock_);
        if (!Start()) return;
        numbers_ = AssignNumbers({}, Present(), kMaxInstances);
    }

    std::unique_ptr<UsbDevice> Open(int instance) override
    {
        std::lock_guard g(lock_);
        if (!Start()) return nullptr;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(context_, &list);
        if (n < 0) return nullptr;
        std::vector<PortPath> present;
        std::map<PortPath, libusb_device*> byPath;
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) == 0 && Ours(d)) {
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
            if (shared && (shared->Gone() || shared->Address() != libusb_get_device_address(dev))) shared.reset();
            if (!shared) {
                libusb_device_handle* h = nullptr;
                if (libusb_open(dev, &h) == 0) {
                    libusb_set_auto_detach_kernel_driver(h, 1);
                    libusb_claim_interface(h, 0);
                    shared = std::make_shared<SharedDevice>(h, libusb_get_device_address(dev));
                }
            }
            if (shared) result = std::make_unique<LibUsbHandle>(shared);
        }
        libusb_free_device_list(list, 1);
        return result;
    }

private:
    bool Start()
    {
        if (context_) return true;
        if (failed_) return false;
        if (libusb_init(&context_) != 0) {
            context_ = nullptr;
            failed_ = true;
            return false;
        }
        events_ = std::thread([this] {
            timeval tv{0, 100000};
            while (!stop_) libusb_handle_events_timeout_completed(context_, &tv, nullptr);
        });
        return true;
    }

    std::vector<PortPath> Present()
    {
        std::vector<PortPath> present;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(context_, &list);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(list[i], &d) == 0 && Ours(d)) present.push_back(PathOf(list[i]));
        }
        if (n >= 0) libusb_free_device_list(list, 1);
        return present;
    }

    std::mutex lock_;
    libusb_context* context_ = nullptr;
    bool failed_ = false;
    std::atomic<bool> stop_{false};
    std::thread events_;
    std::map<PortPath, int> numbers_;
    std::map<PortPath, std::shared_ptr<SharedDevice>> devices_;
};

}  // namespace

std::shared_ptr<UsbDriver> MakeLibUsbDriver() { return std::make_shared<LibUsbDriverImpl>(); }

}  // namespace camlink
