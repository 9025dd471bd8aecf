#pragma once
// The wire protocol between the camera library and a camera server on another computer.
//
// One TCP connection carries strict request/response exchanges. Every message is a frame: a
// 32-bit little-endian payload length followed by the payload; all numbers inside are
// little-endian and written field by field.
//
// The handshake costs the client two round trips after connecting, and the server never waits a
// round trip on a connection that has not proved the key: the client's first bytes already carry
// its fresh nonce and, when it holds the shared key, an HMAC-SHA256 proof over it. The server
// greets every connection at once with its version and a fresh nonce of its own (so that a client
// of another version can say so), checks the proof as soon as it is in, and answers with its own
// proof over both nonces. The client then confirms with its first tagged frame, and only then does
// the server give it a client place, telling it so (or that none is free) in its own first tagged
// frame. A first message replayed from the network checks, but whoever replays it lacks the
// connection's keys: it never confirms, so it never holds a client place. The key itself never
// crosses the wire.
//
// After the handshake every frame in either direction carries a tag (see ConnectionKeys): a frame that
// was altered, dropped, reordered, replayed or reflected fails its check, and the connection ends.
// Nothing is encrypted: requests and samples can be read on the way, not changed.
//
// Requests are the six calls the library makes on a camera server; every answer carries whether
// the call went through at the server (a failed call is a failure of the operation, never an
// exception) and the call's own results, whose low byte is the Boolean result.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace camremote {

inline constexpr uint16_t kDefaultPort = 47613;
inline constexpr uint16_t kProtocolVersion = 4;
inline constexpr char kHelloMagic[4] = {'M', 'V', 'C', 'R'};
inline constexpr size_t kNonceSize = 32;
inline constexpr size_t kProofSize = 32;  // HMAC-SHA256
inline constexpr size_t kTagSize = 32;    // HMAC-SHA256 after every frame past the handshake
// A shared key shorter than this is refused wherever one is read.
inline constexpr size_t kMinKeyLength = 16;

// Longest texts either side accepts: a computer name and a camera identification.
inline constexpr size_t kMaxNameLength = 255;
inline constexpr size_t kMaxIdLength = 999;
// Longest request a server reads; answers are bounded by the caller (see ReadFrame).
inline constexpr uint32_t kMaxRequestFrame = 4096;
// Most samples one measurement may return (a 4096 x 4096 sensor four times over).
inline constexpr uint32_t kMaxSamples = 64u * 1024u * 1024u;

// The answer to GetMeasureData before its samples: op, status byte, status, result, count.
inline constexpr size_t kDataAnswerHead = 14;
// Samples as they travel (little-endian 32-bit) from and to this computer's integers.
void SamplesFromWire(const uint8_t* wire, size_t count, int32_t* samples);
void SamplesToWire(int32_t* samples, size_t count);  // in place

// Measurement states as GetMeasureData reports them: polling ends at Ready.
inline constexpr int32_t kStateRunning = 1;
inline constexpr int32_t kStateReady = 3;

enum class Op : uint8_t {
    Hello = 0x01,        // server -> client, as soon as it accepts: magic, version, flags, server nonce
    Auth = 0x02,         // client -> server, its first bytes: magic, version, client nonce, proof length, proof
    AuthOk = 0x03,       // server -> client: proof length, server proof
    AuthRefused = 0x04,  // server -> client, then the server closes
    Busy = 0x05,         // server -> client, tagged, after the confirmation: every client place is taken; then it closes
    Confirm = 0x06,      // client -> server: its first tagged frame, nothing else in it
    // server -> client before it has admitted the connection: no place for it among the connections
    // not admitted yet; then it closes
    TurnedAway = 0x07,
    Admitted = 0x08,  // server -> client, tagged, after the confirmation: the connection holds a client place
    Init = 0x10,
    HitTest = 0x11,
    Reset = 0x12,
    StartWaitMeasuring = 0x13,
    GetMeasureData = 0x14,
    GetID = 0x15,
};
inline constexpr uint8_t kAnswerBit = 0x80;  // an answer's op is the request's with this bit set
inline constexpr uint8_t kHelloAuthRequired = 0x01;

