#include "DriverModule.h"

#include "Dialogs.h"
#include "IniFile.h"
#include "lmvn.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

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

std::string text(const char* s)
{
    return s ? std::string(s) : std::string();
}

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

std::string KDriverModule::FileNamePart(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

KDriverModule::KDriverModule(TIniFile* profile, const std::string& path)
    : KAcquisitionModule("Driver", profile, path)
{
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
    if (!Library.Load(AbsolutePath(path, ExecutableFolder()), &error)) {
        ShowError_("Unable to load " + fileName);
        return;
    }
    auto getInfo = Library.Function<LMVNDEV_GetLibInfoProc>(LMVNDEV_ENTRY_NAME);
    const LibInfo* info = getInfo ? call(getInfo) : nullptr;
    if (!info || info->magic != LMVNDEV_MAGIC) {
        ShowError_("Unable to get driver information from " + fileName + " !\n" +
                   "Probably this is not a Lumivane interface driver.");
        unload();
        return;
    }
    bool ok = info->version >= 1 && info->name && info->channels > 0 && info->channels <= MaxChannels &&
              info->points && info->bits && info->Init && info->Done && info->Reset && info->SetupDialog &&
              info->GetStatus && info->GetErrorMsg && info->Start && info->Stop && info->GetChannelData;
    // The name must end within the longest a device name may be; the counts must be usable.
    ok = ok && ::strnlen(info->name, LMVNDEV_MAX_NAME + 1) <= LMVNDEV_MAX_NAME;
    for (int32_t c = 0; ok && c < info->channels; ++c) ok = info->points[c] >= 2 && info->bits[c] >= 1;
    if (!ok) {
        ShowError_("Invalid initialization for " + fileName);
        unload();
        return;
    }
    Info = info;
    noSyncWait_ = (info->flags & LMVNDEV_FLAG_NO_SYNC_WAIT) != 0;
    moduleName_ = "Driver." + std::string(info->name);

    const std::string deviceName = info->name;
    for (int i = 0; i < info->channels; ++i) AddChannel(skDevice, deviceName, i);

    if (profile) profileFileName_ = profile->FileName();
    LastStatus = call(Info->Init, profileFileName(), moduleName_.c_str());
    if (LastStatus != LMVNDEV_STATUS_OK) {
        setState(asError);
        ShowError();
    } else {
        setState(asReady);
    }
    RefreshChannels(false);
}

KDriverModule::~KDriverModule()
{
    unload();
}

void KDriverModule::ShowError_(const std::string& message)
{
    ::ShowError(q(message));
}

const char* KDriverModule::profileFileName() const
{
    return Profile() ? profileFileName_.c_str() : nullptr;
}

void KDriverModule::setState(AcqState s)
{
    AcqState old = State.exchange(s);
    // A module that stops running has arrived at the barrier as far as the others are concerned.
    if (old == asRunning && s != asRunning && ReadyEvent) ReadyEvent->Set();
}

void KDriverModule::unload()
{
    if (Library.IsLoaded()) {
        // No plug-in thread may stay at a barrier while its plug-in is shut down.
        if (Context && Context->barrier) Context->barrier->Release();
        if (Info) call(Info->Done);
        Info = nullptr;
        Library.Unload();
    }
    Info = nullptr;
}

void KDriverModule::Release(bool discard)
{
    unload();
    KAcquisitionModule::Release(discard);
}

std::string KDriverModule::GetName() const
{
    if (State.load() != asInvalid && IsUsable()) return Info->name;
    return "Invalid";
}

int KDriverModule::GetChannelCount() const
{
    if (State.load() != asInvalid && IsUsable()) return Info->channels;
    return 0;
}

std::string KDriverModule::GetStatusText() const
{
    if (!IsUsable()) return "Invalid driver module!";
    switch (State.load()) {
    case asInvalid: return "Invalid driver module!";
    case asReady: return "OK";
    case asRunning: return "Running...";
    case asError: return "ERROR: " + text(call(Info->GetErrorMsg, static_cast<int>(LastStatus)));
    }
    return "Unknown status!";
}

bool KDriverModule::CanDo(AcqOperation op)
{
    if (!IsUsable()) return false;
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
    if (call(Info->GetStatus) == LMVNDEV_STATUS_NOT_INITIALIZED)
        LastStatus = call(Info->Init, profileFileName(), moduleName_.c_str());
    else
        LastStatus = call(Info->Reset);
    if (LastStatus != LMVNDEV_STATUS_OK) {
        setState(asError);
        ShowError();
    } else {
        setState(asReady);
    }
    RefreshChannels(false);
}

void KDriverModule::Setup(QWidget* parent)
{
    if (!CanDo(aoSetup)) return;
    LastStatus = call(Info->SetupDialog, static_cast<void*>(parent));
    if (LastStatus != LMVNDEV_STATUS_OK) {
        setState(asError);
        ShowError();
    } else {
        setState(asReady);
    }
    RefreshChannels(false);
}

bool KDriverModule::Start()
{
    return StartSynchronized(nullptr);
}

bool KDriverModule::Stop()
{
    if (!CanDo(aoStop)) return false;
    // A plug-in thread held at this module's barrier must get through before Stop waits for it.
    if (Context && Context->barrier) Context->barrier->Release();
    call(Info->Stop);
    UpdateStatus();
    RefreshChannels(false);
    return true;
}

bool KDriverModule::FetchChannelSamples(int channel, std::vector<double>& samples)
{
    if (!CanDo(aoGetData) || channel < 0 || channel >= Info->channels) return false;
    const int32_t n = Info->points[channel];
    if (n < 2) return false;  // checked at load, but the record is the plug-in's to change
    std::vector<double> buffer;
    try {
        buffer.assign(static_cast<size_t>(n), 0.0);
    } catch (const std::exception&) {
        return false;
    }
    if (call(Info->GetChannelData, channel, buffer.data()) != n) return false;
    samples = std::move(buffer);
    return true;
}

bool KDriverModule::GetChannelData(int channel, lmvn_data* data)
{
    if (!data || !CanDo(aoGetData) || channel < 0 || channel >= Info->channels) return false;
    const int32_t n = Info->points[channel];
    if (n < 2) return false;  // checked at load, but the record is the plug-in's to change
    // The record frees its samples with std::free, so they are allocated the same way.
    auto* buffer = static_cast<double*>(std::calloc(static_cast<size_t>(n), sizeof(double)));
    if (!buffer) return false;
    if (call(Info->GetChannelData, channel, buffer) != n) {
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
    if (IsUsable()) {
        LastStatus = call(Info->GetStatus);
        setState(LastStatus == LMVNDEV_STATUS_OK ? asReady : LastStatus == LMVNDEV_STATUS_BUSY ? asRunning : asError);
    } else {
        LastStatus = 0xFF;
        setState(asInvalid);
    }
}

bool KDriverModule::StartSynchronized(std::shared_ptr<DriverBarrier> barrier)
{
    if (!CanDo(aoStart)) return false;
    auto context = std::make_unique<DriverSyncContext>();
    context->module = this;
    context->barrier = std::move(barrier);
    PreviousContext = std::move(Context);
    Context = std::move(context);
    SignalEvent(false);
    setState(asRunning);
    LastStatus = call(Info->Start, &KDriverModule::DriverCallback, static_cast<void*>(Context.get()));
    RefreshChannels(false);
    return true;
}

bool KDriverModule::CanReconfigure() const
{
    return State.load() != asInvalid && IsUsable() && Info->version > 1 &&
           (Info->flags & LMVNDEV_FLAG_RECONFIGURABLE) && Info->Reconfigure;
}

bool KDriverModule::Reconfigure()
{
    if (!CanDo(aoReconfigure)) return false;
    int r = call(Info->Reconfigure);
    LastStatus = call(Info->GetStatus);
    return r != 0;
}

std::string KDriverModule::GetHintText() const
{
    if (!(IsUsable() && Info->version > 1 && State.load() == asError && Info->GetHintMsg)) return {};
    std::string hint = text(call(Info->GetHintMsg, static_cast<int>(LastStatus)));
    hint.insert(hint.begin(), '\n');
    return hint;
}

std::string KDriverModule::ErrorText() const
{
    if (!Info || LastStatus == LMVNDEV_STATUS_OK || LastStatus == LMVNDEV_STATUS_BUSY) return {};
    return std::string(Info->name) + " device:\n" + GetStatusText() + GetHintText();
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

int KDriverModule::SyncPoint(const std::shared_ptr<DriverBarrier>& barrier)
{
    SignalEvent(true);
    if (noSyncWait_) return 1;
    // Reported from inside a call of ours: this is the window thread, which never waits here. The
    // module has arrived all the same.
    if (pluginCallDepth > 0) return 1;
    if (barrier && barrier->Count() > 0) barrier->Wait();
    return 1;
}

void KDriverModule::OnAcquisitionEvent(int code)
{
    setState(code == LMVNDEV_EVENT_DONE || code == LMVNDEV_EVENT_STOPPED ? asReady : asError);
}

int KDriverModule::DriverCallback(int code, void* user)
{
    auto* context = static_cast<DriverSyncContext*>(user);
    if (!context || !context->module) return 1;
    if (code == LMVNDEV_EVENT_SYNC) return context->module->SyncPoint(context->barrier);
    context->module->OnAcquisitionEvent(code);
    return 1;
}
