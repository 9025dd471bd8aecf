/*
 * Implements the wire layer that the connection code builds on: little-endian encoding and
 * bounds-checked decoding of values, the typed parameter array, the handshake messages and their
 * HMAC-SHA256 proofs, per-direction connection keys that tag every frame, host and port parsing,
 * and deadline-bounded framed socket I/O. A frame is a 4-byte little-endian length followed by its
 * payload. ConnectionKeys::Seal appends a tag over a sequence number, the length and the payload,
 * and Open checks and strips that tag. Both sides count frames in step, so a replayed, dropped or
 * reordered frame fails the check. Socket reads and writes answer EAGAIN by polling, bounded by a
 * Pace that either holds a fixed deadline or moves the deadline on while bytes keep flowing.
 */
#include "RemoteProtocol.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <initializer_list>
#include <memory>
#include <utility>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace camremote {

// ---- WireWriter / WireReader ---------------------------------------------------------------

void WireWriter::u16(uint16_t v)
{
    // Low byte first: 0x1234 goes out as 34 12.
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
}

void WireWriter::u32(uint32_t v)
{
    // Byte k holds bits 8k to 8k+7, so 0x11223344 is written as 44 33 22 11.
    for (int k = 0; k < 4; ++k) bytes_.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

void WireWriter::f64(double v)
{
    // memcpy copies the double's exact bit pattern, so signed zero and NaN payloads reach the
    // reader unchanged.
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int k = 0; k < 8; ++k) bytes_.push_back(static_cast<uint8_t>(bits >> (8 * k)));
}

void WireWriter::raw(const void* data, size_t size)
{
    auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
}

void WireWriter::text(std::string_view s)
{
    u32(static_cast<uint32_t>(s.size()));
    raw(s.data(), s.size());
}

const uint8_t* WireReader::take(size_t n)
{
    // The room left is compared, rather than p_ + n formed, so no pointer past the end is ever
    // made. Once a take fails, every later one fails too, so a caller can read many fields and
    // check ok() once; values read after a failure come back as zeros.
    if (!ok_ || static_cast<size_t>(end_ - p_) < n) {
        ok_ = false;
        return nullptr;
    }
    const uint8_t* at = p_;
    p_ += n;
    return at;
}

uint8_t WireReader::u8()
{
    const uint8_t* p = take(1);
    return p ? p[0] : 0;
}

uint16_t WireReader::u16()
{
    const uint8_t* p = take(2);
    return p ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : 0;
}