// ---- Field-by-field little-endian encoding -------------------------------------------------

class WireWriter {
public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f64(double v);
    void raw(const void* data, size_t size);
    // A 32-bit length, then the bytes.
    void text(std::string_view s);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Reads what a peer sent; every read checks what remains, and a failed read poisons the reader
// so that one check of ok() at the end covers the whole message.
class WireReader {
public:
    WireReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    explicit WireReader(const std::vector<uint8_t>& b) : WireReader(b.data(), b.size()) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    double f64();
    bool raw(void* out, size_t size);
    // A text of at most `maxLength` bytes; a longer one fails the reader.
    std::string text(size_t maxLength);
    size_t remaining() const { return ok_ ? static_cast<size_t>(end_ - p_) : 0; }
    bool ok() const { return ok_; }
    // True when everything was read and nothing is left over.
    bool done() const { return ok_ && p_ == end_; }
    void fail() { ok_ = false; }

private:
    const uint8_t* take(size_t n);
    const uint8_t* p_;
    const uint8_t* end_;
    bool ok_ = true;
};

// The payload length that a frame's 4-byte prefix announces.
uint32_t FrameLength(const uint8_t* prefix);
// Writes the 4-byte prefix that announces a payload of `length` bytes.
void PutFrameLength(uint32_t length, uint8_t* prefix);

// ---- The 55-element parameter array --------------------------------------------------------

// A camera's parameter record travels as 55 typed elements, one per 32-bit field in record order.
inline constexpr size_t kParamCount = 55;
enum class ParamType : uint8_t { U32 = 1, I32 = 2, F64 = 3 };

// The type each element travels as.
ParamType ParamTypeOf(size_t element);

struct ParamValue {
    ParamType type = ParamType::U32;
    uint32_t u = 0;  // U32
    int32_t i = 0;   // I32
    double d = 0.0;  // F64
};
using ParamArray = std::array<ParamValue, kParamCount>;

// The record as its 55 raw 32-bit words (a Single field as its bit pattern; the flag as the byte
// in its word) to the typed array and back. Reals go out as doubles and come back as Singles.
ParamArray ParamsFromWords(const std::array<uint32_t, kParamCount>& words);
std::array<uint32_t, kParamCount> WordsFromParams(const ParamArray& params);

void WriteParams(WireWriter& w, const ParamArray& params);
// Exactly 55 elements, each with the type of its place; anything else fails the reader.
std::optional<ParamArray> ReadParams(WireReader& r);

// ---- Shared-key proof ----------------------------------------------------------------------

using Nonce = std::array<uint8_t, kNonceSize>;
using Proof = std::array<uint8_t, kProofSize>;

// Fresh unpredictable bytes from the system's generator; false when it has none to give.
bool MakeNonce(Nonce& nonce);

// HMAC-SHA256 keyed with the shared key over a label of the prover's side: the client's over its
// own nonce (it proves before it has heard the server), the server's over the client's nonce and
// its own. Neither side's proof can stand for the other's.
enum class Role { Client, Server };
Proof MakeClientProof(std::string_view key, const Nonce& clientNonce);
Proof MakeServerProof(std::string_view key, const Nonce& clientNonce, const Nonce& serverNonce);
// Constant-time comparison; an all-zero proof (one that could not be computed) matches nothing.
bool ProofsEqual(const Proof& a, const Proof& b);

// ---- Handshake messages --------------------------------------------------------------------

// The server's greeting; `wantsProof` when it admits only clients that prove the shared key.
std::vector<uint8_t> HelloPayload(bool wantsProof, const Nonce& serverNonce);
// The client's first frame: with a proof when `key` is not empty.
std::vector<uint8_t> ClientHelloPayload(std::string_view key, const Nonce& clientNonce);
struct ClientHello {
    uint16_t version = 0;
    Nonce nonce{};
    bool proved = false;  // it carries a proof (in `proof`)
    Proof proof{};
};
// A client's first frame. A client of another version gives its version alone (nonce and proof
// left empty), so that the server can name it; nullopt for anything else.
std::optional<ClientHello> ReadClientHello(const uint8_t* payload, size_t size);
// The server's answer to a proof that checked (or to any client, when it holds no key).
std::vector<uint8_t> AuthOkPayload(std::string_view key, const Nonce& clientNonce, const Nonce& serverNonce);
// What the client's confirmation carries before its tag.
std::vector<uint8_t> ConfirmPayload();
// The server's answer to a confirmation, tagged as its first frame: admitted, or every client
// place is taken.
std::vector<uint8_t> AdmittedPayload();
std::vector<uint8_t> BusyPayload();

// ---- Frames after the handshake ------------------------------------------------------------

// One side's view of an admitted connection. Both sides derive the same two direction keys from
// the shared key and both nonces (so every connection has keys of its own), and every frame is its
// payload followed by HMAC-SHA256 under the sender's direction key over that direction's sequence
// number (counting its frames from 0), the payload's length and the payload. Without a shared key
// the tags are derived from the nonces alone and protect nothing against a third party.
class ConnectionKeys {
public:
    ConnectionKeys(std::string_view key, const Nonce& serverNonce, const Nonce& clientNonce, Role self);
    // `payload` as this side's next frame, tag appended.
    std::vector<uint8_t> Seal(std::vector<uint8_t> payload);
    // The tag of this side's next frame, whose payload is `parts` one after another: a large
    // payload is tagged where it lies instead of being copied into one piece first.
    std::array<uint8_t, kTagSize> SealParts(std::initializer_list<std::pair<const uint8_t*, size_t>> parts);
    // Checks `frame` as the peer's next frame and leaves its payload in it. A frame that fails
    // (too short, a wrong tag) fails every later one too: the stream can no longer be trusted.
    bool Open(std::vector<uint8_t>& frame);

private:
    std::array<uint8_t, 32> sendKey_{}, receiveKey_{};
    uint64_t sent_ = 0, received_ = 0;
    bool broken_ = false;
};

// ---- Addresses -----------------------------------------------------------------------------

struct HostPort {
    std::string host;
    uint16_t port = kDefaultPort;
};
// "host", "host:port", "[v6 address]" or "[v6 address]:port"; nullopt for an empty host or a port
// that is not a number in 1..65535.
std::optional<HostPort> ParseHostPort(std::string_view text);
// A port number 0..65535 in decimal digits and nothing else.
bool ParsePort(std::string_view text, uint16_t& port);

// ---- Sockets with deadlines ----------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// An owned socket descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& o) noexcept : fd_(o.release()) {}
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void close();
    // Stops reads and writes in flight on another thread, leaving the descriptor open.
    void shutdown();

private:
    int fd_ = -1;
};

