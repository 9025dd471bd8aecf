/*
 * Runs the main window of a spectral reconstruction program: it builds the commands, menus, tool
 * bars, chart and dockable windows, ties the acquisition modules, databases and project file to
 * the engine through hooks, and reads and writes the profile. Start-up runs in the constructor in
 * a fixed order: actions before menus and tool bars, the window place before the window becomes
 * native, then the project, the engine and StartUp, which creates docks, dialogs, databases and
 * drivers before loading their settings. Spectra reach the engine through UploadSpectrum from
 * import, links or channels, and RefreshAfterUpload then makes or redraws the views. ShutDown
 * stores the profile in one batch and frees the dialogs, drivers, channels, links and databases in
 * an order that keeps callbacks off freed objects. A 100 ms timer keeps the commands' enable and
 * check states current.
 */
#include "MainForm.h"

#include "BadConfig.h"
#include "Engineering.h"
#include "Spectra.h"
#include "UserCenterDlg.h"
#include "CommaText.h"
#include "DockData.h"
#include "ReconsEngine.h"

#include "BusyScope.h"
#include "Dialogs.h"
#include "WindowPlace.h"
#include "IniChanges.h"
#include "IniFile.h"

#include "Annotation.h"
#include "ImportASCII.h"
#include "ChartCommands.h"
#include "ResultChart.h"
#include "AboutBox.h"
#include "EnvPrefsDlg.h"
#include "StretcherParamsDlg.h"
#include "ChartAxisParams.h"
#include "ProjectFile.h"
#include "ReconsPrefsDlg.h"
#include "Help.h"
#include "ASCIIOptions.h"
#include "HelpContext.h"
#include "AcqChannelWnd.h"
#include "AcqModule.h"
#include "ChannelsList.h"
#include "ChannelsListUi.h"
#include "DriversList.h"
#include "DriversListWnd.h"
#include "SpectraLinks.h"
#include "SpectraLinksForm.h"
#include "DelayDB.h"
#include "DelaySelectDlg.h"
#include "AcqChannelWnd.h"
#include "ResponseEQDlg.h"
#include "SpectralSensDB.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

// The main window other modules reach; set in the constructor, and cleared by the destructor only
// while it still points to this form.
TMainForm* MainForm = nullptr;

// Indexed by engine slot 0 to 4. Import, links and channels rename their staging records to these
// names before upload, so the engine always sees slot names, and GetSlotNames blanks the names of
// slots not in use.
const char* const TMainForm::SlotNames[SlotCount] = {"Main", "Non-delayed replica", "Delayed replica", "Reference",
                                                     "Signal"};

