#pragma once
// The links between the engine's five spectrum slots and the channels that feed them, kept in the
// profile by channel title. No widgets: the links window shows and edits the rows.
#include "IniChanges.h"

#include <array>
#include <string>

class TAcqChannel;
class TChannelsList;
class TDriversList;
class TIniFile;
struct lmvn_data;

class TSpectraLinks {
public:
    static constexpr int SlotCount = 5;
    // Row r (1..5) is slot r-1; these are its names and its profile keys.
    static const std::array<const char*, SlotCount> SlotNames;
    static constexpr char Section[] = "SpectraLinks.Classic";

    // Reads the links from the profile (not owned; may be null).
    TSpectraLinks(TIniFile* profile, TChannelsList* channels, TDriversList* drivers);
    ~TSpectraLinks();
    TSpectraLinks(const TSpectraLinks&) = delete;
    TSpectraLinks& operator=(const TSpectraLinks&) = delete;

    bool Link(int row, TAcqChannel* channel);
    bool LinkByTitle(int row, const std::string& title);
    void Unlink(int row);
    void ChannelRemoved(TAcqChannel* channel);
    void ChannelRenamed(TAcqChannel* channel);

    // The channel of row 1..5 (null: none) and the text of its source column.
    TAcqChannel* LinkedChannel(int row) const;
    std::string SourceText(int row) const;

    bool HasLinkedData() const;
    bool HasNewData() const;
    // Copies every linked channel's spectrum into records[row - 1] for rows 1..min(5, count).
    bool FetchSpectra(lmvn_data* records, int count);
    bool CanRestartAcquisition() const;
    // With "Auto update" on: which slots wait for a linked channel that has no spectrum to give,
    // as "Signal waits for Device:Camera<1>" (several joined by "; "); empty when none does.
    std::string WaitingText() const;

    void LoadProfile();
    void SaveProfile();

    // The "Connect..." and "Disconnect" buttons on the selected row, and the "Auto update" check
    // box: each change is in the profile on disk at once, so a program that is killed or crashes
    // still has the links at its next start. (Closing channels at the program's end leaves the
    // profile alone: the main window saves the links before it ends the drivers.)
    void ConnectBtnClick();
    void DisconnectBtnClick();
    void SetAutoUpdate(bool on);
    int SelectedRow = 1;

    // Which rows the reconstruction settings use: the replicas only when the shear comes from them,
    // the reference only when the delay comes from it or it corrects the phase.
    static std::array<bool, SlotCount> RowsShown(bool shearFromReplicas, bool delayFromRef, bool useReference);

    bool AutoUpdate = false;     // the "Auto update" check box
    bool ConnectPending = false; // a link was made since the last fetch

private:
    struct Row {
        std::string text = "None";
        TAcqChannel* channel = nullptr;
    };
    static bool validRow(int row) { return row >= 1 && row <= SlotCount; }

    TIniFile* profile_;
    // The links as this instance read or last wrote them: a save stores only the rows changed here.
    TIniChanges stored_;
    TChannelsList* channels_;
    TDriversList* drivers_;
    std::array<Row, SlotCount> rows_;
};

// The program's links, made by the main window after the drivers list.
extern TSpectraLinks* SpectraLinks;
