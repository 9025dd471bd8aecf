#include "Doorway.h"

#include "ClientActivity.h"
#include "ClientCalls.h"
#include "ClientPlaces.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace camremote {

namespace {

std::string hostOf(const sockaddr_storage& a)
{
    char host[NI_MAXHOST] = "?";
    ::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    return host;
}

std::string describePeer(const sockaddr_storage& a)
{
    char port[NI_MAXSERV] = "?";
    ::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, nullptr, 0, port, sizeof port, NI_NUMERICSERV);
    return hostOf(a) + " port " + port;
}

// A small frame to a connection whose send buffer is empty: it goes at once or not at all, so
// that the accepting thread never waits on a peer.
bool sendNow(const Socket& s, const std::vector<uint8_t>& payload)
{
    return WriteFrame(s, payload, Clock::now());
}

std::vector<uint8_t> opOnly(Op op)
{
    return {static_cast<uint8_t>(op)};
}

// Longest frame a connection sends before it is admitted: its first (op, magic, version, nonce,
// proof length, proof) and its confirmation (op, tag).
constexpr uint32_t kMaxProofFrame = 128;
// Addresses whose wrong proofs are remembered for slowing their answers.
constexpr size_t kMaxGuessers = 4096;
// Connections taken from the listener in one go before the proofs that came are looked at again.
constexpr int kAcceptsAtOnce = 64;
// A listener out of descriptors is tried again this much later instead of spinning.
constexpr auto kListenAgain = std::chrono::milliseconds(100);

// What the poll set's entries that are not handshakes stand for.
char wakeTag, listenTag, departureTag;

// How the counts name each kind of refusal.
constexpr const char* kRefusalNames[] = {
    "turned away for want of room",
    "without the key",
    "without a proof in time",
    "left before proving the key",
    "not confirmed",
    "out of form",
    "of another version",
    "every client place taken",
    "replayed",
    "no thread to serve it",
    "calls of clients gone still under way",
    "let go, their proof checked, for newcomers whose proof checked too",
};
static_assert(std::size(kRefusalNames) == static_cast<size_t>(Refusal::Kinds));

} // namespace

CameraServer::Doorway::Doorway(CameraServer& server)
    : server_(server), options_(server.options_),
      places_(static_cast<size_t>(server.handshakeBound_), static_cast<size_t>(server.addressBound_), options_.handshakeGrace),
      guesses_(options_.guessDelay, options_.maxGuessDelay, kMaxGuessers),
      refusals_([&server](const std::string& line) { server.say(line); }, options_.refusalLogInterval, "refusals",
                {std::begin(kRefusalNames), std::end(kRefusalNames)})
{
    // The reason is kept as it comes: whatever is tried after a failure sets errno anew.
    for (int* set : {&epoll_, &departures_})
        if ((*set = server_.makeEventSet_(EPOLL_CLOEXEC)) < 0) {
            unmade_ = errno;
            return;
        }
    control(EPOLL_CTL_ADD, server_.wakeRead_, &wakeTag, EPOLLIN);
    control(EPOLL_CTL_ADD, server_.listener_.fd(), &listenTag, EPOLLIN);
    control(EPOLL_CTL_ADD, departures_, &departureTag, EPOLLIN);
}

CameraServer::Doorway::~Doorway()
{
    while (!handshakes_.empty()) end(handshakes_.front());
    if (departures_ >= 0) ::close(departures_);
    if (epoll_ >= 0) ::close(epoll_);
}

