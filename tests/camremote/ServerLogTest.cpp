// What the camera server's log tells: refusals and resets at a bounded rate, clients that come, are
// summed up and go, and clients that leave in the middle of an answer.
#include "ClientActivity.h"
#include "ServerSeam.h"
#include "ServerUnderAttack.h"
#include "Waiting.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

using namespace camremote;
using namespace camremote::test;
using namespace std::chrono_literals;

namespace {

// How often a server told its program that it can take no connection any more.
class FailuresTold {
public:
    std::function<void()> sink()
    {
        return [this] {
            std::lock_guard g(lock_);
            ++count_;
            changed_.notify_all();
        };
    }
    // Waits for the first; false when none came.
    bool wait()
    {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, waiting::kDeadline, [&] { return count_ > 0; });
    }
    int count()
    {
        std::lock_guard g(lock_);
        return count_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int count_ = 0;
};

// A server on a free port that logs to `log` and tells `failures` when it can take no connection
// any more.
ServerOptions Watched(Logged& log, FailuresTold& failures)
{
    ServerOptions o;
    o.port = 0;
    o.key = kKey;
    o.log = log.sink();
    o.failed = failures.sink();
    return o;
}

// A slow reader, admitted, asks for samples far beyond what the systems' buffers hold, with what
// `behind` makes of it sent right behind its request; returns once the answer has begun to come,
// so that a reader let go then leaves in the middle of the answer, with those bytes unread.
void AskForAnAnswerWithBytesBehind(RawClient& reader, FakeBackend& backend,
                                   const std::function<std::vector<uint8_t>(RawClient&)>& behind)
{
    constexpr int32_t kSamples = 1 << 22;  // 16 MB
    reader.sendBytes(reader.sealed(startRequest(0, kSamples)));
    ASSERT_TRUE(reader.answer());
    backend.finish();
    std::vector<uint8_t> both = reader.sealed(dataRequest(0));
    const std::vector<uint8_t> extra = behind(reader);
    both.insert(both.end(), extra.begin(), extra.end());
    reader.sendBytes(both);
    pollfd p{reader.socket.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(waiting::kDeadline).count())), 1);
}

} // namespace

TEST_F(ServerUnderAttack, RefusalsAreLoggedAtABoundedRateWithTheirCountByKind)
{
    start([](ServerOptions& o) {
        o.guessDelay = 0ms;
        o.refusalLogInterval = std::chrono::hours(1);
        o.maxClients = 1;
        o.maxHandshakes = 3;
        o.handshakeGrace = std::chrono::hours(1);
        o.handshakeTimeout = std::chrono::hours(1);
    });
    // The first refusal is logged one by one, the others only counted.
    {
        RawClient first(port());
        ASSERT_EQ(first.handshake(kWrongKey), Op::AuthRefused);
    }
    for (int k = 0; k < 3; ++k) {
        RawClient c(port());
        ASSERT_EQ(c.handshake(kWrongKey), Op::AuthRefused) << k;
    }
    for (int k = 0; k < 2; ++k) {
        RawClient c(port());
        c.sendBytes({200, 0, 0, 0, 1});  // longer than any handshake
        EXPECT_TRUE(c.closedByServer()) << k;
    }
    {
        Nonce nonce{};
        MakeNonce(nonce);
        std::vector<uint8_t> older = ClientHelloPayload(kKey, nonce);
        older[5] = static_cast<uint8_t>(kProtocolVersion - 1);
        RawClient c(port());
        c.sendBytes(RawClient::framed(older));
        EXPECT_TRUE(c.closedByServer());
    }
    {
        RawClient c(port());
        c.sendBytes(c.proofFrame(kKey));
        ASSERT_TRUE(c.readHello());
        ASSERT_EQ(c.proofAnswer(), Op::AuthOk);
        c.keys.emplace(kKey, c.clientNonce, c.clientNonce, Role::Client);  // keys of another connection
        c.sendBytes(RawClient::framed(c.keys->Seal(ConfirmPayload())));
        EXPECT_TRUE(c.closedByServer());
    }
    auto holder = admitted();
    {
        RawClient c(port());
        EXPECT_EQ(c.handshake(kKey), Op::Busy);
    }
    // Connections that say nothing hold every place, long within their grace: two more find none.
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int k = 0; k < 5; ++k) {
        silent.push_back(std::make_unique<RawClient>(port()));
        ASSERT_TRUE(silent.back()->readHello()) << k;
    }
    for (size_t k = 3; k < silent.size(); ++k) EXPECT_TRUE(silent[k]->closedByServer()) << k;
    server->Stop();
    EXPECT_EQ(log.count("refused 127.0.0.1 port "), 1u) << log.all();
    EXPECT_EQ(log.count("10 more refusals, not logged one by one: 2 turned away for want of room, 3 without the key, "
                        "1 not confirmed, 2 out of form, 1 of another version, 1 every client place taken"),
              1u)
        << log.all();
}

