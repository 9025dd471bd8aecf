#pragma once
// A client of the camera server written against the protocol alone, for the tests that attack
// the server: it connects from any loopback address, stops anywhere in the handshake, and sends
// whatever bytes a test wants before or after it.
#include "RemoteProtocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace camremote::test {

// A socket from 127.0.0.1..127.255.255.254 to the loopback port, connected (or connecting, when
// `wait` is false), with a receive buffer of `receiveBuffer` bytes when it is not 0; invalid when
// that fails. The port is chosen with the destination, so that many connections from one address
// do not run out of ports.
inline Socket ConnectFrom(const std::string& from, uint16_t port, bool wait = true, int receiveBuffer = 0)
{
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0));
    int one = 1;
    ::setsockopt(s.fd(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    if (receiveBuffer) ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return {};
    if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && (wait || errno != EINPROGRESS)) return {};
    return s;
}

// A listener on a free loopback port, which goes to `port`; invalid when there is none.
inline Socket ListenOnLoopback(uint16_t& port, int flags = 0)
{
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.fd(), 64) != 0 ||
        ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return {};
    port = ntohs(a.sin_port);
    return s;
}

class RawClient {
public:
    // Connects to 127.0.0.1:port from `from` (any 127.x.y.z, so that one test can play several
    // computers), with a receive buffer of `receiveBuffer` bytes when it is not 0 (a slow reader
    // whose answers the system does not take in for it); invalid when the connection fails.
    RawClient(uint16_t port, const std::string& from = "127.0.0.1", int receiveBuffer = 0)
        : socket(ConnectFrom(from, port, true, receiveBuffer))
    {
        // Reads end at their deadlines only on a socket that does not block.
        if (socket.valid()) ::fcntl(socket.fd(), F_SETFL, ::fcntl(socket.fd(), F_GETFL, 0) | O_NONBLOCK);
    }

    bool valid() const { return socket.valid(); }
    // Sends all of `bytes` unless the server has closed or takes none for 20 seconds.
    void sendBytes(const std::vector<uint8_t>& bytes) const
    {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(socket.fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            pollfd p{socket.fd(), POLLOUT, 0};
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ::poll(&p, 1, 20000) > 0) continue;
            return;
        }
    }

    // Reads the server's greeting; false when none came.
    bool readHello()
    {
        std::vector<uint8_t> frame;
        if (!ReadFrame(socket, frame, 64, soon()) || frame.size() != 8 + kNonceSize) return false;
        helloVersion = static_cast<uint16_t>(frame[5] | (frame[6] << 8));
        std::copy(frame.begin() + 8, frame.end(), serverNonce.begin());
        return true;
    }

    // The client's first frame with a fresh nonce and the proof for `key` (none for an empty
    // key), length prefix included.
    std::vector<uint8_t> proofFrame(const std::string& key)
    {
        MakeNonce(clientNonce);
        return framed(ClientHelloPayload(key, clientNonce));
    }

    // The whole handshake as the library's client goes through it: the proof at once, then the
    // greeting and the answer to the proof, and after AuthOk the confirmation and the server's
    // answer to it. The last answer's op (Admitted, Busy, AuthRefused, TurnedAway), or nothing
    // when the server closed or said nothing in time. After Admitted requests can be sent.
    std::optional<Op> handshake(const std::string& key, std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        sendBytes(proofFrame(key));
        if (!readHello()) return std::nullopt;
        return answerToProof(key, wait);
    }

    // The rest of handshake() once the proof has gone.
    std::optional<Op> answerToProof(const std::string& key, std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        const auto op = proofAnswer(wait);
        return op == Op::AuthOk ? confirm(key, wait) : op;
    }

    // The op of the server's answer to the proof sent last; nothing confirmed.
    std::optional<Op> proofAnswer(std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        std::vector<uint8_t> answer;
        if (!ReadFrame(socket, answer, 64, Clock::now() + wait) || answer.empty()) return std::nullopt;
        return static_cast<Op>(answer[0]);
    }

    // After AuthOk: confirms under the connection's keys and reads the server's answer, Admitted
    // or Busy under those keys, or a TurnedAway without a tag; nothing for anything else.
    std::optional<Op> confirm(const std::string& key, std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        keys.emplace(key, serverNonce, clientNonce, Role::Client);
        sendBytes(framed(keys->Seal(ConfirmPayload())));
        std::vector<uint8_t> answer;
        if (!ReadFrame(socket, answer, 64, Clock::now() + wait)) return std::nullopt;
        if (answer == std::vector<uint8_t>{static_cast<uint8_t>(Op::TurnedAway)}) return Op::TurnedAway;
        if (!keys->Open(answer) || answer.size() != 1) return std::nullopt;
        return static_cast<Op>(answer[0]);
    }

    // A request frame under the connection's keys, length prefix included.
    std::vector<uint8_t> sealed(const WireWriter& request) { return framed(keys->Seal(request.bytes())); }

    // The next answer's payload; nothing when the server closed, said nothing in time, or sent a
    // frame that fails its check.
    std::optional<std::vector<uint8_t>> answer()
    {
        std::vector<uint8_t> frame;
        if (!ReadFrame(socket, frame, 1 << 20, soon()) || !keys->Open(frame)) return std::nullopt;
        return frame;
    }

    // Waits until the server closes the connection; false when it is still open after `wait`.
    bool closedByServer(std::chrono::milliseconds wait = std::chrono::seconds(20)) const
    {
        const auto deadline = Clock::now() + wait;
        for (;;) {
            pollfd p{socket.fd(), POLLIN, 0};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char b[256];
            ssize_t n = ::recv(socket.fd(), b, sizeof b, 0);
            if (n <= 0) return true;
        }
    }

    static std::vector<uint8_t> framed(const std::vector<uint8_t>& payload)
    {
        std::vector<uint8_t> f(4 + payload.size());
        const auto n = static_cast<uint32_t>(payload.size());
        for (size_t k = 0; k < 4; ++k) f[k] = static_cast<uint8_t>(n >> (8 * k));
        std::copy(payload.begin(), payload.end(), f.begin() + 4);
        return f;
    }

    Socket socket;
    uint16_t helloVersion = 0;
    Nonce serverNonce{}, clientNonce{};
    std::optional<ConnectionKeys> keys;

private:
    static Clock::time_point soon() { return Clock::now() + std::chrono::seconds(20); }
};

}  // namespace camremote::test
