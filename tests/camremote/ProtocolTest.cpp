// The remote camera protocol: the typed parameter array, frames, addresses, the key proof and
// the tags of the frames after it.
#include "RemoteProtocol.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

using namespace camremote;
using namespace std::chrono_literals;

namespace {

// Each element gets its own repeated-byte word before the overrides below, so an element that
// swaps places or shifts on the wire shows at once: element 0 gets 0x01010101, element 1 gets
// 0x02020202, element 6 would get 0x07070707 before being set to 3.
std::array<uint32_t, kParamCount> sampleWords()
{
    std::array<uint32_t, kParamCount> w{};
    for (size_t e = 0; e < kParamCount; ++e) w[e] = static_cast<uint32_t>(0x01010101u * (e + 1));
    // Copies a float's bit pattern into the word with memcpy, so the word reads back as that
    // Single without casting between pointer types.
    auto real = [&](size_t e, float f) { std::memcpy(&w[e], &f, 4); };
    w[2] = 1024;           // Pixels
    w[3] = 1;              // Rows
    w[6] = 3;              // Scans
    real(7, 2.0f);         // PrescanWait
    real(8, 12.5f);        // Exposure
    real(9, -0.25f);       // Reserved9 as a Single
    w[11] = 0x00ABCD01u;   // Flag: only its byte counts
    w[14] = static_cast<uint32_t>(-3);  // a strip's Left
    real(49, 0.1f);        // ShortIntegration
    return w;
}

// Writes the array, then reads it back from those same bytes. `ok` is true only when reading
// succeeded and used every byte, so leftover bytes count as a failure too. On failure it still
// returns a default array that can be indexed, so callers must check `ok`.
ParamArray throughTheWire(const ParamArray& a, bool* ok)
{
    WireWriter w;
    WriteParams(w, a);
    WireReader r(w.bytes());
    auto back = ReadParams(r);
    *ok = back.has_value() && r.done();
    return back.value_or(ParamArray{});
}

} // namespace

// Checks ParamTypeOf for each listed element. A field held as a Single in the record, such as
// element 7, travels as F64, and the flag at 11 travels as I32.
TEST(RemoteParams, EachElementTravelsWithTheTypeOfItsField)
{
    const struct {
        size_t element;
        ParamType type;
    } cases[] = {{0, ParamType::U32},  {1, ParamType::I32},  {2, ParamType::I32},  {3, ParamType::I32},
                 {4, ParamType::U32},  {5, ParamType::U32},  {6, ParamType::I32},  {7, ParamType::F64},
                 {8, ParamType::F64},  {9, ParamType::F64},  {10, ParamType::U32}, {11, ParamType::I32},
                 {12, ParamType::U32}, {13, ParamType::I32}, {14, ParamType::I32}, {45, ParamType::I32},
                 {46, ParamType::I32}, {47, ParamType::U32}, {48, ParamType::U32}, {49, ParamType::F64},
                 {50, ParamType::U32}, {54, ParamType::U32}};
    for (const auto& c : cases) EXPECT_EQ(ParamTypeOf(c.element), c.type) << "element " << c.element;
}

// Round trip from words to a ParamArray, across the wire and back to words. 12.5 and -0.25 are
// exact as both float and double, so the double comparisons are exact.
TEST(RemoteParams, RecordValuesSurviveTheWireExactly)
{
    const auto words = sampleWords();
    ParamArray a = ParamsFromWords(words);
    EXPECT_DOUBLE_EQ(a[8].d, 12.5);
    EXPECT_DOUBLE_EQ(a[9].d, -0.25);
    EXPECT_EQ(a[11].i, 1);  // the byte's value
    EXPECT_EQ(a[14].i, -3);
    EXPECT_EQ(a[0].u, words[0]);

    bool ok = false;
    auto back = WordsFromParams(throughTheWire(a, &ok));
    ASSERT_TRUE(ok);
    for (size_t e = 0; e < kParamCount; ++e) {
        // Element 11 is the one exception: ParamsFromWords kept only its low byte (0x00ABCD01
        // becomes 1), so the word that comes back is 1, not the original.
        if (e == 11)
            EXPECT_EQ(back[e], 1u);
        else
            EXPECT_EQ(back[e], words[e]) << "element " << e;
    }
}

