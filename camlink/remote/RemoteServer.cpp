#include "RemoteServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <strings.h>

namespace camremote {

struct CameraServer::Client {
    Client(Socket s, std::string who, ConnectionKeys k) : socket(std::move(s)), peer(std::move(who)), keys(k) {}
    Socket socket;
    std::string peer;
    ConnectionKeys keys;
    std::thread thread;
    std::atomic<bool> finished{false};
};

// A connection that has not proved the key yet: it is served by the accepting thread, without a
// thread or a client place of its own.
struct CameraServer::Handshake {
    Socket socket;
    std::string address;  // the remote address alone: the unit of the bounds and of the slowing of guesses
    std::string peer;     // address and port, for the log
    Clock::time_point deadline;
    Nonce nonce{};
    std::vector<uint8_t> frame;  // the proof's frame as far as it came, length prefix first
    size_t want = 4;             // bytes of it to read before it can be looked at
    bool whole = false;
    std::string gone;  // why it is to be dropped, once it is
};

namespace {

// Longest proof frame: op, nonce, proof length, proof.
constexpr uint32_t kMaxProofFrame = 128;
// Addresses whose failed proofs are remembered, and for how long after the last one.
constexpr size_t kMaxGuessers = 4096;
constexpr auto kForgetGuesses = std::chrono::minutes(10);

std::string hostOf(const sockaddr_storage& a)
{
    char host[NI_MAXHOST] = "?";
    ::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    return host;
}

std::string describePeer(const sockaddr_storage& a)
{
    char port[NI_MAXSERV] = "?";
    ::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, nullptr, 0, port, sizeof port, NI_NUMERICSERV);
    return hostOf(a) + " port " + port;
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

int msUntil(Clock::time_point t)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    return left <= 0 ? 0 : left > 60000 ? 60000 : static_cast<int>(left);
}

std::string shortKeyReason(const std::string& what)
{
    return what + " is shorter than " + std::to_string(kMinKeyLength) +
           " bytes: make a key of 32 random bytes, for example with head -c 32 /dev/urandom | base64";
}

// A small frame to a connection whose send buffer is empty: it goes at once or not at all, so
// that the accepting thread never waits on a peer.
bool sendNow(const Socket& s, const WireWriter& w)
{
    return WriteFrame(s, w.bytes(), Clock::now());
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

CameraServer::CameraServer(CameraBackend& backend, ServerOptions options) : backend_(backend), options_(std::move(options)) {}

CameraServer::~CameraServer()
{
    Stop();
}

void CameraServer::say(const std::string& text) const
{
    if (options_.log) options_.log(text);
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
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    stopping_ = false;
    acceptor_ = std::thread([this] { acceptLoop(); });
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
    std::list<std::unique_ptr<Client>> clients;
    {
        std::lock_guard g(clientsLock_);
        clients.swap(clients_);
    }
    for (auto& c : clients) c->socket.shutdown();
    for (auto& c : clients)
        if (c->thread.joinable()) c->thread.join();
    listener_.close();
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
    wakeRead_ = wakeWrite_ = -1;
    reportRefusals(true);
}

void CameraServer::refuse(const std::string& text)
{
    const Clock::time_point now = Clock::now();
    if (now < nextRefusalLine_) {
        ++unloggedRefusals_;
        return;
    }
    reportRefusals(true);
    say(text);
    nextRefusalLine_ = now + options_.refusalLogInterval;
}

void CameraServer::reportRefusals(bool now)
{
    if (unloggedRefusals_ == 0 || (!now && Clock::now() < nextRefusalLine_)) return;
    say(std::to_string(unloggedRefusals_) + " more connections turned away (not logged one by one)");
    unloggedRefusals_ = 0;
}

int CameraServer::activeClients()
{
    std::lock_guard g(clientsLock_);
    // Forget clients that have gone.
    for (auto it = clients_.begin(); it != clients_.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
    return static_cast<int>(clients_.size());
}

Clock::time_point CameraServer::turnOf(const std::string& address) const
{
    auto it = guesses_.find(address);
    return it == guesses_.end() ? Clock::time_point{} : it->second.notBefore;
}

void CameraServer::countFailure(const std::string& address)
{
    const Clock::time_point now = Clock::now();
    if (guesses_.size() >= kMaxGuessers && !guesses_.count(address)) {
        std::erase_if(guesses_, [&](const auto& g) { return now - g.second.last > kForgetGuesses; });
        if (guesses_.size() >= kMaxGuessers)
            guesses_.erase(std::min_element(guesses_.begin(), guesses_.end(), [](const auto& a, const auto& b) {
                return a.second.last < b.second.last;
            }));
    }
    Guesses& g = guesses_[address];
    if (now - g.last > kForgetGuesses) g.failures = 0;
    ++g.failures;
    g.last = now;
    auto delay = options_.guessDelay * (int64_t{1} << std::min(g.failures - 1, 20));
    g.notBefore = now + std::min<std::chrono::milliseconds>(delay, options_.maxGuessDelay);
}

void CameraServer::settleDue(Handshakes& pending)
{
    const Clock::time_point now = Clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
        Handshake& h = **it;
        if (!h.gone.empty()) {
            refuse("refused " + h.peer + ": " + h.gone);
        } else if (h.whole && turnOf(h.address) <= now) {
            settle(h);
        } else if (now >= h.deadline) {
            refuse("refused " + h.peer + ": no proof of the key in time");
        } else {
            ++it;
            continue;
        }
        it = pending.erase(it);
    }
}

void CameraServer::acceptLoop()
{
    Handshakes pending;  // in the order they came
    Clock::time_point listenAgain{};
    std::vector<pollfd> fds;
    std::vector<Handshake*> polled;
    while (!stopping_) {
        settleDue(pending);
        reportRefusals(false);

        const Clock::time_point now = Clock::now();
        Clock::time_point wake = now + std::chrono::minutes(1);
        fds.assign({{wakeRead_, POLLIN, 0}});
        polled.clear();
        if (now >= listenAgain) fds.push_back({listener_.fd(), POLLIN, 0});
        else wake = std::min(wake, listenAgain);
        for (auto& h : pending) {
            wake = std::min(wake, h->deadline);
            if (h->whole) {
                wake = std::min(wake, turnOf(h->address));
            } else {
                fds.push_back({h->socket.fd(), POLLIN, 0});
                polled.push_back(h.get());
            }
        }
        if (unloggedRefusals_) wake = std::min(wake, nextRefusalLine_);

        int r = ::poll(fds.data(), fds.size(), msUntil(wake));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || stopping_ || (fds[0].revents & POLLIN)) break;
        const size_t first = fds.size() - polled.size();
        for (size_t k = 0; k < polled.size(); ++k)
            if (fds[first + k].revents) readProof(*polled[k]);
        // Proofs that came are answered before newcomers can crowd them out.
        settleDue(pending);
        // Out of descriptors or the like: the listener is tried again a little later instead of spinning.
        if (fds.size() > 1 && fds[1].fd == listener_.fd() && fds[1].revents && !acceptWaiting(pending))
            listenAgain = Clock::now() + std::chrono::milliseconds(100);
    }
}

bool CameraServer::acceptWaiting(Handshakes& pending)
{
    for (int k = 0; k < 64; ++k) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        Socket s(::accept4(listener_.fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!s.valid()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        int one = 1;
        ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto h = std::make_unique<Handshake>();
        h->socket = std::move(s);
        h->address = hostOf(peer);
        h->peer = describePeer(peer);
        h->deadline = Clock::now() + options_.handshakeTimeout;
        WireWriter hello;
        hello.u8(static_cast<uint8_t>(Op::Hello));
        hello.raw(kHelloMagic, sizeof kHelloMagic);
        hello.u16(kProtocolVersion);
        hello.u8(options_.key.empty() ? 0 : kHelloAuthRequired);
        if (!MakeNonce(h->nonce)) continue;
        hello.raw(h->nonce.data(), h->nonce.size());
        if (!sendNow(h->socket, hello)) continue;
        makeRoom(pending, h->address);
        pending.push_back(std::move(h));
    }
    return true;
}

void CameraServer::makeRoom(Handshakes& pending, const std::string& address)
{
    std::map<std::string, int> from;
    int most = 0;
    for (const auto& h : pending) most = std::max(most, ++from[h->address]);
    const bool crowded = from[address] >= std::max(options_.maxHandshakesPerAddress, 1);
    if (!crowded && static_cast<int>(pending.size()) < std::max(options_.maxHandshakes, 1)) return;
    // One of the newcomer's address goes, or else one of the addresses with the most; among
    // addresses with as many, the age of their connections decides, never the address itself.
    auto mayGo = [&](const Handshake& h) { return crowded ? h.address == address : from[h.address] == most; };
    // The oldest that has not even sent its proof goes first: a key holder's connection is among
    // the youngest until its proof is in, and one whose proof is in only waits for its turn.
    auto oldest = std::find_if(pending.begin(), pending.end(), [&](const auto& h) { return mayGo(*h) && !h->whole; });
    if (oldest == pending.end())
        oldest = std::find_if(pending.begin(), pending.end(), [&](const auto& h) { return mayGo(*h); });
    refuse("refused " + (*oldest)->peer + ": too many connections without a proof of the key");
    pending.erase(oldest);
}

bool CameraServer::readProof(Handshake& h)
{
    while (!h.whole) {
        const size_t have = h.frame.size();
        h.frame.resize(h.want);
        ssize_t r = ::recv(h.socket.fd(), h.frame.data() + have, h.want - have, 0);
        if (r <= 0) {
            h.frame.resize(have);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            h.gone = "it left before proving the key";
            return false;
        }
        h.frame.resize(have + static_cast<size_t>(r));
        if (h.frame.size() < h.want) continue;
        if (h.want > 4) {
            h.whole = true;
            break;
        }
        const uint32_t n = static_cast<uint32_t>(h.frame[0]) | (static_cast<uint32_t>(h.frame[1]) << 8) |
                           (static_cast<uint32_t>(h.frame[2]) << 16) | (static_cast<uint32_t>(h.frame[3]) << 24);
        if (n == 0 || n > kMaxProofFrame) {
            h.gone = "a handshake out of form";
            return false;
        }
        h.want = 4 + n;
    }
    return true;
}

void CameraServer::settle(Handshake& h)
{
    WireReader r(h.frame.data() + 4, h.frame.size() - 4);
    uint8_t op = r.u8();
    Nonce clientNonce{};
    r.raw(clientNonce.data(), clientNonce.size());
    uint8_t proofSize = r.u8();
    Proof proof{};
    if (proofSize == kProofSize) r.raw(proof.data(), proof.size());
    else if (proofSize != 0) r.fail();
    if (!r.done() || op != static_cast<uint8_t>(Op::Auth)) {
        refuse("refused " + h.peer + ": a handshake out of form");
        return;
    }
    const bool wantProof = !options_.key.empty();
    if (wantProof && (proofSize == 0 || !ProofsEqual(proof, MakeProof(options_.key, Role::Client, h.nonce, clientNonce)))) {
        // Only a proof is a guess at the key; a client that holds none learns nothing here.
        if (proofSize != 0) countFailure(h.address);
        WireWriter refused;
        refused.u8(static_cast<uint8_t>(Op::AuthRefused));
        sendNow(h.socket, refused);
        refuse("refused " + h.peer + ": it did not prove the shared key");
        return;
    }
    if (wantProof) guesses_.erase(h.address);
    if (activeClients() >= options_.maxClients) {
        WireWriter busy;
        busy.u8(static_cast<uint8_t>(Op::Busy));
        sendNow(h.socket, busy);
        refuse("refused " + h.peer + ": too many clients");
        return;
    }
    WireWriter ok;
    ok.u8(static_cast<uint8_t>(Op::AuthOk));
    if (wantProof) {
        Proof mine = MakeProof(options_.key, Role::Server, clientNonce, h.nonce);
        ok.u8(static_cast<uint8_t>(mine.size()));
        ok.raw(mine.data(), mine.size());
    } else {
        ok.u8(0);
    }
    if (!sendNow(h.socket, ok)) return;
    auto client = std::make_unique<Client>(std::move(h.socket), h.peer, ConnectionKeys(options_.key, h.nonce, clientNonce, Role::Server));
    Client* c = client.get();
    std::lock_guard g(clientsLock_);
    try {
        c->thread = std::thread([this, c] { serve(c); });
    } catch (const std::system_error&) {
        say("refused " + c->peer + ": no thread to serve it");
        return;
    }
    clients_.push_back(std::move(client));
}

void CameraServer::serve(Client* c)
{
    say("admitted " + c->peer);
    std::vector<uint8_t> request, reply;
    while (!stopping_) {
        // Silence is allowed between requests, not in the middle of one.
        if (!ReadFrame(c->socket, request, kMaxRequestFrame + kTagSize, Clock::now() + options_.idleTimeout,
                       options_.requestTimeout))
            break;
        if (!c->keys.Open(request)) {
            say("dropped " + c->peer + ": a frame that failed its check");
            break;
        }
        bool answered = false;
        try {
            answered = answer(*c, request, reply);
        } catch (const std::bad_alloc&) {
            answered = false;  // no room for what the client asked: the client goes, the server stays
        }
        if (!answered) {
            say("dropped " + c->peer + ": a request out of form");
            break;
        }
        if (!WriteFrame(c->socket, c->keys.Seal(std::move(reply)), Clock::now() + options_.ioTimeout)) break;
    }
    release(c);
    say("closed " + c->peer);
    c->socket.shutdown();
    c->finished = true;
}

void CameraServer::release(const Client* c)
{
    std::lock_guard g(cameraLock_);
    for (size_t i = 0; i < measurements_.size(); ++i) {
        Measurement& m = measurements_[i];
        if (!m.owned || m.owner != c) continue;
        // A client gone in the middle of its measurement: stop the camera so that the next one
        // can use it. Its buffer goes once nothing writes to it (else with the next start).
        int32_t state = 0;
        const auto index = static_cast<int32_t>(i);
        if (backend_.Status(index, state) && state == kStateRunning && backend_.Reset(index)) m.buffer = {};
        m.owned = false;
        m.owner = nullptr;
    }
}

bool CameraServer::answer(Client& c, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply)
{
    WireReader r(request);
    const uint8_t op = r.u8();
    WireWriter w;
    w.u8(static_cast<uint8_t>(op | kAnswerBit));
    w.u8(1);  // the call ran
    std::lock_guard g(cameraLock_);
    switch (static_cast<Op>(op)) {
    case Op::Init: {
        r.i32();  // the caller's value means nothing on this computer
        int32_t countOrIndex = r.i32();
        if (!r.done()) return false;
        bool any = std::any_of(measurements_.begin(), measurements_.end(), [](const Measurement& m) { return m.owned; });
        // Finding the cameras anew resets them: never under a running measurement.
        if (!any || !initialised_) initialised_ = backend_.Init();
        w.i32(countOrIndex);
        w.i32(initialised_ ? 1 : 0);
        break;
    }
    case Op::HitTest: {
        int32_t index = r.i32();
        if (!r.done()) return false;
        w.i32(index >= 0 && index < 3 && backend_.HitTest(index) ? 1 : 0);
        break;
    }
    case Op::Reset: {
        int32_t index = r.i32();
        std::string who = r.text(kMaxNameLength);
        if (!r.done()) return false;
        bool ok = false;
        if (index >= 0 && index < 3) {
            Measurement& m = measurements_[index];
            if (m.owned && m.owner != &c) {
                say("camera " + std::to_string(index) + " not reset for " + c.peer + ": another client measures with it");
            } else {
                ok = backend_.Reset(index);
                // A reset that failed may have left the camera writing: its buffer stays.
                if (ok) m.buffer = {};
                m.owned = false;
                m.owner = nullptr;
                say("camera " + std::to_string(index) + " reset for " + c.peer);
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
        if (index >= 0 && index < 3) {
            Measurement& m = measurements_[index];
            int32_t state = 0;
            const bool known = backend_.Status(index, state);
            if (m.owned && m.owner != &c) {
                busy = 1;  // another client's camera until its measurement is collected: refused
            } else if (m.owned || (known && state == kStateRunning)) {
                busy = 1;  // the camera is still at work: the caller asks again
                ok = true;
            } else {
                // A camera whose last measurement failed stays so until it is reset.
                if (known && state != kStateReady) backend_.Reset(index);
                auto words = WordsFromParams(*params);
                int64_t n = backend_.Apply(index, words) ? samplesOf(words) : -1;
                if (n > 0) {
                    // The earlier buffer goes only once the start has made sure that nothing
                    // writes to it any more.
                    std::vector<int32_t> fresh(static_cast<size_t>(n), 0);
                    ok = backend_.Start(index, fresh.data());
                    if (ok) m.buffer.swap(fresh);
                    m.owned = ok;
                    m.owner = ok ? &c : nullptr;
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
        const std::vector<int32_t>* data = nullptr;
        Measurement* m = index >= 0 && index < 3 ? &measurements_[index] : nullptr;
        if (m && m->owned && m->owner == &c) {
            int32_t state = 0;
            if (!backend_.Status(index, state) || (state != kStateRunning && state != kStateReady)) {
                m->owned = false;  // the measurement failed: no data, and the call says so
            } else if (state == kStateRunning) {
                status = kStateRunning;
                ok = true;
            } else {
                ok = true;
                data = &m->buffer;
                m->owned = false;
            }
        }
        w.i32(status);
        w.i32(ok ? 1 : 0);
        w.u32(data ? static_cast<uint32_t>(data->size()) : 0);
        if (data)
            for (int32_t v : *data) w.i32(v);
        break;
    }
    case Op::GetID: {
        int32_t index = r.i32();
        if (!r.done()) return false;
        std::string id;
        bool ok = index >= 0 && index < 3 && backend_.GetID(index, id);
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
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return fail("cannot read the key file " + path + ": " + std::strerror(errno));
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return fail("the key file " + path + " can be read by other users; allow its owner only (chmod 600)");
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return fail("cannot read the key file " + path);
    size_t b = line.find_first_not_of(" \t\r");
    size_t e = line.find_last_not_of(" \t\r");
    if (b == std::string::npos) return fail("the key file " + path + " holds no key");
    key = line.substr(b, e - b + 1);
    if (key.size() < kMinKeyLength) return fail(shortKeyReason("the key in " + path));
    return true;
}

}  // namespace camremote
