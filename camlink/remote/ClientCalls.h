#pragma once
// The client's side of a connection to a camera server: connecting, and each call's request and
// answer within its bounds, any of which a wake-up from another thread ends at once.
#include "RemoteProtocol.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace camremote {

// A time for a message: "10 s", "0.3 s".
std::string DurationText(std::chrono::milliseconds d);
// How long `bytes` take at `rate` bytes per second, rounded up (a rate of 0 counts as 1).
std::chrono::milliseconds TransferTime(uint64_t bytes, uint32_t rate);

// Ends a client's waits from another thread: an eventfd that each wait watches beside its socket.
// Raised, it stays so until lowered; without a descriptor (none left) it ends nothing.
class WakeUp {
public:
    WakeUp();
    ~WakeUp();
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;
    void Raise();
    void Lower();
    bool Raised() const;
    // Waits up to `d`; true when raised meanwhile.
    bool Wait(std::chrono::milliseconds d) const;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Connects within the time-out to any address the host resolves to; an invalid socket and a
// reason in `error` when none answers in time. A raised `wake` ends the wait at once, the wait
// for the host name's lookup too.
Socket ConnectTcp(const HostPort& to, std::chrono::milliseconds timeout, std::string* error,
                  const WakeUp* wake = nullptr);

// What bounds one call: its request and its answer whole by `deadline`, except that an answer of
// more than `small` bytes has the time of the rest at `floorRate` bytes per second on top; no
// stretch of `stall` without a byte; none of it past `endBy`; and a raised `wake` ends it at once.
struct CallBounds {
    Clock::time_point deadline;
    uint32_t small = 0;
    uint32_t floorRate = 0;  // 0: no time on top
    std::chrono::milliseconds stall = std::chrono::milliseconds::max();
    Clock::time_point endBy = Clock::time_point::max();
    const WakeUp* wake = nullptr;
};
// Why a request or an answer did not go through, for the caller to tell.
struct CallOutcome {
    enum class Kind : uint8_t {
        Done,
        Ended,        // the peer ended the connection
        Unsent,       // the peer had not taken the whole request when its time was up
        Silent,       // no byte of the answer had come when its time was up
        Late,         // the answer had begun, but was not whole when its time was up
        Stalled,      // the answer stopped for the stall time
        Woken,        // the wake-up was raised
        OutOfBounds,  // the answer's length is 0 or more than the call takes
        Failed,       // the system failed the connection (`error`)
    };
    Kind kind = Kind::Done;
    Clock::time_point bound{};  // Unsent, Silent, Late: the time that was up
    bool shared = false;        // ... and it was CallBounds::endBy, which calls that belong together share
    uint64_t got = 0;           // bytes of the answer that came, its length included
    uint64_t length = 0;        // the answer's whole length as it announced it, 0 before that came
    int error = 0;              // Failed: the system's error number
};
bool WriteRequest(const Socket& s, const std::vector<uint8_t>& payload, const CallBounds& bounds,
                  CallOutcome* outcome = nullptr);
// An answer of 1..maxSize bytes; it takes memory only as its bytes come (see ReadFrame).
bool ReadAnswer(const Socket& s, std::vector<uint8_t>& payload, uint32_t maxSize, const CallBounds& bounds,
                CallOutcome* outcome = nullptr);

}  // namespace camremote
