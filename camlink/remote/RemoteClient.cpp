#include "RemoteClient.h"

#include <unistd.h>

#include <climits>

namespace camremote {

namespace {
// Hello: op, magic, version, flags, nonce. AuthOk: op, proof length, proof.
constexpr uint32_t kMaxHandshakeFrame = 64;
// Answers other than the data: op, status, a few integers and at most one identification.
constexpr uint32_t kMaxSmallAnswer = 64 + kMaxIdLength;
} // namespace

std::unique_ptr<RemoteConnection> RemoteConnection::Open(const std::string& hostPort, const ClientOptions& options,
                                                         std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return nullptr;
    };
    auto to = ParseHostPort(hostPort);
    if (!to) return fail("not a computer name: \"" + hostPort + "\"");
    Socket s = ConnectTcp(*to, options.connectTimeout, error);
    if (!s.valid()) return nullptr;

    const Clock::time_point deadline = Clock::now() + options.connectTimeout;
    std::vector<uint8_t> frame;
    if (!ReadFrame(s, frame, kMaxHandshakeFrame, deadline)) return fail("no greeting from the camera server at " + hostPort);
    WireReader hello(frame);
    char magic[4] = {};
    uint8_t op = hello.u8();
    hello.raw(magic, sizeof magic);
    uint16_t version = hello.u16();
    uint8_t flags = hello.u8();
    Nonce serverNonce{};
    hello.raw(serverNonce.data(), serverNonce.size());
    if (!hello.done() || op != static_cast<uint8_t>(Op::Hello) || std::string_view(magic, 4) != std::string_view(kHelloMagic, 4))
        return fail(hostPort + " is not a camera server");
    if (version != kProtocolVersion) return fail("the camera server at " + hostPort + " speaks another protocol version");
    const bool serverWantsProof = flags & kHelloAuthRequired;
    if (serverWantsProof && options.key.empty())
        return fail("the camera server at " + hostPort + " asks for the shared key, and none is set here");

    Nonce clientNonce{};
    if (!MakeNonce(clientNonce)) return fail("no random numbers for the key proof");
    WireWriter auth;
    auth.u8(static_cast<uint8_t>(Op::Auth));
    auth.raw(clientNonce.data(), clientNonce.size());
    if (options.key.empty()) {
        auth.u8(0);
    } else {
        Proof proof = MakeProof(options.key, Role::Client, serverNonce, clientNonce);
        auth.u8(static_cast<uint8_t>(proof.size()));
        auth.raw(proof.data(), proof.size());
    }
    if (!WriteFrame(s, auth.bytes(), deadline) || !ReadFrame(s, frame, kMaxHandshakeFrame, deadline))
        return fail("the camera server at " + hostPort + " did not answer the key proof");
    WireReader answer(frame);
    op = answer.u8();
    if (op == static_cast<uint8_t>(Op::AuthRefused)) return fail("the camera server at " + hostPort + " refused the key proof");
    if (op == static_cast<uint8_t>(Op::Busy))
        return fail("the camera server at " + hostPort + " serves as many clients as it can; try again later");
    uint8_t proofSize = answer.u8();
    Proof serverProof{};
    if (op != static_cast<uint8_t>(Op::AuthOk) || (proofSize != 0 && proofSize != kProofSize))
        return fail(hostPort + " is not a camera server");
    if (proofSize) answer.raw(serverProof.data(), serverProof.size());
    if (!answer.done()) return fail(hostPort + " is not a camera server");
    // Holding the key, we talk only to a server that proves it holds the same one.
    if (!options.key.empty() &&
        (proofSize == 0 || !ProofsEqual(serverProof, MakeProof(options.key, Role::Server, clientNonce, serverNonce))))
        return fail("the camera server at " + hostPort + " could not prove the shared key");

    return std::unique_ptr<RemoteConnection>(new RemoteConnection(
        std::move(s), ConnectionKeys(options.key, serverNonce, clientNonce, Role::Client), options));
}

