#include "LumivaneFrame.h"

#include "PluginProfile.h"

#include <QApplication>
#include <QWidget>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace {

LibInfo info;
std::atomic<LmvnDevStatus> status{LMVNDEV_STATUS_NOT_INITIALIZED};
const char* profileFile = nullptr;  // the host's string, kept by reference until Done
char section[128] = "";
bool applyBeforeStart = false;

void forgetProfile()
{
    profileFile = nullptr;
    section[0] = '\0';
}

bool haveProfile()
{
    return profileFile && section[0];
}

const char* sectionOrNull()
{
    return section[0] ? section : nullptr;
}

} // namespace

namespace LumivaneFrame {

LmvnDevStatus Status()
{
    return status.load();
}

void SetStatus(LmvnDevStatus s)
{
    status.store(s);
}

const char* ProfileFile()
{
    return profileFile;
}

const char* Section()
{
    return section;
}

bool ApplyBeforeStart()
{
    return applyBeforeStart;
}

void SetApplyBeforeStart(bool apply)
{
    applyBeforeStart = apply;
}

namespace {
std::string& configPath()
{
    static std::string path = [] {
        Dl_info where{};
        if (!dladdr(reinterpret_cast<void*>(&ConfigPath), &where) || !where.dli_fname) return std::string();
        std::string module = where.dli_fname;
        if (module.size() > 1024) return std::string();
        return ConfigPathFor(module);
    }();
    return path;
}
} // namespace

const std::string& ConfigPath()
{
    return configPath();
}

void SetConfigPath(const std::string& path)
{
    configPath() = path;
}

bool UserEraseSection() { return haveProfile() && ProfileEraseSection(profileFile, sectionOrNull()); }
bool UserReadBool(const char* key, bool def) { return ProfileReadBool(profileFile, sectionOrNull(), key, def); }
int UserReadInt(const char* key, int def) { return ProfileReadInt(profileFile, sectionOrNull(), key, def); }
double UserReadDouble(const char* key, double def) { return ProfileReadDouble(profileFile, sectionOrNull(), key, def); }
std::string UserReadString(const char* key, size_t size, const char* def)
{
    return ProfileReadString(profileFile, sectionOrNull(), key, size, def);
}
bool UserWriteBool(const char* key, bool value) { return ProfileWriteBool(profileFile, sectionOrNull(), key, value); }
bool UserWriteInt(const char* key, int value, bool hex) { return ProfileWriteInt(profileFile, sectionOrNull(), key, value, hex); }
bool UserWriteDouble(const char* key, double value) { return ProfileWriteDouble(profileFile, sectionOrNull(), key, value); }
bool UserWriteString(const char* key, const char* text) { return ProfileWriteString(profileFile, sectionOrNull(), key, text); }
bool UserWriteSection(const std::vector<std::pair<std::string, std::string>>& entries)
{
    return ProfileWriteSection(profileFile, sectionOrNull(), entries);
}
bool UserWriteKeys(const std::vector<std::pair<std::string, std::string>>& entries)
{
    return ProfileWriteKeys(profileFile, sectionOrNull(), entries);
}

namespace {
const char* cfg()
{
    return ConfigPath().empty() ? nullptr : ConfigPath().c_str();
}
} // namespace

bool HwEraseSection(const char* sec) { return ProfileEraseSection(cfg(), sec); }
bool HwReadBool(const char* sec, const char* key, bool def) { return ProfileReadBool(cfg(), sec, key, def); }
int HwReadInt(const char* sec, const char* key, int def) { return ProfileReadInt(cfg(), sec, key, def); }
double HwReadDouble(const char* sec, const char* key, double def) { return ProfileReadDouble(cfg(), sec, key, def); }
std::string HwReadString(const char* sec, const char* key, size_t size, const char* def)
{
    return ProfileReadString(cfg(), sec, key, size, def);
}
bool HwWriteBool(const char* sec, const char* key, bool value) { return ProfileWriteBool(cfg(), sec, key, value); }
bool HwWriteInt(const char* sec, const char* key, int value, bool hex) { return ProfileWriteInt(cfg(), sec, key, value, hex); }
bool HwWriteDouble(const char* sec, const char* key, double value) { return ProfileWriteDouble(cfg(), sec, key, value); }
bool HwWriteString(const char* sec, const char* key, const char* text) { return ProfileWriteString(cfg(), sec, key, text); }
bool HwWriteSection(const char* sec, const std::vector<std::pair<std::string, std::string>>& entries)
{
    return ProfileWriteSection(cfg(), sec, entries);
}

bool IsWindow(void* parent)
{
    // The handle comes from another library as a bare pointer: look it up among the live widgets
    // rather than trusting it.
    if (!parent || !qApp) return false;
    for (QWidget* w : QApplication::allWidgets())
        if (static_cast<void*>(w) == parent) return true;
    return false;
}

} // namespace LumivaneFrame