TEST_F(ServerUnderAttack, TheLogTellsWhenAClientComesSumsUpItsCallsAndTellsTheConnectionsItEndsAtABoundedRate)
{
    start([](ServerOptions& o) {
        o.activityLogInterval = std::chrono::hours(1);
        o.refusalLogInterval = std::chrono::hours(1);
    });
    // One connection a call, as the library makes them...
    for (int k = 0; k < 30; ++k) {
        auto c = admitted();
        c->sendBytes(c->sealed(hitTest(0)));
        ASSERT_TRUE(c->answer()) << k;
        c->sendBytes(c->sealed(hitTest(1)));
        ASSERT_TRUE(c->answer()) << k;
    }
    // ...then connections the server ends, as many as a client likes to make it end.
    const struct {
        const char* name;
        std::function<void(RawClient&)> send;
    } endings[] = {
        {"a frame that fails its check", [](RawClient& c) { c.sendBytes(RawClient::framed(hitTest(0).bytes())); }},
        {"a request out of form",
         [](RawClient& c) {
             WireWriter w;
             w.u8(0x5a);  // no request of ours
             c.sendBytes(c.sealed(w));
         }},
        {"half a request, and the end of the client's side",
         [](RawClient& c) {
             std::vector<uint8_t> half = c.sealed(hitTest(0));
             half.resize(half.size() / 2);
             c.sendBytes(half);
             ::shutdown(c.socket.fd(), SHUT_WR);
         }},
    };
    for (int k = 0; k < 100; ++k)
        for (const auto& e : endings) {
            auto c = admitted();
            e.send(*c);
            EXPECT_TRUE(c->closedByServer()) << e.name << " " << k;
        }
    server->Stop();
    EXPECT_EQ(log.count("client 127.0.0.1 came"), 1u) << log.all();
    EXPECT_EQ(log.count("client 127.0.0.1: 330 connections, 160 calls since it was last summed up"), 1u) << log.all();
    // The first ending whole, the others counted by why.
    EXPECT_EQ(log.count("dropped 127.0.0.1 port "), 1u) << log.all();
    EXPECT_EQ(log.count(": a frame that failed its check"), 1u) << log.all();
    EXPECT_EQ(log.count("299 more admitted connections ended, not logged one by one: 99 for a frame that failed its "
                        "check, 100 for a request out of form, 100 for a request cut short, too long, or not whole in "
                        "time"),
              1u)
        << log.all();
    // Nothing else about the 330 connections, after the line that the server listens.
    EXPECT_EQ(log.size(), 5u) << log.all();
}

TEST_F(ServerUnderAttack, ResetsAClientAsksForAreLoggedAtABoundedRateWithTheirCountByWhatBecameOfThem)
{
    start([](ServerOptions& o) { o.refusalLogInterval = std::chrono::hours(1); });
    auto owner = admitted("127.0.0.2");
    owner->sendBytes(owner->sealed(startRequest(0, 16)));
    ASSERT_TRUE(owner->answer());
    // A client that resets, as fast as it can, the camera another client measures with, and
    // now and then an idle one, whose reset fails every other time: only the first is logged one
    // by one, and each of the others is counted by what became of it.
    auto other = admitted();
    for (int k = 0; k < 500; ++k) {
        backend.resetFails = k % 5 == 0;
        other->sendBytes(other->sealed(resetRequest(k % 5 == 0 || k % 5 == 4 ? 1 : 0)));
        const auto answer = other->answer();
        ASSERT_TRUE(answer) << k;
        EXPECT_EQ((*answer)[2], k % 5 == 4 ? 1 : 0) << k;  // the low byte of the result
    }
    server->Stop();
    EXPECT_EQ(log.count("camera 1 not reset for 127.0.0.1 port "), 1u) << log.all();
    EXPECT_EQ(log.count(": the camera library could not stop it"), 1u) << log.all();
    EXPECT_EQ(log.count("499 more camera resets, not logged one by one: 300 refused while another client measured with "
                        "the camera, 100 done, 99 failed"),
              1u)
        << log.all();
    // Beside them: the server listens, two clients come, and their calls are summed up.
    EXPECT_EQ(log.size(), 7u) << log.all();
}