uint32_t WireReader::u32()
{
    const uint8_t* p = take(4);
    if (!p) return 0;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

double WireReader::f64()
{
    const uint8_t* p = take(8);
    if (!p) return 0.0;
    uint64_t bits = 0;
    // The value is built byte by byte, so the result does not depend on the host's byte order.
    for (int k = 0; k < 8; ++k) bits |= static_cast<uint64_t>(p[k]) << (8 * k);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

bool WireReader::raw(void* out, size_t size)
{
    const uint8_t* p = take(size);
    if (!p) return false;
    std::memcpy(out, p, size);
    return true;
}

std::string WireReader::text(size_t maxLength)
{
    uint32_t n = u32();
    // The announced length is checked before take, so a length over maxLength fails without
    // building a string. A length within bounds but past the buffer's end fails in take.
    if (!ok_ || n > maxLength) {
        ok_ = false;
        return {};
    }
    const uint8_t* p = take(n);
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

uint32_t FrameLength(const uint8_t* prefix)
{
    // Reads the same little-endian value that PutFrameLength writes; `prefix` must point at 4
    // readable bytes.
    return WireReader(prefix, 4).u32();
}

void PutFrameLength(uint32_t length, uint8_t* prefix)
{
    for (int k = 0; k < 4; ++k) prefix[k] = static_cast<uint8_t>(length >> (8 * k));
}

void SamplesFromWire(const uint8_t* wire, size_t count, int32_t* samples)
{
    if constexpr (std::endian::native == std::endian::little) {
        // On a little-endian host the wire form is the memory form, so one copy does. The count
        // check keeps memcpy from being called with possibly null pointers when there is nothing
        // to copy.
        if (count) std::memcpy(samples, wire, count * 4);
    } else {
        for (size_t k = 0; k < count; ++k, wire += 4)
            samples[k] = static_cast<int32_t>(static_cast<uint32_t>(wire[0]) | (static_cast<uint32_t>(wire[1]) << 8) |
                                              (static_cast<uint32_t>(wire[2]) << 16) | (static_cast<uint32_t>(wire[3]) << 24));
    }
}

void SamplesToWire(int32_t* samples, size_t count)
{
    // Works in place. Each value is read before its own four bytes are rewritten, so no second
    // buffer is needed; on little-endian hosts there is nothing to do.
    if constexpr (std::endian::native != std::endian::little) {
        auto* bytes = reinterpret_cast<uint8_t*>(samples);
        for (size_t k = 0; k < count; ++k, bytes += 4) {
            const auto v = static_cast<uint32_t>(samples[k]);
            for (int b = 0; b < 4; ++b) bytes[b] = static_cast<uint8_t>(v >> (8 * b));
        }
    }
}

// ---- Parameter array -----------------------------------------------------------------------

namespace {
// The one I32 element kept to a byte: ParamsFromWords masks it to the low 8 bits, and ReadParams
// refuses values outside 0..255.
constexpr size_t kFlagElement = 11;
bool isReal(size_t e)
{
    return e == 7 || e == 8 || e == 9 || e == 49;
}
} // namespace

// Each element's type is fixed. Both word conversions follow it, and ReadParams refuses any tag
// that differs from it.
ParamType ParamTypeOf(size_t e)
{
    if (isReal(e)) return ParamType::F64;
    if (e == 0 || e == 4 || e == 5 || e == 10 || e == 12 || e == 47 || e == 48 || (e >= 50 && e < kParamCount))
        return ParamType::U32;
    return ParamType::I32;  // 1..3, 6, 11, 13, the strips 14..45, 46
}

ParamArray ParamsFromWords(const std::array<uint32_t, kParamCount>& words)
{
    ParamArray a{};
    for (size_t e = 0; e < kParamCount; ++e) {
        ParamValue& v = a[e];
        v.type = ParamTypeOf(e);
        switch (v.type) {
        case ParamType::U32: v.u = words[e]; break;
        // A word of 0x1FF at element 11 becomes 0xFF, that is 255.
        case ParamType::I32: v.i = e == kFlagElement ? static_cast<int32_t>(words[e] & 0xFFu) : static_cast<int32_t>(words[e]); break;
        case ParamType::F64: {
            float f;
            // The word holds a 32-bit float's bits, and the float widens to the double exactly.
            std::memcpy(&f, &words[e], sizeof f);
            v.d = f;
            break;
        }
        }
    }
    return a;
}

std::array<uint32_t, kParamCount> WordsFromParams(const ParamArray& a)
{
    std::array<uint32_t, kParamCount> words{};
    for (size_t e = 0; e < kParamCount; ++e) {
        const ParamValue& v = a[e];
        switch (v.type) {
        case ParamType::U32: words[e] = v.u; break;
        case ParamType::I32: words[e] = static_cast<uint32_t>(v.i); break;
        case ParamType::F64: {
            // ReadParams lets no finite value beyond the range of a Single through.
            float f = static_cast<float>(v.d);
            std::memcpy(&words[e], &f, sizeof f);
            break;
        }
        }
    }
    return words;
}

void WriteParams(WireWriter& w, const ParamArray& a)
{
    // The count goes first, so a reader expecting a different count refuses the array instead of
    // misreading it.
    w.u32(static_cast<uint32_t>(kParamCount));
    for (const ParamValue& v : a) {
        w.u8(static_cast<uint8_t>(v.type));
        switch (v.type) {
        case ParamType::U32: w.u32(v.u); break;
        case ParamType::I32: w.i32(v.i); break;
        case ParamType::F64: w.f64(v.d); break;
        }
    }
}

std::optional<ParamArray> ReadParams(WireReader& r)
{
    // The count must match exactly. r.fail() also marks the reader failed, so a caller that only
    // checks r.ok() sees the refusal as well.
    if (r.u32() != kParamCount || !r.ok()) {
        r.fail();
        return std::nullopt;
    }
    ParamArray a{};
    for (size_t e = 0; e < kParamCount; ++e) {
        ParamValue& v = a[e];
        uint8_t tag = r.u8();
        // The tag must be the element's fixed type, so the sender cannot change how an element is
        // read.
        if (!r.ok() || tag != static_cast<uint8_t>(ParamTypeOf(e))) {
            r.fail();
            return std::nullopt;
        }
        v.type = static_cast<ParamType>(tag);
        switch (v.type) {
        case ParamType::U32: v.u = r.u32(); break;
        case ParamType::I32: v.i = r.i32(); break;
        case ParamType::F64: v.d = r.f64(); break;
        }
        bool valid = r.ok();
        // A finite real beyond the range of a Single has no Single to become (infinities and
        // not-a-numbers have theirs).
        if (v.type == ParamType::F64) valid = valid && !(std::isfinite(v.d) && std::fabs(v.d) > FLT_MAX);
        // This matches ParamsFromWords' mask, so a value that passes here survives WordsFromParams
        // and back unchanged.
        if (e == kFlagElement) valid = valid && v.i >= 0 && v.i <= 255;
        if (!valid) {
            r.fail();
            return std::nullopt;
        }
    }
    return a;
}

// ---- Proofs --------------------------------------------------------------------------------

bool MakeNonce(Nonce& nonce)
{
    // RAND_bytes returns 1 only on success; any other result means the nonce must not be used.
    return RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) == 1;
}

bool ProofsEqual(const Proof& a, const Proof& b)
{
    static const Proof none{};
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not reveal how
    // much of a proof matched.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0 && CRYPTO_memcmp(a.data(), none.data(), none.size()) != 0;
}

// ---- Connection keys -----------------------------------------------------------------------

namespace {

using Digest = std::array<uint8_t, 32>;

struct MacContextFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

using Parts = std::initializer_list<std::pair<const uint8_t*, size_t>>;

// HMAC-SHA256 under `key` over the parts in order; false when the library cannot compute it.
bool hmacParts(const uint8_t* key, size_t keySize, const uint8_t* head, size_t headSize, Parts parts, Digest& out)
{
    // The HMAC algorithm is fetched once and kept for the life of the process. If the fetch fails,
    // every later call returns false.
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    // A zero-length key is handed to EVP_MAC_init as a real pointer with size 0, never as null.
    static const uint8_t noKey = 0;
    out.fill(0);
    if (!mac) return false;
    std::unique_ptr<EVP_MAC_CTX, MacContextFree> ctx(EVP_MAC_CTX_new(mac));
    char digest[] = "SHA256";
    // Selects SHA-256 as HMAC's digest; a length of 0 makes OpenSSL take the string's own length.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    size_t len = 0;
    bool ok = ctx && EVP_MAC_init(ctx.get(), keySize ? key : &noKey, keySize, params) == 1;
    ok = ok && (headSize == 0 || EVP_MAC_update(ctx.get(), head, headSize) == 1);
    // Empty parts are skipped, so EVP_MAC_update never sees a zero size.
    for (const auto& [data, size] : parts) ok = ok && (size == 0 || EVP_MAC_update(ctx.get(), data, size) == 1);
    // The output must be exactly 32 bytes; anything else counts as failure and zeroes `out`.
    ok = ok && EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) == 1 && len == out.size();
    if (!ok) out.fill(0);
    return ok;
}

bool hmac(const uint8_t* key, size_t keySize, Parts parts, Digest& out)
{
    return hmacParts(key, keySize, nullptr, 0, parts, out);
}

bool frameTag(const std::array<uint8_t, 32>& key, uint64_t sequence, Parts payload, Digest& tag)
{
    size_t size = 0;
    for (const auto& part : payload) size += part.second;
    // The tag covers a 12-byte head, then the payload. The head is the 64-bit sequence
    // little-endian, then the payload length as a frame prefix writes it. For example, sequence 2
    // with 5 payload bytes gives 02 00 00 00 00 00 00 00 05 00 00 00.
    uint8_t head[12];
    for (int k = 0; k < 8; ++k) head[k] = static_cast<uint8_t>(sequence >> (8 * k));
    PutFrameLength(static_cast<uint32_t>(size), head + 8);
    return hmacParts(key.data(), key.size(), head, sizeof head, payload, tag);
}

const uint8_t* bytesOf(const char* text)
{
    return reinterpret_cast<const uint8_t*>(text);
}

} // namespace

// HMAC over an empty key is well defined; a missing key is refused before it gets here. A proof
// that could not be computed stays all zeros, which ProofsEqual never accepts.
Proof MakeClientProof(std::string_view key, const Nonce& clientNonce)
{
    // Distinct labels keep the client proof, the server proof and the key derivation apart under
    // the same key.
    static constexpr std::string_view label = "morva camera client proof v4";
    Proof proof{};
    hmac(bytesOf(key.data()), key.size(), {{bytesOf(label.data()), label.size()}, {clientNonce.data(), clientNonce.size()}},
         proof);
    return proof;
}

Proof MakeServerProof(std::string_view key, const Nonce& clientNonce, const Nonce& serverNonce)
{
    static constexpr std::string_view label = "morva camera server proof v4";
    Proof proof{};
    hmac(bytesOf(key.data()), key.size(),
         {{bytesOf(label.data()), label.size()},
          {clientNonce.data(), clientNonce.size()},
          {serverNonce.data(), serverNonce.size()}},
         proof);
    return proof;
}

std::vector<uint8_t> HelloPayload(bool wantsProof, const Nonce& serverNonce)
{
    WireWriter w;
    w.u8(static_cast<uint8_t>(Op::Hello));
    w.raw(kHelloMagic, sizeof kHelloMagic);
    w.u16(kProtocolVersion);
    // One flag byte tells the client whether it must prove the key; the server nonce follows.
    w.u8(wantsProof ? kHelloAuthRequired : 0);
    w.raw(serverNonce.data(), serverNonce.size());
    return w.bytes();
}

std::vector<uint8_t> ClientHelloPayload(std::string_view key, const Nonce& clientNonce)
{
    WireWriter w;
    w.u8(static_cast<uint8_t>(Op::Auth));
    w.raw(kHelloMagic, sizeof kHelloMagic);
    w.u16(kProtocolVersion);
    w.raw(clientNonce.data(), clientNonce.size());
    // Without a key, the proof is sent as a length byte of 0 with no bytes after it, which
    // ReadClientHello reads as not proved.
    if (key.empty()) {
        w.u8(0);
    } else {
        const Proof proof = MakeClientProof(key, clientNonce);
        w.u8(static_cast<uint8_t>(proof.size()));
        w.raw(proof.data(), proof.size());
    }
    return w.bytes();
}

std::optional<ClientHello> ReadClientHello(const uint8_t* payload, size_t size)
{
    WireReader r(payload, size);
    ClientHello hello;
    char magic[sizeof kHelloMagic] = {};
    const uint8_t op = r.u8();
    r.raw(magic, sizeof magic);
    hello.version = r.u16();
    if (!r.ok() || op != static_cast<uint8_t>(Op::Auth) || std::memcmp(magic, kHelloMagic, sizeof magic) != 0)
        return std::nullopt;
    // A hello of another version returns with only `version` set (nonce and proof zero, `proved`
    // false), so the caller can refuse it by version rather than as malformed.
    if (hello.version != kProtocolVersion) return hello;
    r.raw(hello.nonce.data(), hello.nonce.size());
    const uint8_t proofSize = r.u8();
    // Only a proof length of 0 or kProofSize is accepted, and done() then refuses any trailing
    // bytes.
    if (proofSize == kProofSize) r.raw(hello.proof.data(), hello.proof.size());
    else if (proofSize != 0) r.fail();
    if (!r.done()) return std::nullopt;
    hello.proved = proofSize != 0;
    return hello;
}

std::vector<uint8_t> AuthOkPayload(std::string_view key, const Nonce& clientNonce, const Nonce& serverNonce)
{
    WireWriter w;
    w.u8(static_cast<uint8_t>(Op::AuthOk));
    if (key.empty()) {
        w.u8(0);
    } else {
        const Proof proof = MakeServerProof(key, clientNonce, serverNonce);
        w.u8(static_cast<uint8_t>(proof.size()));
        w.raw(proof.data(), proof.size());
    }
    return w.bytes();
}

std::vector<uint8_t> ConfirmPayload()
{
    return {static_cast<uint8_t>(Op::Confirm)};
}

std::vector<uint8_t> AdmittedPayload()
{
    return {static_cast<uint8_t>(Op::Admitted)};
}

std::vector<uint8_t> BusyPayload()
{
    return {static_cast<uint8_t>(Op::Busy)};
}

ConnectionKeys::ConnectionKeys(std::string_view key, const Nonce& serverNonce, const Nonce& clientNonce, Role self)
{
    static constexpr char keysLabel[] = "morva camera connection v2";
    static constexpr char toServer[] = "client to server";
    static constexpr char toClient[] = "server to client";
    Digest master{}, up{}, down{};
    // Keys that could not be derived would be guessable: such keys accept no frame.
    broken_ = !hmac(bytesOf(key.data()), key.size(),
                    {{bytesOf(keysLabel), sizeof keysLabel - 1},
                     {serverNonce.data(), serverNonce.size()},
                     {clientNonce.data(), clientNonce.size()}},
                    master) ||
              !hmac(master.data(), master.size(), {{bytesOf(toServer), sizeof toServer - 1}}, up) ||
              !hmac(master.data(), master.size(), {{bytesOf(toClient), sizeof toClient - 1}}, down);
    // The client sends under `up` and receives under `down`, and the server does the reverse. Each
    // side's send key is the other's receive key, so a frame from one direction cannot be passed
    // off in the other.
    sendKey_ = self == Role::Client ? up : down;
    receiveKey_ = self == Role::Client ? down : up;
}

std::vector<uint8_t> ConnectionKeys::Seal(std::vector<uint8_t> payload)
{
    // The tag goes after the payload; Open takes it from the end.
    const Digest tag = SealParts({{payload.data(), payload.size()}});
    payload.insert(payload.end(), tag.begin(), tag.end());
    return payload;
}

std::array<uint8_t, kTagSize> ConnectionKeys::SealParts(std::initializer_list<std::pair<const uint8_t*, size_t>> parts)
{
    Digest tag{};
    // sent_ advances with every sealed frame, so frames must reach the peer in the order they were
    // sealed, each exactly once, or the peer's count no longer matches.
    frameTag(sendKey_, sent_++, parts, tag);
    return tag;
}

bool ConnectionKeys::Open(std::vector<uint8_t>& frame)
{
    // A frame needs at least one payload byte besides its tag. Any failure sets broken_ for good,
    // so later frames are refused even if genuine.
    if (broken_ || frame.size() <= kTagSize) {
        broken_ = true;
        frame.clear();
        return false;
    }
    const size_t n = frame.size() - kTagSize;
    Digest tag{};
    if (!frameTag(receiveKey_, received_, {{frame.data(), n}}, tag) || CRYPTO_memcmp(tag.data(), frame.data() + n, kTagSize) != 0) {
        broken_ = true;
        frame.clear();
        return false;
    }
    // received_ advances only after a frame checks out.
    ++received_;
    frame.resize(n);
    return true;
}

// ---- Addresses -----------------------------------------------------------------------------

std::optional<HostPort> ParseHostPort(std::string_view text)
{
    HostPort hp;
    std::string_view portText;
    // Brackets allow an IPv6 host with a port: "[::1]:8080" gives host ::1 and port 8080, "[::1]"
    // only the host, and "[::1]:" is refused.
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        hp.host = std::string(text.substr(1, close - 1));
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            portText = rest.substr(1);
            if (portText.empty()) return std::nullopt;
        }
    } else {
        size_t colon = text.find(':');
        // Two or more colons without brackets count as a bare IPv6 host: "fe80::1" is taken whole
        // and keeps HostPort's default port.
        if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
            hp.host = std::string(text);  // a bare IPv6 address, no port
        } else if (colon != std::string_view::npos) {
            // "cam:5000" gives host cam and port 5000; "cam:" is refused.
            hp.host = std::string(text.substr(0, colon));
            portText = text.substr(colon + 1);
            if (portText.empty()) return std::nullopt;
        } else {
            hp.host = std::string(text);
        }
    }
    if (hp.host.empty()) return std::nullopt;
    // With no port text the default port stays. An explicit port 0 is refused.
    if (!portText.empty() && (!ParsePort(portText, hp.port) || hp.port == 0)) return std::nullopt;
    return hp;
}