using namespace LumivaneFrame;

namespace {

// The record as the plug-in describes itself now; false when it cannot.
bool describe(LibInfo& r)
{
    r.magic = LMVNDEV_MAGIC;
    r.version = 2;
    r.Init = LMVNDEV_Init;
    r.Done = LMVNDEV_Done;
    r.Reset = LMVNDEV_Reset;
    r.SetupDialog = LMVNDEV_SetupDialog;
    r.GetStatus = LMVNDEV_GetStatus;
    r.GetErrorMsg = LMVNDEV_GetErrorMsg;
    r.Start = LMVNDEV_Start;
    r.Stop = LMVNDEV_Stop;
    r.GetChannelData = LMVNDEV_GetChannelData;
    r.GetHintMsg = LMVNDEV_GetHintMsg;
    r.Reconfigure = LMVNDEV_Reconfigure;
    r.name = nullptr;
    r.channels = 0;
    r.points = nullptr;
    r.bits = nullptr;
    r.flags = LumivaneDevice::DefaultFlags();
    LumivaneDevice::FillInfo(r);
    if (!r.name || r.channels <= 0 || !r.points || !r.bits) return false;
    for (int32_t c = 0; c < r.channels; ++c)
        if (r.points[c] < 2 || r.bits[c] < 1) return false;
    return true;
}

// The status an exception that a hook let out stands for; called from inside a handler.
LmvnDevStatus thrownStatus() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return LMVNDEV_STATUS_OUT_OF_MEMORY;
    } catch (...) {
        return LMVNDEV_STATUS_BAD_RESPONSE;
    }
}

// No exception crosses into the host. One that a hook lets out (a failed allocation, in practice)
// ends here and leaves the plug-in in error with its status, which Reset or Done then close as usual.
template <class F>
LmvnDevStatus guarded(F&& operation) noexcept
{
    try {
        return operation();
    } catch (...) {
        const LmvnDevStatus s = thrownStatus();
        SetStatus(s);
        return s;
    }
}

// The same for an answer that is not a status: the failure answer, the status untouched.
template <class R, class F>
R guarded(R failed, F&& operation) noexcept
{
    try {
        return operation();
    } catch (...) {
        return failed;
    }
}

