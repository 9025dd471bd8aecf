// Why a call to a camera server failed: where its request or its answer stopped, and how a message
// tells it.
#include "ClientCalls.h"
#include "RemoteClient.h"
#include "RemoteProtocol.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

using namespace camremote;
using namespace std::chrono_literals;
using Kind = CallOutcome::Kind;

namespace {

// The two ends of a connection: the client's, which the calls use, and the server's, which the
// test writes into or closes.
struct Ends {
    Socket client, server;
    Ends()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return;
        client = Socket(fds[0]);
        server = Socket(fds[1]);
    }
    // The first `bytes` bytes of an answer that announces `length` bytes after its length.
    void beginAnswer(uint32_t length, size_t bytes)
    {
        // Each byte is 0x5A except the first four, which hold `length` low byte first. For
        // example, beginAnswer(100, 16) sends 100, 0, 0, 0 and then twelve filler bytes, so the
        // outcome tells got 16 of a length of 104, which is the four prefix bytes plus the 100
        // announced.
        std::vector<uint8_t> b(bytes, 0x5A);
        for (size_t k = 0; k < 4 && k < bytes; ++k) b[k] = static_cast<uint8_t>(length >> (8 * k));
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error rather than raise SIGPIPE.
        // ASSERT_EQ here returns only from beginAnswer, so the case goes on and fails on its own
        // expectations.
        ASSERT_EQ(::send(server.fd(), b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
    }
};

// A negative `d` gives a deadline that has already passed, which the "after its time was up" case
// relies on.
CallBounds within(std::chrono::milliseconds d)
{
    CallBounds b;
    b.deadline = Clock::now() + d;
    return b;
}

} // namespace

TEST(CallOutcome, AnAnswerThatStopsTellsWhereAndWhy)
{
    // The longest answer ReadAnswer accepts. An announced kMax + 1 is out of bounds, with a length
    // of 4 + 1001 = 1005.
    constexpr uint32_t kMax = 1000;
    // Raised before any call, so every call given this wake-up is Woken without waiting.
    WakeUp raised;
    raised.Raise();
    const struct {
        const char* name;
        std::function<void(Ends&)> server;  // what the server did before the client reads
        std::function<CallBounds()> bounds;
        Kind kind;
        // ~0 marks a case whose result depends on timing.
        uint64_t got, length;  // as the outcome tells them; got ~0: either none or all that came
    } cases[] = {
        {"nothing comes", [](Ends&) {}, [] { return within(20ms); }, Kind::Silent, 0, 0},
        {"the server closes at once", [](Ends& e) { e.server.close(); }, [] { return within(1h); }, Kind::Ended, 0, 0},
        {"the server closes in the middle",
         [](Ends& e) {
             e.beginAnswer(100, 16);
             e.server.close();
         },
         [] { return within(1h); }, Kind::Ended, 16, 104},
        // The first bytes are here when the time is up, whether the client has read them or not.
        {"the answer begins but its time is up", [](Ends& e) { e.beginAnswer(100, 16); }, [] { return within(20ms); },
         Kind::Late, ~uint64_t{0}, 104},
        {"the answer begins after its time was up", [](Ends& e) { e.beginAnswer(100, 16); }, [] { return within(-1ms); },
         Kind::Late, 0, 0},
        {"the answer stops",
         [](Ends& e) { e.beginAnswer(100, 16); },
         [] {
             CallBounds b = within(1h);
             b.stall = 0ms;
             return b;
         },
         Kind::Stalled, 16, 104},
        {"an empty answer", [](Ends& e) { e.beginAnswer(0, 4); }, [] { return within(1h); }, Kind::OutOfBounds, 4, 4},
        {"an answer longer than the call takes", [](Ends& e) { e.beginAnswer(kMax + 1, 4); }, [] { return within(1h); },
         Kind::OutOfBounds, 4, 4 + kMax + 1},
        {"the wake-up", [](Ends&) {},
         [&] {
             CallBounds b = within(1h);
             b.wake = &raised;
             return b;
         },
         Kind::Woken, 0, 0},
        {"no connection", [](Ends& e) { e.client.close(); }, [] { return within(1h); }, Kind::Failed, 0, 0},
    };
    // Each case gets fresh ends, and every case expects ReadAnswer to return false.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Ends e;
        // If socketpair failed, the sockets stay invalid and the case stops here.
        ASSERT_TRUE(e.client.valid());
        k.server(e);
        std::vector<uint8_t> answer;
        CallOutcome o;
        // bounds() runs only now, so a short deadline counts from just before the read rather than
        // from when the table was built.
        EXPECT_FALSE(ReadAnswer(e.client, answer, kMax, k.bounds(), &o));
        EXPECT_EQ(o.kind, k.kind);
        // The bytes may or may not have been read when time runs out, so got is 0 or 16 and length
        // is 0 or the announced 104.
        if (k.got == ~uint64_t{0}) {
            EXPECT_TRUE(o.got == 0 || o.got == 16) << o.got;
            EXPECT_TRUE(o.length == 0 || o.length == k.length) << o.length;
        } else {
            EXPECT_EQ(o.got, k.got);
            EXPECT_EQ(o.length, k.length);
        }
    }
}

