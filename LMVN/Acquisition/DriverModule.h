#pragma once
// The acquisition module behind which stands one loaded source-driver plug-in.
#include "AcqModule.h"
#include "DynLib.h"
#include "Lumivane.h"
#include "SyncEvent.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class KDriverModule;

// The start barrier of one synchronised start: the ready events of all modules started together,
// and the release that ends every wait on it at once (stop, removal, the program's end). Every
// module started with it keeps it alive, so it outlives the drivers list's hold on it for as long
// as a plug-in thread may still use it.
class DriverBarrier {
public:
    explicit DriverBarrier(std::vector<std::shared_ptr<TSyncEvent>> events);

    int Count() const { return static_cast<int>(events_.size()); }
    const std::vector<std::shared_ptr<TSyncEvent>>& Events() const { return events_; }

    // Clears every event; false when there are none.
    bool ClearAll();
    // Sets every event and marks the barrier released, so no thread waits on it again.
    void Release();
    bool IsReleased() const { return released_.IsSet(); }

    // Waits until every event is set or the barrier is released.
    void Wait() const;

private:
    std::vector<std::shared_ptr<TSyncEvent>> events_;
    TSyncEvent released_{true, false};
};

// What the host keeps of a plug-in's information record. Copied and checked once when the plug-in
// is loaded; the plug-in's own record is never read again, whatever it does with it afterwards.
struct DriverInfo {
    uint32_t version = 0;
    std::string name;
    int32_t channels = 0;
    std::vector<int32_t> points;
    std::vector<int32_t> bits;
    uint32_t flags = 0;
    LMVNDEV_InitProc Init = nullptr;
    LMVNDEV_DoneProc Done = nullptr;
    LMVNDEV_ResetProc Reset = nullptr;
    LMVNDEV_SetupDialogProc SetupDialog = nullptr;
    LMVNDEV_GetStatusProc GetStatus = nullptr;
    LMVNDEV_GetErrorMsgProc GetErrorMsg = nullptr;
    LMVNDEV_StartProc Start = nullptr;
    LMVNDEV_StopProc Stop = nullptr;
    LMVNDEV_GetChannelDataProc GetChannelData = nullptr;
    LMVNDEV_GetHintMsgProc GetHintMsg = nullptr;    // may be null
    LMVNDEV_ReconfigureProc Reconfigure = nullptr;  // may be null
};

enum class LibInfoCheck { Ok, NotADriver, Invalid };

// Copies and checks a record handed out by GetLibInfo (null allowed). NotADriver: null or a wrong
// magic word; Invalid: a record that breaks the interface's rules; `out` is filled only for Ok.
LibInfoCheck ReadLibInfo(const LibInfo* record, DriverInfo& out);

// The user value a module hands its plug-in's Start. One per module, made when the module is and
// never freed: a plug-in may call back late, or with a value from an earlier load of the same
// library, and must then find something the host can recognise and ignore. Callbacks with a
// value that is not one of these are ignored too.
class DriverSyncContext {
public:
    // A new context for `module`, kept for the rest of the program.
    static DriverSyncContext* Create(KDriverModule* module, std::shared_ptr<TSyncEvent> ready, bool noSyncWait);
    // The context behind a callback's user value; null for anything the host did not hand out.
    static DriverSyncContext* Find(void* user);

    // A new start: the barrier of the acquisition before is released, this module's event cleared.
    void Arm(std::shared_ptr<DriverBarrier> barrier);
    std::shared_ptr<DriverBarrier> Barrier() const;
    // The module is going: from now on callbacks change nothing.
    void Close();

    // The callback's work for one event.
    int Deliver(int code);

private:
    DriverSyncContext() = default;
    mutable std::mutex mutex_;
    KDriverModule* module_ = nullptr;
    std::shared_ptr<TSyncEvent> ready_;
    std::shared_ptr<DriverBarrier> barrier_;
    bool noSyncWait_ = false;
};

class KDriverModule : public KAcquisitionModule {
public:
    // What is done with a failed store of the plug-in's settings that the plug-in tells (the file
    // and the system's reason); on the window thread.
    using StoreFailureTeller = std::function<void(const std::string& file, const std::string& reason)>;

    // Loads and checks the plug-in at `path` (relative paths are taken from the program's folder),
    // creates its channel windows and initialises it with the profile. Failures are shown as error
    // boxes; the module is then asInvalid (not loaded) or asError (Init failed). A failed store of
    // the plug-in's settings goes to `tell`, by default the box of a failed store of settings.
    KDriverModule(TIniFile* profile, const std::string& path, StoreFailureTeller tell = {});
    ~KDriverModule() override;

