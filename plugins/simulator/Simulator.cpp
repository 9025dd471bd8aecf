// The simulator source driver: five channels of simulated SPIDER spectra of a 50-fs Gaussian pulse,
// calibration marks or bare baselines, with uniform noise. Each acquisition runs on a worker thread
// of its own, which reports the synchronisation point, so the simulator waits at the host's start
// barrier like a real device.
#include "Simulator.h"

#include "KnownSettings.h"
#include "LumivaneFrame.h"
#include "PluginProfile.h"
#include "SimSetupDlg.h"
#include "SimTables.h"
#include "SyncEvent.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

using namespace LumivaneFrame;
using namespace std::chrono_literals;

namespace {

constexpr int channelCount = 5;
const int32_t points[channelCount] = {SimPoints, SimPoints, SimPoints, SimPoints, SimPoints};
const int32_t bits[channelCount] = {32, 32, 32, 32, 32};
const double baselineOffsets[channelCount] = {120, 20, 100, 50, 80};
constexpr double noiseSpan = 92681.89986816;

// Everything Init creates and Done destroys.
struct Objects {
    std::mutex settingsLock;
    std::mutex dataLock;
    TSyncEvent startEvent{false, false};
    TSyncEvent stopEvent{false, false};
    TSyncEvent busyEvent{true, false};
    std::atomic<bool> quit{false};
    // Handed from Start to the worker; the start event orders the two.
    LMVNDEV_Callback callback = nullptr;
    void* user = nullptr;
    std::thread worker;
};

std::unique_ptr<Objects> objects;
SimSettings settings;        // written under the settings lock, read on the host's thread
bool settingsRead = false;   // the profile's values were read, so Done may write them back

// The pseudo-random integers of the noise, 0..32767, from a generator that is never seeded, so every
// run of the program produces the same sequence. Used under the data lock only.
unsigned long randState = 1;
int nextRandom()
{
    randState = randState * 1103515245ul + 12345ul;
    return static_cast<int>((randState / 65536ul) % 32768ul);
}

// Takes the lock within a bound, so the host's thread never waits on the worker for long.
bool lockWithin(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds bound)
{
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void send(LMVNDEV_Callback cb, void* user, int event)
{
    if (cb) cb(event, user);
}

void workerLoop(Objects* o)
{
    for (;;) {
        o->startEvent.Wait();
        if (o->quit.load()) return;
        o->stopEvent.Reset();
        o->busyEvent.Set();
        LMVNDEV_Callback cb = o->callback;
        void* user = o->user;
        LmvnDevStatus st = Status();
        if (st == LMVNDEV_STATUS_OK || st == LMVNDEV_STATUS_BUSY) {
            bool synced = false;
            {
                std::lock_guard lock(o->settingsLock);
                st = Status();
                if ((st == LMVNDEV_STATUS_OK || st == LMVNDEV_STATUS_BUSY) && !o->stopEvent.IsSet()) {
                    // The host may hold this thread here until every started device is ready.
                    send(cb, user, LMVNDEV_EVENT_SYNC);
                    SetStatus(LMVNDEV_STATUS_BUSY);
                    synced = true;
                } else if (o->stopEvent.IsSet()) {
                    send(cb, user, LMVNDEV_EVENT_STOPPED);
                    if (Status() == LMVNDEV_STATUS_BUSY) SetStatus(LMVNDEV_STATUS_OK);
                }
            }
            if (synced) {
                if (Status() == LMVNDEV_STATUS_BUSY) {
                    std::lock_guard lock(o->dataLock);
                    bool stopped = o->stopEvent.IsSet();
                    SetStatus(LMVNDEV_STATUS_OK);
                    send(cb, user, stopped ? LMVNDEV_EVENT_STOPPED : LMVNDEV_EVENT_DONE);
                } else {
                    send(cb, user, LMVNDEV_EVENT_FAILED);
                }
            }
        }
        o->callback = nullptr;
        o->user = nullptr;
        o->busyEvent.Reset();
    }
}

double checkedS2N(double v)
{
    // The noise amplitude divides by it: a ratio that is not a positive number (zero, negative or
    // NaN) gives the default. An infinite ratio is a noiseless signal.
    return v > 0 ? v : SimDefaultS2N;
}

// The three keys' values as this instance read them at its start or last wrote them.
KnownUserSettings knownSettings;

// A setting is changed when its value is, not the text that holds it: "5.0" holds the ratio 5, and
// "123.4567" the ratio 123.4567, which the profile would get as "123.457" (six digits); neither is
// written again until its number changes. The value's text: a number written one way (a ratio
// with every digit it has), or the stored text itself when it holds no value.
std::string exactText(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string intValue(const std::string& text)
{
    int v = 0;
    return ProfileIntOf(text, v) ? std::to_string(v) : text;
}

std::string ratioValue(const std::string& text)
{
    double v = 0;
    return ProfileDoubleOf(text, v) ? exactText(v) : text;
}

std::string flagValue(const std::string& text)
{
    bool v = false;
    return ProfileBoolOf(text, v) ? (v ? "1" : "0") : text;
}

// Each setting: its key, the text written for it, its value, and the value a stored text holds.
struct Setting {
    const char* key;
    std::string text;
    std::string value;
    std::string (*valueOf)(const std::string&);
};

std::vector<Setting> settingsOf(const SimSettings& s)
{
    return {{"SpecType", ProfileIntText(s.specType, false), std::to_string(s.specType), intValue},
            {"S2N_ratio", ProfileDoubleText(s.s2nRatio), exactText(s.s2nRatio), ratioValue},
            {"do_baseline", s.doBaseline ? "1" : "0", s.doBaseline ? "1" : "0", flagValue}};
}

// The settings into the host's profile, the keys that changed in one replacement of the file at most.
void writeSettings(const SimSettings& s)
{
    ProfileEntries texts, values;
    for (const Setting& k : settingsOf(s))
        if (knownSettings.Differs(k.key, k.value)) {
            texts.emplace_back(k.key, k.text);
            values.emplace_back(k.key, k.value);
        }
    if (texts.empty() || !UserWriteKeys(texts)) return;
    knownSettings.Stored(values);
}

} // namespace

SimSettings SimCurrentSettings()
{
    return settings;
}

bool SimApplySettings(const SimSettings& s)
{
    if (!objects || Status() == LMVNDEV_STATUS_NOT_INITIALIZED) return false;
    SimSettings applied;
    {
        std::unique_lock lock(objects->settingsLock, std::defer_lock);
        if (!lockWithin(lock, 500ms)) return false;
        settings = s;
        settings.s2nRatio = checkedS2N(s.s2nRatio);
        applied = settings;
    }
    // On disk as the user confirms them, not only when the plug-in ends: a program that is killed
    // or crashes keeps them.
    writeSettings(applied);
    return true;
}

namespace LumivaneDevice {

uint32_t DefaultFlags()
{
    return 0;
}

void FillInfo(LibInfo& info)
{
    info.name = "Simulator";
    info.channels = channelCount;
    info.points = points;
    info.bits = bits;
}

void Open()
{
    try {
        objects = std::make_unique<Objects>();
        objects->worker = std::thread(workerLoop, objects.get());
    } catch (...) {
        objects.reset();
        SetStatus(LMVNDEV_STATUS_INIT_FAILED);
        return;
    }
    settings.specType = UserReadInt("SpecType", 0);
    settings.s2nRatio = checkedS2N(UserReadDouble("S2N_ratio", SimDefaultS2N));
    settings.doBaseline = UserReadBool("do_baseline", false);
    knownSettings.Clear();
    for (const Setting& k : settingsOf(settings)) knownSettings.Read(k.key, 64, k.valueOf);
    settingsRead = true;
    SetStatus(LMVNDEV_STATUS_OK);
}

void Close()
{
    if (settingsRead) {
        writeSettings(settings);
        settingsRead = false;
    }
    SetStatus(LMVNDEV_STATUS_NOT_INITIALIZED);
    if (objects) {
        objects->quit.store(true);
        objects->startEvent.Set();
        if (objects->worker.joinable()) objects->worker.join();
        objects.reset();
    }
}

LmvnDevStatus ResetDevice()
{
    if (objects && objects->busyEvent.IsSet()) return LMVNDEV_STATUS_BUSY;
    SetStatus(LMVNDEV_STATUS_OK);
    return LMVNDEV_STATUS_OK;
}

int Reconfigure()
{
    return 0;
}

void ShowSetupDialog(QWidget* parent)
{
    TDevSetupDlg dlg(parent);
    dlg.exec();
}

bool CopyChannel(int channel, double* buffer)
{
    // The frame has checked status, channel and buffer. The data lock keeps this out of the
    // worker's second phase; when it cannot be had the buffer stays untouched.
    if (!objects) return false;
    std::unique_lock lock(objects->dataLock, std::defer_lock);
    if (!lockWithin(lock, 500ms)) return false;
    const SimTable* table = nullptr;
    switch (settings.specType) {
    case 0: table = &SimPulseTable(false, channel > 0 ? channel - 1 : 0); break;
    case 1: table = &SimPulseTable(true, channel > 0 ? channel - 1 : 0); break;
    case 2: table = &SimCalibrationTable(); break;
    default: break;
    }
    // The factors are applied in this order so that the largest noise value (r = 32767) lands
    // exactly on the span and never a rounding step above it.
    const double span = noiseSpan / checkedS2N(settings.s2nRatio);
    const double offset = settings.doBaseline ? baselineOffsets[channel] : 0.0;
    for (int i = 0; i < SimPoints; ++i)
        buffer[i] = nextRandom() * (1.0 / 32767.0) * span + (table ? (*table)[i] : 0.0) + offset;
    return true;
}

const char* NotInitializedError()
{
    return "Init() was not called.";
}

const char* NotInitializedHint()
{
    return "Internal error. Ask driver developer support.";
}

LmvnDevStatus Start(LMVNDEV_Callback callback, void* user)
{
    if (Status() != LMVNDEV_STATUS_OK || !objects) return Status();
    if (objects->busyEvent.IsSet()) return LMVNDEV_STATUS_BUSY;
    objects->callback = callback;
    objects->user = user;
    SetStatus(LMVNDEV_STATUS_BUSY);
    objects->startEvent.Set();
    return LMVNDEV_STATUS_BUSY;
}

LmvnDevStatus Stop()
{
    if (objects && objects->busyEvent.IsSet()) {
        objects->stopEvent.Set();
        while (objects->busyEvent.IsSet()) std::this_thread::sleep_for(1ms);
    }
    return Status();
}

LmvnDevStatus GetStatus()
{
    if (objects && objects->busyEvent.IsSet()) return LMVNDEV_STATUS_BUSY;
    return Status();
}

} // namespace LumivaneDevice
