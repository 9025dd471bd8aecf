#pragma once
// The camera server's places for connections not admitted yet (their proof of the key not judged,
// or checked and the connection's keys not confirmed), and who gives up a place when a newcomer
// finds none free.
//
// Anyone who can reach the port can open connections, or replay a key holder's first message, and
// a crowd of them must not keep a key holder out: its confirmation comes a round trip after its
// connection. So a place is never taken from a connection younger than the grace time. A newcomer
// that finds every place it could take held by connections younger than that is turned away (and
// the library's client tries again), one that finds an older one takes that one's place. Whatever
// a crowd does, the places come free at a steady rate, and a key holder's try has its share of
// them; once it has confirmed, it needs no place here any more.
//
// Which connection goes rests on what the connections did, never on what their address did
// before: a connection whose proof was wrong waits only for its slowed answer and goes first, then
// the oldest past the grace. A newcomer from an address that holds its own bound takes the place
// of one of that address.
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
        bool judged() const { return judged_; }

    private:
        friend class HandshakePlaces;
        std::string address_;
        Clock::time_point since_{};
        bool taken_ = false;
        bool judged_ = false;
        std::list<Place*>::iterator inAll_, inAddress_;
    };

    enum class Outcome { Room, TakesPlaceOf, TurnedAway };
    struct Decision {
        Outcome outcome = Outcome::Room;
        Place* goes = nullptr;  // with TakesPlaceOf: the connection that gives up its place
    };

    // At most `bound` places in all and `perAddress` for one address (both at least 1).
    HandshakePlaces(size_t bound, size_t perAddress, Clock::duration grace);

    // What a newcomer from `address` meets at `now`; nothing changes until the caller acts on it.
    Decision Arrive(const std::string& address, Clock::time_point now) const;
    // `place` takes a place for a connection from `address` that came at `now`. There must be room.
    void Take(Place& place, const std::string& address, Clock::time_point now);
    // Its proof was wrong: it goes first when room is needed.
    void Judge(Place& place);
    // Gives up the place; nothing when it holds none.
    void Leave(Place& place);

    size_t Size() const { return size_; }
    size_t HeldBy(const std::string& address) const;

private:
    struct Address {
        size_t count = 0;
        std::list<Place*> waiting, judged;  // in the order they came, and were judged
    };
    // Who goes among `waiting` and `judged` (one address's or everyone's), or who is turned away.
    Decision choose(const std::list<Place*>& waiting, const std::list<Place*>& judged, Clock::time_point now) const;

    size_t bound_, perAddress_;
    Clock::duration grace_;
    size_t size_ = 0;
    std::list<Place*> waiting_, judged_;
    std::unordered_map<std::string, Address> addresses_;
};

}  // namespace camremote
