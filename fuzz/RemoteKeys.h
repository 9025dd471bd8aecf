#pragma once
// The admitted connection that the remote frame fuzz target reads and its seeds are written in:
// one fixed key and fixed nonces, so that the seeds' tags check.
#include "RemoteProtocol.h"

#include <cstdint>

namespace fuzz {

inline camremote::ConnectionKeys RemoteKeys(camremote::Role self)
{
    camremote::Nonce server{}, client{};
    server.fill(0x5A);
    client.fill(0xC3);
    return camremote::ConnectionKeys("the fuzzing key of the camera link", server, client, self);
}

// The input's first byte: which side reads the rest of it.
inline constexpr std::uint8_t kServerReads = 0;  // requests, as the client sealed them
inline constexpr std::uint8_t kClientReads = 1;  // answers, as the server sealed them

} // namespace fuzz
