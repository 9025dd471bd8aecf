#pragma once
// A slow network between a client and the camera server, in one process. The proxy accepts the
// client and connects to the server from an address of the test's choosing; every byte goes on
// after a delay, each way, and a round trip through it takes twice the delay. Either it reaches
// the server at once (so the server sees the connection, still empty, before any byte of the
// client has come), or, as over a network, only with the client's first bytes. The delay may be
// the same for every piece of the stream or vary from piece to piece (from a seed, so that a run
// can be repeated); a piece never overtakes the one before it. A gated proxy holds the client's
// bytes besides until the test opens the gate: a network as slow as the test needs it to be,
// whatever the machine's load.
#include "RawClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace camremote::test {

class DelayProxy {
public:
    struct Network {
        // Each piece of the stream goes on between these two delays after it came.
        std::chrono::milliseconds least{0}, most{0};
        uint32_t seed = 1;  // of the delays within that range
        // The server sees the connection only once the client's first bytes are due, with them.
        bool withFirstBytes = false;
        std::string from = "127.0.0.1";  // the address the server sees
        bool gated = false;
        // Told, on the proxy's thread, of each connection to the server by the port it comes
        // from: when it is made, and when the server has ended it (while the proxy still holds
        // it, so that no other connection has that port meanwhile).
        std::function<void(uint16_t port, bool ended)> watch;
    };

    DelayProxy(uint16_t serverPort, std::chrono::milliseconds delay, std::string from = "127.0.0.1", bool gated = false)
        : DelayProxy(serverPort, Network{delay, delay, 1, false, std::move(from), gated, {}})
    {
    }
    DelayProxy(uint16_t serverPort, Network network)
        : serverPort_(serverPort), network_(std::move(network)), delays_(network_.seed), gateOpen_(!network_.gated)
    {
        listener_ = ListenOnLoopback(port_, SOCK_NONBLOCK);
        if (!listener_.valid()) return;
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
        thread_ = std::thread([this] { run(); });
    }
    ~DelayProxy()
    {
        stop_ = true;
        if (thread_.joinable()) {
            [[maybe_unused]] ssize_t w = ::write(wake_[1], "x", 1);
            thread_.join();
        }
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Connections made to the server so far, one for each the client made.
    int connections() const { return connections_; }
    // Bytes the server has sent so far, on any of the connections.
    size_t fromServer() const { return fromServer_; }
    // The client's bytes, held so far, go on (after their delay), and all later ones.
    void openGate()
    {
        gateOpen_ = true;
        [[maybe_unused]] ssize_t w = ::write(wake_[1], "x", 1);
    }

private:
    // Bytes that came from one end, each piece with the time it may go on to the other; an empty
    // piece stands for the end of that direction.
    struct Direction {
        std::deque<std::pair<Clock::time_point, std::vector<uint8_t>>> pieces;
        Clock::time_point last{};  // when the last piece may go on
        size_t sentOfFront = 0;
        bool ended = false;  // the end came in
        bool done = false;   // and went on
    };
    struct Pair {
        Socket client, server;  // the server's once the proxy has reached it
        Direction up, down;     // client to server, server to client
        uint16_t port = 0;      // the connection to the server comes from this port
    };

    void run()
    {
        std::list<Pair> pairs;
        while (!stop_) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
            Clock::time_point next = Clock::now() + std::chrono::seconds(1);
            for (Pair& p : pairs) {
                for (auto [from, to, d] : {std::tuple{&p.client, &p.server, &p.up}, std::tuple{&p.server, &p.client, &p.down}}) {
                    fds.push_back({from->fd(), static_cast<short>(d->ended ? 0 : POLLIN), 0});
                    const bool due = !d->pieces.empty() && d->pieces.front().first <= Clock::now() && mayGo(*d, p);
                    fds.push_back({to->fd(), static_cast<short>(due ? POLLOUT : 0), 0});
                    if (!d->pieces.empty()) next = std::min(next, d->pieces.front().first);
                }
            }
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(0, wait))) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                char b[16];
                while (::read(wake_[0], b, sizeof b) > 0) {}
            }
            if (fds[1].revents & POLLIN) accept(pairs);
            for (auto it = pairs.begin(); it != pairs.end();) {
                Pair& p = *it;
                // A client that left before its first bytes were due never reaches the server.
                if (!p.server.valid() && !p.up.pieces.empty() && p.up.pieces.front().first <= Clock::now() &&
                    mayGo(p.up, p) && (p.up.pieces.front().second.empty() || !reach(p)))
                    p.up.done = p.down.done = true;
                if (p.server.valid()) {
                    carry(p.client, p.server, p.up, mayGo(p.up, p), nullptr);
                    if (carry(p.server, p.client, p.down, true, &fromServer_) && network_.watch) network_.watch(p.port, true);
                } else if (!p.up.done) {
                    carry(p.client, p.server, p.up, false, nullptr);
                }
                if (p.up.done && p.down.done) it = pairs.erase(it);
                else ++it;
            }
        }
    }

    void accept(std::list<Pair>& pairs)
    {
        for (;;) {
            Socket c(::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!c.valid()) return;
            int one = 1;
            ::setsockopt(c.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Pair& p = pairs.emplace_back();
            p.client = std::move(c);
            if (!network_.withFirstBytes && !reach(p)) pairs.pop_back();
        }
    }

    // Connects `p` to the server; false when that fails.
    bool reach(Pair& p)
    {
        Socket s = ConnectFrom(network_.from, serverPort_);
        if (!s.valid()) return false;
        ++connections_;
        ::fcntl(s.fd(), F_SETFL, ::fcntl(s.fd(), F_GETFL, 0) | O_NONBLOCK);
        int one = 1;
        ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&local), &length);
        p.port = ntohs(local.sin_port);
        p.server = std::move(s);
        if (network_.watch) network_.watch(p.port, false);
        return true;
    }

    // Whether what `d` holds may go on: the server's bytes always, the client's once the gate is open.
    bool mayGo(const Direction& d, const Pair& p) const { return &d == &p.down || gateOpen_; }

    Clock::duration nextDelay()
    {
        if (network_.most <= network_.least) return network_.least;
        return std::chrono::milliseconds(
            std::uniform_int_distribution<long>(network_.least.count(), network_.most.count())(delays_));
    }

    // Takes in what `from` sent (counting it in `taken` when there is one) and hands on to `to`
    // what is due, when it may `go`; true when the end of what `from` sends came in now.
    bool carry(const Socket& from, const Socket& to, Direction& d, bool go, std::atomic<size_t>* taken)
    {
        const bool open = !d.ended;
        while (!d.ended) {
            std::vector<uint8_t> b(64 * 1024);
            const ssize_t n = ::recv(from.fd(), b.data(), b.size(), 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n < 0 && errno == EINTR) continue;
            b.resize(n > 0 ? static_cast<size_t>(n) : 0);
            d.ended = n <= 0;
            if (taken && n > 0) *taken += static_cast<size_t>(n);
            d.last = std::max(d.last, Clock::now() + nextDelay());
            d.pieces.emplace_back(d.last, std::move(b));
        }
        while (go && !d.done && !d.pieces.empty() && d.pieces.front().first <= Clock::now()) {
            auto& piece = d.pieces.front().second;
            if (piece.empty()) {
                ::shutdown(to.fd(), SHUT_WR);
                d.done = true;
                break;
            }
            const ssize_t w = ::send(to.fd(), piece.data() + d.sentOfFront, piece.size() - d.sentOfFront, MSG_NOSIGNAL);
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // The receiving end is gone: this direction is over, while what the other
                // direction holds still goes on, as it would over a network.
                d.pieces.clear();
                d.ended = d.done = true;
                break;
            }
            d.sentOfFront += static_cast<size_t>(w);
            if (d.sentOfFront == piece.size()) {
                d.pieces.pop_front();
                d.sentOfFront = 0;
            }
        }
        return open && d.ended && !d.pieces.empty() && d.pieces.back().second.empty();
    }

    uint16_t serverPort_;
    Network network_;
    std::mt19937 delays_;
    Socket listener_;
    uint16_t port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<bool> gateOpen_;
    std::atomic<int> connections_{0};
    std::atomic<size_t> fromServer_{0};
    std::thread thread_;
};