// Milliseconds from now to `deadline` for a wait, rounded up so that a wait never ends before it.
int MillisecondsLeft(Clock::time_point deadline);
// `t` + `d`, held at the clock's end instead of running past it (a negative `d` counts as none).
Clock::time_point Later(Clock::time_point t, std::chrono::milliseconds d);

// One frame whole or nothing, before the deadline.
bool WriteFrame(const Socket& s, const std::vector<uint8_t>& payload, Clock::time_point deadline);
// One frame whose payload is `parts` one after another. However large it is, it fails only when
// the peer takes no byte of it for `stall`.
bool WriteFrame(const Socket& s, std::initializer_list<std::pair<const uint8_t*, size_t>> parts,
                std::chrono::milliseconds stall);
// One frame whose payload is 1..maxSize bytes, before the deadline. A longer length prefix is
// refused before anything is allocated, and the payload takes memory only as its bytes come, so
// a length that a peer announces but does not send costs nothing.
bool ReadFrame(const Socket& s, std::vector<uint8_t>& payload, uint32_t maxSize, Clock::time_point deadline);
// The same for a frame that may begin until `startBy` but, once its first byte is in, must
// arrive whole within `whole`.
bool ReadFrame(const Socket& s, std::vector<uint8_t>& payload, uint32_t maxSize, Clock::time_point startBy,
               std::chrono::milliseconds whole);

}  // namespace camremote
