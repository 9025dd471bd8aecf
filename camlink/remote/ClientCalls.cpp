#include "ClientCalls.h"

#include "NameLookups.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace camremote {

namespace {

// Waits until `fd` is ready for `events`; false once the deadline has passed or the wake-up is
// raised, whichever the descriptor's readiness.
bool waitOrWake(int fd, short events, Clock::time_point deadline, const WakeUp* wake)
{
    const int w = wake ? wake->fd() : -1;
    for (;;) {
        if (Clock::now() >= deadline) return false;
        pollfd p[2] = {{fd, events, 0}, {w, POLLIN, 0}};
        const int r = ::poll(p, w >= 0 ? 2 : 1, MillisecondsLeft(deadline));
        if (r > 0) return w < 0 || p[1].revents == 0;
        if (r < 0 && errno != EINTR) return false;
    }
}

bool setNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

std::string DurationText(std::chrono::milliseconds d)
{
    // In tenths of a second, rounded up: a message never makes a bound look shorter than it was.
    const long long tenths = d.count() <= 0 ? 0 : (static_cast<long long>(d.count()) + 99) / 100;
    char text[32];
    if (tenths % 10) std::snprintf(text, sizeof text, "%lld.%lld s", tenths / 10, tenths % 10);
    else std::snprintf(text, sizeof text, "%lld s", tenths / 10);
    return text;
}

Socket ConnectTcp(const HostPort& to, std::chrono::milliseconds timeout, std::string* error, const WakeUp* wake)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    int rc = 0;
    std::vector<ResolvedAddress> addresses;
    switch (SharedNameLookups().Resolve(to.host, to.port, deadline, wake, rc, addresses)) {
    case NameLookups::End::Done: break;
    case NameLookups::End::Woken:
        if (error) *error = "the lookup of " + to.host + " was given up";
        return {};
    case NameLookups::End::TimedOut:
        if (error) *error = "cannot resolve " + to.host + ": no answer from the name service within " + DurationText(timeout);
        return {};
    }
    if (rc != 0) {
        if (error) *error = "cannot resolve " + to.host + ": " + gai_strerror(rc);
        return {};
    }
    const std::string port = std::to_string(to.port);
    std::string why = "no address";
    Socket result;
    for (const ResolvedAddress& a : addresses) {
        if (result.valid()) break;
        Socket s(::socket(a.family, a.socktype | SOCK_CLOEXEC, a.protocol));
        if (!s.valid() || !setNonBlocking(s.fd())) continue;
        int r = ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&a.address), a.length);
        if (r != 0 && errno != EINPROGRESS) {
            why = std::strerror(errno);
            continue;
        }
        if (r != 0) {
            if (!waitOrWake(s.fd(), POLLOUT, deadline, wake)) {
                if (wake && wake->Raised()) break;
                why = "connection timed out";
                continue;
            }
            int soErr = 0;
            socklen_t len = sizeof soErr;
            if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &soErr, &len) != 0 || soErr != 0) {
                why = std::strerror(soErr ? soErr : errno);
                continue;
            }
        }
        int one = 1;
        ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        result = std::move(s);
    }
    if (!result.valid() && error) *error = "cannot connect to " + to.host + ":" + port + ": " + why;
    return result;
}

std::chrono::milliseconds TransferTime(uint64_t bytes, uint32_t rate)
{
    const uint64_t r = std::max<uint32_t>(rate, 1);
    // Far beyond any frame's length, and small enough that the product below stays in range.
    bytes = std::min<uint64_t>(bytes, uint64_t{1} << 50);
    return std::chrono::milliseconds(static_cast<int64_t>((bytes * 1000 + r - 1) / r));
}

WakeUp::WakeUp() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeUp::~WakeUp()
{
    if (fd_ >= 0) ::close(fd_);
}

void WakeUp::Raise()
{
    const uint64_t one = 1;
    // Fails only when the count is already beyond anything a raise could add to.
    if (fd_ >= 0 && ::write(fd_, &one, sizeof one) < 0) {}
}

void WakeUp::Lower()
{
    uint64_t count = 0;
    if (fd_ >= 0 && ::read(fd_, &count, sizeof count) < 0) {}  // EAGAIN: it was not raised
}

bool WakeUp::Raised() const
{
    return Wait(std::chrono::milliseconds(0));
}

bool WakeUp::Wait(std::chrono::milliseconds d) const
{
    if (fd_ < 0) {
        std::this_thread::sleep_for(d);
        return false;
    }
    const Clock::time_point until = Later(Clock::now(), d);
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, MillisecondsLeft(until));
        if (r > 0) return true;
        if ((r < 0 && errno != EINTR) || Clock::now() >= until) return false;
    }
}

