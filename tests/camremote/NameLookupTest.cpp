// Looking up a camera server's host name: a wait for it ends at the caller's wake-up, and a name
// whose lookup is still under way is never looked up a second time meanwhile.
#include "ClientCalls.h"
#include "NameGate.h"
#include "NameLookups.h"
#include "NameLookupsSeam.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <future>

using namespace camremote;
using namespace camremote::test;
using namespace std::chrono_literals;

namespace {

constexpr auto kHour = std::chrono::hours(1);

NameLookups::End resolveNow(NameLookups& lookups, const WakeUp* wake, Clock::time_point deadline, int& rc,
                            std::vector<ResolvedAddress>& out)
{
    return lookups.Resolve("camera.test", 47613, deadline, wake, rc, out);
}

bool isLoopbackAt(const ResolvedAddress& a, uint16_t port)
{
    if (a.family != AF_INET) return false;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a.address);
    return ntohl(in->sin_addr.s_addr) == INADDR_LOOPBACK && ntohs(in->sin_port) == port;
}

} // namespace

TEST(NameLookup, AWakeUpEndsTheWaitAndWhoeverAsksMeanwhileWaitsForTheLookupUnderWay)
{
    auto gate = std::make_shared<NameGate>();
    NameLookups lookups(gate->Lookup());
    WakeUp firstWake;
    int firstRc = -1;
    std::vector<ResolvedAddress> firstOut;
    auto first = std::async(std::launch::async, [&] {
        return resolveNow(lookups, &firstWake, Clock::now() + kHour, firstRc, firstOut);
    });
    ASSERT_TRUE(gate->WaitBegun(1));

    // A wait of an hour, ended by its wake-up while the name server still says nothing.
    WakeUp wake;
    int rc = -1;
    std::vector<ResolvedAddress> out;
    auto woken = std::async(std::launch::async, [&] { return resolveNow(lookups, &wake, Clock::now() + kHour, rc, out); });
    wake.Raise();
    if (woken.wait_for(waiting::kDeadline) != std::future_status::ready) {
        gate->Open();  // which ends the lookup and the waits for it, so that the test can end
        FAIL() << "the wait outlived its wake-up";
    }
    EXPECT_EQ(woken.get(), NameLookups::End::Woken);
    // One whose time is up, as a retry's may be.
    EXPECT_EQ(resolveNow(lookups, nullptr, Clock::now(), rc, out), NameLookups::End::TimedOut);
    EXPECT_TRUE(out.empty());
    // None of them started a lookup of its own.
    EXPECT_EQ(NameLookupsSeam::Started(lookups), 1u);
    EXPECT_EQ(gate->Begun(), 1);

    // The one that waits on gets what the name server says.
    gate->Open();
    ASSERT_EQ(first.wait_for(waiting::kDeadline), std::future_status::ready);
    ASSERT_EQ(first.get(), NameLookups::End::Done);
    EXPECT_EQ(firstRc, 0);
    ASSERT_FALSE(firstOut.empty());
    EXPECT_TRUE(isLoopbackAt(firstOut.front(), 47613));
}

TEST(NameLookup, ALookupThatEndedIsJoinedByTheNextAndOneUnderWayOutlivesTheLookups)
{
    auto gate = std::make_shared<NameGate>();
    gate->Open();
    auto lookups = std::make_unique<NameLookups>(gate->Lookup());
    int rc = -1;
    std::vector<ResolvedAddress> out;
    ASSERT_EQ(resolveNow(*lookups, nullptr, Clock::now() + kHour, rc, out), NameLookups::End::Done);
    EXPECT_EQ(NameLookupsSeam::Unjoined(*lookups), 1u);
    // The lookup has ended, so the next one is a lookup of its own, and the ended one is joined.
    ASSERT_EQ(resolveNow(*lookups, nullptr, Clock::now() + kHour, rc, out), NameLookups::End::Done);
    EXPECT_EQ(NameLookupsSeam::Started(*lookups), 2u);
    EXPECT_EQ(NameLookupsSeam::Unjoined(*lookups), 1u);

    // Let go of while a lookup waits on its name server: the lookup goes on alone, into what it
    // holds itself, and ends when the name server answers.
    gate->Close();
    WakeUp wake;
    wake.Raise();
    EXPECT_EQ(lookups->Resolve("other.test", 1, Clock::now() + kHour, &wake, rc, out), NameLookups::End::Woken);
    ASSERT_TRUE(gate->WaitBegun(3));
    lookups.reset();
    gate->Open();
    EXPECT_TRUE(gate->WaitEnded(3));
}