bool RemoteConnection::call(Op op, const WireWriter& request, std::vector<uint8_t>& answer, uint32_t maxAnswer)
{
    if (broken_) return false;
    // A server that sends a byte now and then inside every pause would hold a bound on pauses for
    // ever: the call as a whole has its time-out, and only samples get more, at the floor rate.
    // A pause as long as the time-out still ends any call, so a link that died is seen as soon.
    CallBounds bounds;
    bounds.deadline = Later(Clock::now(), callTimeout_);
    bounds.small = kMaxSmallAnswer + static_cast<uint32_t>(kTagSize);
    bounds.floorRate = floorRate_;
    bounds.stall = callTimeout_;
    bounds.endBy = endBy_;
    bounds.wake = wake_;
    const std::vector<uint8_t> sealed = keys_.Seal(request.bytes());
    if (!WriteRequest(socket_, sealed, bounds) ||
        !ReadAnswer(socket_, answer, maxAnswer + static_cast<uint32_t>(kTagSize), bounds) || !keys_.Open(answer) ||
        answer.size() < 2 || answer[0] != (static_cast<uint8_t>(op) | kAnswerBit)) {
        broken_ = true;
        socket_.close();
        return false;
    }
    return answer[1] == 1;  // the server ran the call
}

namespace {
WireWriter request(Op op, int32_t index)
{
    WireWriter w;
    w.u8(static_cast<uint8_t>(op));
    w.i32(index);
    return w;
}
} // namespace

bool RemoteConnection::Init(int32_t value, int32_t& countOrIndex, int32_t& result)
{
    WireWriter w;
    w.u8(static_cast<uint8_t>(Op::Init));
    w.i32(value);
    w.i32(countOrIndex);
    std::vector<uint8_t> a;
    if (!call(Op::Init, w, a, kMaxSmallAnswer)) return false;
    WireReader r(a.data() + 2, a.size() - 2);
    int32_t c = r.i32();
    int32_t res = r.i32();
    if (!r.done()) return false;
    countOrIndex = c;
    result = res;
    return true;
}

bool RemoteConnection::HitTest(int32_t index, int32_t& result)
{
    std::vector<uint8_t> a;
    if (!call(Op::HitTest, request(Op::HitTest, index), a, kMaxSmallAnswer)) return false;
    WireReader r(a.data() + 2, a.size() - 2);
    int32_t res = r.i32();
    if (!r.done()) return false;
    result = res;
    return true;
}

bool RemoteConnection::Reset(int32_t index, const std::string& computer, int32_t& result)
{
    WireWriter w = request(Op::Reset, index);
    w.text(computer.substr(0, kMaxNameLength));
    std::vector<uint8_t> a;
    if (!call(Op::Reset, w, a, kMaxSmallAnswer)) return false;
    WireReader r(a.data() + 2, a.size() - 2);
    int32_t res = r.i32();
    if (!r.done()) return false;
    result = res;
    return true;
}

bool RemoteConnection::StartWaitMeasuring(int32_t index, int32_t& busy, const std::string& computer,
                                          const ParamArray& params, int32_t& result)
{
    WireWriter w = request(Op::StartWaitMeasuring, index);
    w.i32(busy);
    w.text(computer.substr(0, kMaxNameLength));
    WriteParams(w, params);
    std::vector<uint8_t> a;
    if (!call(Op::StartWaitMeasuring, w, a, kMaxSmallAnswer)) return false;
    WireReader r(a.data() + 2, a.size() - 2);
    int32_t b = r.i32();
    int32_t res = r.i32();
    if (!r.done()) return false;
    busy = b;
    result = res;
    return true;
}

bool RemoteConnection::GetMeasureData(int32_t index, int32_t& status, std::vector<int32_t>& data, uint32_t maxSamples,
                                      int32_t& result)
{
    data.clear();
    if (maxSamples > kMaxSamples) maxSamples = kMaxSamples;
    std::vector<uint8_t> a;
    // op, status byte, status, result, count, samples: no answer longer than the samples asked
    // for is read, and what it announces takes no memory before it has come.
    if (!call(Op::GetMeasureData, request(Op::GetMeasureData, index), a, kDataAnswerHead + 4 * maxSamples)) return false;
    WireReader r(a.data() + 2, a.size() - 2);
    int32_t st = r.i32();
    int32_t res = r.i32();
    uint32_t n = r.u32();
    if (!r.ok() || n > maxSamples || r.remaining() != static_cast<size_t>(n) * 4) return false;
    data.resize(n);
    SamplesFromWire(a.data() + kDataAnswerHead, n, data.data());
    status = st;
    result = res;
    return true;
}

bool RemoteConnection::GetID(int32_t index, std::string& id, int32_t& result)
{
    std::vector<uint8_t> a;
    if (!call(Op::GetID, request(Op::GetID, index), a, kMaxSmallAnswer)) return false;
    WireReader r(a.data() + 2, a.size() - 2);
    std::string text = r.text(kMaxIdLength);
    int32_t res = r.i32();
    if (!r.done()) return false;
    id = std::move(text);
    result = res;
    return true;
}

std::string ComputerName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

}  // namespace camremote
