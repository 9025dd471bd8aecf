#pragma once
// The library's side of a camera server: the six calls it makes, over one TCP connection.
#include "ClientCalls.h"
#include "RemoteProtocol.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace camremote {

// The calls the library makes on a camera server. Each returns false when the call did not go
// through (no connection, a time-out, a dropped or malformed answer, a failure the server
// reported); otherwise the out values hold the server's answer and `result`'s low byte is the
// Boolean outcome.
class Iccddcom {
public:
    virtual ~Iccddcom() = default;
    virtual bool Init(int32_t value, int32_t& countOrIndex, int32_t& result) = 0;
    virtual bool HitTest(int32_t index, int32_t& result) = 0;
    virtual bool Reset(int32_t index, const std::string& computer, int32_t& result) = 0;
    virtual bool StartWaitMeasuring(int32_t index, int32_t& busy, const std::string& computer, const ParamArray& params,
                                    int32_t& result) = 0;
    // `maxSamples` bounds what the caller will take: a longer array fails the call.
    virtual bool GetMeasureData(int32_t index, int32_t& status, std::vector<int32_t>& data, uint32_t maxSamples,
                                int32_t& result) = 0;
    virtual bool GetID(int32_t index, std::string& id, int32_t& result) = 0;
};

struct ClientOptions {
    std::chrono::milliseconds connectTimeout{5000};
    // A call's request and answer, whole, whatever the server does.
    std::chrono::milliseconds callTimeout{10000};
    // The slowest link taken for working, in bytes per second: an answer longer than the
    // largest small one gets the time of its extra bytes at this rate on top of the time-out.
    uint32_t floorRate = 256 * 1024;
    // The shared key; empty when this computer holds none (then only a server that asks for no
    // proof admits it).
    std::string key;
};

class RemoteConnection final : public Iccddcom {
public:
    // Connects to "host[:port]", proves the shared key and confirms the connection's keys, trying
    // again within the connection's time-out while the server lets the connection go before it
    // has admitted it (a server crowded by connections not admitted yet, or one that had our first
    // message already from someone on the way), says that every client place is taken, or turns
    // the connection away or ends it at the confirmation after it proved the key (then less and
    // less often). Null, with the reason in `error` (never the key), when the
    // server cannot be reached or admits the client in no try within the time-out, the proofs
    // fail, or `wake` is raised from another thread meanwhile.
    static std::unique_ptr<RemoteConnection> Open(const std::string& hostPort, const ClientOptions& options,
                                                  std::string* error = nullptr, const WakeUp* wake = nullptr);

    bool Init(int32_t value, int32_t& countOrIndex, int32_t& result) override;
    bool HitTest(int32_t index, int32_t& result) override;
    bool Reset(int32_t index, const std::string& computer, int32_t& result) override;
    bool StartWaitMeasuring(int32_t index, int32_t& busy, const std::string& computer, const ParamArray& params,
                            int32_t& result) override;
    bool GetMeasureData(int32_t index, int32_t& status, std::vector<int32_t>& data, uint32_t maxSamples,
                        int32_t& result) override;
    bool GetID(int32_t index, std::string& id, int32_t& result) override;

    // GetMeasureData without a copy of the samples between the answer and where they go: once
    // the answer is checked and `status` and `result` are set, `take` gets its `count` samples
    // in the wire's form, to decode where the caller keeps them (SamplesFromWire).
    using SampleTaker = std::function<void(const uint8_t* wire, uint32_t count)>;
    bool GetMeasureSamples(int32_t index, int32_t& status, uint32_t maxSamples, int32_t& result,
                           const SampleTaker& take);

    // No call runs past `t`, whatever its own time-out leaves: calls that belong together (an
    // identification, a measurement) share one bound this way. `what` names them for a message:
    // "the measurement".
    void EndBy(Clock::time_point t, std::string what)
    {
        endBy_ = t;
        endByWhat_ = std::move(what);
    }
    // `wake`, raised from another thread, ends the call in progress and fails every later one.
    // It must outlive the connection.
    void WakeOn(const WakeUp& wake) { wake_ = &wake; }
    // What became of the last call that failed, for a message after the server's name: "the
    // server ended the connection", "no answer came within 10 s"...
    const std::string& Failure() const { return failure_; }

private:
    RemoteConnection(Socket s, ConnectionKeys keys, const ClientOptions& options)
        : socket_(std::move(s)), keys_(keys), callTimeout_(options.callTimeout), floorRate_(options.floorRate) {}
    // Sends the request and reads its answer of at most `maxAnswer` bytes, both under the
    // connection's tags; checks the answer's op and the server's status byte.
    bool call(Op op, const WireWriter& request, std::vector<uint8_t>& answer, uint32_t maxAnswer);
    // The call failed for `why`; the stream is out of step when `broken`. Always false.
    bool fail(std::string why, bool broken = false);

    Socket socket_;
    ConnectionKeys keys_;
    std::chrono::milliseconds callTimeout_;
    uint32_t floorRate_;
    Clock::time_point endBy_ = Clock::time_point::max();
    std::string endByWhat_;
    const WakeUp* wake_ = nullptr;
    bool broken_ = false;  // a failed call leaves the stream out of step: no further calls
    std::string failure_;
};

// This computer's name as the calls carry it.
std::string ComputerName();

// What became of a call's request (`answering` false) or answer, as a message tells it: "no
// answer came within 10 s". `start` is when the call began, `stall` the longest pause it allowed
// in its answer, `shared` what the calls that share their bound with it are ("the measurement").
std::string DescribeCall(const CallOutcome& outcome, Clock::time_point start, std::chrono::milliseconds stall,
                         bool answering, const std::string& shared);

}  // namespace camremote
