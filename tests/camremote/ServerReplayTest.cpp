// The camera server on loopback against what is sent again or out of turn: first messages replayed,
// never confirmed or of another version, and frames altered, replayed or reflected after the
// handshake.
#include "ServerUnderAttack.h"
#include "Waiting.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using namespace camremote;
using namespace camremote::test;
using namespace std::chrono_literals;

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

// Someone on the way between a key holder and the server who sees the messages and is faster than
// them: it gets a copy of each first message of the key holder's to the server over a connection of
// its own, and passes the key holder's connection on only once the server has answered the copy.
class CopyAhead {
public:
    explicit CopyAhead(uint16_t serverPort) : serverPort_(serverPort)
    {
        listener_ = ListenOnLoopback(port_, SOCK_NONBLOCK);
        if (listener_.valid()) thread_ = std::thread([this] { run(); });
    }
    ~CopyAhead()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    CopyAhead(const CopyAhead&) = delete;
    CopyAhead& operator=(const CopyAhead&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Copies the server answered as it answers a key holder's first message.
    int copiesAnswered() const { return copiesAnswered_; }

private:
    void run()
    {
        while (!stop_) {
            pollfd p{listener_.fd(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            Socket client(::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!client.valid()) continue;
            const auto soon = Clock::now() + 20s;
            std::vector<uint8_t> first;
            if (!ReadFrame(client, first, 128, soon)) continue;
            RawClient copy(serverPort_);
            copy.sendBytes(RawClient::framed(first));
            if (!copy.readHello() || copy.proofAnswer() != Op::AuthOk) continue;
            ++copiesAnswered_;
            // The key holder's own, and whatever the server says to it.
            RawClient own(serverPort_);
            own.sendBytes(RawClient::framed(first));
            std::vector<uint8_t> frame;
            while (ReadFrame(own.socket, frame, 128, soon) && WriteFrame(client, frame, soon)) {
            }
        }
    }

    const uint16_t serverPort_;
    Socket listener_;
    uint16_t port_ = 0;
    std::atomic<int> copiesAnswered_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The number of tries a message tells of, where "#" in `pattern` stands for "once" or "<n> times";
// none when the message is not the pattern.
std::optional<int> triesTold(const std::string& text, const std::string& pattern)
{
    const size_t hash = pattern.find('#');
    const std::string before = pattern.substr(0, hash), after = pattern.substr(hash + 1);
    if (text.size() < before.size() + after.size() || text.compare(0, before.size(), before) != 0 ||
        text.compare(text.size() - after.size(), after.size(), after) != 0)
        return std::nullopt;
    const std::string count = text.substr(before.size(), text.size() - before.size() - after.size());
    if (count == "once") return 1;
    int n = 0;
    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    if (ec != std::errc() || std::string(end) != " times" || n < 2) return std::nullopt;
    return n;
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

// Someone who sees a key holder's first messages on the way and gets a copy of each to the server
// first keeps that key holder out, with no crowd: the server refuses the key holder's own as one it
// has had. The key holder's message names that cause beside a crowd, and the server's log tells no
// crowd. However many tries the library's time to connect makes room for, each is one of these.
TEST_F(ServerUnderAttack, AKeyHolderWhoseFirstMessagesACopyOvertakesIsToldOfTheCopyNotOfACrowdAlone)
{
    start([](ServerOptions& o) { o.refusalLogInterval = 0ms; });  // every refusal in the log
    std::string error;
    int copies = 0;
    {
        CopyAhead ahead(port());
        ClientOptions o;
        o.key = kKey;
        EXPECT_FALSE(RemoteConnection::Open(ahead.address(), o, &error));
        EXPECT_EQ(error.rfind("the camera server at " + ahead.address() + " ", 0), 0u) << error;
        copies = ahead.copiesAnswered();
    }
    const size_t turned = error.find(" turned");
    ASSERT_NE(turned, std::string::npos) << error;
    const std::optional<int> tries =
        triesTold(error.substr(turned),
                  " turned the connection away # instead of answering the key proof: either it is crowded by "
                  "connections that do not prove the key, or by connections whose key proofs checked (other key "
                  "holders, or first messages recorded on the way and sent again), or it had this client's first "
                  "message already, from someone who sees the messages on the way and sent it a copy first; try "
                  "again later");
    ASSERT_TRUE(tries) << error;
    EXPECT_GE(copies, *tries);
    server.reset();
    EXPECT_GE(log.count("its first message is one this server has had before"), static_cast<size_t>(*tries))
        << log.all();
    EXPECT_EQ(log.count("no place for it"), 0u) << log.all();
    EXPECT_EQ(log.count("its place went to a newcomer"), 0u) << log.all();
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

// First messages recorded before a restart (or on their way to another server) check here as well
// as a key holder's proof, and nothing tells the two apart before the confirmation. Sent while a
// far key holder's confirmation is on its way, past the grace of its proof, they take the places
// of connections that proved nothing, however young, never the key holder's.
TEST_F(ServerUnderAttack, FirstMessagesNewToTheServerTakeThePlacesOfConnectionsThatProvedNothingNotAKeyHolders)
{
    start();
    const std::vector<Recorded> recorded = RecordExchanges(port(), 4);
    server.reset();
    start([&](ServerOptions& o) {
        o.maxHandshakes = 5;
        o.handshakeTimeout = std::chrono::hours(1);
        o.refusalLogInterval = 0ms;  // every refusal in the log
        o.log = held.sink(log.sink());
    });
    RawClient holder(port());
    holder.sendBytes(holder.proofFrame(kKey));
    ASSERT_TRUE(holder.readHello());
    ASSERT_EQ(holder.proofAnswer(), Op::AuthOk);
    // The key holder's proof is past its grace; the connections that come now are within theirs for
    // as long as the replays take to follow them.
    std::this_thread::sleep_for(ServerOptions{}.handshakeGrace + 100ms);
    std::vector<std::unique_ptr<RawClient>> silent, replays;
    for (int k = 0; k < 4; ++k) {
        silent.push_back(std::make_unique<RawClient>(port(), "127.0.0." + std::to_string(10 + k)));
        ASSERT_TRUE(silent.back()->readHello()) << k;
    }
    for (const auto& r : recorded) {
        replays.push_back(held.Newcomer(port(), "127.0.0.9", r.first, HeldServer::Refused(port())));
        ASSERT_TRUE(replays.back());
        ASSERT_TRUE(replays.back()->readHello());
        EXPECT_EQ(replays.back()->proofAnswer(), Op::AuthOk);
    }
    for (auto& s : silent) EXPECT_TRUE(s->closedByServer());
    EXPECT_EQ(holder.confirm(kKey), Op::Admitted);
    server.reset();  // before what its log holds on to
    EXPECT_EQ(log.count("every place was held by a proof that checked"), 0u) << log.all();
}

// Once every place is held by a proof that checked, a newcomer whose proof checked too takes the
// place of the one whose proof checked first: that one is let go at its confirmation, and the log
// counts it as such, not as one turned away for want of room.
TEST_F(ServerUnderAttack, AProofThatCheckedLetGoForANewcomerWhoseProofCheckedIsToldAsSuch)
{
    start([&](ServerOptions& o) {
        o.maxHandshakes = 2;
        o.handshakeTimeout = std::chrono::hours(1);
        o.refusalLogInterval = std::chrono::hours(1);
        o.log = held.sink(log.sink());
    });
    std::vector<std::unique_ptr<RawClient>> checked;
    for (int k = 0; k < 3; ++k) {
        Nonce nonce{};
        MakeNonce(nonce);
        const auto first = RawClient::framed(ClientHelloPayload(kKey, nonce));
        const std::string from = "127.0.0." + std::to_string(20 + k);
        if (k < 2) {
            checked.push_back(std::make_unique<RawClient>(port(), from));  // there is room
            checked.back()->sendBytes(first);
        } else {
            // Held at the line of the first refusal, which is logged whole.
            checked.push_back(held.Newcomer(port(), from, first, HeldServer::Refused(port())));
        }
        ASSERT_TRUE(checked.back()) << k;
        checked.back()->clientNonce = nonce;
        ASSERT_TRUE(checked.back()->readHello()) << k;
        ASSERT_EQ(checked.back()->proofAnswer(), Op::AuthOk) << k;
    }
    // The first gave its place to the last.
    EXPECT_EQ(checked[0]->confirm(kKey), Op::TurnedAway);
    EXPECT_EQ(checked[1]->confirm(kKey), Op::Admitted);
    EXPECT_EQ(checked[2]->confirm(kKey), Op::Admitted);
    server.reset();
    EXPECT_EQ(log.count("1 more refusals, not logged one by one: 1 let go, their proof checked, for newcomers whose "
                        "proof checked too"),
              1u)
        << log.all();
}

// A newcomer whose proof comes after its connection, while every place is held, is turned away
// before its proof is in, in the one word the client has for every want of room. The log names who
// holds the places: connections that proved nothing within their grace, or proofs that checked
// (many key holders, or a stock of first messages recorded and sent again), or both; and whether
// they are all the places its address may hold.
TEST_F(ServerUnderAttack, ANewcomerTurnedAwayBeforeItsProofCameIsLoggedWithWhoHoldsThePlaces)
{
    const std::string before = "no place for it before its proof came: ";
    const std::string young = "connections that came less than 3600 s ago and proved nothing yet";
    const std::string checked = "connections whose proofs checked";
    const struct {
        const char* name;
        int silent, proved;  // the holders: connections that send nothing, then ones whose proofs check
        bool oneAddress;     // the holders and the newcomer come from one address, which may hold two places
        std::string told;
    } cases[] = {
        {"proofs that checked", 0, 2, false, before + "every place is held by " + checked},
        {"connections that proved nothing", 2, 0, false, before + "every place is held by " + young},
        {"both", 1, 1, false, before + "every place is held by " + young + ", and by " + checked},
        {"both, from its own address", 1, 1, true,
         before + "every place its address may hold is held by " + young + ", and by " + checked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start([&](ServerOptions& o) {
            o.maxHandshakes = c.oneAddress ? 4 : 2;
            o.maxHandshakesPerAddress = 2;
            o.handshakeGrace = std::chrono::hours(1);  // the silent ones stay within it
            o.handshakeTimeout = std::chrono::hours(1);
            o.refusalLogInterval = 0ms;  // every refusal in the log
        });
        const size_t logged = log.size();
        const auto from = [&](int k) { return c.oneAddress ? std::string("127.0.0.40") : "127.0.0." + std::to_string(41 + k); };
        std::vector<std::unique_ptr<RawClient>> holders;
        for (int k = 0; k < c.silent + c.proved; ++k) {
            holders.push_back(std::make_unique<RawClient>(port(), from(k)));
            RawClient& holder = *holders.back();
            if (k >= c.silent) holder.sendBytes(holder.proofFrame(kKey));
            ASSERT_TRUE(holder.readHello()) << k;
            if (k >= c.silent) {
                ASSERT_EQ(holder.proofAnswer(), Op::AuthOk) << k;
            }
        }
        // Taken in after the holders had their places, and greeted, before it has sent a byte.
        RawClient newcomer(port(), from(c.silent + c.proved));
        ASSERT_TRUE(newcomer.readHello());
        EXPECT_EQ(newcomer.proofAnswer(), Op::TurnedAway);
        EXPECT_TRUE(newcomer.closedByServer());
        server.reset();
        const std::vector<std::string> refusals = log.linesFrom(logged, "refused ");
        ASSERT_EQ(refusals.size(), 1u) << log.all();
        EXPECT_TRUE(refusals[0].ends_with(": " + c.told)) << refusals[0];
    }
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
    start([](ServerOptions& o) { o.refusalLogInterval = 0ms; });  // every ending told whole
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
