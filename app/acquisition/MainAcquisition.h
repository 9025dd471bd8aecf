#pragma once
// The acquisition side of the main window: the channels list, the drivers list and the spectra links
// it owns, the links timer that carries newly acquired spectra into the engine's slots, the
// acquisition commands with their enable rules, and the order in which all of it is made and ended.
// What only the main window has (its staging records, the upload into the engine, making the
// presentations, the modified flags, the parent of dialogs) comes in through hooks.
#include "AcqModule.h"

#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QWidget;
class TChannelsList;
class TChannelsListUi;
class TDriversList;
class TIniFile;
class TSpectraLinks;
struct lmvn_data;

class TMainAcquisition {
public:
    static constexpr int SlotCount = 5;

    struct Hooks {
        // The five staging records, in the engine's slot order, and the fixed names they carry
        // between uploads. Both are the main window's and outlive this object.
        lmvn_data* SourceSpectra = nullptr;
        const char* const* SlotNames = nullptr;
        // Whether the current reconstruction mode uses the slot.
        std::function<bool(int slot)> SlotInUse;
        // Orders the record by x and hands its data to the engine's slot; reports its own failure.
        std::function<bool(lmvn_data* record, int slot)> UploadSpectrum;
        // A channel sends its spectrum to one slot; the main window works on a copy.
        std::function<void(const lmvn_data* record, int slot)> ReceiveSpectrum;
        // Applies the delay calibration named by the signal record; left empty while there is no
        // delay calibration database, and the lookup is then skipped.
        std::function<void(const lmvn_data* signal)> ApplyDelayCalibration;
        // After spectra were uploaded: make all presentations (or recompute the current view) and
        // redraw, reporting failures as the main window does.
        std::function<void()> MakeAfterUpload;
        // The main window's spectra-modified flag.
        std::function<bool()> SpectraModified;
        // Parent of the acquisition windows and of the plug-ins' setup dialogs.
        QWidget* DialogParent = nullptr;
    };

    // Made after the profile is open and the engine initialised. Lists the simulator in a profile
    // that lists no drivers yet when it lies in `programFolder`, then makes the channels list,
    // installs the channel windows and the two callbacks, loads the drivers the profile lists,
    // restores the links and starts the links timer.
    TMainAcquisition(TIniFile* profile, const std::string& programFolder, Hooks hooks);
    // Runs ShutDown when it has not run.
    ~TMainAcquisition();
    TMainAcquisition(const TMainAcquisition&) = delete;
    TMainAcquisition& operator=(const TMainAcquisition&) = delete;

    // Stops the links timer, saves the links, stops every acquisition and only then unloads the
    // plug-ins; frees the drivers list (its channel windows write their sections and leave the
    // channels list and the links), the channels list and last the links. Runs once.
    void ShutDown();
    bool IsShutDown() const { return shutDown_; }

    // The links timer's tick (every 100 ms): with "Auto update" ticked and new data in a linked
    // channel, UpdateLinks.
    void LinksUpdateTimerTimer();
    // "Update links": the linked channels' spectra into the staging records and on into the slots
    // in use, then MakeAfterUpload when the spectra changed.
    void UpdateLinks();

    // To be called by the main window's make-result report when it shows a failure: with automatic
    // link update on and an acquisition running, stops it so the failure is not repeated by the
    // next acquisition, and answers the text with "\nData acquisition stopped." appended.
    QString StopOnMakeError(const QString& failure);

    // Commands: each Execute checks its own enable rule again.
    bool CanStart();
    void Start();   // "Start": one acquisition cycle
    void Autorun(); // "Autorun": cycles in a loop
    bool CanStop() const;
    void Stop();
    bool CanResetAll();
    void ResetAll();
    bool CanConfigureDrivers();
    void ConfigureDrivers(); // the drivers list window, modal
    bool CanSetupLinks();
    void SetupLinks(); // the spectra links window, modal
    bool CanUpdateLinks() const;
    bool CanViewChannels() const;
    void ViewChannels(); // the "View channel(s)" picker

    // The main window's actions these commands serve, by action name.
    struct Command {
        const char* Action;
        void (TMainAcquisition::*Execute)();
    };
    static const std::vector<Command>& Commands();
    // The enabled state of each action of Commands(), for the main window's idle update. Polls the
    // drivers once for all of them.
    std::vector<std::pair<const char*, bool>> ActionStates();

    TChannelsList* Channels() const { return channels_.get(); }
    TDriversList* Drivers() const { return drivers_.get(); }
    TSpectraLinks* Links() const { return links_.get(); }
    TChannelsListUi* ChannelsUi() const { return channelsUi_.get(); }
    QTimer& LinksUpdateTimer() { return linksUpdateTimer_; }

    // The text of a failed fetch from the links, and what is added when automatic update is
    // switched off because of it.
    static const char* const FetchFailedText;
    static const char* const AutoUpdateDisabledText;
    static const char* const AcquisitionStoppedText;

private:
    bool slotInUse(int slot) const;
    void restoreSlotNames();

    Hooks hooks_;
    std::unique_ptr<TChannelsList> channels_;
    std::unique_ptr<TChannelsListUi> channelsUi_;
    std::unique_ptr<TDriversList> drivers_;
    std::unique_ptr<TSpectraLinks> links_;
    KChannelFactory previousFactory_;
    QTimer linksUpdateTimer_;
    bool updating_ = false;
    bool shutDown_ = false;
};
