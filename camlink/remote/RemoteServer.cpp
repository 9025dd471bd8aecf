#include "RemoteServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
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
    // Its proof was wrong: it waits only for its answer, which goes at `answerAt`.
    bool judged = false;
    Clock::time_point answerAt;
    bool over = false;  // admitted or given up: it is to be dropped without a word
    std::string gone;   // why it is to be dropped, once it is
};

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
    addressBound_ = std::clamp(options_.maxHandshakesPerAddress, 1, handshakeBound_);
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

bool CameraServer::guessedFrom(const std::string& address) const
{
    return guesses_.count(address) != 0;
}

Clock::time_point CameraServer::countFailure(const std::string& address)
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
    if (g.failures < 2) {
        g.answered = now;
        return now;
    }
    auto delay = options_.guessDelay * (int64_t{1} << std::min(g.failures - 2, 20));
    // Answers to an address come one after another, but never further ahead than the longest delay.
    g.answered = std::min(std::max(now, g.answered) + std::min<std::chrono::milliseconds>(delay, options_.maxGuessDelay),
                          now + options_.maxGuessDelay);
    return g.answered;
}

void CameraServer::settleDue(Handshakes& pending)
{
    const Clock::time_point now = Clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
        Handshake& h = **it;
        if (h.over) {
        } else if (!h.gone.empty()) {
            refuse("refused " + h.peer + ": " + h.gone);
        } else if (h.judged && h.answerAt <= now) {
            WireWriter refused;
            refused.u8(static_cast<uint8_t>(Op::AuthRefused));
            sendNow(h.socket, refused);
            refuse("refused " + h.peer + ": it did not prove the shared key");
        } else if (!h.judged && now >= h.deadline) {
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
            if (h->judged) {
                wake = std::min(wake, h->answerAt);
            } else {
                wake = std::min(wake, h->deadline);
                fds.push_back({h->socket.fd(), POLLIN, 0});
                polled.push_back(h.get());
            }
        }
        if (unloggedRefusals_) wake = std::min(wake, nextRefusalLine_);

        int r = ::poll(fds.data(), fds.size(), msUntil(wake));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || stopping_ || (fds[0].revents & POLLIN)) break;
        const size_t first = fds.size() - polled.size();
        // Proofs are checked as soon as they are in, before newcomers can crowd them out: a right
        // one never waits behind anyone's wrong ones.
        for (size_t k = 0; k < polled.size(); ++k)
            if (fds[first + k].revents && readProof(*polled[k]) && polled[k]->whole) settle(*polled[k]);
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
    for (const auto& h : pending) ++from[h->address];
    const bool crowded = from[address] >= addressBound_;
    if (!crowded && static_cast<int>(pending.size()) < handshakeBound_) return;
    // One of the newcomer's address goes, or else one of any address. A connection whose proof was
    // wrong goes first: it waits for nothing but its answer. Then one that has not sent its proof
    // yet from an address that has sent wrong ones; then one of the addresses with the most. Among
    // those, the oldest goes, never one for its address alone: a key holder's connection is among
    // the youngest until its proof is in, and then it is admitted at once.
    auto mayGo = [&](const Handshake& h) { return !h.over && h.gone.empty() && (!crowded || h.address == address); };
    auto oldest = [&](const std::function<bool(const Handshake&)>& also) {
        return std::find_if(pending.begin(), pending.end(), [&](const auto& h) { return mayGo(*h) && also(*h); });
    };
    auto victim = oldest([](const Handshake& h) { return h.judged; });
    for (bool guessed : {true, false}) {
        if (victim != pending.end()) break;
        int most = 0;
        for (const auto& h : pending)
            if (mayGo(*h) && (!guessed || guessedFrom(h->address))) most = std::max(most, from[h->address]);
        victim = oldest([&](const Handshake& h) { return (!guessed || guessedFrom(h.address)) && from[h.address] == most; });
    }
    if (victim == pending.end()) return;
    refuse("refused " + (*victim)->peer + ": too many connections without a proof of the key");
    pending.erase(victim);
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
        h.gone = "a handshake out of form";
        return;
    }
    const bool wantProof = !options_.key.empty();
    if (wantProof && (proofSize == 0 || !ProofsEqual(proof, MakeProof(options_.key, Role::Client, h.nonce, clientNonce)))) {
        // Only a proof is a guess at the key; a client that holds none learns nothing here. The
        // address's failures stay when a right proof comes from it: a key holder behind the same
        // address as a guesser does not speed the guesser up.
        h.judged = true;
        h.answerAt = proofSize != 0 ? std::min(countFailure(h.address), h.deadline) : Clock::now();
        return;
    }
    h.over = true;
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
        SampleBuffer samples;
        try {
            answered = answer(*c, request, reply, samples);
        } catch (const std::bad_alloc&) {
            answered = false;  // no room for what the client asked: the client goes, the server stays
        }
        if (!answered) {
            say("dropped " + c->peer + ": a request out of form");
            break;
        }
        // The samples go out from where the camera wrote them, with no lock held: a slow client
        // holds nothing but its own connection. They are freed once sent.
        auto* bytes = reinterpret_cast<const uint8_t*>(samples.data.get());
        const size_t size = samples.size * sizeof(int32_t);
        SamplesToWire(samples.data.get(), samples.size);
        const auto tag = c->keys.SealParts({{reply.data(), reply.size()}, {bytes, size}});
        if (!WriteFrame(c->socket, {{reply.data(), reply.size()}, {bytes, size}, {tag.data(), tag.size()}}, options_.ioTimeout))
            break;
    }
    release(c);
    say("closed " + c->peer);
    c->socket.shutdown();
    c->finished = true;
}

void CameraServer::release(const Client* c)
{
    for (size_t i = 0; i < measurements_.size(); ++i) {
        Measurement& m = measurements_[i];
        std::lock_guard g(m.lock);
        if (!m.owned || m.owner != c) continue;
        // A client gone in the middle of its measurement: stop the camera so that the next one
        // can use it. Its buffer goes once nothing writes to it (else with the next start).
        LibraryCall call(*this);
        int32_t state = 0;
        const auto index = static_cast<int32_t>(i);
        if (backend_.Status(index, state) && state == kStateRunning && backend_.Reset(index)) m.buffer = {};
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
                say("camera " + std::to_string(index) + " not reset for " + c.peer + ": another client measures with it");
            } else {
                LibraryCall call(*this);
                ok = backend_.Reset(index);
                // A reset that failed may have left the camera writing: its buffer stays.
                if (ok) gone = std::move(m->buffer);
                m->owned = false;
                m->owner = nullptr;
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
