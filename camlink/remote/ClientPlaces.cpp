#include "ClientPlaces.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>
#include <optional>
#include <system_error>

namespace camremote {

namespace {

// Bytes written to a connection since it began, those its client acknowledged and those on their
// way; nothing when the system does not tell.
std::optional<uint64_t> written(const Socket& s)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    int queued = 0;
    if (::getsockopt(s.fd(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked || ::ioctl(s.fd(), SIOCOUTQ, &queued) != 0)
        return std::nullopt;
    return info.tcpi_bytes_acked + static_cast<uint64_t>(queued);
}

// True while an answer that is to end at byte `end` of the connection has yet to reach its
// client: part of it is still to be written, or on its way, and the client has not reset the
// connection.
bool answerOnItsWay(const Socket& s, uint64_t end)
{
    pollfd p{s.fd(), POLLOUT, 0};
    if (::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR)) != 0) return false;
    int queued = 0;
    if (::ioctl(s.fd(), SIOCOUTQ, &queued) == 0 && queued > 0) return true;
    const auto now = written(s);
    return !now || *now < end;
}

} // namespace

CameraServer::ClientPlaces::ClientPlaces(int places, int leftBehind) : places_(places), leftBehind_(leftBehind) {}

CameraServer::ClientPlaces::Room CameraServer::ClientPlaces::Reserve()
{
    std::lock_guard g(lock_);
    if (taken_ >= places_) return Room::PlacesTaken;
    if (unfinished_ >= places_ + leftBehind_) return Room::CallsLeftBehind;
    ++taken_;
    ++unfinished_;
    return Room::Free;
}

void CameraServer::ClientPlaces::Unreserve()
{
    std::lock_guard g(lock_);
    --taken_;
    --unfinished_;
}

bool CameraServer::ClientPlaces::Seat(std::unique_ptr<Client> client, const std::function<void(Client*)>& serve)
{
    Client* c = client.get();
    std::lock_guard g(lock_);
    try {
        c->thread = std::thread(serve, c);
    } catch (const std::system_error&) {
        --taken_;
        --unfinished_;
        return false;
    }
    clients_.push_back(std::move(client));
    return true;
}

void CameraServer::ClientPlaces::GiveBack(Client& c)
{
    std::lock_guard g(lock_);
    if (!c.holdsPlace) return;
    c.holdsPlace = false;
    --taken_;
}

void CameraServer::ClientPlaces::GiveBack(uint64_t id)
{
    std::lock_guard g(lock_);
    for (auto& c : clients_) {
        if (c->id != id) continue;
        if (!c->holdsPlace) return;
        if (c->sending) {
            // A client that only ended its side takes the rest of its answer in its place.
            if (answerOnItsWay(c->socket, c->answerEnd)) return;
            // One that has taken all that was written, or gone, gets nothing more.
            c->socket.shutdown();
        }
        c->holdsPlace = false;
        --taken_;
        return;
    }
}

bool CameraServer::ClientPlaces::BeginAnswer(Client& c, uint64_t bytes)
{
    std::lock_guard g(lock_);
    c.sending = c.holdsPlace;
    c.answerEnd = written(c.socket).value_or(0) + bytes;
    return c.sending;
}

void CameraServer::ClientPlaces::AnswerDone(Client& c)
{
    std::lock_guard g(lock_);
    c.sending = false;
}

void CameraServer::ClientPlaces::Finished(Client& c)
{
    std::lock_guard g(lock_);
    c.finished = true;
    --unfinished_;
}

void CameraServer::ClientPlaces::ForgetFinished()
{
    std::lock_guard g(lock_);
    for (auto it = clients_.begin(); it != clients_.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();  // it has nothing left to do but return
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void CameraServer::ClientPlaces::EndAll()
{
    std::list<std::unique_ptr<Client>> clients;
    {
        std::lock_guard g(lock_);
        clients.swap(clients_);
    }
    for (auto& c : clients) c->socket.shutdown();
    for (auto& c : clients)
        if (c->thread.joinable()) c->thread.join();
}

}  // namespace camremote