TEST(RemoteParams, ArraysOutOfFormAreRefused)
{
    const ParamArray good = ParamsFromWords(sampleWords());
    WireWriter w;
    WriteParams(w, good);
    const std::vector<uint8_t> bytes = w.bytes();

    // A refusal counts only when ReadParams returns nothing and the reader is also marked failed.
    auto refused = [](std::vector<uint8_t> b) {
        WireReader r(b);
        return !ReadParams(r).has_value() && !r.ok();
    };
    // 54 elements announced
    auto shortCount = bytes;
    // Overwrites the first byte of the count that leads the encoding, so the count no longer
    // covers every element.
    shortCount[0] = 54;
    EXPECT_TRUE(refused(shortCount));
    // cut off in the middle
    EXPECT_TRUE(refused(std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2)));
    // element 0 sent as a real
    auto wrongTag = bytes;
    // Byte 4 follows the count and is taken here as element 0's type tag. Element 0 is U32, so F64
    // there must be refused.
    wrongTag[4] = static_cast<uint8_t>(ParamType::F64);
    EXPECT_TRUE(refused(wrongTag));

    ParamArray flag = good;
    // The flag element holds a byte, so 256 is out of its range. WriteParams still writes it, and
    // refusal must come from the reading side.
    flag[11].i = 256;
    WireWriter wf;
    WriteParams(wf, flag);
    EXPECT_TRUE(refused(wf.bytes()));

    ParamArray huge = good;
    // 1e300 is far beyond the largest float (about 3.4e38), so it cannot be narrowed back into a
    // Single.
    huge[8].d = 1e300;  // no Single holds it
    WireWriter wh;
    WriteParams(wh, huge);
    EXPECT_TRUE(refused(wh.bytes()));
}

TEST(RemoteWire, ReadersRefuseWhatRunsPastTheMessage)
{
    WireWriter w;
    w.text("camera");
    std::vector<uint8_t> b = w.bytes();
    {
        WireReader r(b);
        // "camera" is 6 bytes, within the limit of 10, and reading it uses the whole message.
        EXPECT_EQ(r.text(10), "camera");
        EXPECT_TRUE(r.done());
    }
    {
        WireReader r(b);
        r.text(5);  // longer than allowed
        EXPECT_FALSE(r.ok());
    }
    // Raises the first byte of the length prefix so that it claims more bytes than the message
    // holds.
    b[0] = 200;  // a length beyond the message
    WireReader r(b);
    r.text(1000);
    EXPECT_FALSE(r.ok());
    // Once failed, the reader stays failed and yields 0 for later reads instead of reading on.
    EXPECT_EQ(r.u32(), 0u);
}

namespace {
// A connected pair of non-blocking local stream sockets. Non-blocking matters because ReadFrame
// ends its waits at deadlines.
struct Pair {
    Socket a, b;
    Pair()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
        a = Socket(fds[0]);
        b = Socket(fds[1]);
    }
};
// Far longer than any of these transfers takes, however loaded the machine.
auto soon()
{
    return Clock::now() + 20s;
}
} // namespace

TEST(RemoteWire, FramesCarryTheirPayloadWhole)
{
    Pair p;
    // 70000 bytes with a repeating pattern (k*7 modulo 256), so a lost, doubled or misordered
    // chunk shows in the comparison.
    std::vector<uint8_t> payload(70000);
    for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(k * 7);
    // Written from another thread while this one reads, so neither side has to fit the whole frame
    // into the socket buffers at once.
    std::thread writer([&] { EXPECT_TRUE(WriteFrame(p.a, payload, soon())); });
    std::vector<uint8_t> got;
    // The limit of 100000 is above the payload's 70000 bytes, so the size check passes.
    EXPECT_TRUE(ReadFrame(p.b, got, 100000, soon()));
    writer.join();
    EXPECT_EQ(got, payload);
}

