#pragma once
// A camera server: shares this computer's cameras with the camera library on other computers.
#include "RemoteProtocol.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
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
    virtual bool Reset(int32_t index) = 0;
    // Applies the caller's record to camera `index` and gives back the record in force.
    virtual bool Apply(int32_t index, std::array<uint32_t, kParamCount>& words) = 0;
    // Prepares a measurement into `buffer` and starts it without waiting.
    virtual bool Start(int32_t index, int32_t* buffer) = 0;
    virtual bool Status(int32_t index, int32_t& state) = 0;
    virtual bool GetID(int32_t index, std::string& id) = 0;
};

struct ServerOptions {
    std::string listen = "127.0.0.1";  // the address to listen on
    uint16_t port = kDefaultPort;      // 0 picks a free port (see CameraServer::Port)
    std::string key;                   // the shared key; required to listen beyond this computer
    std::chrono::milliseconds ioTimeout{10000};   // for the handshake and for each answer
    std::chrono::milliseconds idleTimeout{300000};  // a silent client is dropped after this
    int maxClients = 8;
    // Where the server tells about connections and refusals (never the key); may be empty.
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
    // (a server listening beyond this computer without a key is refused here).
    bool Start(std::string* error);
    // Ends every connection and the serving thread.
    void Stop();
    // The port listened on (the one chosen when the options asked for 0).
    uint16_t Port() const { return port_; }

private:
    struct Client;
    struct Measurement {
        bool owned = false;        // started for a client that has not collected it yet
        const Client* owner = nullptr;
        std::vector<int32_t> buffer;  // the camera library writes here while it measures
        // Buffers of measurements given up while the camera may still write to them; kept until
        // the server ends.
        std::list<std::vector<int32_t>> retired;
    };

    void acceptLoop();
    void serve(Client* client);
    bool handshake(Client& client);
    bool answer(Client& client, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply);
    void release(const Client* client);
    void say(const std::string& text) const;

    CameraBackend& backend_;
    ServerOptions options_;
    Socket listener_;
    int wakeRead_ = -1, wakeWrite_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex clientsLock_;
    std::list<std::unique_ptr<Client>> clients_;
    std::atomic<bool> stopping_{false};
    // One caller at a time into the camera library, and the measurements it serves.
    std::mutex cameraLock_;
    std::array<Measurement, 3> measurements_;
    bool initialised_ = false;
};

// The shared key from a key file: its first line, blanks at either end removed. Refused (false,
// with the reason in `error`, never the key) when the file cannot be read, is empty, or can be
// read by other users than its owner.
bool ReadKeyFile(const std::string& path, std::string& key, std::string* error);

}  // namespace camremote
