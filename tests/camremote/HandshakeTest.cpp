// The handshake between the library's client and the camera server: first messages replayed or
// never confirmed, a client and a server of different versions, and a client that the server
// turns away before it has judged its proof.
#include "FakeBackend.h"
#include "RawClient.h"
#include "RemoteClient.h"
#include "RemoteServer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace camremote;
using namespace camremote::test;
using namespace std::chrono_literals;

namespace {

const std::string kKey = "the shared key of the handshake tests";

class Handshake : public ::testing::Test {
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
        o.refusalLogInterval = 0ms;  // every refusal in the log
        if (adjust) adjust(o);
        server = std::make_unique<CameraServer>(backend, o);
        std::string error;
        ASSERT_TRUE(server->Start(&error)) << error;
    }
    uint16_t port() const { return server->Port(); }
    std::unique_ptr<RemoteConnection> open(std::string* error = nullptr)
    {
        ClientOptions o;
        o.key = kKey;
        o.connectTimeout = 20s;
        o.callTimeout = 20s;
        return RemoteConnection::Open("127.0.0.1:" + std::to_string(port()), o, error);
    }
};

// The answer to the proof, read without confirming anything.
std::optional<uint8_t> answerOp(RawClient& c)
{
    std::vector<uint8_t> answer;
    if (!ReadFrame(c.socket, answer, 64, Clock::now() + 20s)) return std::nullopt;
    return answer[0];
}

} // namespace

TEST_F(Handshake, ReplayedFirstMessageIsRefused)
{
    start();
    RawClient genuine(port());
    const std::vector<uint8_t> first = genuine.proofFrame(kKey);
    genuine.sendBytes(first);
    ASSERT_TRUE(genuine.readHello());
    ASSERT_EQ(genuine.answerToProof(kKey), Op::AuthOk);

    RawClient replay(port(), "127.0.0.9");
    replay.sendBytes(first);
    ASSERT_TRUE(replay.readHello());
    EXPECT_EQ(answerOp(replay), std::nullopt);
    EXPECT_TRUE(replay.closedByServer());
    EXPECT_EQ(log.count("a first message that came before"), 1u) << log.all();

    // The genuine client, which confirmed, is served.
    genuine.sendBytes(genuine.sealed([] {
        WireWriter w;
        w.u8(static_cast<uint8_t>(Op::HitTest));
        w.i32(0);
        return w;
    }()));
    const auto a = genuine.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)[0], static_cast<uint8_t>(Op::HitTest) | kAnswerBit);
}

TEST_F(Handshake, ProofThatChecksIsNoClientUntilItConfirmsAndHoldsItsPlaceOnlyUntilItsTimeIsUp)
{
    start([](ServerOptions& o) {
        o.maxClients = 1;
        o.handshakeTimeout = 1s;
    });
    // As whoever replays a first message the server has forgotten: the proof checks, but the
    // connection's keys are out of reach.
    RawClient unconfirmed(port());
    unconfirmed.sendBytes(unconfirmed.proofFrame(kKey));
    ASSERT_TRUE(unconfirmed.readHello());
    ASSERT_EQ(answerOp(unconfirmed), static_cast<uint8_t>(Op::AuthOk));
    // It holds the one client place while it may still confirm...
    std::string error;
    EXPECT_FALSE(open(&error));
    EXPECT_NE(error.find("serves as many clients as it can"), std::string::npos) << error;
    // ...and no longer than its time.
    EXPECT_TRUE(unconfirmed.closedByServer());
    EXPECT_EQ(log.count("no confirmation of the connection's keys in time"), 1u) << log.all();

    // A confirmation under other keys ends the connection at once.
    RawClient forged(port());
    forged.sendBytes(forged.proofFrame(kKey));
    ASSERT_TRUE(forged.readHello());
    ASSERT_EQ(answerOp(forged), static_cast<uint8_t>(Op::AuthOk));
    Nonce other{};
    MakeNonce(other);
    ConnectionKeys guessed(kKey, other, forged.clientNonce, Role::Client);
    forged.sendBytes(RawClient::framed(guessed.Seal(ConfirmPayload())));
    EXPECT_TRUE(forged.closedByServer());
    EXPECT_EQ(log.count("a confirmation that failed its check"), 1u) << log.all();

    // Neither took the place for good.
    auto client = open(&error);
    ASSERT_TRUE(client) << error;
    int32_t result = 0;
    EXPECT_TRUE(client->HitTest(0, result));  // served, so its thread has told of it
    EXPECT_EQ(log.count("admitted"), 1u) << log.all();
    EXPECT_TRUE(backend.resetsSeen().empty());
}

