#pragma once
#include "Dialogs.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QWidget;

// Project files ("*.mvx"): everything the engine holds plus the annotation's RTF.
//
//   offset 0   16 bytes  "Morva Data File" and one NUL byte
//   offset 16  uint32    file version (2 is written; 0 and 1 are read, without annotation)
//   offset 20  ...       engine state stream (fme_save_state / fme_load_state)
//   then       uint32    annotation marker 0xFCBB0001 (version 2)
//   then       ...       the annotation as RTF, to the end of the file (version 2)
//
// All integers little-endian. The project's state (file name, the two modified flags, the backup
// and rename options) and the commands New, Open, Save and Save As live here, apart from any
// window, so that they can be tested without one; the main window forwards its commands and its
// close request here and supplies the hooks below.

namespace ProjectFormat {
inline constexpr char kSignature[16] = {'M', 'o', 'r', 'v', 'a', ' ', 'D', 'a', 't', 'a', ' ', 'F', 'i', 'l', 'e', '\0'};
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::uint32_t kAnnotationMarker = 0xFCBB0001u;
inline constexpr char kTitle[] = "Morva";
inline constexpr char kDefaultExtension[] = "MVX";
inline constexpr char kFilter[] = "Morva files (*.mvx *.MVX);;All files (*)";
} // namespace ProjectFormat

// What the project code needs from the engine and the windows. The engine hooks default to the
// engine's own calls; the window hooks default to doing nothing.
struct TProjectHooks {
    std::function<int(int fd)> SaveState;                 // fme_save_state
    std::function<int(int fd, int resetFirst)> LoadState; // fme_load_state
    std::function<void()> ResetEngine;                    // fme_reset
    // Once a project is saved: the engine's next results come from its spectra and parameters
    // alone, as reading the file will make them, not from what a live run kept (fme_start_afresh).
    std::function<void()> StartAfresh;
    std::function<bool(int fd)> WriteAnnotation;          // TAnnotation::WriteRTF
    std::function<bool(int fd)> ReadAnnotation;           // TAnnotation::ReadRTF
    // A new, empty project: draw the current view without recomputing, clear the annotation, the
    // spectra window's series and the engineering window's pages, and let the preferences dialog
    // reset the engine to the stored defaults (TReconsPrefsDlg::ResetToDefaults).
    std::function<void()> ClearWindows;
    // After the engine was reset because a project could not be read: the same as ClearWindows,
    // so that the windows and the preferences show what the engine now holds.
    std::function<void()> AfterFailedRead;
    // Right after StartAfresh: what the windows show is made again, so that they show what
    // reopening the saved file shows. A failure to make it is the saved project's and must not
    // undo the save or stop anything that runs.
    std::function<void()> ShowAfresh;
    // A project was opened: the preferences dialog takes the engine's values (EngineToControls).
    std::function<void()> AfterOpen;
    // The window title changed ("Morva" or "Morva - run1.mvx"): caption and application title.
    std::function<void(const QString&)> TitleChanged;
    // The modified flags changed (the status bar indicator).
    std::function<void(bool spectra, bool project)> ModifiedChanged;
    std::function<void(const QString&)> BeginBusy;
    std::function<void()> EndBusy;
    std::function<void()> Repaint;

    // Hooks whose engine calls are the real engine's.
    static TProjectHooks Engine();
};

class TProjectFile {
public:
    explicit TProjectFile(TProjectHooks hooks = TProjectHooks::Engine(), QWidget* dialogParent = nullptr);

    TProjectHooks& Hooks() { return hooks_; }
    void SetDialogParent(QWidget* parent) { parent_ = parent; }

    // Environment options (the main window's "CreateBackup" and "QueryRename").
    bool CreateBackup = true;
    bool QueryRename = true;

    const QString& ProjectFileName() const { return fileName_; }
    bool SpectraModified() const { return spectraModified_; }
    bool ProjectModified() const { return projectModified_; }
    bool IsUnnamed() const { return fileName_.isEmpty(); }
    const QString& Title() const { return title_; }

    void SetModified(bool spectra, bool project);
    void MarkSpectraModified() { SetModified(true, projectModified_); }
    void MarkProjectModified() { SetModified(spectraModified_, true); }
    void SetProjectFileName(const QString& name);

    // Writes the project safely: a temporary file beside the file it replaces (through a link, the
    // file the link names), flushed, then the old file kept as ".BAK" beside it (when backups are
    // on) and the new one renamed into place, with what the old one had (TReplacement). A project
    // the user may not write is not replaced. Any failure shows one error box, with the system's
    // reason, and leaves every existing file as it was. What is shown is not touched:
    // SaveProject and SaveProjectAs make it afresh (StartAfresh, ShowAfresh) once the file is in
    // place.
    bool WriteProjectFile(const QString& name);
    // Reads a project. After a failure past the header the engine is reset, so that it never holds
    // half a project. The messages for the user are shown at once, or kept in `held` (type, text)
    // for a caller that shows them once its busy state is over.
    using HeldMessages = std::vector<std::pair<MsgType, QString>>;
    bool ReadProjectFile(const QString& name, bool resetFirst, HeldMessages* held = nullptr);
    // The ".BAK" name of a project file: its extension (if any) replaced.
    static QString BackupName(const QString& name);

    bool QuerySave();
    bool SaveProject();
    bool SaveProjectAs();
    bool OpenProject();
    void NewProject();

    // The commands, with their enable rule for "&Save" and "Save &As...".
    bool CanSave() const { return !(IsUnnamed() && !spectraModified_ && !projectModified_); }
    void FileNewActionExecute(const std::function<void()>& drawCurrentView);
    bool FileOpenActionExecute(const std::function<void()>& recompute);

private:
    struct Backup;
    bool prepareBackup(const QString& name, Backup& backup);
    bool failWrite(const QString& text);
    void showSaved();
    void resetAfterFailedRead();

    TProjectHooks hooks_;
    QWidget* parent_ = nullptr;
    QString fileName_;
    QString title_ = ProjectFormat::kTitle;
    QString dialogPath_;
    bool spectraModified_ = false;
    bool projectModified_ = false;
};
