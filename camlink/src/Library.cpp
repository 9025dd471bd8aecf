#include "Library.h"

#include <climits>
#include <exception>
#include <new>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "Emulator.h"
#include "LibUsbDriver.h"
#include "Measure.h"
#include "RemotePath.h"

namespace camlink {

CCDExtendParameters InitialRecord()
{
    CCDExtendParameters r{};
    r.AdcBits = 12;
    r.Clock = 500;
    r.Pixels = 1024;
    r.Rows = 128;
    r.Scans = 1;
    r.Exposure = 7.0f;
    r.SyncMode = 1;
    return r;
}

void CameraSlot::Clear()
{
    Record = InitialRecord();
    Present = false;
    MeasuringEnabled = false;
    MeasureState = CCD_STATE_READY;
    ResultBuffer = nullptr;
    TakeFrame();
    DriverInstance = 0;
    ControllerType = 0;
    SpeedCode = 0;
    Sensor = 0;
    TotalPixels = TotalSamples = SensorRows = LeadingDummies = TrailingDummies = 0;
    IsoStreamRunning = false;
    IsoPacketsRead = 0;
    DefectsPresent = false;
    CompletionCallback = nullptr;
    Remote = false;
    Id.clear();
    Coef.clear();
    PixelMap.clear();
    DefectPixels.clear();
    DefectRows.clear();
    StripDefectMask.clear();
    Group.fill(0);
    FrontEndGain = 0;
    FrontEndOffset = 0;
}

namespace {

struct Backend {
    std::mutex lock;
    std::shared_ptr<UsbDriver> driver;
    std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
};

Backend& TheBackend()
{
    static Backend b;
    return b;
}

LibraryState& MakeState()
{
    static LibraryState state;
    for (auto& s : state.Slots) s.Clear();
    for (auto& n : state.RemoteNames) n = "LOCALHOST";
    return state;
}

// The back end is chosen once, when the library is loaded, so that a host sees one kind of
// camera for its whole run.
struct LoadTime {
    LoadTime()
    {
        Lib();
        SetDriver(MakeDefaultDriver());
    }
    // Unload: a stream left running would keep the camera sending into nowhere.
    ~LoadTime()
    {
        LibraryState& l = Lib();
        // Threads go first: nothing they use may be freed under them.
        for (int32_t k = 0; k < CCD_MAX_CAMERAS; ++k) StopMeasurements(k);
        std::lock_guard g(l.CameraLock);
        for (CameraSlot& s : l.Slots) {
            if (s.IsoStreamRunning) {
                if (auto device = CurrentDriver()->Open(s.DriverInstance)) device->StopIsoStream();
                s.IsoStreamRunning = false;
            }
            s.TakeFrame();
        }
        // The remote path releases its connections as it is destroyed itself.
    }
} loadTime;

}  // namespace

LibraryState& Lib()
{
    static LibraryState& state = MakeState();
    return state;
}

void SystemClock::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }
std::chrono::steady_clock::time_point SystemClock::Now() { return std::chrono::steady_clock::now(); }

std::shared_ptr<UsbDriver> CurrentDriver()
{
    Backend& b = TheBackend();
    std::lock_guard g(b.lock);
    return b.driver;
}

void SetDriver(std::shared_ptr<UsbDriver> driver)
{
    Backend& b = TheBackend();
    std::lock_guard g(b.lock);
    b.driver = std::move(driver);
    if (!b.driver) b.driver = std::make_shared<Emulator>(std::vector<EmulatedDevice>{});
}

std::shared_ptr<Clock> CurrentClock()
{
    Backend& b = TheBackend();
    std::lock_guard g(b.lock);
    return b.clock;
}

void SetClock(std::shared_ptr<Clock> clock)
{
    Backend& b = TheBackend();
    std::lock_guard g(b.lock);
    b.clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

std::shared_ptr<UsbDriver> MakeDefaultDriver()
{
    const char* file = std::getenv("CAMLINK_EMULATE");
    if (file && *file) {
        auto emulator = Emulator::FromEnvironment();
        if (const std::string notice = emulator->Notice(); !notice.empty()) AddMessage(notice);
        return emulator;
    }
    return MakeLibUsbDriver();
}

void AddMessage(const std::string& text)
{
    // A host that repeats a failing call in a loop must not grow the notices without end: the
    // same notice twice in a row is kept once, and the oldest go when they grow too long.
    constexpr size_t kMessagesKept = 64 * 1024;
    LibraryState& l = Lib();
    std::lock_guard g(l.MessagesLock);
    const size_t lastLine = l.Messages.rfind('\n');
    if (l.Messages.compare(lastLine == std::string::npos ? 0 : lastLine + 1, std::string::npos, text) == 0 &&
        !l.Messages.empty())
        return;
    if (!l.Messages.empty()) l.Messages += '\n';
    l.Messages += text;
    if (l.Messages.size() > kMessagesKept) {
        const size_t cut = l.Messages.find('\n', l.Messages.size() - kMessagesKept);
        l.Messages.erase(0, cut == std::string::npos ? l.Messages.size() - kMessagesKept : cut + 1);
    }
}

std::string CurrentExceptionText() noexcept
{
    try {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            return "not enough memory";
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "an unexpected error";
        }
    } catch (...) {
        return {};
    }
}

CCDBool ExportFailed(const char* name) noexcept
{
    try {
        AddMessage(std::string(name) + " failed: " + CurrentExceptionText() + ".");
    } catch (...) {
        // Not even the notice could be made; the failure value still tells the host.
    }
    return 0;
}

void ClearMessages()
{
    LibraryState& l = Lib();
    std::lock_guard g(l.MessagesLock);
    l.Messages.clear();
}

std::string ExecutableFolder()
{
    char path[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0) return "./";
    std::string s(path, static_cast<size_t>(n));
    size_t slash = s.rfind('/');
    return slash == std::string::npos ? std::string("./") : s.substr(0, slash + 1);
}

}  // namespace camlink