// The serving thread's wait for events fails only for a fault of the server's own, and would fail
// again at once: the server says so and tells its program, rather than look alive and admit nobody.
TEST(ServerFailure, AServerWhoseWaitForEventsFailsSaysSoAndTellsItsProgram)
{
    FakeBackend backend;
    Logged log;
    FailuresTold failures;
    std::atomic<bool> failing{false};  // read by the server's thread: goes after it
    CameraServer server(backend, Watched(log, failures));
    ServerSeam::WaitWith(server, [&](int epoll, epoll_event* events, int size, int timeout) {
        if (!failing) return ::epoll_wait(epoll, events, size, timeout);
        errno = EBADF;
        return -1;
    });
    ASSERT_TRUE(server.Start(nullptr));
    {
        RawClient c(server.Port());
        ASSERT_EQ(c.handshake(kKey), Op::Admitted);
    }
    EXPECT_FALSE(server.Failed());
    failing = true;
    RawClient waking(server.Port());  // ends the wait under way
    ASSERT_TRUE(failures.wait());
    EXPECT_TRUE(server.Failed());
    EXPECT_EQ(log.count("stops serving: waiting for connections failed: " + std::string(std::strerror(EBADF))), 1u)
        << log.all();
    server.Stop();
    EXPECT_EQ(failures.count(), 1);
}

// A server that cannot make the sets of events its serving thread waits on, for want of
// descriptors or of memory, says why as the system told it, whatever it tried after, and tells its
// program.
TEST(ServerFailure, AServerThatCannotMakeItsSetsOfEventsSaysWhy)
{
    const struct {
        int failing;  // the set of events that cannot be made: the first, or the second
        int error;
    } cases[] = {{1, EMFILE}, {2, EMFILE}, {1, ENOMEM}, {2, ENFILE}};
    for (const auto& c : cases) {
        const std::string why = std::strerror(c.error);
        FakeBackend backend;
        Logged log;
        FailuresTold failures;
        CameraServer server(backend, Watched(log, failures));
        ServerSeam::MakeEventSetsWith(server, [&c, made = 0](int flags) mutable {
            if (++made != c.failing) return ::epoll_create1(flags);
            errno = c.error;
            return -1;
        });
        ASSERT_TRUE(server.Start(nullptr)) << why;
        ASSERT_TRUE(failures.wait()) << why;
        EXPECT_TRUE(server.Failed()) << why;
        EXPECT_EQ(log.count("stops serving: " + why), 1u) << log.all();
        server.Stop();
        EXPECT_EQ(failures.count(), 1) << why;
    }
}

TEST_F(ServerUnderAttack, AClientThatLeavesInTheMiddleOfAnAnswerWithBytesUnreadIsToldAsSuch)
{
    start([](ServerOptions& o) { o.refusalLogInterval = 0ms; });  // every one told whole
    const struct {
        const char* name;
        std::function<std::vector<uint8_t>(RawClient&)> behind;  // sent right behind the request
    } cases[] = {
        {"junk", [](RawClient&) { return std::vector<uint8_t>{7, 7, 7, 7, 7}; }},
        {"a request sent ahead", [](RawClient& c) { return c.sealed(hitTest(0)); }},
    };
    for (const auto& c : cases) {
        std::string peer;
        size_t behind = 0;
        {
            // A slow reader asks for the samples and, once they have begun to come, leaves.
            RawClient reader(port(), "127.0.0.1", 4096);
            ASSERT_EQ(reader.handshake(kKey), Op::Admitted) << c.name;
            sockaddr_in local{};
            socklen_t length = sizeof local;
            ::getsockname(reader.socket.fd(), reinterpret_cast<sockaddr*>(&local), &length);
            peer = "127.0.0.1 port " + std::to_string(ntohs(local.sin_port));
            ASSERT_NO_FATAL_FAILURE(AskForAnAnswerWithBytesBehind(reader, backend, [&](RawClient& r) {
                const std::vector<uint8_t> extra = c.behind(r);
                behind = extra.size();
                return extra;
            })) << c.name;
        }
        // Whatever the server tells of it comes once it is done with the connection.
        ASSERT_TRUE(waiting::Until([&] { return log.count(peer + ":") + log.count(peer + " ") > 0; })) << c.name;
        EXPECT_EQ(log.count(peer + " closed the connection in the middle of an answer, with " + std::to_string(behind) +
                            " bytes it had sent still unread"),
                  1u)
            << c.name << "\n"
            << log.all();
        EXPECT_EQ(log.count("it took no byte of an answer"), 0u) << c.name << "\n" << log.all();
    }
}

