// Who keeps a place among the connections not admitted yet (their proof of the key not in, judged
// wrong, or checked and not confirmed), on a clock the tests move themselves; and the unit
// addresses are counted by.
#include "HandshakePlaces.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>

using namespace camremote;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

using Outcome = HandshakePlaces::Outcome;
const HandshakePlaces::Clock::time_point t0{};

// What newcomers from `address` meet: at t0 + `at`, having shown `newcomer`.
struct Met {
    HandshakePlaces::Clock::duration at;
    HandshakePlaces::Shown newcomer;
    Outcome outcome;
    const HandshakePlaces::Place* goes;
};
void expectNewcomers(const HandshakePlaces& places, const std::string& address, std::initializer_list<Met> cases)
{
    for (const auto& c : cases) {
        const auto d = places.Arrive(address, t0 + c.at, c.newcomer);
        EXPECT_EQ(d.outcome, c.outcome) << c.at.count() << " " << static_cast<int>(c.newcomer);
        EXPECT_EQ(d.goes, c.goes) << c.at.count() << " " << static_cast<int>(c.newcomer);
    }
}

struct Places : ::testing::Test {
    // Four places, two for one address; a grace of one second.
    HandshakePlaces places{4, 2, 1s};
    std::array<HandshakePlaces::Place, 8> p;
};

} // namespace

TEST_F(Places, RoomUntilTheBoundsThenANewcomerMeetsTheirHolders)
{
    EXPECT_EQ(places.Arrive("a", t0).outcome, Outcome::Room);
    places.Take(p[0], "a", t0);
    places.Take(p[1], "a", t0 + 1ms);
    EXPECT_EQ(places.HeldBy("a"), 2u);
    EXPECT_EQ(places.Arrive("a", t0 + 2ms).outcome, Outcome::TurnedAway) << "its address holds its bound";
    EXPECT_EQ(places.Arrive("b", t0 + 2ms).outcome, Outcome::Room);
    places.Take(p[2], "b", t0 + 2ms);
    places.Take(p[3], "c", t0 + 3ms);
    EXPECT_EQ(places.Size(), 4u);
    EXPECT_EQ(places.Arrive("d", t0 + 4ms).outcome, Outcome::TurnedAway) << "every place held";
    places.Leave(p[2]);
    places.Leave(p[2]);  // a second time: nothing
    EXPECT_EQ(places.Size(), 3u);
    EXPECT_EQ(places.HeldBy("b"), 0u);
    EXPECT_EQ(places.Arrive("d", t0 + 4ms).outcome, Outcome::Room);
}

TEST_F(Places, NoPlaceIsTakenFromAConnectionYoungerThanTheGrace)
{
    for (size_t k = 0; k < 4; ++k) places.Take(p[k], "abcd"s.substr(k, 1), t0 + k * 100ms);
    const struct {
        HandshakePlaces::Clock::duration at;
        Outcome outcome;
        const HandshakePlaces::Place* goes;
    } cases[] = {
        {999ms, Outcome::TurnedAway, nullptr},  // the oldest is still within its grace
        {1000ms, Outcome::TakesPlaceOf, &p[0]},
        {1250ms, Outcome::TakesPlaceOf, &p[0]},  // the oldest, not any one past its grace
    };
    for (const auto& c : cases) {
        const auto d = places.Arrive("e", t0 + c.at);
        EXPECT_EQ(d.outcome, c.outcome) << c.at.count();
        EXPECT_EQ(d.goes, c.goes) << c.at.count();
    }
    places.Leave(p[0]);
    places.Take(p[4], "e", t0 + 1250ms);
    EXPECT_EQ(places.Arrive("f", t0 + 1250ms).goes, &p[1]);
    EXPECT_EQ(places.Arrive("f", t0 + 1099ms).outcome, Outcome::TurnedAway);
}