TEST(RemoteWire, FrameReaderRefusesLengthsOutOfBoundsAndGivesUpAtTheDeadline)
{
    const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t zero[4] = {0, 0, 0, 0};
    const uint8_t tenButThree[7] = {10, 0, 0, 0, 1, 2, 3};
    std::vector<uint8_t> got;
    {
        Pair p;
        ASSERT_EQ(::send(p.a.fd(), huge, 4, 0), 4);
        // A length of 0xFFFFFFFF is over the 4096 limit; the frame is refused without filling
        // `got`.
        EXPECT_FALSE(ReadFrame(p.b, got, 4096, soon()));
        EXPECT_TRUE(got.empty());
    }
    {
        Pair p;
        ASSERT_EQ(::send(p.a.fd(), zero, 4, 0), 4);
        // A frame of zero length is refused as well.
        EXPECT_FALSE(ReadFrame(p.b, got, 4096, soon()));
    }
    {
        Pair p;  // the peer closes in the middle of a frame
        // The prefix, little-endian as RawClient::framed builds it, announces 10 bytes, but only 3
        // follow before the close.
        ASSERT_EQ(::send(p.a.fd(), tenButThree, 7, 0), 7);
        p.a.close();
        EXPECT_FALSE(ReadFrame(p.b, got, 4096, soon()));
    }
    {
        Pair p;  // the peer says nothing
        auto start = Clock::now();
        EXPECT_FALSE(ReadFrame(p.b, got, 4096, Clock::now() + 50ms));
        // A silent peer ends the read no earlier than its deadline.
        EXPECT_GE(Clock::now() - start, 50ms);
    }
}