// A text into a caller's buffer of `size` bytes, cut to fit, always ended.
void copyText(const std::string& text, char* buffer, size_t size) noexcept
{
    if (!buffer || size == 0) return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace

extern "C" {

LibInfo* GetLibInfo(void)
{
    return guarded(static_cast<LibInfo*>(nullptr), [] { return describe(info) ? &info : nullptr; });
}

LmvnDevStatus LMVNDEV_Init(const char* file, const char* sec)
{
    return guarded([&]() -> LmvnDevStatus {
        if (Status() != LMVNDEV_STATUS_NOT_INITIALIZED) return Status();
        // Checked on a description of its own: the record the host was handed stays as it was.
        LibInfo probe{};
        if (!describe(probe) || std::strlen(probe.name) > LMVNDEV_MAX_NAME) return LMVNDEV_STATUS_INVALID_DRIVER;
        profileFile = file;
        if (sec) {
            std::strncpy(section, sec, sizeof section - 1);
            section[sizeof section - 1] = '\0';
        } else {
            section[0] = '\0';
        }
        // Settings an earlier Done could not store (the library stays loaded and is initialised
        // again) are stored first, so that the device reads them back rather than the file as it was.
        ProfileStoreUnstored();
        LumivaneDevice::Open();
        LmvnDevStatus s = Status();
        if (s == LMVNDEV_STATUS_OK) return s;
        LumivaneDevice::Close();
        forgetProfile();
        SetStatus(LMVNDEV_STATUS_NOT_INITIALIZED);
        return s;
    });
}

void LMVNDEV_Done(void)
{
    if (Status() != LMVNDEV_STATUS_NOT_INITIALIZED) {
        LMVNDEV_Stop();
        // A device whose close failed stays in error: Init refuses it until Reset has closed it.
        SetStatus(guarded([] {
            LumivaneDevice::Close();
            return LMVNDEV_STATUS_NOT_INITIALIZED;
        }));
    }
    // The last chance of settings whose store failed, in any file the plug-in keeps (the hardware
    // configuration is written at no other time): the host asks after Done what is still unstored,
    // and that counts as lost. The library's end comes too late for the host to learn of it.
    guarded(0, [] { return ProfileStoreUnstored() ? 1 : 0; });
    // Whatever the close did: the host's profile string may go once Done has returned.
    forgetProfile();
}

LmvnDevStatus LMVNDEV_Reset(void)
{
    return guarded([] {
        if (Status() == LMVNDEV_STATUS_NOT_INITIALIZED) return Status();
        LMVNDEV_Stop();
        return LumivaneDevice::ResetDevice();
    });
}

int LMVNDEV_Reconfigure(void)
{
    if (!(info.flags & LMVNDEV_FLAG_RECONFIGURABLE)) return 0;
    LMVNDEV_Stop();
    return guarded(0, [] { return LumivaneDevice::Reconfigure(); });
}

LmvnDevStatus LMVNDEV_SetupDialog(void* parent)
{
    return guarded([parent]() -> LmvnDevStatus {
        if (Status() == LMVNDEV_STATUS_NOT_INITIALIZED) return Status();
        if (!IsWindow(parent)) return LMVNDEV_STATUS_INVALID_PARAMS;
        LumivaneDevice::ShowSetupDialog(static_cast<QWidget*>(parent));
        return Status();
    });
}

LmvnDevStatus LMVNDEV_GetStatus(void)
{
    return guarded([] { return LumivaneDevice::GetStatus(); });
}

const char* LMVNDEV_GetErrorMsg(int code)
{
    if ((static_cast<unsigned>(code) & 0xFFu) == LMVNDEV_STATUS_NOT_INITIALIZED)
        return guarded("", [] { return LumivaneDevice::NotInitializedError(); });
    return LMVNDEV_StandardErrorText(code);
}

const char* LMVNDEV_GetHintMsg(int code)
{
    if ((static_cast<unsigned>(code) & 0xFFu) == LMVNDEV_STATUS_NOT_INITIALIZED)
        return guarded("", [] { return LumivaneDevice::NotInitializedHint(); });
    return LMVNDEV_StandardHintText(code);
}

LmvnDevStatus LMVNDEV_Start(LMVNDEV_Callback callback, void* user)
{
    return guarded([callback, user] { return LumivaneDevice::Start(callback, user); });
}

LmvnDevStatus LMVNDEV_Stop(void)
{
    return guarded([] { return LumivaneDevice::Stop(); });
}

int LMVNDEV_GetStoreFailure(char* file, size_t fileSize, char* reason, size_t reasonSize)
{
    return guarded(0, [=] {
        std::string f, r;
        if (!ProfileTakeStoreFailure(f, r)) return 0;
        copyText(f, file, fileSize);
        copyText(r, reason, reasonSize);
        return 1;
    });
}

int LMVNDEV_SettingsUnstored(void)
{
    // Unknown is not stored.
    return guarded(1, [] { return ProfileHoldsUnstored() ? 1 : 0; });
}

int LMVNDEV_GetChannelData(int channel, double* buffer)
{
    if (Status() != LMVNDEV_STATUS_OK || !buffer || channel < 0 || channel >= info.channels || !info.points) return 0;
    return guarded(0, [channel, buffer] {
        return LumivaneDevice::CopyChannel(channel, buffer) ? info.points[channel] : 0;
    });
}

} // extern "C"