// Connections that never send a byte, opened again and again from `addresses` (in turn) by a few
// threads, each pausing `pause` between connections: each is kept until the server ends it, or
// until its thread holds `keep` of them and needs room for the next.
class SilentCrowd {
public:
    SilentCrowd(uint16_t port, std::vector<std::string> addresses, int threads, std::chrono::microseconds pause,
                size_t keep = 64)
    {
        for (int t = 0; t < threads; ++t)
            threads_.emplace_back([this, port, addresses, pause, keep, t, threads] {
                std::deque<Socket> held;
                for (size_t k = static_cast<size_t>(t); !stop_; k += static_cast<size_t>(threads)) {
                    Socket s = ConnectFrom(addresses[k % addresses.size()], port, false);
                    if (s.valid()) {
                        ++opened_;
                        held.push_back(std::move(s));
                    }
                    // Let go of what the server has ended (reading what it said first), and of the
                    // oldest when there is no room.
                    std::erase_if(held, [](const Socket& h) {
                        uint8_t b[256];
                        ssize_t n;
                        while ((n = ::recv(h.fd(), b, sizeof b, 0)) > 0) {}
                        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                    });
                    if (held.size() > keep) held.pop_front();
                    std::this_thread::sleep_for(pause);
                }
            });
    }
    ~SilentCrowd()
    {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    long opened() const { return opened_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> opened_{0};
    std::vector<std::thread> threads_;
};

}  // namespace camremote::test
