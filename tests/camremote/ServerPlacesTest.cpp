// The camera server's client places: clients that leave while their calls wait, that end their side
// while an answer goes out, and eight that come and go amid searches for the cameras.
#include "ServerUnderAttack.h"
#include "Waiting.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace camremote;
using namespace camremote::test;
using namespace std::chrono_literals;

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

// Lets whatever the backend holds go however the test ends: declared after the server, it goes
// before the server, which joins the threads of the calls held.
class LetGoAtEnd {
public:
    explicit LetGoAtEnd(HeldBackend& backend) : backend_(backend) {}
    ~LetGoAtEnd() { backend_.letGo(); }
    LetGoAtEnd(const LetGoAtEnd&) = delete;
    LetGoAtEnd& operator=(const LetGoAtEnd&) = delete;

private:
    HeldBackend& backend_;
};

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
        const LetGoAtEnd letGoAtEnd(backend);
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
    const LetGoAtEnd letGoAtEnd(backend);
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
    const LetGoAtEnd letGoAtEnd(backend);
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

// Clients that ask for a search for the cameras and leave at once, as fast as they can: each call
// goes on until the search is over, in a thread of its own. Such calls take threads beyond the
// client places only up to their bound; a newcomer past it is told that every place is taken, until
// the calls are over.
TEST(ServerPlaces, CallsOfClientsThatHaveGoneCountAgainstABoundPastWhichANewcomerIsToldEveryPlaceIsTaken)
{
    HeldBackend backend;
    ServerOptions o = withPlaces(2);
    o.maxCallsLeftBehind = 2;
    o.refusalLogInterval = 0ms;  // every refusal in the log
    Logged log;
    o.log = log.sink();
    CameraServer server(backend, o);
    const LetGoAtEnd letGoAtEnd(backend);
    ASSERT_TRUE(server.Start(nullptr));
    const std::string bound = "the server runs the most calls it runs at once (4)";
    // The first search holds every call behind it. A client told that every place is taken tries
    // again: the server may not have seen the last one leave yet.
    int admitted = 0;
    const auto until = Clock::now() + waiting::kDeadline;
    while (admitted < 4 || log.count(bound) == 0) {
        ASSERT_LE(admitted, 4) << log.all();
        ASSERT_LT(Clock::now(), until) << log.all();
        RawClient c(server.Port());
        const auto verdict = c.handshake(kKey);
        ASSERT_TRUE(verdict == Op::Admitted || verdict == Op::Busy) << log.all();
        if (verdict != Op::Admitted) continue;
        c.sendBytes(c.sealed(initRequest()));
        if (++admitted == 1) {
            ASSERT_TRUE(backend.waitForSearch());
        }
    }
    EXPECT_EQ(admitted, 4) << log.all();
    // Every client has gone and every place is free, but the calls left behind are all the server
    // runs: however many come, none is admitted.
    // (The server's lines come in order, and a client is told before its line is written: those
    // before the first about the bound are all in.)
    const std::string taken = "every client place is taken";
    const size_t told = log.count(bound), placesTaken = log.count(taken);
    for (int k = 0; k < 10; ++k) {
        RawClient c(server.Port());
        EXPECT_EQ(c.handshake(kKey), Op::Busy) << k;
    }
    EXPECT_TRUE(waiting::Until([&] { return log.count(bound) >= told + 10; })) << log.all();
    EXPECT_EQ(log.count(taken), placesTaken) << log.all();
    // The calls end with the search.
    backend.letGo();
    ClientOptions co;
    co.key = kKey;
    co.connectTimeout = waiting::kDeadline;
    std::string error;
    auto again = RemoteConnection::Open("127.0.0.1:" + std::to_string(server.Port()), co, &error);
    ASSERT_TRUE(again) << error;
    int32_t result = 0;
    EXPECT_TRUE(again->HitTest(0, result));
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
    // However slowly the calls they leave behind end on a loaded machine: the bound on those has a
    // test of its own.
    o.maxCallsLeftBehind = 8 * 24;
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
