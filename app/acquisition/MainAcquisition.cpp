/*
 * Wires the acquisition objects to the main window and takes them down again. The constructor
 * makes the channels list, its window, the drivers list and the links in that order, installs a
 * channel-window factory (keeping the one it replaces) and two channel callbacks that work through
 * the hooks, then starts a 100 ms timer. The timer and the "Update links" command fetch linked
 * spectra into the hooks' staging records, put back the slot names, upload the slots in use and
 * free the records. After ShutDown every Can query answers false, every command returns at once
 * and ActionStates reports all actions off.
 */
#include "MainAcquisition.h"

#include "AcqChannelWnd.h"
#include "ChannelsList.h"
#include "ChannelsListUi.h"
#include "Dialogs.h"
#include "DriversList.h"
#include "DriversListWnd.h"
#include "SpectraLinks.h"
#include "SpectraLinksForm.h"
#include "lmvn.h"

// UpdateLinks and StopOnMakeError build their messages from these texts; the two tails begin with
// a newline, so each is appended as a line of its own.
const char* const TMainAcquisition::FetchFailedText = "Unable to get spectra from acquisition subsystem!";
const char* const TMainAcquisition::AutoUpdateDisabledText = "\nSpectraLinks Auto Update was disabled.";
const char* const TMainAcquisition::AcquisitionStoppedText = "\nData acquisition stopped.";

TMainAcquisition::TMainAcquisition(TIniFile* profile, const std::string& programFolder, Hooks hooks)
    : hooks_(std::move(hooks))
{
    // Runs before the drivers list exists, so a simulator entry written into the profile here is
    // among the drivers that FormCreate loads below.
    ListSimulatorInNewProfile(profile, programFolder);

    // Channel windows made while the drivers load report to the links only once they exist.
    SpectraLinks = nullptr;
    // The global ChannelsList points at the owned list; ShutDown clears it before the list is
    // freed, so no reader of the global meets a freed object.
    channels_ = std::make_unique<TChannelsList>();
    ChannelsList = channels_.get();
    channelsUi_ = std::make_unique<TChannelsListUi>(channels_.get(), hooks_.DialogParent);
    // SetChannelFactory answers the factory it replaces; ShutDown puts that one back.
    previousFactory_ = KAcquisitionModule::SetChannelFactory(ChannelWindowFactory());
    // Always answers SlotCount names, so a name's index is its slot: a slot the mode does not use,
    // or any slot when there are no SlotNames, gets an empty string.
    channels_->OnGetTargetNames = [this](std::vector<std::string>& names) {
        names.clear();
        for (int s = 0; s < SlotCount; ++s)
            names.emplace_back(slotInUse(s) && hooks_.SlotNames ? hooks_.SlotNames[s] : "");
    };
    // The spectrum is dropped when the main window gave no ReceiveSpectrum hook.
    channels_->OnSendSpectrum = [this](const lmvn_data* spectrum, int slot) {
        if (hooks_.ReceiveSpectrum) hooks_.ReceiveSpectrum(spectrum, slot);
    };

    // Made after the channels list, which is handed this list next; FormCreate loads the profile's
    // drivers, and their channel windows are made through the factory installed above.
    drivers_ = std::make_unique<TDriversList>(profile);
    drivers_->SetDialogParent(hooks_.DialogParent);
    channels_->SetDriversList(drivers_.get());
    drivers_->FormCreate();

    // After the drivers: the links find their channels by title.
    links_ = std::make_unique<TSpectraLinks>(profile, channels_.get(), drivers_.get());
    SpectraLinks = links_.get();

    // The timer is a member and ShutDown stops it first, so the captured this is never used after
    // teardown has begun.
    linksUpdateTimer_.setInterval(100);
    QObject::connect(&linksUpdateTimer_, &QTimer::timeout, [this] { LinksUpdateTimerTimer(); });
    linksUpdateTimer_.start();
}

TMainAcquisition::~TMainAcquisition()
{
    // ShutDown guards itself, so an explicit earlier call followed by destruction tears down only
    // once.
    ShutDown();
}

