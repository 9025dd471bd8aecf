// The frames after the camera server's handshake, as an admitted connection's reader takes them
// from the socket. The input's first byte picks the side that reads (its low bit: the server or
// the client); the rest is the byte stream that arrives. A frame the reader accepts must be the
// very bytes its peer sealed at that place in the stream, and once a frame fails, nothing later
// is accepted.
#include "FuzzSupport.h"
#include "RemoteKeys.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

using namespace camremote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const bool serverReads = (data[0] & 1) == fuzz::kServerReads;
    ConnectionKeys reader = fuzz::RemoteKeys(serverReads ? Role::Server : Role::Client);
    ConnectionKeys peer = fuzz::RemoteKeys(serverReads ? Role::Client : Role::Server);
    const uint32_t maxPayload = serverReads ? kMaxRequestFrame : 1u << 20;

    int fds[2];
    fuzz::Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0, "socketpair failed");
    Socket in(fds[0]);
    {
        Socket out(fds[1]);
        // What the socket's buffer holds of the stream; the rest never arrives.
        std::size_t at = 1;
        while (at < size) {
            ssize_t n = ::send(out.fd(), data + at, size - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
    }  // the peer closes: the reader never waits for more

    bool failed = false;
    std::vector<uint8_t> frame;
    // The server reads as it does between requests; the client as it does an answer.
    auto next = [&] {
        const uint32_t max = maxPayload + static_cast<uint32_t>(kTagSize);
        return serverReads ? ReadFrame(in, frame, max, Clock::now(), std::chrono::milliseconds(0))
                           : ReadFrame(in, frame, max, Clock::now());
    };
    while (next()) {
        const std::vector<uint8_t> arrived = frame;
        const bool accepted = reader.Open(frame);
        fuzz::Check(!(accepted && failed), "a frame was accepted after one had failed");
        if (!accepted) {
            fuzz::Check(frame.empty(), "a failed frame left its bytes");
            failed = true;
            continue;
        }
        fuzz::Check(frame.size() + kTagSize == arrived.size(), "the payload is not the frame less its tag");
        fuzz::Check(peer.Seal(frame) == arrived, "a frame was accepted that its peer did not seal");
    }
    return 0;
}