// A port must be 1 to 65535 and all digits. An IPv6 address needs brackets to carry a port, while
// a bare "::1" is taken whole as the host with the default port.
TEST(RemoteAddress, HostAndPortFromTheComputerName)
{
    const struct {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"labpc", true, "labpc", kDefaultPort},
        {"labpc:5000", true, "labpc", 5000},
        {"192.168.1.7:65535", true, "192.168.1.7", 65535},
        {"[::1]:6000", true, "::1", 6000},
        {"[fe80::1]", true, "fe80::1", kDefaultPort},
        {"::1", true, "::1", kDefaultPort},
        {"", false, "", 0},
        {":5000", false, "", 0},
        {"labpc:", false, "", 0},
        {"labpc:0", false, "", 0},
        {"labpc:65536", false, "", 0},
        {"labpc:50x", false, "", 0},
        {"[::1", false, "", 0},
        {"[::1]x", false, "", 0},
    };
    for (const auto& c : cases) {
        auto hp = ParseHostPort(c.text);
        ASSERT_EQ(hp.has_value(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(hp->host, c.host) << c.text;
        EXPECT_EQ(hp->port, c.port) << c.text;
    }
}

TEST(RemoteProof, ProofsDependOnKeySideAndNonces)
{
    Nonce a{}, b{};
    ASSERT_TRUE(MakeNonce(a));
    ASSERT_TRUE(MakeNonce(b));
    // Two fresh random nonces are expected to differ.
    EXPECT_NE(a, b);
    const Proof client = MakeClientProof("shared key", a);
    EXPECT_TRUE(ProofsEqual(client, MakeClientProof("shared key", a)));
    EXPECT_FALSE(ProofsEqual(client, MakeClientProof("shared kez", a)));
    EXPECT_FALSE(ProofsEqual(client, MakeClientProof("shared key", b)));
    const Proof server = MakeServerProof("shared key", a, b);
    EXPECT_TRUE(ProofsEqual(server, MakeServerProof("shared key", a, b)));
    EXPECT_FALSE(ProofsEqual(server, MakeServerProof("shared kez", a, b)));
    EXPECT_FALSE(ProofsEqual(server, MakeServerProof("shared key", b, a)));
    // A server proof built over (a, a) still differs from the client proof over a, so a client's
    // proof cannot be sent back as the server's.
    EXPECT_FALSE(ProofsEqual(client, MakeServerProof("shared key", a, a)));
}

// The first frame is mutated one way at a time through `with` (one byte replaced), `cut` (first n
// bytes kept) and `longer` (one byte appended). Offset 5 holds the version's low byte, and 7 bytes
// cover an older peer's frame up to its version.
TEST(RemoteProof, ClientsFirstFrameIsReadOnlyWhole)
{
    Nonce nonce{};
    ASSERT_TRUE(MakeNonce(nonce));
    const auto proved = ClientHelloPayload("shared key", nonce);
    const auto keyless = ClientHelloPayload("", nonce);
    auto with = [](std::vector<uint8_t> b, size_t at, uint8_t value) {
        b.at(at) = value;
        return b;
    };
    auto cut = [](std::vector<uint8_t> b, size_t n) { return std::vector<uint8_t>(b.begin(), b.begin() + static_cast<long>(n)); };
    auto longer = [](std::vector<uint8_t> b) {
        b.push_back(0);
        return b;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> payload;
        bool read;
        uint16_t version;
        bool carriesProof;
    } cases[] = {
        {"with a proof", proved, true, kProtocolVersion, true},
        {"without a key", keyless, true, kProtocolVersion, false},
        {"of an older version", cut(with(proved, 5, kProtocolVersion - 1), 7), true, kProtocolVersion - 1, false},
        {"of a newer version, whatever follows", with(proved, 5, kProtocolVersion + 1), true, kProtocolVersion + 1, false},
        {"another op", with(proved, 0, static_cast<uint8_t>(Op::Hello)), false, 0, false},
        {"another magic", with(proved, 1, 'X'), false, 0, false},
        {"a proof of 31 bytes", cut(with(proved, 39, 31), proved.size() - 1), false, 0, false},
        {"cut in the proof", cut(proved, proved.size() - 1), false, 0, false},
        {"a byte too many", longer(proved), false, 0, false},
        {"cut in the version", cut(proved, 6), false, 0, false},
    };
    for (const auto& c : cases) {
        const auto hello = ReadClientHello(c.payload.data(), c.payload.size());
        ASSERT_EQ(hello.has_value(), c.read) << c.name;
        if (!hello) continue;
        EXPECT_EQ(hello->version, c.version) << c.name;
        EXPECT_EQ(hello->proved, c.carriesProof) << c.name;
        // For other versions only the version is read, so the nonce and proof are compared only at
        // the current one.
        if (c.version != kProtocolVersion) continue;
        EXPECT_EQ(hello->nonce, nonce) << c.name;
        if (c.carriesProof) {
            EXPECT_TRUE(ProofsEqual(hello->proof, MakeClientProof("shared key", nonce))) << c.name;
        }
    }
}

// ---- Frames after the handshake -------------------------------------------------------------

namespace {
// Two ConnectionKeys from the same key and nonces, one per role, so what one side seals the other
// can open.
struct BothEnds {
    Nonce server{}, client{};
    std::optional<ConnectionKeys> atServer, atClient;
    explicit BothEnds(const std::string& key)
    {
        MakeNonce(server);
        MakeNonce(client);
        atServer.emplace(key, server, client, Role::Server);
        atClient.emplace(key, server, client, Role::Client);
    }
};

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b)
{
    return b;
}
} // namespace