// However many clients leave in the middle of an answer with bytes unread, the log tells one of
// them whole within its interval and sums up the others.
TEST_F(ServerUnderAttack, ClientsThatLeaveInTheMiddleOfAnAnswerWithBytesUnreadAreLoggedAtABoundedRate)
{
    // One place, and no call beyond it: a client is admitted only once the thread of the one before
    // it is done with that one, its line told or counted.
    start([](ServerOptions& o) {
        o.maxClients = 1;
        o.maxCallsLeftBehind = 0;
        o.refusalLogInterval = std::chrono::hours(1);
    });
    const auto next = [&] {
        std::unique_ptr<RawClient> c;
        const bool in = waiting::Until([&] {
            c = std::make_unique<RawClient>(port(), "127.0.0.1", 4096);
            return c->handshake(kKey) == Op::Admitted;
        });
        return in ? std::move(c) : nullptr;
    };
    const std::vector<uint8_t> junk{7, 7, 7, 7, 7};
    for (int k = 0; k < 3; ++k) {
        auto reader = next();
        ASSERT_TRUE(reader) << k;
        ASSERT_NO_FATAL_FAILURE(AskForAnAnswerWithBytesBehind(*reader, backend, [&](RawClient&) { return junk; })) << k;
    }
    ASSERT_TRUE(next()) << "the last one's thread is done";
    server->Stop();
    EXPECT_EQ(log.count(" closed the connection in the middle of an answer, with 5 bytes it had sent still unread"), 1u)
        << log.all();
    EXPECT_EQ(log.count("2 more admitted connections ended, not logged one by one: 2 by the client in the middle of an "
                        "answer, with bytes it had sent unread"),
              1u)
        << log.all();
}

// A key holder that comes from many addresses is named at a few of them and summed up at the
// others, all its connections and calls counted.
TEST_F(ServerUnderAttack, AClientFromManyAddressesIsNamedAtAFewAndSummedUpAtTheOthers)
{
    start([](ServerOptions& o) { o.activityLogInterval = std::chrono::hours(1); });
    constexpr size_t kAddresses = 20, kNamed = ClientActivity::kNamed;
    for (size_t k = 0; k < kAddresses; ++k) {
        auto c = admitted("127.0.1." + std::to_string(k + 1));
        c->sendBytes(c->sealed(hitTest(0)));
        ASSERT_TRUE(c->answer()) << k;
    }
    server->Stop();
    const std::string more = std::to_string(kAddresses - kNamed) + " more clients";
    EXPECT_EQ(log.count(" came; its connections and calls are summed up"), kNamed) << log.all();
    EXPECT_EQ(log.count(more + " came, not logged one by one"), 1u) << log.all();
    EXPECT_EQ(log.count(": 1 connection, 1 call since it was last summed up"), kNamed) << log.all();
    EXPECT_EQ(log.count(more + ": " + std::to_string(kAddresses - kNamed) + " connections, " +
                        std::to_string(kAddresses - kNamed) + " calls since it was last summed up"),
              1u)
        << log.all();
    // Besides the line that the server listens.
    EXPECT_EQ(log.size(), 1 + 2 * (kNamed + 1)) << log.all();
}

// A client over IPv6 is logged by its /64, as the bounds count it.
TEST_F(ServerUnderAttack, AClientOverIPv6IsLoggedByItsSlash64)
{
    ServerOptions o;
    o.listen = "::1";
    o.port = 0;
    o.key = kKey;
    o.log = log.sink();
    server = std::make_unique<CameraServer>(backend, o);
    std::string error;
    if (!server->Start(&error)) GTEST_SKIP() << "no IPv6 on this computer: " << error;
    ClientOptions co;
    co.key = kKey;
    co.connectTimeout = waiting::kDeadline;
    for (int k = 0; k < 2; ++k) {
        auto c = RemoteConnection::Open("[::1]:" + std::to_string(port()), co, &error);
        ASSERT_TRUE(c) << error;
        int32_t result = 0;
        EXPECT_TRUE(c->HitTest(0, result)) << c->Failure();
    }
    server->Stop();
    EXPECT_EQ(log.count("client ::/64 came"), 1u) << log.all();
    EXPECT_EQ(log.count("client ::/64: 2 connections, 2 calls"), 1u) << log.all();
}

TEST_F(ServerUnderAttack, AClientThatHasGoneIsToldAsNewWhenItComesAgain)
{
    start([](ServerOptions& o) { o.activityLogInterval = 50ms; });
    for (int visit = 1; visit <= 2; ++visit) {
        {
            auto c = admitted();
            c->sendBytes(c->sealed(hitTest(0)));
            ASSERT_TRUE(c->answer());
        }
        EXPECT_TRUE(waiting::Until([&] { return log.count("client 127.0.0.1 has gone") == static_cast<size_t>(visit); }))
            << log.all();
        EXPECT_EQ(log.count("client 127.0.0.1 came"), static_cast<size_t>(visit)) << log.all();
    }
}