void CameraServer::Doorway::Run()
{
    if (epoll_ < 0 || departures_ < 0) return server_.cannotServe(std::strerror(unmade_));
    std::array<epoll_event, 256> events{};
    Clock::time_point nextActivityLine = Clock::now() + options_.activityLogInterval;
    while (!server_.stopping_) {
        Clock::time_point now = Clock::now();
        due(now);
        refusals_.SumUp(false);
        server_.resets_->SumUp(false);
        server_.endings_->SumUp(false);
        if (now >= nextActivityLine) {
            server_.clientPlaces_->ForgetFinished();
            server_.activity_->SumUp(false);
            nextActivityLine = now + options_.activityLogInterval;
        }
        if (!listening_ && now >= listenAgain_) listen(true);
        Clock::time_point wake = std::min(now + std::chrono::minutes(1), nextActivityLine);
        if (!timers_.empty()) wake = std::min(wake, timers_.begin()->first);
        if (!listening_) wake = std::min(wake, listenAgain_);
        wake = std::min({wake, refusals_.Due(), server_.resets_->Due(), server_.endings_->Due()});
        const int n = server_.waitForEvents_(epoll_, events.data(), static_cast<int>(events.size()), MillisecondsLeft(wake));
        if (n < 0 && errno == EINTR) continue;
        // Nothing but a fault of ours makes the wait fail, and it would fail again at once: the
        // server says so and stops taking connections, rather than look alive and admit nobody.
        if (n < 0) {
            server_.cannotServe("waiting for connections failed: " + std::string(std::strerror(errno)));
            break;
        }
        now = Clock::now();
        bool waiting = false;
        // Proofs are checked as soon as they are in, before newcomers can crowd them out: a
        // right one never waits behind anyone's wrong ones. Each event touches its own
        // handshake alone, so that none of the later events of this round is left dangling.
        for (int k = 0; k < n && !server_.stopping_; ++k) {
            void* tag = events[static_cast<size_t>(k)].data.ptr;
            if (tag == &wakeTag) continue;  // woken to stop
            if (tag == &listenTag) waiting = true;
            else if (tag == &departureTag) takeInDepartures();
            else frameIn(*static_cast<Handshake*>(tag), now);
        }
        if (waiting && !server_.stopping_ && !accept(now)) {
            listen(false);
            listenAgain_ = now + kListenAgain;
        }
    }
    refusals_.SumUp(true);
}

void CameraServer::Doorway::control(int op, int fd, void* tag, uint32_t events)
{
    epoll_event e{};
    e.events = events;
    e.data.ptr = tag;
    ::epoll_ctl(epoll_, op, fd, &e);
}

void CameraServer::Doorway::listen(bool on)
{
    control(EPOLL_CTL_MOD, server_.listener_.fd(), &listenTag, on ? uint32_t{EPOLLIN} : 0);
    listening_ = on;
}

void CameraServer::Doorway::watch(Handshake& h, bool on)
{
    if (on != h.watched && h.socket.valid()) control(on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, h.socket.fd(), &h, EPOLLIN);
    h.watched = on;
}

void CameraServer::Doorway::wakeAt(Handshake& h, Clock::time_point when)
{
    if (h.timer != timers_.end()) timers_.erase(h.timer);
    h.timer = timers_.emplace(when, &h);
}