bool ParsePort(std::string_view text, uint16_t& port)
{
    if (text.empty()) return false;
    unsigned long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
        // The check after each digit fails "65536" at its last digit and keeps a long run of
        // digits from overflowing v.
        if (v > 65535) return false;
    }
    port = static_cast<uint16_t>(v);
    return true;
}

// ---- Sockets -------------------------------------------------------------------------------

Socket::~Socket()
{
    close();
}

Socket& Socket::operator=(Socket&& o) noexcept
{
    // Guards against self-move, which would otherwise close the descriptor it is about to keep.
    if (this != &o) {
        close();
        fd_ = o.release();
    }
    return *this;
}

int Socket::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Socket::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Socket::shutdown()
{
    // Ends both directions but keeps the descriptor open and owned; only close() or the destructor
    // releases it.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

int MillisecondsLeft(Clock::time_point deadline)
{
    // Rounding up makes a deadline 0.3 ms away wait 1 ms instead of returning 0. The cap keeps the
    // value within poll's int; waitReady loops for longer waits.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 1000000 ? 1000000 : static_cast<int>(left);
}

Clock::time_point Later(Clock::time_point t, std::chrono::milliseconds d)
{
    // A non-positive duration leaves t unchanged, and a sum that would pass time_point::max
    // saturates at max instead of overflowing.
    if (d.count() <= 0) return t;
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - t);
    return d >= room ? Clock::time_point::max() : t + d;
}

