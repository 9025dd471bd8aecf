#pragma once
// A stand-in for the USB stack under the libusb back end: devices on a bus that answer control
// transfers, deliver bulk data and isochronous packets that a test queues, go silent, refuse to
// open, or are unplugged. Transfers end on the fake's event thread as libusb ends them: completed,
// cancelled, timed out (after their time-out, shortened by `timeScale` so that tests stay fast)
// or with the device gone.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LibUsbCalls.h"
#include "Waiting.h"

namespace fakeusb {

struct IsoPacket {
    std::vector<uint8_t> data;
    libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
};

struct Endpoint {
    uint8_t address;
    uint8_t attributes;  // LIBUSB_TRANSFER_TYPE_BULK or LIBUSB_TRANSFER_TYPE_ISOCHRONOUS
    uint16_t maxPacket;  // wMaxPacketSize as the descriptor has it
};

// What a device does with a control request: answer with bytes (device to host) or accept
// (host to device), stall, say nothing at all, or not yet (the device is asked again at every
// look until it answers otherwise).
struct ControlAnswer {
    enum class Kind { Data, Stall, Silent, NotYet } kind = Kind::Data;
    std::vector<uint8_t> data;
};

struct Setup {
    uint8_t requestType, request;
    uint16_t value, index, length;
};

struct Device {
    uint8_t bus = 1;
    std::vector<uint8_t> ports{1};
    uint8_t address = 2;
    uint16_t vendor = 0x0547, product = 0x1002;
    std::array<uint8_t, 18> descriptor{};
    // Interface 0's alternate settings.
    std::vector<std::vector<Endpoint>> altSettings{{{0x82, LIBUSB_TRANSFER_TYPE_BULK, 512}}};
    int openError = 0;
    int claimError = 0;
    std::function<ControlAnswer(const Setup&, const std::vector<uint8_t>& out)> control;
    // Control requests seen (host to device with their data).
    std::vector<std::pair<Setup, std::vector<uint8_t>>> requests;
    std::deque<std::vector<uint8_t>> bulk;  // what bulk reads receive, one piece per read
    std::deque<IsoPacket> iso;              // what isochronous packets receive, in order
    std::vector<int> altSettingsSet;        // SET_INTERFACE requests, in order
    bool unplugged = false;
    bool claimed = false, opened = false;
};

// What became of a transfer.
struct Ended {
    uint8_t endpoint;
    uint8_t type;
    unsigned timeout;
    libusb_transfer_status status;
    std::optional<Setup> setup;
};

class FakeLibUsb final : public camlink::LibUsbCalls {
public:
    double timeScale = 1000;   // time-outs run this many times faster than they say
    bool honourTimeouts = true;
    int initError = 0;

    Device& Add(Device d)
    {
        std::lock_guard g(lock_);
        devices_.push_back(std::make_unique<Device>(std::move(d)));
        return *devices_.back();
    }
    // Runs `f` with the fake's state held; transfers are looked at again afterwards.
    template <typename F>
    auto With(F&& f)
    {
        std::lock_guard g(lock_);
        struct Wake {
            std::condition_variable& cv;
            ~Wake() { cv.notify_all(); }
        } wake{changed_};
        return f();
    }
    void Unplug(Device& d)
    {
        With([&] { d.unplugged = true; });
    }
    // Waits until `done` holds under the fake's lock; false only when a fault keeps it from ever
    // holding.
    bool WaitFor(const std::function<bool()>& done)
    {
        // Looked at every few milliseconds too: not every change of a device is announced.
        const auto until = std::chrono::steady_clock::now() + waiting::kDeadline;
        std::unique_lock l(lock_);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            changed_.wait_for(l, std::chrono::milliseconds(5));
        }
        return true;
    }
    std::vector<Ended> History()
    {
        std::lock_guard g(lock_);
        return history_;
    }
    // For predicates of WaitFor and With, which hold the lock already.
    const std::vector<Ended>& HistoryLocked() const { return history_; }
    size_t PendingCountLocked() const { return pending_.size(); }
    // Isochronous packets the back end has had (the callback of their transfer has returned).
    size_t IsoDeliveredLocked() const { return isoDelivered_; }