TEST(ConnectionKeys, FramesOpenInTheirOrderAndInTheirDirectionOnly)
{
    BothEnds s("the shared key of the lab");
    const auto request = bytes({0x11, 0, 0, 0, 0});
    // Seal appends a tag of kTagSize bytes. The tag covers a sequence number (see the HMAC test
    // below), so the same request sealed twice yields two different frames.
    auto first = s.atClient->Seal(request);
    auto second = s.atClient->Seal(request);
    ASSERT_EQ(first.size(), request.size() + kTagSize);
    EXPECT_NE(first, second);  // the same request twice travels as two different frames
    auto opened = first;
    ASSERT_TRUE(s.atServer->Open(opened));
    EXPECT_EQ(opened, request);
    opened = second;
    ASSERT_TRUE(s.atServer->Open(opened));
    EXPECT_EQ(opened, request);
    auto answer = s.atServer->Seal(bytes({0x91, 1, 1, 0, 0, 0}));
    auto copy = answer;
    ASSERT_TRUE(s.atClient->Open(copy));
    EXPECT_EQ(copy, bytes({0x91, 1, 1, 0, 0, 0}));

    // The server has taken two requests; what comes third is replayed, reflected or another
    // connection's.
    BothEnds other("the shared key of the lab");
    other.atClient->Seal(request);
    other.atClient->Seal(request);
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
    } cases[] = {{"first again", first}, {"second again", second}, {"reflected", answer},
                 {"another connection's", other.atClient->Seal(request)}};
    for (const auto& c : cases) {
        // Each case starts from a fresh server that has opened the two genuine frames, so it
        // expects sequence 2. The replays carry 0 and 1, the reflected answer carries the other
        // direction's key, and the other connection's frame comes from different nonces.
        ConnectionKeys atServer("the shared key of the lab", s.server, s.client, Role::Server);
        for (auto genuine : {first, second}) ASSERT_TRUE(atServer.Open(genuine));
        auto frame = c.frame;
        EXPECT_FALSE(atServer.Open(frame)) << c.name;
        // A failed Open leaves the frame empty.
        EXPECT_TRUE(frame.empty());
        // and the stream, once out of step, takes nothing any more, not even the genuine third
        ConnectionKeys atClient("the shared key of the lab", s.server, s.client, Role::Client);
        atClient.Seal(request);
        atClient.Seal(request);
        // The third genuine frame from a fresh client, sequence 2, is refused because the earlier
        // failure leaves the server stream refusing everything after it.
        auto third = atClient.Seal(request);
        EXPECT_FALSE(atServer.Open(third)) << c.name;
    }
}