namespace {

// Waits until the descriptor is ready for `events` or the deadline passes.
bool waitReady(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        // A passed deadline gives poll a zero wait, so it only checks once. Error and hang-up
        // states also count as ready, so the next send or recv reports them. A poll that times out
        // early, because of the cap, loops until the clock passes the deadline.
        int r = ::poll(&p, 1, MillisecondsLeft(deadline));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
        if (Clock::now() >= deadline) return false;
    }
}

// How often a writer waiting for room looks whether its peer took anything.
constexpr auto kLookAgain = std::chrono::milliseconds(50);

// How long a transfer may take: until a fixed deadline, or (with a stall time) for as long as
// bytes keep moving, each one moving the deadline on.
struct Pace {
    Clock::time_point deadline;
    std::chrono::milliseconds stall{0};
    void moved()
    {
        // With stall 0 the deadline stays fixed; otherwise each movement restarts the stall window
        // from now.
        if (stall.count() > 0) deadline = Clock::now() + stall;
    }
};

// Waits for room to write. The system tells of room only once much of a large send buffer has
// gone, so a peer that reads slowly but steadily is seen to move by the bytes still queued.
bool waitWritable(int fd, Pace& pace)
{
    int queued = -1;
    // SIOCOUTQ gives the bytes still waiting in the send queue. If it fails, queued stays -1 and
    // the first comparison is skipped.
    if (pace.stall.count() > 0) ::ioctl(fd, SIOCOUTQ, &queued);
    for (;;) {
        // With a stall, poll runs in 50 ms slices so the queue can be sampled between them. For
        // example, with a 2 s stall, a queue that falls from 300000 to 250000 bytes between slices
        // pushes the deadline 2 s on.
        const Clock::time_point slice = pace.stall.count() > 0 ? std::min(pace.deadline, Clock::now() + kLookAgain) : pace.deadline;
        if (waitReady(fd, POLLOUT, slice)) return true;
        if (Clock::now() >= pace.deadline) return false;
        int now = -1;
        // Only a shrinking queue counts as progress; a queue that stays the same or grows leaves
        // the deadline where it was.
        if (queued >= 0 && ::ioctl(fd, SIOCOUTQ, &now) == 0 && now < queued) pace.moved();
        queued = now;
    }
}

