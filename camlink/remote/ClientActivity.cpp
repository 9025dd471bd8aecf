/*
 * Keeps per-address tallies of connections, open connections and calls in one map under one mutex,
 * fed by ConnectionBegins, ConnectionEnds and CallServed from the serving threads. SumUp turns the
 * tallies into a bounded set of log lines and zeroes them, so each sum covers only one interval. A
 * new address is named on arrival only while fewer than kNamed have been named since the last
 * SumUp. Lines are built under the lock but handed to say_ after it is released, so a slow writer
 * never holds up the counting threads.
 */
#include "ClientActivity.h"

#include "SummedLog.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace camremote {

ClientActivity::ClientActivity(std::function<void(const std::string&)> say, std::string interval)
    : say_(std::move(say)), interval_(std::move(interval))
{
}

void ClientActivity::ConnectionBegins(const std::string& host)
{
    bool named = false;
    {
        std::lock_guard g(lock_);
        // try_emplace adds a zeroed entry only for an unseen host; fresh tells a first arrival
        // from a returning one, and only a first arrival counts toward cameNamed_ or cameUnnamed_.
        auto [at, fresh] = activity_.try_emplace(host);
        ++at->second.connections;
        ++at->second.open;
        if (fresh) {
            named = cameNamed_ < kNamed;
            if (named) ++cameNamed_;
            else ++cameUnnamed_;
        }
    }
    if (named && say_) say_("client " + host + " came; its connections and calls are summed up every " + interval_);
}

void ClientActivity::ConnectionEnds(const std::string& host)
{
    std::lock_guard g(lock_);
    const auto at = activity_.find(host);
    // An unknown host is ignored, and open never drops below zero.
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
        const auto tally = [&](uint64_t connections, uint64_t calls) {
            return Counted(connections, "connection") + ", " + Counted(calls, "call") + since;
        };
        if (cameUnnamed_) lines.push_back(Counted(cameUnnamed_, "more client") + " came, not logged one by one");
        cameNamed_ = 0;
        cameUnnamed_ = 0;
        // The busiest are named; those that were summed up last time and have had nothing since
        // have gone, unless a connection of theirs is still open.
        std::vector<std::map<std::string, Activity>::iterator> busy;
        std::vector<std::string> gone;
        for (auto at = activity_.begin(); at != activity_.end();) {
            if (at->second.connections || at->second.calls) {
                busy.push_back(at++);
            } else if (at->second.open == 0 && !last) {
                gone.push_back(at->first);
                at = activity_.erase(at);
            } else {
                ++at;
            }
        }
        const size_t named = std::min(busy.size(), kNamed);
        // Only the first `named` entries are ordered by connections, most first; with 10 busy, 8
        // get a line each and 2 share one.
        std::partial_sort(busy.begin(), busy.begin() + static_cast<std::ptrdiff_t>(named), busy.end(),
                          [](const auto& a, const auto& b) { return a->second.connections > b->second.connections; });
        uint64_t connections = 0, calls = 0;
        for (size_t k = 0; k < busy.size(); ++k) {
            Activity& a = busy[k]->second;
            if (k < named) {
                lines.push_back("client " + busy[k]->first + ": " + tally(a.connections, a.calls));
            } else {
                connections += a.connections;
                calls += a.calls;
            }
            // Zeroing here makes an address idle through the next interval count as gone at the
            // sum after it.
            a.connections = a.calls = 0;
        }
        if (busy.size() > named)
            lines.push_back(Counted(busy.size() - named, "more client") + ": " + tally(connections, calls));
        for (size_t k = 0; k < gone.size() && k < kNamed; ++k)
            lines.push_back("client " + gone[k] + " has gone: no connection for " + interval_);
        // With 11 gone, 8 are named and one line counts the other 3.
        if (gone.size() > kNamed)
            lines.push_back(Counted(gone.size() - kNamed, "more client") + (gone.size() - kNamed == 1 ? " has" : " have") +
                            " gone: no connection for " + interval_);
    }
    if (say_)
        for (const auto& line : lines) say_(line);
}

}  // namespace camremote
