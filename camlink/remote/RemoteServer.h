#pragma once
// A camera server: shares this computer's cameras with the camera library on other computers.
#include "RemoteProtocol.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace camremote {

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
    virtual bool Status(int32_t index, int32_t& state) = 0;
    virtual bool GetID(int32_t index, std::string& id) = 0;
};

struct ServerOptions {
    std::string listen = "127.0.0.1";  // the address to listen on
    uint16_t port = kDefaultPort;      // 0 picks a free port (see CameraServer::Port)
    std::string key;                   // the shared key; required to listen beyond this computer
    // From a connection's start to its proof of the key, however slowly its bytes come.
    std::chrono::milliseconds handshakeTimeout{2000};
    // A request, once its first byte is in, must be whole within this.
    std::chrono::milliseconds requestTimeout{5000};
    std::chrono::milliseconds ioTimeout{10000};     // for each answer
    std::chrono::milliseconds idleTimeout{300000};  // a client silent between requests is dropped after this
    int maxClients = 8;  // clients that proved the key
    // Connections still in their handshake take no client place; there are at most this many, and
    // this many from one address. One more ends the oldest of its address, or of the addresses with
    // the most when the whole bound is reached, so that no flood keeps a newcomer out: to push a
    // key holder's connection out before its proof is in, a flood must open more than these many
    // in that short time.
    int maxHandshakes = 512;
    int maxHandshakesPerAddress = 256;
    // After n failed proofs in a row from one address, its next proof is looked at no sooner than
    // min(guessDelay x 2^(n-1), maxGuessDelay) after the last failure.
    std::chrono::milliseconds guessDelay{100};
    std::chrono::milliseconds maxGuessDelay{5000};
    // Connections turned away are logged one by one at most once in this time; the others are
    // counted, and the count is logged when the time is up.
    std::chrono::milliseconds refusalLogInterval{10000};
    // Where the server tells about connections and refusals (never the key); may be empty. Called
    // from several threads.
    std::function<void(const std::string&)> log;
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

private:
    struct Client;
    struct Handshake;
    using Handshakes = std::list<std::unique_ptr<Handshake>>;
    struct Measurement {
        // Started for a client that has not collected it yet: the camera is that client's.
        bool owned = false;
        const Client* owner = nullptr;
        // The camera library writes here while it measures. Replaced or freed only after a reset
        // or a start of the camera has succeeded, when nothing writes to it any more.
        std::vector<int32_t> buffer;
    };
    // Failed proofs in a row from one address.
    struct Guesses {
        int failures = 0;
        Clock::time_point notBefore;  // its next proof is looked at from then on
        Clock::time_point last;
    };

    void acceptLoop();
    // Answers the proofs whose turn has come and drops the handshakes that are over.
    void settleDue(Handshakes& pending);
    // False when the listener failed with more than an empty queue.
    bool acceptWaiting(Handshakes& pending);
    void makeRoom(Handshakes& pending, const std::string& address);
    bool readProof(Handshake& h);
    void settle(Handshake& h);
    Clock::time_point turnOf(const std::string& address) const;
    void countFailure(const std::string& address);
    int activeClients();
    void serve(Client* client);
    bool answer(Client& client, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply);
    void release(const Client* client);
    void say(const std::string& text) const;
    // Connections turned away, at the bounded rate.
    void refuse(const std::string& text);
    void reportRefusals(bool now);

    CameraBackend& backend_;
    ServerOptions options_;
    Socket listener_;
    int wakeRead_ = -1, wakeWrite_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex clientsLock_;
    std::list<std::unique_ptr<Client>> clients_;
    std::atomic<bool> stopping_{false};
    // The serving thread's own, and Stop's after it has ended.
    std::map<std::string, Guesses> guesses_;
    Clock::time_point nextRefusalLine_{};
    long unloggedRefusals_ = 0;
    // One caller at a time into the camera library, and the measurements it serves.
    std::mutex cameraLock_;
    std::array<Measurement, 3> measurements_;
    bool initialised_ = false;
};

// The shared key from a key file: its first line, blanks at either end removed. Refused (false,
// with the reason in `error`, never the key) when the file cannot be read, is empty, can be read
// by other users than its owner, or holds a key shorter than kMinKeyLength.
bool ReadKeyFile(const std::string& path, std::string& key, std::string* error);

}  // namespace camremote
