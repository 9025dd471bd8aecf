#include "NameLookups.h"

#include "ClientCalls.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace camremote {

// What one lookup brings, shared by its thread and everyone who waits for it: its thread writes
// here only, and the last of them to let go frees it.
struct NameLookups::Pending {
    std::string host, port;
    // Readable once the lookup has ended, for every waiter to watch beside its wake-up.
    int ended = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::mutex lock;
    bool finished = false;  // under lock, like the two below
    int rc = EAI_AGAIN;
    addrinfo* list = nullptr;
    ~Pending()
    {
        if (list) ::freeaddrinfo(list);
        if (ended >= 0) ::close(ended);
    }
    bool Finished()
    {
        std::lock_guard g(lock);
        return finished;
    }
};

struct NameLookups::Worker {
    std::shared_ptr<Pending> pending;
    std::thread thread;
};

NameLookups::NameLookups(Lookup lookup) : lookup_(std::move(lookup)) {}

NameLookups::~NameLookups()
{
    std::lock_guard g(lock_);
    for (Worker& w : workers_) {
        // One still under way can be neither ended nor waited for: it goes on alone, holding what
        // it writes.
        if (w.pending->Finished()) w.thread.join();
        else w.thread.detach();
    }
}

NameLookups::End NameLookups::Resolve(const std::string& host, uint16_t port, Clock::time_point deadline,
                                      const WakeUp* wake, int& rc, std::vector<ResolvedAddress>& out)
{
    out.clear();
    rc = EAI_SYSTEM;
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard g(lock_);
        // Threads whose lookup has ended are joined here, by whoever comes next, and only here.
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->pending->Finished()) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                if (!pending && it->pending->host == host && it->pending->port == std::to_string(port)) pending = it->pending;
                ++it;
            }
        }
        if (!pending) {
            pending = std::make_shared<Pending>();
            pending->host = host;
            pending->port = std::to_string(port);
            if (pending->ended < 0) return End::Done;
            Lookup lookup = lookup_ ? lookup_ : [](const std::string& h, const std::string& p, addrinfo** list) {
                addrinfo hints{};
                hints.ai_family = AF_UNSPEC;
                hints.ai_socktype = SOCK_STREAM;
                hints.ai_flags = AI_NUMERICSERV;
                return ::getaddrinfo(h.c_str(), p.c_str(), &hints, list);
            };
            // In the list before its thread exists, so that no thread is ever without its joiner.
            workers_.push_back(Worker{pending, {}});
            try {
                workers_.back().thread = std::thread([pending, lookup = std::move(lookup)] {
                    addrinfo* list = nullptr;
                    const int result = lookup(pending->host, pending->port, &list);
                    {
                        std::lock_guard l(pending->lock);
                        pending->rc = result;
                        pending->list = list;
                        pending->finished = true;
                    }
                    const uint64_t one = 1;
                    if (::write(pending->ended, &one, sizeof one) < 0) {}  // cannot fail on a fresh counter
                });
            } catch (const std::system_error&) {
                workers_.pop_back();
                return End::Done;
            }
            ++started_;
        }
    }

    const int w = wake ? wake->fd() : -1;
    for (;;) {
        pollfd p[2] = {{pending->ended, POLLIN, 0}, {w, POLLIN, 0}};
        const int r = ::poll(p, w >= 0 ? 2 : 1, MillisecondsLeft(deadline));
        if (r > 0 && p[0].revents) break;
        if (r > 0 && w >= 0 && p[1].revents) return End::Woken;
        if (r < 0 && errno != EINTR) {
            rc = EAI_SYSTEM;
            return End::Done;
        }
        if (Clock::now() >= deadline) return End::TimedOut;
    }
    std::lock_guard l(pending->lock);
    rc = pending->rc;
    if (rc != 0) return End::Done;
    for (const addrinfo* ai = pending->list; ai; ai = ai->ai_next) {
        if (!ai->ai_addr || ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        ResolvedAddress a;
        a.family = ai->ai_family;
        a.socktype = ai->ai_socktype;
        a.protocol = ai->ai_protocol;
        std::memcpy(&a.address, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        out.push_back(a);
    }
    return End::Done;
}

NameLookups& SharedNameLookups()
{
    static NameLookups lookups;
    return lookups;
}

}  // namespace camremote
