// The camera server's log of its clients by address: however many addresses come, each kind of
// line names a few of them one by one and sums up the others, counting them all.
#include "ClientActivity.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace camremote;

namespace {

struct Lines {
    std::vector<std::string> all;
    std::function<void(const std::string&)> sink()
    {
        return [this](const std::string& line) { all.push_back(line); };
    }
    // The lines from the `from`-th on that hold `text`.
    size_t count(const std::string& text, size_t from = 0) const
    {
        size_t n = 0;
        for (size_t k = from; k < all.size(); ++k) n += all[k].find(text) != std::string::npos;
        return n;
    }
    std::string from(size_t first) const
    {
        std::string s;
        for (size_t k = first; k < all.size(); ++k) s += all[k] + "\n";
        return s;
    }
};

// What the summaries from the `from`-th line on name one by one and sum up: addresses, connections
// and calls, each line ending in `since`.
struct Summed {
    size_t named = 0, more = 0;
    uint64_t connections = 0, calls = 0;
};
Summed summed(const Lines& log, size_t from, const std::string& since)
{
    Summed s;
    for (size_t k = from; k < log.all.size(); ++k) {
        // "client <address>: " or "<n> more clients: ", then "<c> connections, <k> calls" and since when.
        const std::string& line = log.all[k];
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::istringstream tally(line.substr(colon + 2));
        uint64_t connections = 0, calls = 0;
        std::string connectionWord, callWord, rest;
        if (!(tally >> connections >> connectionWord >> calls >> callWord) || connectionWord.rfind("connection", 0) != 0 ||
            callWord.rfind("call", 0) != 0)
            continue;
        std::getline(tally, rest);
        EXPECT_EQ(rest, since) << line;
        if (line.rfind("client ", 0) == 0) ++s.named;
        else s.more += std::stoul(line);
        s.connections += connections;
        s.calls += calls;
    }
    return s;
}

} // namespace

TEST(ClientActivity, ManyAddressesAreNamedAFewAtATimeAndTheOthersSummedUpWhole)
{
    constexpr size_t kNamed = ClientActivity::kNamed;
    const struct {
        bool last;  // the server stops: nobody has gone
        const char* since;
    } cases[] = {{false, " in the last 10 minutes"}, {true, " since it was last summed up"}};
    for (const auto& c : cases) {
        Lines log;
        ClientActivity activity(log.sink(), "10 minutes");
        // 3000 addresses, IPv4 ones and IPv6 /64s, each with one to three connections of a call each,
        // and one far busier than the others.
        std::vector<std::string> addresses{"10.9.9.9"};
        for (int k = 0; k < 1500; ++k) {
            addresses.push_back("10.1." + std::to_string(k / 256) + "." + std::to_string(k % 256));
            addresses.push_back("2001:db8:0:" + std::to_string(k) + "::/64");
        }
        uint64_t connections = 0;
        for (size_t k = 0; k < addresses.size(); ++k)
            for (size_t n = 0; n < (k == 0 ? 50 : k % 3 + 1); ++n) {
                activity.ConnectionBegins(addresses[k]);
                activity.CallServed(addresses[k]);
                activity.ConnectionEnds(addresses[k]);
                ++connections;
            }
        const size_t more = addresses.size() - kNamed;
        EXPECT_EQ(log.all.size(), kNamed) << log.from(0);
        EXPECT_EQ(log.count(" came; its connections and calls are summed up every 10 minutes"), kNamed) << log.from(0);

        activity.SumUp(c.last);
        const std::string summary = log.from(kNamed);
        EXPECT_EQ(log.count(std::to_string(more) + " more clients came, not logged one by one", kNamed), 1u) << summary;
        EXPECT_EQ(log.count("client 10.9.9.9: 50 connections, 50 calls" + std::string(c.since)), 1u) << summary;
        const Summed s = summed(log, kNamed, c.since);
        EXPECT_EQ(s.named, kNamed) << summary;
        EXPECT_EQ(s.more, more) << summary;
        EXPECT_EQ(s.connections, connections) << summary;
        EXPECT_EQ(s.calls, connections) << summary;
        EXPECT_EQ(log.all.size(), kNamed + 1 + kNamed + 1) << summary;
        if (c.last) continue;

        // An interval with nothing: every address has gone.
        const size_t before = log.all.size();
        activity.SumUp(false);
        EXPECT_EQ(log.count(" has gone: no connection for 10 minutes", before), kNamed) << log.from(before);
        EXPECT_EQ(log.count(std::to_string(more) + " more clients have gone: no connection for 10 minutes", before), 1u)
            << log.from(before);
        EXPECT_EQ(log.all.size(), before + kNamed + 1) << log.from(before);

        // A new interval names the addresses that come anew.
        activity.ConnectionBegins("10.9.9.9");
        EXPECT_EQ(log.all.back(), "client 10.9.9.9 came; its connections and calls are summed up every 10 minutes");
    }
}
