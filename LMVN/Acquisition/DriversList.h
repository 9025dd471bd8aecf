#pragma once
// The drivers list: the loaded source drivers in list order, each with its check box, kept in the
// profile's "DriversList" section; and the operations that drive all checked drivers together.
// The window (DriversListWnd.h) shows and edits it.
#include "CommaText.h"
#include "DriverModule.h"
#include "DynLib.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class TIniFile;

// One entry of the profile's "DriversList" section: a plug-in's path and its check box.
struct TDriverEntry {
    std::string path;
    bool enabled = false;
    bool operator==(const TDriverEntry&) const = default;
};

// The entries the profile lists, in index order: the "Driver%u" keys that exist below
// "DriversCount", each read as comma text (the path, then "1" when checked); an entry without a
// path is left out, one without a second item is unchecked.
std::vector<TDriverEntry> ReadDriverEntries(const TIniFile& profile);


class TDriversList {
public:
    // Plug-ins listed by their file name alone are looked up in `programFolder`.
    explicit TDriversList(TIniFile* profile, std::string programFolder = ExecutableFolder());
    ~TDriversList();  // FormDestroy
    TDriversList(const TDriversList&) = delete;
    TDriversList& operator=(const TDriversList&) = delete;

    // Loads every driver the profile lists. Drivers that fail to load are dropped.
    void FormCreate();
    // The program's end: stops any acquisition and unloads every driver, writing its channels'
    // sections. Each plug-in's Stop and Done get EndBound to return; one that does not is named in
    // an error box and left loaded. Answers the file names of those plug-ins.
    std::vector<std::string> FormDestroy();
    // Whether a plug-in said after its last Done (at its removal, or at the program's end) that it
    // holds settings no store put on disk: they are lost. A plug-in loaded again after a Done that
    // lost settings stores them at its next store, and counts by its later Done.
    bool SettingsLost() const;
    // How long a plug-in's last calls may take at the program's end.
    static inline std::chrono::milliseconds EndBound{5000};
    // Whether EndBound has passed for a module's last calls; unset, the steady clock tells. A test
    // answers from what it controls (the plug-in it made hang is inside its hang), so that whether
    // a plug-in is given up on never depends on how fast the machine runs.
    static inline std::function<bool(const KDriverModule& module)> EndBoundPassed;

    int Count() const { return static_cast<int>(items_.size()); }
    KDriverModule* GetModule(int index) const;
    std::string ItemPath(int index) const;
    bool IsChecked(int index) const;

    // A plug-in in the program's folder is listed by its file name, any other by its path.
    bool LoadDriver(const std::string& path, bool enabled);
    void UnloadDriver(int index, bool discard);
    void SaveProfile();
    void UpdateEnabledFlags();
    void UpdateStatusLine();

    // The selected row (-1 none) and what the window shows for it.
    int Selection() const { return selection_; }
    void Select(int index);
    const std::string& StatusLine() const { return statusLine_; }
    bool RemoveEnabled() const { return removeEnabled_; }
    bool ResetEnabled() const { return resetEnabled_; }
    bool SetupEnabled() const { return setupEnabled_; }
    bool ReconfigureEnabled() const { return reconfigureEnabled_; }

    bool ResetModule(int index);
    bool ResetAll(bool enabledOnly);
    bool SetupModule(int index);
    bool ReconfigureModule(int index);

    // The user's edits in the window.
    void SetChecked(int index, bool checked);  // check box clicked: flags and profile
    bool MoveUp();
    bool MoveDown();

    // Acquisition.
    bool CanStartAll();
    void BuildEventArray();
    void FreeEventArray();
    bool StartAll();
    void StopAll();
    bool IsAnyRunning();
    bool CheckErrors();
    void RefreshChannels(bool fetchData);
    void StartAccumulation();
    bool IsAccumulationComplete();

    // The same questions answered from the states the modules last reported (through their events
    // and the acquisition loop's polls), without asking any plug-in and without side effects: for
    // the commands' enable rules, which run all the time.
    bool CanStartAllAsReported() const;
    bool AnyRunningAsReported() const;

    // The barrier of the acquisition that runs (null otherwise).
    std::shared_ptr<DriverBarrier> EventArray() const { return barrier_; }
    int EventCount() const { return barrier_ ? barrier_->Count() : 0; }

    // The parent of the plug-ins' setup dialogs: the main window, and the drivers window while it
    // is open. A plug-in refuses to show its dialog without one.
    void SetDialogParent(QWidget* parent) { dialogParent_ = parent; }
    QWidget* DialogParent() const { return dialogParent_; }
    // Called whenever the list, the selection or the status line changed.
    std::function<void()> OnChanged;

private:
    struct Item {
        std::string path;
        KDriverModule* module = nullptr;  // owned; ended through Release
        bool checked = false;
    };
    std::vector<KDriverModule*> checkedModules() const;
    void changed();

    TIniFile* profile_;
    std::string programFolder_;
    std::vector<Item> items_;
    int selection_ = -1;
    std::string statusLine_;
    bool removeEnabled_ = false, resetEnabled_ = false, setupEnabled_ = false, reconfigureEnabled_ = false;
    std::shared_ptr<DriverBarrier> barrier_;
    QWidget* dialogParent_ = nullptr;
    std::map<std::string, bool> settingsLost_;  // by the path as listed: what the last Done said
};

// The simulator's file, beside the program.
inline constexpr char SimulatorPluginFile[] = "libsimulator.so";

// For a first start: lists the simulator, enabled, in a profile that lists no drivers yet, so that
// a new user can start an acquisition at once. Does nothing when the profile already has a
// "DriversList" section or the simulator is not in `programFolder`. True when it wrote the entry.
bool ListSimulatorInNewProfile(TIniFile* profile, const std::string& programFolder);