    void Release(bool discard) override;
    std::string GetName() const override;
    int GetChannelCount() const override;
    std::string GetStatusText() const override;
    bool CanDo(AcqOperation op) override;
    void Reset() override;
    void Setup(QWidget* parent) override;
    bool Start() override;
    bool Stop() override;
    bool GetChannelData(int channel, lmvn_data* data) override;
    void UpdateStatus() override;

    bool StartSynchronized(std::shared_ptr<DriverBarrier> barrier);
    bool CanReconfigure() const;
    bool Reconfigure();
    // The error box for the current status; nothing while the plug-in is fine.
    void ShowError();
    // The error box text (device name, status text, hint); empty when ShowError shows nothing.
    std::string ErrorText() const;
    std::string GetHintText() const;
    void SignalEvent(bool set);
    std::shared_ptr<TSyncEvent> GetEventHandle() const { return ReadyEvent; }

    void OnAcquisitionEvent(int code);
    static int DriverCallback(int code, void* user);

    bool IsUsable() const { return usable_; }
    // The record as checked at load; null when the plug-in is not usable.
    const DriverInfo* GetInfo() const { return usable_ ? &Info : nullptr; }
    uint8_t GetLastStatus() const { return LastStatus; }
    // The user value handed to Start (null without a usable plug-in).
    DriverSyncContext* Context() const { return Context_; }
    // The barrier of the last synchronised start (null when none).
    std::shared_ptr<DriverBarrier> Barrier() const { return Context_ ? Context_->Barrier() : nullptr; }

    // The program's end: Stop (when running) and Done, given at most `bound` to return. True when
    // they did; otherwise the plug-in is left as it is, loaded, and the module no longer calls it.
    // `passed`, when given, tells instead of the steady clock whether the bound has passed; it is
    // asked again every few milliseconds.
    bool Finish(std::chrono::milliseconds bound, const std::function<bool()>& passed = {});
    // The plug-in's Done, once (Finish may have made it), the module no longer calling the plug-in
    // from then on; Release does it too.
    void Done();
    // After Done: whether the plug-in said that it holds settings no store put on disk, which are
    // lost (a plug-in that does not tell it has lost none as far as the host knows).
    bool SettingsLost() const { return settingsLost_; }
    // The call a plug-in was inside when Finish gave up on it ("Stop" or "Done"); empty otherwise.
    const std::string& StuckIn() const { return stuckIn_; }
    // True once any plug-in of the process was given up on: the program must then end without
    // running the plug-ins' static destructors under their still running calls.
    static bool AnyAbandoned();
    // How many of the calls given up on have not returned yet.
    static int AbandonedCallsRunning();

    // The window thread: it never waits at a start barrier, whatever path a callback takes to
    // reach it. Recorded at start-up; the first module records its thread when nothing did.
    static void SetWindowThread(std::thread::id id);
    static std::thread::id WindowThread();

    // The name under which a driver is listed and loaded: the path's last component.
    static std::string FileNamePart(const std::string& path);

    // Most channels accepted from a plug-in (one window per channel).
    static constexpr int MaxChannels = 1024;
    // Most samples per channel accepted from a plug-in: every cycle allocates, copies and draws
    // them on the window thread.
    static constexpr int32_t MaxPoints = LMVNDEV_MAX_POINTS;

private:
    static void ShowError_(const std::string& message);
    void setState(AcqState s);
    // Ready after a plug-in call that answered OK, else in error with the error box; then the
    // channels fetch what the plug-in holds now.
    void settleStatus();
    // Tells each failed store of the plug-in's settings that the plug-in has not told yet.
    void tellStoreFailures();
    // Right after Done has returned, on the window thread: whether settings are lost.
    void askSettingsLost();
    const char* profileFileName() const;
    std::string errorMessage(uint8_t status) const;

    TDynLib* Library = nullptr;  // shared, never closed: see OpenPluginLibrary
    DriverInfo Info;
    bool usable_ = false;
    uint8_t LastStatus = 0xFF;
    std::shared_ptr<TSyncEvent> ReadyEvent;
    DriverSyncContext* Context_ = nullptr;  // not owned: kept for the rest of the program
    std::string profileFileName_;  // kept alive for the plug-in, which holds it by reference
    std::string stuckIn_;
    StoreFailureTeller tell_;
    // The plug-in's optional functions about its stored settings (null where it has none).
    LMVNDEV_GetStoreFailureProc getStoreFailure_ = nullptr;
    LMVNDEV_SettingsUnstoredProc settingsUnstored_ = nullptr;
    bool settingsLost_ = false;
};

// The library at `absolutePath`, loaded once and kept mapped until the program ends: a plug-in
// thread that outlives its Done must never run into unmapped code, and loading the same file again
// (after Reconfigure, or after removing and adding it) gives back the same mapping. Null when it
// cannot be loaded; `error` then holds the reason.
TDynLib* OpenPluginLibrary(const std::string& absolutePath, std::string* error = nullptr);
