#include "DriverModule.h"

#include "Dialogs.h"
#include "IniFile.h"
#include "lmvn.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <system_error>
#include <unordered_set>

namespace {

// How many calls into a plug-in this thread is inside. A callback that arrives while it is
// non-zero runs on the host's own thread (from inside Start, GetStatus or Stop), which must
// never wait at the barrier.
thread_local int pluginCallDepth = 0;

struct PluginCall {
    PluginCall() { ++pluginCallDepth; }
    ~PluginCall() { --pluginCallDepth; }
    PluginCall(const PluginCall&) = delete;
    PluginCall& operator=(const PluginCall&) = delete;
};

template <class F, class... A>
auto call(F f, A... args)
{
    PluginCall scope;
    return f(args...);
}

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// A text a plug-in hands out, copied at once; cut at a length no message needs.
std::string text(const char* s)
{
    constexpr size_t longest = 4096;
    return s ? std::string(s, ::strnlen(s, longest)) : std::string();
}

std::atomic<std::thread::id> windowThread{};
std::atomic<bool> anyAbandoned{false};
std::atomic<int> abandonedRunning{0};

} // namespace

// ---------------------------------------------------------------------------------------------

DriverBarrier::DriverBarrier(std::vector<std::shared_ptr<TSyncEvent>> events) : events_(std::move(events)) {}

bool DriverBarrier::ClearAll()
{
    if (events_.empty()) return false;
    for (auto& e : events_)
        if (e) e->Reset();
    return true;
}

void DriverBarrier::Release()
{
    released_.Set();
    for (auto& e : events_)
        if (e) e->Set();
}

void DriverBarrier::Wait() const
{
    std::vector<TSyncEvent*> list;
    list.reserve(events_.size());
    for (auto& e : events_) list.push_back(e.get());
    TSyncEvent::WaitForAll(list, TSyncEvent::Infinite, &released_);
}


// ---------------------------------------------------------------------------------------------

LibInfoCheck ReadLibInfo(const LibInfo* record, DriverInfo& out)
{
    if (!record || record->magic != LMVNDEV_MAGIC) return LibInfoCheck::NotADriver;
    const LibInfo r = *record;  // one read of the plug-in's record; everything below uses the copy
    constexpr uint32_t knownFlags = LMVNDEV_FLAG_RECONFIGURABLE | LMVNDEV_FLAG_NO_SYNC_WAIT;
    if (r.version < 1 || !r.name || r.channels <= 0 || r.channels > KDriverModule::MaxChannels || !r.points ||
        !r.bits || (r.flags & ~knownFlags) != 0)
        return LibInfoCheck::Invalid;
    if (!r.Init || !r.Done || !r.Reset || !r.SetupDialog || !r.GetStatus || !r.GetErrorMsg || !r.Start || !r.Stop ||
        !r.GetChannelData)
        return LibInfoCheck::Invalid;
    // The name must end within the longest a device name may be.
    const size_t nameLength = ::strnlen(r.name, LMVNDEV_MAX_NAME + 1);
    if (nameLength > LMVNDEV_MAX_NAME) return LibInfoCheck::Invalid;
    DriverInfo info;
    info.name.assign(r.name, nameLength);
    info.points.assign(r.points, r.points + r.channels);
    info.bits.assign(r.bits, r.bits + r.channels);
    for (int32_t c = 0; c < r.channels; ++c) {
        const int32_t n = info.points[static_cast<size_t>(c)];
        if (n < 2 || n > KDriverModule::MaxPoints || info.bits[static_cast<size_t>(c)] < 1) return LibInfoCheck::Invalid;
    }
    info.version = r.version;
    info.channels = r.channels;
    info.flags = r.flags;
    info.Init = r.Init;
    info.Done = r.Done;
    info.Reset = r.Reset;
    info.SetupDialog = r.SetupDialog;
    info.GetStatus = r.GetStatus;
    info.GetErrorMsg = r.GetErrorMsg;
    info.Start = r.Start;
    info.Stop = r.Stop;
    info.GetChannelData = r.GetChannelData;
    info.GetHintMsg = r.GetHintMsg;
    info.Reconfigure = r.Reconfigure;
    out = std::move(info);
    return LibInfoCheck::Ok;
}

