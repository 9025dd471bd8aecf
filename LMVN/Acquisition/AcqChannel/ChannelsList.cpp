/*
 * Keeps the registry of channel pointers and runs the acquisition loop on top of the drivers list.
 * Start asks the drivers to start and switches the timer on through setTimer. Each tick then runs
 * AcquisitionStep, which waits until no driver runs, checks errors, refreshes the channels, and
 * then continues an unfinished accumulation, begins a new autorun cycle, or stops. timerOn_ is the
 * running flag that IsIdle, Stop and the step share. Acquiring separates waiting for the drivers
 * from waiting for the spectra links. Both pickers build item texts and hand them to PickChannels.
 */
#include "ChannelsList.h"

#include "AcqChannel.h"
#include "DriversList.h"
#include "SpectraLinks.h"

#include <algorithm>

// The destructor clears this global only while it still points at the list being destroyed.
TChannelsList* ChannelsList = nullptr;

TChannelsList::TChannelsList(TDriversList* drivers) : drivers_(drivers) {}

TChannelsList::~TChannelsList()
{
    if (ChannelsList == this) ChannelsList = nullptr;
}

TAcqChannel* TChannelsList::Channel(int i) const
{
    // Out-of-range indices answer nullptr; for example, Channel(Count()) is null.
    return (i >= 0 && i < Count()) ? items_[static_cast<size_t>(i)] : nullptr;
}

std::string TChannelsList::ItemText(int i) const
{
    const TAcqChannel* c = Channel(i);
    return c ? c->GetTitle(true) : std::string();
}

void TChannelsList::AddChannel(TAcqChannel* channel)
{
    if (!channel) return;
    items_.push_back(channel);
    // Any addition moves the selection back to row 0, which the pickers then preselect.
    itemIndex_ = 0;
}

void TChannelsList::RemoveChannel(TAcqChannel* channel)
{
    auto it = std::find(items_.begin(), items_.end(), channel);
    if (it == items_.end()) return;
    items_.erase(it);
    // The selection becomes -1 once the last channel is gone, otherwise row 0.
    itemIndex_ = items_.empty() ? -1 : 0;
    // The links hear only of channels that were registered, because an unknown pointer returns
    // above.
    if (SpectraLinks) SpectraLinks->ChannelRemoved(channel);
}

void TChannelsList::UpdateChannelTitle(TAcqChannel* channel)
{
    if (std::find(items_.begin(), items_.end(), channel) == items_.end()) return;
    if (SpectraLinks) SpectraLinks->ChannelRenamed(channel);
}

TAcqChannel* TChannelsList::FindChannel(const std::string& title) const
{
    // Titles are compared in registration order, so of two equal titles the earlier channel wins.
    for (TAcqChannel* c : items_)
        if (c->GetTitle(true) == title) return c;
    return nullptr;
}

TAcqChannel* TChannelsList::SelectChannel(const std::string& caption)
{
    if (items_.empty() || !PickChannels) return nullptr;
    std::vector<std::string> texts;
    for (int i = 0; i < Count(); ++i) texts.push_back(ItemText(i));
    const std::vector<int> chosen = PickChannels(caption, texts, false, itemIndex_);
    if (chosen.empty()) return nullptr;
    // The dialog is modal: a channel may have gone while it was open.
    return Channel(chosen.front());
}

void TChannelsList::ShowChannels()
{
    // The channels of a driver unticked in the drivers list take no part in acquisitions: they are
    // not offered.
    std::vector<TAcqChannel*> offered;
    std::vector<std::string> texts;
    int selected = -1;
    for (int i = 0; i < Count(); ++i) {
        TAcqChannel* c = items_[static_cast<size_t>(i)];
        if (c->Module && !c->Module->Enabled) continue;
        // Maps itemIndex_ onto the offered rows. For example, itemIndex_ 2 with channel 1 skipped
        // gives row 1. A skipped selected channel leaves -1, which std::max turns into row 0.
        if (i == itemIndex_) selected = static_cast<int>(offered.size());
        offered.push_back(c);
        texts.push_back(ItemText(i));
    }
    if (offered.empty() || !PickChannels) return;
    const std::vector<int> chosen = PickChannels("View channel(s)", texts, true, std::max(selected, 0));
    std::vector<TAcqChannel*> windows;
    for (int row : chosen) {
        if (row < 0 || row >= static_cast<int>(offered.size())) continue;
        // The dialog is modal: a channel may have gone while it was open.
        TAcqChannel* c = offered[static_cast<size_t>(row)];
        if (std::find(items_.begin(), items_.end(), c) != items_.end()) windows.push_back(c);
    }
    for (TAcqChannel* c : windows)
        if (TAcqChannelView* v = c->View()) v->ShowChannel();
}