TEST_F(Places, AWrongProofGoesFirstHoweverYoung)
{
    for (size_t k = 0; k < 4; ++k) places.Take(p[k], "abcd"s.substr(k, 1), t0 + k * 1ms);
    places.Judge(p[3]);
    places.Judge(p[2]);
    // Judged in that order: the first judged goes first, though all are within their grace.
    auto d = places.Arrive("e", t0 + 10ms);
    EXPECT_EQ(d.outcome, Outcome::TakesPlaceOf);
    EXPECT_EQ(d.goes, &p[3]);
    places.Leave(p[3]);
    places.Take(p[4], "e", t0 + 10ms);
    EXPECT_EQ(places.Arrive("f", t0 + 10ms).goes, &p[2]);
    places.Leave(p[2]);
    places.Take(p[5], "f", t0 + 10ms);
    EXPECT_EQ(places.Arrive("g", t0 + 10ms).outcome, Outcome::TurnedAway);
    EXPECT_EQ(places.Arrive("g", t0 + 2s).goes, &p[0]);
}

TEST_F(Places, AnAddressAtItsBoundGivesUpOnlyItsOwnPlaces)
{
    places.Take(p[0], "old", t0);
    places.Take(p[1], "crowd", t0 + 500ms);
    places.Take(p[2], "crowd", t0 + 600ms);
    // Another address's place past its grace stays; the crowd's own are too young to go.
    EXPECT_EQ(places.Arrive("crowd", t0 + 1200ms).outcome, Outcome::TurnedAway);
    EXPECT_EQ(places.Arrive("crowd", t0 + 1500ms).goes, &p[1]);
    places.Judge(p[2]);
    EXPECT_EQ(places.Arrive("crowd", t0 + 1200ms).goes, &p[2]);
    // Another address finds room, and whose wrong proof goes when there is none left is the
    // judged one of any address.
    places.Take(p[3], "other", t0 + 1200ms);
    EXPECT_EQ(places.Arrive("new", t0 + 1200ms).goes, &p[2]);
}

TEST_F(Places, AProofThatCheckedIsNeverTurnedAwayNorGivesUpItsPlaceForOnesThatProvedNothing)
{
    using Shown = HandshakePlaces::Shown;
    // Every place held: two that proved nothing, and two whose proof checked, the later comer
    // first.
    places.Take(p[0], "a", t0);
    places.Take(p[1], "b", t0 + 100ms);
    places.Take(p[2], "c", t0 + 200ms);
    places.Take(p[3], "d", t0 + 250ms);
    places.Check(p[3]);
    places.Check(p[2]);
    expectNewcomers(places, "e", {
        {500ms, Shown::Nothing, Outcome::TurnedAway, nullptr},  // all within their grace
        {500ms, Shown::Proof, Outcome::TakesPlaceOf, &p[0]},    // the oldest that proved nothing, however young
        {1000ms, Shown::Nothing, Outcome::TakesPlaceOf, &p[0]},
        {1000ms, Shown::Proof, Outcome::TakesPlaceOf, &p[0]},
    });
    // Once only proofs that checked are left, a newcomer that proved nothing finds no place
    // however long they have waited, and one whose proof checked takes the place of the one whose
    // proof checked longest ago.
    places.Leave(p[0]);
    places.Leave(p[1]);
    places.Take(p[4], "e", t0 + 400ms);
    places.Check(p[4]);
    places.Take(p[5], "f", t0 + 450ms);
    places.Check(p[5]);
    EXPECT_EQ(places.Arrive("g", t0 + 1h).outcome, Outcome::TurnedAway);
    EXPECT_EQ(places.Arrive("g", t0 + 500ms, Shown::Proof).goes, &p[3]);
    EXPECT_EQ(places.Arrive("g", t0 + 1h, Shown::Proof).goes, &p[3]);
    // A wrong proof still goes first.
    places.Leave(p[3]);
    places.Take(p[6], "g", t0 + 500ms);
    places.Judge(p[6]);
    EXPECT_EQ(places.Arrive("h", t0 + 500ms, Shown::Proof).goes, &p[6]);
    EXPECT_EQ(places.Arrive("h", t0 + 500ms).goes, &p[6]);
}

