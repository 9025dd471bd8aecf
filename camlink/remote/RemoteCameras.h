#pragma once
// Camera slots served by a camera server on another computer: the library's remote path.
//
// Every failure on the way (no server, a time-out, a dropped connection, an answer out of form or
// of the wrong length) is a False result; nothing is thrown out of the library. Each slot talks to
// the server that identified it, under the camera number that server gave it, whatever place the
// slot took when the cameras were sorted.
#include "RemoteClient.h"
#include "RemotePath.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace camremote {

struct RemoteOptions {
    ClientOptions client;
    // A remote measurement may take its exposures and scans plus this (see MeasurementLimit),
    // and its samples their size at the floor rate on top; then it is given up.
    std::chrono::milliseconds measureMargin{10000};
    // Pause between asking a busy server again and between polls for the data.
    std::chrono::milliseconds pollPause{20};
    // The shared key: read at each connection from the file CAMLINK_REMOTE_KEY_FILE names, which
    // must be there, or else from "camremote.key" in the host program's folder, which may be
    // absent (then no key is used). A file given here stands in for the latter, absent alike.
    std::string keyFile;
};

// How long a remote measurement of `record` may take before its samples: its pre-scan wait,
// exposure and a second of readout for every scan, at most an hour, plus `margin`. Whatever the
// record holds gives a bound: a wait or an exposure that is negative or not a number counts as
// none, one too large for the hour as the hour.
std::chrono::milliseconds MeasurementLimit(const CCDExtendParameters& record, std::chrono::milliseconds margin);

class RemoteCameras final : public camlink::RemotePath {
public:
    explicit RemoteCameras(RemoteOptions options = {});

    camlink::RemoteIdentity Identify(int slot, int instance, const std::string& machine, void* remoteInit,
                                     int32_t& count) override;
    CCDBool Init(void* ignored, int32_t value, int32_t* index) override;
    CCDBool HitTest(int32_t index) override;
    CCDBool CameraReset(int32_t index) override;
    CCDBool SetParameters(int32_t index, CCDParameters* params) override;
    CCDBool SetExtendParameters(int32_t index, CCDExtendParameters* params) override;
    CCDBool GetParameters(int32_t index, CCDParameters* params) override;
    CCDBool GetExtendParameters(int32_t index, CCDExtendParameters* params) override;
    CCDBool SetParameter(int32_t index, int32_t id, float value) override;
    CCDBool GetParameter(int32_t index, int32_t id, float* value) override;
    CCDBool InitMeasuring(int32_t index) override;
    CCDBool InitMeasuringData(int32_t index, int32_t* buffer) override;
    CCDBool StartWaitMeasuring(int32_t index) override;
    CCDBool StartMeasuring(int32_t index) override;
    CCDBool GetMeasureStatus(int32_t index, int32_t* state) override;
    CCDBool GetData(int32_t index, int32_t* buffer) override;
    CCDBool GetSerialNum(int32_t index, const char** text) override;
    CCDBool ClearStrips(int32_t index) override;
    CCDBool AddStrip(int32_t index, int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    CCDBool DeleteStrip(int32_t index, int32_t strip) override;
    void Disconnect() override;
    void BeginEnumeration() override;

private:
    struct Server {
        std::string machine;  // "host[:port]"
        int32_t camera = 0;   // the camera's number at that server
    };
    // What ended a measurement from another thread.
    enum class Ending { None, Reset, LettingGo, Enumeration };
    struct Slot {
        // Guards the five below, which the samples are copied into and out of: the camera's own,
        // so that a large copy holds no other camera's calls.
        std::mutex buffers;
        int32_t* resultBuffer = nullptr;  // the caller's, not owned
        std::vector<int32_t> frame;       // the last measurement's samples when no caller buffer is used
        bool haveFrame = false;
        bool withoutBuffer = false;
        // Moved on by a reset and by an enumeration, which take what the slot keeps from it: a
        // measurement puts its samples anywhere only in the generation it began in, so that none
        // lands in a slot that was reset meanwhile or that holds another camera now.
        uint64_t generation = 0;
        // Set and cleared under the lock, so that a reset either finds the measurement running
        // and wakes it, or finds it not started and asks the server itself.
        std::atomic<bool> running{false};
        std::atomic<bool> resetRequested{false};
        std::atomic<Ending> endedBy{Ending::None};  // set with resetRequested
        // Raised by a reset to end the measurement's waiting call at once. It lives as long as
        // the slot, so a reset never touches a connection that the measurement may be freeing.
        WakeUp wake;
    };

    camlink::RemoteIdentity identify(int slot, int instance, const std::string& machine, void* remoteInit, int32_t& count);
    // The server of a remote slot; false, with a message, for a slot that has none.
    bool serverOf(int32_t index, Server& server);
    // A raised `wake` gives the connection up at once, in the middle of its handshake too. Null,
    // with the reason in `error`, when there is no connection.
    std::unique_ptr<RemoteConnection> connect(const std::string& machine, std::string& error,
                                              const WakeUp* wake = nullptr);
    // Ends the slot's measurement at once, if one runs; false when none does.
    bool wakeMeasurement(Slot& slot, Ending why);
    // Gives back what the slot keeps, and the caller's buffer too when `forgetBuffer`; a
    // measurement under way keeps nothing afterwards.
    static void dropKept(Slot& slot, bool forgetBuffer);
    // One measurement on `server`'s camera; its samples are kept only in `generation` of the slot.
    bool measure(int32_t index, const Server& server, Slot& slot, uint64_t generation);

    RemoteOptions options_;
    std::mutex lock_;  // guards the servers and the slots' running measurements, never held over a call
    std::map<std::string, Server> servers_;  // by camera ID, which moves with its slot when the slots are sorted
    std::array<Slot, CCD_MAX_CAMERAS> slots_;
};

}  // namespace camremote