bool writeAll(int fd, const uint8_t* p, size_t n, Pace& pace)
{
    while (n > 0) {
        // MSG_NOSIGNAL makes writing to a closed peer fail with an error instead of raising
        // SIGPIPE.
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            pace.moved();
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitWritable(fd, pace)) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool readAll(int fd, uint8_t* p, size_t n, Pace& pace)
{
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r > 0) {
            p += r;
            n -= static_cast<size_t>(r);
            pace.moved();
            continue;
        }
        if (r == 0) return false;  // the peer closed
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The deadline moves only through pace.moved() when bytes arrive, so a silent peer
            // ends the read at the current deadline.
            if (!waitReady(fd, POLLIN, pace.deadline)) return false;
            continue;
        }
        return false;
    }
    return true;
}

// A frame's length prefix, then its payload. The payload grows with what has come (doubling from
// a small start), never to what the prefix merely announces.
bool readFrame(int fd, std::vector<uint8_t>& payload, uint32_t maxSize, Pace& pace)
{
    payload.clear();
    uint8_t head[4];
    if (!readAll(fd, head, 4, pace)) return false;
    const uint32_t n = FrameLength(head);
    // Empty frames and frames over maxSize are refused before anything is allocated.
    if (n == 0 || n > maxSize) return false;
    constexpr size_t kFirstPiece = 64 * 1024;
    size_t have = 0;
    while (have < n) {
        // For n = 300000, reads end at 65536, 131072, 262144 and then 300000. A peer that
        // announces a large length but sends little only grows the buffer to at most twice what it
        // actually sent.
        const size_t next = std::min<size_t>(n, std::max(kFirstPiece, 2 * have));
        payload.resize(next);
        if (!readAll(fd, payload.data() + have, next - have, pace)) {
            payload.clear();
            return false;
        }
        have = next;
    }
    return true;
}

