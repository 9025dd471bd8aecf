#include "RemoteClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

namespace camremote {

namespace {
// Hello: op, magic, version, flags, nonce. AuthOk: op, proof length, proof.
constexpr uint32_t kMaxHandshakeFrame = 64;
// Answers other than the data: op, status, a few integers and at most one identification.
constexpr uint32_t kMaxSmallAnswer = 64 + kMaxIdLength;
// An answer of the right length for its request that does not hold what it must.
constexpr char kOutOfForm[] = "an answer out of form came";
// Between tries of a server that turned the connection away: a client that tries again at once
// would crowd the server like the connections that keep it out.
constexpr auto kTryAgainPause = std::chrono::milliseconds(20);
// Between tries of a server whose client places are all taken: doubling from the first pause up
// to this, so that a client waiting for a place costs the server little, yet sees one that comes
// free soon after.
constexpr auto kBusyPauseMost = std::chrono::milliseconds(160);
// Between tries of a server that proved the key and then let the connection go at its
// confirmation, turned away or without a word: it had our proof and could have admitted us, so what
// kept it from doing so (a crowd of other key holders, a restart, a shortage of its own, a link too
// slow for its time to confirm) does not pass within milliseconds. Doubling from the first pause up
// to the most over both ways, a client makes a handful of tries in its time to connect, not
// hundreds.
constexpr auto kAfterProofPause = std::chrono::milliseconds(100);
constexpr auto kAfterProofPauseMost = std::chrono::milliseconds(1000);

enum class Heard { Frame, Ended, Silent, OutOfForm, Woken };

// What became of a try that ended before the client was admitted, in the order the message that
// sums the tries up names them: first what the server said, then the ends it did not explain, each
// the later in the handshake the more it tells of why the client is kept out.
enum class LetGo {
    Busy,                      // every client place was taken when we confirmed
    TurnedAwayAtConfirmation,  // our proof had checked; its place went to another whose proof checked
    TurnedAway,                // before our proof was judged
    EndedAtConfirmation,       // after the server proved the key
    EndedBeforeAnswer,         // after the greeting, before the proof was answered
    EndedBeforeGreeting,
    Kinds
};

// The server's next handshake frame, or why none came: the server ended the connection, said
// nothing before the deadline, sent something that is not a frame of ours, or the wake-up was
// raised meanwhile.
Heard hear(const Socket& s, std::vector<uint8_t>& frame, const CallBounds& bounds)
{
    if (ReadAnswer(s, frame, kMaxHandshakeFrame, bounds)) return Heard::Frame;
    if (bounds.wake && bounds.wake->Raised()) return Heard::Woken;
    if (Clock::now() >= bounds.deadline) return Heard::Silent;
    char b;
    const ssize_t n = ::recv(s.fd(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ? Heard::Ended : Heard::OutOfForm;
}

bool isOnly(const std::vector<uint8_t>& frame, Op op)
{
    return frame.size() == 1 && frame[0] == static_cast<uint8_t>(op);
}
} // namespace

std::unique_ptr<RemoteConnection> RemoteConnection::Open(const std::string& hostPort, const ClientOptions& options,
                                                         std::string* error, const WakeUp* wake)
{
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return nullptr;
    };
    auto to = ParseHostPort(hostPort);
    if (!to) return fail("not a computer name: \"" + hostPort + "\"");
    const std::string server = "the camera server at " + hostPort;
    const Clock::time_point deadline = Later(Clock::now(), options.connectTimeout);
    CallBounds bounds{deadline};
    bounds.wake = wake;
    const std::string woken = "the connection to " + server + " was given up";
    // A server crowded by connections that do not prove the key turns a newcomer away before it
    // has admitted it, or lets one go that took too long to bring its proof or confirmation (and a
    // proxy on the way may pass on no more than the end of the connection); one that has had our
    // first message already, from someone on the way who sent it a copy first, turns it away the
    // same, and so does one crowded by connections whose proofs checked when ours comes after our
    // connection; a server crowded by connections whose proofs checked turns one away at its
    // confirmation; a server whose client places are all taken, or whose calls for clients that
    // have gone fill the rest of its threads, says so once we have confirmed. Each try is a fresh
    // chance with a first message of its own, so the
    // client tries again until its time is up whenever the connection ends before it was admitted;
    // a server that lets it go at the confirmation had our proof already, and is tried less and
    // less often.
    std::array<int, static_cast<size_t>(LetGo::Kinds)> letGo{};  // tries let go, by what became of them
    const auto counted = [&](LetGo k) -> int& { return letGo[static_cast<size_t>(k)]; };
    const auto afterProof = [&] {
        return counted(LetGo::TurnedAwayAtConfirmation) + counted(LetGo::EndedAtConfirmation);
    };
    std::chrono::milliseconds pause = kTryAgainPause;
    const auto tryAgainAfter = [&](LetGo k) {
        if (k == LetGo::Busy)
            pause = std::min(kTryAgainPause * (1 << std::min(counted(k), 8)), kBusyPauseMost);
        else if (k == LetGo::TurnedAwayAtConfirmation || k == LetGo::EndedAtConfirmation)
            pause = std::min(kAfterProofPause * (1 << std::min(afterProof(), 4)), kAfterProofPauseMost);
        else
            pause = kTryAgainPause;
        ++counted(k);
    };
    // What the tries came to once there is no time for another; `otherwise` when none was let go.
    auto outOfTime = [&](const std::string& otherwise) {
        const auto times = [&](LetGo k) {
            const int n = counted(k);
            return n > 1 ? std::to_string(n) + " times" : std::string("once");
        };
        const bool keyed = !options.key.empty();
        const std::string atConfirmation = " at the confirmation of the connection's keys, ";
        std::vector<std::string> told;
        for (size_t at = 0; at < letGo.size(); ++at) {
            if (letGo[at] == 0) continue;
            switch (const auto k = static_cast<LetGo>(at)) {
            // The server's one word for both: its places, or the calls it goes on with for
            // clients that have gone.
            case LetGo::Busy:
                told.push_back("serves as many clients as it can: " + times(k) +
                               " while this client tried to connect, every client place was taken, or it ran as "
                               "many calls as it runs at once, some of them for clients that had gone");
                break;
            case LetGo::TurnedAwayAtConfirmation:
                told.push_back(std::string(keyed ? "accepted the key proof" : "asked for no key") +
                               " and then turned the connection away" + atConfirmation + times(k) +
                               ": it is crowded by " +
                               (keyed ? "connections whose key proofs checked as well" : "other connections that got as far"));
                break;
            // Its word for want of room, whoever holds the places, and for a first message it has
            // had: one that someone who sees ours on the way got to it first is ours. A connection
            // whose proof came after it was taken in finds the places held by connections that
            // proved nothing, or by proofs that checked (other key holders', or first messages
            // recorded on the way and sent again), and the client cannot tell the three apart.
            case LetGo::TurnedAway:
                told.push_back("turned the connection away " + times(k) +
                               " instead of answering the key proof: either it is crowded by connections that do not "
                               "prove the key, or by connections whose key proofs checked (other key holders, or first "
                               "messages recorded on the way and sent again), or it had this client's first message "
                               "already, from someone who sees the messages on the way and sent it a copy first");
                break;
            case LetGo::EndedAtConfirmation:
                told.push_back(std::string(keyed ? "proved the key" : "asked for no key") +
                               " and then ended the connection" + atConfirmation + times(k));
                break;
            case LetGo::EndedBeforeAnswer:
                told.push_back("closed the connection after its greeting without answering the key proof (" + times(k) +
                               ")");
                break;
            case LetGo::EndedBeforeGreeting:
                told.push_back("closed the connection without a greeting (" + times(k) + ")");
                break;
            case LetGo::Kinds: break;
            }
        }
        if (told.empty()) return fail(otherwise);
        std::string text = server + " " + told[0];
        for (size_t k = 1; k < told.size(); ++k)
            text += (k == 1 ? "; it also " : k + 1 == told.size() ? "; and " : "; ") + told[k];
        // Crowds and taken places pass; a server that ends connections unexplained may not.
        if (counted(LetGo::Busy) + counted(LetGo::TurnedAwayAtConfirmation) + counted(LetGo::TurnedAway) > 0)
            text += "; try again later";
        return fail(text);
    };
    for (bool first = true;; first = false) {
        if (!first) {
            if (Clock::now() + pause >= deadline) return outOfTime({});
            if (wake ? wake->Wait(pause) : (std::this_thread::sleep_for(pause), false)) return fail(woken);
        }
        std::string why;
        Socket s = ConnectTcp(*to, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()), &why, wake);
        if (wake && wake->Raised()) return fail(woken);
        if (!s.valid()) return Clock::now() >= deadline ? outOfTime(why) : fail(why);
        Nonce clientNonce{};
        if (!MakeNonce(clientNonce)) return fail("no random numbers for the key proof");
        // The proof goes before the greeting is in, so that the server has it as early as it can:
        // over most networks with the connection's very first acknowledgement. A server that
        // turned us away at once has said so before it closed, whatever became of this.
        WriteRequest(s, ClientHelloPayload(options.key, clientNonce), bounds);

        std::vector<uint8_t> frame;
        switch (hear(s, frame, bounds)) {
        case Heard::Frame: break;
        case Heard::Ended:
            tryAgainAfter(LetGo::EndedBeforeGreeting);
            continue;
        case Heard::Silent: return outOfTime("no greeting from " + server);
        case Heard::OutOfForm: return fail(hostPort + " is not a camera server");
        case Heard::Woken: return fail(woken);
        }
        WireReader hello(frame);
        char magic[4] = {};
        uint8_t op = hello.u8();
        hello.raw(magic, sizeof magic);
        const uint16_t version = hello.u16();
        if (!hello.ok() || op != static_cast<uint8_t>(Op::Hello) || std::string_view(magic, 4) != std::string_view(kHelloMagic, 4))
            return fail(hostPort + " is not a camera server");
        if (version != kProtocolVersion)
            return fail(server + " speaks protocol version " + std::to_string(version) + " and this camera library version " +
                        std::to_string(kProtocolVersion) + ": run the same release of Morva on both computers");
        const uint8_t flags = hello.u8();
        Nonce serverNonce{};
        hello.raw(serverNonce.data(), serverNonce.size());
        if (!hello.done()) return fail(hostPort + " is not a camera server");
        if ((flags & kHelloAuthRequired) && options.key.empty())
            return fail(server + " asks for the shared key, and none is set here");

        switch (hear(s, frame, bounds)) {
        case Heard::Frame: break;
        case Heard::Ended:
            tryAgainAfter(LetGo::EndedBeforeAnswer);
            continue;
        case Heard::Silent: return outOfTime(server + " did not answer the key proof");
        case Heard::OutOfForm: return fail(hostPort + " is not a camera server");
        case Heard::Woken: return fail(woken);
        }
        if (isOnly(frame, Op::TurnedAway)) {
            tryAgainAfter(LetGo::TurnedAway);
            continue;
        }
        if (isOnly(frame, Op::AuthRefused)) return fail(server + " refused the key proof");
        WireReader answer(frame);
        op = answer.u8();
        const uint8_t proofSize = answer.u8();
        Proof serverProof{};
        if (op != static_cast<uint8_t>(Op::AuthOk) || (proofSize != 0 && proofSize != kProofSize))
            return fail(hostPort + " is not a camera server");
        if (proofSize) answer.raw(serverProof.data(), serverProof.size());
        if (!answer.done()) return fail(hostPort + " is not a camera server");
        // Holding the key, we talk only to a server that proves it holds the same one.
        if (!options.key.empty() &&
            (proofSize == 0 || !ProofsEqual(serverProof, MakeServerProof(options.key, clientNonce, serverNonce))))
            return fail(server + " could not prove the shared key");

        // The server gives us a client place once we have shown that we hold this connection's
        // keys, which no one who merely replays our first message does, and says so under them.
        ConnectionKeys keys(options.key, serverNonce, clientNonce, Role::Client);
        if (!WriteRequest(s, keys.Seal(ConfirmPayload()), bounds)) {
            if (wake && wake->Raised()) return fail(woken);
            tryAgainAfter(LetGo::EndedAtConfirmation);
            continue;
        }
        switch (hear(s, frame, bounds)) {
        case Heard::Frame: break;
        case Heard::Ended:
            tryAgainAfter(LetGo::EndedAtConfirmation);
            continue;
        case Heard::Silent: return outOfTime(server + " did not answer the confirmation of the connection's keys");
        case Heard::OutOfForm: return fail(hostPort + " is not a camera server");
        case Heard::Woken: return fail(woken);
        }
        // Its place among the connections not admitted yet went to a newcomer before the
        // confirmation came: said before the connection had a place, so it carries no tag.
        if (isOnly(frame, Op::TurnedAway)) {
            tryAgainAfter(LetGo::TurnedAwayAtConfirmation);
            continue;
        }
        if (!keys.Open(frame)) return fail(server + " answered the confirmation with a frame that failed its check");
        if (isOnly(frame, Op::Busy)) {
            tryAgainAfter(LetGo::Busy);
            continue;
        }
        if (!isOnly(frame, Op::Admitted)) return fail(hostPort + " is not a camera server");
        return std::unique_ptr<RemoteConnection>(new RemoteConnection(std::move(s), keys, options));
    }
}

namespace {

std::string bytesText(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

} // namespace

std::string DescribeCall(const CallOutcome& o, Clock::time_point start, std::chrono::milliseconds stall, bool answering,
                         const std::string& shared)
{
    using Kind = CallOutcome::Kind;
    const auto within = [&] {
        const std::string time =
            DurationText(std::chrono::ceil<std::chrono::milliseconds>(std::max(o.bound - start, Clock::duration::zero())));
        return o.shared && !shared.empty() ? "the " + time + " left to " + shared : time;
    };
    const auto came = [&] { return o.length ? bytesText(o.got) + " of " + std::to_string(o.length) : bytesText(o.got); };
    switch (o.kind) {
    case Kind::Done: break;
    case Kind::Ended:
        if (answering && o.got > 0) return "the server ended the connection in the middle of its answer (" + came() + " came)";
        return "the server ended the connection";
    case Kind::Unsent: return "the server did not take the request within " + within();
    case Kind::Silent: return "no answer came within " + within();
    case Kind::Late:
        if (o.got == 0) return "the answer began to come but was not whole within " + within();
        return "the answer came too slowly: " + came() + " within " + within();
    case Kind::Stalled: return "the answer stopped after " + came() + " and nothing more came for " + DurationText(stall);
    case Kind::Woken: return "the call was given up";
    case Kind::OutOfBounds:
        return o.length <= 4 ? std::string("an empty answer came")
                             : "an answer of " + bytesText(o.length) + " came, longer than any to this request";
    case Kind::Failed: return std::string("the connection failed: ") + (o.error ? std::strerror(o.error) : "not open");
    }
    return "the call failed";
}

bool RemoteConnection::fail(std::string why, bool broken)
{
    failure_ = std::move(why);
    if (broken) {
        broken_ = true;
        socket_.close();
    }
    return false;
}

bool RemoteConnection::call(Op op, const WireWriter& request, std::vector<uint8_t>& answer, uint32_t maxAnswer)
{
    if (broken_) return fail("the connection was given up after an earlier failure");
    // A server that sends a byte now and then inside every pause would hold a bound on pauses for
    // ever: the call as a whole has its time-out, and only samples get more, at the floor rate.
    // A pause as long as the time-out still ends any call, so a link that died is seen as soon.
    const Clock::time_point start = Clock::now();
    CallBounds bounds;
    bounds.deadline = Later(start, callTimeout_);
    bounds.small = kMaxSmallAnswer + static_cast<uint32_t>(kTagSize);
    bounds.floorRate = floorRate_;
    bounds.stall = callTimeout_;
    bounds.endBy = endBy_;
    bounds.wake = wake_;
    const std::vector<uint8_t> sealed = keys_.Seal(request.bytes());
    CallOutcome outcome;
    if (!WriteRequest(socket_, sealed, bounds, &outcome))
        return fail(DescribeCall(outcome, start, callTimeout_, false, endByWhat_), true);
    if (!ReadAnswer(socket_, answer, maxAnswer + static_cast<uint32_t>(kTagSize), bounds, &outcome))
        return fail(DescribeCall(outcome, start, callTimeout_, true, endByWhat_), true);
    if (!keys_.Open(answer))
        return fail("an answer failed its check: it was altered, replayed or reordered on the way", true);
    if (answer.size() < 2 || answer[0] != (static_cast<uint8_t>(op) | kAnswerBit))
        return fail("an answer came that is not one to this request", true);
    if (answer[1] != 1) return fail("the server could not run the request");
    return true;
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
    if (!r.done()) return fail(kOutOfForm);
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
    if (!r.done()) return fail(kOutOfForm);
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
    if (!r.done()) return fail(kOutOfForm);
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
    if (!r.done()) return fail(kOutOfForm);
    busy = b;
    result = res;
    return true;
}

bool RemoteConnection::GetMeasureData(int32_t index, int32_t& status, std::vector<int32_t>& data, uint32_t maxSamples,
                                      int32_t& result)
{
    data.clear();
    return GetMeasureSamples(index, status, maxSamples, result, [&](const uint8_t* wire, uint32_t count) {
        data.resize(count);
        SamplesFromWire(wire, count, data.data());
    });
}

bool RemoteConnection::GetMeasureSamples(int32_t index, int32_t& status, uint32_t maxSamples, int32_t& result,
                                         const SampleTaker& take)
{
    if (maxSamples > kMaxSamples) maxSamples = kMaxSamples;
    std::vector<uint8_t> a;
    // op, status byte, status, result, count, samples: no answer longer than the samples asked
    // for is read, and what it announces takes no memory before it has come.
    if (!call(Op::GetMeasureData, request(Op::GetMeasureData, index), a, kDataAnswerHead + 4 * maxSamples)) return false;
    WireReader r(a.data() + 2, a.size() - 2);
    int32_t st = r.i32();
    int32_t res = r.i32();
    uint32_t n = r.u32();
    if (!r.ok() || n > maxSamples || r.remaining() != static_cast<size_t>(n) * 4) return fail(kOutOfForm);
    status = st;
    result = res;
    take(a.data() + kDataAnswerHead, n);
    return true;
}

bool RemoteConnection::GetID(int32_t index, std::string& id, int32_t& result)
{
    std::vector<uint8_t> a;
    if (!call(Op::GetID, request(Op::GetID, index), a, kMaxSmallAnswer)) return false;
    WireReader r(a.data() + 2, a.size() - 2);
    std::string text = r.text(kMaxIdLength);
    int32_t res = r.i32();
    if (!r.done()) return fail(kOutOfForm);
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
