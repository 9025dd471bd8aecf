// The camera server on loopback against clients written from the protocol alone: floods and
// crowds of connections without the key (a key holder a round trip away among them), slow
// handshakes and half requests, first messages replayed or never confirmed, every client place
// taken, clients that leave while their calls wait, frames altered, replayed or reflected after
// the handshake, guesses at the key, what the log tells, and a hundred measurements given up.
#include "Allocated.h"
#include "DelayProxy.h"
#include "FakeBackend.h"
#include "RawClient.h"
#include "RemoteClient.h"
#include "RemoteServer.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace camremote;
using namespace camremote::test;
using namespace std::chrono_literals;

namespace {

const std::string kKey = "a shared key for the attack tests";
const std::string kWrongKey = "a wrong guess at the shared key!";

WireWriter hitTest(int32_t index)
{
    WireWriter w;
    w.u8(static_cast<uint8_t>(Op::HitTest));
    w.i32(index);
    return w;
}

WireWriter resetRequest(int32_t index)
{
    WireWriter w;
    w.u8(static_cast<uint8_t>(Op::Reset));
    w.i32(index);
    w.text("elsewhere");
    return w;
}

class ServerUnderAttack : public ::testing::Test {
protected:
    FakeBackend backend;
    Logged log;
    std::unique_ptr<CameraServer> server;

    void start(const std::function<void(ServerOptions&)>& adjust = {})
    {
        ServerOptions o;
        o.port = 0;
        o.key = kKey;
        o.log = log.sink();
        if (adjust) adjust(o);
        server = std::make_unique<CameraServer>(backend, o);
        std::string error;
        ASSERT_TRUE(server->Start(&error)) << error;
    }
    uint16_t port() const { return server->Port(); }
    std::unique_ptr<RemoteConnection> open(const std::string& key = kKey, std::string* error = nullptr)
    {
        ClientOptions o;
        o.key = key;
        o.connectTimeout = 20s;
        o.callTimeout = 20s;
        return RemoteConnection::Open("127.0.0.1:" + std::to_string(port()), o, error);
    }
    std::unique_ptr<RawClient> admitted(const std::string& from = "127.0.0.1")
    {
        auto c = std::make_unique<RawClient>(port(), from);
        EXPECT_EQ(c->handshake(kKey), Op::Admitted);
        return c;
    }
    void expectKeyHolderGetsIn(const std::string& why)
    {
        std::string error;
        auto c = open(kKey, &error);
        ASSERT_TRUE(c) << why << ": " << error;
        int32_t result = 0;
        EXPECT_TRUE(c->HitTest(0, result)) << why;
        EXPECT_EQ(result, 1) << why;
    }
};

} // namespace

// ---- Handshakes take no client place -------------------------------------------------------

TEST_F(ServerUnderAttack, KeyHolderGetsInPastAFloodFromItsOwnAddressAndOthers)
{
    // Connections that never finish their handshake stay until the test ends, unless the server
    // ends them to make room; bounds far below the flood make it do so.
    start([](ServerOptions& o) {
        o.handshakeTimeout = 120s;
        o.maxHandshakes = 64;
        o.maxHandshakesPerAddress = 8;
    });
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int k = 0; k < 200; ++k) {
        flood.push_back(std::make_unique<RawClient>(port(), k % 2 ? "127.0.0.1" : "127.0.0.3"));
        ASSERT_TRUE(flood.back()->valid());
        // Some stop after the length of a proof and its first byte.
        if (k % 4 == 1) flood.back()->sendBytes({66, 0, 0, 0, 2});
    }
    for (int round = 0; round < 5; ++round) expectKeyHolderGetsIn("round " + std::to_string(round));
    admitted("127.0.0.2");
}

TEST_F(ServerUnderAttack, KeyHolderGetsInPastAFloodFromAsManyAddressesAsConnections)
{
    // Every address holds one connection, the key holder's too: when the whole bound is reached
    // the oldest goes, whichever address it came from (with no grace, at once).
    start([](ServerOptions& o) {
        o.handshakeTimeout = 120s;
        o.maxHandshakes = 8;
        o.handshakeGrace = 0ms;
    });
    std::vector<std::unique_ptr<RawClient>> flood;
    auto floodFrom = [&](int last) {
        flood.push_back(std::make_unique<RawClient>(port(), "127.0.0." + std::to_string(last)));
        ASSERT_TRUE(flood.back()->readHello());  // it is in the server's hands
    };
    for (int last = 10; last < 18; ++last) floodFrom(last);
    RawClient holder(port(), "127.0.0.1");
    ASSERT_TRUE(holder.readHello());
    for (int last = 18; last < 22; ++last) floodFrom(last);
    holder.sendBytes(holder.proofFrame(kKey));
    std::vector<uint8_t> answer;
    ASSERT_TRUE(ReadFrame(holder.socket, answer, 64, Clock::now() + 20s));
    EXPECT_EQ(answer[0], static_cast<uint8_t>(Op::AuthOk));
}

TEST_F(ServerUnderAttack, WrongProofsFromManyAddressesGoBeforeAKeyHolderWhoseProofIsOnTheWay)
{
    // Every flood address has guessed once already, so its next wrong proofs wait long for their
    // answer; the bound is reached again and again while the key holder's proof is on its way.
    // With no grace the key holder's connection, the oldest not judged, would be the next to go.
    start([](ServerOptions& o) {
        o.handshakeTimeout = 60s;
        o.guessDelay = 30s;
        o.maxGuessDelay = 60s;
        o.maxHandshakes = 16;
        o.handshakeGrace = 0ms;
    });
    auto address = [](int k) { return "127.0.1." + std::to_string(10 + k); };
    constexpr int kAddresses = 40;
    for (int k = 0; k < kAddresses; ++k) {
        RawClient first(port(), address(k));
        ASSERT_EQ(first.handshake(kWrongKey), Op::AuthRefused) << k;
    }
    for (int round = 0; round < 3; ++round) {
        RawClient holder(port(), "127.0.0.1");
        ASSERT_TRUE(holder.readHello());
        std::vector<std::unique_ptr<RawClient>> flood;
        for (int k = 0; k < kAddresses; ++k) {
            flood.push_back(std::make_unique<RawClient>(port(), address(k)));
            ASSERT_TRUE(flood.back()->readHello());
            flood.back()->sendBytes(flood.back()->proofFrame(kWrongKey));
        }
        holder.sendBytes(holder.proofFrame(kKey));
        std::vector<uint8_t> answer;
        ASSERT_TRUE(ReadFrame(holder.socket, answer, 64, Clock::now() + 20s)) << "round " << round;
        EXPECT_EQ(answer[0], static_cast<uint8_t>(Op::AuthOk)) << "round " << round;
    }
}