    // The calls.
    int Init(libusb_context** context) override
    {
        if (initError) return initError;
        *context = reinterpret_cast<libusb_context*>(this);
        return 0;
    }
    void Exit(libusb_context*) override {}
    int HandleEvents(libusb_context*, timeval* timeout) override;
    ssize_t GetDeviceList(libusb_context*, libusb_device*** list) override
    {
        std::lock_guard g(lock_);
        auto* l = new libusb_device*[devices_.size() + 1];
        size_t n = 0;
        for (auto& d : devices_)
            if (!d->unplugged) l[n++] = reinterpret_cast<libusb_device*>(d.get());
        l[n] = nullptr;
        *list = l;
        return static_cast<ssize_t>(n);
    }
    void FreeDeviceList(libusb_device** list) override { delete[] list; }
    int GetDeviceDescriptor(libusb_device* device, libusb_device_descriptor* d) override
    {
        *d = {};
        d->idVendor = Of(device).vendor;
        d->idProduct = Of(device).product;
        return 0;
    }
    int GetActiveConfigDescriptor(libusb_device* device, libusb_config_descriptor** config) override;
    void FreeConfigDescriptor(libusb_config_descriptor* config) override;
    uint8_t GetBusNumber(libusb_device* device) override { return Of(device).bus; }
    int GetPortNumbers(libusb_device* device, uint8_t* ports, int length) override
    {
        const auto& p = Of(device).ports;
        if (static_cast<int>(p.size()) > length) return LIBUSB_ERROR_OVERFLOW;
        std::copy(p.begin(), p.end(), ports);
        return static_cast<int>(p.size());
    }
    uint8_t GetDeviceAddress(libusb_device* device) override { return Of(device).address; }
    int Open(libusb_device* device, libusb_device_handle** handle) override
    {
        std::lock_guard g(lock_);
        Device& d = Of(device);
        if (d.unplugged) return LIBUSB_ERROR_NO_DEVICE;
        if (d.openError) return d.openError;
        d.opened = true;
        *handle = reinterpret_cast<libusb_device_handle*>(device);
        return 0;
    }
    void Close(libusb_device_handle* handle) override
    {
        std::lock_guard g(lock_);
        Of(handle).opened = false;
    }
    int SetAutoDetachKernelDriver(libusb_device_handle*, int) override { return 0; }
    int ClaimInterface(libusb_device_handle* handle, int) override
    {
        std::lock_guard g(lock_);
        Device& d = Of(handle);
        if (d.claimError) return d.claimError;
        d.claimed = true;
        return 0;
    }
    int ReleaseInterface(libusb_device_handle* handle, int) override
    {
        std::lock_guard g(lock_);
        Of(handle).claimed = false;
        return 0;
    }
    int SetInterfaceAltSetting(libusb_device_handle* handle, int, int alternate) override
    {
        std::lock_guard g(lock_);
        Device& d = Of(handle);
        if (d.unplugged) return LIBUSB_ERROR_NO_DEVICE;
        if (alternate < 0 || alternate >= static_cast<int>(d.altSettings.size())) return LIBUSB_ERROR_NOT_FOUND;
        d.altSettingsSet.push_back(alternate);
        return 0;
    }
    int ClearHalt(libusb_device_handle* handle, unsigned char) override
    {
        std::lock_guard g(lock_);
        return Of(handle).unplugged ? LIBUSB_ERROR_NO_DEVICE : 0;
    }
    int SubmitTransfer(libusb_transfer* t) override
    {
        std::lock_guard g(lock_);
        if (Of(t->dev_handle).unplugged) return LIBUSB_ERROR_NO_DEVICE;
        if (acceptBeforeRefusal == 0) {
            acceptBeforeRefusal = -1;
            return LIBUSB_ERROR_NO_MEM;
        }
        if (acceptBeforeRefusal > 0) --acceptBeforeRefusal;
        pending_.push_back({t, std::chrono::steady_clock::now(), false, std::nullopt});
        changed_.notify_all();
        return 0;
    }
    int CancelTransfer(libusb_transfer* t) override
    {
        std::lock_guard g(lock_);
        for (Pending& p : pending_)
            if (p.t == t) {
                p.cancelled = true;
                changed_.notify_all();
                return 0;
            }
        return LIBUSB_ERROR_NOT_FOUND;
    }

    int acceptBeforeRefusal = -1;  // n >= 0: n more submissions go through, the one after fails

private:
    struct Pending {
        libusb_transfer* t;
        std::chrono::steady_clock::time_point submitted;
        bool cancelled;
        std::optional<ControlAnswer> answer;  // a control request is put to the device once
    };
    static Device& Of(libusb_device* d) { return *reinterpret_cast<Device*>(d); }
    static Device& Of(libusb_device_handle* h) { return *reinterpret_cast<Device*>(h); }
    // Decides a pending transfer's end, if it has one now; called with the lock held.
    bool Finish(Pending& p);

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::deque<Pending> pending_;
    std::vector<Ended> history_;
    size_t isoDelivered_ = 0;
};

// The device descriptor of a programmed high-speed camera, its ID as string descriptor 3, and
// answers to every other request: a camera that works.
Device Camera(const std::string& id, uint8_t port = 1);

}  // namespace fakeusb
