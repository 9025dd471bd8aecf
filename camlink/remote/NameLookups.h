#pragma once
// Host names of camera servers, looked up without keeping anyone waiting beyond their bounds.
#include "RemoteProtocol.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

struct addrinfo;

namespace camremote {

class WakeUp;

// One address a host name stands for.
struct ResolvedAddress {
    int family = 0, socktype = 0, protocol = 0;
    sockaddr_storage address{};
    socklen_t length = 0;
};

// Looks host names up. A lookup can wait on a name server far longer than a connection may take,
// and nothing ends it once it has begun: each runs on a thread of its own, and a caller waits for
// it only until its deadline or its wake-up. Whoever asks for a name whose lookup is still under
// way waits for that one instead of starting another, so that a client that tries again, or is
// reset and measures again, never piles up lookups of one name. A lookup's thread is joined by the
// first Resolve that finds it ended, or by the destructor; one still under way then is left to end
// alone, and writes only into what it holds itself.
class NameLookups {
public:
    // The lookup itself, with getaddrinfo's contract (a stream socket, the port a number).
    using Lookup = std::function<int(const std::string& host, const std::string& port, addrinfo** list)>;
    explicit NameLookups(Lookup lookup = {});  // none: getaddrinfo
    ~NameLookups();
    NameLookups(const NameLookups&) = delete;
    NameLookups& operator=(const NameLookups&) = delete;

    enum class End { Done, TimedOut, Woken };
    // Done with getaddrinfo's result in `rc` (0: the addresses in `out`); TimedOut when the deadline
    // came first, Woken when `wake` was raised first. EAI_SYSTEM when no lookup could be started.
    End Resolve(const std::string& host, uint16_t port, Clock::time_point deadline, const WakeUp* wake, int& rc,
                std::vector<ResolvedAddress>& out);

private:
    // The tests' view of the lookups (tests/camremote/NameLookupsSeam.h).
    friend struct NameLookupsSeam;
    struct Pending;
    struct Worker;
    mutable std::mutex lock_;
    Lookup lookup_;
    std::list<Worker> workers_;
    uint64_t started_ = 0;
};

// The lookups ConnectTcp makes.
NameLookups& SharedNameLookups();

}  // namespace camremote