TEST_F(ServerUnderAttack, AProofThatCameWhileNewcomersWereTakenInIsLookedAtBeforeItsPlaceGoes)
{
    // The server is held in the middle of taking in newcomers, by its log, while the key
    // holder's proof comes and one more newcomer connects. With no grace the key holder, the
    // oldest that has proved nothing as far as the server has looked, would be the next to go.
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false, held = false;
    start([&](ServerOptions& o) {
        o.maxHandshakes = 2;
        o.handshakeGrace = 0ms;
        o.handshakeTimeout = std::chrono::hours(1);
        o.refusalLogInterval = 0ms;
        o.log = [&, sink = log.sink()](const std::string& line) {
            sink(line);
            std::unique_lock g(lock);
            if (!holding || line.find("its place went to a newcomer") == std::string::npos) return;
            held = true;
            changed.notify_all();
            changed.wait(g, [&] { return !holding; });
        };
    });
    RawClient first(port(), "127.0.0.5");
    ASSERT_TRUE(first.readHello());
    RawClient holder(port());
    ASSERT_TRUE(holder.readHello());
    {
        std::lock_guard g(lock);
        holding = true;
    }
    RawClient newcomer(port(), "127.0.0.6");  // takes the place of the first
    {
        std::unique_lock g(lock);
        ASSERT_TRUE(changed.wait_for(g, waiting::kDeadline, [&] { return held; }));
    }
    holder.sendBytes(holder.proofFrame(kKey));
    RawClient next(port(), "127.0.0.7");
    {
        std::lock_guard g(lock);
        holding = false;
        changed.notify_all();
    }
    EXPECT_EQ(holder.answerToProof(kKey), Op::Admitted);
    EXPECT_TRUE(newcomer.closedByServer());
    server.reset();  // before what its log holds on to
}