namespace {

// Profile section for the window place, the environment flags, the view, the tool bars and the
// dock panels.
const char kMainWindow[] = "MainWindow";
// Profile section for the chart options of kChartOptions alone.
const char kMainForm[] = "MainForm";

// The chart options kept under the form's own section, with their check state at design.
struct ChartOption {
    const char* key;
    const char* action;
    bool initial;
};
// Read in StartUp and written by WriteUserSettings key by key. The action name ties each key to
// the checkable command whose state it holds, and each initial value matches the check
// CreateActions gives at design (only ShowFWHM starts checked), so a missing key changes nothing.
const ChartOption kChartOptions[] = {
    {"RemoveSlope", "RemoveSlopeAction", false},  {"PhaseInDeg", "PhaseInDegAction", false},
    {"ShowFWHM", "ShowFWHMAction", true},         {"TransformLimited", "ShowTransformLimitedAction", false},
    {"BottomGrid", "BottomGridAction", false},    {"LeftGrid", "LeftGridAction", false},
    {"RightGrid", "RightGridAction", false},      {"Legend", "LegendAction", false},
};

struct ToolBarDef {
    const char* name;
    const char* title;
    int row, column; // place at design: first row Standard, View, Help; second row Project, Acquisition
};
// CreateToolBars turns each row and column into the bar's design place in the top site; a stored
// place from the profile replaces it.
const ToolBarDef kToolBars[] = {
    {"StandardToolBar", "Standard Toolbar", 0, 0}, {"ViewToolBar", "View Toolbar", 0, 1},
    {"ProjectToolBar", "Project Toolbar", 1, 0},   {"AcquisitionToolBar", "Acquisition Toolbar", 1, 1},
    {"HelpToolBar", "Help Toolbar", 0, 2},
};

struct DockPanelDef {
    const char* name;
    Qt::DockWidgetArea area;
    bool vertical;
};
// The four panels whose clients, size and layout the profile keeps under the panel's name plus
// "Clients", "Size" and "Data". vertical is true for the side panels, whose windows are stacked
// top to bottom.
const DockPanelDef kDockPanels[] = {
    {"TopPanel", Qt::TopDockWidgetArea, false},
    {"BottomPanel", Qt::BottomDockWidgetArea, false},
    {"LeftPanel", Qt::LeftDockWidgetArea, true},
    {"RightPanel", Qt::RightDockWidgetArea, true},
};

// The slot whose spectrum names the delay calibration.
constexpr int kSignalSlot = 4;

// Top and bottom panels run across the window: their size is a height and their windows sit side
// by side, each taking a width.
bool Horizontal(Qt::DockWidgetArea a) { return a == Qt::TopDockWidgetArea || a == Qt::BottomDockWidgetArea; }

// Profile sections and keys are std::string; object names of docks and tool bars are converted
// with this.
std::string Std(const QString& s) { return s.toStdString(); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Start-up

TMainForm::TMainForm(const Params& params, QWidget* parent)
    : QMainWindow(parent),
      programFolder_(QFileInfo(QString::fromStdString(params.programPath)).absolutePath().toStdString()),
      keepNothing_(!FolderTakesFiles(programFolder_, &keepNothingReason_)),
      profile_(OpenProfile(ProfilePathFor(params.programPath), !keepNothing_)),
      engine_(params.engine),
      arguments_(params.arguments)
{
    // keepNothing_ comes from the check that the program folder takes files. In that case the user
    // is told once here and no failure handler is installed, since no store is tried.
    if (keepNothing_) {
        // Everything the program keeps lives beside it: a copy in a folder that takes no files
        // runs, but keeps nothing, and tries to write nothing there.
        // The box wraps the sentences itself; only the folder stands on a line of its own.
        ShowError("Morva keeps its settings, its sensitivity and delay databases and its list of "
                  "plug-ins beside the program, in\n\n" +
                      QString::fromStdString(programFolder_) + "\n\nwhere no file can be written (" +
                      QString::fromStdString(keepNothingReason_) +
                      "). This run keeps nothing of them. Start the program from a folder you can write "
                      "to keep them.",
                  this);
    } else {
        // The profile keeps the changes a store could not make and makes them at its next store,
        // the one at the end of the run at the latest: what is lost is only what no store made by
        // then. Told once while the stores fail, and again should they fail after one succeeded.
        profile_->SetFailureHandler([this](const std::string& file, const std::string& reason) {
            ShowSettingsNotSaved(QString::fromStdString(file), QString::fromStdString(reason), this);
        });
    }
    // A reader passed in by the caller takes precedence; CreateProject installs the project file's
    // own reader only while this is still empty.
    ReadProjectFile = params.readProjectFile;
    setObjectName("MainForm");
    // Published before any hook or window is created, so code running during the rest of start-up
    // already finds the form.
    MainForm = this;
    // The windows of the whole program first open over this window's client area.
    SetProgramMainWindow(this);
    // The five source spectrum records start empty and carry the slot names; the destructor frees
    // them.
    lmvn_init(SourceSpectra, SlotCount);
    for (int s = 0; s < SlotCount; ++s) SourceSpectra[s].name = SlotNames[s];

    // Actions come first: menus, tool bars, CreateProject's connections and every later Action()
    // call look them up by name, and Action() gives null for a name not yet made.
    CreateActions();
    CreateMenus();
    CreateToolBars();
    // Chart1 and chart_ name the same chart; ResultChart draws the reconstruction views into it.
    Chart1 = new TChart(this);
    chart_ = Chart1;
    ResultChart = new TResultChart(Chart1, this);
    chart_->setObjectName("Chart1");
    chart_->setMinimumSize(200, 150);
    chart_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The pop-up's items are set for the current view before it opens at the clicked point.
    connect(chart_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        ChartPopupAboutToShow();
        chartPopup_->popup(chart_->mapToGlobal(p));
    });
    setCentralWidget(chart_);
    CreateStatusBar();
    // Default size when the profile holds none; ReadMainWindowPlace replaces each stored part.
    resize(900, 650);
    ReadMainWindowPlace();  // before anything makes the window a window of the system

    // The project must exist before StartUp and the first UpdateActions: SetModified, the clear
    // hooks and the save enable rule all go through Project.
    CreateProject();
    Project->SetProjectFileName(QString());
    InitEngine();
    // Builds the docks, dialogs, databases and drivers, loads their settings and may read and make
    // a project named on the command line.
    StartUp();
    // Every view's axes start automatic with the chart's increments, so SwitchView has something
    // to restore for a view never shown.
    InitViewAxes();
    // Draws what the engine holds without making anything anew.
    ShowCurrentView(false);

    // Every 100 ms the enable, check and visibility states of the commands are brought up to date;
    // menus also refresh them as they open.
    idleTimer_ = new QTimer(this);
    idleTimer_->setInterval(100);
    connect(idleTimer_, &QTimer::timeout, this, &TMainForm::UpdateActions);
    idleTimer_->start();
    // Run once now so the first paint does not show the designed states.
    UpdateActions();
}

TMainForm::~TMainForm()
{
    // A form closed through closeEvent has shut down already; otherwise the profile store and
    // teardown run here.
    if (!shutDown_) ShutDown();
    // The engine ends only after ShutDown, whose stores and teardown run while it is still up.
    DoneEngine();
    lmvn_free(SourceSpectra, SlotCount);
    // Another form may have taken the global since; only this form's own pointer is cleared.
    if (MainForm == this) MainForm = nullptr;
}

QString TMainForm::ProfilePath() const { return QString::fromStdString(profile_->FileName()); }

void TMainForm::InitEngine()
{
    // engineUp_ pairs Init with Done: a second InitEngine, or a DoneEngine with no engine up, does
    // nothing.
    if (engine_ && !engineUp_) {
        engine_->Init();
        engineUp_ = true;
    }
}

void TMainForm::DoneEngine()
{
    if (engine_ && engineUp_) {
        engine_->Done();
        engineUp_ = false;
    }
}

void TMainForm::StartUp()
{
    // The dock shells come first: they create Annotation, Spectra and Engineering, which the
    // settings below are loaded into.
    CreateDockShells();
    StretcherParamsDlg = new TStretcherParamsDlg(this);
    ReconsPrefsDlg = new TReconsPrefsDlg(this);
    // The preferences dialog reaches the engine only through these hooks, each a call back into
    // this form.
    TReconsPrefsDlg::Hooks hooks;
    hooks.ComputeShear = [this] { return ComputeShear(); };
    hooks.ComputeDelay = [this] { return ComputeDelay(); };
    hooks.Recompute = [this] { Recompute(); };
    hooks.MarkProjectModified = [this] { MarkProjectModified(); };
    ReconsPrefsDlg->SetHooks(hooks);
    ReconsPrefsDlg->SetStretcherDialog(StretcherParamsDlg);
    // The project manager command is never offered; UpdateActions keeps it disabled as well.
    Action("ViewProjectAction")->setVisible(false);
    // Every window's help request (its context number) goes to the one help window.
    InstallHelpHandler();
    // The import and options windows take the same context help as every other window.
    TImportASCII::ShowHelpTopic = ShowHelpContext;
    TASCIIOptions::ShowHelpTopic = ShowHelpContext;

    // The databases load their files from the program folder before the channel windows are wired
    // to look curves up in them.
    CreateSensitivityDatabase();
    CreateDelayDatabase();
    // Before the drivers load: their channels check their curve names as they read their settings.
    ConnectChannelWindows();

    // Null until the drivers list exists to build the links on; the timer and UpdateActions test
    // it.
    SpectraLinks = nullptr;
    ChannelsList = new TChannelsList();
    // The channel list is offered the slot names in use, with an empty name for each slot the
    // engine does not use.
    ChannelsList->OnGetTargetNames = [this](std::vector<std::string>& names) {
        names.clear();
        for (const QString& n : GetSlotNames()) names.push_back(n.toStdString());
    };
    // Spectra a channel sends go through ReceiveSpectrum, which copies them before upload.
    ChannelsList->OnSendSpectrum = [this](const lmvn_data* spectrum, int slot) { ReceiveSpectrum(spectrum, slot); };
    ChannelsList->OnStatusText = [this](const std::string& text) { SetStatusText(QString::fromStdString(text)); };
    channelsUi_ = new TChannelsListUi(ChannelsList, this);
    // Channel windows the acquisition modules make come from this form's factory.
    KAcquisitionModule::SetChannelFactory(ChannelWindowFactory());
    // A first start offers the simulator, so that an acquisition can be tried at once.
    ListSimulatorInNewProfile(profile_.get(), programFolder_);
    // The drivers list works from the profile and the program folder; FormCreate runs once the
    // dialog parent and the channel list are in place.
    DriversList = new TDriversList(profile_.get(), programFolder_);
    DriversList->SetDialogParent(this);
    ChannelsList->SetDriversList(DriversList);
    DriversList->FormCreate();
    // The links need both the channels and the drivers, so they come last.
    SpectraLinks = new TSpectraLinks(profile_.get(), ChannelsList, DriversList);

    // Every 100 ms, while auto update is on and a linked channel has new data, the spectra are
    // fetched; UpdateLinks turns away a call while one is in progress.
    linksUpdateTimer_ = new QTimer(this);
    linksUpdateTimer_->setInterval(100);
    connect(linksUpdateTimer_, &QTimer::timeout, this, [this] {
        if (SpectraLinks && SpectraLinks->AutoUpdate && SpectraLinks->HasLinkedData() && SpectraLinks->HasNewData())
            UpdateLinks();
    });
    linksUpdateTimer_->start();

    // Units, environment flags and the view first: the chart options below read SpecUnits and
    // TruncPhase from them.
    ReadMainWindowSettings();

    // A missing key falls back to the design check, so a first start looks as designed.
    for (const ChartOption& o : kChartOptions)
        Action(o.action)->setChecked(settings_.ReadBool(*profile_, kMainForm, o.key, o.initial));
    ApplyChartOptions();

    // Each usable stored place replaces the design place; ApplyToolBarPlaces then lays out all
    // five bars again.
    for (const ToolBarDef& t : kToolBars) RestoreToolBar(t.name, ToolBar(t.name));
    ApplyToolBarPlaces();

    // The dockable windows' own sections.
    annotationDock_->setVisible(settings_.ReadBool(*profile_, Std(annotationDock_->objectName()), "Visible", false));
    // Each dockable window and database reads its own section.
    if (Annotation) Annotation->LoadSettings(*profile_);
    if (SpectralSensDB) SpectralSensDB->LoadSettings(profile_.get());
    Spectra->LoadSettings(*profile_);
    Engineering->LoadSettings(*profile_);
    if (DelayDB) DelayDB->LoadSettings(profile_.get());

    // Panels are restored after every window has its visibility: RestoreDockPanel keeps each
    // client's hidden state as it docks it.
    for (const DockPanelDef& p : kDockPanels) RestoreDockPanel(p.name, p.area, p.vertical);

    // Engineering mode is always on here; it shows the Engineering command and lets it open its
    // window.
    EngineeringMode = true;
    ReconsPrefsDlg->SetEngineeringMode(true);
    // After every engine start the stored defaults go into the engine at once (this marks the
    // project modified, so the flags are cleared after it).
    ReconsPrefsDlg->SetProfile(profile_.get());
    if (engine_) ReconsPrefsDlg->ResetToDefaults();
    // Start-up's own changes count as neither spectra nor project modified.
    SetModified(false, false);
    // A project on the command line is read and made only after every window and setting is ready.
    ProcessCommandLine();
    // Skipped when the command line has asked the run to end.
    if (!endRequested_ && engine_) ReconsPrefsDlg->EngineToControls();
}

void TMainForm::CreateDelayDatabase()
{
    DelayDB = new TDelayDB(this);
    TDelayDB::Hooks& hooks = DelayDB->GetHooks();
    // Read from the engine at each call, so the database always sees the engine's current choice.
    hooks.DelayFromRef = [this] { return engine_ && engine_->DelayFromRef(); };
    hooks.ComputeDelay = [this] { return ComputeDelay(); };
    // A curve chosen in the database sets its three calibration coefficients straight into the
    // engine.
    hooks.SetDelayCalibr = [this](double c0, double c1, double c2) {
        if (engine_) engine_->SetDelayCalibr(c0, c1, c2);
    };
    hooks.MarkSpectraModified = [this] { MarkSpectraModified(); };
    // The database file lives in the program folder, under the name its format gives.
    DelayDB->LoadDefaultFile(QString::fromStdString(programFolder_) + "/" + DelayDBFormat::kFileName);
}

void TMainForm::CreateSensitivityDatabase()
{
    SpectralSensDB = new TSpectralSensDB(this);
    SpectralSensDB->LoadDefaultFile(QString::fromStdString(programFolder_) + "/" + SensDBFormat::kFileName);
}

void TMainForm::ConnectChannelWindows()
{
    // Channel windows look curves up by name through these static resolvers; with no database the
    // answer is null.
    TAcqChannel::SetSensitivityResolver([](const std::string& name) -> const KSpecSensData* {
        return SpectralSensDB ? SpectralSensDB->Curve(SpectralSensDB->IndexOf(QString::fromStdString(name))) : nullptr;
    });
    TAcqChannel::SetDelayCalibrResolver(
        [](const std::string& name) { return DelayDB && DelayDB->IndexOf(QString::fromStdString(name)) >= 0; });
    // The response equaliser lists the sensitivity curves by index; each entry reads the database
    // at the call and answers empty while there is none.
    TSpecSensCatalog& catalog = TSpecResponseEQDlg::Catalog();
    catalog.Count = [] { return SpectralSensDB ? SpectralSensDB->Count() : 0; };
    catalog.Curve = [](int i) -> const KSpecSensData* { return SpectralSensDB ? SpectralSensDB->Curve(i) : nullptr; };
    catalog.CurveName = [](int i) { return SpectralSensDB ? SpectralSensDB->CurveName(i).toStdString() : std::string(); };
    TAcqChannelWnd::Hooks& hooks = TAcqChannelWnd::ProgramHooks();
    // Chart commands from a channel window use this form as parent with its title and print and
    // copy flags at the moment of the command; unlike ChartEnv it sets no project name, printer or
    // busy callbacks.
    hooks.ChartEnv = [this] {
        TChartCommandEnv env;
        env.parent = this;
        env.caption = windowTitle();
        env.screenResPrint = ScreenResPrint;
        env.copyChartAsBitmap = CopyChartAsBitmap;
        return env;
    };
    // The caller's name is the dialog's starting choice and is replaced only when the user
    // accepts; with no dialog the name stays and false comes back.
    hooks.SelectDelayCalibr = [](std::string& name, double lo, double hi, QWidget*) {
        if (!DelaySelectDlg) return false;
        QString text = QString::fromStdString(name);
        if (!DelaySelectDlg->Execute(text, lo, hi)) return false;
        name = text.toStdString();
        return true;
    };
}

void TMainForm::ApplyDelayCalibration(const char* name)
{
    // Applies only when the engine takes its delay from a calibration curve and a non-empty name
    // is given; a name the database gives no curve for changes nothing.
    if (!engine_ || !DelayDB || !engine_->DelayFromCalibr() || !name || !*name) return;
    if (TDelayCalibrData* curve = DelayDB->Curve(DelayDB->IndexOf(QString::fromUtf8(name))))
        engine_->SetDelayCalibr(curve->C0, curve->C1, curve->C2);
}

void TMainForm::ReadMainWindowPlace()
{
    // Left and Top are where the frame stands, as x() and y() give them at the exit. move() takes
    // them so only while the window has no window of the system yet: once it has one (a floating
    // dock window of the main window makes it), move() places the inside, and the window would
    // climb by its title bar at every start under a window manager.
    int left = settings_.ReadInteger(*profile_, kMainWindow, "Left", -1);
    int top = settings_.ReadInteger(*profile_, kMainWindow, "Top", -1);
    int width = settings_.ReadInteger(*profile_, kMainWindow, "Width", -1);
    int height = settings_.ReadInteger(*profile_, kMainWindow, "Height", -1);
    // Each part stored as -1, or missing, keeps the window's current value: a profile with only
    // Width 1200 gives 1200 x 650.
    QPoint pos = this->pos();
    if (left >= 0) pos.setX(left);
    if (top >= 0) pos.setY(top);
    move(pos);
    QSize size = this->size();
    if (width >= 0) size.setWidth(width);
    if (height >= 0) size.setHeight(height);
    resize(size);
    // Maximized goes over the stored normal geometry, which WriteMainWindowSettings leaves
    // untouched while the window is maximized.
    if (settings_.ReadBool(*profile_, kMainWindow, "Maximized", false)) setWindowState(windowState() | Qt::WindowMaximized);
}

void TMainForm::ReadMainWindowSettings()
{
    // SetSpecUnits ignores a stored value outside 0 to 3, leaving the units as they were.
    SetSpecUnits(settings_.ReadInteger(*profile_, kMainWindow, "SpecUnits", 2));
    AutoMakeAll = settings_.ReadBool(*profile_, kMainWindow, "AutoMakeAll", false);
    ShowMakeErrorDlg = settings_.ReadBool(*profile_, kMainWindow, "ShowMakeErrorDlg", true);
    TruncPhase = settings_.ReadBool(*profile_, kMainWindow, "TruncPhase", true);
    QueryRename = settings_.ReadBool(*profile_, kMainWindow, "QueryRename", true);
    CreateBackup = settings_.ReadBool(*profile_, kMainWindow, "CreateBackup", true);
    ScreenResPrint = settings_.ReadBool(*profile_, kMainWindow, "ScreenResPrint", true);
    CopyChartAsBitmap = settings_.ReadBool(*profile_, kMainWindow, "CopyChartAsBitmap", false);
    // A view outside 1 to 3 is ignored, leaving the view set at construction.
    int view = settings_.ReadInteger(*profile_, kMainWindow, "CurrentView", 1);
    if (view >= 1 && view <= 3) SetCurrentView(view);
}

void TMainForm::ProcessCommandLine()
{
    std::vector<std::string> args;
    for (const QString& a : arguments_) args.push_back(a.toStdString());
    // Arguments go over as std::string with a test for existing files; which argument is the
    // project and whether the run is a batch is the scanner's decision.
    CommandLine cl = ScanCommandLine(args, [](const std::string& name) {
        return QFileInfo(QString::fromStdString(name)).isFile();
    });
    // No project named: start-up goes on with the empty project.
    if (cl.projectFile.empty()) return;
    QString name = QString::fromStdString(cl.projectFile);
    bool read = false;
    // Normally the project file's reader that CreateProject installed; true asks it to reset the
    // project first.
    if (ReadProjectFile) {
        read = ReadProjectFile(name, true);
    } else {
        ShowError("Unable to open:\n  " + name, this);
    }
    // A project that cannot be read ends the run with status 1, batch or not.
    if (!read) {
        EndApplication(1);
        return;
    }
    // Batch: the window stays hidden and a failed make ends the run with status 1.
    if (cl.batch) {
        hide();
        if (!MakeAll()) EndApplication(1);
    } else {
        // Interactive: the current view is made and the windows redrawn.
        Recompute();
    }
}

int TMainForm::ExitStatus() const
{
    // A status set by EndApplication wins over everything else.
    if (exitStatus_ != 0) return exitStatus_;
    // Writes that fail in a folder that takes no files are what the user was told of.
    if (keepNothing_) return 0;
    // What the user set and no store had put on disk when the run ended is lost; a store that
    // failed and was made good later lost nothing. Each kind of thing the program keeps adds its
    // own question here.
    bool lost = profile_->UnstoredChanges();  // after the last store, the shut-down's
    lost = lost || pluginSettingsLost_;       // after the plug-ins' last chance, their Done
    lost = lost || curvesLost_;               // after the databases' last store
    // E.g. a run where only a database store failed returns 1.
    return lost ? 1 : 0;
}

void TMainForm::EndApplication(int status)
{
    // Only records the request; StartUp checks endRequested_ to leave the preference controls
    // unfilled.
    endRequested_ = true;
    exitStatus_ = status;
}

// ---------------------------------------------------------------------------------------------
// Closing

void TMainForm::showEvent(QShowEvent* event)
{
    // Geometry, tool bars and dock panels are written at exit only once the window has been shown,
    // so a hidden batch run leaves their stored values as they are.
    everShown_ = true;
    QMainWindow::showEvent(event);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // After ShutDown every close is accepted; before it, the project may refuse through QuerySave.
    if (shutDown_ || FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

bool TMainForm::FormCloseQuery()
{
    // A declined save prompt keeps the window open, and nothing is shut down.
    if (QuerySave && !QuerySave()) return false;
    ShutDown();
    return true;
}

void TMainForm::WriteMainWindowSettings()
{
    if (everShown_) {
        // While maximized only the flag is written, so the normal geometry of an earlier run is
        // kept for the next start.
        bool maximized = isMaximized();
        settings_.WriteBool(*profile_, kMainWindow, "Maximized", maximized);
        if (!maximized) {
            // x() and y() give the frame's position, which ReadMainWindowPlace moves to before the
            // window is native.
            settings_.WriteInteger(*profile_, kMainWindow, "Left", x());
            settings_.WriteInteger(*profile_, kMainWindow, "Top", y());
            settings_.WriteInteger(*profile_, kMainWindow, "Width", width());
            settings_.WriteInteger(*profile_, kMainWindow, "Height", height());
        }
    }
    WriteUserSettings();
}

void TMainForm::WriteUserSettings()
{
    // Everything the user can change from menus and dialogs; written at each change through
    // StoreUserSettings and again at shut-down.
    settings_.WriteInteger(*profile_, kMainWindow, "SpecUnits", SpecUnits);
    settings_.WriteBool(*profile_, kMainWindow, "AutoMakeAll", AutoMakeAll);
    settings_.WriteBool(*profile_, kMainWindow, "ShowMakeErrorDlg", ShowMakeErrorDlg);
    settings_.WriteBool(*profile_, kMainWindow, "TruncPhase", TruncPhase);
    settings_.WriteBool(*profile_, kMainWindow, "QueryRename", QueryRename);
    settings_.WriteBool(*profile_, kMainWindow, "CreateBackup", CreateBackup);
    settings_.WriteBool(*profile_, kMainWindow, "ScreenResPrint", ScreenResPrint);
    settings_.WriteBool(*profile_, kMainWindow, "CopyChartAsBitmap", CopyChartAsBitmap);
    settings_.WriteInteger(*profile_, kMainWindow, "CurrentView", CurrentView());
    // Chart options go to the form's own section, unlike the rest.
    for (const ChartOption& o : kChartOptions) settings_.WriteBool(*profile_, kMainForm, o.key, Action(o.action)->isChecked());
}

void TMainForm::StoreUserSettings()
{
    // Nothing is written in a folder that takes no files, nor after ShutDown, whose final store
    // has already run.
    if (keepNothing_ || shutDown_) return;
    // One batch: the profile is replaced once for all these keys, not once per key.
    TIniFile::Batch batch(*profile_);
    WriteUserSettings();
}

void TMainForm::ShutDown()
{
    // Runs at most once, from FormCloseQuery or from the destructor.
    if (shutDown_) return;
    shutDown_ = true;
    // Nothing may reach the objects about to be freed.
    if (linksUpdateTimer_) linksUpdateTimer_->stop();
    if (idleTimer_) idleTimer_->stop();

    // A copy in a folder that takes no files keeps nothing (the user was told at the start).
    if (!keepNothing_) {
        // Every section the windows write below costs one replacement of the profile.
        TIniFile::Batch batch(*profile_);
        WriteMainWindowSettings();
        if (everShown_) {
            for (const ToolBarDef& t : kToolBars) SaveToolBar(t.name, ToolBar(t.name));
            // Each panel's size is the largest height (top and bottom) or width (sides) of its
            // visible clients, and 1 when none is visible.
            for (const DockPanelDef& p : kDockPanels) SaveDockPanel(p.name, p.area, DockPanelSize(p.area));
            settings_.WriteBool(*profile_, Std(annotationDock_->objectName()), "Visible", !annotationDock_->isHidden());
            if (Annotation) Annotation->SaveSettings(*profile_);
            if (Spectra) Spectra->SaveSettings(*profile_);
            if (Engineering) Engineering->SaveSettings(*profile_);
        }
        if (SpectraLinks) SpectraLinks->SaveProfile();
        // The databases first: a store takes in the curves other instances stored, and the current
        // curve's index the windows keep must count them.
        if (SpectralSensDB) SpectralSensDB->SaveDefaultFile();
        if (DelayDB) DelayDB->SaveDefaultFile();
        // Taken after both curve stores: ExitStatus reports curves that no store could keep.
        curvesLost_ = (SpectralSensDB && SpectralSensDB->UnstoredChanges()) || (DelayDB && DelayDB->UnstoredChanges());
        if (SpectralSensDB) SpectralSensDB->SaveSettings(profile_.get());
        if (DelayDB) DelayDB->SaveSettings(profile_.get());
    }

    // The preferences and stretcher dialogs hold hooks into this form, so they go first.
    delete ReconsPrefsDlg;
    ReconsPrefsDlg = nullptr;
    delete StretcherParamsDlg;
    StretcherParamsDlg = nullptr;
    // The links go last: channel windows report their closing to them while they are freed.
    // The plug-ins are stopped and ended by the drivers list, within its bound.
    if (ChannelsList) ChannelsList->Halt();
    if (DriversList) {
        DriversList->FormDestroy();
        // Read before the list is deleted: ExitStatus needs it after.
        pluginSettingsLost_ = DriversList->SettingsLost();
        delete DriversList;
        DriversList = nullptr;
    }
    // The list's window goes before the list it was built on.
    delete channelsUi_;
    channelsUi_ = nullptr;
    delete ChannelsList;
    ChannelsList = nullptr;
    delete SpectraLinks;
    SpectraLinks = nullptr;
    // Nothing may look curves up in the databases once they are gone.
    TAcqChannel::SetSensitivityResolver(nullptr);
    TAcqChannel::SetDelayCalibrResolver(nullptr);
    // Resetting the catalogue and the window hooks drops the lambdas that capture this form and
    // read the databases.
    TSpecResponseEQDlg::Catalog() = TSpecSensCatalog();
    TAcqChannelWnd::ProgramHooks() = TAcqChannelWnd::Hooks();
    delete DelayDB;
    DelayDB = nullptr;
    delete SpectralSensDB;
    SpectralSensDB = nullptr;
    // The help window is a window of its own: left open, it would keep the program running.
    ReleaseHelpWindow();
    // Floating tool bars are windows of their own; they go with the main window.
    for (auto& [name, bar] : toolBars_)
        if (bar->isWindow()) bar->hide();
    // A floating dock is a window of its own, like the tool bars above; all three are hidden with
    // the main window.
    for (QDockWidget* d : {engineeringDock_, annotationDock_, spectraDock_}) d->hide();
}

// ---------------------------------------------------------------------------------------------
// Commands

namespace {

struct ActionDef {
    const char* name;
    const char* caption;
    const char* shortcut;
    const char* toolTip;
    const char* statusTip; // null: the same as the tool tip
    bool checkable;
};

// CreateActions makes one QAction per entry, keyed by name; an entry with no tool tip gets neither
// tip, and a null status tip repeats the tool tip.
const ActionDef kActions[] = {
    {"FileNewAction", "&New", "Ctrl+N", "New", "Start new reconstruction project", false},
    {"FileOpenAction", "&Open...", "Ctrl+O", "Open", "Open an existing reconstruction project", false},
    {"FileSaveAction", "&Save", "Ctrl+S", "Save", "Save current reconstruction project to file", false},
    {"FileSaveAsAction", "Save &As...", nullptr, "Save current project to specified file name", nullptr, false},
    {"FilePrintAction", "&Print...", nullptr, "Print", "Print window contents on default printer", false},
    {"FilePrintSetupAction", "P&rint Setup...", nullptr, "Set ptinting options", nullptr, false},
    {"FileExitAction", "&Exit", "Ctrl+X", "Exit Morva", nullptr, false},
    {"EditCopyAction", "&Copy", "Ctrl+Ins", "Copy chart", "Copy chart to clipboard", false},
    {"ExportASCIIAction", "Export ASCII...", nullptr, "Export charted data to ASCII file", nullptr, false},

    {"ViewTimeAction", "&Time domain", nullptr, "Time-domain", "View time-domain E-field reconstruction", true},
    {"ViewSpectralAction", "&Spectral domain", nullptr, "Spectral-domain", "View spectral-domain E-field reconstruction",
     true},
    {"ViewACFAction", "&Autocorrelation", nullptr, "Autocorrelation",
     "View autocorrelation generated from reconstructed E-field", true},
    {"ViewProjectAction", "&Project", nullptr, "Project manager", "Open project manager window", false},
    {"ViewAnnotationAction", "A&nnotation", nullptr, "Annotation editor", "Open annotation editor window", false},
    {"ViewSpectraAction", "Spect&ra", nullptr, "Spectra inspector", "Open spectra inspector window", false},
    {"ViewEngAction", "&Engineering", nullptr, "Engineering window", "Open engineering window", false},
    {"ViewChannelAction", "Acquisition channel...", nullptr, "Acquisition channel", "Open acquisition channel window",
     false},
    {"ViewStandardToolBarAction", "Stan&dard Toolbar", nullptr, "Show/hide standard commands toolbar", nullptr, true},
    {"ViewViewToolBarAction", "&View Toolbar", nullptr, "Show/hide view commands toolbar", nullptr, true},
    {"ViewProjectToolBarAction", "&Project Toolbar", nullptr, "Show/hide poject toolbar", nullptr, true},
    {"ViewAcquisitionToolBarAction", "&Acquisition Toolbar", nullptr, "Show/hide acquisition toolbar", nullptr, true},
    {"ViewHelpToolBarAction", "&Help Toolbar", nullptr, "Show/hide help toolbar", nullptr, true},

    {"ReconsGetSpectraAction", "&Import spectra...", nullptr, "Import spectra", "Import source spectra to the project",
     false},
    {"ReconsSetupLinksAction", "&Setup links...", nullptr, "Setup links", "Assign spectra acquisition channels", false},
    {"ReconsUpdateLinksAction", "&Update links", nullptr, "Update links",
     "Update project data from linked acquisition channels", false},
    {"ReconsProcessAction", "&Make all", nullptr, "Make all", "Make all reconstruction data", false},
    {"EnvPrefsAction", "&Environment...", nullptr, "Environment preferences", "Set options for program environment",
     false},
    {"ReconsOptionsAction", "&Reconstruction...", nullptr, "Reconstruction preferences",
     "Set options for reconstruction engine", false},
    {"HelpContentsAction", "&Contents", nullptr, "Help contents", "Show contents of on-line help file", false},
    {"HelpHowToUseAction", "&How to Use Help", nullptr, "Show instructions for on-line help system usage", nullptr,
     false},
    {"HelpAboutAction", "&About...", nullptr, "About", "DIsplay application version information", false},

    {"AcqStartAction", "&Start", nullptr, "Start", "Start single acquisition cycle", false},
    {"AcqAutorunAction", "&Autorun", nullptr, "Autorun", "Run acquisition cycles in a loop", false},
    {"AcqStopAction", "Sto&p", nullptr, "Stop", "Stop acquisition", false},
    {"AcqResetAllAction", "&Reset all", nullptr, "Reset all", "Reset all active drivers", false},
    {"DriversListAction", "&Configure drivers...", nullptr, "Configure drivers", "Configure acquisition drivers", false},
    {"SpecSensDBAction", "Se&nsitivity database...", nullptr, "Open spectral sensitivity database manager window",
     nullptr, false},
    {"DelayDBAction", "&Delay calibration database...", nullptr, "Open delay calibration database manager window",
     nullptr, false},

    {"ShowFWHMAction", "F&WHM", nullptr, "FWHM", "Show/hide FWHM marks", true},
    {"ShowTransformLimitedAction", "Transform limite&d pulse", nullptr, "Transform limited",
     "Show transform limited pulse shape", true},
    {"RemoveSlopeAction", "Re&move phase slope", nullptr, "Phase slope", "Phase slope removal toggle", true},
    {"PhaseInDegAction", "Phase in degrees", nullptr, "Show phase in degrees", nullptr, true},
    {"BottomGridAction", "&Bottom axis gridlines", nullptr, "Bottom axis gridlines", "Show/hide bottom axis gridlines",
     true},
    {"LeftGridAction", "Le&ft axis gridlines", nullptr, "Left gridlines", "Show/hide left axis gridlines", true},
    {"RightGridAction", "&Right axis gridlines", nullptr, "Right gridlines", "Show/hide right axis gridlines", true},
    {"LegendAction", "L&egend", nullptr, "Legend", "Show/hide chart legend", true},

    // Items of the chart's pop-up menu.
    {"TruncPhaseItem", "Tr&uncate phase", nullptr, "Restrict phase display", nullptr, true},
    {"THzItem", "&THz", nullptr, nullptr, nullptr, true},
    {"cm1Item", "&cm-1", nullptr, nullptr, nullptr, true},
    {"nmItem", "&nm", nullptr, nullptr, nullptr, true},
    {"MkmItem", "\u00B5", nullptr, nullptr, nullptr, true},
    {"ZoomInItem", "Zoom &In", nullptr, "Zoom chart by 20%", nullptr, false},
    {"ZoomOutItem", "Zoom &Out", nullptr, "Zoom chart by -20%", nullptr, false},
    {"ZoomLimitsItem", "Zoom &Limits", nullptr, "Zoom chart to full range", nullptr, false},
    {"LeftAxisItem", "&Left axis...", nullptr, nullptr, nullptr, false},
    {"BottomAxisItem", "&Bottom axis...", nullptr, nullptr, nullptr, false},
    {"RightAxisItem", "&Right axis...", nullptr, nullptr, nullptr, false},
};

} // namespace

QAction* TMainForm::Action(const QString& name) const
{
    // Look-up by object name; null for a name not in kActions. Callers use the result at once, so
    // names must match the table exactly.
    auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

QToolBar* TMainForm::ToolBar(const QString& name) const
{
    // Same look-up for the five bars CreateToolBars makes.
    auto it = toolBars_.find(name);
    return it == toolBars_.end() ? nullptr : it->second;
}

void TMainForm::CreateActions()
{
    for (const ActionDef& d : kActions) {
        // Captions are read as UTF-8, so the micro sign in MkmItem's caption comes through.
        auto* a = new QAction(QString::fromUtf8(d.caption), this);
        a->setObjectName(d.name);
        // Shortcuts are parsed from their portable text form, e.g. Ctrl+Ins.
        if (d.shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(d.shortcut)));
        if (d.toolTip) {
            a->setToolTip(d.toolTip);
            a->setStatusTip(d.statusTip ? d.statusTip : d.toolTip);
        }
        a->setCheckable(d.checkable);
        actions_[d.name] = a;
    }
    // Exit's Ctrl+X is Cut in the annotation editor. Qt offers a key to the focused widget first
    // (short-cut override), and text editors claim their standard keys there, so the editor's Cut
    // wins while it has the focus and Exit works everywhere else.

    QStyle* st = style();
    // Only these commands get icons, taken from the current style.
    Action("FileNewAction")->setIcon(st->standardIcon(QStyle::SP_FileIcon));
    Action("FileOpenAction")->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
    Action("FileSaveAction")->setIcon(st->standardIcon(QStyle::SP_DialogSaveButton));
    Action("HelpContentsAction")->setIcon(st->standardIcon(QStyle::SP_DialogHelpButton));
    Action("HelpAboutAction")->setIcon(st->standardIcon(QStyle::SP_MessageBoxInformation));
    Action("AcqStartAction")->setIcon(st->standardIcon(QStyle::SP_MediaPlay));
    Action("AcqAutorunAction")->setIcon(st->standardIcon(QStyle::SP_MediaSeekForward));
    Action("AcqStopAction")->setIcon(st->standardIcon(QStyle::SP_MediaStop));
    Action("AcqResetAllAction")->setIcon(st->standardIcon(QStyle::SP_BrowserReload));

    // An exclusive group: checking one view unchecks the other two.
    viewGroup_ = new QActionGroup(this);
    for (const char* n : {"ViewTimeAction", "ViewSpectralAction", "ViewACFAction"}) viewGroup_->addAction(Action(n));
    Action("ViewTimeAction")->setChecked(true);
    const char* views[] = {"ViewTimeAction", "ViewSpectralAction", "ViewACFAction"};
    // Views are numbered from 1: view - 1 picks the action, so time is 1, spectral 2 and
    // autocorrelation 3.
    for (int view = 1; view <= 3; ++view)
        connect(Action(views[view - 1]), &QAction::triggered, this, [this, view] {
            SwitchView(view);
            // Stored at each change, not only at exit.
            StoreUserSettings();
        });

    // Units 0 to 3 in the order THz, cm-1, nm and MkmItem's; SetSpecUnits and the stored SpecUnits
    // use the same numbers.
    unitGroup_ = new QActionGroup(this);
    const char* units[] = {"THzItem", "cm1Item", "nmItem", "MkmItem"};
    for (int u = 0; u < 4; ++u) {
        unitGroup_->addAction(Action(units[u]));
        connect(Action(units[u]), &QAction::triggered, this, [this, u] {
            SetSpecUnits(u);
            StoreUserSettings();
        });
    }
    // Matches ShowFWHM's initial true in kChartOptions.
    Action("ShowFWHMAction")->setChecked(true);

    // Exit only asks the window to close, so closeEvent's save query and ShutDown still run.
    connect(Action("FileExitAction"), &QAction::triggered, this, &QWidget::close);
    connect(Action("FilePrintSetupAction"), &QAction::triggered, this, [this] {
        // Made on first need and shared with the annotation editor and the chart commands;
        // CreateDockShells makes it at start-up.
        if (!printer_) printer_ = std::make_unique<QPrinter>();
        QPageSetupDialog dlg(printer_.get(), this);
        dlg.exec();
    });
    connect(Action("ReconsProcessAction"), &QAction::triggered, this, [this] { MakeAll(); });
    connect(Action("ReconsGetSpectraAction"), &QAction::triggered, this, [this] { ImportSpectra(); });
    connect(Action("ViewAnnotationAction"), &QAction::triggered, this, [this] { ShowDockClient(annotationDock_); });
    // The inspector is redrawn each time it is asked for, whether it was already open or not.
    connect(Action("ViewSpectraAction"), &QAction::triggered, this, [this] {
        ShowDockClient(spectraDock_);
        Spectra->RedrawAll();
    });
    connect(Action("ViewEngAction"), &QAction::triggered, this, [this] {
        // Ignored unless engineering mode is on; StartUp turns it on.
        if (!EngineeringMode) return;
        ShowDockClient(engineeringDock_);
        Engineering->RedrawPages();
    });
    // The checkable item passes its new state.
    connect(Action("TruncPhaseItem"), &QAction::triggered, this, [this](bool on) {
        TruncPhase = on;
        ShowCurrentView(false);
        StoreUserSettings();
    });
    // These change what a view draws, so the current view is redrawn without a new make.
    for (const char* n : {"ShowFWHMAction", "ShowTransformLimitedAction", "RemoveSlopeAction"})
        connect(Action(n), &QAction::triggered, this, [this] {
            ShowCurrentView(false);
            StoreUserSettings();
        });
    // Grid lines and the legend change the chart alone.
    for (const char* n : {"BottomGridAction", "LeftGridAction", "RightGridAction", "LegendAction"})
        connect(Action(n), &QAction::triggered, this, [this] {
            ApplyChartOptions();
            StoreUserSettings();
        });
    connect(Action("PhaseInDegAction"), &QAction::triggered, this, [this](bool on) {
        // The chart converts a manual range of the right axis and redraws.
        ResultChart->SetPhaseInDeg(on);
        StoreUserSettings();
    });
    // Built afresh for each command, so it carries the project name and flags of that moment.
    auto env = [this] { return ChartEnv(); };
    // Print, copy and export do nothing on an empty chart, as checked again here at the moment of
    // the command.
    connect(Action("FilePrintAction"), &QAction::triggered, this, [this, env] {
        if (ChartHasData()) PrintChartPage(Chart1, env());
    });
    connect(Action("EditCopyAction"), &QAction::triggered, this, [this] {
        if (ChartHasData()) CopyChartImage(Chart1, CopyChartAsBitmap);
    });
    connect(Action("ExportASCIIAction"), &QAction::triggered, this, [this, env] {
        if (ChartHasData()) ExportChartASCII(Chart1, env());
    });
    connect(Action("ZoomInItem"), &QAction::triggered, this, [this] { ZoomIn(Chart1); });
    connect(Action("ZoomOutItem"), &QAction::triggered, this, [this] { ZoomOut(Chart1); });
    connect(Action("ZoomLimitsItem"), &QAction::triggered, this, [this] { ZoomLimits(Chart1); });
    // Axis 0, 1 and 2 index the left, bottom and right axes in the array built at each trigger.
    const std::tuple<const char*, int, const char*> scales[] = {
        {"LeftAxisItem", 0, "Left axis scale"}, {"BottomAxisItem", 1, "Bottom axis scale"},
        {"RightAxisItem", 2, "Right axis scale"}};
    for (const auto& [item, axis, title] : scales) {
        // The lambda keeps its own copies: the table is local to this call.
        QString t = title;
        int a = axis;
        connect(Action(item), &QAction::triggered, this, [this, a, t] {
            TChartAxis* axes[] = {Chart1->LeftAxis(), Chart1->BottomAxis(), Chart1->RightAxis()};
            // The chart is refreshed only when the user accepted new parameters.
            if (UserSelectAxisParams(axes[a], t)) Chart1->Refresh();
        });
    }
    // Start's first argument is false for a single cycle here and true for Autorun's loop.
    connect(Action("AcqStartAction"), &QAction::triggered, this, [] {
        if (ChannelsList && ChannelsList->CanStart()) ChannelsList->Start(false, true);
    });
    connect(Action("AcqAutorunAction"), &QAction::triggered, this, [] {
        if (ChannelsList && ChannelsList->CanStart()) ChannelsList->Start(true, true);
    });
    connect(Action("AcqStopAction"), &QAction::triggered, this, [] {
        if (ChannelsList && ChannelsList->IsRunning()) ChannelsList->Stop();
    });
    connect(Action("AcqResetAllAction"), &QAction::triggered, this, [this] {
        // Reset and driver setup need idle acquisition, checked live here, as the enable state may
        // be up to 100 ms old and rests only on reported states.
        if (ChannelsList && ChannelsList->IsIdle() && DriversList) DriversList->ResetAll(true);
    });
    connect(Action("DriversListAction"), &QAction::triggered, this, [this] {
        if (!ChannelsList || !ChannelsList->IsIdle() || !DriversList) return;
        TDriversListForm form(DriversList, this);
        form.exec();
    });
    connect(Action("ViewChannelAction"), &QAction::triggered, this, [] {
        if (ChannelsList) ChannelsList->ShowChannels();
    });
    connect(Action("ReconsSetupLinksAction"), &QAction::triggered, this, [this] {
        if (!SpectraLinks || !ChannelsList || !ChannelsList->IsIdle()) return;
        TSpectraLinksForm form(SpectraLinks, this);
        form.exec();
    });
    connect(Action("ReconsUpdateLinksAction"), &QAction::triggered, this, [this] { UpdateLinks(); });
    // The database dialog runs modal; once it closes, its curves file and its settings are stored
    // at once, unless the folder takes no files.
    connect(Action("SpecSensDBAction"), &QAction::triggered, this, [this] {
        if (!SpectralSensDB) return;
        SpectralSensDB->SetImportWindow(ImportASCII);
        SpectralSensDB->exec();
        if (keepNothing_) return;
        // Curves file first, then settings, the order ShutDown keeps too.
        SpectralSensDB->SaveDefaultFile();
        TIniFile::Batch batch(*profile_);
        SpectralSensDB->SaveSettings(profile_.get());
    });
    connect(Action("DelayDBAction"), &QAction::triggered, this, [this] {
        if (!DelayDB) return;
        DelayDB->SetImportWindow(ImportASCII);
        DelayDB->exec();
        if (keepNothing_) return;
        DelayDB->SaveDefaultFile();
        TIniFile::Batch batch(*profile_);
        DelayDB->SaveSettings(profile_.get());
    });
    // The preferences window is modeless: shown, raised and focused, not executed.
    connect(Action("ReconsOptionsAction"), &QAction::triggered, this, [] {
        if (!ReconsPrefsDlg) return;
        ReconsPrefsDlg->show();
        ReconsPrefsDlg->raise();
        ReconsPrefsDlg->activateWindow();
    });
    connect(Action("HelpContentsAction"), &QAction::triggered, this, [] { ShowHelpContents(); });
    connect(Action("HelpHowToUseAction"), &QAction::triggered, this, [] { ShowHelpOnHelp(); });
    connect(Action("EnvPrefsAction"), &QAction::triggered, this, [this] {
        if (!EnvPrefsDlg) return;
        // The dialog edits a copy of the six flags; they are taken over only when it is accepted.
        TEnvFlags f{CreateBackup, QueryRename, ShowMakeErrorDlg, AutoMakeAll, ScreenResPrint, CopyChartAsBitmap};
        if (!EnvPrefsDlg->Execute(f)) return;
        CreateBackup = f.CreateBackup;
        QueryRename = f.QueryRename;
        ShowMakeErrorDlg = f.ShowMakeErrorDlg;
        AutoMakeAll = f.AutoMakeAll;
        ScreenResPrint = f.ScreenResPrint;
        CopyChartAsBitmap = f.CopyChartAsBitmap;
        StoreUserSettings();
    });
    connect(Action("HelpAboutAction"), &QAction::triggered, this, [] {
        if (AboutBox) AboutBox->exec();
    });
}

void TMainForm::CreateMenus()
{
    // A name starting with '-' stands for a separator; any other must be in kActions.
    auto add = [this](QMenu* m, std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (n[0] == '-')
                m->addSeparator();
            else
                m->addAction(Action(n));
        }
    };
    QMenu* file = menuBar()->addMenu("&File");
    add(file, {"FileNewAction", "FileOpenAction", "FileSaveAction", "FileSaveAsAction", "-", "FilePrintAction",
               "FilePrintSetupAction", "-", "FileExitAction"});
    QMenu* view = menuBar()->addMenu("&View");
    add(view, {"ViewTimeAction", "ViewSpectralAction", "ViewACFAction", "-", "ViewProjectAction",
               "ViewAnnotationAction", "ViewSpectraAction", "ViewEngAction", "ViewChannelAction", "-",
               "ViewStandardToolBarAction", "ViewViewToolBarAction", "ViewProjectToolBarAction",
               "ViewAcquisitionToolBarAction", "ViewHelpToolBarAction"});
    QMenu* project = menuBar()->addMenu("&Project");
    add(project, {"ReconsGetSpectraAction", "-", "ReconsSetupLinksAction", "ReconsUpdateLinksAction", "-",
                  "ReconsProcessAction"});
    QMenu* acq = menuBar()->addMenu("&Acquisition");
    add(acq, {"AcqStartAction", "AcqAutorunAction", "AcqStopAction", "-", "AcqResetAllAction", "-",
              "DriversListAction", "SpecSensDBAction", "DelayDBAction"});
    QMenu* prefs = menuBar()->addMenu("Pre&ferences");
    add(prefs, {"EnvPrefsAction", "ReconsOptionsAction"});
    QMenu* help = menuBar()->addMenu("&Help");
    add(help, {"HelpContentsAction", "HelpHowToUseAction", "-", "HelpAboutAction"});
    // Each top menu refreshes the enable states as it opens instead of waiting for the timer.
    for (QMenu* m : {file, view, project, acq, prefs, help})
        connect(m, &QMenu::aboutToShow, this, &TMainForm::UpdateActions);

    // The chart's pop-up shares its actions with the menus and tool bars, so checks and enable
    // states agree everywhere.
    chartPopup_ = new QMenu(this);
    chartPopup_->setObjectName("ChartPopupMenu");
    add(chartPopup_, {"ZoomInItem", "ZoomOutItem", "ZoomLimitsItem", "-"});
    QMenu* scales = chartPopup_->addMenu("Scales");
    add(scales, {"LeftAxisItem", "BottomAxisItem", "RightAxisItem"});
    add(chartPopup_, {"-", "EditCopyAction", "ExportASCIIAction", "FilePrintAction", "-", "ViewTimeAction",
                      "ViewSpectralAction", "ViewACFAction", "-", "ShowFWHMAction", "ShowTransformLimitedAction",
                      "LeftGridAction", "RightGridAction", "BottomGridAction", "LegendAction", "-", "TruncPhaseItem",
                      "RemoveSlopeAction", "PhaseInDegAction"});
    // Named so ChartPopupAboutToShow can find it: a separator has no entry in actions_.
    QAction* unitSep = chartPopup_->addSeparator();
    unitSep->setObjectName("UnitSeparator");
    add(chartPopup_, {"THzItem", "cm1Item", "nmItem", "MkmItem"});
}

void TMainForm::ChartPopupAboutToShow()
{
    int view = CurrentView();
    // View 1 is time, 2 spectral, 3 autocorrelation: phase items and the right axis show for 1 and
    // 2, the transform-limited item for 1 only and the units for 2 only.
    for (const char* n : {"TruncPhaseItem", "RemoveSlopeAction", "RightGridAction", "RightAxisItem", "PhaseInDegAction"})
        Action(n)->setVisible(view != 3);
    Action("ShowTransformLimitedAction")->setVisible(view == 1);
    for (QAction* a : chartPopup_->actions())
        if (a->objectName() == "UnitSeparator") a->setVisible(view == 2);
    for (const char* n : {"THzItem", "cm1Item", "nmItem", "MkmItem"}) Action(n)->setVisible(view == 2);
    // TruncPhase can change from the profile without the item, so the check is taken from the flag
    // each time.
    Action("TruncPhaseItem")->setChecked(TruncPhase);
    UpdateActions();
}

void TMainForm::CreateToolBars()
{
    for (const ToolBarDef& t : kToolBars) {
        auto* bar = new QToolBar(t.title, this);
        bar->setObjectName(t.name);
        toolBars_[t.name] = bar;
    }
    // Same convention as the menus: a name starting with '-' is a separator.
    auto fill = [this](const char* bar, std::initializer_list<const char*> names) {
        QToolBar* b = ToolBar(bar);
        for (const char* n : names) {
            if (n[0] == '-')
                b->addSeparator();
            else
                b->addAction(Action(n));
        }
    };
    fill("StandardToolBar", {"FileNewAction", "FileOpenAction", "FileSaveAction", "-", "FilePrintAction", "-",
                             "EditCopyAction"});
    fill("ViewToolBar", {"ViewTimeAction", "ViewSpectralAction", "ViewACFAction", "-", "ViewAnnotationAction",
                         "ViewSpectraAction", "ViewEngAction", "-", "ViewChannelAction"});
    fill("HelpToolBar", {"HelpContentsAction", "HelpAboutAction"});
    fill("ProjectToolBar", {"ReconsGetSpectraAction", "-", "ReconsSetupLinksAction", "ReconsUpdateLinksAction", "-",
                            "ReconsProcessAction", "-", "ReconsOptionsAction"});
    fill("AcquisitionToolBar", {"AcqStartAction", "AcqAutorunAction", "AcqStopAction", "-", "AcqResetAllAction"});

    const std::pair<const char*, const char*> toggles[] = {
        {"ViewStandardToolBarAction", "StandardToolBar"}, {"ViewViewToolBarAction", "ViewToolBar"},
        {"ViewProjectToolBarAction", "ProjectToolBar"},   {"ViewAcquisitionToolBarAction", "AcquisitionToolBar"},
        {"ViewHelpToolBarAction", "HelpToolBar"},
    };
    for (const auto& [action, bar] : toggles) {
        QToolBar* b = ToolBar(bar);
        // Toggles by the bar's own hidden state, not the action's check; UpdateActions then sets
        // the check back from the bar.
        connect(Action(action), &QAction::triggered, this, [this, b] {
            b->setVisible(b->isHidden());
            UpdateActions();
        });
    }
    // Design places: two rows in the top site.
    for (const ToolBarDef& t : kToolBars) toolBarPlaces_[ToolBar(t.name)] = {1, 1, t.column, t.row};
    ApplyToolBarPlaces();
}

void TMainForm::CreateStatusBar()
{
    // Panel 0 stretches and holds the status text; panel 1 sits at the right and holds the
    // modified indicator.
    statusPanel0_ = new QLabel(this);
    statusPanel0_->setObjectName("StatusPanel0");
    statusPanel1_ = new QLabel(this);
    statusPanel1_->setObjectName("StatusPanel1");
    // The indicator panel always has room for its longest text.
    statusPanel1_->setMinimumWidth(statusPanel1_->fontMetrics().horizontalAdvance(" Modified* ") + 30);
    statusBar()->addWidget(statusPanel0_, 1);
    statusBar()->addPermanentWidget(statusPanel1_);
}

// ---------------------------------------------------------------------------------------------
// Dockable windows and dock panels

TChartCommandEnv TMainForm::ChartEnv()
{
    // Everything chart commands need from the form: parent, project name, caption, the print and
    // copy flags, the shared printer and the busy callbacks.
    TChartCommandEnv e;
    e.parent = this;
    e.projectFileName = ProjectFileName();
    e.caption = windowTitle();
    e.screenResPrint = ScreenResPrint;
    e.copyChartAsBitmap = CopyChartAsBitmap;
    e.printer = printer_.get();
    e.beginBusy = [this](const QString& text) { BeginBusy(text); };
    e.endBusy = [this] { EndBusy(); };
    return e;
}

void TMainForm::CreateDockShells()
{
    auto makeDock = [this](const QString& name, const QString& title, QWidget* client) {
        auto* d = new QDockWidget(title, this);
        d->setObjectName(name);
        d->setWidget(client);
        d->setAllowedAreas(Qt::AllDockWidgetAreas);
        // Added to the right area so the widget belongs to the main window; it floats right after.
        addDockWidget(Qt::RightDockWidgetArea, d);
        // Hidden before it floats: a dock widget not hidden yet is shown as it becomes a window of
        // its own, and the window manager would place the window for that moment.
        d->hide();
        d->setFloating(true);
        // A drop into a panel is recorded in dockOrder_ by DockDropped.
        connect(d, &QDockWidget::dockLocationChanged, this,
                [this, d](Qt::DockWidgetArea area) { DockDropped(d, area); });
        connect(d, &QDockWidget::topLevelChanged, this, [this, d](bool floating) {
            // A window torn off a panel leaves every order list, except while panels are being
            // restored.
            if (!floating || RestoringDocks) return;
            for (auto& [area, list] : dockOrder_) list.removeAll(d);
        });
        return d;
    };
    // The editor is made before its dock, and its changes mark the project modified.
    Annotation = new TAnnotation;
    annotationDock_ = makeDock("Annotation", "Annotation Editor", Annotation);
    connect(Annotation, &TAnnotation::Changed, this, [this] { MarkProjectModified(); });
    // A window closed while docked closes its panel only when it was the panel's one open window.
    connect(Annotation, &TAnnotation::ClosedWhileDocked, this, [this] {
        ShowDockPanel(dockWidgetArea(annotationDock_), false, nullptr);
    });
    // Made here when not yet made, and shared with the chart commands.
    if (!printer_) printer_ = std::make_unique<QPrinter>();
    Annotation->SetPrinter(printer_.get());
    // One set of hooks serves the inspector and the engineering window; each compute hook runs one
    // engine step through Step.
    TInspectHooks hooks;
    hooks.ComputeSpectrumParams = [this](int slot) { return ComputeSpectrumParams(slot); };
    hooks.ComputeResolution = [this] { return ComputeResolution(); };
    hooks.ComputeSidebandFilter = [this] { return ComputeSidebandFilter(); };
    hooks.ComputeSignalFourier = [this] { return ComputeSignalFourier(); };
    hooks.ComputeReferenceFourier = [this] { return ComputeReferenceFourier(); };
    hooks.ComputeSignalPhaseDiffs = [this] { return ComputeSignalPhaseDiffs(); };
    hooks.ComputeReferencePhaseDiffs = [this] { return ComputeReferencePhaseDiffs(); };
    hooks.ComputeComplexSpectrum = [this] { return ComputeComplexSpectrum(); };
    hooks.ImportSpectra = [this] { ImportSpectra(); };
    hooks.MarkSpectraModified = [this] { MarkSpectraModified(); };
    hooks.Recompute = [this] { Recompute(); };
    hooks.ManualAlign = [] {
        if (!UserCenterDlg) return;
        UserCenterDlg->show();
        UserCenterDlg->raise();
        UserCenterDlg->activateWindow();
    };
    hooks.ChartEnv = [this] { return ChartEnv(); };
    Spectra = new TSpectra;
    // Copied into each window; each copy then gets a ClosedWhileDocked for its own dock.
    Spectra->Hooks = hooks;
    spectraDock_ = makeDock("Spectra", "Spectra Inspector", Spectra);
    Spectra->Hooks.ClosedWhileDocked = [this] { ShowDockPanel(dockWidgetArea(spectraDock_), false, nullptr); };
    Engineering = new TEngineering;
    Engineering->Hooks = hooks;
    engineeringDock_ = makeDock("Engineering", "Engineering window", Engineering);
    Engineering->Hooks.ClosedWhileDocked = [this] {
        ShowDockPanel(dockWidgetArea(engineeringDock_), false, nullptr);
    };
}

QDockWidget* TMainForm::DockClient(const QString& name) const
{
    // Names match without regard to case: "spectra" from the profile finds the Spectra dock.
    for (QDockWidget* d : {annotationDock_, spectraDock_, engineeringDock_})
        if (d && d->objectName().compare(name, Qt::CaseInsensitive) == 0) return d;
    return nullptr;
}

QList<QDockWidget*> TMainForm::DockedClients(Qt::DockWidgetArea panel) const
{
    // dockOrder_ can hold windows that left the panel since; a window is listed only while it is
    // still docked in this very panel, in the order it was docked.
    QList<QDockWidget*> list;
    auto it = dockOrder_.find(panel);
    if (it == dockOrder_.end()) return list;
    for (QDockWidget* d : it->second)
        if (!d->isFloating() && dockWidgetArea(d) == panel) list.append(d);
    return list;
}

QStringList TMainForm::DockPanelClients(Qt::DockWidgetArea panel) const
{
    QStringList names;
    for (QDockWidget* d : DockedClients(panel)) names << d->objectName();
    return names;
}

bool TMainForm::DockPanelOpen(Qt::DockWidgetArea panel) const
{
    for (QDockWidget* d : DockedClients(panel))
        if (!d->isHidden()) return true;
    return false;
}

int TMainForm::DockPanelSize(Qt::DockWidgetArea panel) const
{
    // Starts at 1, the value stored for a closed panel, which RestoreDockPanel ignores because it
    // needs more than 1.
    int size = 1;
    for (QDockWidget* d : DockedClients(panel))
        if (!d->isHidden()) size = std::max(size, Horizontal(panel) ? d->height() : d->width());
    return size;
}

void TMainForm::DockDropped(QDockWidget* dock, Qt::DockWidgetArea area)
{
    // Drops during a restore are left to RestoreDockPanel, and a window still floating is in no
    // panel.
    if (RestoringDocks || dock->isFloating()) return;
    // A window stays in at most one order list.
    for (auto& [a, list] : dockOrder_) list.removeAll(dock);
    dockOrder_[area].append(dock);
    QList<QDockWidget*> clients = DockedClients(area);
    int visible = 0;
    for (QDockWidget* d : clients) visible += !d->isHidden();
    // A panel the window opens alone, as its only client or its only visible one, is sized to a
    // third of the window.
    if (clients.size() == 1 || visible == 1) ShowDockPanel(area, true, nullptr);
}

void TMainForm::ShowDockPanel(Qt::DockWidgetArea panel, bool show, QDockWidget* client)
{
    QList<QDockWidget*> visible;
    for (QDockWidget* d : DockedClients(panel))
        if (!d->isHidden()) visible.append(d);
    if (!show) {
        // A panel holding several windows stays open.
        if (visible.size() > 1) return;
        // Closing hides the one visible window, or nothing when none is visible.
        for (QDockWidget* d : visible) d->hide();
        return;
    }
    // A given client is shown and counted even when the list did not yet see it as visible.
    if (client) {
        client->show();
        if (!visible.contains(client)) visible.append(client);
    }
    if (visible.isEmpty()) return;
    // Height inside menu and status bars: a 650-high window with a 25-high menu bar and a 25-high
    // status bar gives 600, so each window of a top panel gets 200.
    int clientHeight = height() - menuBar()->height() - statusBar()->height();
    int third = Horizontal(panel) ? clientHeight / 3 : width() / 3;
    // The max with 1 keeps a very small window from asking for a size of zero or less.
    resizeDocks(visible, QList<int>(visible.size(), std::max(third, 1)), Horizontal(panel) ? Qt::Vertical : Qt::Horizontal);
}

void TMainForm::ShowDockClient(QDockWidget* dock)
{
    // A docked window in a closed panel opens the panel sized to a third; a floating window, or
    // one in an open panel, is just shown.
    if (!dock->isFloating() && DockedClients(dockWidgetArea(dock)).contains(dock) && !DockPanelOpen(dockWidgetArea(dock)))
        ShowDockPanel(dockWidgetArea(dock), true, dock);
    else
        dock->show();
    // Brought to the front in either case, e.g. over other windows tabbed with it.
    dock->raise();
}

void TMainForm::RestoreDockPanel(const std::string& panelName, Qt::DockWidgetArea panel, bool vertical)
{
    std::vector<std::string> names = CommaTextSplit(settings_.ReadString(*profile_, kMainWindow, panelName + "Clients", ""));
    // The panel's size and layout are known with its clients, as they are stored together.
    const int storedSize = settings_.ReadInteger(*profile_, kMainWindow, panelName + "Size", -1);
    const std::string data = settings_.ReadString(*profile_, kMainWindow, panelName + "Data", "");
    // A panel with no stored clients is left as it is.
    if (names.empty()) return;
    // Set while docking so the drop and float handlers leave dockOrder_ to this method.
    RestoringDocks = true;
    try {
        int visibleCount = 0;
        QDockWidget* previous = nullptr;
        for (const std::string& name : names) {
            QDockWidget* d = DockClient(QString::fromStdString(name));
            // Only the three dockable windows dock, and each into one place.
            bool taken = false;
            // A window already in any order list counts as taken, which also catches the same name
            // listed twice.
            for (const auto& [area, list] : dockOrder_) taken = taken || (d && list.contains(d));
            // A bad name throws; the catch below ends the restore of this panel alone after one
            // error box, and clients docked so far stay docked.
            if (!d || taken) throw EBadConfig("Unknown dock client `" + name + "'\nin the configuration file.");
            // Visibility is read before docking and set back after it, so a hidden window docks
            // hidden.
            bool wasHidden = d->isHidden();
            d->setFloating(false);
            // The first client goes into the panel and each next one is split off the previous, in
            // stored order.
            if (previous)
                splitDockWidget(previous, d, vertical ? Qt::Vertical : Qt::Horizontal);
            else
                addDockWidget(panel, d);
            d->setVisible(!wasHidden);
            dockOrder_[panel].append(d);
            previous = d;
            // The panel is sized to a third on its first visible client only.
            if (!wasHidden && ++visibleCount == 1) ShowDockPanel(panel, true, nullptr);
        }
        if (DockPanelOpen(panel)) {
            const int size = storedSize;
            // The stored size must exceed 1 and fit the client area, the width for side panels and
            // the height inside menu and status bars for top and bottom ones; otherwise the third
            // set above stays.
            int limit = vertical ? width() : height() - menuBar()->height() - statusBar()->height();
            if (size > 1 && size < limit) {
                QList<QDockWidget*> visible;
                for (QDockWidget* d : DockedClients(panel))
                    if (!d->isHidden()) visible.append(d);
                // Side panels get their stored width, top and bottom panels their stored height.
                resizeDocks(visible, QList<int>(visible.size(), size), vertical ? Qt::Horizontal : Qt::Vertical);
            }
        }
        // The layout may throw as well; empty Data keeps the sizes set above.
        std::vector<DockLayoutEntry> layout = ReadDockLayoutText(data);
        QList<QDockWidget*> docks;
        QList<int> extents;
        for (const DockLayoutEntry& e : layout) {
            QDockWidget* d = DockClient(QString::fromStdString(e.name));
            // Every layout entry must name a client now docked in this panel.
            if (!d || !DockedClients(panel).contains(d)) throw EBadConfig("Bad dock panel data.");
            // Hidden clients and non-positive extents are left out of the share-out.
            if (!d->isHidden() && e.extent > 0) {
                docks.append(d);
                extents.append(e.extent);
            }
        }
        // Sharing needs two windows or more: along the panel they get their stored extents, e.g.
        // widths 300 and 500 in a top panel.
        if (docks.size() > 1) resizeDocks(docks, extents, vertical ? Qt::Vertical : Qt::Horizontal);
    } catch (const EBadConfig& e) {
        // Cleared on the error path too, or later drops would never be recorded.
        RestoringDocks = false;
        MessageDlg(QString::fromStdString(e.what()), MsgType::Error, mbOK, this);
        return;
    }
    RestoringDocks = false;
}

void TMainForm::SaveDockPanel(const std::string& panelName, Qt::DockWidgetArea panel, int size)
{
    std::vector<std::string> names;
    std::vector<DockLayoutEntry> layout;
    for (QDockWidget* d : DockedClients(panel)) {
        names.push_back(Std(d->objectName()));
        // Extent along the panel: width in top and bottom panels, height in side panels, in the
        // same order as the names.
        layout.push_back({Std(d->objectName()), Horizontal(panel) ? d->width() : d->height()});
    }
    // Size is kept in integer form; Data gets the checksum and hex encoding of
    // EncodeDockPanelText.
    settings_.WriteTogether(*profile_, kMainWindow,
                            {{panelName + "Size", std::to_string(size), TIniChanges::IntegerForm},
                             {panelName + "Clients", CommaTextJoin(names)},
                             {panelName + "Data", EncodeDockPanelText(WriteDockLayout(layout))}});
}

// ---------------------------------------------------------------------------------------------
// Tool bars

void TMainForm::RestoreToolBar(const std::string& key, QToolBar* bar)
{
    ToolBarPlace place;
    // A key that is missing or does not parse, or a negative visible, keeps the design place.
    if (!ParseToolBarPlace(settings_.ReadString(*profile_, kMainWindow, key, "-1 0 0 0"), place) || place.visible < 0) {
        // Nothing usable stored: the design place in the top site.
        ToolBarPlace& current = toolBarPlaces_[bar];
        // Site 1 is the top site; the design row and column from CreateToolBars stay.
        current.site = 1;
        return;
    }
    // Sites are 0 floating, 1 top and 2 bottom; any other number falls back to the top.
    if (place.site != 0 && place.site != 2) place.site = 1;
    toolBarPlaces_[bar] = place;
}

void TMainForm::ApplyToolBarPlaces()
{
    for (Qt::ToolBarArea area : {Qt::TopToolBarArea, Qt::BottomToolBarArea}) {
        int site = area == Qt::TopToolBarArea ? 1 : 2;
        std::vector<std::pair<QToolBar*, ToolBarPlace>> bars;
        for (const ToolBarDef& t : kToolBars) {
            QToolBar* b = ToolBar(t.name);
            if (toolBarPlaces_[b].site == site) bars.emplace_back(b, toolBarPlaces_[b]);
        }
        // A stable sort by row, then by left, so bars with equal places keep the order of
        // kToolBars.
        std::stable_sort(bars.begin(), bars.end(), [](const auto& a, const auto& b) {
            return std::pair(a.second.top, a.second.left) < std::pair(b.second.top, b.second.left);
        });
        // Every bar of the site comes out with its break first, so all can go back in sorted
        // order.
        for (auto& [b, p] : bars) {
            removeToolBar(b);
            removeToolBarBreak(b);
        }
        for (size_t i = 0; i < bars.size(); ++i) {
            QToolBar* b = bars[i].first;
            // A bar that floated as a tool window becomes a plain widget before it docks.
            if (b->isWindow()) b->setWindowFlags(Qt::Widget);
            // A new row starts wherever top differs from the previous bar's: tops 0, 0 and 30 give
            // two rows.
            if (i > 0 && bars[i].second.top != bars[i - 1].second.top) addToolBarBreak(area);
            addToolBar(area, b);
            b->setVisible(bars[i].second.visible != 0);
        }
    }
    for (const ToolBarDef& t : kToolBars) {
        QToolBar* b = ToolBar(t.name);
        const ToolBarPlace& p = toolBarPlaces_[b];
        if (p.site != 0) continue;
        // A floating tool bar is a small tool window of its own at its stored screen place.
        removeToolBar(b);
        // Re-parented with Qt::Tool: a window of its own that keeps this form as parent, placed by
        // move at its stored screen position.
        b->setParent(this, Qt::Tool);
        b->move(p.left, p.top);
        b->setVisible(p.visible != 0);
    }
}

void TMainForm::SaveToolBar(const std::string& key, QToolBar* bar)
{
    ToolBarPlace place;
    place.visible = bar->isHidden() ? 0 : 1;
    if (bar->isWindow()) {
        // A floating bar keeps its screen position.
        place.site = 0;
        place.left = bar->x();
        place.top = bar->y();
    } else {
        Qt::ToolBarArea area = toolBarArea(bar);
        // Any area but the bottom counts as the top site.
        place.site = area == Qt::BottomToolBarArea ? 2 : 1;
        // Positions inside the site: rows by their distance from the site's first row.
        int siteTop = bar->y();
        for (const auto& [name, other] : toolBars_)
            if (!other->isWindow() && !other->isHidden() && toolBarArea(other) == area) siteTop = std::min(siteTop, other->y());
        if (bar->isHidden()) {
            // A hidden bar has no place on screen; keep the one it had.
            const ToolBarPlace& old = toolBarPlaces_[bar];
            place.left = old.left;
            place.top = old.top;
        } else {
            place.left = bar->x();
            place.top = bar->y() - siteTop;
        }
    }
    settings_.WriteString(*profile_, kMainWindow, key, FormatToolBarPlace(place), ToolBarPlaceForm);
}

// ---------------------------------------------------------------------------------------------
// Views

int TMainForm::CurrentView() const { return currentView_; }

void TMainForm::SetCurrentView(int view)
{
    const char* names[] = {"ViewTimeAction", "ViewSpectralAction", "ViewACFAction"};
    // Views outside 1 to 3 are ignored.
    if (view < 1 || view > 3) return;
    Action(names[view - 1])->setChecked(true);
    // Sets the view without storing the old view's axes, unlike SwitchView; used when the profile
    // is read.
    currentView_ = view;
    ShowCurrentView(false);
}

void TMainForm::SwitchView(int view)
{
    const char* names[] = {"ViewTimeAction", "ViewSpectralAction", "ViewACFAction"};
    // The check is set even for the current view, so the group shows it after a repeated click.
    Action(names[view - 1])->setChecked(true);
    if (view == currentView_) return;
    // The old view's axis ranges are kept and the new view's brought back, so each view keeps its
    // own zoom.
    StoreViewAxes(currentView_);
    currentView_ = view;
    RestoreViewAxes(view);
    // Without a single spectrum there is nothing to make: the view comes up empty, as it is, and
    // no make is tried only to fail for want of spectra.
    if (engine_ && !HoldsSpectra()) {
        if (ResultChart) {
            ApplyChartOptions();
            ResultChart->ClearChart();
        }
        return;
    }
    // true: the engine makes the new view before it is drawn.
    ShowCurrentView(true);
}

bool TMainForm::HoldsSpectra() const
{
    // False with no engine, whatever the slots hold.
    for (int s = 0; s < SlotCount; ++s)
        if (engine_ && engine_->HasSpec(s)) return true;
    return false;
}

void TMainForm::SetSpecUnits(int units)
{
    // Out-of-range units are ignored, as when read from the profile.
    if (units < 0 || units > 3) return;
    SpecUnits = units;
    const char* items[] = {"THzItem", "cm1Item", "nmItem", "MkmItem"};
    Action(items[units])->setChecked(true);
    // The chart converts a manual range of the bottom axis and redraws the spectral view.
    ResultChart->SetSpecUnits(units);
}

void TMainForm::ApplyChartOptions()
{
    if (!ResultChart) return;
    // Only how the chart presents changes here; the engine makes nothing anew.
    PresentationOptions& o = ResultChart->Options;
    o.specUnits = SpecUnits;
    o.truncPhase = TruncPhase;
    o.removeSlope = Action("RemoveSlopeAction")->isChecked();
    o.phaseInDeg = Action("PhaseInDegAction")->isChecked();
    o.showFWHM = Action("ShowFWHMAction")->isChecked();
    o.showTransformLimited = Action("ShowTransformLimitedAction")->isChecked();
    Chart1->BottomAxis()->SetGridVisible(Action("BottomGridAction")->isChecked());
    Chart1->LeftAxis()->SetGridVisible(Action("LeftGridAction")->isChecked());
    Chart1->RightAxis()->SetGridVisible(Action("RightGridAction")->isChecked());
    Chart1->SetLegendVisible(Action("LegendAction")->isChecked());
    Chart1->Refresh();
}

bool TMainForm::ChartHasData() const
{
    // The free function of the same name, applied to the main chart.
    return ::ChartHasData(Chart1);
}

void TMainForm::InitViewAxes()
{
    // ViewAxes holds three axes per view at (view - 1) * 3 + axis, with axis 0 left, 1 bottom, 2
    // right: the spectral view's right axis is 5.
    for (int v = 0; v < 3; ++v) {
        TChartAxis* axes[] = {Chart1->LeftAxis(), Chart1->BottomAxis(), Chart1->RightAxis()};
        for (int a = 0; a < 3; ++a) {
            TAxisParams& p = ViewAxes[v * 3 + a];
            p = TAxisParams();
            p.automatic = true;
            p.increment = axes[a]->Increment();
        }
    }
}

void TMainForm::StoreViewAxes(int view)
{
    // Views outside 1 to 3 have no entries in ViewAxes.
    if (view < 1 || view > 3) return;
    GetAxisParams(Chart1->LeftAxis(), ViewAxes[(view - 1) * 3 + 0]);
    GetAxisParams(Chart1->BottomAxis(), ViewAxes[(view - 1) * 3 + 1]);
    GetAxisParams(Chart1->RightAxis(), ViewAxes[(view - 1) * 3 + 2]);
}

void TMainForm::RestoreViewAxes(int view)
{
    if (view < 1 || view > 3) return;
    SetAxisParams(Chart1->LeftAxis(), ViewAxes[(view - 1) * 3 + 0]);
    SetAxisParams(Chart1->BottomAxis(), ViewAxes[(view - 1) * 3 + 1]);
    SetAxisParams(Chart1->RightAxis(), ViewAxes[(view - 1) * 3 + 2]);
}

void TMainForm::ShowCurrentView(bool recompute)
{
    // Without a recompute the chart shows what the engine already holds.
    bool made = true;
    if (recompute && engine_) {
        // Views 1 and 2 make their own presentation; any other makes the autocorrelation.
        switch (CurrentView()) {
        case 1: made = MakeTimeDomain(); break;
        case 2: made = MakeSpectralDomain(); break;
        default: made = MakeAutocorrelation(); break;
        }
    }
    if (ResultChart) {
        ApplyChartOptions();
        const ResultView views[] = {ResultView::Time, ResultView::Spectral, ResultView::Autocorrelation};
        // A failed make, or no engine, leaves the chart empty instead of showing the previous
        // result.
        if (made && engine_)
            ResultChart->ShowView(views[CurrentView() - 1]);
        else
            ResultChart->ClearChart();
    }
}

void TMainForm::Recompute()
{
    // Make and draw the current view, then bring the inspector and engineering windows up to date.
    ShowCurrentView(true);
    RedrawWindows();
}

void TMainForm::RedrawWindows()
{
    if (Spectra) Spectra->RedrawAll();
    if (Engineering) Engineering->RedrawPages();
}

// ---------------------------------------------------------------------------------------------
// Reconstruction

bool TMainForm::SlotInUse(int slot) const
{
    // Main and Signal are always used; the replicas only when the shear comes from them, the
    // reference when the delay comes from it or the reference is used.
    switch (slot) {
    case 0:
    case 4: return true;
    case 1:
    case 2: return engine_ && engine_->ShearFromReplicas();
    case 3: return engine_ && (engine_->DelayFromRef() || engine_->UseReference());
    default: return false;
    }
}

QStringList TMainForm::GetSlotNames() const
{
    QStringList names;
    // Unused slots get empty names, keeping each index equal to its slot number.
    for (int s = 0; s < SlotCount; ++s) names << (SlotInUse(s) ? QString(SlotNames[s]) : QString());
    return names;
}

bool TMainForm::UploadSpectrum(lmvn_data* record, int slot)
{
    // A record with no data, or a slot out of range, is refused without a message.
    if (!record || !lmvn_hasdata(record) || slot < 0 || slot >= SlotCount) return false;
    // Sorted before upload; a failed sort, a refused SetSpec or no engine all count as failure.
    bool uploaded = engine_ && lmvn_sort(record, 1) && engine_->SetSpec(record, slot);
    if (!uploaded) {
        // The slot's own name, whatever the record was called.
        ShowError(QString("Unable to upload ") + SlotNames[slot] + " spectrum to reconstructor.", this);
        return false;
    }
    // Only a successful upload marks the spectra modified and redraws that slot in the inspector.
    MarkSpectraModified();
    if (Spectra) Spectra->RedrawSlot(slot);
    return true;
}

// New spectra in the engine: make all when the user asked for it, else redraw what still stands.
// Only after an upload of this command: the modified flag stays set from any earlier upload until
// the project is saved, and making again would repeat the error box of a reconstruction that
// failed then.
void TMainForm::RefreshAfterUpload(bool uploaded)
{
    if (!uploaded) return;
    if (AutoMakeAll)
        MakeAll();
    else
        ShowCurrentView(true);
    // The windows are redrawn whichever way the view was brought up to date.
    RedrawWindows();
}

void TMainForm::ReceiveSpectrum(const lmvn_data* record, int slot)
{
    if (!record || slot < 0 || slot >= SlotCount) return;
    // The channel's record is copied, so renaming and sorting leave the sender's record untouched.
    lmvn_data copy;
    lmvn_init(&copy, 1);
    // A copy that fails drops the spectrum without a message.
    if (!lmvn_copy(&copy, record)) return;
    // A signal spectrum carries the name of its delay calibration.
    if (slot == kSignalSlot && lmvn_hasdata(record)) ApplyDelayCalibration(record->name);
    // Renamed after ApplyDelayCalibration read the original name; the engine gets the slot name.
    copy.name = SlotNames[slot];
    const bool uploaded = UploadSpectrum(&copy, slot);
    lmvn_free(&copy, 1);
    RefreshAfterUpload(uploaded);
}

void TMainForm::ImportSpectra()
{
    if (!ImportASCII || !engine_) return;
    // Colours by slot: Main black, the replicas red and blue, Reference purple, Signal green.
    static const QColor kSlotColours[SlotCount] = {Qt::black, Qt::red, Qt::blue, QColor(128, 0, 128),
                                                   QColor(0, 128, 0)};
    // The slots in use, packed in slot order into records of their own, so that the staging
    // records' names never change: Main first, Signal last.
    lmvn_data records[SlotCount];
    QColor colours[SlotCount];
    int slotOf[SlotCount];
    int count = 0;
    // All five are initialised and freed, even those the packing leaves unused.
    lmvn_init(records, SlotCount);
    // E.g. with only Main and Signal in use, count is 2, records 0 and 1 hold them and slotOf is
    // {0, 4}.
    for (int s = 0; s < SlotCount; ++s) {
        if (!SlotInUse(s)) continue;
        records[count].name = SlotNames[s];
        colours[count] = kSlotColours[s];
        slotOf[count] = s;
        ++count;
    }
    // The import dialog works on the first count records; a failed set-up frees them and shows an
    // error.
    if (!ImportASCII->InitImportRequest(count, records, colours, profile_.get(), "Lumivane.ASCII.Import")) {
        ShowError("Unable to initialize Lumivane ASCII import request.", this);
        lmvn_free(records, SlotCount);
        return;
    }
    bool uploaded = false;
    if (ImportASCII->exec() == QDialog::Accepted)
        for (int i = 0; i < count; ++i) uploaded = UploadSpectrum(&records[i], slotOf[i]) || uploaded;
    // The request is ended whether the dialog was accepted or not.
    ImportASCII->DoneImportRequest();
    lmvn_free(records, SlotCount);
    RefreshAfterUpload(uploaded);
}

void TMainForm::UpdateLinks()
{
    // The 100 ms timer can fire while an error box or a make runs inside this call; the flag turns
    // such calls away.
    if (updatingLinks_ || !SpectraLinks) return;
    updatingLinks_ = true;
    // The links fill records of their own (named after the channels' delay calibrations), so the
    // staging records' slot names never change.
    lmvn_data records[SlotCount];
    lmvn_init(records, SlotCount);
    // Names start null so that the links can set them to the channels' calibration names.
    for (lmvn_data& r : records) r.name = nullptr;
    bool uploaded = false;
    if (SpectraLinks->FetchSpectra(records, SlotCount)) {
        // The Signal record's calibration name is applied before the names are overwritten.
        if (lmvn_hasdata(&records[kSignalSlot])) ApplyDelayCalibration(records[kSignalSlot].name);
        for (int s = 0; s < SlotCount; ++s) records[s].name = SlotNames[s];
        // Only slots in use that hold data are uploaded; a slot left empty keeps the spectrum the
        // engine already has.
        for (int s = 0; s < SlotCount; ++s)
            if (SlotInUse(s) && lmvn_hasdata(&records[s])) uploaded = UploadSpectrum(&records[s], s) || uploaded;
    } else {
        QString text = "Unable to get spectra from acquisition subsystem!";
        // With auto update the failure would come back every 100 ms, so auto update is turned off
        // and the user told so.
        if (SpectraLinks->AutoUpdate) {
            SpectraLinks->SetAutoUpdate(false);
            text += "\nSpectraLinks Auto Update was disabled.";
        }
        ShowError(text, this);
    }
    lmvn_free(records, SlotCount);
    RefreshAfterUpload(uploaded);
    updatingLinks_ = false;
}

bool TMainForm::Step(int request, int slot)
{
    if (!engine_) return false;
    const char* failure = nullptr;
    // Make returns a failure text or null; RunFpGuarded reports a floating-point fault on its own.
    bool fault = RunFpGuarded([&] { failure = engine_->Make(static_cast<TReconsEngine::Request>(request), slot); });
    // A floating-point fault counts as the failure "FP error"; the caller shows nothing.
    if (fault) return false;
    return failure == nullptr;
}

bool TMainForm::ComputeSpectrumParams(int slot) { return Step(int(TReconsEngine::Request::SpecParams), slot); }
bool TMainForm::ComputeDelay() { return Step(int(TReconsEngine::Request::Delay)); }
bool TMainForm::ComputeShear() { return Step(int(TReconsEngine::Request::Shear)); }
bool TMainForm::ComputeResolution() { return Step(int(TReconsEngine::Request::Resolution)); }
bool TMainForm::ComputeSidebandFilter() { return Step(int(TReconsEngine::Request::SidebandFilter)); }
bool TMainForm::ComputeSignalFourier() { return Step(int(TReconsEngine::Request::SignalFourier)); }
bool TMainForm::ComputeReferenceFourier() { return Step(int(TReconsEngine::Request::ReferenceFourier)); }
bool TMainForm::ComputeSignalPhaseDiffs() { return Step(int(TReconsEngine::Request::SignalPhaseDiffs)); }
bool TMainForm::ComputeReferencePhaseDiffs()
{
    // Counts as done only when the engine uses the reference at all.
    return Step(int(TReconsEngine::Request::ReferencePhaseDiffs)) && engine_->UseReference();
}
bool TMainForm::ComputeComplexSpectrum() { return Step(int(TReconsEngine::Request::ComplexSpectrum)); }

const char* TMainForm::GuardedMake(int request, const char* fpText, bool beep)
{
    // Null on success, else the engine's failure text, or fpText on a floating-point fault, with a
    // beep when asked.
    const char* failure = nullptr;
    bool fault = RunFpGuarded([&] { failure = engine_->Make(static_cast<TReconsEngine::Request>(request)); });
    if (fault) {
        failure = fpText;
        if (beep) QApplication::beep();
    }
    return failure;
}

bool TMainForm::MakeAll()
{
    if (!engine_) return false;
    QString failure;
    bool failed = false;
    {
        BusyScope busy("Making all presentations", [this](const QString& t) { BeginBusy(t); }, [this] { EndBusy(); });
        const char* f = GuardedMake(int(TReconsEngine::Request::All), "Floating point error", true);
        failed = f != nullptr;
        if (f) failure = QString::fromUtf8(f);
    }
    ReportMakeResult(failed ? failure.toUtf8().constData() : nullptr);
    // Redraws without making again: the All request above has already run.
    ShowCurrentView(false);
    RedrawWindows();
    return !failed;
}

namespace {
// What differs between the three presentation makes: the request, the busy text and the text for a
// floating-point fault.
struct PresentationMake {
    TReconsEngine::Request request;
    const char* busyText;
    const char* fpText;
};
const PresentationMake kTimeMake = {TReconsEngine::Request::TimeDomain, "Making time-domain reconstruction",
                                    "Floating point error while making time-domain reconstruction."};
const PresentationMake kSpectralMake = {TReconsEngine::Request::SpectralDomain, "Making spectral-domain reconstruction",
                                        "Floating point error while making spectral-domain reconstruction."};
const PresentationMake kAcfMake = {TReconsEngine::Request::Acf, "Making autocorrelation function",
                                   "Floating point error while making autocorrelation function."};
} // namespace

// The same sequence as MakeAll for one presentation, without its redraw; make is GuardedMake bound
// to the form.
static bool RunPresentationMake(TMainForm* form, TReconsEngine* engine, const PresentationMake& m,
                                const std::function<const char*(int, const char*)>& make)
{
    if (!engine) return false;
    QString failure;
    bool failed = false;
    {
        BusyScope busy(m.busyText, [form](const QString& t) { form->BeginBusy(t); }, [form] { form->EndBusy(); });
        const char* f = make(int(m.request), m.fpText);
        failed = f != nullptr;
        if (f) failure = QString::fromUtf8(f);
    }
    form->ReportMakeResult(failed ? failure.toUtf8().constData() : nullptr);
    return !failed;
}

bool TMainForm::MakeTimeDomain()
{
    // Beeps on a floating-point fault, as MakeAll does; the two makes below do the same.
    return RunPresentationMake(this, engine_, kTimeMake, [this](int r, const char* t) { return GuardedMake(r, t, true); });
}

bool TMainForm::MakeSpectralDomain()
{
    return RunPresentationMake(this, engine_, kSpectralMake,
                               [this](int r, const char* t) { return GuardedMake(r, t, true); });
}

bool TMainForm::MakeAutocorrelation()
{
    return RunPresentationMake(this, engine_, kAcfMake, [this](int r, const char* t) { return GuardedMake(r, t, true); });
}

void TMainForm::ReportMakeResult(const char* failure)
{
    // Success shows "Done" in the status bar the busy scope has just cleared.
    if (!failure) {
        SetStatusText("Done");
        return;
    }
    QString text = QString::fromUtf8(failure);
    // Every failure beeps; the box is shown only when the user wants it and the make is not a
    // quiet one from ShowAfresh.
    QApplication::beep();
    if (ShowMakeErrorDlg && !quietMakes_) {
        QString shown = text;
        // With automatic link updates the next acquisition would fail the same way.
        if (SpectraLinks && SpectraLinks->AutoUpdate && ChannelsList && ChannelsList->IsRunning()) {
            ChannelsList->Stop();
            shown += "\nData acquisition stopped.";
        }
        ShowError(shown, this);
    }
    // The failure text stays in the status bar in any case.
    SetStatusText(text);
}

void TMainForm::SetStatusText(const QString& text)
{
    statusPanel0_->setText(text);
    // Long work runs on this thread: paint now so that the text is seen while it lasts.
    statusPanel0_->repaint();
}

QString TMainForm::StatusText() const { return statusPanel0_->text(); }
QString TMainForm::ModifiedText() const { return statusPanel1_->text(); }

void TMainForm::BeginBusy(const QString& text)
{
    SetStatusText(text);
    // Nested busy spans stack the wait cursor; each EndBusy restores one.
    ++busyDepth_;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TMainForm::EndBusy()
{
    // The status text is always cleared, but a cursor is restored only for a matching BeginBusy.
    SetStatusText(QString());
    if (busyDepth_ > 0) {
        --busyDepth_;
        QApplication::restoreOverrideCursor();
    }
}

// Modified state lives in the project file; these forward to it.
void TMainForm::SetModified(bool spectra, bool project) { Project->SetModified(spectra, project); }
void TMainForm::MarkSpectraModified() { Project->MarkSpectraModified(); }
void TMainForm::MarkProjectModified() { Project->MarkProjectModified(); }
bool TMainForm::SpectraModified() const { return Project->SpectraModified(); }
bool TMainForm::ProjectModified() const { return Project->ProjectModified(); }
QString TMainForm::ProjectFileName() const { return Project->ProjectFileName(); }

void TMainForm::ShowModified(bool spectra, bool project)
{
    // Changed spectra show "Modified*", a changed project alone "Modified", and neither clears the
    // panel.
    statusPanel1_->setText(spectra ? "Modified*" : project ? "Modified" : "");
}

void TMainForm::CreateProject()
{
    Project = std::make_unique<TProjectFile>(TProjectHooks::Engine(), this);
    TProjectHooks& h = Project->Hooks();
    // The title is the caption and the application's title. The window system adds the
    // application's title to a caption that does not end with it, so the two always agree.
    h.TitleChanged = [this](const QString& title) {
        QGuiApplication::setApplicationDisplayName(title);
        setWindowTitle(title);
    };
    h.ModifiedChanged = [this](bool spectra, bool project) { ShowModified(spectra, project); };
    h.BeginBusy = [this](const QString& text) { BeginBusy(text); };
    h.EndBusy = [this] { EndBusy(); };
    h.Repaint = [this] { repaint(); };
    // Shared by ClearWindows and AfterFailedRead: the chart is redrawn from the engine and the
    // windows are emptied.
    auto clear = [this] {
        ShowCurrentView(false);
        if (Annotation) Annotation->Clear();
        if (Spectra) Spectra->ClearAll();
        if (Engineering) Engineering->ClearPages();
        RedrawWindows();
    };
    h.ClearWindows = [this, clear] {
        clear();
        // A cleared project also puts the stored reconstruction defaults back into the engine.
        if (ReconsPrefsDlg && engine_) ReconsPrefsDlg->ResetToDefaults();
    };
    // A failed read leaves the windows as a new project would.
    h.AfterFailedRead = h.ClearWindows;
    // The chart's view is made again only when it shows a result: a failure that is already known
    // is not reported once more because the project is saved. The project is saved by then: a
    // failure to make its view is told in the status bar alone, neither in a box that would hold
    // up a running acquisition nor by stopping it.
    h.ShowAfresh = [this] {
        if (ChartHasData()) {
            const bool quiet = quietMakes_;
            // Saved and restored, so a nested quiet make keeps its caller's setting.
            quietMakes_ = true;
            ShowCurrentView(true);
            quietMakes_ = quiet;
        }
        RedrawWindows();
    };
    // After a project opens, the preference controls show the engine's settings.
    h.AfterOpen = [this] {
        if (ReconsPrefsDlg && engine_) ReconsPrefsDlg->EngineToControls();
    };
    // Without an editor, writing or reading the annotation counts as done.
    h.WriteAnnotation = [this](int fd) { return Annotation ? Annotation->WriteRTF(fd) : true; };
    h.ReadAnnotation = [this](int fd) { return Annotation ? Annotation->ReadRTF(fd) : true; };
    if (!ReadProjectFile)
        ReadProjectFile = [this](const QString& name, bool resetFirst) {
            return Project->ReadProjectFile(name, resetFirst);
        };
    // The environment flags are copied in at each query, since the user can change them between
    // queries.
    QuerySave = [this] {
        Project->CreateBackup = CreateBackup;
        Project->QueryRename = QueryRename;
        return Project->QuerySave();
    };
    auto sync = [this] {
        Project->CreateBackup = CreateBackup;
        Project->QueryRename = QueryRename;
    };
    connect(Action("FileNewAction"), &QAction::triggered, this, [this, sync] {
        sync();
        // A new project is redrawn without a make; an opened one is made at once through
        // Recompute.
        Project->FileNewActionExecute([this] { ShowCurrentView(false); });
    });
    connect(Action("FileOpenAction"), &QAction::triggered, this, [this, sync] {
        sync();
        Project->FileOpenActionExecute([this] { Recompute(); });
    });
    connect(Action("FileSaveAction"), &QAction::triggered, this, [this, sync] {
        sync();
        Project->SaveProject();
    });
    connect(Action("FileSaveAsAction"), &QAction::triggered, this, [this, sync] {
        sync();
        Project->SaveProjectAs();
    });
}

// ---------------------------------------------------------------------------------------------
// Enable rules

void TMainForm::UpdateActions()
{
    auto enable = [this](const char* name, bool on) { Action(name)->setEnabled(on); };
    // The file commands need a project reader; saving also needs a project that can be saved.
    bool haveProjectFiles = static_cast<bool>(ReadProjectFile);
    enable("FileNewAction", haveProjectFiles);
    enable("FileOpenAction", haveProjectFiles);
    bool canSave = haveProjectFiles && Project->CanSave();
    enable("FileSaveAction", canSave);
    enable("FileSaveAsAction", canSave);
    bool chartHasData = ChartHasData();
    for (const char* n : {"FilePrintAction", "EditCopyAction", "ExportASCIIAction"}) enable(n, chartHasData);
    for (const char* n : {"ZoomInItem", "ZoomOutItem", "ZoomLimitsItem"}) enable(n, true);
    for (const char* n : {"LeftAxisItem", "BottomAxisItem", "RightAxisItem"}) enable(n, true);
    enable("FilePrintSetupAction", true);
    enable("FileExitAction", true);

    // The channel command needs at least one channel.
    enable("ViewChannelAction", ChannelsList && ChannelsList->Count() > 0);
    enable("ViewProjectAction", false);
    // Visibility, not enable: without engineering mode the engineering command is absent.
    Action("ViewEngAction")->setVisible(EngineeringMode);

    enable("ReconsGetSpectraAction", ImportASCII && engine_);
    // Runs ten times a second: only what the modules last reported, no plug-in is asked.
    bool idle = ChannelsList && ChannelsList->IsIdleAsReported();
    enable("ReconsSetupLinksAction", SpectraLinks && idle);
    enable("ReconsUpdateLinksAction", SpectraLinks && SpectraLinks->HasLinkedData() && engine_);
    bool canStart = ChannelsList && ChannelsList->CanStartAsReported();
    enable("AcqStartAction", canStart);
    enable("AcqAutorunAction", canStart);
    enable("AcqStopAction", ChannelsList && ChannelsList->IsRunning());
    enable("AcqResetAllAction", idle);
    enable("DriversListAction", idle);
    enable("ReconsProcessAction", engine_ != nullptr);
    // Dialogs that may not exist disable their commands instead of failing when used.
    enable("EnvPrefsAction", EnvPrefsDlg != nullptr);
    enable("HelpAboutAction", AboutBox != nullptr);
    enable("ReconsOptionsAction", ReconsPrefsDlg != nullptr && engine_ != nullptr);
    enable("HelpContentsAction", true);
    enable("HelpHowToUseAction", true);
    enable("SpecSensDBAction", SpectralSensDB != nullptr);
    enable("DelayDBAction", DelayDB != nullptr);

    const std::pair<const char*, const char*> toggles[] = {
        {"ViewStandardToolBarAction", "StandardToolBar"}, {"ViewViewToolBarAction", "ViewToolBar"},
        {"ViewProjectToolBarAction", "ProjectToolBar"},   {"ViewAcquisitionToolBarAction", "AcquisitionToolBar"},
        {"ViewHelpToolBarAction", "HelpToolBar"},
    };
    // Each check follows its bar, whatever hid or showed it.
    for (const auto& [action, bar] : toggles) Action(action)->setChecked(!ToolBar(bar)->isHidden());
}