// ---------------------------------------------------------------------------------------------

namespace {

std::mutex contextsMutex;
// Every context ever made, for the rest of the program (see DriverSyncContext).
std::unordered_set<const void*>& contexts()
{
    static auto* set = new std::unordered_set<const void*>;
    return *set;
}

std::mutex librariesMutex;
std::map<std::string, TDynLib*>& libraries()
{
    static auto* map = new std::map<std::string, TDynLib*>;
    return *map;
}

} // namespace

DriverSyncContext* DriverSyncContext::Create(KDriverModule* module, std::shared_ptr<TSyncEvent> ready, bool noSyncWait)
{
    auto* c = new DriverSyncContext;
    c->module_ = module;
    c->ready_ = std::move(ready);
    c->noSyncWait_ = noSyncWait;
    std::lock_guard lock(contextsMutex);
    contexts().insert(c);
    return c;
}

DriverSyncContext* DriverSyncContext::Find(void* user)
{
    std::lock_guard lock(contextsMutex);
    return contexts().count(user) ? static_cast<DriverSyncContext*>(user) : nullptr;
}

void DriverSyncContext::Arm(std::shared_ptr<DriverBarrier> barrier)
{
    // One step for every callback: a synchronisation point reported before it belongs to the
    // acquisition that is over, whose barrier no longer holds anyone; one reported after it counts
    // for the new start.
    std::lock_guard lock(mutex_);
    std::shared_ptr<DriverBarrier> old = std::move(barrier_);
    barrier_ = std::move(barrier);
    if (old && old != barrier_) old->Release();
    if (ready_) ready_->Reset();
}

std::shared_ptr<DriverBarrier> DriverSyncContext::Barrier() const
{
    std::lock_guard lock(mutex_);
    return barrier_;
}

void DriverSyncContext::Close()
{
    std::shared_ptr<DriverBarrier> barrier;
    {
        std::lock_guard lock(mutex_);
        module_ = nullptr;
        barrier = std::move(barrier_);
    }
    // Nobody may stay held at a barrier of a module that is gone.
    if (barrier) barrier->Release();
}

int DriverSyncContext::Deliver(int code)
{
    std::shared_ptr<DriverBarrier> barrier;
    {
        // Held while the module is touched, so Close waits for a callback under way and the module
        // never goes in the middle of one.
        std::lock_guard lock(mutex_);
        if (!module_) return 1;
        if (code != LMVNDEV_EVENT_SYNC) {
            module_->OnAcquisitionEvent(code);
            return 1;
        }
        if (ready_) ready_->Set();
        if (noSyncWait_) return 1;
        // The window thread never waits here, nor does any thread from inside a call of ours: the
        // module has arrived all the same.
        if (std::this_thread::get_id() == KDriverModule::WindowThread() || pluginCallDepth > 0) return 1;
        barrier = barrier_;
    }
    if (barrier && barrier->Count() > 0) barrier->Wait();
    return 1;
}

TDynLib* OpenPluginLibrary(const std::string& absolutePath, std::string* error)
{
    std::lock_guard lock(librariesMutex);
    auto it = libraries().find(absolutePath);
    if (it != libraries().end()) return it->second;
    auto lib = std::make_unique<TDynLib>();
    if (!lib->Load(absolutePath, error)) return nullptr;
    // Never closed: kept reachable here until the process ends.
    TDynLib* kept = lib.release();
    libraries()[absolutePath] = kept;
    return kept;
}

// ---------------------------------------------------------------------------------------------

