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
#include <numeric>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

using namespace camremote;
using namespace camremote::test;
using namespace std::chrono_literals;

namespace {
const std::string kKey = "the shared key of the handshake tests";

// The counts `text` gives, when it is `pattern` with each "#" standing for "once" or "<number>
// times"; none when it is not.
std::optional<std::vector<int>> counts(std::string_view text, std::string_view pattern)
{
    const size_t hash = pattern.find('#');
    if (hash == std::string_view::npos) return text == pattern ? std::optional(std::vector<int>{}) : std::nullopt;
    if (text.substr(0, hash) != pattern.substr(0, hash)) return std::nullopt;
    text.remove_prefix(hash);
    int n = 1;
    size_t used = 4;
    if (text.substr(0, used) != "once") {
        used = 0;
        while (used < text.size() && used < 9 && std::isdigit(static_cast<unsigned char>(text[used]))) ++used;
        if (used == 0 || text.substr(used, 6) != " times") return std::nullopt;
        n = std::stoi(std::string(text.substr(0, used)));
        if (n < 2) return std::nullopt;
        used += 6;
    }
    auto rest = counts(text.substr(used), pattern.substr(hash + 1));
    if (rest) rest->insert(rest->begin(), n);
    return rest;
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
    // Connections closed or turned away at their confirmation, which had come whole and checked.
    int letGoAtConfirmation() const { return letGoAtConfirmation_; }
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
                if ((then == Then::TurnAwayWhileConfirming || then == Then::CloseAtConfirmation) && confirmed)
                    ++letGoAtConfirmation_;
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
    std::atomic<int> connections_{0}, letGoAtConfirmation_{0};
    std::atomic<bool> confirmed_{false}, done_{false};
};

// What a ScriptedServer does with the tries in turn, and what the client then tells of them after
// "the camera server at <address> ".
struct Outcomes {
    std::vector<ScriptedServer::Then> turns;
    const char* message;