TEST_F(Handshake, ServerGreetsWithItsVersionAndNamesAClientsOther)
{
    start();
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

namespace {

// A server that greets every connection as a camera server would and then does what the test
// asks of that connection: the n-th connection gets script(n).
class ScriptedServer {
public:
    enum class Then { TurnAway, CloseAfterGreeting, Refuse, Admit, CloseWithoutGreeting };
    explicit ScriptedServer(std::function<Then(int)> script, uint16_t version = kProtocolVersion)
        : script_(std::move(script)), version_(version)
    {
        Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.fd(), 16) != 0) return;
        socklen_t len = sizeof a;
        ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listener_ = std::move(s);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedServer()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }
    // Whether the client confirmed the connection's keys; it does so as it returns, so the
    // server may still be reading it then.
    bool confirmed() const
    {
        for (const auto until = Clock::now() + 20s; !done_ && Clock::now() < until;) std::this_thread::sleep_for(1ms);
        return confirmed_;
    }

private:
    void run()
    {
        while (!stop_) {
            pollfd p{listener_.fd(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            Socket c(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!c.valid()) continue;
            const Then then = script_(++connections_);
            if (then == Then::CloseWithoutGreeting) continue;
            const auto soon = Clock::now() + 5s;
            Nonce nonce{};
            MakeNonce(nonce);
            std::vector<uint8_t> hello = HelloPayload(true, nonce);
            hello[5] = static_cast<uint8_t>(version_);
            std::vector<uint8_t> first;
            if (!WriteFrame(c, hello, soon) || !ReadFrame(c, first, 128, soon)) continue;
            const auto client = ReadClientHello(first.data(), first.size());
            if (!client) continue;
            switch (then) {
            case Then::TurnAway: WriteFrame(c, {static_cast<uint8_t>(Op::TurnedAway)}, soon); break;
            case Then::Refuse: WriteFrame(c, {static_cast<uint8_t>(Op::AuthRefused)}, soon); break;
            case Then::Admit: {
                ConnectionKeys keys(kKey, nonce, client->nonce, Role::Server);
                std::vector<uint8_t> confirmation;
                confirmed_ = WriteFrame(c, AuthOkPayload(kKey, client->nonce, nonce), soon) &&
                             ReadFrame(c, confirmation, 128, soon) && keys.Open(confirmation) &&
                             confirmation == ConfirmPayload();
                done_ = true;
                break;
            }
            default: break;
            }
        }
    }

    std::function<Then(int)> script_;
    uint16_t version_;
    Socket listener_;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<bool> confirmed_{false}, done_{false};
};

} // namespace

TEST(HandshakeClient, TriesAgainOnlyWhileItsProofIsNotJudged)
{
    using Then = ScriptedServer::Then;
    const struct {
        const char* name;
        Then first;  // for the first two connections; the third is admitted
        bool admitted;
        int connections;
        const char* error;
    } cases[] = {
        {"turned away", Then::TurnAway, true, 3, ""},
        {"let go after the greeting", Then::CloseAfterGreeting, true, 3, ""},
        {"let go before the greeting (as a proxy may pass it on)", Then::CloseWithoutGreeting, true, 3, ""},
        {"refused", Then::Refuse, false, 1, "refused the key proof"},
    };
    for (const auto& c : cases) {
        ScriptedServer server([&](int n) { return n < 3 ? c.first : Then::Admit; });
        ClientOptions o;
        o.key = kKey;
        o.connectTimeout = 60s;
        std::string error;
        auto connection = RemoteConnection::Open(server.address(), o, &error);
        EXPECT_EQ(connection != nullptr, c.admitted) << c.name << ": " << error;
        EXPECT_EQ(server.connections(), c.connections) << c.name;
        if (c.admitted) {
            EXPECT_TRUE(server.confirmed()) << c.name;
        }
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

TEST(HandshakeClient, GivesUpAtItsDeadlineWhenLetGoOnEveryTry)
{
    using Then = ScriptedServer::Then;
    const struct {
        Then then;
        const char* error;
    } cases[] = {
        {Then::TurnAway, "turned the connection away"},
        {Then::CloseWithoutGreeting, "closed the connection without a greeting"},
    };
    for (const auto& c : cases) {
        ScriptedServer server([&](int) { return c.then; });
        ClientOptions o;
        o.key = kKey;
        o.connectTimeout = 300ms;
        std::string error;
        EXPECT_FALSE(RemoteConnection::Open(server.address(), o, &error));
        EXPECT_GE(server.connections(), 2) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(HandshakeClient, ServerOfAnotherVersionIsNamedWithBothVersions)
{
    ScriptedServer older([](int) { return ScriptedServer::Then::Refuse; }, 2);
    ClientOptions o;
    o.key = kKey;
    o.connectTimeout = 20s;
    std::string error;
    EXPECT_FALSE(RemoteConnection::Open(older.address(), o, &error));
    EXPECT_NE(error.find("speaks protocol version 2 and this camera library version " + std::to_string(kProtocolVersion)),
              std::string::npos)
        << error;
}
