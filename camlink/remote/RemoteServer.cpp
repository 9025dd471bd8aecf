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
    Socket socket;
    std::string peer;
    std::thread thread;
    std::atomic<bool> finished{false};
};

namespace {

std::string describePeer(const sockaddr_storage& a)
{
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    ::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    return std::string(host) + " port " + port;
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
        if (::bind(s.fd(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(s.fd(), 8) != 0) {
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
}

void CameraServer::acceptLoop()
{
    while (!stopping_) {
        pollfd p[2] = {{listener_.fd(), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || stopping_ || (p[1].revents & POLLIN)) break;
        if (!(p[0].revents & POLLIN)) continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        Socket s(::accept4(listener_.fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!s.valid()) continue;
        int one = 1;
        ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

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
        std::string who = describePeer(peer);
        if (static_cast<int>(clients_.size()) >= options_.maxClients) {
            say("refused " + who + ": too many clients");
            continue;
        }
        auto client = std::make_unique<Client>();
        client->socket = std::move(s);
        client->peer = who;
        Client* c = client.get();
        clients_.push_back(std::move(client));
        c->thread = std::thread([this, c] { serve(c); });
    }
}

bool CameraServer::handshake(Client& c)
{
    const Clock::time_point deadline = Clock::now() + options_.ioTimeout;
    Nonce serverNonce{};
    if (!MakeNonce(serverNonce)) return false;
    const bool wantProof = !options_.key.empty();
    WireWriter hello;
    hello.u8(static_cast<uint8_t>(Op::Hello));
    hello.raw(kHelloMagic, sizeof kHelloMagic);
    hello.u16(kProtocolVersion);
    hello.u8(wantProof ? kHelloAuthRequired : 0);
    hello.raw(serverNonce.data(), serverNonce.size());
    std::vector<uint8_t> frame;
    if (!WriteFrame(c.socket, hello.bytes(), deadline) || !ReadFrame(c.socket, frame, 128, deadline)) return false;

    WireReader r(frame);
    uint8_t op = r.u8();
    Nonce clientNonce{};
    r.raw(clientNonce.data(), clientNonce.size());
    uint8_t proofSize = r.u8();
    Proof proof{};
    if (proofSize == kProofSize) r.raw(proof.data(), proof.size());
    else if (proofSize != 0) r.fail();
    if (!r.done() || op != static_cast<uint8_t>(Op::Auth)) return false;

    if (wantProof && (proofSize == 0 || !ProofsEqual(proof, MakeProof(options_.key, Role::Client, serverNonce, clientNonce)))) {
        WireWriter refused;
        refused.u8(static_cast<uint8_t>(Op::AuthRefused));
        WriteFrame(c.socket, refused.bytes(), deadline);
        say("refused " + c.peer + ": it did not prove the shared key");
        return false;
    }
    WireWriter ok;
    ok.u8(static_cast<uint8_t>(Op::AuthOk));
    if (wantProof) {
        Proof mine = MakeProof(options_.key, Role::Server, clientNonce, serverNonce);
        ok.u8(static_cast<uint8_t>(mine.size()));
        ok.raw(mine.data(), mine.size());
    } else {
        ok.u8(0);
    }
    return WriteFrame(c.socket, ok.bytes(), deadline);
}

void CameraServer::serve(Client* c)
{
    if (handshake(*c)) {
        say("admitted " + c->peer);
        std::vector<uint8_t> request, reply;
        while (!stopping_) {
            if (!ReadFrame(c->socket, request, kMaxRequestFrame, Clock::now() + options_.idleTimeout)) break;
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
            if (!WriteFrame(c->socket, reply, Clock::now() + options_.ioTimeout)) break;
        }
        release(c);
        say("closed " + c->peer);
    }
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
        // can use it, and keep the buffer the camera may still be writing to.
        int32_t state = 0;
        if (backend_.Status(static_cast<int32_t>(i), state) && state == kStateRunning) backend_.Reset(static_cast<int32_t>(i));
        m.retired.push_back(std::move(m.buffer));
        m.buffer.clear();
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
        bool ok = index >= 0 && index < 3 && backend_.Reset(index);
        if (index >= 0 && index < 3 && measurements_[index].owned) {
            Measurement& m = measurements_[index];
            m.retired.push_back(std::move(m.buffer));
            m.buffer.clear();
            m.owned = false;
            m.owner = nullptr;
        }
        say("camera " + std::to_string(index) + " reset for " + c.peer);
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
            if (m.owned || (known && state == kStateRunning)) {
                busy = 1;  // another client's measurement: the caller asks again
                ok = true;
            } else {
                // A camera whose last measurement failed stays so until it is reset.
                if (known && state != kStateReady) backend_.Reset(index);
                auto words = WordsFromParams(*params);
                int64_t n = backend_.Apply(index, words) ? samplesOf(words) : -1;
                if (n > 0) {
                    m.buffer.assign(static_cast<size_t>(n), 0);
                    ok = backend_.Start(index, m.buffer.data());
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
    return true;
}

}  // namespace camremote