TEST(CallOutcome, TheBoundThatWasUpIsTheCallsOwnOrTheOneItShares)
{
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared);
        Ends e;
        // With shared set, the call's own deadline is an hour away but endBy is 20 ms away, so
        // endBy is the bound that runs out. The outcome must say so and report endBy rather than
        // the deadline.
        CallBounds b = within(shared ? 1h : 20ms);
        if (shared) b.endBy = Clock::now() + 20ms;
        std::vector<uint8_t> answer;
        CallOutcome o;
        EXPECT_FALSE(ReadAnswer(e.client, answer, 1000, b, &o));
        EXPECT_EQ(o.kind, Kind::Silent);
        EXPECT_EQ(o.shared, shared);
        EXPECT_EQ(o.bound, shared ? b.endBy : b.deadline);
    }
}

TEST(CallOutcome, ARequestThatDoesNotGoOutTellsWhy)
{
    // More than any socket's buffers take while nobody reads.
    const std::vector<uint8_t> large(8 << 20, 1);
    {
        Ends e;
        CallOutcome o;
        // The server end never reads, so the write cannot finish within 50 ms.
        EXPECT_FALSE(WriteRequest(e.client, large, within(50ms), &o));
        EXPECT_EQ(o.kind, Kind::Unsent);
    }
    {
        Ends e;
        // With the peer closed, the write ends as Ended.
        e.server.close();
        CallOutcome o;
        EXPECT_FALSE(WriteRequest(e.client, {1, 2, 3}, within(1h), &o));
        EXPECT_EQ(o.kind, Kind::Ended);
    }
    {
        Ends e;
        WakeUp raised;
        raised.Raise();
        CallBounds b = within(1h);
        b.wake = &raised;
        CallOutcome o;
        // The request is large enough to block, so only the raised wake-up can end the call.
        EXPECT_FALSE(WriteRequest(e.client, large, b, &o));
        EXPECT_EQ(o.kind, Kind::Woken);
    }
}

TEST(CallOutcome, EachOutcomeIsToldAsAMessageSaysIt)
{
    const Clock::time_point start = Clock::now();
    const auto outcome = [&](Kind kind, uint64_t got, uint64_t length, std::chrono::milliseconds after, bool shared = false,
                             int error = 0) {
        CallOutcome o;
        o.kind = kind;
        o.got = got;
        o.length = length;
        // The bound lies `after` past start, and start is what DescribeCall gets, so `after` is
        // the time the message tells. The expected texts show tenths rounded up: 300 ms gives 0.3
        // s, 1301 ms gives 1.4 s, and 9999 ms gives 10 s.
        o.bound = start + after;
        o.shared = shared;
        o.error = error;
        return o;
    };
    const struct {
        CallOutcome outcome;
        // Whether the call was reading an answer rather than sending its request.
        bool answering;
        std::string text;
    } cases[] = {
        {outcome(Kind::Ended, 0, 0, 0ms), true, "the server ended the connection"},
        {outcome(Kind::Ended, 0, 0, 0ms), false, "the server ended the connection"},
        {outcome(Kind::Ended, 16, 104, 0ms), true, "the server ended the connection in the middle of its answer (16 bytes of 104 came)"},
        {outcome(Kind::Unsent, 0, 0, 10000ms), false, "the server did not take the request within 10 s"},
        {outcome(Kind::Silent, 0, 0, 300ms), true, "no answer came within 0.3 s"},
        {outcome(Kind::Silent, 0, 0, 9999ms, true), true, "no answer came within the 10 s left to the measurement"},
        {outcome(Kind::Late, 16, 14642, 1301ms, true), true,
         "the answer came too slowly: 16 bytes of 14642 within the 1.4 s left to the measurement"},
        {outcome(Kind::Late, 1, 0, 300ms), true, "the answer came too slowly: 1 byte within 0.3 s"},
        {outcome(Kind::Late, 0, 0, 300ms), true, "the answer began to come but was not whole within 0.3 s"},
        {outcome(Kind::Stalled, 16, 104, 0ms), true, "the answer stopped after 16 bytes of 104 and nothing more came for 0.3 s"},
        {outcome(Kind::Woken, 0, 0, 0ms), true, "the call was given up"},
        {outcome(Kind::OutOfBounds, 4, 4, 0ms), true, "an empty answer came"},
        {outcome(Kind::OutOfBounds, 4, 14643, 0ms), true, "an answer of 14643 bytes came, longer than any to this request"},
        {outcome(Kind::Failed, 0, 0, 0ms, false, ECONNRESET), true,
         "the connection failed: " + std::string(std::strerror(ECONNRESET))},
    };
    // The 300 ms argument is the pause a Stalled outcome tells, which is why that case says 0.3 s
    // although its bound is 0 ms. "the measurement" names the shared bound in "left to the
    // measurement".
    for (const auto& k : cases)
        EXPECT_EQ(DescribeCall(k.outcome, start, 300ms, k.answering, "the measurement"), k.text);
}
