#pragma once
// A camera server: shares this computer's cameras with the camera library on other computers.
#include "RemoteProtocol.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct epoll_event;

namespace camremote {

class ClientActivity;
class SummedLog;

// What the server does with the cameras; the program's backend calls the camera library.
class CameraBackend {
public:
    virtual ~CameraBackend() = default;
    // Finds the cameras; true when there is at least one.
    virtual bool Init() = 0;
    virtual bool HitTest(int32_t index) = 0;
    // Stops the camera; true only once nothing of a measurement writes to its buffer any more.
    virtual bool Reset(int32_t index) = 0;
    // Applies the caller's record to camera `index` and gives back the record in force.
    virtual bool Apply(int32_t index, std::array<uint32_t, kParamCount>& words) = 0;
    // Prepares a measurement into `buffer` and starts it without waiting; true only once nothing
    // of an earlier measurement of that camera writes to its buffer any more.
    virtual bool Start(int32_t index, int32_t* buffer) = 0;
    // A measurement it reports ready writes to its buffer no more.
    virtual bool Status(int32_t index, int32_t& state) = 0;
    virtual bool GetID(int32_t index, std::string& id) = 0;
};

struct ServerOptions {
    std::string listen = "127.0.0.1";  // the address to listen on
    uint16_t port = kDefaultPort;      // 0 picks a free port (see CameraServer::Port)
    std::string key;                   // the shared key; required to listen beyond this computer
    // From a connection's start to its confirmation of the connection's keys, however slowly its
    // bytes come.
    std::chrono::milliseconds handshakeTimeout{2000};
    // A request, once its first byte is in, must be whole within this.
    std::chrono::milliseconds requestTimeout{5000};
    // An answer, however large, fails only when the client takes no byte of it for this long. The
    // server sees the bytes taken as the client's system acknowledges them, which for a slow
    // reader it may do only every few reads: it gives up when it has seen none for four times this.
    std::chrono::milliseconds ioTimeout{10000};
    std::chrono::milliseconds idleTimeout{300000};  // a client silent between requests is dropped after this
    // Clients served at once: connections that proved the key and confirmed the connection's
    // keys. A client gives its place back as soon as its connection ends, whatever its last
    // request still waits for (and gets no answer to it), except while an answer of its goes out;
    // one that confirms while every place is taken is told so and let go.
    int maxClients = 8;
    // A call goes on after its client has left, as far as the camera library lets it, and keeps
    // its thread: the server runs calls for at most this many such clients beyond the client
    // places, maxClients + maxCallsLeftBehind threads in all. While they are all at work a client
    // that confirms is told that every place is taken, so that clients that leave in the middle of
    // their calls pile up no threads.
    int maxCallsLeftBehind = 8;
    // Connections not admitted yet (a proof not judged, or one that checked and whose connection's
    // keys are not confirmed) take no client place; there are at most this many, and this many
    // from one address (an IPv6 /64 counts as one), both kept below what the open-file limit
    // leaves. A newcomer that finds no room takes the place of a connection whose proof was wrong,
    // else of the oldest one that proved nothing and has had its grace; one whose proof checked
    // takes the oldest that proved nothing whatever its age, and the one whose proof checked
    // longest ago only when every place is held by proofs that checked; one that proved nothing is
    // turned away when no place is left for it (see HandshakePlaces).
    int maxHandshakes = 4096;
    int maxHandshakesPerAddress = 2048;
    // How long a connection that has proved nothing keeps its place against newcomers that have
    // proved nothing either: longer than a key holder's proof takes to come after its connection
    // over the slowest network it is used on.
    std::chrono::milliseconds handshakeGrace{1000};
    // A proof is checked as soon as it is in: a right one is answered at once, whatever else its
    // address sent. The n-th wrong one in a row from an address is answered
    // min(guessDelay x 2^(n-2), maxGuessDelay) after the address's previous answer (the first at
    // once), and at the latest when its handshake time is up or its place is needed (see
    // GuessPacing).
    std::chrono::milliseconds guessDelay{100};
    std::chrono::milliseconds maxGuessDelay{5000};
    // Connections refused are logged one by one at most once in this time; the others are
    // counted by why they were refused, and the counts are logged when the time is up. The same
    // holds, apart, for the resets that clients ask for, done, failed or refused, and for the
    // admitted connections that the server ends or that a client leaves with requests unread.
    std::chrono::milliseconds refusalLogInterval{10000};
    // A client's address (an IPv6 /64 counts as one) is logged when it first comes; its connections
    // and calls are summed up this often, and once it has had none for this long it is logged as
    // gone. Each of these names a few addresses one by one in this time and sums up the others
    // (see ClientActivity).
    std::chrono::milliseconds activityLogInterval{600000};
    // Where the server tells about clients, refusals and failures (never the key); may be empty.
    // Called from several threads.
    std::function<void(const std::string&)> log;
    // Called once, from the serving thread, when the server can take no connection any more (the
    // log tells why): it admits nobody from then on, and is to be stopped. May be empty.
    std::function<void()> failed;
};

// True for an address of this computer only (127.0.0.0/8, ::1, "localhost").
bool IsLoopbackAddress(const std::string& address);

class CameraServer {
public:
    CameraServer(CameraBackend& backend, ServerOptions options);
    ~CameraServer();
    CameraServer(const CameraServer&) = delete;
    CameraServer& operator=(const CameraServer&) = delete;

