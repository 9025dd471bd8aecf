#pragma once
// The camera server's places for connections not admitted yet (their proof of the key not in yet,
// judged wrong, or checked and the connection's keys not confirmed), and who gives up a place when
// a newcomer finds none free.
//
// Anyone who can reach the port can open connections, and a crowd of them must not keep a key
// holder out. A connection whose proof checked is never turned away, nor loses its place, for one
// that proved nothing: a key holder's connection, once its proof is in, needs its place for the
// round trip to its confirmation, however long that is within its handshake time. Among
// connections that proved nothing, a place is never taken from one younger than the grace time
// by a newcomer that proved nothing either, since a key holder's proof may still be on its way: a
// newcomer that has proved nothing and finds every place it could take held by such, or by proofs
// that checked, is turned away (and the library's client tries again); one that finds an older
// one takes that one's place.
//
// A proof that checked may also be a key holder's first message sent again by someone who
// recorded it: it checks, but whoever sends it can never confirm. The server refuses a first
// message it has had before (see SeenProofs); one it has not had yet holds a place like a key
// holder's, at most once. Neither can be told from the other until the confirmation comes, so a
// newcomer whose proof checked takes the place of one that proved nothing, however young, before
// it takes one whose proof checked: sent when a far key holder's confirmation is still on its
// way, such a message would otherwise take that key holder's place.
//
// Which connection goes rests on what the connections did, never on what their address did
// before. First one whose proof was wrong, which waits only for its slowed answer (the first
// judged first); then the oldest that proved nothing, once past the grace, or at once for a
// newcomer whose proof checked. Such a newcomer goes on rather than be turned away: when every
// place is held by a proof that checked, to the one whose proof checked longest ago. A newcomer
// from an address that holds its own bound takes the place of one of that address.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

namespace camremote {

// The unit the bounds and the slowing of guesses count by: an IPv4 address, or the /64 an IPv6
// address lies in (what one computer, or one home network, is given).
std::string AddressUnit(const sockaddr_storage& address);

class HandshakePlaces {
public:
    using Clock = std::chrono::steady_clock;

    // One connection's place, kept in the connection. Neither copied nor moved: the places refer
    // to it while it is taken.
    class Place {
    public:
        Place() = default;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        bool taken() const { return taken_; }
        bool judged() const { return stage_ == Stage::Judged; }
        bool checked() const { return stage_ == Stage::Checked; }

    private:
        friend class HandshakePlaces;
        enum class Stage { Waiting, Judged, Checked };
        std::string address_;
        Clock::time_point since_{};  // it came
        bool taken_ = false;
        Stage stage_ = Stage::Waiting;
        std::list<Place*>::iterator inAll_, inAddress_;
    };

    enum class Outcome { Room, TakesPlaceOf, TurnedAway };
    struct Decision {
        Outcome outcome = Outcome::Room;
        Place* goes = nullptr;  // with TakesPlaceOf: the connection that gives up its place
        // With TurnedAway, what kept the newcomer out: whether the places it found held were those
        // its address may hold (rather than all), and how many of them were held by connections
        // that proved nothing, each within the grace, and by proofs that checked.
        bool addressFull = false;
        size_t provedNothing = 0, checked = 0;
    };
    // What a newcomer has shown of the key: nothing (its proof not in yet, or wrong), or a proof
    // that checked.
    enum class Shown { Nothing, Proof };

    // At most `bound` places in all and `perAddress` for one address (both at least 1).
    HandshakePlaces(size_t bound, size_t perAddress, Clock::duration grace);

    // What a newcomer from `address` meets at `now`; nothing changes until the caller acts on it.
    // One whose proof checked is never turned away.
    Decision Arrive(const std::string& address, Clock::time_point now, Shown shown = Shown::Nothing) const;
    // `place` takes a place for a connection from `address` that came at `now`. There must be room.
    void Take(Place& place, const std::string& address, Clock::time_point now);
    // Its proof was wrong: it goes first when room is needed.
    void Judge(Place& place);
    // Its proof checked: it goes only for a newcomer whose proof checked too, once every place is
    // held by a proof that checked, the earliest checked first.
    void Check(Place& place);
    // Gives up the place; nothing when it holds none.
    void Leave(Place& place);

    size_t Size() const { return size_; }
    size_t HeldBy(const std::string& address) const;

private:
    // Places in the order they came (waiting), were judged, or had their proof checked.
    struct Held {
        std::list<Place*> waiting, judged, checked;
        std::list<Place*>& of(Place::Stage stage)
        {
            return stage == Place::Stage::Waiting ? waiting : stage == Place::Stage::Judged ? judged : checked;
        }
    };
    struct Address : Held {
        size_t count = 0;
    };
    // Who goes among `held` (one address's or everyone's), or who is turned away.
    Decision choose(const Held& held, Clock::time_point now, Shown shown) const;
    // Moves `place` to the end of the lists of `stage`.
    void move(Place& place, Place::Stage stage);

    size_t bound_, perAddress_;
    Clock::duration grace_;
    size_t size_ = 0;
    Held all_;
    std::unordered_map<std::string, Address> addresses_;
};

}  // namespace camremote
