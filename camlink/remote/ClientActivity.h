#pragma once
// The camera server's log of its clients by address (an IPv6 /64 counts as one): when one first
// comes, what its connections and calls came to since they were last summed up, and when it has
// gone. Each of the three names a few addresses one by one in an interval between sums, and sums
// up the others in a line, so that the log grows by a bounded amount however many addresses a
// client comes from. Used from several threads.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace camremote {

class ClientActivity {
public:
    // Addresses named one by one in an interval, in each of the three kinds of line.
    static constexpr size_t kNamed = 8;

    // `say` writes a line; `interval` spells how often the server sums the clients up ("10
    // minutes").
    ClientActivity(std::function<void(const std::string&)> say, std::string interval);

    void ConnectionBegins(const std::string& host);
    void ConnectionEnds(const std::string& host);
    void CallServed(const std::string& host);
    // Logs how many more addresses came than were named, the connections and calls since the last
    // time (of the busiest addresses one by one), and the addresses gone; `last` when the server
    // stops. An interval begins.
    void SumUp(bool last);

private:
    // Connections and calls of one client address since the log last summed them up.
    struct Activity {
        uint64_t connections = 0, calls = 0;
        int open = 0;  // connections that have not ended
    };

    const std::function<void(const std::string&)> say_;
    const std::string interval_;
    std::mutex lock_;
    std::map<std::string, Activity> activity_;
    size_t cameNamed_ = 0;     // addresses that came in this interval and were named
    uint64_t cameUnnamed_ = 0;  // and those that were only counted
};

}  // namespace camremote
