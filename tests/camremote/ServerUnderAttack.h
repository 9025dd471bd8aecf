#pragma once
// The camera server on loopback against clients written from the protocol alone: what the tests of
// its defences share. A server with the shared key, its log, and the requests and recordings the
// attacks are made of.
#include "FakeBackend.h"
#include "RawClient.h"
#include "RemoteClient.h"
#include "RemoteServer.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace camremote::test {

using namespace std::chrono_literals;

inline const std::string kKey = "a shared key for the attack tests";
inline const std::string kWrongKey = "a wrong guess at the shared key!";

inline WireWriter hitTest(int32_t index)
{
    WireWriter w;
    w.u8(static_cast<uint8_t>(Op::HitTest));
    w.i32(index);
    return w;
}

inline WireWriter resetRequest(int32_t index)
{
    WireWriter w;
    w.u8(static_cast<uint8_t>(Op::Reset));
    w.i32(index);
    w.text("elsewhere");
    return w;
}

// The server's serving thread held in its log, at the first line it writes once asked to, until it
// is let go: what comes on the network meanwhile is all there when the server looks again. So a
// newcomer's first bytes are in when its connection is taken, as they come with the connection over
// most networks, and it is judged by them rather than as one that has shown nothing yet.
class HeldServer {
public:
    // Where the server's log goes: to `next`, and here.
    std::function<void(const std::string&)> sink(std::function<void(const std::string&)> next)
    {
        return [this, next = std::move(next)](const std::string& line) {
            next(line);
            std::unique_lock g(lock_);
            if (!holding_) return;
            held_ = true;
            changed_.notify_all();
            changed_.wait(g, [&] { return !holding_; });
        };
    }
    // Holds the server at the next line it writes, which `cause` makes it write.
    bool Hold(const std::function<void()>& cause)
    {
        {
            std::lock_guard g(lock_);
            holding_ = true;
            held_ = false;
        }
        cause();
        std::unique_lock g(lock_);
        if (changed_.wait_for(g, waiting::kDeadline, [&] { return held_; })) return true;
        // Not held after all: nor is the server at whatever line it writes next, which would keep
        // it from stopping.
        holding_ = false;
        return false;
    }
    void LetGo()
    {
        std::lock_guard g(lock_);
        holding_ = false;
        changed_.notify_all();
    }
    // A cause of a line: a connection refused as out of form, logged whole while no other refusal
    // was within the interval of the log. The connection stays open as long as the cause: one
    // closed before the server greets it would go without a word.
    static std::function<void()> Refused(uint16_t port)
    {
        auto kept = std::make_shared<std::unique_ptr<RawClient>>();
        return [port, kept] {
            *kept = std::make_unique<RawClient>(port, "127.0.0.250");
            (*kept)->sendBytes({200, 0, 0, 0, 1});  // longer than any handshake
        };
    }
    // A newcomer from `from` whose first bytes, `first`, are in the server's hands when the server,
    // held at the line `cause` makes it write, takes its connection; the server is let go.
    std::unique_ptr<RawClient> Newcomer(uint16_t port, const std::string& from, const std::vector<uint8_t>& first,
                                        const std::function<void()>& cause)
    {
        if (!Hold(cause)) return nullptr;
        auto c = std::make_unique<RawClient>(port, from);
        c->sendBytes(first);
        // Taken in by the server's system: nothing of them is left to send.
        const bool taken = waiting::Until([&] {
            int queued = -1;
            return ::ioctl(c->socket.fd(), SIOCOUTQ, &queued) == 0 && queued == 0;
        });
        LetGo();
        return taken ? std::move(c) : nullptr;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool holding_ = false, held_ = false;
};

class ServerUnderAttack : public ::testing::Test {
protected:
    FakeBackend backend;
    Logged log;
    HeldServer held;  // for a server whose log goes through it; outlives the server
    std::unique_ptr<CameraServer> server;

    void start(const std::function<void(ServerOptions&)>& adjust = {})
    {
        ServerOptions o;
        o.port = 0;
        o.key = kKey;
        o.log = log.sink();
        if (adjust) adjust(o);
        server = std::make_unique<CameraServer>(backend, o);
        std::string error;
        ASSERT_TRUE(server->Start(&error)) << error;
    }
    uint16_t port() const { return server->Port(); }
    std::unique_ptr<RemoteConnection> open(const std::string& key = kKey, std::string* error = nullptr)
    {
        ClientOptions o;
        o.key = key;
        o.connectTimeout = 20s;
        o.callTimeout = 20s;
        return RemoteConnection::Open("127.0.0.1:" + std::to_string(port()), o, error);
    }
    std::unique_ptr<RawClient> admitted(const std::string& from = "127.0.0.1")
    {
        auto c = std::make_unique<RawClient>(port(), from);
        EXPECT_EQ(c->handshake(kKey), Op::Admitted);
        return c;
    }
    void expectKeyHolderGetsIn(const std::string& why)
    {
        std::string error;
        auto c = open(kKey, &error);
        ASSERT_TRUE(c) << why << ": " << error;
        int32_t result = 0;
        EXPECT_TRUE(c->HitTest(0, result)) << why;
        EXPECT_EQ(result, 1) << why;
    }
};

// A key holder's first message and its confirmation, as someone on the network records them.
struct Recorded {
    std::vector<uint8_t> first, confirm;
};

// Connections of a key holder to the server at `port`, each admitted, recorded whole.
inline std::vector<Recorded> RecordExchanges(uint16_t port, size_t count)
{
    std::vector<Recorded> recorded;
    for (size_t k = 0; k < count; ++k) {
        RawClient genuine(port);
        Recorded r;
        r.first = genuine.proofFrame(kKey);
        genuine.sendBytes(r.first);
        EXPECT_TRUE(genuine.readHello());
        EXPECT_EQ(genuine.answerToProof(kKey), Op::Admitted);
        ConnectionKeys keys(kKey, genuine.serverNonce, genuine.clientNonce, Role::Client);
        r.confirm = RawClient::framed(keys.Seal(ConfirmPayload()));
        recorded.push_back(std::move(r));
    }
    return recorded;
}

inline WireWriter initRequest()
{
    WireWriter w;
    w.u8(static_cast<uint8_t>(Op::Init));
    w.i32(0);
    w.i32(0);
    return w;
}

inline WireWriter startRequest(int32_t index, int32_t samples)
{
    WireWriter w;
    w.u8(static_cast<uint8_t>(Op::StartWaitMeasuring));
    w.i32(index);
    w.i32(0);
    w.text("here");
    WriteParams(w, ParamsFromWords(lineRecord(samples, 1)));
    return w;
}

// A server on a free port that admits key holders to `clients` places.
inline ServerOptions withPlaces(int clients)
{
    ServerOptions o;
    o.port = 0;
    o.key = kKey;
    o.maxClients = clients;
    return o;
}

inline WireWriter dataRequest(int32_t index)
{
    WireWriter w;
    w.u8(static_cast<uint8_t>(Op::GetMeasureData));
    w.i32(index);
    return w;
}

}  // namespace camremote::test