bool CameraServer::Doorway::accept(Clock::time_point now)
{
    for (int k = 0; k < kAcceptsAtOnce; ++k) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        Socket sock(::accept4(server_.listener_.fd(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!sock.valid()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        int one = 1;
        ::setsockopt(sock.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Handshake& h = handshakes_.emplace_back();
        h.self = std::prev(handshakes_.end());
        h.timer = timers_.end();
        h.socket = std::move(sock);
        h.address = AddressUnit(peer);
        h.peer = describePeer(peer);
        h.deadline = now + options_.handshakeTimeout;
        // Greeted at once, whatever comes next: a client of another version learns ours.
        if (!MakeNonce(h.nonce) || !sendNow(h.socket, HelloPayload(!options_.key.empty(), h.nonce))) {
            end(h);
            continue;
        }
        // Over most networks a client's first bytes come with its connection: a wrong proof
        // that is in already is judged, and goes first when room is needed.
        switch (read(h)) {
        case Read::Whole: proofIn(h, now); break;
        case Read::More:
            if (seat(h, now)) {
                watch(h, true);
                wakeAt(h, h.deadline);
            }
            break;
        case Read::Left: endLogged(h, Refusal::Left, "it left before proving the key"); break;
        case Read::OutOfForm: endLogged(h, Refusal::OutOfForm, "a handshake out of form"); break;
        }
    }
    return true;
}

bool CameraServer::Doorway::takeInFrames(Clock::time_point now)
{
    std::array<epoll_event, 256> events{};
    const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 0);
    bool any = false;
    // The listener, the departures and the wake-up stay ready for the serving loop.
    for (int k = 0; k < n; ++k) {
        void* tag = events[static_cast<size_t>(k)].data.ptr;
        if (tag == &wakeTag || tag == &listenTag || tag == &departureTag) continue;
        frameIn(*static_cast<Handshake*>(tag), now);
        any = true;
    }
    return any;
}

bool CameraServer::Doorway::seat(Handshake& h, Clock::time_point now)
{
    const bool checked = h.stage == Handshake::Stage::Confirm;
    const auto shown = checked ? HandshakePlaces::Shown::Proof : HandshakePlaces::Shown::Nothing;
    HandshakePlaces::Decision d = places_.Arrive(h.address, now, shown);
    // Newcomers are taken in one after another: what came meanwhile on the connections that hold
    // a place is looked at before one of them goes for a newcomer, or a newcomer is turned away.
    if (d.outcome != HandshakePlaces::Outcome::Room && (!d.goes || !d.goes->judged()) && takeInFrames(now))
        d = places_.Arrive(h.address, now, shown);
    if (d.outcome == HandshakePlaces::Outcome::TurnedAway) {
        // Who holds the places tells the operator what keeps newcomers out: a crowd that proves
        // nothing, or proofs that checked (many key holders, or a stock of first messages recorded
        // on the way and sent again, which the client is told of in the same word).
        const std::string young =
            "connections that came less than " + DurationText(options_.handshakeGrace) + " ago and proved nothing yet";
        const std::string checked = "connections whose proofs checked";
        const std::string held = std::string(d.addressFull ? "every place its address may hold" : "every place") +
                                 " is held by " +
                                 (d.checked == 0 ? young : d.provedNothing == 0 ? checked : young + ", and by " + checked);
        endWithAnswer(h, h.stage == Handshake::Stage::Proof ? "no place for it before its proof came: " + held
                                                    : "no place for it: " + held);
        return false;
    }
    if (d.outcome == HandshakePlaces::Outcome::TakesPlaceOf) {
        auto& goes = static_cast<Handshake&>(*d.goes);
        switch (goes.stage) {
        case Handshake::Stage::Proof:
            endWithAnswer(goes, "its place went to a newcomer before its proof came: too many connections not admitted yet");
            break;
        case Handshake::Stage::Judged:
            endWithAnswer(goes, "its place went to a newcomer: too many connections not admitted yet");
            break;
        case Handshake::Stage::Confirm:
            endWithAnswer(goes, "its proof checked, but it had not confirmed the connection's keys when every place was held "
                                "by a proof that checked and its place went to a newcomer whose proof checked too");
            break;
        }
    }
    places_.Take(h, h.address, now);
    if (h.stage == Handshake::Stage::Judged) places_.Judge(h);
    if (checked) places_.Check(h);
    return true;
}

CameraServer::Doorway::Read CameraServer::Doorway::read(Handshake& h)
{
    for (;;) {
        const size_t have = h.frame.size();
        h.frame.resize(h.want);
        const ssize_t r = ::recv(h.socket.fd(), h.frame.data() + have, h.want - have, 0);
        if (r <= 0) {
            h.frame.resize(have);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::More;
            return Read::Left;
        }
        h.frame.resize(have + static_cast<size_t>(r));
        if (h.frame.size() < h.want) continue;
        if (h.want > 4) return Read::Whole;
        const uint32_t n = FrameLength(h.frame.data());
        if (n == 0 || n > kMaxProofFrame) return Read::OutOfForm;
        h.want = 4 + n;
    }
}

void CameraServer::Doorway::frameIn(Handshake& h, Clock::time_point now)
{
    switch (read(h)) {
    case Read::More: break;
    case Read::Whole:
        if (h.stage == Handshake::Stage::Proof) proofIn(h, now);
        else confirmationIn(h);
        break;
    case Read::Left:
        if (h.stage == Handshake::Stage::Proof) endLogged(h, Refusal::Left, "it left before proving the key");
        else endLogged(h, Refusal::NotConfirmed, "it left before confirming the connection's keys");
        break;
    case Read::OutOfForm: endLogged(h, Refusal::OutOfForm, "a handshake out of form"); break;
    }
}

void CameraServer::Doorway::proofIn(Handshake& h, Clock::time_point now)
{
    const auto hello = ReadClientHello(h.frame.data() + 4, h.frame.size() - 4);
    if (!hello) return endLogged(h, Refusal::OutOfForm, "a handshake out of form");
    if (hello->version != kProtocolVersion)
        return endLogged(h, Refusal::OtherVersion,
                    "it speaks protocol version " + std::to_string(hello->version) + ", this server version " +
                        std::to_string(kProtocolVersion));
    const bool wantProof = !options_.key.empty();
    if (wantProof && (!hello->proved || !ProofsEqual(hello->proof, MakeClientProof(options_.key, hello->nonce)))) {
        // Only a proof is a guess at the key; a client that holds none learns nothing here.
        // The address's wrong proofs stay counted when a right one comes from it: a key holder
        // behind the same address as a guesser does not speed the guesser up.
        h.stage = Handshake::Stage::Judged;
        watch(h, false);
        const Clock::time_point answerAt = hello->proved ? std::min(guesses_.WrongProof(h.address, now), h.deadline) : now;
        if (h.taken()) places_.Judge(h);
        else if (!seat(h, now)) return;
        wakeAt(h, answerAt);
        return;
    }
    // A first message sent again by someone who recorded it checks as well as its client's did,
    // but whoever sends it cannot confirm: the server that has had it refuses it, so that it
    // cannot hold the place of a key holder whose proof checked. One the server has not had yet
    // holds its place at most once, and takes no client place. Which of the two came first is all
    // the server knows: a copy that overtakes its key holder's own, sent by someone who sees the
    // messages on the way, has the key holder's refused instead.
    if (wantProof && seen_.Seen(hello->proof)) {
        sendNow(h.socket, opOnly(Op::TurnedAway));
        return endLogged(h, Refusal::Replayed,
                    "its first message is one this server has had before: sent again by someone who recorded it, or "
                    "its key holder's own after a copy that came first");
    }
    h.stage = Handshake::Stage::Confirm;
    if (h.taken()) places_.Check(h);
    else if (!seat(h, now)) return;
    if (!sendNow(h.socket, AuthOkPayload(options_.key, hello->nonce, h.nonce)))
        return endLogged(h, Refusal::Left, "it left before proving the key");
    h.keys.emplace(options_.key, h.nonce, hello->nonce, Role::Server);
    h.frame.clear();
    h.want = 4;
    watch(h, true);
    wakeAt(h, h.deadline);
}

void CameraServer::Doorway::confirmationIn(Handshake& h)
{
    std::vector<uint8_t> payload(h.frame.begin() + 4, h.frame.end());
    if (!h.keys->Open(payload) || payload != ConfirmPayload())
        return endLogged(h, Refusal::NotConfirmed, "a confirmation that failed its check");
    // Connections that have ended give their places back first: a client that left and comes
    // again has sent the end of its old connection long before this confirmation.
    ClientPlaces& places = *server_.clientPlaces_;
    takeInDepartures();
    places.ForgetFinished();
    switch (places.Reserve()) {
    case ClientPlaces::Room::Free: break;
    case ClientPlaces::Room::PlacesTaken:
        sendNow(h.socket, h.keys->Seal(BusyPayload()));
        return endLogged(h, Refusal::Busy, "every client place is taken (" + std::to_string(options_.maxClients) + ")");
    case ClientPlaces::Room::CallsLeftBehind:
        sendNow(h.socket, h.keys->Seal(BusyPayload()));
        return endLogged(h, Refusal::CallsLeftBehind,
                         "the server runs the most calls it runs at once (" +
                             std::to_string(options_.maxClients + options_.maxCallsLeftBehind) +
                             "), some of them for clients that have gone");
    }
    if (!sendNow(h.socket, h.keys->Seal(AdmittedPayload()))) {
        places.Unreserve();
        return endLogged(h, Refusal::NotConfirmed, "it left before it was admitted");
    }
    watch(h, false);  // before its socket is the client's
    auto client = std::make_unique<Client>(places.NextId(), std::move(h.socket), h.peer, h.address, *h.keys);
    end(h);
    Client* c = client.get();
    // Its end is seen here, whatever its thread is doing then; once only, and then the
    // descriptor leaves this set when it is closed.
    epoll_event e{};
    e.events = EPOLLRDHUP | EPOLLONESHOT;
    e.data.u64 = c->id;
    ::epoll_ctl(departures_, EPOLL_CTL_ADD, c->socket.fd(), &e);
    server_.activity_->ConnectionBegins(c->host);
    const std::string peer = c->peer, host = c->host;
    CameraServer& server = server_;
    if (!places.Seat(std::move(client), [&server](Client* admitted) { server.serve(admitted); })) {
        server_.activity_->ConnectionEnds(host);
        refusals_.Note(static_cast<size_t>(Refusal::NoThread), "refused " + peer + ": no thread to serve it");
    }
}

void CameraServer::Doorway::takeInDepartures()
{
    std::array<epoll_event, 64> events{};
    for (;;) {
        const int n = ::epoll_wait(departures_, events.data(), static_cast<int>(events.size()), 0);
        for (int k = 0; k < n; ++k) server_.clientPlaces_->GiveBack(events[static_cast<size_t>(k)].data.u64);
        if (n < static_cast<int>(events.size())) return;
    }
}

void CameraServer::Doorway::due(Clock::time_point now)
{
    while (!timers_.empty() && timers_.begin()->first <= now) {
        Handshake& h = *timers_.begin()->second;
        switch (h.stage) {
        case Handshake::Stage::Proof: endLogged(h, Refusal::NoProofInTime, "no proof of the key in time"); break;
        case Handshake::Stage::Judged:
            sendNow(h.socket, opOnly(Op::AuthRefused));
            endLogged(h, Refusal::WithoutKey, "it did not prove the shared key");
            break;
        case Handshake::Stage::Confirm:
            endLogged(h, Refusal::NotConfirmed, "no confirmation of the connection's keys in time");
            break;
        }
    }
}

void CameraServer::Doorway::endWithAnswer(Handshake& h, const std::string& why)
{
    const bool judged = h.stage == Handshake::Stage::Judged;
    sendNow(h.socket, opOnly(judged ? Op::AuthRefused : Op::TurnedAway));
    if (judged) endLogged(h, Refusal::WithoutKey, "it did not prove the shared key, and " + why);
    else if (h.stage == Handshake::Stage::Confirm) endLogged(h, Refusal::CheckedLetGo, why);
    else endLogged(h, Refusal::TurnedAway, why);
}

void CameraServer::Doorway::endLogged(Handshake& h, Refusal kind, const std::string& why)
{
    refusals_.Note(static_cast<size_t>(kind), "refused " + h.peer + ": " + why);
    end(h);
}

void CameraServer::Doorway::end(Handshake& h)
{
    watch(h, false);
    places_.Leave(h);
    if (h.timer != timers_.end()) timers_.erase(h.timer);
    handshakes_.erase(h.self);
}

}  // namespace camremote