    // Binds, listens and starts serving on a thread of its own; false with the reason in `error`
    // (a server listening beyond this computer without a key, and a key shorter than
    // kMinKeyLength, are refused here).
    bool Start(std::string* error);
    // Ends every connection and the serving thread.
    void Stop();
    // The port listened on (the one chosen when the options asked for 0).
    uint16_t Port() const { return port_; }
    // True once the server can take no connection any more (see ServerOptions::failed).
    bool Failed() const { return failed_; }

private:
    struct Client {
        Client(uint64_t n, Socket s, std::string who, std::string from, ConnectionKeys k)
            : id(n), socket(std::move(s)), peer(std::move(who)), host(std::move(from)), keys(k)
        {
        }
        const uint64_t id;
        Socket socket;
        const std::string peer;  // address and port, for the log
        const std::string host;  // address (an IPv6 /64 counts as one), whose connections and calls the log sums up
        ConnectionKeys keys;
        std::thread thread;
        bool finished = false;           // under the lock of the client places: its thread is done
        bool holdsPlace = true;          // under the lock of the client places
        bool sending = false;            // under the lock of the client places: an answer of its is going out,
        uint64_t answerEnd = 0;          // ending at this byte of the connection
        std::array<bool, 3> started{};  // cameras it started a measurement on; its own thread's
    };
    // The serving thread's side of the connections not admitted yet (Doorway.h).
    class Doorway;
    // The client places and the clients' threads (ClientPlaces.h).
    class ClientPlaces;
    // Samples of one measurement, in memory that is zero until the camera writes it.
    struct SampleBuffer {
        struct Free {
            void operator()(int32_t* p) const { std::free(p); }
        };
        SampleBuffer() = default;
        SampleBuffer(SampleBuffer&& o) noexcept : data(std::move(o.data)), size(std::exchange(o.size, 0)) {}
        SampleBuffer& operator=(SampleBuffer&& o) noexcept
        {
            data = std::move(o.data);
            size = std::exchange(o.size, 0);
            return *this;
        }
        std::unique_ptr<int32_t[], Free> data;
        size_t size = 0;
    };
    struct Measurement {
        std::mutex lock;  // one call on this camera at a time; never held across an answer's sending
        // Started for a client that has not collected it yet: the camera is that client's.
        bool owned = false;
        const Client* owner = nullptr;
        // The camera library writes here while it measures. Replaced or freed only after a reset
        // or a start of the camera has succeeded, when nothing writes to it any more; handed to
        // the client's answer once the samples are in.
        SampleBuffer buffer;
    };
    // A call into the camera library, which waits while the cameras are searched for.
    class LibraryCall;
    void serve(Client* client);
    bool answer(Client& client, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, SampleBuffer& samples);
    // Finds the cameras anew once no call into the library is under way; a search asked for while
    // another one is under way takes that one's outcome.
    bool searchCameras();
    void release(const Client* client);
    void say(const std::string& text) const;
    // The serving thread can take no connection any more, for `why`.
    void cannotServe(const std::string& why);

    CameraBackend& backend_;
    ServerOptions options_;
    Socket listener_;
    int wakeRead_ = -1, wakeWrite_ = -1;
    uint16_t port_ = 0;
    int handshakeBound_ = 0, addressBound_ = 0;
    std::thread acceptor_;
    std::unique_ptr<ClientPlaces> clientPlaces_;
    std::unique_ptr<ClientActivity> activity_;  // the clients' connections and calls, for the log
    std::unique_ptr<SummedLog> resets_;  // camera resets, at the bounded rate
    std::unique_ptr<SummedLog> endings_;  // admitted connections the server ended or a client left so
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    // What the serving thread makes its sets of events with, and waits for events with:
    // epoll_create1 and epoll_wait, unless the tests stand in others (tests/camremote/ServerSeam.h).
    std::function<int(int flags)> makeEventSet_;
    std::function<int(int epoll, epoll_event* events, int size, int timeout)> waitForEvents_;
    friend struct ServerSeam;
    std::array<Measurement, 3> measurements_;
    // Calls into the camera library under way, and a search for cameras, which resets them all
    // and so waits for the calls to end and holds new ones back. Calls held back by one search go
    // before the next search starts, so that Init in a loop keeps no other call waiting longer
    // than one search.
    std::mutex gateLock_;
    std::condition_variable gateChanged_;
    int callsUnderWay_ = 0;
    int callsHeldBack_ = 0;    // by the search under way
    int callsLetThrough_ = 0;  // held back by a search that has ended, and not under way yet
    bool searching_ = false;
    uint64_t searchesDone_ = 0;
    bool initialised_ = false;
};

// The shared key from a key file: its first line, blanks at either end removed. Refused (false,
// with the reason in `error`, which names the file and never the key) when the file cannot be
// read (with the system's reason: a file that does not exist too), is empty, holds no key on its
// first line, can be read by other users than its owner, or holds a key shorter than kMinKeyLength.
bool ReadKeyFile(const std::string& path, std::string& key, std::string* error);

}  // namespace camremote
