#pragma once
// The camera server's log of its clients by address: when one first comes, what its connections
// and calls came to since they were last summed up, and when it has gone. Used from several
// threads.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace camremote {

class ClientActivity {
public:
    // `say` writes a line; `interval` spells how often the server sums the clients up ("10
    // minutes").
    ClientActivity(std::function<void(const std::string&)> say, std::string interval);

    void ConnectionBegins(const std::string& host);
    void ConnectionEnds(const std::string& host);
    void CallServed(const std::string& host);
    // Logs each address's connections and calls since the last time, and those gone; `last`
    // when the server stops.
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
};

}  // namespace camremote
