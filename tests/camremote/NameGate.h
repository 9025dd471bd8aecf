#pragma once
// A name service for the tests: every name stands for this computer, and while the gate is closed
// a lookup waits, as one waits on a name server that does not answer.
#include "NameLookups.h"
#include "Waiting.h"

#include <netdb.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace camremote::test {

class NameGate : public std::enable_shared_from_this<NameGate> {
public:
    // The lookup, which holds the gate for as long as it runs.
    NameLookups::Lookup Lookup()
    {
        return [self = shared_from_this()](const std::string&, const std::string& port, addrinfo** list) {
            {
                std::unique_lock l(self->lock_);
                ++self->begun_;
                self->changed_.notify_all();
                self->changed_.wait(l, [&] { return self->open_; });
            }
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
            const int rc = ::getaddrinfo("127.0.0.1", port.c_str(), &hints, list);
            std::lock_guard l(self->lock_);
            ++self->ended_;
            self->changed_.notify_all();
            return rc;
        };
    }
    void Open() { set(true); }
    void Close() { set(false); }
    int Begun()
    {
        std::lock_guard l(lock_);
        return begun_;
    }
    // Until `n` lookups have begun, or ended; false when the deadline came first.
    bool WaitBegun(int n) { return waitFor(begun_, n); }
    bool WaitEnded(int n) { return waitFor(ended_, n); }

private:
    void set(bool open)
    {
        std::lock_guard l(lock_);
        open_ = open;
        changed_.notify_all();
    }
    bool waitFor(const int& count, int n)
    {
        std::unique_lock l(lock_);
        return changed_.wait_for(l, waiting::kDeadline, [&] { return count >= n; });
    }

    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    int begun_ = 0, ended_ = 0;
};

}  // namespace camremote::test
