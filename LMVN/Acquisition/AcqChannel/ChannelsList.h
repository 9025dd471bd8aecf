#pragma once
// The registry of every channel of every module, the two channel pickers, the acquisition loop
// that the 100 ms acquisition timer drives, and the two callbacks through which a channel talks to
// the main window. No widgets: the "Channels" dialog and the timer are attached through PickChannels
// and OnTimerChanged.
#include <functional>
#include <string>
#include <vector>

class TAcqChannel;
class TDriversList;
class TSpectraLinks;
struct lmvn_data;

class TChannelsList {
public:
    explicit TChannelsList(TDriversList* drivers = nullptr);
    ~TChannelsList();
    TChannelsList(const TChannelsList&) = delete;
    TChannelsList& operator=(const TChannelsList&) = delete;

    void SetDriversList(TDriversList* drivers) { drivers_ = drivers; }
    TDriversList* DriversList() const { return drivers_; }

    // The registry, in the order the channels registered; item text = the title with alias.
    int Count() const { return static_cast<int>(items_.size()); }
    TAcqChannel* Channel(int i) const;
    std::string ItemText(int i) const;
    int ItemIndex() const { return itemIndex_; }  // the selected item, -1 none
    void AddChannel(TAcqChannel* channel);
    void RemoveChannel(TAcqChannel* channel);
    void UpdateChannelTitle(TAcqChannel* channel);
    // The first channel whose title with alias is exactly `title`.
    TAcqChannel* FindChannel(const std::string& title) const;

    // Pickers on the "Channels" dialog.
    TAcqChannel* SelectChannel(const std::string& caption);
    void ShowChannels();
    // Shows the dialog with `caption` and the item texts, `selected` preselected; answers the rows
    // chosen with OK (empty for anything else). Without a picker nothing is chosen.
    using Picker = std::function<std::vector<int>(const std::string& caption, const std::vector<std::string>& items,
                                                  bool multiple, int selected)>;
    Picker PickChannels;

    // Installed by the main window: the names of the five engine slots, and handing a spectrum to
    // slot 0..4 (the main window copies it).
    std::function<void(std::vector<std::string>& names)> OnGetTargetNames;
    std::function<void(const lmvn_data* spectrum, int slot)> OnSendSpectrum;
    // Installed by the main window: a line for its status bar about the acquisition.
    std::function<void(const std::string& text)> OnStatusText;

    // Acquisition control.
    bool IsRunning() const { return timerOn_; }
    bool IsIdle();
    bool CanStart();
    bool Start(bool autorun, bool newCycle);
    void Stop();
    // Ends the loop without asking the modules anything: the program is ending, and the drivers
    // list ends the plug-ins within its bound.
    void Halt();
    // IsIdle and CanStart from the states the modules last reported: no plug-in is asked and
    // nothing is stopped. For enable rules.
    bool IsIdleAsReported() const;
    bool CanStartAsReported() const;
    // The acquisition timer's tick.
    void AcquisitionTimerTimer() { AcquisitionStep(); }
    void AcquisitionStep();

    bool Autorun = false;
    bool Acquiring = false;
    // Called whenever the acquisition timer is switched on or off; the window's timer follows it.
    std::function<void(bool on)> OnTimerChanged;

private:
    void setTimer(bool on);
    // Ends the accumulation of every channel: a cycle that was stopped or never started.
    void endAccumulations();
    bool anyFetchFailed() const;
    // Shows which slots wait for channels that have nothing to give, once per change.
    void reportWaitingLinks();

    TDriversList* drivers_;
    std::vector<TAcqChannel*> items_;
    int itemIndex_ = -1;
    bool timerOn_ = false;
    bool inStep_ = false;
    std::string waitingReported_;
};

// The program's channels list, made by the main window at start-up; channels register with it.
extern TChannelsList* ChannelsList;
