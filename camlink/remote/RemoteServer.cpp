#include "RemoteServer.h"

#include "ClientActivity.h"
#include "ClientPlaces.h"
#include "Doorway.h"
#include "SummedLog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <new>
#include <strings.h>

namespace camremote {

// A call into the camera library: waits while a search for the cameras is under way.
class CameraServer::LibraryCall {
public:
    explicit LibraryCall(CameraServer& s) : s_(s)
    {
        std::unique_lock l(s_.gateLock_);
        if (s_.searching_) {
            const uint64_t seen = s_.searchesDone_;
            ++s_.callsHeldBack_;
            s_.gateChanged_.wait(l, [&] { return s_.searchesDone_ != seen; });
            --s_.callsLetThrough_;
        }
        ++s_.callsUnderWay_;
    }
    ~LibraryCall()
    {
        std::lock_guard l(s_.gateLock_);
        if (--s_.callsUnderWay_ == 0) s_.gateChanged_.notify_all();
    }
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;

private:
    CameraServer& s_;
};

namespace {

// "10 minutes", "1 minute", "5 s", "250 ms": a time from the options, for the log.
std::string spell(std::chrono::milliseconds t)
{
    const auto ms = t.count();
    if (ms >= 60000 && ms % 60000 == 0) return std::to_string(ms / 60000) + (ms == 60000 ? " minute" : " minutes");
    if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

int64_t samplesOf(const std::array<uint32_t, kParamCount>& w)
{
    const int64_t pixels = static_cast<int32_t>(w[2]);
    const int64_t rows = static_cast<int32_t>(w[3]);
    const int64_t scans = static_cast<int32_t>(w[6]);
    if (pixels <= 0 || rows <= 0 || scans <= 0) return -1;
    if (pixels > kMaxSamples || rows > kMaxSamples || scans > kMaxSamples) return -1;
    const int64_t n = pixels * rows * scans;
    return n > kMaxSamples ? -1 : n;
}

// How many of a client's pauses may pass before the server sees a byte of an answer acknowledged.
constexpr int kStepsOfAcknowledgement = 4;

// Descriptors the server may need beside its clients and handshakes: the listener, its wake-up
// pipe, the standard streams, name lookups and the camera library's devices.
constexpr long kSpareDescriptors = 32;

long descriptorsOpen()
{
    std::error_code e;
    long n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", e), end; !e && it != end; it.increment(e)) ++n;
    return e ? 16 : n;
}

std::string shortKeyReason(const std::string& what)
{
    return what + " is shorter than " + std::to_string(kMinKeyLength) +
           " bytes: make a key of 32 random bytes, for example with head -c 32 /dev/urandom | base64";
}

}  // namespace

bool IsLoopbackAddress(const std::string& address)
{
    if (strcasecmp(address.c_str(), "localhost") == 0) return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

namespace {

// Resets by what became of them, for the count of those not logged one by one.
enum class ResetEnd { Refused, Done, Failed };

// Why the server ended a connection after admitting it, or how its client left it, for the count
// of those not logged one by one.
enum class Ending { FailedCheck, OutOfForm, CutShort, Silent, NothingTaken, LeftWithUnread, Kinds };
constexpr const char* kEndingNames[] = {
    "for a frame that failed its check",
    "for a request out of form",
    "for a request cut short, too long, or not whole in time",
    "for silence between requests",
    "for an answer of which no byte was taken",
    "by the client in the middle of an answer, with bytes it had sent unread",
};
static_assert(std::size(kEndingNames) == static_cast<size_t>(Ending::Kinds));

} // namespace

CameraServer::CameraServer(CameraBackend& backend, ServerOptions options)
    : backend_(backend), options_(std::move(options)),
      clientPlaces_(std::make_unique<ClientPlaces>(options_.maxClients, options_.maxCallsLeftBehind)),
      activity_(std::make_unique<ClientActivity>([this](const std::string& line) { say(line); },
                                                 spell(options_.activityLogInterval))),
      resets_(std::make_unique<SummedLog>(
          [this](const std::string& line) { say(line); }, options_.refusalLogInterval, "camera resets",
          std::vector<std::string>{"refused while another client measured with the camera", "done", "failed"})),
      endings_(std::make_unique<SummedLog>([this](const std::string& line) { say(line); }, options_.refusalLogInterval,
                                           "admitted connections ended",
                                           std::vector<std::string>{std::begin(kEndingNames), std::end(kEndingNames)})),
      makeEventSet_(::epoll_create1), waitForEvents_(::epoll_wait)
{
}

CameraServer::~CameraServer()
{
    Stop();
}

void CameraServer::say(const std::string& text) const
{
    if (options_.log) options_.log(text);
}

void CameraServer::cannotServe(const std::string& why)
{
    say("stops serving: " + why);
    failed_ = true;
    if (options_.failed) options_.failed();
}

bool CameraServer::Start(std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        listener_.close();
        return false;
    };
    if (!IsLoopbackAddress(options_.listen) && options_.key.empty())
        return fail("listening on " + options_.listen +
                    " lets other computers drive the cameras: set a shared key file, or listen on 127.0.0.1");
    if (!options_.key.empty() && options_.key.size() < kMinKeyLength) return fail(shortKeyReason("the shared key"));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string port = std::to_string(options_.port);
    int rc = ::getaddrinfo(options_.listen.empty() ? nullptr : options_.listen.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) return fail("cannot listen on " + options_.listen + ": " + gai_strerror(rc));
    std::string why = "no address";
    for (addrinfo* ai = list; ai && !listener_.valid(); ai = ai->ai_next) {
        Socket s(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
        if (!s.valid()) continue;
        int one = 1;
        ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // A deep queue: a flood of connections must not crowd a client out before it is accepted.
        if (::bind(s.fd(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(s.fd(), SOMAXCONN) != 0 ||
            ::fcntl(s.fd(), F_SETFL, ::fcntl(s.fd(), F_GETFL, 0) | O_NONBLOCK) != 0) {
            why = std::strerror(errno);
            continue;
        }
        listener_ = std::move(s);
    }
    ::freeaddrinfo(list);
    if (!listener_.valid()) return fail("cannot listen on " + options_.listen + " port " + port + ": " + why);

    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) return fail("cannot tell the port");
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(std::strerror(errno));
    handshakeBound_ = std::max(options_.maxHandshakes, 1);
    // Handshakes stay below what the open-file limit leaves, so that a flood never uses the last
    // descriptors and the listener can always take the next connection.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const long left = static_cast<long>(files.rlim_cur) - descriptorsOpen() - options_.maxClients - kSpareDescriptors;
        if (left < handshakeBound_) {
            handshakeBound_ = static_cast<int>(std::max(left, 1L));
            say("at most " + std::to_string(handshakeBound_) + " connections without a proof of the key: the open-file limit is " +
                std::to_string(files.rlim_cur));
        }
    }
    // A bound the open-file limit lowered keeps one address to the same share of it.
    const long perAddress =
        static_cast<long>(std::max(options_.maxHandshakesPerAddress, 1)) * handshakeBound_ / std::max(options_.maxHandshakes, 1);
    addressBound_ = static_cast<int>(std::clamp(perAddress, 1L, static_cast<long>(handshakeBound_)));
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    stopping_ = false;
    acceptor_ = std::thread([this] { Doorway(*this).Run(); });
    say("listening on " + options_.listen + " port " + std::to_string(port_) +
        (options_.key.empty() ? ", without a shared key" : ", admitting clients that prove the shared key"));
    return true;
}

void CameraServer::Stop()
{
    if (acceptor_.joinable()) {
        stopping_ = true;
        char b = 1;
        [[maybe_unused]] ssize_t w = ::write(wakeWrite_, &b, 1);
        acceptor_.join();
    }
    clientPlaces_->EndAll();
    resets_->SumUp(true);
    endings_->SumUp(true);
    activity_->SumUp(true);
    listener_.close();
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
    wakeRead_ = wakeWrite_ = -1;
}

namespace {

enum class Next { Request, Left, Silent };

// Waits for the first byte of the client's next request, until `idleUntil`.
Next nextRequest(const Socket& s, Clock::time_point idleUntil)
{
    for (;;) {
        pollfd p{s.fd(), POLLIN, 0};
        const int r = ::poll(&p, 1, MillisecondsLeft(idleUntil));
        if (r > 0) {
            char b;
            const ssize_t n = ::recv(s.fd(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) return Next::Request;
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            return Next::Left;
        }
        if (r < 0 && errno != EINTR) return Next::Left;
        if (r == 0 && Clock::now() >= idleUntil) return Next::Silent;
    }
}

// After a failed answer: true when the client had closed or reset its connection, rather than
// leaving it open without taking the answer, whatever it had sent that is still unread.
bool peerLeft(const Socket& s)
{
    pollfd p{s.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

// Bytes the client sent that the server has not read.
long unread(const Socket& s)
{
    int n = 0;
    return ::ioctl(s.fd(), FIONREAD, &n) == 0 ? n : 0;
}

} // namespace

void CameraServer::serve(Client* c)
{
    std::vector<uint8_t> request, reply;
    // Why the server ended the connection, when the client did not: for the log, and for its count.
    std::string why;
    Ending ending = Ending::Kinds;
    const auto endFor = [&](Ending kind, std::string text) {
        ending = kind;
        why = std::move(text);
    };
    long unreadAtItsEnd = 0;  // bytes a client that left in the middle of an answer had sent, unread
    while (!stopping_) {
        // Silence is allowed between requests, not in the middle of one.
        const Next next = nextRequest(c->socket, Later(Clock::now(), options_.idleTimeout));
        if (next == Next::Left) break;
        if (next == Next::Silent) {
            endFor(Ending::Silent, "silent for " + spell(options_.idleTimeout) + " between requests");
            break;
        }
        if (!ReadFrame(c->socket, request, kMaxRequestFrame + kTagSize, Later(Clock::now(), options_.requestTimeout))) {
            endFor(Ending::CutShort, "a request cut short, too long, or not whole within " + spell(options_.requestTimeout));
            break;
        }
        if (!c->keys.Open(request)) {
            endFor(Ending::FailedCheck, "a frame that failed its check");
            break;
        }
        activity_->CallServed(c->host);
        bool answered = false;
        SampleBuffer samples;
        try {
            answered = answer(*c, request, reply, samples);
        } catch (const std::bad_alloc&) {
            answered = false;  // no room for what the client asked: the client goes, the server stays
        }
        if (!answered) {
            endFor(Ending::OutOfForm, "a request out of form");
            break;
        }
        // A client whose connection ended while its call was under way has gone, or has said
        // all it will: its place is free, and it gets nothing more. From here on a client that
        // ends its side keeps its place while what was written of its answer is on its way to it.
        auto* bytes = reinterpret_cast<const uint8_t*>(samples.data.get());
        const size_t size = samples.size * sizeof(int32_t);
        if (!clientPlaces_->BeginAnswer(*c, 4 + reply.size() + size + kTagSize)) break;
        // The samples go out from where the camera wrote them, with no lock held: a slow client
        // holds nothing but its own connection. They are freed once sent.
        SamplesToWire(samples.data.get(), samples.size);
        const auto tag = c->keys.SealParts({{reply.data(), reply.size()}, {bytes, size}});
        // What the client took shows here only as its system acknowledges it, and a system whose
        // receive buffer is full tells of the room its program made only once reads have freed a
        // sixteenth of the buffer (up to 384 KB with Linux's default 6 MB): a reader that takes
        // 64 KB within every pause of the time-out is seen to move only every few pauses.
        const auto stall = kStepsOfAcknowledgement * options_.ioTimeout;
        const bool sent = WriteFrame(c->socket, {{reply.data(), reply.size()}, {bytes, size}, {tag.data(), tag.size()}}, stall);
        clientPlaces_->AnswerDone(*c);
        if (!sent) {
            if (!peerLeft(c->socket)) {
                endFor(Ending::NothingTaken, "it took no byte of an answer for " + spell(stall));
            } else {
                unreadAtItsEnd = unread(c->socket);
            }
            break;
        }
    }
    // The place goes before the measurements are let go, which may wait on another client's call.
    clientPlaces_->GiveBack(*c);
    release(c);
    activity_->ConnectionEnds(c->host);
    // A client can make the server end its connections, or leave them so, any number of times:
    // each is told, one by one at the bounded rate and the others summed up.
    if (ending != Ending::Kinds && !stopping_) endings_->Note(static_cast<size_t>(ending), "dropped " + c->peer + ": " + why);
    // A client that leaves with a request unread has done what no client of ours does.
    if (unreadAtItsEnd > 0 && !stopping_)
        endings_->Note(static_cast<size_t>(Ending::LeftWithUnread),
                       c->peer + " closed the connection in the middle of an answer, with " +
                           Counted(static_cast<uint64_t>(unreadAtItsEnd), "byte") + " it had sent still unread");
    c->socket.shutdown();
    clientPlaces_->Finished(*c);
}

void CameraServer::release(const Client* c)
{
    for (size_t i = 0; i < measurements_.size(); ++i) {
        // Only a camera it started can be its own: another client's call on any other keeps no
        // leaving client waiting.
        if (!c->started[i]) continue;
        Measurement& m = measurements_[i];
        std::lock_guard g(m.lock);
        if (!m.owned || m.owner != c) continue;
        // A client gone in the middle of its measurement: stop the camera so that the next one
        // can use it. Nobody can collect the samples now, measured or not: the buffer goes once
        // nothing writes to it (else with the next start).
        LibraryCall call(*this);
        int32_t state = 0;
        const auto index = static_cast<int32_t>(i);
        if (backend_.Status(index, state) &&
            (state == kStateReady || (state == kStateRunning && backend_.Reset(index))))
            m.buffer = {};
        m.owned = false;
        m.owner = nullptr;
    }
}

bool CameraServer::searchCameras()
{
    std::unique_lock l(gateLock_);
    if (searching_) {
        const uint64_t seen = searchesDone_;
        gateChanged_.wait(l, [&] { return searchesDone_ != seen; });
        return initialised_;
    }
    searching_ = true;
    gateChanged_.wait(l, [&] { return callsUnderWay_ == 0 && callsLetThrough_ == 0; });
    bool found = initialised_;
    l.unlock();
    // No call is under way and none can begin: the measurements hold still. Finding the cameras
    // anew resets them, so never under a running measurement.
    const bool measuring =
        std::any_of(measurements_.begin(), measurements_.end(), [](const Measurement& m) { return m.owned; });
    if (!measuring || !found) found = backend_.Init();
    l.lock();
    initialised_ = found;
    searching_ = false;
    ++searchesDone_;
    callsLetThrough_ += std::exchange(callsHeldBack_, 0);
    gateChanged_.notify_all();
    return found;
}

bool CameraServer::answer(Client& c, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, SampleBuffer& samples)
{
    WireReader r(request);
    const uint8_t op = r.u8();
    WireWriter w;
    w.u8(static_cast<uint8_t>(op | kAnswerBit));
    w.u8(1);  // the call ran
    auto camera = [&](int32_t index) { return index >= 0 && index < 3 ? &measurements_[index] : nullptr; };
    switch (static_cast<Op>(op)) {
    case Op::Init: {
        r.i32();  // the caller's value means nothing on this computer
        int32_t countOrIndex = r.i32();
        if (!r.done()) return false;
        const bool found = searchCameras();
        w.i32(countOrIndex);
        w.i32(found ? 1 : 0);
        break;
    }
    case Op::HitTest: {
        int32_t index = r.i32();
        if (!r.done()) return false;
        bool hit = false;
        if (camera(index)) {
            LibraryCall call(*this);
            hit = backend_.HitTest(index);
        }
        w.i32(hit ? 1 : 0);
        break;
    }
    case Op::Reset: {
        int32_t index = r.i32();
        std::string who = r.text(kMaxNameLength);
        if (!r.done()) return false;
        bool ok = false;
        SampleBuffer gone;  // freed once the camera is let go
        if (Measurement* m = camera(index)) {
            std::lock_guard g(m->lock);
            if (m->owned && m->owner != &c) {
                resets_->Note(static_cast<size_t>(ResetEnd::Refused),
                              "camera " + std::to_string(index) + " not reset for " + c.peer + ": another client measures with it");
            } else {
                LibraryCall call(*this);
                ok = backend_.Reset(index);
                // A reset that failed may have left the camera writing: its buffer stays.
                if (ok) gone = std::move(m->buffer);
                m->owned = false;
                m->owner = nullptr;
                const std::string camera = "camera " + std::to_string(index);
                if (ok) resets_->Note(static_cast<size_t>(ResetEnd::Done), camera + " reset for " + c.peer);
                else resets_->Note(static_cast<size_t>(ResetEnd::Failed), camera + " not reset for " + c.peer +
                                                                              ": the camera library could not stop it");
            }
        }
        w.i32(ok ? 1 : 0);
        break;
    }
    case Op::StartWaitMeasuring: {
        int32_t index = r.i32();
        r.i32();  // the caller's busy flag
        r.text(kMaxNameLength);
        auto params = ReadParams(r);
        if (!r.done() || !params) return false;
        int32_t busy = 0;
        bool ok = false;
        SampleBuffer earlier;  // freed once the camera is let go
        if (Measurement* m = camera(index)) {
            std::lock_guard g(m->lock);
            LibraryCall call(*this);
            int32_t state = 0;
            const bool known = backend_.Status(index, state);
            if (m->owned && m->owner != &c) {
                busy = 1;  // another client's camera until its measurement is collected: refused
            } else if (m->owned || (known && state == kStateRunning)) {
                busy = 1;  // the camera is still at work: the caller asks again
                ok = true;
            } else {
                // A camera whose last measurement failed stays so until it is reset.
                if (known && state != kStateReady) backend_.Reset(index);
                auto words = WordsFromParams(*params);
                int64_t n = backend_.Apply(index, words) ? samplesOf(words) : -1;
                if (n > 0) {
                    // Zeroed memory from the system: its pages cost nothing until the camera
                    // writes them. The earlier buffer goes only once the start has made sure that
                    // nothing writes to it any more.
                    SampleBuffer fresh;
                    fresh.data.reset(static_cast<int32_t*>(std::calloc(static_cast<size_t>(n), sizeof(int32_t))));
                    if (!fresh.data) throw std::bad_alloc();
                    fresh.size = static_cast<size_t>(n);
                    ok = backend_.Start(index, fresh.data.get());
                    if (ok) {
                        earlier = std::move(m->buffer);
                        m->buffer = std::move(fresh);
                        c.started[static_cast<size_t>(index)] = true;
                    }
                    m->owned = ok;
                    m->owner = ok ? &c : nullptr;
                }
            }
        }
        w.i32(busy);
        w.i32(ok ? 1 : 0);
        break;
    }
    case Op::GetMeasureData: {
        int32_t index = r.i32();
        if (!r.done()) return false;
        int32_t status = kStateReady;
        bool ok = false;
        if (Measurement* m = camera(index)) {
            std::lock_guard g(m->lock);
            if (m->owned && m->owner == &c) {
                LibraryCall call(*this);
                int32_t state = 0;
                if (!backend_.Status(index, state) || (state != kStateRunning && state != kStateReady)) {
                    m->owned = false;  // the measurement failed: no data, and the call says so
                    m->owner = nullptr;
                } else if (state == kStateRunning) {
                    status = kStateRunning;
                    ok = true;
                } else {
                    // Measured: the samples leave with this answer and the camera keeps no copy.
                    ok = true;
                    samples = std::move(m->buffer);
                    m->owned = false;
                    m->owner = nullptr;
                }
            }
        }
        w.i32(status);
        w.i32(ok ? 1 : 0);
        w.u32(static_cast<uint32_t>(samples.size));
        break;
    }
    case Op::GetID: {
        int32_t index = r.i32();
        if (!r.done()) return false;
        std::string id;
        bool ok = false;
        if (camera(index)) {
            LibraryCall call(*this);
            ok = backend_.GetID(index, id);
        }
        w.text(ok ? id.substr(0, kMaxIdLength) : std::string());
        w.i32(ok ? 1 : 0);
        break;
    }
    default: return false;
    }
    reply = w.bytes();
    return true;
}

bool ReadKeyFile(const std::string& path, std::string& key, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        key.clear();
        return false;
    };
    const auto unreadable = [&](int code) { return fail("cannot read the key file " + path + ": " + std::strerror(code)); };
    // The mode is that of the file opened, and what is read comes from that file: no other can
    // be put in its place between the look and the read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return unreadable(errno);
    struct Closing {
        int fd;
        ~Closing() { ::close(fd); }
    } closing{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) return unreadable(errno);
    // A folder opens as well, and its mode would be told as the fault.
    if (S_ISDIR(st.st_mode)) return unreadable(EISDIR);
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return fail("the key file " + path + " can be read by other users; allow its owner only (chmod 600)");
    // Only the first line counts: the file is read up to that line's end.
    std::string line;
    bool empty = true;
    for (bool ended = false; !ended;) {
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unreadable(errno);
        if (n == 0) break;
        empty = false;
        const void* end = std::memchr(buffer, '\n', static_cast<size_t>(n));
        ended = end != nullptr;
        line.append(buffer, ended ? static_cast<size_t>(static_cast<const char*>(end) - buffer) : static_cast<size_t>(n));
    }
    if (empty) return fail("the key file " + path + " is empty");
    size_t b = line.find_first_not_of(" \t\r");
    size_t e = line.find_last_not_of(" \t\r");
    if (b == std::string::npos) return fail("the key file " + path + " holds no key");
    key = line.substr(b, e - b + 1);
    if (key.size() < kMinKeyLength) return fail(shortKeyReason("the key in " + path));
    return true;
}

}  // namespace camremote
