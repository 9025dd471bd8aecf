// The library's client in its handshake, against servers of the test's making: one that turns it
// away or lets it go before it was admitted, one whose client places are all taken, one that
// refuses it, and one of another version.
#include "RawClient.h"
#include "RemoteClient.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <string_view>
#include <thread>

using namespace camremote;
using namespace camremote::test;
using namespace std::chrono_literals;

namespace {
const std::string kKey = "the shared key of the handshake tests";

// Whether `text` ends in `pattern`, where each "#" stands for "once" or "<number> times".
bool tells(std::string_view text, std::string_view pattern)
{
    const size_t hash = pattern.find('#');
    if (hash == std::string_view::npos)
        return text.size() >= pattern.size() && text.substr(text.size() - pattern.size()) == pattern;
    const std::string_view head = pattern.substr(0, hash);
    for (size_t at = text.find(head); at != std::string_view::npos; at = text.find(head, at + 1)) {
        std::string_view rest = text.substr(at + head.size());
        if (rest.substr(0, 4) == "once" && tells(rest.substr(4), pattern.substr(hash + 1))) return true;
        size_t digits = 0;
        while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
        if (digits > 0 && rest.substr(digits, 6) == " times" && tells(rest.substr(digits + 6), pattern.substr(hash + 1)))
            return true;
    }
    return false;
}
} // namespace

namespace {

// A server that greets every connection as a camera server would and then does what the test
// asks of that connection: the n-th connection gets script(n).
class ScriptedServer {
public:
    // After the greeting and the client's proof: turn it away, close, refuse the proof; or answer
    // the proof and, once the client has confirmed, admit it, tell it that every place is taken,
    // turn it away as a server does that needed its place, or close without a word.
    enum class Then {
        TurnAway,
        CloseAfterGreeting,
        Refuse,
        Admit,
        CloseWithoutGreeting,
        Busy,
        TurnAwayWhileConfirming,
        CloseAtConfirmation
    };
    explicit ScriptedServer(std::function<Then(int)> script, uint16_t version = kProtocolVersion)
        : script_(std::move(script)), version_(version)
    {
        listener_ = ListenOnLoopback(port_);
        if (!listener_.valid()) return;
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedServer()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }
    // Connections closed at their confirmation, which had come whole and checked.
    int closedAtConfirmation() const { return closedAtConfirmation_; }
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
            case Then::Admit:
            case Then::Busy:
            case Then::TurnAwayWhileConfirming:
            case Then::CloseAtConfirmation: {
                ConnectionKeys keys(kKey, nonce, client->nonce, Role::Server);
                std::vector<uint8_t> confirmation;
                const bool confirmed = WriteFrame(c, AuthOkPayload(kKey, client->nonce, nonce), soon) &&
                                       ReadFrame(c, confirmation, 128, soon) && keys.Open(confirmation) &&
                                       confirmation == ConfirmPayload();
                if (then == Then::Admit) {
                    confirmed_ = confirmed && WriteFrame(c, keys.Seal(AdmittedPayload()), soon);
                    done_ = true;
                }
                if (then == Then::Busy) WriteFrame(c, keys.Seal(BusyPayload()), soon);
                if (then == Then::TurnAwayWhileConfirming) WriteFrame(c, {static_cast<uint8_t>(Op::TurnedAway)}, soon);
                if (then == Then::CloseAtConfirmation && confirmed) ++closedAtConfirmation_;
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
    std::atomic<int> connections_{0}, closedAtConfirmation_{0};
    std::atomic<bool> confirmed_{false}, done_{false};
};

} // namespace

TEST(HandshakeClient, TriesAgainOnlyWhileItIsNotAdmittedAndItsProofNotRefused)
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
        {"every client place taken at its confirmation", Then::Busy, true, 3, ""},
        {"turned away while it confirmed", Then::TurnAwayWhileConfirming, true, 3, ""},
        {"let go at its confirmation without a word", Then::CloseAtConfirmation, true, 3, ""},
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
        Then odd, even;  // for the odd and the even tries
        const char* error;
    } cases[] = {
        {Then::TurnAway, Then::TurnAway,
         "turned the connection away # before it could check the key proof: it is crowded by connections that do not "
         "prove the key; try again later"},
        {Then::CloseWithoutGreeting, Then::CloseWithoutGreeting, "closed the connection without a greeting (#)"},
        {Then::Busy, Then::Busy,
         "serves as many clients as it can: every place was taken # while this client tried to connect; try again later"},
        // The crowd is told, and the ends at the confirmation beside it.
        {Then::CloseAtConfirmation, Then::TurnAway,
         "turned the connection away # before it could check the key proof: it is crowded by connections that do not "
         "prove the key; it also proved the key and then ended the connection at the confirmation of the connection's "
         "keys, #; try again later"},
    };
    for (const auto& c : cases) {
        ScriptedServer server([&](int n) { return n % 2 ? c.odd : c.even; });
        ClientOptions o;
        o.key = kKey;
        // Far longer than a few tries over loopback take, even on a loaded machine.
        o.connectTimeout = 2s;
        std::string error;
        EXPECT_FALSE(RemoteConnection::Open(server.address(), o, &error));
        // The last try may have been cut short by the deadline: the two before it were told.
        EXPECT_GE(server.connections(), 3) << c.error;
        EXPECT_TRUE(tells(error, c.error)) << error << "\nexpected: " << c.error;
    }
}

// A server that proves the key and then ends every connection at its confirmation, saying nothing,
// is told as such, and tried again at a pace it could use: pauses of 0.1, 0.2, 0.4 and 0.8 s and
// then of a second leave room for 8 tries at the most in the 5 s to connect, however fast each
// try goes.
TEST(HandshakeClient, AServerThatEndsTheConnectionAtTheConfirmationIsToldSoAndTriedAFewTimes)
{
    ScriptedServer server([](int) { return ScriptedServer::Then::CloseAtConfirmation; });
    ClientOptions o;  // the library's 5 s to connect
    ASSERT_EQ(o.connectTimeout, 5s);
    o.key = kKey;
    std::string error;
    EXPECT_FALSE(RemoteConnection::Open(server.address(), o, &error));
    const int closed = server.closedAtConfirmation();
    EXPECT_GE(closed, 2);
    EXPECT_LE(closed, 8);
    // Every close the client saw is counted; it may have given up on the last try before its
    // close came in.
    const auto told = [&](int n) {
        return "the camera server at " + server.address() +
               " proved the key and then ended the connection at the confirmation of the connection's keys, " +
               (n == 1 ? std::string("once") : std::to_string(n) + " times");
    };
    EXPECT_TRUE(error == told(closed) || error == told(closed - 1)) << error << "\nclosed " << closed << " times";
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
