#pragma once
// The acquisition module: one data source that can be reset, set up, started, stopped and polled,
// and that delivers samples for a fixed set of numbered channels, each shown by a channel window.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class TIniFile;
struct lmvn_data;
class KAcquisitionModule;

enum AcqState : uint8_t { asInvalid = 0, asReady = 1, asRunning = 2, asError = 3 };

enum AcqOperation : int { aoReset = 0, aoSetup = 1, aoReconfigure = 2, aoStart = 3, aoStop = 4, aoGetData = 5 };

enum ChannelSourceKind : uint8_t { skDevice = 0, skFile = 1, skPreprocessor = 2 };

// What a module needs from the window of one of its channels. The channel window derives from it;
// the module owns its windows and deletes them through this interface.
class KAcqChannel {
public:
    virtual ~KAcqChannel() = default;
    // Reads (LoadProfile) or writes (SaveProfile) the channel's profile section; DiscardProfile is
    // the module being dropped without keeping its channels' settings, and writes nothing.
    virtual void LoadProfile(TIniFile* profile) = 0;
    virtual void SaveProfile(TIniFile* profile) = 0;
    virtual void DiscardProfile(TIniFile* profile) = 0;
    // Shows the module's status and, with fetchData, fetches and processes the channel's data.
    virtual void Refresh(bool fetchData) = 0;
    // Begins a new accumulation cycle.
    virtual void StartAccumulation() = 0;
    virtual int AccumulationsLeft() const = 0;
};

// Makes the window of channel `index` of `module`; null when it cannot. The program installs the
// real one (channel windows); without one, modules have no channel windows.
using KChannelFactory =
    std::function<std::unique_ptr<KAcqChannel>(KAcquisitionModule* module, int index, const std::string& sourceName,
                                               ChannelSourceKind kind)>;

class KAcquisitionModule {
public:
    // The factory every module uses from then on; returns the previous one.
    static KChannelFactory SetChannelFactory(KChannelFactory factory);

    KAcquisitionModule(std::string moduleName, TIniFile* profile, std::string libraryPath);
    virtual ~KAcquisitionModule();
    KAcquisitionModule(const KAcquisitionModule&) = delete;
    KAcquisitionModule& operator=(const KAcquisitionModule&) = delete;

    // Saves (discard false) or drops (discard true) the channels' profiles and destroys the module.
    // The one way to end a module: `delete` skips the channel profiles.
    virtual void Release(bool discard);

    virtual std::string GetName() const;
    virtual int GetChannelCount() const;
    virtual std::string GetStatusText() const;
    virtual bool CanDo(AcqOperation op);
    virtual void Reset();
    virtual void Setup(QWidget* parent);
    virtual bool Start();
    virtual bool Stop();
    virtual bool GetChannelData(int channel, lmvn_data* data) = 0;
    virtual void UpdateStatus();
    virtual void SaveChannels();
    virtual void DiscardChannels();

    // Polls the source once and answers the state that results.
    AcqState GetState();
    // The state as last seen, without a poll.
    AcqState CurrentState() const { return State.load(); }

    bool AddChannel(ChannelSourceKind kind, const std::string& sourceName, int index);
    bool DeleteChannel(int index);
    void DeleteChannels();
    void RefreshChannels(bool fetchData);
    void StartAccumulation();
    bool IsAccumulationComplete() const;

    // The channel window at `index`, or null (also for a hole in the table).
    KAcqChannel* Channel(int index) const;
    int ChannelSlots() const { return static_cast<int>(Channels.size()); }

    const std::string& ModuleName() const { return moduleName_; }
    const std::string& LibraryPath() const { return libraryPath_; }
    TIniFile* Profile() const { return profile_; }

    // Takes part in acquisitions; a copy of the drivers list's check box.
    bool Enabled = false;

protected:
    // Written from a source's callback thread as well as the window thread.
    std::atomic<AcqState> State{asInvalid};
    std::string moduleName_;
    std::vector<std::unique_ptr<KAcqChannel>> Channels;

private:
    std::string libraryPath_;
    TIniFile* profile_;
};