TEST_F(ServerUnderAttack, KeyHolderAtAGuessersAddressGetsInOnEveryTry)
{
    start();  // the shipped slowing of guesses and time-out of handshakes
    std::atomic<bool> done{false};
    std::atomic<int> guesses{0};
    // Two guessers on the key holder's own address, each sending a wrong proof as soon as the
    // last one was answered.
    auto guesser = [&] {
        while (!done) {
            RawClient c(port(), "127.0.0.1");
            if (c.handshake(kWrongKey, 30s) == Op::AuthRefused) ++guesses;
        }
    };
    std::thread first(guesser), second(guesser);
    // Their answers come slowly by now; a server that answers none ends the wait at its deadline.
    const auto until = Clock::now() + 60s;
    while (guesses < 4 && Clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_GE(guesses, 4);
    for (int round = 0; round < 5 && guesses >= 4; ++round) {
        RawClient holder(port(), "127.0.0.1");
        EXPECT_EQ(holder.handshake(kKey), Op::Admitted) << "round " << round;
    }
    done = true;
    first.join();
    second.join();
}

TEST_F(ServerUnderAttack, KeyHolderGetsInWhileConnectionsWithoutTheKeyReconnectAndTrickle)
{
    start();  // the shipped time-outs and bounds of the handshakes
    std::atomic<bool> done{false};
    // Eight silent connections and eight that trickle a proof a byte at a time, each opened
    // again as soon as the server ends it.
    auto attacker = [&](const std::string& from, bool trickle) {
        while (!done) {
            RawClient c(port(), from);
            if (!c.valid()) continue;
            if (trickle) c.sendBytes({66, 0, 0, 0});
            while (!done && !c.closedByServer(50ms))
                if (trickle) c.sendBytes({1});
        }
    };
    std::vector<std::thread> attackers;
    for (int k = 0; k < 16; ++k) attackers.emplace_back(attacker, k < 8 ? "127.0.0.2" : "127.0.0.3", k >= 8);
    for (int round = 0; round < 10; ++round) expectKeyHolderGetsIn("round " + std::to_string(round));
    done = true;
    for (auto& t : attackers) t.join();
}

// A key holder far away, through a proxy that reaches the server at once and then holds every
// byte of the client until a crowd of connections that never send a byte has filled every place
// and kept coming. However long its bytes take, the key holder's connection keeps its place.
TEST_F(ServerUnderAttack, KeyHolderARoundTripAwayGetsInPastACrowdOfSilentConnections)
{
    std::vector<std::string> elsewhere;
    for (int k = 1; k <= 8; ++k) elsewhere.push_back("127.0.2." + std::to_string(k));
    const struct {
        const char* name;
        std::vector<std::string> crowd;
        bool guessedFirst;  // a wrong key was tried once from the key holder's address
    } cases[] = {
        {"a crowd from other addresses", elsewhere, false},
        {"a crowd from the key holder's own address", {"127.0.0.1"}, false},
        {"a crowd from other addresses after a wrong key from the key holder's", elsewhere, true},
    };
    for (const auto& c : cases) {
        // Far more time than the test takes: no connection here is past its grace or its time.
        start([](ServerOptions& o) {
            o.maxHandshakes = 4;
            o.maxHandshakesPerAddress = 4;
            o.handshakeTimeout = std::chrono::hours(1);
            o.handshakeGrace = std::chrono::hours(1);
        });
        if (c.guessedFirst) {
            RawClient guess(port(), "127.0.0.1");
            ASSERT_EQ(guess.handshake(kWrongKey), Op::AuthRefused) << c.name;
        }
        DelayProxy far(port(), 0ms, "127.0.0.1", true);
        ClientOptions o;
        o.key = kKey;
        o.connectTimeout = waiting::kDeadline;
        o.callTimeout = waiting::kDeadline;
        auto holder = std::async(std::launch::async, [&] {
            std::string error;
            auto connection = RemoteConnection::Open(far.address(), o, &error);
            int32_t result = 0;
            return connection && connection->HitTest(0, result) && result == 1 ? std::string() : "failed: " + error;
        });
        // The server has greeted the key holder's connection, so it has given it a place.
        ASSERT_TRUE(waiting::Until([&] { return far.fromServer() > 0; })) << c.name;
        std::vector<std::unique_ptr<RawClient>> crowd;
        for (size_t k = 0; k < 8; ++k) {
            crowd.push_back(std::make_unique<RawClient>(port(), c.crowd[k % c.crowd.size()]));
            ASSERT_TRUE(crowd.back()->readHello()) << c.name;  // in the server's hands
        }
        far.openGate();
        ASSERT_EQ(holder.wait_for(waiting::kDeadline), std::future_status::ready) << c.name;
        EXPECT_EQ(holder.get(), "") << c.name;
        EXPECT_EQ(far.connections(), 1) << c.name << ": admitted at its first try";
        server.reset();
    }
}

namespace {

// A key holder's first message and its confirmation, as someone on the network records them.
struct Recorded {
    std::vector<uint8_t> first, confirm;
};

// Connections of a key holder to the server at `port`, each admitted, recorded whole.
std::vector<Recorded> RecordExchanges(uint16_t port, size_t count)
{
    std::vector<Recorded> recorded;
    for (size_t k = 0; k < count; ++k) {
        RawClient genuine(port);
        Recorded r;
        r.first = genuine.proofFrame(kKey);
        genuine.sendBytes(r.first);
        EXPECT_TRUE(genuine.readHello());
        EXPECT_EQ(genuine.answerToProof(kKey), Op::Admitted);
        ConnectionKeys keys(kKey, genuine.serverNonce, genuine.clientNonce, Role::Client);
        r.confirm = RawClient::framed(keys.Seal(ConfirmPayload()));
        recorded.push_back(std::move(r));
    }
    return recorded;
}

// Threads that replay recorded first messages, round-robin and as fast as they go, from one
// address, each holding up to `keep` connections until the server ends them. With `trickle`, a
// connection whose proof the server took sends the recorded confirmation after it, a byte every
// 50 ms.
class Replays {
public:
    Replays(uint16_t port, const std::vector<Recorded>& recorded, const std::string& from, bool trickle, int threads = 2,
            size_t keep = 48)
        : recorded_(recorded), answered_(recorded.size())
    {
        for (int t = 0; t < threads; ++t)
            threads_.emplace_back([this, port, from, trickle, keep, t, threads] {
                struct Held {
                    Socket socket;
                    size_t message = 0, got = 0, sent = 0;
                    bool answered = false;
                    Clock::time_point next{};
                };
                std::deque<Held> held;
                for (size_t k = static_cast<size_t>(t); !stop_; k += static_cast<size_t>(threads)) {
                    Held h{ConnectFrom(from, port), k % recorded_.size()};
                    if (h.socket.valid()) {
                        const auto& first = recorded_[h.message].first;
                        ::send(h.socket.fd(), first.data(), first.size(), MSG_NOSIGNAL);
                        ::fcntl(h.socket.fd(), F_SETFL, ::fcntl(h.socket.fd(), F_GETFL, 0) | O_NONBLOCK);
                        held.push_back(std::move(h));
                    }
                    std::erase_if(held, [&](Held& c) {
                        uint8_t b[256];
                        ssize_t n;
                        while ((n = ::recv(c.socket.fd(), b, sizeof b, 0)) > 0) c.got += static_cast<size_t>(n);
                        const bool over = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                        // Past the greeting (44 bytes), the server has judged the proof.
                        if (!c.answered && (c.got > 44 || over)) {
                            c.answered = true;
                            ++answered_[c.message];
                        }
                        // After an acceptance of the proof (38 bytes).
                        const auto& confirm = recorded_[c.message].confirm;
                        if (trickle && !over && c.got >= 44 + 38 && c.sent < confirm.size() && Clock::now() >= c.next) {
                            ::send(c.socket.fd(), confirm.data() + c.sent++, 1, MSG_NOSIGNAL);
                            c.next = Clock::now() + 50ms;
                        }
                        return over;
                    });
                    if (held.size() > keep) held.pop_front();
                    std::this_thread::sleep_for(1ms);
                }
            });
    }
    ~Replays()
    {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    // Every message has been judged twice: none is new to the server any more.
    bool eachJudgedTwice() const
    {
        return std::all_of(answered_.begin(), answered_.end(), [](const std::atomic<int>& n) { return n >= 2; });
    }

private:
    const std::vector<Recorded> recorded_;
    std::vector<std::atomic<int>> answered_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

} // namespace

// A key holder a few hundred milliseconds away over a network whose delay varies from piece to
// piece, as the library's client tries it again and again, while crowds that prove nothing, or
// replay first messages that checked once, fill every place for connections not admitted yet
// and keep coming. Whatever the delays, once the key holder's proof is in the server neither
// turns its connection away nor gives its place to another: by the server's own record of each
// connection it refused, a connection of the key holder can only have been turned away before its
// proof came (when the server took it in an instant before its bytes).
TEST_F(ServerUnderAttack, KeyHolderOverAVaryingDelayIsNeverCrowdedOutOnceItsProofIsIn)
{
    std::vector<std::string> elsewhere;
    for (int k = 1; k <= 8; ++k) elsewhere.push_back("127.0.2." + std::to_string(k));
    start();
    const std::vector<Recorded> beforeRestart = RecordExchanges(port(), 24);
    server.reset();
    const struct {
        const char* name;
        std::vector<std::string> silent;        // empty: replays from the key holder's address
        const std::vector<Recorded>* recorded;  // none: recorded from this server
        bool trickle;                           // the replays' confirmations, a byte at a time
    } cases[] = {
        {"silent connections from the key holder's own address", {"127.0.0.1"}, nullptr, false},
        {"silent connections from many addresses", elsewhere, nullptr, false},
        {"first messages recorded from this server, never confirmed", {}, nullptr, false},
        {"first messages recorded before a restart, their confirmation trickled", {}, &beforeRestart, true},
    };
    uint32_t seed = 20240611;
    for (const auto& c : cases) {
        start([](ServerOptions& o) {
            o.maxHandshakes = 32;
            o.maxHandshakesPerAddress = 16;
            o.handshakeTimeout = 60s;    // only the bounds end the crowd's connections
            o.refusalLogInterval = 0ms;  // every refusal in the log
        });
        std::unique_ptr<SilentCrowd> silent;
        std::unique_ptr<Replays> replays;
        if (!c.silent.empty()) {
            silent = std::make_unique<SilentCrowd>(port(), c.silent, 4, 10ms);
            // Every place is taken: newcomers are turned away.
            ASSERT_TRUE(waiting::Until([&] { return log.count("no place for it") > 0; })) << c.name;
        } else {
            replays = std::make_unique<Replays>(port(), c.recorded ? *c.recorded : RecordExchanges(port(), 24), "127.0.0.1",
                                                c.trickle);
            ASSERT_TRUE(waiting::Until([&] { return replays->eachJudgedTwice(); })) << c.name;
        }
        // What the server logged about each connection of the key holder, from its start to its end.
        std::mutex lock;
        std::map<uint16_t, size_t> open;  // the log's length when it began
        std::vector<std::string> refusals;
        int ended = 0;
        DelayProxy::Network network{100ms, 350ms, seed++, true, "127.0.0.1", false, {}};
        network.watch = [&](uint16_t from, bool end) {
            std::lock_guard g(lock);
            if (!end) {
                open[from] = log.size();
                return;
            }
            for (auto& line : log.linesFrom(open[from], "127.0.0.1 port " + std::to_string(from) + ":"))
                refusals.push_back(std::move(line));
            open.erase(from);
            ++ended;
        };
        DelayProxy far(port(), network);
        ClientOptions o;
        o.key = kKey;
        o.connectTimeout = 20s;
        int admitted = 0;
        for (int k = 0; k < 10; ++k) {
            std::string error;
            admitted += RemoteConnection::Open(far.address(), o, &error) != nullptr;
            EXPECT_EQ(error, "") << c.name;
        }
        EXPECT_TRUE(waiting::Until([&] {
            std::lock_guard g(lock);
            return ended == far.connections();
        })) << c.name;
        EXPECT_EQ(admitted, 10) << c.name;
        std::lock_guard g(lock);
        for (const auto& line : refusals)
            EXPECT_NE(line.find("before its proof came"), std::string::npos) << c.name << ": " << line;
        silent.reset();
        replays.reset();
        server.reset();
    }
}

TEST_F(ServerUnderAttack, OnlyClientsThatConfirmedTakeClientPlacesAndTheLibrarysClientWaitsForOne)
{
    start([](ServerOptions& o) {
        o.maxClients = 1;
        o.refusalLogInterval = 0ms;  // every refusal in the log
    });
    RawClient silent(port());
    ASSERT_TRUE(silent.readHello());
    RawClient unconfirmed(port());
    ASSERT_TRUE(unconfirmed.readHello());
    unconfirmed.sendBytes(unconfirmed.proofFrame(kKey));
    ASSERT_EQ(unconfirmed.proofAnswer(), Op::AuthOk);
    auto first = open();
    ASSERT_TRUE(first);
    // Every place taken: a newcomer that confirms is told so under its connection's keys...
    RawClient newcomer(port());
    EXPECT_EQ(newcomer.handshake(kKey), Op::Busy);
    EXPECT_TRUE(newcomer.closedByServer());
    // ...and the library's client tries again until a place comes free.
    auto second = std::async(std::launch::async, [&] {
        ClientOptions o;
        o.key = kKey;
        o.connectTimeout = waiting::kDeadline;
        return RemoteConnection::Open("127.0.0.1:" + std::to_string(port()), o);
    });
    const std::string busy = "every client place is taken";
    EXPECT_TRUE(waiting::Until([&] {
        return log.count(busy) >= 3 || second.wait_for(0s) == std::future_status::ready;
    }));
    EXPECT_GE(log.count(busy), 3u) << log.all();
    ASSERT_EQ(second.wait_for(0s), std::future_status::timeout) << "it gave up at its first answer";
    first.reset();
    ASSERT_EQ(second.wait_for(waiting::kDeadline), std::future_status::ready);
    auto again = second.get();
    ASSERT_TRUE(again);
    int32_t result = 0;
    EXPECT_TRUE(again->HitTest(0, result));
    EXPECT_EQ(result, 1);
}

TEST_F(ServerUnderAttack, HandshakeEndsAtItsTimeOutHoweverSlowlyItsBytesCome)
{
    start([](ServerOptions& o) { o.handshakeTimeout = 300ms; });
    RawClient c(port());
    ASSERT_TRUE(c.readHello());
    const std::vector<uint8_t> proof = c.proofFrame(kKey);
    // A byte every 100 ms would take seven seconds to finish the proof.
    size_t sent = 0;
    while (sent < proof.size() && !c.closedByServer(100ms)) c.sendBytes({proof[sent++]});
    EXPECT_LT(sent, proof.size());
    EXPECT_EQ(log.count("no proof of the key in time"), 1u) << log.all();
}

TEST_F(ServerUnderAttack, RequestOnceBegunMustComeWholeSilenceBetweenRequestsIsAllowed)
{
    start([](ServerOptions& o) {
        o.requestTimeout = 300ms;
        o.idleTimeout = 120s;
    });
    auto c = admitted();
    // Longer than a request may take, but between requests.
    std::this_thread::sleep_for(600ms);
    c->sendBytes(c->sealed(hitTest(0)));
    auto a = c->answer();
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)[0], static_cast<uint8_t>(Op::HitTest) | kAnswerBit);
    const std::vector<uint8_t> next = c->sealed(hitTest(0));
    c->sendBytes(std::vector<uint8_t>(next.begin(), next.begin() + static_cast<long>(next.size() / 2)));
    EXPECT_TRUE(c->closedByServer(30s));  // long before the idle time-out
}

// ---- First messages replayed, never confirmed, or of another version -----------------------

namespace {

// A listener at a wrong address, to which a key holder's client sends its first messages: it
// greets each connection as a camera server would, keeps the first frame and closes, so that the
// client tries again and again until its time is up.
std::vector<std::vector<uint8_t>> HarvestFirstMessages(size_t wanted)
{
    uint16_t port = 0;
    Socket listener = ListenOnLoopback(port);
    std::vector<std::vector<uint8_t>> harvest;
    WakeUp enough;
    std::atomic<bool> gaveUp{false};
    std::thread client([&] {
        ClientOptions o;
        o.key = kKey;
        o.connectTimeout = waiting::kDeadline;
        RemoteConnection::Open("127.0.0.1:" + std::to_string(port), o, nullptr, &enough);
        gaveUp = true;
    });
    while (harvest.size() < wanted && !gaveUp) {
        pollfd p{listener.fd(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        Socket c(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        Nonce nonce{};
        MakeNonce(nonce);
        std::vector<uint8_t> first;
        if (WriteFrame(c, HelloPayload(true, nonce), Clock::now() + 20s) && ReadFrame(c, first, 128, Clock::now() + 20s))
            harvest.push_back(RawClient::framed(first));
    }
    enough.Raise();
    client.join();
    return harvest;
}

} // namespace

TEST_F(ServerUnderAttack, ReplayedFirstMessagesNeverTakeAClientPlace)
{
    // First messages of connections that were admitted, of connections that never reached this
    // server, and of connections made before it started: each checks, but the server refuses one
    // it has had before, so that only one it has not had yet holds a place among the connections
    // not admitted yet, and that once. None keeps a key holder out of the one client place,
    // however many are replayed at once.
    auto firstsOf = [](const std::vector<Recorded>& recorded) {
        std::vector<std::vector<uint8_t>> firsts;
        for (const auto& r : recorded) firsts.push_back(r.first);
        return firsts;
    };
    const std::vector<std::vector<uint8_t>> harvested = HarvestFirstMessages(4);
    ASSERT_EQ(harvested.size(), 4u);
    start();
    const std::vector<std::vector<uint8_t>> beforeRestart = firstsOf(RecordExchanges(port(), 4));
    server.reset();
    const struct {
        const char* name;
        const std::vector<std::vector<uint8_t>>* recorded;  // none: recorded from this server
    } cases[] = {
        {"recorded from connections that were admitted", nullptr},
        {"harvested by a wrong listener", &harvested},
        {"recorded before a restart", &beforeRestart},
    };
    for (const auto& c : cases) {
        start([](ServerOptions& o) {
            o.maxClients = 1;
            o.handshakeTimeout = std::chrono::hours(1);  // the replays stay for the whole test
            o.refusalLogInterval = 0ms;
        });
        const std::vector<std::vector<uint8_t>> firsts = c.recorded ? *c.recorded : firstsOf(RecordExchanges(port(), 4));
        const std::string had = "its first message is one this server has had before";
        const size_t refusedBefore = log.count(had);
        std::vector<std::unique_ptr<RawClient>> replays;
        for (int round = 0; round < 2; ++round)
            for (const auto& first : firsts) {
                replays.push_back(std::make_unique<RawClient>(port(), "127.0.0.9"));
                replays.back()->sendBytes(first);
                ASSERT_TRUE(replays.back()->readHello()) << c.name;
                const bool seen = c.recorded == nullptr || round > 0;
                EXPECT_EQ(replays.back()->proofAnswer(), seen ? Op::TurnedAway : Op::AuthOk) << c.name << ", round " << round;
                if (seen) {
                    EXPECT_TRUE(replays.back()->closedByServer()) << c.name;
                }
            }
        RawClient holder(port());
        EXPECT_EQ(holder.handshake(kKey), Op::Admitted) << c.name;
        server.reset();
        EXPECT_EQ(log.count("every client place is taken"), 0u) << c.name << "\n" << log.all();
        EXPECT_EQ(log.count(had) - refusedBefore, c.recorded ? 4u : 8u) << c.name << "\n" << log.all();
    }
}

TEST_F(ServerUnderAttack, AProofThatCheckedKeepsItsPlaceAgainstConnectionsThatProveNothingHoweverLongItsConfirmationTakes)
{
    // One place and no grace, so that only what the connections did decides: the key holder's
    // confirmation is on its way for as long as the crowd keeps coming.
    start([](ServerOptions& o) {
        o.maxHandshakes = 1;
        o.handshakeGrace = 0ms;
        o.handshakeTimeout = std::chrono::hours(1);
    });
    RawClient holder(port());
    holder.sendBytes(holder.proofFrame(kKey));
    ASSERT_TRUE(holder.readHello());
    ASSERT_EQ(holder.proofAnswer(), Op::AuthOk);
    for (int last = 10; last < 14; ++last) {
        RawClient silent(port(), "127.0.0." + std::to_string(last));
        EXPECT_TRUE(silent.closedByServer()) << "127.0.0." << last;
    }
    EXPECT_EQ(holder.confirm(kKey), Op::Admitted);
}

TEST_F(ServerUnderAttack, ProofThatChecksIsNoClientUntilItConfirmsAndKeepsItsPlaceAmongTheOthersOnlyUntilItsTimeIsUp)
{
    start([](ServerOptions& o) {
        o.maxClients = 1;
        o.handshakeTimeout = 1s;
        o.refusalLogInterval = 0ms;  // every refusal in the log
    });
    // As whoever replays a first message: the proof checks, but the connection's keys are out of
    // reach. The one client place is for a key holder all the same...
    RawClient unconfirmed(port());
    unconfirmed.sendBytes(unconfirmed.proofFrame(kKey));
    ASSERT_TRUE(unconfirmed.readHello());
    ASSERT_EQ(unconfirmed.proofAnswer(), Op::AuthOk);
    {
        std::string error;
        auto client = open(kKey, &error);
        ASSERT_TRUE(client) << error;
        int32_t result = 0;
        EXPECT_TRUE(client->HitTest(0, result));
    }
    // ...and the unconfirmed one is let go when its time is up.
    EXPECT_TRUE(unconfirmed.closedByServer());
    EXPECT_EQ(log.count("no confirmation of the connection's keys in time"), 1u) << log.all();

    // A confirmation under other keys ends the connection at once.
    RawClient forged(port());
    forged.sendBytes(forged.proofFrame(kKey));
    ASSERT_TRUE(forged.readHello());
    ASSERT_EQ(forged.proofAnswer(), Op::AuthOk);
    Nonce other{};
    MakeNonce(other);
    ConnectionKeys guessed(kKey, other, forged.clientNonce, Role::Client);
    forged.sendBytes(RawClient::framed(guessed.Seal(ConfirmPayload())));
    EXPECT_TRUE(forged.closedByServer());
    EXPECT_EQ(log.count("a confirmation that failed its check"), 1u) << log.all();
    EXPECT_TRUE(backend.resetsSeen().empty());
}

TEST_F(ServerUnderAttack, ServerGreetsWithItsVersionAndNamesAClientsOther)
{
    start([](ServerOptions& o) { o.refusalLogInterval = 0ms; });
    RawClient c(port());
    ASSERT_TRUE(c.readHello());  // an older client reads this first and says what it found
    EXPECT_EQ(c.helloVersion, kProtocolVersion);

    Nonce nonce{};
    MakeNonce(nonce);
    std::vector<uint8_t> newer = ClientHelloPayload(kKey, nonce);
    newer[5] = static_cast<uint8_t>(kProtocolVersion + 1);
    RawClient future(port());
    future.sendBytes(RawClient::framed(newer));
    EXPECT_TRUE(future.closedByServer());
    EXPECT_EQ(log.count("it speaks protocol version " + std::to_string(kProtocolVersion + 1) + ", this server version " +
                        std::to_string(kProtocolVersion)),
              1u)
        << log.all();
}

// ---- Frames after the handshake -------------------------------------------------------------

TEST_F(ServerUnderAttack, FramesAlteredReplayedReflectedOrFromAnotherConnectionEndTheConnection)
{
    start();
    {
        auto c = admitted();
        auto frame = c->sealed(resetRequest(0));
        frame[5] ^= 0x01;  // camera 0 becomes camera 1
        c->sendBytes(frame);
        EXPECT_TRUE(c->closedByServer()) << "altered";
    }
    {
        auto c = admitted();
        const auto frame = c->sealed(resetRequest(0));
        c->sendBytes(frame);
        ASSERT_TRUE(c->answer());
        c->sendBytes(frame);
        EXPECT_TRUE(c->closedByServer()) << "replayed";
    }
    {
        auto c = admitted();
        c->sendBytes(c->sealed(hitTest(0)));
        std::vector<uint8_t> answer;
        ASSERT_TRUE(ReadFrame(c->socket, answer, 4096, Clock::now() + 20s));
        c->sendBytes(RawClient::framed(answer));
        EXPECT_TRUE(c->closedByServer()) << "reflected";
    }
    {
        auto a = admitted();
        auto b = admitted();
        b->sendBytes(a->sealed(resetRequest(0)));
        EXPECT_TRUE(b->closedByServer()) << "another connection's";
    }
    {
        auto c = admitted();
        c->sendBytes(RawClient::framed(resetRequest(0).bytes()));
        EXPECT_TRUE(c->closedByServer()) << "without a tag";
    }
    EXPECT_EQ(backend.resetsSeen(), std::vector<int32_t>{0});  // the one genuine request
    server->Stop();
    EXPECT_EQ(log.count("a frame that failed its check"), 5u) << log.all();
}

// ---- Guesses at the key ---------------------------------------------------------------------

TEST_F(ServerUnderAttack, FailedProofsFromOneAddressAreSlowedMoreAndMore)
{
    start([](ServerOptions& o) {
        o.guessDelay = 100ms;
        o.maxGuessDelay = 60s;
        o.handshakeTimeout = 60s;
    });
    const auto begin = Clock::now();
    for (int k = 0; k < 5; ++k) {
        RawClient c(port());
        EXPECT_EQ(c.handshake(kWrongKey, 60s), Op::AuthRefused) << k;
    }
    EXPECT_GE(Clock::now() - begin, 100ms + 200ms + 400ms + 800ms);
}

TEST_F(ServerUnderAttack, GuessesFromOneAddressKeepNoOtherAddressWaiting)
{
    start([](ServerOptions& o) {
        o.guessDelay = 60s;  // longer than anything here may take
        o.handshakeTimeout = 120s;
    });
    {
        RawClient first(port(), "127.0.0.5");
        ASSERT_EQ(first.handshake(kWrongKey), Op::AuthRefused);
    }
    RawClient second(port(), "127.0.0.5");
    ASSERT_TRUE(second.readHello());
    second.sendBytes(second.proofFrame(kWrongKey));
    // The second guess waits its turn, a key holder elsewhere does not.
    auto holder = admitted("127.0.0.1");
    ASSERT_TRUE(holder->keys);
    pollfd p{second.socket.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
}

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

// ---- Client places and leaving clients -----------------------------------------------------

namespace {

// A camera search, and the status of camera 0 when asked to, that last until the test lets them
// end; each tells when it has begun.
class HeldBackend : public FakeBackend {
public:
    std::atomic<bool> holdStatus{false};
    bool Init() override
    {
        hold(searches_);
        return FakeBackend::Init();
    }
    bool Status(int32_t index, int32_t& s) override
    {
        if (index == 0 && holdStatus) hold(statuses_);
        return FakeBackend::Status(index, s);
    }
    bool waitForSearch() { return waitFor(searches_); }
    bool waitForStatus() { return waitFor(statuses_); }
    void letGo()
    {
        std::lock_guard g(heldLock_);
        released_ = true;
        held_.notify_all();
    }

private:
    void hold(int& begun)
    {
        std::unique_lock g(heldLock_);
        ++begun;
        held_.notify_all();
        held_.wait(g, [&] { return released_; });
    }
    bool waitFor(const int& begun)
    {
        std::unique_lock g(heldLock_);
        return held_.wait_for(g, waiting::kDeadline, [&] { return begun > 0; });
    }
    std::mutex heldLock_;
    std::condition_variable held_;
    int searches_ = 0, statuses_ = 0;
    bool released_ = false;
};

WireWriter initRequest()
{
    WireWriter w;
    w.u8(static_cast<uint8_t>(Op::Init));
    w.i32(0);
    w.i32(0);
    return w;
}

WireWriter startRequest(int32_t index, int32_t samples)
{
    WireWriter w;
    w.u8(static_cast<uint8_t>(Op::StartWaitMeasuring));
    w.i32(index);
    w.i32(0);
    w.text("here");
    WriteParams(w, ParamsFromWords(lineRecord(samples, 1)));
    return w;
}

// A server on a free port that admits key holders to `clients` places.
ServerOptions withPlaces(int clients)
{
    ServerOptions o;
    o.port = 0;
    o.key = kKey;
    o.maxClients = clients;
    return o;
}

WireWriter dataRequest(int32_t index)
{
    WireWriter w;
    w.u8(static_cast<uint8_t>(Op::GetMeasureData));
    w.i32(index);
    return w;
}

} // namespace

TEST(ServerPlaces, AClientWhoseConnectionHasEndedHoldsNoPlaceWhateverItsThreadWaitsFor)
{
    const struct {
        const char* name;
        bool ownCallWaits;  // else another client's call holds camera 0
    } cases[] = {
        {"its own call waits behind a search for the cameras", true},
        {"another client's call on a camera waits", false},
    };
    for (const auto& c : cases) {
        HeldBackend backend;
        backend.holdStatus = !c.ownCallWaits;
        CameraServer server(backend, withPlaces(2));
        ASSERT_TRUE(server.Start(nullptr));
        RawClient busy(server.Port());
        ASSERT_EQ(busy.handshake(kKey), Op::Admitted) << c.name;
        busy.sendBytes(busy.sealed(c.ownCallWaits ? initRequest() : startRequest(0, 16)));
        ASSERT_TRUE(c.ownCallWaits ? backend.waitForSearch() : backend.waitForStatus()) << c.name;
        {
            RawClient leaving(server.Port());
            ASSERT_EQ(leaving.handshake(kKey), Op::Admitted) << c.name;
            if (c.ownCallWaits) leaving.sendBytes(leaving.sealed(hitTest(0)));
        }
        RawClient next(server.Port());
        EXPECT_EQ(next.handshake(kKey), Op::Admitted) << c.name;
        backend.letGo();
        EXPECT_TRUE(busy.answer()) << c.name;
    }
}

TEST(ServerPlaces, ALeavingClientWaitsOnNoCallOfAnotherOnACameraItDidNotStart)
{
    HeldBackend backend;
    backend.holdStatus = true;
    ServerOptions o = withPlaces(2);
    Logged log;
    o.log = log.sink();
    CameraServer server(backend, o);
    ASSERT_TRUE(server.Start(nullptr));
    // Another client's start holds camera 0 while the camera's status is asked for.
    RawClient busy(server.Port(), "127.0.0.2");
    ASSERT_EQ(busy.handshake(kKey), Op::Admitted);
    busy.sendBytes(busy.sealed(startRequest(0, 16)));
    ASSERT_TRUE(backend.waitForStatus());
    // A client that never started a camera is let go, and its thread is done with it: the log
    // tells why once the thread has let go of the cameras.
    {
        RawClient leaving(server.Port());
        ASSERT_EQ(leaving.handshake(kKey), Op::Admitted);
        leaving.sendBytes(RawClient::framed(hitTest(0).bytes()));  // without its tag
        EXPECT_TRUE(leaving.closedByServer());
    }
    EXPECT_TRUE(waiting::Until([&] { return log.count(": a frame that failed its check") == 1; })) << log.all();
    backend.letGo();
    EXPECT_TRUE(busy.answer());
}

TEST(ServerPlaces, AClientThatEndsItsSideKeepsItsPlaceWhileItsAnswerGoesOutAndGetsNoneThatWasNotReady)
{
    HeldBackend backend;
    CameraServer server(backend, withPlaces(1));
    ASSERT_TRUE(server.Start(nullptr));
    {
        // A slow reader asks for samples far beyond what the systems' buffers hold, and ends its
        // side once the answer has begun to come: it is served, and nobody else, until the
        // answer is out.
        constexpr int32_t kSamples = 1 << 22;  // 16 MB
        RawClient reader(server.Port(), "127.0.0.1", 4096);
        ASSERT_EQ(reader.handshake(kKey), Op::Admitted);
        reader.sendBytes(reader.sealed(startRequest(0, kSamples)));
        ASSERT_TRUE(reader.answer());
        backend.finish();
        reader.sendBytes(reader.sealed(dataRequest(0)));
        pollfd p{reader.socket.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(waiting::kDeadline).count())), 1);
        ::shutdown(reader.socket.fd(), SHUT_WR);
        RawClient newcomer(server.Port());
        EXPECT_EQ(newcomer.handshake(kKey), Op::Busy);
        std::vector<uint8_t> answer;
        ASSERT_TRUE(ReadFrame(reader.socket, answer, 64 << 20, Clock::now() + waiting::kDeadline));
        ASSERT_TRUE(reader.keys->Open(answer));
        ASSERT_EQ(answer.size(), kDataAnswerHead + sizeof(int32_t) * kSamples);
        std::vector<int32_t> samples(kSamples);
        SamplesFromWire(answer.data() + kDataAnswerHead, samples.size(), samples.data());
        EXPECT_EQ(samples.back(), 10 * (kSamples - 1));
        // Its place comes back once the server is done with it.
        ClientOptions co;
        co.key = kKey;
        co.connectTimeout = waiting::kDeadline;
        EXPECT_TRUE(RemoteConnection::Open("127.0.0.1:" + std::to_string(server.Port()), co));
    }
    {
        // A client that ends its side while its call waits behind a search is done: its place
        // is free at once, and the answer, once ready, does not go to it.
        RawClient early(server.Port());
        ASSERT_EQ(early.handshake(kKey), Op::Admitted);
        early.sendBytes(early.sealed(initRequest()));
        ASSERT_TRUE(backend.waitForSearch());
        ::shutdown(early.socket.fd(), SHUT_WR);
        RawClient next(server.Port());
        EXPECT_EQ(next.handshake(kKey), Op::Admitted);
        backend.letGo();
        std::vector<uint8_t> frame;
        EXPECT_FALSE(ReadFrame(early.socket, frame, 4096, Clock::now() + waiting::kDeadline));
        EXPECT_TRUE(early.closedByServer());
    }
}

TEST(ServerPlaces, EightClientsComingAndGoingAmidSearchesNeverFindTheirPlacesTaken)
{
    // Eight clients, each with one connection at a time, for eight places: they ask, search for
    // the cameras, start measurements and leave in the middle of calls and measurements, and come
    // again at once.
    class SlowSearch : public FakeBackend {
        bool Init() override
        {
            std::this_thread::sleep_for(2ms);
            return FakeBackend::Init();
        }
    } backend;
    ServerOptions o = withPlaces(8);
    Logged log;
    o.log = log.sink();
    CameraServer server(backend, o);
    ASSERT_TRUE(server.Start(nullptr));
    std::atomic<int> admitted{0}, busy{0}, otherwise{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t)
        clients.emplace_back([&, t] {
            for (int round = 0; round < 24; ++round) {
                RawClient c(server.Port(), "127.0.0." + std::to_string(10 + t));
                const auto verdict = c.handshake(kKey);
                (verdict == Op::Admitted ? admitted : verdict == Op::Busy ? busy : otherwise)++;
                if (verdict != Op::Admitted) continue;
                switch (round % 4) {
                case 0: c.sendBytes(c.sealed(initRequest())); c.answer(); break;
                case 1: c.sendBytes(c.sealed(initRequest())); break;  // gone while it searches
                case 2: c.sendBytes(c.sealed(startRequest(t % 3, 16))); break;  // gone while it measures
                case 3: c.sendBytes(c.sealed(hitTest(0))); c.answer(); break;
                }
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(busy, 0) << log.all();
    EXPECT_EQ(otherwise, 0) << log.all();
    EXPECT_EQ(admitted, 8 * 24);
}

// ---- What the log tells --------------------------------------------------------------------

TEST_F(ServerUnderAttack, TheLogTellsWhenAClientComesSumsUpItsCallsAndTellsEveryFailure)
{
    start([](ServerOptions& o) { o.activityLogInterval = std::chrono::hours(1); });
    // One connection a call, as the library makes them, then a few frames that fail their check.
    for (int k = 0; k < 30; ++k) {
        auto c = admitted();
        c->sendBytes(c->sealed(hitTest(0)));
        ASSERT_TRUE(c->answer()) << k;
        c->sendBytes(c->sealed(hitTest(1)));
        ASSERT_TRUE(c->answer()) << k;
    }
    for (int k = 0; k < 3; ++k) {
        auto c = admitted();
        c->sendBytes(RawClient::framed(hitTest(0).bytes()));
        EXPECT_TRUE(c->closedByServer()) << k;
    }
    server->Stop();
    EXPECT_EQ(log.count("client 127.0.0.1 came"), 1u) << log.all();
    EXPECT_EQ(log.count("client 127.0.0.1: 33 connections, 60 calls since it was last summed up"), 1u) << log.all();
    EXPECT_EQ(log.count(": a frame that failed its check"), 3u) << log.all();
    // Nothing else about the 33 connections, after the line that the server listens.
    EXPECT_EQ(log.size(), 6u) << log.all();
}

TEST_F(ServerUnderAttack, ResetsAClientAsksForAreLoggedAtABoundedRateWithTheirCountByWhatBecameOfThem)
{
    start([](ServerOptions& o) { o.refusalLogInterval = std::chrono::hours(1); });
    auto owner = admitted("127.0.0.2");
    owner->sendBytes(owner->sealed(startRequest(0, 16)));
    ASSERT_TRUE(owner->answer());
    // A client that resets, as fast as it can, the camera another client measures with, and
    // now and then an idle one: only the first is logged one by one.
    auto other = admitted();
    for (int k = 0; k < 500; ++k) {
        other->sendBytes(other->sealed(resetRequest(k % 5 == 4 ? 1 : 0)));
        ASSERT_TRUE(other->answer()) << k;
    }
    server->Stop();
    EXPECT_EQ(log.count("camera 0 not reset for 127.0.0.1 port "), 1u) << log.all();
    EXPECT_EQ(log.count("499 more camera resets, not logged one by one: 399 refused while another client measured with "
                        "the camera, 100 done"),
              1u)
        << log.all();
    // Beside them: the server listens, two clients come, and their calls are summed up.
    EXPECT_EQ(log.size(), 7u) << log.all();
}

TEST_F(ServerUnderAttack, AClientThatLeavesInTheMiddleOfAnAnswerWithBytesUnreadIsToldAsSuch)
{
    start();
    constexpr int32_t kSamples = 1 << 22;  // 16 MB: far beyond what the systems' buffers hold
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
            reader.sendBytes(reader.sealed(startRequest(0, kSamples)));
            ASSERT_TRUE(reader.answer()) << c.name;
            backend.finish();
            std::vector<uint8_t> both = reader.sealed(dataRequest(0));
            const std::vector<uint8_t> extra = c.behind(reader);
            behind = extra.size();
            both.insert(both.end(), extra.begin(), extra.end());
            reader.sendBytes(both);
            pollfd p{reader.socket.fd(), POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(waiting::kDeadline).count())), 1) << c.name;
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

// ---- Memory of measurements given up --------------------------------------------------------

TEST_F(ServerUnderAttack, MemoryStaysFlatOverAHundredResetsAndDisconnectsInTheMiddleOfMeasurements)
{
    start();
    constexpr int32_t kSamples = 1 << 18;  // a megabyte a measurement
    const ParamArray record = ParamsFromWords(lineRecord(kSamples, 1));
    size_t afterTen = 0;
    for (int round = 1; round <= 100; ++round) {
        {
            auto c = open();
            ASSERT_TRUE(c);
            int32_t busy = 0, result = 0;
            ASSERT_TRUE(c->StartWaitMeasuring(0, busy, "here", record, result));
            ASSERT_EQ(result, 1) << round;
            // Every other round resets; the others leave in the middle of the measurement.
            if (round % 2) {
                ASSERT_TRUE(c->Reset(0, "here", result));
                EXPECT_EQ(result, 1);
            }
        }
        ASSERT_TRUE(backend.waitForReset(static_cast<size_t>(round))) << round;
        if (round == 10) afterTen = allocatedBytes();
    }
    EXPECT_LT(allocatedBytes(), afterTen + 4 * sizeof(int32_t) * kSamples);
}

TEST_F(ServerUnderAttack, CollectedSamplesLeaveTheServerWithTheirAnswer)
{
    start();
    constexpr int32_t kSamples = 1 << 22;  // 16 MB
    const ParamArray record = ParamsFromWords(lineRecord(kSamples, 1));
    int32_t busy = 0, result = 0, status = 0;
    std::vector<int32_t> data;
    // Measured and collected, measured and reset before collection, measured and left behind by
    // a client that went without collecting it: after each the server keeps nothing of the
    // samples, since nobody can ask for them any more.
    enum class End { Collected, Reset, Left };
    for (End end : {End::Collected, End::Reset, End::Left}) {
        const size_t before = allocatedBytes();
        {
            auto c = open();
            ASSERT_TRUE(c);
            ASSERT_TRUE(c->StartWaitMeasuring(0, busy, "here", record, result));
            ASSERT_EQ(result, 1);
            backend.finish();
            if (end == End::Collected) {
                ASSERT_TRUE(c->GetMeasureData(0, status, data, kSamples, result));
                ASSERT_EQ(data.size(), static_cast<size_t>(kSamples));
                EXPECT_EQ(data.back(), 10 * (kSamples - 1));
                std::vector<int32_t>().swap(data);
            } else if (end == End::Reset) {
                ASSERT_TRUE(c->Reset(0, "here", result));
                ASSERT_EQ(result, 1);
            }
        }
        // The server lets the samples go right after their answer has gone out, or once the
        // connection of the client that could have collected them has ended.
        const auto deadline = Clock::now() + 20s;
        while (allocatedBytes() >= before + sizeof(int32_t) * kSamples / 4 && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_LT(allocatedBytes(), before + sizeof(int32_t) * kSamples / 4) << static_cast<int>(end);
    }
}

TEST_F(ServerUnderAttack, KeyHolderGetsInPastAFloodLargerThanTheOpenFileLimitLeaves)
{
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    long open = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
    rlimit tight = was;
    tight.rlim_cur = static_cast<rlim_t>(open + 200);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    start([](ServerOptions& o) { o.handshakeTimeout = 120s; });  // only the bounds end the flood's connections
    const std::string said = log.all();
    EXPECT_NE(said.find("connections without a proof of the key: the open-file limit is " + std::to_string(open + 200)),
              std::string::npos)
        << said;

    // The flood comes from another process, which has descriptors enough, and holds its
    // connections until the test ends: more than this process's limit leaves the server.
    constexpr int kFlood = 400;
    std::vector<sockaddr_in> from(4), to(1);
    for (size_t k = 0; k < from.size(); ++k) {
        from[k].sin_family = AF_INET;
        from[k].sin_addr.s_addr = htonl(INADDR_LOOPBACK + 16 + static_cast<uint32_t>(k));
    }
    to[0].sin_family = AF_INET;
    to[0].sin_port = htons(port());
    to[0].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int ready[2], hold[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    const pid_t flood = ::fork();
    ASSERT_GE(flood, 0);
    if (flood == 0) {
        // Only system calls here: the child of a process with threads.
        ::close(hold[1]);
        ::close(ready[0]);
        ::setrlimit(RLIMIT_NOFILE, &was);
        for (int k = 0; k < kFlood; ++k) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in& a = from[static_cast<size_t>(k) % from.size()];
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
                ::connect(fd, reinterpret_cast<const sockaddr*>(&to[0]), sizeof to[0]) != 0)
                ::_exit(1);
        }
        [[maybe_unused]] ssize_t w = ::write(ready[1], "x", 1);
        char b;
        while (::read(hold[0], &b, 1) > 0) {}
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char b = 0;
    pollfd p{ready[0], POLLIN, 0};
    const bool flooded = ::poll(&p, 1, 60000) > 0 && ::read(ready[0], &b, 1) == 1;
    EXPECT_TRUE(flooded);
    if (flooded) expectKeyHolderGetsIn("past the flood");
    ::close(hold[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(flood, &status, 0);
    ::setrlimit(RLIMIT_NOFILE, &was);
}