void TMainAcquisition::ShutDown()
{
    // A second call returns here; the flag set next also turns every Can query false from now on.
    if (shutDown_) return;
    shutDown_ = true;
    // Nothing may reach the objects being freed.
    linksUpdateTimer_.stop();
    // Saved while every channel is still linked: freeing the channels unlinks them.
    links_->SaveProfile();
    // Every acquisition ends before any plug-in is unloaded; Stop also ends the loop's timer.
    channels_->Stop();
    // StopAll runs after the channels stop, so no plug-in is asked to stop while a channel still
    // drives it.
    drivers_->StopAll();
    // The channel windows write their sections and leave the channels list and the links as the
    // drivers go, so both outlive the drivers list.
    drivers_->FormDestroy();
    // The channel window UI is freed before the channels list it was made with.
    drivers_.reset();
    channelsUi_.reset();
    ChannelsList = nullptr;
    channels_.reset();
    SpectraLinks = nullptr;
    links_.reset();
    // Restored last, after every channel window made by this object's factory is gone.
    KAcquisitionModule::SetChannelFactory(std::move(previousFactory_));
    previousFactory_ = nullptr;
}

bool TMainAcquisition::slotInUse(int slot) const
{
    // Without a SlotInUse hook every slot counts as in use.
    return hooks_.SlotInUse ? hooks_.SlotInUse(slot) : true;
}

void TMainAcquisition::restoreSlotNames()
{
    // Nothing happens when the main window gave no fixed names.
    if (!hooks_.SlotNames) return;
    for (int s = 0; s < SlotCount; ++s) hooks_.SourceSpectra[s].name = hooks_.SlotNames[s];
}

void TMainAcquisition::LinksUpdateTimerTimer()
{
    // A tick can still arrive after teardown has begun; it then does nothing.
    if (shutDown_ || !links_) return;
    // The fetch needs all three: auto update ticked, at least one linked channel, and new data in
    // one of them.
    if (links_->AutoUpdate && links_->HasLinkedData() && links_->HasNewData()) UpdateLinks();
}

void TMainAcquisition::UpdateLinks()
{
    // The timer goes on firing while a box of this operation is open.
    if (updating_ || shutDown_ || !hooks_.SourceSpectra) return;
    // Sets updating_ for the whole update and clears it on every way out of the scope, so a tick
    // that comes while an error box is open returns at once.
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(updating_);

    lmvn_data* records = hooks_.SourceSpectra;
    // Every name is cleared before the fetch; restoreSlotNames puts the fixed names back on both
    // paths.
    for (int s = 0; s < SlotCount; ++s) records[s].name = nullptr;
    const bool fetched = links_->FetchSpectra(records, SlotCount);
    // Applied before restoreSlotNames, which would overwrite the calibration name the fetch left
    // in the last record.
    if (fetched) {
        // The signal record now carries its channel's delay calibration name.
        if (hooks_.ApplyDelayCalibration) hooks_.ApplyDelayCalibration(&records[SlotCount - 1]);
        restoreSlotNames();
        // Only slots that the current mode uses and whose record holds data are uploaded;
        // UploadSpectrum reports its own failures.
        for (int s = 0; s < SlotCount; ++s)
            if (slotInUse(s) && lmvn_hasdata(&records[s]) && hooks_.UploadSpectrum) hooks_.UploadSpectrum(&records[s], s);
    } else {
        // The records keep their slot names between uploads, also after a fetch that failed.
        restoreSlotNames();
        QString text = FetchFailedText;
        // Switching automatic update off stops the timer from retrying and raising the same box
        // again every 100 ms.
        if (links_->AutoUpdate) {
            links_->AutoUpdate = false;
            text += AutoUpdateDisabledText;
        }
        ShowError(text, hooks_.DialogParent);
    }
    // Runs on both paths, before any presentation is made.
    lmvn_free(records, SlotCount);
    // Making needs both hooks and a true modified flag; with no SpectraModified hook nothing is
    // made.
    if (hooks_.SpectraModified && hooks_.SpectraModified() && hooks_.MakeAfterUpload) hooks_.MakeAfterUpload();
}

