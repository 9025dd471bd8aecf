// The camera server on loopback against crowds of connections that do not prove the key: floods from
// one address and from many, wrong proofs, silent and trickling connections, replayed first messages,
// a key holder a round trip away among them, and a flood beyond what the open-file limit leaves.
#include "DelayProxy.h"
#include "ServerUnderAttack.h"
#include "Waiting.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

using namespace camremote;
using namespace camremote::test;
using namespace std::chrono_literals;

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
