#include "HandshakePlaces.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace camremote {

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
    std::memset(a.s6_addr + 8, 0, 8);
    ::inet_ntop(AF_INET6, &a, text, sizeof text);
    return std::string(text) + "/64";
}

HandshakePlaces::HandshakePlaces(size_t bound, size_t perAddress, Clock::duration grace)
    : bound_(std::max<size_t>(bound, 1)), perAddress_(std::clamp<size_t>(perAddress, 1, std::max<size_t>(bound, 1))),
      grace_(grace)
{
}

HandshakePlaces::Decision HandshakePlaces::choose(const std::list<Place*>& waiting, const std::list<Place*>& judged,
                                                  Clock::time_point now) const
{
    if (!judged.empty()) return {Outcome::TakesPlaceOf, judged.front()};
    if (!waiting.empty() && now - waiting.front()->since_ >= grace_) return {Outcome::TakesPlaceOf, waiting.front()};
    return {Outcome::TurnedAway, nullptr};
}

HandshakePlaces::Decision HandshakePlaces::Arrive(const std::string& address, Clock::time_point now) const
{
    const auto at = addresses_.find(address);
    if (at != addresses_.end() && at->second.count >= perAddress_) return choose(at->second.waiting, at->second.judged, now);
    if (size_ >= bound_) return choose(waiting_, judged_, now);
    return {};
}

void HandshakePlaces::Take(Place& place, const std::string& address, Clock::time_point now)
{
    if (place.taken_) return;
    Address& a = addresses_[address];
    place.address_ = address;
    place.since_ = now;
    place.judged_ = false;
    place.taken_ = true;
    place.inAll_ = waiting_.insert(waiting_.end(), &place);
    place.inAddress_ = a.waiting.insert(a.waiting.end(), &place);
    ++a.count;
    ++size_;
}

void HandshakePlaces::Judge(Place& place)
{
    if (!place.taken_ || place.judged_) return;
    Address& a = addresses_[place.address_];
    judged_.splice(judged_.end(), waiting_, place.inAll_);
    a.judged.splice(a.judged.end(), a.waiting, place.inAddress_);
    place.judged_ = true;
}

void HandshakePlaces::Leave(Place& place)
{
    if (!place.taken_) return;
    const auto at = addresses_.find(place.address_);
    Address& a = at->second;
    (place.judged_ ? judged_ : waiting_).erase(place.inAll_);
    (place.judged_ ? a.judged : a.waiting).erase(place.inAddress_);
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
