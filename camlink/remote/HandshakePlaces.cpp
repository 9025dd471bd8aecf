/*
 * Keeps the places held by connections not admitted yet, counted in all and per address, and lists
 * them by stage, so that Arrive can say who gives up a place without changing anything. Take puts
 * a place at the end of the waiting lists. Judge and Check move it to the end of the judged or
 * checked lists, and Leave takes it out. Each place holds iterators into its two lists, so each of
 * these steps works without searching.
 */
#include "HandshakePlaces.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace camremote {

// Mapped IPv4 addresses come out as plain IPv4, so one computer counts the same over either
// family; any family other than the two gives "?".
std::string AddressUnit(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
        return text;
    }
    if (address.ss_family != AF_INET6) return text;
    in6_addr a = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        ::inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text);
        return text;
    }
    // Zeroing the last 8 bytes keeps only the /64 prefix, so for example 2001:db8::1 and
    // 2001:db8::2 both become "2001:db8::/64".
    std::memset(a.s6_addr + 8, 0, 8);
    ::inet_ntop(AF_INET6, &a, text, sizeof text);
    return std::string(text) + "/64";
}

// The per-address bound is clamped into [1, bound]: bound 0 becomes 1, and perAddress 10 with
// bound 4 becomes 4.
HandshakePlaces::HandshakePlaces(size_t bound, size_t perAddress, Clock::duration grace)
    : bound_(std::max<size_t>(bound, 1)), perAddress_(std::clamp<size_t>(perAddress, 1, std::max<size_t>(bound, 1))),
      grace_(grace)
{
}

HandshakePlaces::Decision HandshakePlaces::choose(const Held& held, Clock::time_point now, Shown shown) const
{
    if (!held.judged.empty()) return {Outcome::TakesPlaceOf, held.judged.front()};
    // With a grace of 5s, a waiting place 3s old is kept against a newcomer that showed nothing,
    // but it goes at once for one whose proof checked.
    if (!held.waiting.empty() && (shown == Shown::Proof || now - held.waiting.front()->since_ >= grace_))
        return {Outcome::TakesPlaceOf, held.waiting.front()};
    // A checked place goes only for a newcomer that checked too. The held lists are never empty
    // here, since the address's count or the total is at least 1, so such a newcomer always gets a
    // place.
    if (shown == Shown::Proof && !held.checked.empty()) return {Outcome::TakesPlaceOf, held.checked.front()};
    Decision d{Outcome::TurnedAway, nullptr};
    d.provedNothing = held.waiting.size();
    d.checked = held.checked.size();
    return d;
}

HandshakePlaces::Decision HandshakePlaces::Arrive(const std::string& address, Clock::time_point now, Shown shown) const
{
    const auto at = addresses_.find(address);
    // The address's own bound is looked at first, so that a newcomer from a full address takes one
    // of that address's places rather than anyone's.
    if (at != addresses_.end() && at->second.count >= perAddress_) {
        Decision d = choose(at->second, now, shown);
        d.addressFull = d.outcome == Outcome::TurnedAway;
        return d;
    }
    // Below both bounds the default Decision is Room.
    if (size_ >= bound_) return choose(all_, now, shown);
    return {};
}

void HandshakePlaces::Take(Place& place, const std::string& address, Clock::time_point now)
{
    // A second Take of a held place does nothing, so the counts never go up twice for it.
    if (place.taken_) return;
    Address& a = addresses_[address];
    place.address_ = address;
    place.since_ = now;
    place.stage_ = Place::Stage::Waiting;
    place.taken_ = true;
    place.inAll_ = all_.waiting.insert(all_.waiting.end(), &place);
    place.inAddress_ = a.waiting.insert(a.waiting.end(), &place);
    ++a.count;
    ++size_;
}

void HandshakePlaces::move(Place& place, Place::Stage stage)
{
    Address& a = addresses_[place.address_];
    // splice moves the list nodes themselves, so inAll_ and inAddress_ still point at this place
    // afterwards.
    all_.of(stage).splice(all_.of(stage).end(), all_.of(place.stage_), place.inAll_);
    a.of(stage).splice(a.of(stage).end(), a.of(place.stage_), place.inAddress_);
    place.stage_ = stage;
}

void HandshakePlaces::Judge(Place& place)
{
    // Only a waiting place moves: a judged place is never checked later, nor a checked one judged.
    if (place.taken_ && place.stage_ == Place::Stage::Waiting) move(place, Place::Stage::Judged);
}

void HandshakePlaces::Check(Place& place)
{
    if (place.taken_ && place.stage_ == Place::Stage::Waiting) move(place, Place::Stage::Checked);
}

void HandshakePlaces::Leave(Place& place)
{
    if (!place.taken_) return;
    const auto at = addresses_.find(place.address_);
    Address& a = at->second;
    all_.of(place.stage_).erase(place.inAll_);
    a.of(place.stage_).erase(place.inAddress_);
    // The address's entry goes when its last place is given up, so HeldBy gives 0 and the map
    // keeps only addresses that hold places.
    if (--a.count == 0) addresses_.erase(at);
    --size_;
    place.taken_ = false;
}

size_t HandshakePlaces::HeldBy(const std::string& address) const
{
    const auto at = addresses_.find(address);
    return at == addresses_.end() ? 0 : at->second.count;
}

}  // namespace camremote