TEST(ConnectionKeys, EveryAlteredBitAndEveryCutFailsTheFrame)
{
    const auto payload = bytes({0x13, 2, 0, 0, 0, 0xAA});
    BothEnds reference("the shared key of the lab");
    const auto sealed = reference.atClient->Seal(payload);
    for (size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        // A fresh receiver for each flipped bit, because a failed Open would leave a shared one
        // refusing everything after it.
        ConnectionKeys atServer("the shared key of the lab", reference.server, reference.client, Role::Server);
        auto frame = sealed;
        frame[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(atServer.Open(frame)) << "bit " << bit;
    }
    // Cuts to 0 bytes, 1 byte, exactly a tag's length, and one byte short.
    for (size_t n : {size_t{0}, size_t{1}, kTagSize, sealed.size() - 1}) {
        ConnectionKeys atServer("the shared key of the lab", reference.server, reference.client, Role::Server);
        auto frame = std::vector<uint8_t>(sealed.begin(), sealed.begin() + static_cast<long>(n));
        EXPECT_FALSE(atServer.Open(frame)) << n << " bytes";
    }
    ConnectionKeys wrongKey("the shared key of the lax", reference.server, reference.client, Role::Server);
    auto frame = sealed;
    EXPECT_FALSE(wrongKey.Open(frame));
    // The untouched frame opens under the right key, so each refusal above comes from the change
    // alone.
    ConnectionKeys rightKey("the shared key of the lab", reference.server, reference.client, Role::Server);
    frame = sealed;
    EXPECT_TRUE(rightKey.Open(frame));
}

// Master key = HMAC-SHA256(key, label, server nonce, client nonce). Each direction's key =
// HMAC(master, its direction text). Tag = HMAC(direction key, 8-byte little-endian sequence,
// 4-byte little-endian payload length, payload). The tag follows the payload, here at byte 5.
TEST(ConnectionKeys, TagIsTheHmacOfSequenceLengthAndPayloadUnderTheDirectionKey)
{
    // The wire format written out with OpenSSL's one-call HMAC, for a peer built from this text.
    auto mac = [](const std::vector<uint8_t>& key, const std::vector<uint8_t>& message) {
        std::vector<uint8_t> out(32);
        unsigned int len = 0;
        // An empty key passes "" rather than the data pointer of an empty vector, which may be
        // null.
        HMAC(EVP_sha256(), key.empty() ? "" : reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()),
             message.data(), message.size(), out.data(), &len);
        return out;
    };
    auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
    // Runs once with a key and once with an empty key, so the empty-key derivation is pinned down
    // too.
    for (const std::string key : {"the shared key of the lab", ""}) {
        BothEnds s(key);
        // Laid out whole before it is filled: GCC 12 takes two inserts into a growing vector for
        // a write past its end and warns.
        const std::vector<uint8_t> label = text("morva camera connection v2");
        std::vector<uint8_t> m(label.size() + s.server.size() + s.client.size());
        std::copy(s.client.begin(), s.client.end(),
                  std::copy(s.server.begin(), s.server.end(), std::copy(label.begin(), label.end(), m.begin())));
        const auto master = mac(std::vector<uint8_t>(key.begin(), key.end()), m);
        const auto up = mac(master, text("client to server"));
        const auto down = mac(master, text("server to client"));
        const auto payload = bytes({0x14, 0, 0, 0, 0});
        s.atClient->Seal(payload);  // sequence number 0
        const auto second = s.atClient->Seal(payload);
        // For the client's second frame: sequence 1 as 01 followed by seven zero bytes, then
        // length 5 as 05 00 00 00, then the 5 payload bytes.
        std::vector<uint8_t> tagged = {1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0};
        tagged.insert(tagged.end(), payload.begin(), payload.end());
        EXPECT_EQ(std::vector<uint8_t>(second.begin() + 5, second.end()), mac(up, tagged)) << '"' << key << '"';
        const auto answer = s.atServer->Seal(payload);
        // The server's first answer has sequence 0 and the same length, so only the first byte
        // changes.
        tagged[0] = 0;
        EXPECT_EQ(std::vector<uint8_t>(answer.begin() + 5, answer.end()), mac(down, tagged)) << '"' << key << '"';
    }
}

// ReadFrame here takes two times: the deadline by which a frame must begin, and how long a begun
// frame may take to finish.
TEST(RemoteWire, FrameOnceBegunMustArriveWholeWithinItsTime)
{
    const uint8_t half[6] = {10, 0, 0, 0, 1, 2};
    std::vector<uint8_t> got;
    {
        Pair p;  // nothing comes: the wait ends when a frame may no longer begin
        auto start = Clock::now();
        // With no byte sent, the read ends at the 50 ms start-by, not after the 10 s frame time.
        EXPECT_FALSE(ReadFrame(p.b, got, 4096, Clock::now() + 50ms, 10s));
        EXPECT_GE(Clock::now() - start, 50ms);
    }
    {
        Pair p;  // begun, never finished: the frame's own time ends it, not the later start-by
        ASSERT_EQ(::send(p.a.fd(), half, sizeof half, 0), 6);
        auto start = Clock::now();
        // 6 bytes of an announced 14 arrive. The 50 ms frame time ends the read long before the 60
        // s start-by; 30 s is only a loose bound.
        EXPECT_FALSE(ReadFrame(p.b, got, 4096, Clock::now() + 60s, 50ms));
        EXPECT_LT(Clock::now() - start, 30s);
    }
    {
        Pair p;  // begun late, finished in time
        std::thread writer([&] {
            std::this_thread::sleep_for(100ms);
            EXPECT_TRUE(WriteFrame(p.a, {7, 8, 9}, soon()));
        });
        // The first byte comes after about 100 ms, well within the start-by, and the whole frame
        // then arrives within its 10 s.
        EXPECT_TRUE(ReadFrame(p.b, got, 4096, Clock::now() + 60s, 10s));
        writer.join();
        EXPECT_EQ(got, bytes({7, 8, 9}));
    }
}
