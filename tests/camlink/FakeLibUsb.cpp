/*
 * The fake's event loop, the decision of how each pending transfer ends, the configuration
 * descriptor it hands out, and a ready-made working camera. HandleEvents takes the lock and asks
 * Finish about every pending transfer. Those that end are taken off the queue and stamped with
 * their status, and Finish records them in `history_`. Their callbacks then run after the lock is
 * released. Finish decides from the device's state and the transfer's type: unplugged, cancelled,
 * a control answer, queued bulk or isochronous data, or a scaled time-out.
 * GetActiveConfigDescriptor allocates a tree of descriptors that only FreeConfigDescriptor takes
 * apart.
 */
#include "FakeLibUsb.h"

#include <algorithm>

namespace fakeusb {

// Returns after the first pass in which any transfer ended, or at a deadline of at most 20 ms
// whatever the caller asks. For example, a 1 s time-out still waits only 20 ms, and a null
// time-out makes exactly one pass with no wait.
int FakeLibUsb::HandleEvents(libusb_context*, timeval* timeout)
{
    using namespace std::chrono;
    std::vector<libusb_transfer*> done;
    {
        std::unique_lock l(lock_);
        // A null time-out gives zero wait, so the deadline is now and the loop breaks after one
        // look.
        const auto wanted = timeout ? seconds(timeout->tv_sec) + microseconds(timeout->tv_usec) : microseconds(0);
        const auto deadline = steady_clock::now() + std::min<steady_clock::duration>(wanted, milliseconds(20));
        for (;;) {
            // `erase` returns the next element, so the loop advances either by erasing or by
            // `++it`, never both.
            for (auto it = pending_.begin(); it != pending_.end();) {
                if (Finish(*it)) {
                    done.push_back(it->t);
                    it = pending_.erase(it);
                } else {
                    ++it;
                }
            }
            const auto now = steady_clock::now();
            if (!done.empty() || now >= deadline) break;
            // Time-outs are looked at every millisecond.
            changed_.wait_until(l, std::min(deadline, now + milliseconds(1)));
        }
    }
    // A transfer may be gone once its callback returns: count its packets before.
    size_t packets = 0;
    for (libusb_transfer* t : done)
        if (t->type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS && t->status == LIBUSB_TRANSFER_COMPLETED)
            packets += static_cast<size_t>(t->num_iso_packets);
    // Callbacks run without `lock_` held: a back end that resubmits from its callback re-enters
    // SubmitTransfer, which locks the same non-recursive mutex.
    for (libusb_transfer* t : done) t->callback(t);
    // The delivered count grows only after the callbacks have returned, so IsoDeliveredLocked
    // never counts a packet the back end has not yet handled; the notify wakes WaitFor.
    if (!done.empty()) {
        std::lock_guard g(lock_);
        isoDelivered_ += packets;
        changed_.notify_all();
    }
    return 0;
}

// Returns true when the transfer ends now, with its status and lengths set and an entry in
// `history_`. Returns false to leave it pending for a later look. An unplugged device is checked
// before cancellation, so a cancelled transfer on an unplugged device ends with NO_DEVICE.
bool FakeLibUsb::Finish(Pending& p)
{
    libusb_transfer* t = p.t;
    Device& d = Of(t->dev_handle);
    // Only control transfers carry a setup packet; the history keeps it so tests can tell which
    // request ended how.
    std::optional<Setup> setup;
    if (t->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
        const libusb_control_setup* s = libusb_control_transfer_get_setup(t);
        setup = Setup{s->bmRequestType, s->bRequest, libusb_le16_to_cpu(s->wValue), libusb_le16_to_cpu(s->wIndex),
                      libusb_le16_to_cpu(s->wLength)};
    }
    // Any end other than completion reports no bytes, for the whole transfer and for each
    // isochronous packet.
    auto end = [&](libusb_transfer_status status) {
        t->status = status;
        if (status != LIBUSB_TRANSFER_COMPLETED) {
            t->actual_length = 0;
            for (int i = 0; i < t->num_iso_packets; ++i) {
                t->iso_packet_desc[i].actual_length = 0;
                t->iso_packet_desc[i].status = status;
            }
        }
        history_.push_back({t->endpoint, t->type, t->timeout, status, setup});
        return true;
    };
    if (d.unplugged) return end(LIBUSB_TRANSFER_NO_DEVICE);
    if (p.cancelled) return end(LIBUSB_TRANSFER_CANCELLED);
    switch (t->type) {
    case LIBUSB_TRANSFER_TYPE_CONTROL: {
        uint8_t* data = libusb_control_transfer_get_data(t);
        const bool in = setup->requestType & LIBUSB_ENDPOINT_IN;
        // The device is consulted on the first look and again on every look while it answers
        // NotYet. The request is logged only on the first look, when `answer` is still empty.
        if (!p.answer || p.answer->kind == ControlAnswer::Kind::NotYet) {
            std::vector<uint8_t> out;
            if (!in) out.assign(data, data + setup->length);
            if (!p.answer) d.requests.push_back({*setup, out});
            // A device without a control handler gets a default Data answer with no bytes: an IN
            // request completes with 0 bytes, an OUT request with its full length.
            p.answer = d.control ? d.control(*setup, out) : ControlAnswer{};
        }
        if (p.answer->kind == ControlAnswer::Kind::Stall) return end(LIBUSB_TRANSFER_STALL);
        // Silent and NotYet fall through to the time-out check below.
        if (p.answer->kind == ControlAnswer::Kind::Silent || p.answer->kind == ControlAnswer::Kind::NotYet) break;
        // OUT transfers report the full wLength as sent. IN transfers are cut to the answer's
        // size: for example, wLength 64 with a 12-byte answer gives actual_length 12.
        size_t n = setup->length;
        if (in) {
            n = std::min(n, p.answer->data.size());
            if (n) std::memcpy(data, p.answer->data.data(), n);
        }
        t->actual_length = static_cast<int>(n);
        return end(LIBUSB_TRANSFER_COMPLETED);
    }
    case LIBUSB_TRANSFER_TYPE_BULK: {
        // With nothing queued, a bulk read stays pending until it times out or is cancelled.
        if (d.bulk.empty()) break;
        std::vector<uint8_t> piece = std::move(d.bulk.front());
        d.bulk.pop_front();
        // A queued piece larger than the read's buffer is cut to fit, and the rest of it is
        // dropped.
        const size_t n = std::min(piece.size(), static_cast<size_t>(t->length));
        if (n) std::memcpy(t->buffer, piece.data(), n);
        t->actual_length = static_cast<int>(n);
        return end(LIBUSB_TRANSFER_COMPLETED);
    }
    case LIBUSB_TRANSFER_TYPE_ISOCHRONOUS: {
        // An isochronous transfer ends only when enough packets are queued for all of it. For
        // example, 8 packets asked with 5 queued leaves it pending and the queue untouched.
        if (d.iso.size() < static_cast<size_t>(t->num_iso_packets)) break;
        for (int i = 0; i < t->num_iso_packets; ++i) {
            IsoPacket packet = std::move(d.iso.front());
            d.iso.pop_front();
            libusb_iso_packet_descriptor& desc = t->iso_packet_desc[i];
            const size_t n = std::min<size_t>(packet.data.size(), desc.length);
            if (n) std::memcpy(libusb_get_iso_packet_buffer_simple(t, static_cast<unsigned>(i)), packet.data.data(), n);
            desc.actual_length = static_cast<unsigned>(n);
            // Each packet keeps its own queued status while the transfer as a whole completes.
            desc.status = packet.status;
        }
        return end(LIBUSB_TRANSFER_COMPLETED);
    }
    default: return end(LIBUSB_TRANSFER_ERROR);
    }
    // The time-out is divided by `timeScale`: 1000 ms at the default scale of 1000 becomes 1 ms. A
    // time-out of 0 never expires.
    const auto limit = std::chrono::duration<double, std::milli>(t->timeout / timeScale);
    if (honourTimeouts && t->timeout > 0 && std::chrono::steady_clock::now() - p.submitted >= limit)
        return end(LIBUSB_TRANSFER_TIMED_OUT);
    return false;
}

// Builds one interface with one alternate setting per `altSettings` entry, each with that entry's
// endpoints; the caller must hand the result back to FreeConfigDescriptor.
int FakeLibUsb::GetActiveConfigDescriptor(libusb_device* device, libusb_config_descriptor** config)
{
    std::lock_guard g(lock_);
    const Device& d = Of(device);
    auto* c = new libusb_config_descriptor{};
    auto* itf = new libusb_interface{};
    auto* alts = new libusb_interface_descriptor[d.altSettings.size()]{};
    for (size_t a = 0; a < d.altSettings.size(); ++a) {
        alts[a].bAlternateSetting = static_cast<uint8_t>(a);
        alts[a].bNumEndpoints = static_cast<uint8_t>(d.altSettings[a].size());
        auto* eps = new libusb_endpoint_descriptor[d.altSettings[a].size() + 1]{};
        for (size_t e = 0; e < d.altSettings[a].size(); ++e) {
            eps[e].bEndpointAddress = d.altSettings[a][e].address;
            eps[e].bmAttributes = d.altSettings[a][e].attributes;
            eps[e].wMaxPacketSize = d.altSettings[a][e].maxPacket;
        }
        alts[a].endpoint = eps;
    }
    itf->altsetting = alts;
    itf->num_altsetting = static_cast<int>(d.altSettings.size());
    c->bNumInterfaces = 1;
    c->interface = itf;
    *config = c;
    return 0;
}

// Deletes in the reverse order of GetActiveConfigDescriptor's allocations; null is ignored.
void FakeLibUsb::FreeConfigDescriptor(libusb_config_descriptor* config)
{
    if (!config) return;
    const libusb_interface* itf = config->interface;
    for (int a = 0; a < itf->num_altsetting; ++a) delete[] itf->altsetting[a].endpoint;
    delete[] itf->altsetting;
    delete itf;
    delete config;
}

// The device address follows the port, so port 2 gives address 12. Alternate setting 0 offers bulk
// endpoint 0x82 and isochronous endpoint 0x86.
Device Camera(const std::string& id, uint8_t port)
{
    Device d;
    d.ports = {port};
    d.address = static_cast<uint8_t>(10 + port);
    d.descriptor = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x47, 0x05, 0x02, 0x10, 0, 0, 1, 2, 3, 1};
    d.altSettings = {{{0x82, LIBUSB_TRANSFER_TYPE_BULK, 512}, {0x86, LIBUSB_TRANSFER_TYPE_ISOCHRONOUS, 0x1400}}};
    const auto descriptor = d.descriptor;
    d.control = [descriptor, id](const Setup& s, const std::vector<uint8_t>&) {
        ControlAnswer a;
        if (s.requestType == 0x80 && s.request == LIBUSB_REQUEST_GET_DESCRIPTOR && s.value == 0x0100) {
            a.data.assign(descriptor.begin(), descriptor.end());
        } else if (s.requestType == 0x80 && s.request == LIBUSB_REQUEST_GET_DESCRIPTOR && s.value == 0x0303) {
            // The first byte is the total length, 2 + 2 × characters (an ID of 5 characters gives
            // 12). Each character is followed by a zero byte.
            a.data = {static_cast<uint8_t>(2 + 2 * id.size()), LIBUSB_DT_STRING};
            for (char c : id) {
                a.data.push_back(static_cast<uint8_t>(c));
                a.data.push_back(0);
            }
        } else if (s.requestType & LIBUSB_ENDPOINT_IN) {
            a.data.assign(s.length, 0);
        }
        return a;
    };
    return d;
}

}  // namespace fakeusb