QString TMainAcquisition::StopOnMakeError(const QString& failure)
{
    // The text comes back unchanged after shutdown, with automatic update off, or when no
    // acquisition runs.
    if (shutDown_ || !links_->AutoUpdate || !channels_->IsRunning()) return failure;
    channels_->Stop();
    return failure + AcquisitionStoppedText;
}

bool TMainAcquisition::CanStart()
{
    return !shutDown_ && channels_->CanStart();
}

void TMainAcquisition::Start()
{
    // The first argument to Start is the only one that differs from Autorun's call.
    if (CanStart()) channels_->Start(false, true);
}

void TMainAcquisition::Autorun()
{
    if (CanStart()) channels_->Start(true, true);
}

bool TMainAcquisition::CanStop() const
{
    return !shutDown_ && channels_->IsRunning();
}

void TMainAcquisition::Stop()
{
    if (CanStop()) channels_->Stop();
}

bool TMainAcquisition::CanResetAll()
{
    return !shutDown_ && channels_->IsIdle();
}

void TMainAcquisition::ResetAll()
{
    if (CanResetAll()) drivers_->ResetAll(true);
}

bool TMainAcquisition::CanConfigureDrivers()
{
    return !shutDown_ && channels_->IsIdle();
}

void TMainAcquisition::ConfigureDrivers()
{
    if (!CanConfigureDrivers()) return;
    TDriversListForm form(drivers_.get(), hooks_.DialogParent);
    form.exec();
}

bool TMainAcquisition::CanSetupLinks()
{
    return !shutDown_ && channels_->IsIdle();
}

void TMainAcquisition::SetupLinks()
{
    if (!CanSetupLinks()) return;
    TSpectraLinksForm form(links_.get(), hooks_.DialogParent);
    form.exec();
}

bool TMainAcquisition::CanUpdateLinks() const
{
    return !shutDown_ && links_->HasLinkedData();
}

bool TMainAcquisition::CanViewChannels() const
{
    return !shutDown_ && channels_->Count() > 0;
}

void TMainAcquisition::ViewChannels()
{
    if (CanViewChannels()) channels_->ShowChannels();
}

// Built once on the first call and shared by every caller; Execute is a member pointer that the
// main window calls on its TMainAcquisition.
const std::vector<TMainAcquisition::Command>& TMainAcquisition::Commands()
{
    static const std::vector<Command> commands = {
        {"AcqStartAction", &TMainAcquisition::Start},
        {"AcqAutorunAction", &TMainAcquisition::Autorun},
        {"AcqStopAction", &TMainAcquisition::Stop},
        {"AcqResetAllAction", &TMainAcquisition::ResetAll},
        {"DriversListAction", &TMainAcquisition::ConfigureDrivers},
        {"ReconsSetupLinksAction", &TMainAcquisition::SetupLinks},
        {"ReconsUpdateLinksAction", &TMainAcquisition::UpdateLinks},
        {"ViewChannelAction", &TMainAcquisition::ViewChannels},
    };
    return commands;
}

std::vector<std::pair<const char*, bool>> TMainAcquisition::ActionStates()
{
    // After ShutDown the objects asked below are freed, so every action is reported off without
    // touching them.
    if (shutDown_) {
        std::vector<std::pair<const char*, bool>> off;
        for (const Command& c : Commands()) off.emplace_back(c.Action, false);
        return off;
    }
    // One poll of the drivers serves every rule that asks whether the acquisition is idle.
    const bool idle = channels_->IsIdle();
    // Start and Autorun share one rule: the channels idle and every driver able to start.
    const bool canStart = idle && drivers_->CanStartAll();
    return {
        {"AcqStartAction", canStart},
        {"AcqAutorunAction", canStart},
        {"AcqStopAction", channels_->IsRunning()},
        {"AcqResetAllAction", idle},
        {"DriversListAction", idle},
        {"ReconsSetupLinksAction", idle},
        {"ReconsUpdateLinksAction", links_->HasLinkedData()},
        {"ViewChannelAction", channels_->Count() > 0},
    };
}