namespace {

using Kind = CallOutcome::Kind;

// Each step of a call looks at its bound first: bytes that keep coming must not carry a call past
// it, nor past a wake-up.
bool callGoesOn(const CallBounds& b, Clock::time_point until)
{
    return Clock::now() < until && !(b.wake && b.wake->Raised());
}

// Why a call that may not go on, or whose wait ended without its socket being ready, stops.
// `error` is the system's error number right after the wait, for a wait that failed.
Kind whyStopped(int fd, const CallBounds& b, Clock::time_point until, Clock::time_point stalled, bool answering,
                int error, CallOutcome& o)
{
    if (b.wake && b.wake->Raised()) return Kind::Woken;
    const Clock::time_point now = Clock::now();
    if (now >= until) {
        o.bound = until;
        o.shared = until == b.endBy;
        if (!answering) return Kind::Unsent;
        // An answer whose first bytes are here, read or not, has come, if too slowly.
        char byte;
        return o.got > 0 || ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0 ? Kind::Late : Kind::Silent;
    }
    if (answering && now >= stalled) return Kind::Stalled;
    o.error = error;
    return Kind::Failed;
}

bool stop(CallOutcome& o, Kind kind)
{
    o.kind = kind;
    return false;
}

// The peer has gone: it closed its end, or reset the connection.
bool peerGone(int error)
{
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN;
}

} // namespace

bool WriteRequest(const Socket& s, const std::vector<uint8_t>& payload, const CallBounds& b, CallOutcome* outcome)
{
    CallOutcome unused;
    CallOutcome& o = outcome ? *outcome : unused;
    o = {};
    if (!s.valid() || payload.empty() || payload.size() > UINT32_MAX) return stop(o, Kind::Failed);
    const Clock::time_point until = std::min(b.deadline, b.endBy);
    std::vector<uint8_t> frame(4);
    PutFrameLength(static_cast<uint32_t>(payload.size()), frame.data());
    frame.insert(frame.end(), payload.begin(), payload.end());
    const uint8_t* p = frame.data();
    size_t n = frame.size();
    while (n > 0) {
        if (!callGoesOn(b, until)) return stop(o, whyStopped(s.fd(), b, until, until, false, 0, o));
        const ssize_t w = ::send(s.fd(), p, n, MSG_NOSIGNAL);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitOrWake(s.fd(), POLLOUT, until, b.wake)) continue;
            const int error = errno;
            return stop(o, whyStopped(s.fd(), b, until, until, false, error, o));
        }
        o.error = errno;
        return stop(o, peerGone(o.error) ? Kind::Ended : Kind::Failed);
    }
    return true;
}

bool ReadAnswer(const Socket& s, std::vector<uint8_t>& payload, uint32_t maxSize, const CallBounds& b,
                CallOutcome* outcome)
{
    CallOutcome unused;
    CallOutcome& o = outcome ? *outcome : unused;
    o = {};
    payload.clear();
    if (!s.valid()) return stop(o, Kind::Failed);
    Clock::time_point until = std::min(b.deadline, b.endBy);
    // A link that has gone dead shows long before a large answer's time is up.
    Clock::time_point stalled = Later(Clock::now(), b.stall);
    auto read = [&](uint8_t* p, size_t n) {
        while (n > 0) {
            if (!callGoesOn(b, until)) return stop(o, whyStopped(s.fd(), b, until, stalled, true, 0, o));
            const ssize_t r = ::recv(s.fd(), p, n, 0);
            if (r > 0) {
                p += r;
                n -= static_cast<size_t>(r);
                o.got += static_cast<uint64_t>(r);
                stalled = Later(Clock::now(), b.stall);
                continue;
            }
            if (r == 0) return stop(o, Kind::Ended);  // the server closed
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (waitOrWake(s.fd(), POLLIN, std::min(until, stalled), b.wake)) continue;
                const int error = errno;
                return stop(o, whyStopped(s.fd(), b, until, stalled, true, error, o));
            }
            o.error = errno;
            return stop(o, peerGone(o.error) ? Kind::Ended : Kind::Failed);
        }
        return true;
    };
    uint8_t head[4];
    if (!read(head, 4)) return false;
    const uint32_t n = FrameLength(head);
    o.length = 4 + uint64_t{n};
    if (n == 0 || n > maxSize) return stop(o, Kind::OutOfBounds);
    if (n > b.small && b.floorRate > 0) until = std::min(b.endBy, Later(b.deadline, TransferTime(n - b.small, b.floorRate)));
    // As in readFrame, memory grows with what has come, never to what the length merely announces;
    // but the whole length is taken once a quarter of it has come, so that the last growth copies
    // at most half the answer beside it, wherever its length falls among the doublings (the
    // largest answers of samples are just over a power of two).
    constexpr size_t kFirstPiece = 64 * 1024;
    size_t have = 0;
    while (have < n) {
        size_t next = std::max(kFirstPiece, 2 * have);
        if (next >= n || 4 * have >= n) next = n;
        payload.resize(next);
        if (!read(payload.data() + have, next - have)) {
            payload.clear();
            return false;
        }
        have = next;
    }
    return true;
}

}  // namespace camremote