// A far key holder's confirmation comes a round trip after its proof, longer than the grace when
// the key holder is far enough; a first message sent again that the server has not had checks as
// well as a key holder's, and the two cannot be told apart before the confirmation. So a newcomer
// whose proof checked takes the place of one that proved nothing, however young, and the place of
// a proof that checked only once every place it could take is held by one: the earliest checked
// first, whenever it came.
TEST_F(Places, AProofThatCheckedGivesUpItsPlaceOnlyWhenEveryPlaceHoldsOneTheEarliestCheckedFirst)
{
    using Shown = HandshakePlaces::Shown;
    places.Take(p[0], "a", t0);
    places.Take(p[1], "b", t0 + 10ms);
    places.Check(p[1]);  // checked first, though it came later
    places.Check(p[0]);
    places.Take(p[2], "c", t0 + 900ms);
    places.Take(p[3], "d", t0 + 950ms);
    expectNewcomers(places, "e", {
        {999ms, Shown::Proof, Outcome::TakesPlaceOf, &p[2]},
        {1100ms, Shown::Proof, Outcome::TakesPlaceOf, &p[2]},  // the proofs that checked are past the grace
        {1h, Shown::Proof, Outcome::TakesPlaceOf, &p[2]},
        {1100ms, Shown::Nothing, Outcome::TurnedAway, nullptr},  // the oldest that proved nothing is within it
        {1900ms, Shown::Nothing, Outcome::TakesPlaceOf, &p[2]},
    });
    places.Check(p[2]);
    places.Check(p[3]);
    EXPECT_EQ(places.Arrive("e", t0 + 1h, Shown::Proof).goes, &p[1]);
    EXPECT_EQ(places.Arrive("e", t0 + 1h).outcome, Outcome::TurnedAway);
    // An address at its bound: its own places, one that proved nothing first.
    places.Leave(p[3]);
    places.Take(p[3], "a", t0 + 2s);
    EXPECT_EQ(places.Arrive("a", t0 + 2s, Shown::Proof).goes, &p[3]);
    places.Check(p[3]);
    EXPECT_EQ(places.Arrive("a", t0 + 2s, Shown::Proof).goes, &p[0]);
}

// As the shipped server has them: a key holder whose proof checked 1.1 s ago and whose
// confirmation is still on its way, among connections from a thousand addresses that proved
// nothing and came within the last second. A newcomer whose proof checks takes the oldest of
// those.
TEST(PlacesAtScale, AKeyHolderWhoseProofCheckedPastTheGraceKeepsItsPlaceAmongThousandsThatProvedNothing)
{
    HandshakePlaces places(4096, 2048, 1s);
    const auto p = std::make_unique<HandshakePlaces::Place[]>(4096);
    places.Take(p[0], "192.0.2.1", t0);
    places.Check(p[0]);
    for (size_t k = 1; k < 4096; ++k)
        places.Take(p[k], "10.0." + std::to_string(k % 1000 / 250) + "." + std::to_string(k % 250), t0 + 100ms + k * 200us);
    ASSERT_EQ(places.Size(), 4096u);
    const auto d = places.Arrive("198.51.100.7", t0 + 1100ms, HandshakePlaces::Shown::Proof);
    EXPECT_EQ(d.outcome, Outcome::TakesPlaceOf);
    EXPECT_EQ(d.goes, &p[1]);
    EXPECT_EQ(places.Arrive("198.51.100.7", t0 + 1100ms).outcome, Outcome::TurnedAway);
}

TEST(AddressUnit, IPv4AddressesAloneAndIPv6ByTheirSlash64)
{
    auto v4 = [](const char* text) {
        sockaddr_storage s{};
        auto& a = reinterpret_cast<sockaddr_in&>(s);
        a.sin_family = AF_INET;
        a.sin_port = htons(1234);
        ::inet_pton(AF_INET, text, &a.sin_addr);
        return AddressUnit(s);
    };
    auto v6 = [](const char* text) {
        sockaddr_storage s{};
        auto& a = reinterpret_cast<sockaddr_in6&>(s);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(1234);
        ::inet_pton(AF_INET6, text, &a.sin6_addr);
        return AddressUnit(s);
    };
    EXPECT_EQ(v4("192.0.2.7"), "192.0.2.7");
    EXPECT_NE(v4("192.0.2.7"), v4("192.0.2.8"));
    EXPECT_EQ(v6("::ffff:192.0.2.7"), "192.0.2.7");  // a v4 client of a dual-stack listener
    EXPECT_EQ(v6("2001:db8:1:2:aaaa:bbbb:cccc:dddd"), "2001:db8:1:2::/64");
    EXPECT_EQ(v6("2001:db8:1:2::1"), v6("2001:db8:1:2:ffff:ffff:ffff:ffff"));
    EXPECT_NE(v6("2001:db8:1:2::1"), v6("2001:db8:1:3::1"));
    EXPECT_EQ(v6("::1"), "::/64");
}
