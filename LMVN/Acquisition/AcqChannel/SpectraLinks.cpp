/*
 * Keeps five 1-based rows, each holding a source title and the channel it resolves to, and mirrors
 * them in the profile section through a change-tracking store. Rows are loaded at construction,
 * resolved by title against the channel list, and written back after every user change. During
 * acquisition, HasNewData and CanRestartAcquisition decide whether the engine should fetch.
 * FetchSpectra then copies the linked spectra into the engine's records and clears the new-data
 * and pending flags.
 */
#include "SpectraLinks.h"

#include "AcqChannel.h"
#include "ChannelsList.h"
#include "DriversList.h"
#include "IniFile.h"

TSpectraLinks* SpectraLinks = nullptr;

const std::array<const char*, TSpectraLinks::SlotCount> TSpectraLinks::SlotNames = {
    "Main", "Non-delayed replica", "Delayed replica", "Reference", "Signal"};

TSpectraLinks::TSpectraLinks(TIniFile* profile, TChannelsList* channels, TDriversList* drivers)
    : profile_(profile), channels_(channels), drivers_(drivers)
{
    LoadProfile();
    // Whatever loading did, a freshly built instance starts with no connection pending.
    ConnectPending = false;
}

TSpectraLinks::~TSpectraLinks()
{
    // Clears the global only when it points at this instance, so destroying another one leaves it
    // alone.
    if (SpectraLinks == this) SpectraLinks = nullptr;
}

bool TSpectraLinks::Link(int row, TAcqChannel* channel)
{
    if (!validRow(row) || !channel) return false;
    rows_[static_cast<size_t>(row - 1)] = {channel->GetTitle(true), channel};
    return true;
}

bool TSpectraLinks::LinkByTitle(int row, const std::string& title)
{
    // An unknown title or a missing channel list fails and leaves the row as it was.
    TAcqChannel* c = channels_ ? channels_->FindChannel(title) : nullptr;
    if (!c) return false;
    return Link(row, c);
}

void TSpectraLinks::Unlink(int row)
{
    if (validRow(row)) rows_[static_cast<size_t>(row - 1)] = Row{};
}

void TSpectraLinks::ChannelRemoved(TAcqChannel* channel)
{
    // One channel may feed several rows; each of them goes back to None.
    for (Row& r : rows_)
        if (r.channel == channel) r = Row{};
}

void TSpectraLinks::ChannelRenamed(TAcqChannel* channel)
{
    bool linked = false;
    for (Row& r : rows_)
        if (r.channel == channel) {
            r.text = channel->GetTitle(true);
            linked = true;
        }
    // The links are kept by title: the new one goes to disk with the channel's alias.
    if (linked) SaveProfile();
}

void TSpectraLinks::SetAutoUpdate(bool on)
{
    AutoUpdate = on;
    SaveProfile();
}

TAcqChannel* TSpectraLinks::LinkedChannel(int row) const
{
    return validRow(row) ? rows_[static_cast<size_t>(row - 1)].channel : nullptr;
}

std::string TSpectraLinks::SourceText(int row) const
{
    return validRow(row) ? rows_[static_cast<size_t>(row - 1)].text : std::string();
}

bool TSpectraLinks::HasLinkedData() const
{
    for (const Row& r : rows_)
        if (r.channel && r.channel->HasData()) return true;
    return false;
}

bool TSpectraLinks::HasNewData() const
{
    // Only what a fetch can take counts: a channel without a spectrum (one that never delivered)
    // would keep the links, and with them an automatic run, waiting for ever.
    if (ConnectPending && HasLinkedData()) return true;
    // Apart from a fresh connection, nothing counts as new until the drivers report accumulation
    // complete; with no drivers list that check is skipped.
    if (drivers_ && !drivers_->IsAccumulationComplete()) return false;
    for (const Row& r : rows_)
        if (r.channel && r.channel->NewData && r.channel->HasData()) return true;
    return false;
}

std::string TSpectraLinks::WaitingText() const
{
    if (!AutoUpdate) return {};
    std::string text;
    for (int row = 1; row <= SlotCount; ++row) {
        const Row& r = rows_[static_cast<size_t>(row - 1)];
        if (!r.channel || r.channel->HasData()) continue;
        if (!text.empty()) text += "; ";
        text += std::string(SlotNames[static_cast<size_t>(row - 1)]) + " waits for " + r.channel->GetTitle(true);
    }
    return text;
}

bool TSpectraLinks::FetchSpectra(lmvn_data* records, int count)
{
    if (!records || count <= 0) return false;
    bool any = false;
    // Example: a count of 3 fills records[0..2] from rows 1 to 3, and rows 4 and 5 keep their
    // NewData flags.
    const int rows = count < SlotCount ? count : SlotCount;
    for (int i = 0; i < rows; ++i) {
        TAcqChannel* c = rows_[static_cast<size_t>(i)].channel;
        if (!c) continue;
        if (c->CopySpectrum(&records[i])) any = true;
        // The flag is cleared even when the copy fails, so a failing channel does not keep
        // reporting new data.
        c->NewData = false;
    }
    ConnectPending = false;
    return any;
}

bool TSpectraLinks::CanRestartAcquisition() const
{
    // Restart is held back only while Auto update is on and there is new data to fetch.
    return !(AutoUpdate && HasNewData());
}

void TSpectraLinks::LoadProfile()
{
    if (!profile_) return;
    for (int row = 1; row <= SlotCount; ++row) {
        const std::string title = stored_.ReadString(*profile_, Section, SlotNames[static_cast<size_t>(row - 1)], "None");
        // A missing key reads as None, so an absent section unlinks every row.
        if (title == "None")
            Unlink(row);
        else
            LinkByTitle(row, title);
    }
    AutoUpdate = stored_.ReadBool(*profile_, Section, "AutoUpdate", AutoUpdate);
}

void TSpectraLinks::SaveProfile()
{
    if (!profile_) return;
    TIniFile::Batch batch(*profile_);  // one replacement of the file at most, none when nothing changed
    for (int row = 1; row <= SlotCount; ++row)
        stored_.WriteString(*profile_, Section, SlotNames[static_cast<size_t>(row - 1)], SourceText(row));
    stored_.WriteBool(*profile_, Section, "AutoUpdate", AutoUpdate);
}

void TSpectraLinks::ConnectBtnClick()
{
    if (!validRow(SelectedRow) || !channels_) return;
    TAcqChannel* c = channels_->SelectChannel(std::string("Connect ") + SlotNames[static_cast<size_t>(SelectedRow - 1)] +
                                              " to...");
    // Null when the user picks no channel: the link and the profile stay as they were.
    if (!c) return;
    Link(SelectedRow, c);
    ConnectPending = true;
    SaveProfile();
}

void TSpectraLinks::DisconnectBtnClick()
{
    Unlink(SelectedRow);
    SaveProfile();
}

std::array<bool, TSpectraLinks::SlotCount> TSpectraLinks::RowsShown(bool shearFromReplicas, bool delayFromRef,
                                                                    bool useReference)
{
    return {true, shearFromReplicas, shearFromReplicas, delayFromRef || useReference, true};
}
