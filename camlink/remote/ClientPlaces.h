#pragma once
// The camera server's client places and the threads that serve their clients, with one owner:
// the serving thread admits clients and sees their connections end, each client's thread ends
// its own connection, and the server ends them all when it stops.
#include "RemoteServer.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace camremote {

class CameraServer::ClientPlaces {
public:
    // At most `places` clients at once, and `leftBehind` calls beyond them that are still under
    // way for clients whose connection has ended.
    ClientPlaces(int places, int leftBehind);
    ClientPlaces(const ClientPlaces&) = delete;
    ClientPlaces& operator=(const ClientPlaces&) = delete;

    enum class Room { Free, PlacesTaken, CallsLeftBehind };
    // A place for a client that has confirmed the connection's keys, or why there is none: every
    // one is taken, or calls of clients that have gone fill what is left of the threads.
    Room Reserve();
    // Gives back a place reserved for a client that is not seated after all.
    void Unreserve();
    // The number of the next client admitted.
    uint64_t NextId() { return ++admitted_; }
    // Seats `client` in the place reserved for it, on a thread of its own that runs `serve`;
    // false, with the place given back, when no thread can be had.
    bool Seat(std::unique_ptr<Client> client, const std::function<void(Client*)>& serve);
    // The connection of `client` has ended: its place is free.
    void GiveBack(Client& client);
    // The client numbered `id` has ended its connection, or its side of it: its place is free,
    // whatever its thread still waits for, unless an answer of its is going out and the client
    // has yet to take what was written of it; then it keeps the place until its thread is done
    // with the connection.
    void GiveBack(uint64_t id);
    // An answer of `bytes` more bytes is about to go out to `client`; false when the client's
    // connection has ended meanwhile, and it gets nothing more.
    bool BeginAnswer(Client& client, uint64_t bytes);
    // The answer has gone out, or failed.
    void AnswerDone(Client& client);
    // The thread of `client` is done with it; its last act.
    void Finished(Client& client);
    // Joins the threads of connections that have ended and forgets them; by the serving thread.
    void ForgetFinished();
    // Ends every connection and joins every thread.
    void EndAll();

private:
    const int places_, leftBehind_;
    std::mutex lock_;
    std::list<std::unique_ptr<Client>> clients_;  // with a thread that has not been joined
    int taken_ = 0;                               // by clients whose connection has not ended
    // Places reserved, and clients whose thread is not done with them, whether or not their
    // connection has ended: a client that leaves in the middle of a call leaves its thread
    // behind until the call is over.
    int unfinished_ = 0;
    uint64_t admitted_ = 0;                       // the serving thread's
};

}  // namespace camremote
