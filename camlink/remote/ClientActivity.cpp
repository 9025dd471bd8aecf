#include "ClientActivity.h"

#include "SummedLog.h"

#include <utility>
#include <vector>

namespace camremote {

ClientActivity::ClientActivity(std::function<void(const std::string&)> say, std::string interval)
    : say_(std::move(say)), interval_(std::move(interval))
{
}

void ClientActivity::ConnectionBegins(const std::string& host)
{
    bool first = false;
    {
        std::lock_guard g(lock_);
        auto [at, fresh] = activity_.try_emplace(host);
        ++at->second.connections;
        ++at->second.open;
        first = fresh;
    }
    if (first && say_) say_("client " + host + " came; its connections and calls are summed up every " + interval_);
}

void ClientActivity::ConnectionEnds(const std::string& host)
{
    std::lock_guard g(lock_);
    const auto at = activity_.find(host);
    if (at != activity_.end() && at->second.open > 0) --at->second.open;
}

void ClientActivity::CallServed(const std::string& host)
{
    std::lock_guard g(lock_);
    const auto at = activity_.find(host);
    if (at != activity_.end()) ++at->second.calls;
}

void ClientActivity::SumUp(bool last)
{
    std::vector<std::string> lines;
    {
        std::lock_guard g(lock_);
        const std::string since = last ? " since it was last summed up" : " in the last " + interval_;
        for (auto at = activity_.begin(); at != activity_.end();) {
            Activity& a = at->second;
            if (a.connections || a.calls) {
                lines.push_back("client " + at->first + ": " + Counted(a.connections, "connection") + ", " +
                                Counted(a.calls, "call") + since);
                a.connections = a.calls = 0;
                ++at;
            } else if (a.open == 0 && !last) {
                lines.push_back("client " + at->first + " has gone: no connection for " + interval_);
                at = activity_.erase(at);
            } else {
                ++at;
            }
        }
    }
    if (say_)
        for (const auto& line : lines) say_(line);
}

}  // namespace camremote
