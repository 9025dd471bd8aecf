#pragma once
// The camera server's side of the connections not admitted yet, on the serving thread: it
// greets them, judges their proofs as soon as they are in, keeps them within their bounds, and
// gives those that confirmed a client place and a thread of their own. It also sees admitted
// connections end, whatever their threads are doing, so that their places come free at once.
// Nothing here waits on a peer.
#include "GuessPacing.h"
#include "HandshakePlaces.h"
#include "RemoteServer.h"
#include "SeenProofs.h"
#include "SummedLog.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace camremote {

// Why a connection was refused, for the count of those not logged one by one.
enum class Refusal {
    TurnedAway, WithoutKey, NoProofInTime, Left, NotConfirmed, OutOfForm, OtherVersion, Busy, Replayed, NoThread,
    CallsLeftBehind, CheckedLetGo, Kinds
};

class CameraServer::Doorway {
public:
    explicit Doorway(CameraServer& server);
    ~Doorway();
    Doorway(const Doorway&) = delete;
    Doorway& operator=(const Doorway&) = delete;

    void Run();

private:
    // A connection not admitted yet: it has neither a thread nor a client place of its own.
    struct Handshake : HandshakePlaces::Place {
        enum class Stage {
            Proof,    // its first frame is on its way
            Judged,   // its proof was wrong: it waits only for its answer
            Confirm,  // its proof checked: it is on its way to confirm the connection's keys
        };
        Socket socket;
        std::string address;  // the unit of the bounds, of the slowing of guesses and of the log's sums
        std::string peer;     // address and port, for the log
        Clock::time_point deadline;
        Nonce nonce{};  // the server's
        Stage stage = Stage::Proof;
        std::vector<uint8_t> frame;  // the frame being read, length prefix first
        size_t want = 4;             // bytes of it to read before it can be looked at
        std::optional<ConnectionKeys> keys;
        bool watched = false;
        std::multimap<Clock::time_point, Handshake*>::iterator timer;
        std::list<Handshake>::iterator self;
    };
    enum class Read { More, Whole, Left, OutOfForm };

    void control(int op, int fd, void* tag, uint32_t events);
    void listen(bool on);
    void watch(Handshake& h, bool on);
    void wakeAt(Handshake& h, Clock::time_point when);

    // False when the listener failed with more than an empty queue.
    bool accept(Clock::time_point now);
    // A place for `h` among the connections not admitted yet; false when there is none and `h`
    // has been answered and ended.
    bool seat(Handshake& h, Clock::time_point now);
    // Looks at what has come on the connections that hold a place (never `h` being seated, which
    // is not watched yet); true when anything had. Only while newcomers are taken in, when no
    // event of the serving loop's round is left to look at.
    bool takeInFrames(Clock::time_point now);
    // Reads what has come of the frame `h` is sending, never past it: what follows a
    // confirmation is the client's first request.
    Read read(Handshake& h);
    void frameIn(Handshake& h, Clock::time_point now);
    void proofIn(Handshake& h, Clock::time_point now);
    void confirmationIn(Handshake& h);
    // Admitted connections whose client has gone (or shut its side): their places are free, but
    // for those with an answer going out that has yet to reach them.
    void takeInDepartures();
    // Answers the wrong proofs whose time has come and ends the handshakes that are over.
    void due(Clock::time_point now);
    // Ends `h` with the answer it can have now: a wrong proof its refusal at once rather than
    // none (its client would only try again), any other that it was not admitted; then as
    // endLogged.
    void endWithAnswer(Handshake& h, const std::string& why);
    // Ends `h` with its refusal in the log (at the bounded rate).
    void endLogged(Handshake& h, Refusal kind, const std::string& why);
    // Ends `h` without a word.
    void end(Handshake& h);

    CameraServer& server_;
    const ServerOptions& options_;
    int epoll_ = -1;
    int departures_ = -1;  // admitted connections, each until its client has gone
    int unmade_ = 0;       // errno of the set of events that could not be made, if one could not
    std::list<Handshake> handshakes_;
    std::multimap<Clock::time_point, Handshake*> timers_;  // when each handshake is next looked at
    HandshakePlaces places_;
    GuessPacing guesses_;
    SeenProofs seen_;  // proofs that checked
    SummedLog refusals_;  // refusals, at the bounded rate
    bool listening_ = true;
    Clock::time_point listenAgain_{};
};

}  // namespace camremote