bool writeFrame(const Socket& s, std::initializer_list<std::pair<const uint8_t*, size_t>> parts, Pace pace)
{
    size_t size = 0;
    for (const auto& part : parts) size += part.second;
    // An empty frame is refused here just as readFrame refuses one, and a size over 32 bits cannot
    // be put in the prefix.
    if (!s.valid() || size == 0 || size > UINT32_MAX) return false;
    uint8_t head[4];
    PutFrameLength(static_cast<uint32_t>(size), head);
    // The prefix and each part go out by separate writes under one Pace, so the parts are never
    // copied into one buffer.
    if (!writeAll(s.fd(), head, 4, pace)) return false;
    for (const auto& [data, length] : parts)
        if (!writeAll(s.fd(), data, length, pace)) return false;
    return true;
}

} // namespace

bool WriteFrame(const Socket& s, const std::vector<uint8_t>& payload, Clock::time_point deadline)
{
    // A fixed deadline: the write ends when it passes, however fast bytes are moving.
    return writeFrame(s, {{payload.data(), payload.size()}}, Pace{deadline});
}

bool WriteFrame(const Socket& s, std::initializer_list<std::pair<const uint8_t*, size_t>> parts,
                std::chrono::milliseconds stall)
{
    // The deadline starts `stall` from now and moves on with every byte moved, so a steady peer is
    // never cut off, while one that stops for `stall` ends the write.
    return writeFrame(s, parts, Pace{Clock::now() + stall, stall});
}

bool ReadFrame(const Socket& s, std::vector<uint8_t>& payload, uint32_t maxSize, Clock::time_point startBy,
               std::chrono::milliseconds whole)
{
    payload.clear();
    // `startBy` bounds only the wait for the first byte. Once bytes are ready, `whole` bounds the
    // entire frame from that moment.
    if (!s.valid() || !waitReady(s.fd(), POLLIN, startBy)) return false;
    return ReadFrame(s, payload, maxSize, Clock::now() + whole);
}

bool ReadFrame(const Socket& s, std::vector<uint8_t>& payload, uint32_t maxSize, Clock::time_point deadline)
{
    payload.clear();
    Pace pace{deadline};
    return s.valid() && readFrame(s.fd(), payload, maxSize, pace);
}

}  // namespace camremote
