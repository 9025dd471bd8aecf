#include "RemoteCameras.h"

#include "Library.h"
#include "RecordWords.h"
#include "RemoteServer.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace camremote {

using camlink::Lib;

namespace {

bool printable(const std::string& s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

bool boolOf(int32_t result)
{
    return (result & 0xFF) != 0;
}

} // namespace

std::chrono::milliseconds MeasurementLimit(const CCDExtendParameters& record, std::chrono::milliseconds margin)
{
    using std::chrono::milliseconds;
    constexpr double kHour = 3.6e6;
    // In doubles, held to the hour before anything turns into an integer: a wait of -1e30 s or
    // 1e30 s must neither overflow nor give a bound in the past. "Not above zero" covers NaN.
    const double prescan = record.PrescanWait > 0 ? record.PrescanWait : 0.0;
    const double exposure = record.Exposure > 0 ? record.Exposure : 0.0;
    const double scans = std::max(record.Scans, 1);
    double expected = scans * (exposure + 1000.0 * prescan + 1000.0);
    if (!(expected < kHour)) expected = kHour;
    const milliseconds own(static_cast<int64_t>(std::ceil(expected)));
    if (margin <= milliseconds(0)) return own;
    return margin >= milliseconds::max() - own ? milliseconds::max() : own + margin;
}

RemoteCameras::RemoteCameras(RemoteOptions options) : options_(std::move(options)) {}

namespace {

// A notice about the server of a remote slot, named as the caller named it.
void tell(const std::string& machine, const std::string& text)
{
    camlink::AddMessage("Remote camera " + machine + ": " + text);
}

std::string cameraText(int32_t camera)
{
    return "its camera " + std::to_string(camera);
}

} // namespace

std::unique_ptr<RemoteConnection> RemoteCameras::connect(const std::string& machine, std::string& error,
                                                          const WakeUp* wake)
{
    ClientOptions o = options_.client;
    if (o.key.empty()) {
        // A file the user named is meant to be there: one that is not is told by its name, as
        // any other that cannot be read, rather than taken for no key. Only the file looked for
        // without a name may be absent, on a computer that holds no key.
        std::string keyFile = options_.keyFile;
        bool named = false;
        if (keyFile.empty()) {
            const char* env = std::getenv("CAMLINK_REMOTE_KEY_FILE");
            named = env && *env;
            keyFile = named ? env : Lib().HostFolder + "camremote.key";
        }
        struct stat st{};
        const bool absent = ::stat(keyFile.c_str(), &st) != 0 && errno == ENOENT;
        if (!(absent && !named) && !ReadKeyFile(keyFile, o.key, &error)) return nullptr;
    }
    return RemoteConnection::Open(machine, o, &error, wake);
}

camlink::RemoteIdentity RemoteCameras::Identify(int slot, int instance, const std::string& machine, void* remoteInit,
                                                int32_t& count)
{
    // Nothing may leave the library as an exception: a host cannot catch it through a C call.
    try {
        return identify(slot, instance, machine, remoteInit, count);
    } catch (...) {
        camlink::AddMessage("Remote camera " + machine + ": out of memory");
        return {};
    }
}

camlink::RemoteIdentity RemoteCameras::identify(int slot, int, const std::string& machine, void*, int32_t& count)
{
    camlink::RemoteIdentity id;
    std::string error;
    auto server = connect(machine, error);
    if (!server) {
        tell(machine, error);
        return id;
    }
    // One time-out for the three calls together: the search for cameras waits on each server in
    // turn, and a server that answers each call just in time would hold it three times as long.
    server->EndBy(Later(Clock::now(), options_.client.callTimeout), "the identification");
    // The caller's pointer means nothing on another computer, and the enumeration's count is the
    // library's own: the server gets a copy.
    int32_t countCopy = count;
    int32_t result = 0;
    if (!server->Init(0, countCopy, result)) {
        tell(machine, "the search for its cameras failed: " + server->Failure());
        return id;
    }
    if (!boolOf(result)) {
        tell(machine, "the server found no camera");
        return id;
    }
    id.remote = true;
    if (!server->HitTest(slot, result)) {
        tell(machine, "the check of " + cameraText(slot) + " failed: " + server->Failure());
        return id;
    }
    if (!boolOf(result)) {
        tell(machine, "the server's camera " + std::to_string(slot) + " does not answer");
        return id;
    }
    std::string text;
    if (!server->GetID(slot, text, result)) {
        tell(machine, "the identification of " + cameraText(slot) + " failed: " + server->Failure());
        return id;
    }
    if (!boolOf(result)) {
        tell(machine, "the server gave no identification of " + cameraText(slot));
        return id;
    }
    if (text.size() != CCD_ID_LENGTH || !printable(text)) {
        tell(machine, "the server sent an identification out of form");
        return id;
    }
    id.present = true;
    id.id = text;
    std::lock_guard g(lock_);
    servers_[text] = Server{machine, slot};
    return id;
}

bool RemoteCameras::serverOf(int32_t index, Server& server)
{
    std::string id;
    bool remote = false;
    {
        std::lock_guard g(Lib().CameraLock);
        const camlink::CameraSlot& s = Lib().Slots[static_cast<size_t>(index)];
        remote = s.Remote;
        id = s.Id;
    }
    if (remote) {
        std::lock_guard g(lock_);
        auto it = servers_.find(id);
        if (it != servers_.end()) {
            server = it->second;
            return true;
        }
    }
    camlink::AddMessage("Camera " + std::to_string(index) + " is served by no camera server.");
    return false;
}

CCDBool RemoteCameras::Init(void*, int32_t value, int32_t* index)
try {
    Server s;
    if (!serverOf(*index, s)) return 0;
    std::string error;
    auto server = connect(s.machine, error);
    if (!server) {
        tell(s.machine, error);
        return 0;
    }
    int32_t result = 0;
    int32_t countOrIndex = *index;
    if (!server->Init(value, countOrIndex, result)) {
        tell(s.machine, "the search for its cameras failed: " + server->Failure());
        return 0;
    }
    *index = countOrIndex;
    if (!boolOf(result)) tell(s.machine, "the server found no camera");
    return boolOf(result);
} catch (...) {
    return 0;
}

CCDBool RemoteCameras::HitTest(int32_t)
{
    return 1;
}

void RemoteCameras::dropKept(Slot& slot, bool forgetBuffer)
{
    std::vector<int32_t> gone;  // freed once the lock is let go: a large frame takes a while
    std::lock_guard g(slot.buffers);
    ++slot.generation;
    gone.swap(slot.frame);
    slot.haveFrame = false;
    if (forgetBuffer) {
        slot.resultBuffer = nullptr;
        slot.withoutBuffer = false;
    }
}

CCDBool RemoteCameras::CameraReset(int32_t index)
try {
    Server s;
    if (!serverOf(index, s)) return 0;
    Slot& slot = slots_[index];
    // The server's camera belongs to the connection that measures with it and takes a reset from
    // that one only. The measurement gives up at once and leaves, and a server stops the camera
    // of a client that left in the middle of a measurement.
    const bool woken = wakeMeasurement(slot, Ending::Reset);
    // Whatever the server says: the samples of a camera that was reset are nobody's.
    dropKept(slot, false);
    if (woken) return 1;
    std::string error;
    auto server = connect(s.machine, error);
    if (!server) {
        tell(s.machine, error);
        return 0;
    }
    int32_t result = 0;
    if (!server->Reset(s.camera, ComputerName(), result)) {
        tell(s.machine, "the reset of " + cameraText(s.camera) + " failed: " + server->Failure());
        return 0;
    }
    if (!boolOf(result)) {
        tell(s.machine, "the server did not reset " + cameraText(s.camera));
        return 0;
    }
    slot.resetRequested = true;
    return 1;
} catch (...) {
    return 0;
}

CCDBool RemoteCameras::SetParameters(int32_t index, CCDParameters* p) { return CCDUSB_SetParameters(index, p); }
CCDBool RemoteCameras::SetExtendParameters(int32_t index, CCDExtendParameters* p) { return CCDUSB_SetExtendParameters(index, p); }
CCDBool RemoteCameras::GetParameters(int32_t index, CCDParameters* p) { return CCDUSB_GetParameters(index, p); }
CCDBool RemoteCameras::GetExtendParameters(int32_t index, CCDExtendParameters* p) { return CCDUSB_GetExtendParameters(index, p); }
CCDBool RemoteCameras::SetParameter(int32_t index, int32_t id, float v) { return CCDUSB_SetParameter(index, id, v); }
CCDBool RemoteCameras::GetParameter(int32_t index, int32_t id, float* v) { return CCDUSB_GetParameter(index, id, v); }
CCDBool RemoteCameras::GetSerialNum(int32_t index, const char** text) { return CCDUSB_GetSerialNum(index, text); }
CCDBool RemoteCameras::ClearStrips(int32_t index) { return CCDUSB_ClearStrips(index); }
CCDBool RemoteCameras::AddStrip(int32_t index, int32_t l, int32_t t, int32_t r, int32_t b) { return CCDUSB_AddStrip(index, l, t, r, b); }
CCDBool RemoteCameras::DeleteStrip(int32_t index, int32_t strip) { return CCDUSB_DeleteStrip(index, strip); }

CCDBool RemoteCameras::InitMeasuring(int32_t index)
{
    Slot& s = slots_[index];
    std::lock_guard g(s.buffers);
    // The caller's earlier buffer may be gone: the next measurement keeps its samples itself.
    s.resultBuffer = nullptr;
    s.withoutBuffer = true;
    return 1;
}

CCDBool RemoteCameras::InitMeasuringData(int32_t index, int32_t* buffer)
{
    Slot& s = slots_[index];
    std::lock_guard g(s.buffers);
    s.withoutBuffer = false;
    s.resultBuffer = buffer;
    return 1;
}

CCDBool RemoteCameras::StartMeasuring(int32_t)
{
    return 0;  // a remote camera is measured synchronously only
}

CCDBool RemoteCameras::GetMeasureStatus(int32_t index, int32_t* state)
{
    *state = slots_[index].running ? CCD_STATE_RUNNING : CCD_STATE_READY;
    return 1;
}

bool RemoteCameras::wakeMeasurement(Slot& slot, Ending why)
{
    std::lock_guard g(lock_);
    if (!slot.running) return false;
    slot.endedBy = why;
    slot.resetRequested = true;
    slot.wake.Raise();
    return true;
}

CCDBool RemoteCameras::StartWaitMeasuring(int32_t index)
{
    Slot& slot = slots_[index];
    Server s;
    if (!serverOf(index, s)) return 0;
    {
        std::lock_guard g(lock_);
        if (slot.running) {
            // one measurement per camera at a time
            tell(s.machine, "a measurement of this camera is under way already");
            return 0;
        }
        slot.running = true;
        slot.resetRequested = false;
        slot.endedBy = Ending::None;
        slot.wake.Lower();  // a reset of an earlier measurement is no reset of this one
    }
    bool ok = false;
    try {
        uint64_t generation = 0;
        {
            // The last measurement's samples are given back as this one begins.
            std::lock_guard g(slot.buffers);
            slot.frame.clear();
            slot.frame.shrink_to_fit();
            slot.haveFrame = false;
            generation = slot.generation;
        }
        ok = measure(index, s, slot, generation);
    } catch (...) {
        // out of memory for the samples: a failed measurement like any other
        tell(s.machine, "the measurement failed: " + camlink::CurrentExceptionText());
        ok = false;
    }
    std::lock_guard g(lock_);
    slot.running = false;
    return ok ? 1 : 0;
}

bool RemoteCameras::measure(int32_t index, const Server& s, Slot& slot, uint64_t generation)
{
    const auto say = [&](const std::string& text) {
        tell(s.machine, text);
        return false;
    };
    // What ended the measurement from another thread, told instead of what it did to a call.
    const auto ended = [&] {
        switch (slot.endedBy.load()) {
        case Ending::LettingGo: return say("the measurement was ended as the library let go of its camera servers");
        case Ending::Enumeration: return say("the measurement was ended as the library looked for its cameras anew");
        case Ending::Reset:
        case Ending::None: break;
        }
        return say("the measurement was ended by a reset of the camera");
    };
    CCDExtendParameters record{};
    if (!CCDUSB_GetExtendParameters(index, &record)) return say("the camera's parameters cannot be read");
    const int64_t pixels = record.Pixels, rows = record.Rows, scans = record.Scans;
    if (pixels <= 0 || rows <= 0 || scans <= 0 || pixels * rows * scans > kMaxSamples)
        return say("a measurement of " + std::to_string(pixels) + " pixels, " + std::to_string(rows) + " rows and " +
                   std::to_string(scans) + " scans is beyond the " + std::to_string(kMaxSamples) +
                   " samples a camera server sends");
    const size_t n = static_cast<size_t>(pixels * rows * scans);

    // The camera must be done by the deadline, and its samples in by the end, which gives them
    // their size's worth at the floor rate; every call, however its answer trickles, stops there.
    const auto limit = MeasurementLimit(record, options_.measureMargin);
    const auto deadline = Later(Clock::now(), limit);
    const uint64_t answerBytes = 4 + kDataAnswerHead + 4 * static_cast<uint64_t>(n) + kTagSize;
    const auto end = Later(deadline, TransferTime(answerBytes, options_.client.floorRate));

    std::string error;
    auto server = connect(s.machine, error, &slot.wake);
    if (!server) return slot.resetRequested ? ended() : say(error);
    server->WakeOn(slot.wake);
    server->EndBy(end, "the measurement");
    // A call that failed, and why: a reset from another thread, or what became of the call.
    const auto failed = [&](const std::string& what) {
        return slot.resetRequested ? ended() : say(what + " failed: " + server->Failure());
    };
    const ParamArray params = ParamsFromWords(WordsOfRecord(record));
    const std::string computer = ComputerName();
    const std::string camera = std::to_string(s.camera);
    int32_t busy = 0, result = 0;
    // On every way out the connection closes, which is all a reset or a time-out needs: the
    // server stops the camera of a client that left in the middle of a measurement.
    for (;;) {
        if (!server->StartWaitMeasuring(s.camera, busy, computer, params, result)) return failed("the start of the measurement");
        if (slot.resetRequested) return ended();
        // Busy is an answer to ask again, whatever the result says: another client's measurement
        // holds the camera (False) or the camera is still at work (True) until it is collected.
        if (busy == 0) {
            if (!boolOf(result)) return say("the server's camera " + camera + " did not start the measurement");
            break;
        }
        // the camera stays busy for another client
        if (Clock::now() >= deadline)
            return say("the server's camera " + camera + " was still busy when the measurement's " + DurationText(limit) +
                       " were up");
        if (slot.wake.Wait(options_.pollPause)) return ended();
    }

    // The samples go from the answer as it came straight to where they are kept, so that the
    // largest measurement is not held twice on its way to the caller.
    int32_t status = 0;
    bool kept = false, overtaken = false;
    uint32_t came = 0;
    const auto keep = [&](const uint8_t* wire, uint32_t count) {
        came = count;
        // The samples must match the record they were taken with.
        if (status != kStateReady || !boolOf(result) || count != n) return;
        std::lock_guard g(slot.buffers);
        // A reset or an enumeration came since the measurement began: neither the caller's buffer
        // nor the slot takes samples that are nobody's now.
        if (slot.generation != generation) {
            overtaken = true;
            return;
        }
        if (slot.resultBuffer) SamplesFromWire(wire, n, slot.resultBuffer);
        if (slot.withoutBuffer) {
            slot.frame.resize(n);
            SamplesFromWire(wire, n, slot.frame.data());
            slot.haveFrame = true;
        }
        kept = true;
    };
    for (;;) {
        if (!server->GetMeasureSamples(s.camera, status, static_cast<uint32_t>(n), result, keep))
            return failed("the collection of the samples");
        if (!boolOf(result)) return say("the server's camera " + camera + " failed the measurement");
        if (status == kStateReady) break;
        if (status != kStateRunning)
            return say("the server's camera " + camera + " is in state " + std::to_string(status) + " after the measurement");
        if (slot.resetRequested) return ended();
        if (Clock::now() >= deadline)
            return say("the server's camera " + camera + " was still measuring when the measurement's " +
                       DurationText(limit) + " were up");
        if (slot.wake.Wait(options_.pollPause)) return ended();
    }
    if (overtaken) return ended();
    if (!kept)
        return say("the server sent " + std::to_string(came) + " samples where " + std::to_string(n) + " were asked for");
    return true;
}

CCDBool RemoteCameras::GetData(int32_t index, int32_t* buffer)
{
    CCDExtendParameters record{};
    if (!CCDUSB_GetExtendParameters(index, &record)) return 0;
    const int64_t n = static_cast<int64_t>(record.Pixels) * record.Rows * record.Scans;
    Slot& s = slots_[index];
    std::lock_guard g(s.buffers);
    if (!s.haveFrame || !buffer || n <= 0 || static_cast<size_t>(n) != s.frame.size()) return 0;
    std::memcpy(buffer, s.frame.data(), s.frame.size() * sizeof(int32_t));
    s.frame.clear();
    s.frame.shrink_to_fit();
    s.haveFrame = false;
    return 1;
}

void RemoteCameras::Disconnect()
{
    // Every call opens its own connection and closes it on return; only a measurement may still
    // hold one, and a host that lets go of its servers does not wait for them.
    for (Slot& slot : slots_) wakeMeasurement(slot, Ending::LettingGo);
}

void RemoteCameras::BeginEnumeration()
{
    for (Slot& slot : slots_) {
        wakeMeasurement(slot, Ending::Enumeration);
        dropKept(slot, true);
    }
}

}  // namespace camremote

namespace {
// The library's remote path from load on.
struct InstallRemoteCameras {
    InstallRemoteCameras() { camlink::SetRemotePath(std::make_unique<camremote::RemoteCameras>()); }
} installRemoteCameras;
} // namespace

extern "C" CCDBool CCD_IsRemote(int32_t index, CCDBool* remote)
try {
    if (!camlink::ValidIndex(index) || !remote) return 0;
    std::lock_guard g(camlink::Lib().CameraLock);
    *remote = camlink::Lib().Slots[static_cast<size_t>(index)].Remote ? 1 : 0;
    return 1;
} CAMLINK_GUARD