std::string KDriverModule::FileNamePart(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void KDriverModule::SetWindowThread(std::thread::id id)
{
    windowThread.store(id);
}

std::thread::id KDriverModule::WindowThread()
{
    return windowThread.load();
}

bool KDriverModule::AnyAbandoned()
{
    return anyAbandoned.load();
}

KDriverModule::KDriverModule(TIniFile* profile, const std::string& path, StoreFailureTeller tell)
    : KAcquisitionModule("Driver", profile, path), tell_(std::move(tell))
{
    if (WindowThread() == std::thread::id()) SetWindowThread(std::this_thread::get_id());
    const std::string fileName = FileNamePart(path);
    try {
        ReadyEvent = std::make_shared<TSyncEvent>(true, false);
    } catch (const std::bad_alloc&) {
        ShowError_("Unable to allocate event object!");
        return;
    }
    // Loaded from its absolute path, without entering its folder: the libraries a plug-in needs are
    // found through its own run path.
    std::string error;
    Library = OpenPluginLibrary(AbsolutePath(path, ExecutableFolder()), &error);
    if (!Library) {
        ShowError_("Unable to load " + fileName);
        return;
    }
    getStoreFailure_ = Library->Function<LMVNDEV_GetStoreFailureProc>(LMVNDEV_GET_STORE_FAILURE_NAME);
    settingsUnstored_ = Library->Function<LMVNDEV_SettingsUnstoredProc>(LMVNDEV_SETTINGS_UNSTORED_NAME);
    auto getInfo = Library->Function<LMVNDEV_GetLibInfoProc>(LMVNDEV_ENTRY_NAME);
    const LibInfo* record = getInfo ? call(getInfo) : nullptr;
    tellStoreFailures();
    switch (ReadLibInfo(record, Info)) {
    case LibInfoCheck::NotADriver:
        ShowError_("Unable to get driver information from " + fileName + " !\n" +
                   "Probably this is not a Lumivane interface driver.");
        Library = nullptr;
        return;
    case LibInfoCheck::Invalid:
        ShowError_("Invalid initialization for " + fileName);
        Library = nullptr;
        return;
    case LibInfoCheck::Ok: break;
    }
    usable_ = true;
    Context_ = DriverSyncContext::Create(this, ReadyEvent, (Info.flags & LMVNDEV_FLAG_NO_SYNC_WAIT) != 0);
    moduleName_ = "Driver." + Info.name;

    for (int i = 0; i < Info.channels; ++i) AddChannel(skDevice, Info.name, i);

    if (profile) profileFileName_ = profile->FileName();
    LastStatus = call(Info.Init, profileFileName(), moduleName_.c_str());
    tellStoreFailures();
    settleStatus();
}

KDriverModule::~KDriverModule()
{
    Done();
}

void KDriverModule::ShowError_(const std::string& message)
{
    ::ShowError(q(message));
}

const char* KDriverModule::profileFileName() const
{
    return Profile() ? profileFileName_.c_str() : nullptr;
}

void KDriverModule::settleStatus()
{
    if (LastStatus != LMVNDEV_STATUS_OK) {
        setState(asError);
        ShowError();
    } else {
        setState(asReady);
    }
    RefreshChannels(false);
}

void KDriverModule::setState(AcqState s)
{
    AcqState old = State.exchange(s);
    // A module that stops running has arrived at the barrier as far as the others are concerned.
    if (old == asRunning && s != asRunning && ReadyEvent) ReadyEvent->Set();
}

void KDriverModule::tellStoreFailures()
{
    if (!getStoreFailure_) return;
    char file[4096], reason[1024];
    // A plug-in tells each failure once; one that never stops telling is not heard out.
    for (int told = 0; told < 16; ++told) {
        if (call(getStoreFailure_, file, sizeof file, reason, sizeof reason) != 1) return;
        file[sizeof file - 1] = reason[sizeof reason - 1] = '\0';
        if (tell_)
            tell_(text(file), text(reason));
        else
            ShowSettingsNotSaved(q(text(file)), q(text(reason)));
    }
}

void KDriverModule::askSettingsLost()
{
    tellStoreFailures();
    settingsLost_ = settingsUnstored_ && call(settingsUnstored_) != 0;
}

void KDriverModule::Done()
{
    if (usable_) {
        // No plug-in thread may stay at a barrier while its plug-in is shut down.
        if (auto barrier = Context_->Barrier()) barrier->Release();
        call(Info.Done);
        usable_ = false;
        askSettingsLost();
    }
    // Done has returned (or was given up on): whatever the plug-in still sends is ignored.
    if (Context_) Context_->Close();
}

bool KDriverModule::Finish(std::chrono::milliseconds bound, const std::function<bool()>& passed)
{
    if (!usable_) {
        if (Context_) Context_->Close();
        return true;
    }
    if (auto barrier = Context_->Barrier()) barrier->Release();
    // The calls run on a thread of their own so that the window thread can give up on them. What
    // that thread touches is its own or shared with this one, and outlives both.
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        bool returned = false;
        bool abandoned = false;
        std::atomic<int> stage{0};  // 1 in Stop, 2 in Done
    };
    auto shared = std::make_shared<Shared>();
    const bool running = CurrentState() == asRunning;
    // A helper thread that has not got to its first call by the bound is stuck before that call.
    shared->stage = running ? 1 : 2;
    const LMVNDEV_StopProc stop = Info.Stop;
    const LMVNDEV_DoneProc done = Info.Done;
    usable_ = false;
    auto lastCalls = [shared, running, stop, done] {
        if (running) {
            shared->stage = 1;
            call(stop);
        }
        shared->stage = 2;
        call(done);
        std::lock_guard lock(shared->mutex);
        shared->returned = true;
        if (shared->abandoned) abandonedRunning.fetch_sub(1);
        shared->cv.notify_all();
    };
    std::thread helper;
    try {
        helper = std::thread(lastCalls);
    } catch (const std::system_error&) {
        // No thread to be had: the calls are made here, without a bound.
        lastCalls();
    }
    bool returned;
    {
        std::unique_lock lock(shared->mutex);
        const auto back = [&] { return shared->returned; };
        if (passed) {
            while (!back() && !passed()) shared->cv.wait_for(lock, std::chrono::milliseconds(5));
            returned = back();
        } else {
            returned = shared->cv.wait_for(lock, bound, back);
        }
        if (!returned) {
            shared->abandoned = true;
            abandonedRunning.fetch_add(1);
        }
    }
    if (returned) {
        if (helper.joinable()) helper.join();
        askSettingsLost();
    } else {
        stuckIn_ = shared->stage.load() == 1 ? "Stop" : "Done";
        anyAbandoned = true;
        // It may return some day, or never; either way the program goes on without it.
        helper.detach();
    }
    Context_->Close();
    return returned;
}

