#pragma once
// A camera server for the tests that speaks the protocol but answers however a test wants: as a
// camera would, staying busy, with arrays too short, silently, by dropping the connection, or
// with an answer altered or replayed on the way.
#include "RemoteProtocol.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace camremote::test {

struct FakeReply {
    // Tampered: the payload with the lowest bit of its third byte (the low byte of most answers'
    // first value) flipped after its tag was made. Replayed: the frame of the previous answer once
    // more. Trickled: the frame in pieces of `piece` bytes, each after a pause of `pause`. Raw: the
    // payload's bytes as they are, no frame around them, and then silence.
    enum class Kind { Send, Drop, Silent, Tampered, Replayed, Trickled, Raw } kind = Kind::Send;
    std::vector<uint8_t> payload;
    size_t piece = 64 * 1024;
    std::chrono::milliseconds pause{20};
};

// A reply trickled `piece` bytes at a time, each after `pause`.
inline FakeReply trickled(FakeReply reply, size_t piece, std::chrono::milliseconds pause)
{
    reply.kind = FakeReply::Kind::Trickled;
    reply.piece = piece;
    reply.pause = pause;
    return reply;
}

// The start of an answer: the request's op with the answer bit, and "the call ran".
inline WireWriter answerTo(Op op)
{
    WireWriter w;
    w.u8(static_cast<uint8_t>(op) | kAnswerBit);
    w.u8(1);
    return w;
}

class FakeCameraServer {
public:
    using Handler = std::function<FakeReply(Op op, WireReader& request)>;

    explicit FakeCameraServer(Handler handler, std::string key = {}) : handler_(std::move(handler)), key_(std::move(key))
    {
        Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.fd(), 4) != 0) return;
        socklen_t len = sizeof a;
        ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listener_ = std::move(s);
        thread_ = std::thread([this] { run(); });
    }

    ~FakeCameraServer()
    {
        stop_ = true;
        listener_.shutdown();
        {
            std::lock_guard g(lock_);
            if (current_ >= 0) ::shutdown(current_, SHUT_RDWR);
        }
        if (thread_.joinable()) thread_.join();
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // The answer to the first request of the next connection, sealed before the client is
    // admitted and on its way at once, before the request comes: however long making it takes,
    // the client's call waits for none of that.
    void answerFirstEarly(FakeReply reply)
    {
        std::lock_guard g(lock_);
        early_ = std::move(reply);
    }
    // From now on a connection is greeted and its first frame taken, and then it hears nothing
    // more until the client gives up: a server that stalls the handshake.
    void stallHandshakes() { stallHandshakes_ = true; }
    int connections() const { return connections_; }
    // Every frame the clients sent, handshake included, as it came (tags too).
    std::vector<std::vector<uint8_t>> received() const
    {
        std::lock_guard g(lock_);
        return received_;
    }

private:
    void run()
    {
        while (!stop_) {
            pollfd p{listener_.fd(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            Socket c(::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!c.valid()) continue;
            ++connections_;
            {
                std::lock_guard g(lock_);
                current_ = c.fd();
            }
            serve(c);
            std::lock_guard g(lock_);
            current_ = -1;
        }
    }

    bool readFrame(const Socket& c, std::vector<uint8_t>& frame)
    {
        if (!ReadFrame(c, frame, 1 << 20, Clock::now() + std::chrono::seconds(5))) return false;
        std::lock_guard g(lock_);
        received_.push_back(frame);
        return true;
    }

    void serve(const Socket& c)
    {
        const auto deadline = [] { return Clock::now() + std::chrono::seconds(5); };
        Nonce nonce{};
        MakeNonce(nonce);
        std::vector<uint8_t> frame;
        if (!WriteFrame(c, HelloPayload(!key_.empty(), nonce), deadline()) || !readFrame(c, frame)) return;
        const auto hello = ReadClientHello(frame.data(), frame.size());
        if (!hello) return;
        if (stallHandshakes_) {
            holdSilently(c);
            return;
        }
        ConnectionKeys keys(key_, nonce, hello->nonce, Role::Server);
        std::optional<FakeReply> early;
        {
            std::lock_guard g(lock_);
            early.swap(early_);
        }
        // Sealed before the client is admitted, so before it can ask.
        const std::vector<uint8_t> earlySealed = early ? keys.Seal(early->payload) : std::vector<uint8_t>();
        if (!WriteFrame(c, AuthOkPayload(key_, hello->nonce, nonce), deadline())) return;
        if (early && !trickle(c, earlySealed, *early)) return;
        if (!readFrame(c, frame) || !keys.Open(frame)) return;  // the client's confirmation
        std::vector<uint8_t> previous;
        while (!stop_ && readFrame(c, frame)) {
            if (!keys.Open(frame)) return;
            if (early) {  // answered already
                early.reset();
                continue;
            }
            WireReader r(frame);
            Op op = static_cast<Op>(r.u8());
            FakeReply reply = handler_(op, r);
            if (reply.kind == FakeReply::Kind::Drop) return;
            if (reply.kind == FakeReply::Kind::Raw) {
                ::send(c.fd(), reply.payload.data(), reply.payload.size(), MSG_NOSIGNAL);
                reply.kind = FakeReply::Kind::Silent;
            }
            if (reply.kind == FakeReply::Kind::Trickled) {
                if (!trickle(c, keys.Seal(reply.payload), reply)) return;
                continue;
            }
            if (reply.kind == FakeReply::Kind::Silent) {
                holdSilently(c);
                return;
            }
            std::vector<uint8_t> sealed = reply.kind == FakeReply::Kind::Replayed ? previous : keys.Seal(reply.payload);
            if (reply.kind == FakeReply::Kind::Tampered && sealed.size() > 2) sealed[2] ^= 0x01;
            previous = sealed;
            if (!WriteFrame(c, sealed, deadline())) return;
        }
    }

    // Holds the connection open without a word until the client gives up.
    void holdSilently(const Socket& c)
    {
        pollfd p{c.fd(), POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 20) == 0) {}
    }

    // The sealed payload as a frame, in the reply's pieces and pauses; false when the client left.
    bool trickle(const Socket& c, const std::vector<uint8_t>& sealed, const FakeReply& reply)
    {
        std::vector<uint8_t> frame(4);
        for (size_t k = 0; k < 4; ++k) frame[k] = static_cast<uint8_t>(sealed.size() >> (8 * k));
        frame.insert(frame.end(), sealed.begin(), sealed.end());
        const size_t piece = std::max<size_t>(reply.piece, 1);
        for (size_t at = 0; at < frame.size(); at += piece) {
            for (auto until = Clock::now() + reply.pause; Clock::now() < until;) {
                if (stop_) return false;
                std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(20)));
            }
            const size_t n = std::min(piece, frame.size() - at);
            pollfd p{c.fd(), POLLOUT, 0};
            for (size_t sent = 0; sent < n;) {
                if (stop_ || ::poll(&p, 1, 5000) <= 0) return false;
                ssize_t w = ::send(c.fd(), frame.data() + at + sent, n - sent, MSG_NOSIGNAL);
                if (w <= 0 && errno != EAGAIN) return false;
                if (w > 0) sent += static_cast<size_t>(w);
            }
        }
        return true;
    }

    Handler handler_;
    std::string key_;
    Socket listener_;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> stallHandshakes_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex lock_;
    int current_ = -1;
    std::vector<std::vector<uint8_t>> received_;
    std::optional<FakeReply> early_;
};

}  // namespace camremote::test