bool TChannelsList::IsIdle()
{
    // A running timer counts as busy even when no driver runs, as while autorun waits for the
    // links.
    if (timerOn_) return false;
    return !drivers_ || !drivers_->IsAnyRunning();
}

bool TChannelsList::CanStart()
{
    return IsIdle() && drivers_ && drivers_->CanStartAll();
}

bool TChannelsList::IsIdleAsReported() const
{
    if (timerOn_) return false;
    return !drivers_ || !drivers_->AnyRunningAsReported();
}

bool TChannelsList::CanStartAsReported() const
{
    return IsIdleAsReported() && drivers_ && drivers_->CanStartAllAsReported();
}

void TChannelsList::setTimer(bool on)
{
    // Setting the same state again makes no callback.
    if (timerOn_ == on) return;
    timerOn_ = on;
    if (OnTimerChanged) OnTimerChanged(on);
}

void TChannelsList::endAccumulations()
{
    for (TAcqChannel* c : items_) c->EndAccumulation();
}

bool TChannelsList::anyFetchFailed() const
{
    for (const TAcqChannel* c : items_)
        if (c->FetchFailed()) return true;
    return false;
}

bool TChannelsList::Start(bool autorun, bool newCycle)
{
    if (!CanStart()) return false;
    // Only a new cycle starts a fresh accumulation; a continuation (newCycle false) adds to the
    // current one.
    if (newCycle) drivers_->StartAccumulation();
    if (!drivers_->StartAll()) {
        // A cycle that never ran must not keep the links waiting for its result.
        endAccumulations();
        return false;
    }
    setTimer(true);
    // These flags change only after every driver started.
    Autorun = autorun;
    Acquiring = true;
    return true;
}

void TChannelsList::Stop()
{
    if (IsIdle()) return;
    // Clearing the stored text makes the next cycle report the waiting links again, even if the
    // text is unchanged.
    waitingReported_.clear();
    setTimer(false);
    Autorun = false;
    Acquiring = false;
    endAccumulations();
    if (drivers_) {
        drivers_->StopAll();
        drivers_->CheckErrors();
    }
}

void TChannelsList::Halt()
{
    waitingReported_.clear();
    setTimer(false);
    Autorun = false;
    Acquiring = false;
    endAccumulations();
}

void TChannelsList::reportWaitingLinks()
{
    const std::string text = SpectraLinks ? SpectraLinks->WaitingText() : std::string();
    // A status line goes out once per change; an empty text is stored but not sent.
    if (text == waitingReported_) return;
    waitingReported_ = text;
    if (!text.empty() && OnStatusText) OnStatusText(text);
}

void TChannelsList::AcquisitionStep()
{
    // An error box opened inside a step lets further ticks arrive before it returns.
    if (!timerOn_ || inStep_ || !drivers_) return;
    // Resets inStep_ on every return path below.
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(inStep_);

    if (Acquiring) {
        // Drivers still busy: the timer stays on and the next tick checks again.
        if (drivers_->IsAnyRunning()) return;
        // The timer must be off here, or the Start below would fail: CanStart needs IsIdle, and
        // IsIdle is false while timerOn_ is set.
        setTimer(false);
        Acquiring = false;
        if (drivers_->CheckErrors()) {
            endAccumulations();
            return;
        }
        // Only the channels of checked modules fetch now: a failure one of the others had in an
        // earlier cycle says nothing about this one.
        for (TAcqChannel* c : items_) c->ClearFetchFailed();
        drivers_->RefreshChannels(true);
        // A channel whose data could not be fetched ends the loop, as a source error does.
        if (anyFetchFailed()) {
            endAccumulations();
            return;
        }
        // An unfinished accumulation runs another cycle with newCycle false. If Start refuses
        // before trying the drivers, nothing ends the accumulations, so it is done here.
        if (!drivers_->IsAccumulationComplete()) {
            if (!Start(Autorun, false)) {
                setTimer(false);
                endAccumulations();
            }
            return;
        }
    }
    // Also reached with Acquiring false, when earlier ticks left the loop waiting for the links.
    if (!Autorun) return;
    reportWaitingLinks();
    if (!SpectraLinks || SpectraLinks->CanRestartAcquisition()) {
        setTimer(false);
        // The timer was switched off first so that CanStart inside Start can pass.
        Start(true, true);
    } else {
        // The timer keeps ticking with Acquiring false, so each later tick skips the drivers and
        // asks the links again.
        setTimer(true);
        Acquiring = false;
    }
}
