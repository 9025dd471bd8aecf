#pragma once
#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "IniChanges.h"
#include "StartupRules.h"

#include "lmvn.h"
#include "AxisParamsDlg.h"
#include "ChartCommands.h"

class QAction;
class QActionGroup;
class QDockWidget;
class QLabel;
class QMenu;
class QPrinter;
class QTimer;
class QToolBar;
class TIniFile;
class TReconsEngine;
class TSpectra;
class TEngineering;
class TAnnotation;
class TImportASCII;
class TChart;
class TResultChart;
class TProjectFile;
class TDriversList;
class TChannelsListUi;

// The main window: owner of the profile, the engine's staging side, the dockable tool windows and
// every command of the menus and tool bars.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    struct Params {
        std::string programPath;      // the profile sits beside it
        QStringList arguments;        // the command line after the program name
        TReconsEngine* engine = nullptr; // not owned; null: the program runs without reconstruction
        // The project reader, needed already by the command line; null: no project can be read.
        std::function<bool(const QString& name, bool resetFirst)> readProjectFile;
    };

    // Opens the profile (raises EBadConfig for a wrong version before any window exists), then
    // initialises the engine, creates the owned windows, restores the settings and handles the
    // command line. When the command line ends the program, EndRequested() is true afterwards.
    explicit TMainForm(const Params& params, QWidget* parent = nullptr);
    ~TMainForm() override;

    static constexpr int SlotCount = 5;
    // The slots' names, in the engine's slot order; they never change.
    static const char* const SlotNames[SlotCount];

    // Start-up and shut-down.
    void InitEngine();
    void DoneEngine();
    void ProcessCommandLine();
    bool FormCloseQuery();
    void ShutDown();
    bool EndRequested() const { return endRequested_; }
    // Non-zero also when the run lost something the user set: a change that no store had put on
    // disk when the run ended (a store that failed and was made good later lost nothing).
    int ExitStatus() const;

    // Docking layout and tool bars.
    void RestoreToolBar(const std::string& key, QToolBar* bar);
    void SaveToolBar(const std::string& key, QToolBar* bar);
    void RestoreDockPanel(const std::string& panelName, Qt::DockWidgetArea panel, bool vertical);
    void SaveDockPanel(const std::string& panelName, Qt::DockWidgetArea panel, int size);
    void ShowDockPanel(Qt::DockWidgetArea panel, bool show, QDockWidget* client);
    QStringList DockPanelClients(Qt::DockWidgetArea panel) const;
    bool DockPanelOpen(Qt::DockWidgetArea panel) const;
    // Height of a top or bottom panel, width of a side panel; 1 when collapsed.
    int DockPanelSize(Qt::DockWidgetArea panel) const;
    QDockWidget* DockClient(const QString& name) const;

    // Reconstruction commands.
    // Staging records: spectra pass through them on their way into the engine's slots and hold no
    // data in between. Their names are the slot names.
    lmvn_data SourceSpectra[SlotCount];
    bool UploadSpectrum(lmvn_data* record, int slot);
    // A copy of the record goes to the slot; the caller keeps its record.
    void ReceiveSpectrum(const lmvn_data* record, int slot);
    bool SlotInUse(int slot) const;
    // Whether any slot of the engine holds a spectrum.
    bool HoldsSpectra() const;
    QStringList GetSlotNames() const;
    bool ComputeSpectrumParams(int slot);
    bool ComputeDelay();
    bool ComputeShear();
    bool ComputeResolution();
    bool ComputeSidebandFilter();
    bool ComputeSignalFourier();
    bool ComputeReferenceFourier();
    bool ComputeSignalPhaseDiffs();
    bool ComputeReferencePhaseDiffs();
    bool ComputeComplexSpectrum();
    bool MakeAll();
    bool MakeTimeDomain();
    bool MakeSpectralDomain();
    bool MakeAutocorrelation();
    void Recompute();
    void RedrawWindows();
    void ShowCurrentView(bool recompute);
    // After an upload: make all or recompute the current view, only when `uploaded` (a command that
    // brought no new spectrum would show the last failure again).
    void RefreshAfterUpload(bool uploaded);
    void ReportMakeResult(const char* failure);
    void SetStatusText(const QString& text);
    void BeginBusy(const QString& text);
    void EndBusy();
    // The project owns its file name and modified flags; these are its.
    void SetModified(bool spectra, bool project);
    void MarkSpectraModified();
    void MarkProjectModified();
    bool SpectraModified() const;
    bool ProjectModified() const;
    QString ProjectFileName() const;

    // Views and units.
    int CurrentView() const; // 1 time, 2 spectral, 3 autocorrelation
    void SetCurrentView(int view);
    void SetSpecUnits(int units);

    // The result chart has something to print, copy or export.
    bool ChartHasData() const;
    TChart* Chart1 = nullptr;
    TResultChart* ResultChart = nullptr;
    // The left, bottom and right axis of each view: time, spectral, autocorrelation.
    TAxisParams ViewAxes[9];
    void InitViewAxes();
    void StoreViewAxes(int view);
    void RestoreViewAxes(int view);
    // The acquisition objects: the drivers list is owned here; the channels list and the spectra
    // links are the acquisition modules' global objects, created and freed here.
    TDriversList* DriversList = nullptr;
    // Takes the linked channels' spectra into the slots (the "Update links" command and the timer).
    void UpdateLinks();
    // When the delay comes from calibration data: the engine takes the coefficients of the delay
    // calibration of that name (case ignored); a name the database does not hold changes nothing.
    void ApplyDelayCalibration(const char* name);
    // The project file, its name and the save prompts.
    std::unique_ptr<TProjectFile> Project;

    // Sets the enabled states and check marks of the commands; runs whenever the window is idle.
    void UpdateActions();

    QAction* Action(const QString& name) const;
    QToolBar* ToolBar(const QString& name) const;
    QString StatusText() const;
    QString ModifiedText() const;
    TIniFile* Profile() const { return profile_.get(); }
    // The printer that "Print Setup..." prepares and every print job uses.
    QPrinter* Printer() const { return printer_.get(); }
    QString ProfilePath() const;

    // The project files' services.
    std::function<bool()> QuerySave;                                   // project files
    std::function<bool(const QString& name, bool resetFirst)> ReadProjectFile; // project files

    // The settings of the window, public like the form's fields.
    bool AutoMakeAll = false;
    bool ShowMakeErrorDlg = true;
    bool TruncPhase = true;
    bool QueryRename = true;
    int SpecUnits = 2;
    bool RestoringDocks = false;
    bool CreateBackup = true;
    bool ScreenResPrint = true;
    bool CopyChartAsBitmap = false;
    bool EngineeringMode = false;

    TAnnotation* Annotation = nullptr;
    // The import window, created by the program's entry; the main window does not own it.
    TImportASCII* ImportASCII = nullptr;
    void ImportSpectra();
    TSpectra* Spectra = nullptr;
    TEngineering* Engineering = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBars();
    void CreateDockShells();
    // What the chart commands need of the main window, for its own chart and the tool windows'.
    TChartCommandEnv ChartEnv();
    void CreateDelayDatabase();
    void CreateSensitivityDatabase();
    // What the channel windows take from the program: the two databases, the chart preferences
    // and the delay selection.
    void ConnectChannelWindows();
    void CreateStatusBar();
    void StartUp();
    void ReadMainWindowPlace();
    void ReadMainWindowSettings();
    void WriteMainWindowSettings();
    // The settings the user chooses (units, view, chart options, environment flags), without the
    // window's place: those that changed since this instance read or wrote them.
    void WriteUserSettings();
    // The same on disk at once, in one replacement of the profile at most: a program that is
    // killed or crashes keeps what the user chose.
    void StoreUserSettings();
    void ApplyToolBarPlaces();
    void ShowDockClient(QDockWidget* dock);
    void DockDropped(QDockWidget* dock, Qt::DockWidgetArea area);
    void SwitchView(int view);
    void ChartPopupAboutToShow();
    void EndApplication(int status);
    void ShowModified(bool spectra, bool project);
    void ApplyChartOptions();
    void CreateProject();
    bool Step(int request, int slot = 0);
    const char* GuardedMake(int request, const char* fpText, bool beep);
    QList<QDockWidget*> DockedClients(Qt::DockWidgetArea panel) const;

    // The program's folder: the driver modules look up plug-ins listed without a folder there,
    // and the profile and the databases live there.
    std::string programFolder_;
    // The folder takes no files (a read-only copy of the program): the user is told at the start,
    // and the run stores nothing there.
    std::string keepNothingReason_;
    bool keepNothing_ = false;
    std::unique_ptr<TIniFile> profile_;
    // The main window's keys as this instance read or last wrote them: its writes store only what
    // its user changed, so another instance's choices on the same folder stay.
    TIniChanges settings_;
    TReconsEngine* engine_ = nullptr;
    QStringList arguments_;
    bool engineUp_ = false;
    bool shutDown_ = false;
    bool pluginSettingsLost_ = false;  // a plug-in's settings that its end could not store
    bool curvesLost_ = false;          // curves of a database that its last store could not make
    // A window never shown has no layout of its own (its bars and panels were never placed), so
    // it keeps the stored one.
    bool everShown_ = false;
    bool endRequested_ = false;
    int exitStatus_ = 0;
    int busyDepth_ = 0;
    // While set, a failed make is told in the status bar only (ReportMakeResult).
    bool quietMakes_ = false;
    int currentView_ = 1;
    bool updatingLinks_ = false;
    TChannelsListUi* channelsUi_ = nullptr;

    std::map<QString, QAction*> actions_;
    QActionGroup* viewGroup_ = nullptr;
    QActionGroup* unitGroup_ = nullptr;
    std::map<QString, QToolBar*> toolBars_;
    std::map<QToolBar*, ToolBarPlace> toolBarPlaces_;
    std::map<Qt::DockWidgetArea, QList<QDockWidget*>> dockOrder_;
    QDockWidget* annotationDock_ = nullptr;
    QDockWidget* spectraDock_ = nullptr;
    QDockWidget* engineeringDock_ = nullptr;
    QMenu* chartPopup_ = nullptr;
    QWidget* chart_ = nullptr;
    QLabel* statusPanel0_ = nullptr;
    QLabel* statusPanel1_ = nullptr;
    QTimer* linksUpdateTimer_ = nullptr;
    QTimer* idleTimer_ = nullptr;
    std::unique_ptr<QPrinter> printer_;
};

// The one main window, while it exists.
extern TMainForm* MainForm;