int KDriverModule::AbandonedCallsRunning()
{
    return abandonedRunning.load();
}

void KDriverModule::Release(bool discard)
{
    Done();
    KAcquisitionModule::Release(discard);
}

std::string KDriverModule::GetName() const
{
    if (State.load() != asInvalid && usable_) return Info.name;
    return "Invalid";
}

int KDriverModule::GetChannelCount() const
{
    if (State.load() != asInvalid && usable_) return Info.channels;
    return 0;
}

std::string KDriverModule::errorMessage(uint8_t status) const
{
    return text(call(Info.GetErrorMsg, static_cast<int>(status)));
}

std::string KDriverModule::GetStatusText() const
{
    if (!usable_) return "Invalid driver module!";
    switch (State.load()) {
    case asInvalid: return "Invalid driver module!";
    case asReady: return "OK";
    case asRunning: return "Running...";
    case asError: return "ERROR: " + errorMessage(LastStatus);
    }
    return "Unknown status!";
}

bool KDriverModule::CanDo(AcqOperation op)
{
    if (!usable_) return false;
    AcqState s = GetState();
    if (s == asInvalid) return false;
    switch (op) {
    case aoReset: return s == asReady || s == asError;
    case aoReconfigure: return (s == asReady || s == asError) && CanReconfigure();
    case aoStop: return s == asRunning;
    case aoSetup:
    case aoStart:
    case aoGetData: return s == asReady;
    }
    return false;
}

void KDriverModule::Reset()
{
    if (!CanDo(aoReset)) return;
    if (call(Info.GetStatus) == LMVNDEV_STATUS_NOT_INITIALIZED)
        LastStatus = call(Info.Init, profileFileName(), moduleName_.c_str());
    else
        LastStatus = call(Info.Reset);
    tellStoreFailures();
    settleStatus();
}

void KDriverModule::Setup(QWidget* parent)
{
    if (!CanDo(aoSetup)) return;
    LastStatus = call(Info.SetupDialog, static_cast<void*>(parent));
    tellStoreFailures();
    settleStatus();
}

bool KDriverModule::Start()
{
    return StartSynchronized(nullptr);
}