    std::function<ScriptedServer::Then(int)> script() const
    {
        return [this](int n) { return turns[static_cast<size_t>(n - 1) % turns.size()]; };
    }
    // Whether `error` is the message, counting each of `tries`, or all but the last, which the
    // client may have given up on before its end came in.
    testing::AssertionResult toldIn(const std::string& error, const std::string& address, int tries) const
    {
        const auto told = counts(error, "the camera server at " + address + " " + message);
        if (!told) return testing::AssertionFailure() << error << "\nexpected: " << message;
        const int all = std::accumulate(told->begin(), told->end(), 0);
        if (all != tries && all != tries - 1)
            return testing::AssertionFailure() << error << "\ncounts " << all << " tries of " << tries;
        return testing::AssertionSuccess();
    }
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

// What every try came to is named, with its count, in one sentence: what the server said before
// what it left unexplained, each the later in the handshake the earlier.
TEST(HandshakeClient, GivesUpAtItsDeadlineWhenLetGoOnEveryTry)
{
    using Then = ScriptedServer::Then;
    const Outcomes cases[] = {
        {{Then::TurnAway},
         "turned the connection away # instead of answering the key proof: either it is crowded by connections that "
         "do not prove the key, or by connections whose key proofs checked (other key holders, or first messages "
         "recorded on the way and sent again), or it had this client's first message already, from someone who sees "
         "the messages on the way and sent it a copy first; try again later"},
        {{Then::TurnAwayWhileConfirming},
         "accepted the key proof and then turned the connection away at the confirmation of the connection's keys, #: "
         "it is crowded by connections whose key proofs checked as well; try again later"},
        {{Then::CloseWithoutGreeting}, "closed the connection without a greeting (#)"},
        {{Then::CloseAfterGreeting}, "closed the connection after its greeting without answering the key proof (#)"},
        {{Then::CloseAtConfirmation},
         "proved the key and then ended the connection at the confirmation of the connection's keys, #"},
        {{Then::Busy},
         "serves as many clients as it can: # while this client tried to connect, every client place was taken, or it "
         "ran as many calls as it runs at once, some of them for clients that had gone; try again later"},
        // The crowd is told, and the ends at the confirmation beside it.
        {{Then::CloseAtConfirmation, Then::TurnAway},
         "turned the connection away # instead of answering the key proof: either it is crowded by connections that "
         "do not prove the key, or by connections whose key proofs checked (other key holders, or first messages "
         "recorded on the way and sent again), or it had this client's first message already, from someone who sees "
         "the messages on the way and sent it a copy first; it also proved the key and then ended the connection at "
         "the confirmation of the connection's keys, #; try again later"},
        // Ends unexplained are no crowd.
        {{Then::CloseWithoutGreeting, Then::CloseAfterGreeting},
         "closed the connection after its greeting without answering the key proof (#); it also closed the connection "
         "without a greeting (#)"},
        {{Then::CloseAfterGreeting, Then::TurnAway, Then::CloseAtConfirmation, Then::CloseWithoutGreeting,
          Then::TurnAwayWhileConfirming, Then::Busy},
         "serves as many clients as it can: # while this client tried to connect, every client place was taken, or "
         "it ran as many calls as it runs at once, some of them for clients that had gone; it also accepted the key "
         "proof and then turned the connection away at the confirmation of the connection's keys, #: it is crowded "
         "by connections whose key proofs checked as well; turned the connection away # instead of answering the key "
         "proof: either it is crowded by connections that do not prove the key, or by connections whose key proofs "
         "checked (other key holders, or first messages recorded on the way and sent again), or it had this client's "
         "first message already, from someone who sees the messages on the way and sent it a copy first; proved the "
         "key and then ended the connection at the confirmation of the connection's keys, #; closed the connection "
         "after its greeting without answering the key proof (#); and closed the connection without a greeting (#); "
         "try again later"},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.script());
        ClientOptions o;
        o.key = kKey;
        // Far longer than a few tries over loopback take, even on a loaded machine.
        o.connectTimeout = 2s;
        std::string error;
        EXPECT_FALSE(RemoteConnection::Open(server.address(), o, &error));
        // The last try may have been cut short by the deadline: the ones before it were told.
        const int connections = server.connections();
        EXPECT_GE(connections, static_cast<int>(c.turns.size()) + 1) << c.message;
        EXPECT_TRUE(c.toldIn(error, server.address(), connections));
    }
}

// A server that lets the client go at its confirmation after the key proof checked, ending the
// connection without a word or turning it away, is told as such, and tried again at a pace it
// could use, both ways together: pauses of 0.1, 0.2, 0.4 and 0.8 s and then of a second leave room
// for 8 tries at the most in the 5 s to connect, however fast each try goes.
TEST(HandshakeClient, AServerThatLetsTheClientGoAtTheConfirmationIsToldSoAndTriedAFewTimes)
{
    using Then = ScriptedServer::Then;
    const Outcomes cases[] = {
        {{Then::CloseAtConfirmation},
         "proved the key and then ended the connection at the confirmation of the connection's keys, #"},
        {{Then::TurnAwayWhileConfirming},
         "accepted the key proof and then turned the connection away at the confirmation of the connection's keys, #: "
         "it is crowded by connections whose key proofs checked as well; try again later"},
        {{Then::TurnAwayWhileConfirming, Then::CloseAtConfirmation},
         "accepted the key proof and then turned the connection away at the confirmation of the connection's keys, #: "
         "it is crowded by connections whose key proofs checked as well; it also proved the key and then ended the "
         "connection at the confirmation of the connection's keys, #; try again later"},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.script());
        ClientOptions o;  // the library's 5 s to connect
        ASSERT_EQ(o.connectTimeout, 5s);
        o.key = kKey;
        std::string error;
        EXPECT_FALSE(RemoteConnection::Open(server.address(), o, &error));
        const int letGo = server.letGoAtConfirmation();
        EXPECT_GE(letGo, 3) << c.message;
        EXPECT_LE(letGo, 8) << c.message;
        EXPECT_TRUE(c.toldIn(error, server.address(), letGo));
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
