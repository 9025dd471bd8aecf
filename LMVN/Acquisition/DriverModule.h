#pragma once
// The acquisition module behind which stands one loaded source-driver plug-in.
#include "AcqModule.h"
#include "DynLib.h"
#include "Lumivane.h"
#include "SyncEvent.h"

#include <memory>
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

// The user value handed to the plug-in's Start: the module that was started and its barrier.
struct DriverSyncContext {
    KDriverModule* module = nullptr;
    std::shared_ptr<DriverBarrier> barrier;  // null for a start without barrier
};

class KDriverModule : public KAcquisitionModule {
public:
    // Loads and checks the plug-in at `path` (relative paths are taken from the program's folder),
    // creates its channel windows and initialises it with the profile. Failures are shown as error
    // boxes; the module is then asInvalid (not loaded) or asError (Init failed).
    KDriverModule(TIniFile* profile, const std::string& path);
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

    // Fetches one channel's samples: exactly the promised count or nothing (false).
    bool FetchChannelSamples(int channel, std::vector<double>& samples);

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

    // Called by the plug-in through DriverCallback.
    int SyncPoint(const std::shared_ptr<DriverBarrier>& barrier);
    void OnAcquisitionEvent(int code);
    static int DriverCallback(int code, void* user);

    bool IsUsable() const { return Library.IsLoaded() && Info; }
    const LibInfo* GetInfo() const { return Info; }
    uint8_t GetLastStatus() const { return LastStatus; }
    // The barrier of the last synchronised start (null when none).
    std::shared_ptr<DriverBarrier> Barrier() const { return Context ? Context->barrier : nullptr; }

    // The name under which a driver is listed and loaded: the path's last component.
    static std::string FileNamePart(const std::string& path);

    // Longest channel count accepted from a plug-in (one window per channel).
    static constexpr int MaxChannels = 1024;

private:
    static void ShowError_(const std::string& message);
    void setState(AcqState s);
    void unload();
    const char* profileFileName() const;

    TDynLib Library;
    const LibInfo* Info = nullptr;
    uint8_t LastStatus = 0xFF;
    // Copied from the record before the plug-in can call back, so the callback never reads the
    // record the window thread may be letting go of.
    bool noSyncWait_ = false;
    std::shared_ptr<TSyncEvent> ReadyEvent;
    std::unique_ptr<DriverSyncContext> Context;
    // The context of the start before, kept while a plug-in thread may still be returning from it.
    std::unique_ptr<DriverSyncContext> PreviousContext;
    std::string profileFileName_;  // kept alive for the plug-in, which holds it by reference
};