bool KDriverModule::Stop()
{
    if (!CanDo(aoStop)) return false;
    // A plug-in thread held at this module's barrier must get through before Stop waits for it.
    if (auto barrier = Context_->Barrier()) barrier->Release();
    call(Info.Stop);
    tellStoreFailures();
    UpdateStatus();
    RefreshChannels(false);
    return true;
}

bool KDriverModule::GetChannelData(int channel, lmvn_data* data)
{
    if (!data || !CanDo(aoGetData) || channel < 0 || channel >= Info.channels) return false;
    const int32_t n = Info.points[static_cast<size_t>(channel)];
    // The record frees its samples with std::free, so they are allocated the same way.
    auto* buffer = static_cast<double*>(std::calloc(static_cast<size_t>(n), sizeof(double)));
    if (!buffer) return false;
    if (call(Info.GetChannelData, channel, buffer) != n) {
        std::free(buffer);
        return false;
    }
    if (lmvn_hasdata(data)) lmvn_free(data, 1);
    data->time_stamp = std::time(nullptr);
    data->n_samples = n;
    data->y = buffer;
    data->x_type = LMVN_DOMAIN_WAVELENGTH;
    data->x_mode = LMVN_XMODE_LINEAR;
    // A default axis from 400 nm to 760 nm until the channel's calibration replaces it.
    data->x_scale.c.a = 3.6e-7 / (n - 1);
    data->x_scale.c.b = 4e-7;
    return true;
}

void KDriverModule::UpdateStatus()
{
    if (usable_) {
        LastStatus = call(Info.GetStatus);
        tellStoreFailures();
        setState(LastStatus == LMVNDEV_STATUS_OK ? asReady : LastStatus == LMVNDEV_STATUS_BUSY ? asRunning : asError);
    } else {
        LastStatus = 0xFF;
        setState(asInvalid);
    }
}

bool KDriverModule::StartSynchronized(std::shared_ptr<DriverBarrier> barrier)
{
    if (!CanDo(aoStart)) return false;
    Context_->Arm(std::move(barrier));
    setState(asRunning);
    LastStatus = call(Info.Start, &KDriverModule::DriverCallback, static_cast<void*>(Context_));
    tellStoreFailures();
    RefreshChannels(false);
    return true;
}

bool KDriverModule::CanReconfigure() const
{
    return State.load() != asInvalid && usable_ && Info.version > 1 && (Info.flags & LMVNDEV_FLAG_RECONFIGURABLE) &&
           Info.Reconfigure;
}

bool KDriverModule::Reconfigure()
{
    if (!CanDo(aoReconfigure)) return false;
    int r = call(Info.Reconfigure);
    LastStatus = call(Info.GetStatus);
    tellStoreFailures();
    return r != 0;
}

std::string KDriverModule::GetHintText() const
{
    if (!(usable_ && Info.version > 1 && State.load() == asError && Info.GetHintMsg)) return {};
    // Appended rather than "\n" + text: GCC 12 at -O2 warns falsely (-Wrestrict) on that form.
    std::string hint("\n");
    hint += text(call(Info.GetHintMsg, static_cast<int>(LastStatus)));
    return hint;
}

std::string KDriverModule::ErrorText() const
{
    if (!usable_ || LastStatus == LMVNDEV_STATUS_OK || LastStatus == LMVNDEV_STATUS_BUSY) return {};
    return Info.name + " device:\n" + GetStatusText() + GetHintText();
}

void KDriverModule::ShowError()
{
    std::string t = ErrorText();
    if (!t.empty()) ShowError_(t);
}

void KDriverModule::SignalEvent(bool set)
{
    if (!ReadyEvent) return;
    if (set)
        ReadyEvent->Set();
    else
        ReadyEvent->Reset();
}

void KDriverModule::OnAcquisitionEvent(int code)
{
    setState(code == LMVNDEV_EVENT_DONE || code == LMVNDEV_EVENT_STOPPED ? asReady : asError);
}

int KDriverModule::DriverCallback(int code, void* user)
{
    DriverSyncContext* context = DriverSyncContext::Find(user);
    return context ? context->Deliver(code) : 1;
}
