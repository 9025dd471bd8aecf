/*
 * Provides the window that shows one acquisition channel and commands it. The window owns its
 * TAcqChannel and is that channel's view, so the data path redraws, retitles and reports status
 * through it. Commands are QActions built from one table. ChannelCommandRules decides, from a
 * snapshot of the channel and module states, whether each is enabled; the same rules are checked
 * again when a command runs. Mouse handling on the chart is a small state machine in MouseMode
 * that adds and drags markers and measures positions and distances, and a cursor on its own
 * buffered layer follows the mouse. The window also reads and writes its placement and view
 * options in the channel's profile section.
 */
#include "AcqChannelWnd.h"

#include "AxisParamsDlg.h"
#include "CalibrationSetupDlg.h"
#include "CalibrationsListDlg.h"
#include "Chart.h"
#include "ChartAxisParams.h"
#include "ChartHelpers.h"
#include "ChannelsList.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "KNumInput.h"
#include "MarkerPropertiesDlg.h"
#include "NumFormat.h"
#include "NumInputDlg.h"
#include "ResponseEQDlg.h"

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <cmath>

namespace {

const QColor kMarkerColor(128, 0, 128); // purple
const QColor kSeriesColor(0, 0, 128);   // navy

// Factors from the record's x (Hz or m) to the chart's units 0..3.

int unitDomain(int units)
{
    // Chart units 0 and 1 are read from the frequency domain and units 2 and 3 from the wavelength
    // domain. Unit 4 (pixels) never reaches here.
    return units <= 1 ? LMVN_DOMAIN_FREQUENCY : LMVN_DOMAIN_WAVELENGTH;
}

// One command: its object name, which is also its key in actions_, its caption (ampersands mark
// shortcut letters), its hint (empty means none) and whether it toggles.
struct ActionDef {
    const char* name;
    const char* caption;
    const char* hint;
    bool checkable;
};

// Every name that Action() is asked for must appear here; a name missing from this table makes
// Action() return null.
const ActionDef kActions[] = {
    {"StartAction", "Start", "Start acquisition", false},
    {"AutorunAction", "Autorun", "Start acquisition in a loop", false},
    {"StopAction", "Stop", "Stop acquisition", false},
    {"ResetAction", "Reset", "Reset driver", false},
    {"SetupAction", "Setup...", "Change driver settings", false},
    {"CalibrationAction", "Calibration...", "Edit spectral calibration", false},
    {"CalibrSetupAction", "&Setup...", "Define custom calibration", false},
    {"CalibrLoadAction", "&Load...", "Load calibration from file", false},
    {"CalibrStoreAction", "S&tore...", "Store calibration to file", false},
    {"CalibrRemoveAction", "&Remove...", "Remove custom calibration", false},
    {"SetupDelayCalibrAction", "Set &delay calibration...", "Select delay calibration used for pulse reconstruction",
     false},
    {"CalibrHotListEditAction", "Edit &hot list...", "Open calibration hot list edit dialog", false},
    {"BaselineAction", "Baseline...", "Setup/Clear baseline", false},
    {"BaselineSetupAction", "&Setup...", "Record baseline", false},
    {"BaselineClearAction", "&Clear", "Clear baseline", false},
    {"SetAccumCountAction", "&Accumulation...", "Set number of spectra accumulated for averaging", false},
    {"EqualizationAction", "Equalization...", "Change options for spectral response equalization", false},
    {"EQSetupAction", "Setup...", "Select sensitivity curves used for response equalization", false},
    {"BypassEQAction", "Bypass", "Toggle equalization activity", true},
    {"ZoomInAction", "Zoom &In", "Zoom chart by 20%", false},
    {"ZoomOutAction", "Zoom &Out", "Zoom chart by -20%", false},
    {"ZoomLimitsAction", "Zoom &Limits", "Zoom chart to full range", false},
    {"LeftAxisAction", "&Left axis...", "", false},
    {"BottomAxisAction", "&Bottom axis...", "", false},
    {"CopyAction", "&Copy", "Copy chart to clipboard", false},
    {"ExportASCIIAction", "Export ASCII...", "Export charted data to ASCII file", false},
    {"PrintAction", "&Print...", "Print window contents", false},
    {"OtherChannelAction", "Other channel...", "Other channel", false},
    {"MarkerAddAction", "&Add", "Add spectral position marker", false},
    {"MarkersShowAllAction", "&Show all", "Enable all markers", false},
    {"MarkersHideAllAction", "H&ide all", "Disable all markers", false},
    {"MarkersToggleAction", "&Toggle", "Toggle markers visibility", false},
    {"MarkersDeleteAllAction", "Delete a&ll...", "Delete all markers", false},
    {"MarkerPropertiesAction", "&Properties...", "Edit marker properties", false},
    {"MarkerHideAction", "&Hide", "Hide marker", false},
    {"MarkerDeleteAction", "&Delete", "Delete marker", false},
    {"MeasurePositionAction", "&Position", "Measure spectral position", false},
    {"MeasureDistanceAction", "&Distance", "Measure spectral interval", false},
    {"LeftGridAction", "&Left axis gridlines", "Display left axis gridlines", true},
    {"BottomGridAction", "&Bottom axis gridlines", "Display bottom axis gridlines", true},
    {"ShowFWHMAction", "&Spectrum parameters", "Show spectrum FWHM", true},
    {"NormalizationAction", "&Normalization", "", true},
    {"Units0Action", "&THz", "", true},
    {"Units1Action", "&cm-1", "", true},
    {"Units2Action", "&nm", "", true},
    {"Units3Action", "\u00b5", "", true},
    {"Units4Action", "&Raw (pixels) ", "", true},
    {"AliasAction", "Alias...", "", false},
};

// The program's one instance of a dialog, made on first use where start-up has not made it.
template <class Dialog>
Dialog& instance(Dialog*& global)
{
    // Made without a parent, so the dialog is not owned by this window and is shared by every
    // channel window.
    if (!global) global = new Dialog(nullptr);
    return *global;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

const QString kCalibrationFileFilter = "Calibration files (*.scl *.SCL);;INI files (*.ini *.INI);;All files (*)";

// An action's shortcut parts of a caption are not part of its plain text.
QString readout(double v) { return qs(FormatReadout(v)).trimmed(); }

} // namespace

// Computes the enabled state of each command from a state snapshot alone. UpdateActions and the
// command handlers both call it, so a command disabled here is refused even when triggered some
// other way. Actions absent from the map are never disabled.
std::map<std::string, bool> ChannelCommandRules(const TChannelCommandState& s)
{
    const bool haveElements = s.elements > 0;
    // Marker commands need known elements, no mouse operation in progress and an idle acquisition,
    // so a marker is never edited while a drag or measurement is running.
    const bool markerBase = s.elements != 0 && s.mouseMode == 0 && s.idle;
    // Starting needs this module present, enabled and ready, and also that the whole list can
    // start.
    const bool start = s.module && s.moduleEnabled && s.canStart && s.listCanStart;
    // Measuring needs plotted points, because it reads its values from the chart series rather
    // than the record.
    const bool measure = s.chartHasData && s.elements != 0 && s.mouseMode == 0 && s.idle;
    return {
        {"StartAction", start},
        {"AutorunAction", start},
        {"StopAction", s.module && (s.canStop || s.running)},
        {"ResetAction", s.canReset && s.idle},
        {"SetupAction", s.canSetup && s.idle},
        {"CalibrationAction", haveElements && s.idle},
        {"CalibrSetupAction", haveElements && s.idle},
        {"CalibrLoadAction", haveElements && s.idle},
        {"CalibrStoreAction", s.calibrated && s.idle},
        {"CalibrRemoveAction", s.calibrated && s.idle},
        {"SetupDelayCalibrAction", true},
        {"CalibrHotListEditAction", true},
        {"BaselineAction", haveElements && s.idle},
        {"BaselineSetupAction", haveElements && s.idle},
        {"BaselineClearAction", s.baseline && s.idle},
        {"SetAccumCountAction", true},
        {"EqualizationAction", haveElements && s.idle},
        {"EQSetupAction", haveElements && s.idle},
        {"BypassEQAction", true},
        {"MarkerAddAction", markerBase},
        {"MarkersShowAllAction", markerBase && s.markers > 0},
        {"MarkersHideAllAction", markerBase && s.markers > 0},
        {"MarkersToggleAction", markerBase && s.markers > 0},
        {"MarkersDeleteAllAction", markerBase && s.markers > 0},
        {"MarkerPropertiesAction", markerBase && s.pickedMarker},
        {"MarkerHideAction", markerBase && s.pickedMarker},
        {"MarkerDeleteAction", markerBase && s.pickedMarker},
        {"MeasurePositionAction", measure},
        {"MeasureDistanceAction", measure},
        {"ZoomInAction", s.chartHasData},
        {"ZoomOutAction", s.chartHasData},
        {"ZoomLimitsAction", s.chartHasData},
        {"CopyAction", s.chartHasData},
        {"ExportASCIIAction", s.chartHasData},
        {"PrintAction", s.chartHasData},
        {"OtherChannelAction", s.channels > 1},
    };
}

TAcqChannelWnd::Hooks& TAcqChannelWnd::ProgramHooks()
{
    // One set of hooks for the whole program, filled in by the code that owns the main window; an
    // unset hook falls back to defaults at each use.
    static Hooks hooks;
    return hooks;
}

// The cursor that follows the mouse lives on a layer of its own, repainted alone at every move.
class CursorLayerable : public QCPLayerable {
public:
    // The layer named "cursor" must already exist when this is made; the constructor adds it
    // before creating this object.
    CursorLayerable(QCustomPlot* plot, std::function<void(QPainter*)> draw)
        : QCPLayerable(plot, QStringLiteral("cursor")), draw_(std::move(draw))
    {
    }

protected:
    // Cursor lines are drawn without antialiasing.
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override { painter->setAntialiasing(false); }
    void draw(QCPPainter* painter) override
    {
        // The painter's state is saved around the callback, so pens or fonts the callback sets do
        // not leak into the rest of the layer.
        painter->save();
        draw_(painter);
        painter->restore();
    }

private:
    std::function<void(QPainter*)> draw_;
};

TAcqChannelWnd::TAcqChannelWnd(KAcquisitionModule* module, int channel, const std::string& sourceName,
                               ChannelSourceKind kind)
{
    setObjectName("AcqChannelWnd");
    setWindowTitle("Channel");
    // Only a default size; LoadWindowProfile can resize the window afterwards.
    resize(659, 344);

    Chart1 = new TChart(this);
    Chart1->SetLegendVisible(false);
    Chart1->SetMouseZoomPan(true);
    Chart1->SetPanInsideData(true);
    QFont axisTitleFont = Chart1->LeftAxis()->Axis()->labelFont();
    axisTitleFont.setBold(true);
    Chart1->LeftAxis()->Axis()->setLabelFont(axisTitleFont);
    Chart1->BottomAxis()->Axis()->setLabelFont(axisTitleFont);
    Chart1->RightAxis()->SetVisible(false);
    // SpDataSeries holds the spectrum as plotted, in chart units and scaled by normalisation;
    // measurements read back from it.
    SpDataSeries = Chart1->AddSeries(TSeriesKind::FastLine, kSeriesColor);
    SpDataSeries->SetTitle("Spectrum");
    // The dummy series is never visible. Its two points widen the automatic left axis a little
    // beyond the data (see PlotSpectrum).
    DummyLeftSeries = Chart1->AddSeries(TSeriesKind::Points, Qt::black);
    DummyLeftSeries->SetShowInLegend(false);
    DummyLeftSeries->SetPointerVisible(false);
    DummyLeftSeries->SetActive(false);
    // Markers and the width marker are painted after each chart draw, so they always sit on top of
    // the current spectrum.
    Chart1->SetAfterDraw([this](QCPPainter* p) { drawMarks(p); });
    // The cursor layer sits above "overlay" and is buffered, so repaintCursor can replot it alone
    // without redrawing the spectrum at every mouse move.
    Chart1->addLayer(QStringLiteral("cursor"), Chart1->layer(QStringLiteral("overlay")), QCustomPlot::limAbove);
    Chart1->layer(QStringLiteral("cursor"))->setMode(QCPLayer::lmBuffered);
    cursorLayer_ = new CursorLayerable(Chart1, [this](QPainter* p) { drawCursorOverlay(p); });
    // Tracking is needed so that move events arrive without a button held; the event filter turns
    // them into status text and cursor updates.
    Chart1->setMouseTracking(true);
    Chart1->installEventFilter(this);
    setCentralWidget(Chart1);

    createActions();
    createMenus();

    statusPanel0_ = new QLabel(this);
    statusPanel0_->setMinimumWidth(200);
    statusPanel1_ = new QLabel(this);
    statusPanel1_->setMinimumWidth(50);
    statusBar()->addWidget(statusPanel0_);
    statusBar()->addWidget(statusPanel1_, 1);

    // The data registers with the channels list as it is made: the window is complete by then.
    data_ = std::make_unique<TAcqChannel>(module, channel, sourceName, kind);
    // The view is set right after construction, so later data calls can redraw this window.
    data_->SetView(this);
    // The hot-list dialog edits the channel's own list in place and is parented to this window.
    HotListDlg = new TCalibrationsListDlg(&data_->HotList, this);
    setWindowTitle(qs(data_->GetTitle(true)));
    // Pixels is the starting unit. It needs data_, because SetChartXUnits stores the unit in the
    // channel.
    SetChartXUnits(4);

    updateTimer_ = new QTimer(this);
    // Every 250 ms the command states are re-evaluated, but only while the window is visible. The
    // rules read reported states only, so this does not query the modules.
    updateTimer_->setInterval(250);
    connect(updateTimer_, &QTimer::timeout, this, [this] {
        if (isVisible()) UpdateActions();
    });
    updateTimer_->start();
}

TAcqChannelWnd::~TAcqChannelWnd()
{
    // The timer is stopped and the filter removed first, so neither calls into the window while it
    // is torn down.
    updateTimer_->stop();
    Chart1->removeEventFilter(this);
    // Unregisters from the channels list (and so from the links) before the window goes.
    data_->SetView(nullptr);
    data_.reset();
}

QAction* TAcqChannelWnd::Action(const std::string& name) const
{
    // Unknown names give null. Callers such as UpdateActions check for that; most others rely on
    // the name being in kActions.
    auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

void TAcqChannelWnd::createActions()
{
    for (const ActionDef& d : kActions) {
        auto* a = new QAction(QString::fromUtf8(d.caption), this);
        a->setObjectName(d.name);
        // Empty hints (the axis, units and alias entries) leave the tooltip and status tip unset.
        if (*d.hint) {
            a->setToolTip(d.hint);
            a->setStatusTip(d.hint);
        }
        a->setCheckable(d.checkable);
        actions_[d.name] = a;
    }
    // Connects a command's triggered signal. The lambdas that take a bool receive the new checked
    // state of toggling actions.
    auto on = [this](const char* name, auto fn) { connect(Action(name), &QAction::triggered, this, fn); };
    // Re-evaluates the rule when the command fires. The enabled state shown may be up to 250 ms
    // old, and the shortcut or menu can fire in between.
    auto rule = [this](const char* name) { return ChannelCommandRules(CommandState())[name]; };

    on("StartAction", [this, rule] {
        if (rule("StartAction")) ChannelsList->Start(false, true);
    });
    on("AutorunAction", [this, rule] {
        if (rule("AutorunAction")) ChannelsList->Start(true, true);
    });
    on("StopAction", [this, rule] {
        if (rule("StopAction") && ChannelsList) ChannelsList->Stop();
    });
    on("ResetAction", [this, rule] {
        // Reset and Setup can dereference Module without a check: their rules are false when there
        // is no module, because the reported state is then invalid.
        if (rule("ResetAction")) data_->Module->Reset();
    });
    on("SetupAction", [this, rule] {
        if (rule("SetupAction")) data_->Module->Setup(this);
    });
    on("CalibrationAction", [this] { CalibrationActionExecute(); });
    on("CalibrSetupAction", [this] { SetupCalibration(); });
    on("CalibrLoadAction", [this] { LoadCalibration(); });
    on("CalibrStoreAction", [this] { StoreCalibration(); });
    on("CalibrRemoveAction", [this] { RemoveCalibration(); });
    on("SetupDelayCalibrAction", [this] { SetupDelayCalibrActionExecute(); });
    on("CalibrHotListEditAction", [this] { CalibrHotListEditActionExecute(); });
    on("BaselineAction", [this] { SetupBaseline(); });
    on("BaselineSetupAction", [this] { SetupBaseline(); });
    on("BaselineClearAction", [this] { ClearBaseline(); });
    on("SetAccumCountAction", [this] { SetAccumCountActionExecute(); });
    on("EqualizationAction", [this] { SetupEqualization(); });
    on("EQSetupAction", [this] { SetupEqualization(); });
    on("BypassEQAction", [this] { BypassEqualizationActionExecute(); });

    on("ZoomInAction", [this] { ZoomIn(Chart1); });
    on("ZoomOutAction", [this] { ZoomOut(Chart1); });
    // Returning to full range switches both axes back to automatic before undoing the zoom, so a
    // hand-set range does not survive.
    on("ZoomLimitsAction", [this] {
        Chart1->LeftAxis()->SetAutomatic(true);
        Chart1->BottomAxis()->SetAutomatic(true);
        Chart1->UndoZoom();
        Chart1->Refresh();
    });
    on("LeftAxisAction", [this] {
        if (UserSelectAxisParams(Chart1->LeftAxis(), "Left axis")) Chart1->Refresh();
    });
    on("BottomAxisAction", [this] {
        if (UserSelectAxisParams(Chart1->BottomAxis(), "Bottom axis")) Chart1->Refresh();
    });
    on("CopyAction", [this] {
        const auto& env = ProgramHooks().ChartEnv;
        // Without a chart environment hook, the chart is copied as a bitmap.
        CopyChart(Chart1, env ? env().copyChartAsBitmap : true);
    });
    on("ExportASCIIAction", [this] {
        if (!IsChartHasData(Chart1)) return;
        const QString name = PromptSaveFileWithExtension(this, "Export to ASCII file", QString(),
                                                         "ASCII Data Files (*.dat *.DAT);;All files (*)", "DAT");
        if (name.isEmpty()) return;
        ExportChart(Chart1, name, windowTitle());
    });
    on("PrintAction", [this] {
        if (!IsChartHasData(Chart1)) return;
        const auto& hook = ProgramHooks().ChartEnv;
        // A default environment stands in when no hook is set, so printing still works with an
        // empty caption.
        const TChartCommandEnv env = hook ? hook() : TChartCommandEnv();
        PrintChart(Chart1, env.caption, env.screenResPrint, this);
    });
    on("OtherChannelAction", [] {
        if (ChannelsList && ChannelsList->Count() > 1) ChannelsList->ShowChannels();
    });

    on("MarkerAddAction", [this] {
        // MouseMode 1 waits for the next left click on the chart; the release adds a marker there
        // (see ChartMouseRelease).
        if (markerCommandAllowed()) MouseMode = 1;
    });
    on("MarkersShowAllAction", [this] { setAllMarkers(1); });
    on("MarkersHideAllAction", [this] { setAllMarkers(0); });
    on("MarkersToggleAction", [this] { setAllMarkers(2); });
    on("MarkersDeleteAllAction", [this] {
        if (!markerCommandAllowed() || data_->Markers.Count() == 0) return;
        if (MessageDlg("This will remove all markers.\nContinue?", MsgType::Confirmation, mbYesNo, this) != mrYes)
            return;
        data_->Markers.Clear();
        markersChanged();
    });
    // The marker that a right click picked, or null when marker commands are not allowed or the
    // pick no longer names a marker.
    auto picked = [this]() -> VyrSpecMarker* {
        return markerCommandAllowed() ? data_->Markers.Items(PickedMarker) : nullptr;
    };
    on("MarkerPropertiesAction", [this, picked] {
        if (VyrSpecMarker* m = picked()) {
            // The dialog is given the highest element index as the limit for the marker position.
            if (instance(MarkerPropertiesDlg).Execute(m, data_->ChannelElements - 1, this)) markersChanged();
        }
        // The pick is cleared after each marker command, whether or not it ran, so a stale index
        // is not reused by the next menu.
        PickedMarker = -1;
    });
    on("MarkerHideAction", [this, picked] {
        if (VyrSpecMarker* m = picked()) {
            m->Visible = false;
            markersChanged();
        }
        PickedMarker = -1;
    });
    on("MarkerDeleteAction", [this, picked] {
        if (picked()) {
            // Delete goes by index. PickedMarker is still the index that picked() resolved just
            // before.
            data_->Markers.Delete(PickedMarker);
            markersChanged();
        }
        PickedMarker = -1;
    });
    on("MeasurePositionAction", [this, rule] {
        // Mode 3 shows the position and value of the clicked point. If the rule refuses, any
        // pending mouse mode is cancelled instead.
        MouseMode = rule("MeasurePositionAction") ? 3 : 0;
        CursorIndex = -1;
    });
    on("MeasureDistanceAction", [this, rule] {
        MouseMode = rule("MeasureDistanceAction") ? 4 : 0;
        // Mode 4 waits for the first point of a distance; both the cursor and the first point
        // start unset.
        CursorIndex = FirstPointIndex = -1;
    });
    on("LeftGridAction", [this](bool on) {
        Chart1->LeftAxis()->SetGridVisible(on);
        Chart1->Refresh();
    });
    on("BottomGridAction", [this](bool on) {
        Chart1->BottomAxis()->SetGridVisible(on);
        Chart1->Refresh();
    });
    on("ShowFWHMAction", [this] { Redraw(); });
    on("NormalizationAction", [this] { Redraw(); });
    // The group makes the five unit actions exclusive, so exactly one is shown checked.
    auto* units = new QActionGroup(this);
    for (int u = 0; u <= 4; ++u) {
        QAction* a = Action("Units" + std::to_string(u) + "Action");
        units->addAction(a);
        connect(a, &QAction::triggered, this, [this, u] {
            // The user's choice is stored at once; a profile being read sets the units without it.
            SetChartXUnits(u);
            data_->StoreUserSettings();
        });
    }
    on("AliasAction", [this] { SetAlias(); });
    // Gridlines start on; the chart's grids are set to match in the constructor path, and a
    // profile can override both later.
    Action("LeftGridAction")->setChecked(true);
    Action("BottomGridAction")->setChecked(true);
}

void TAcqChannelWnd::createMenus()
{
    // Builds a menu from action names; "-" inserts a separator.
    auto menuOf = [this](const std::vector<const char*>& names, QWidget* parent) {
        auto* m = new QMenu(parent);
        for (const char* n : names) {
            if (std::string(n) == "-")
                m->addSeparator();
            else
                m->addAction(Action(n));
        }
        return m;
    };
    QMenu* calibrMenu = menuOf({"CalibrSetupAction", "CalibrLoadAction", "CalibrStoreAction", "CalibrRemoveAction", "-",
                                "SetupDelayCalibrAction", "CalibrHotListEditAction"},
                               this);
    // The default action is what the tool button runs when clicked rather than opened as a menu.
    calibrMenu->setDefaultAction(Action("CalibrSetupAction"));
    QMenu* baselineMenu = menuOf({"BaselineSetupAction", "BaselineClearAction", "-", "SetAccumCountAction"}, this);
    baselineMenu->setDefaultAction(Action("BaselineSetupAction"));
    QMenu* eqMenu = menuOf({"EQSetupAction", "BypassEQAction"}, this);
    eqMenu->setDefaultAction(Action("EQSetupAction"));
    HotListPopupMenu = new QMenu(this);
    // The hot-list menu is rebuilt each time it opens, so it always matches the current list.
    connect(HotListPopupMenu, &QMenu::aboutToShow, this, [this] { rebuildHotListMenu(); });

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setMovable(false);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    addToolBar(Qt::BottomToolBarArea, ToolBar1);
    // Every tool button shows text only and is at least 73×36. With a menu attached, its arrow
    // opens the menu and its face runs the default action.
    auto button = [this](const char* action, QMenu* menu) {
        auto* b = new QToolButton(ToolBar1);
        b->setDefaultAction(Action(action));
        b->setAutoRaise(true);
        b->setMinimumSize(73, 36);
        if (menu) {
            b->setMenu(menu);
            b->setPopupMode(QToolButton::MenuButtonPopup);
        }
        ToolBar1->addWidget(b);
        return b;
    };
    button("StartAction", nullptr);
    button("AutorunAction", nullptr);
    ToolBar1->addSeparator();
    button("StopAction", nullptr);
    button("ResetAction", nullptr);
    ToolBar1->addSeparator();
    button("SetupAction", nullptr);
    QToolButton* calibrBtn = button("CalibrationAction", calibrMenu);
    // The object name lets CalibrationActionExecute find this button to open the hot-list menu
    // under it.
    calibrBtn->setObjectName("CalibrationBtn");
    button("BaselineAction", baselineMenu);
    button("EqualizationAction", eqMenu);

    ChartPopupMenu = new QMenu(this);
    ChartPopupMenu->addAction(Action("ZoomInAction"));
    ChartPopupMenu->addAction(Action("ZoomOutAction"));
    ChartPopupMenu->addAction(Action("ZoomLimitsAction"));
    QMenu* scales = ChartPopupMenu->addMenu("&Scales");
    scales->addAction(Action("LeftAxisAction"));
    scales->addAction(Action("BottomAxisAction"));
    ChartPopupMenu->addSeparator();
    // Filled at each opening by rebuildSendTo; the whole submenu is hidden when there are no
    // targets.
    SendToMenu = ChartPopupMenu->addMenu("Send to");
    ChartPopupMenu->addAction(Action("CopyAction"));
    ChartPopupMenu->addAction(Action("ExportASCIIAction"));
    ChartPopupMenu->addAction(Action("PrintAction"));
    ChartPopupMenu->addSeparator();
    ChartPopupMenu->addAction(Action("OtherChannelAction"));
    QMenu* markers = ChartPopupMenu->addMenu("Mar&kers");
    for (const char* n : {"MarkerAddAction", "MarkersShowAllAction", "MarkersHideAllAction", "MarkersToggleAction",
                          "MarkersDeleteAllAction"})
        markers->addAction(Action(n));
    QMenu* measure = ChartPopupMenu->addMenu("&Measure");
    measure->addAction(Action("MeasurePositionAction"));
    measure->addAction(Action("MeasureDistanceAction"));
    QMenu* view = ChartPopupMenu->addMenu("&View");
    for (const char* n : {"LeftGridAction", "BottomGridAction", "ShowFWHMAction", "NormalizationAction"})
        view->addAction(Action(n));
    QMenu* units = ChartPopupMenu->addMenu("&Units");
    for (int u = 0; u <= 4; ++u) units->addAction(Action("Units" + std::to_string(u) + "Action"));
    ChartPopupMenu->addSeparator();
    ChartPopupMenu->addAction(Action("AliasAction"));
    // Before the chart menu opens, the checked unit is synced to the channel, the send-to targets
    // are rebuilt and the enabled states are refreshed, so the menu never shows stale states.
    connect(ChartPopupMenu, &QMenu::aboutToShow, this, [this] {
        Action("Units" + std::to_string(data_->ChartXUnits) + "Action")->setChecked(true);
        rebuildSendTo();
        UpdateActions();
    });

    MarkerPopupMenu = new QMenu(this);
    // The header is a plain entry with nothing connected; as the default action it is shown
    // emphasised at the top.
    QAction* header = MarkerPopupMenu->addAction("Marker menu");
    MarkerPopupMenu->setDefaultAction(header);
    MarkerPopupMenu->addSeparator();
    for (const char* n : {"MarkerPropertiesAction", "MarkerHideAction", "MarkerDeleteAction"})
        MarkerPopupMenu->addAction(Action(n));
    MarkerPopupMenu->addSeparator();
    MarkerPopupMenu->addAction(Action("MarkerAddAction"));
    MarkerPopupMenu->addSeparator();
    for (const char* n : {"MarkersShowAllAction", "MarkersHideAllAction", "MarkersToggleAction"})
        MarkerPopupMenu->addAction(Action(n));
    MarkerPopupMenu->addSeparator();
    MarkerPopupMenu->addAction(Action("MarkersDeleteAllAction"));
    // The marker menu refreshes the enabled states as it opens, because the picked marker was just
    // set by the right click.
    connect(MarkerPopupMenu, &QMenu::aboutToShow, this, [this] { UpdateActions(); });
}

// ---------------------------------------------------------------------------------------------
// Chart

QString TAcqChannelWnd::unitName() const
{
    // The name of the current chart unit, shown in axis titles, the status bar and the marker
    // labels.
    return QString::fromUtf8(lmvn_unit_name(data_->ChartXUnits));
}

void TAcqChannelWnd::PlotSpectrum()
{
    const lmvn_data& d = data_->SpData;
    // A record without a sample array counts as empty: the series, titles and dummy points are
    // cleared instead.
    const int n = d.y ? d.n_samples : 0;
    if (n <= 0) {
        SpDataSeries->Clear();
        Chart1->SetTitleVisible(false);
        Chart1->SetTitleLines({});
        Chart1->LeftAxis()->SetTitle("");
        Chart1->BottomAxis()->SetTitle("");
        DummyLeftSeries->Clear();
        DummyLeftSeries->SetActive(false);
        Chart1->Refresh();
        return;
    }
    // scale_ stays 1 unless normalisation is on. With a maximum of 250, scale_ becomes 0.004 and
    // the peak plots at 1; a maximum with magnitude below 1e-100 leaves the data unscaled.
    scale_ = 1.0;
    if (Action("NormalizationAction")->isChecked()) {
        int imin = 0, imax = 0;
        if (lmvn_minmax_index(&d, 0, n - 1, &imin, &imax)) {
            const double top = d.y[imax];
            if (std::fabs(top) >= 1e-100) scale_ = 1.0 / top;
        }
    }
    const int units = data_->ChartXUnits;
    std::vector<double> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Pixels use the sample index itself. Other units take the record's x in the unit's domain
        // and multiply it by the unit's inverse scale.
        xs[static_cast<size_t>(i)] =
            units == 4 ? i : LMVN_UNIT_INVERSE_SCALE[units] * lmvn_getx(&d, unitDomain(units), i);
        ys[static_cast<size_t>(i)] = d.y[i] * scale_;
    }
    SpDataSeries->SetData(xs, ys);

    QString title = d.comment ? QString::fromUtf8(d.comment) : QString();
    // The record's comment becomes a one-line chart title, with line breaks turned into spaces.
    title.replace(QLatin1Char('\r'), QLatin1Char(' '));
    title.replace(QLatin1Char('\n'), QLatin1Char(' '));
    Chart1->SetTitleLines({title});
    Chart1->SetTitleVisible(true);
    Chart1->LeftAxis()->SetTitle("S (a.u.)");
    Chart1->BottomAxis()->SetTitle(QString::fromUtf8(lmvn_domain_name(units)) + " (" + unitName() + ")");

    double xlo = 0, xhi = 0, ylo = 0, yhi = 0;
    SpDataSeries->XRange(xlo, xhi);
    SpDataSeries->YRange(ylo, yhi);
    // The dummy points sit 5% of the y span beyond each end. For y from 0 to 1, they are at -0.05
    // and 1.05, so an automatic left axis leaves that margin around the spectrum.
    const double m = std::fabs(yhi - ylo) * 0.05;
    DummyLeftSeries->Clear();
    DummyLeftSeries->AddXY(xlo, ylo - m);
    DummyLeftSeries->AddXY(xhi, yhi + m);
    DummyLeftSeries->SetActive(true);
    Chart1->Refresh();
}

void TAcqChannelWnd::SetChartXUnits(int u)
{
    // Units outside 0..4 are ignored, leaving the current unit and range unchanged.
    if (u < 0 || u > 4) return;
    const int old = data_->ChartXUnits;
    TChartAxis* bottom = Chart1->BottomAxis();
    // A hand-set bottom range is carried into the new unit by way of Hz. If any conversion fails,
    // the range stays as it was.
    if (bottom->IsManualRange() && old != u) {
        double lo = bottom->Minimum(), hi = bottom->Maximum();
        if (lmvn_units_to_hz(&lo, old) && lmvn_units_to_hz(&hi, old) && lmvn_hz_to_units(&lo, u) &&
            lmvn_hz_to_units(&hi, u))
            bottom->SetMinMax(std::min(lo, hi), std::max(lo, hi));
    }
    data_->ChartXUnits = u;
    Action("Units" + std::to_string(u) + "Action")->setChecked(true);
    // Redraw replots only when the window is visible; a hidden window picks up the new unit when
    // it is shown.
    Redraw();
}

double TAcqChannelWnd::IndexToChartX(int index) const
{
    const int units = data_->ChartXUnits;
    if (units == 4) return index;
    return LMVN_UNIT_INVERSE_SCALE[units] * lmvn_getx(&data_->SpData, unitDomain(units), index);
}

int TAcqChannelWnd::ChartXToIndex(double x) const
{
    // The sample nearest to x: the status bar shows x itself, so a click at 21.547 pixels means 22.
    const int units = data_->ChartXUnits;
    if (units == 4) {
        const double nearest = std::round(x);
        // Out-of-range pixel positions return -1, for example a click at -0.6 or past the last
        // element.
        return nearest >= 0 && nearest <= data_->ChannelElements - 1 ? static_cast<int>(nearest) : -1;
    }
    // A candidate index is found in the record's own domain, with x first taken back from chart
    // units by the unit's scale; a negative result is passed on as no sample.
    const int below = lmvn_index_of(&data_->SpData, unitDomain(units), 0, x * LMVN_UNIT_SCALE[units]);
    if (below < 0) return below;
    // The axis may run either way in these units: the nearer of the neighbours on both sides.
    int best = below;
    for (int i : {below - 1, below + 1})
        if (i >= 0 && i < data_->SpData.n_samples &&
            std::fabs(IndexToChartX(i) - x) < std::fabs(IndexToChartX(best) - x))
            best = i;
    return best;
}

int TAcqChannelWnd::ScreenXToIndex(int px) const
{
    if (!data_->HasData()) return -1;
    // Maps a screen pixel to a chart x and then to the nearest sample; -1 without data.
    return ChartXToIndex(Chart1->BottomAxis()->CalcPosPoint(px));
}

int TAcqChannelWnd::MarkerAtScreenX(int px) const
{
    const TSpecMarkersList& markers = data_->Markers;
    for (int i = 0; i < markers.Count(); ++i) {
        const VyrSpecMarker* m = markers[i];
        if (!m || !m->Visible) continue;
        // A visible marker within 2 pixels of the mouse is hit. The first such marker in list
        // order wins when markers overlap.
        if (std::fabs(Chart1->BottomAxis()->CalcPosValue(IndexToChartX(m->Position)) - px) < 2) return i;
    }
    return -1;
}

std::string TAcqChannelWnd::NewMarkerName() const
{
    // Takes the lowest free "MarkerK". With Marker0 and Marker1 in use it returns Marker2; after
    // 32000 taken it falls back to a plain "Marker".
    for (int k = 0; k < 32000; ++k) {
        const std::string name = "Marker" + std::to_string(k);
        bool used = false;
        for (int i = 0; i < data_->Markers.Count() && !used; ++i)
            used = data_->Markers[i] && data_->Markers[i]->Name == name;
        if (!used) return name;
    }
    return "Marker";
}

bool TAcqChannelWnd::AddMarker(int index)
{
    if (!data_->HasData()) return false;
    TMarkerPropertiesDlg& dlg = instance(MarkerPropertiesDlg);
    auto m = std::make_unique<VyrSpecMarker>();
    m->Name = NewMarkerName();
    m->Position = index;
    m->Visible = true;
    // The new marker starts with the value and units last entered in the properties dialog.
    m->Value = dlg.ValueEdit->GetValue();
    m->Units = dlg.GetUnits();
    // The marker is added only if the user accepts the dialog; on cancel the unique_ptr discards
    // it.
    if (!dlg.Execute(m.get(), data_->ChannelElements - 1, this)) return false;
    data_->Markers.Add(std::move(m));
    markersChanged();
    return true;
}

void TAcqChannelWnd::drawMarks(QPainter* p)
{
    // Nothing is drawn over an inactive or empty series, which is how PlotSpectrum leaves the
    // chart without data.
    if (!SpDataSeries->Active() || SpDataSeries->Count() == 0) return;
    const QFont font = Chart1->BottomAxis()->Axis()->tickLabelFont();
    const QPen markerPen(kMarkerColor, 0, Qt::SolidLine);
    for (int i = 0; i < data_->Markers.Count(); ++i) {
        const VyrSpecMarker* m = data_->Markers[i];
        if (!m || !m->Visible) continue;
        // Each visible marker is drawn as a vertical line at its sample's chart x, labelled with
        // its name near the top of the left axis.
        DrawPositionMarkerEx(Chart1, p, IndexToChartX(m->Position), Chart1->LeftAxis()->Maximum(), unitName(),
                             markerPen, font, true, nullptr, nullptr, qs(m->Name), "", Qt::white, false);
    }

    const TAcqChannel& d = *data_;
    if (!d.FWHMValid || !Action("ShowFWHMAction")->isChecked()) return;
    double peak = d.PeakX, a = d.EdgeA, b = d.EdgeB;
    const int units = d.ChartXUnits;
    // The width was found in Hz. For the pixel unit, the peak and edges are turned back into
    // sample indices; otherwise they are converted into the chart unit, and any failed conversion
    // skips the width marker.
    if (units == 4) {
        peak = lmvn_index_of(&d.SpData, LMVN_DOMAIN_FREQUENCY, 1, d.PeakX);
        a = lmvn_index_of(&d.SpData, LMVN_DOMAIN_FREQUENCY, 0, d.EdgeA);
        b = lmvn_index_of(&d.SpData, LMVN_DOMAIN_FREQUENCY, 1, d.EdgeB);
    } else if (!lmvn_hz_to_units(&peak, units) || !lmvn_hz_to_units(&a, units) || !lmvn_hz_to_units(&b, units)) {
        return;
    }
    // Edges are ordered low to high after conversion, because wavelength units reverse them.
    if (a > b) std::swap(a, b);
    double level = d.BaseLevel + (d.PeakValue - d.BaseLevel) * 0.5;
    // With normalisation on, the level is divided by the peak value, so it lands on the scaled
    // curve. For example, base 10 and peak 110 give level 60, which is drawn at about 0.545.
    if (Action("NormalizationAction")->isChecked() && d.PeakValue > 1e-100) level /= d.PeakValue;
    const QPen red(Qt::red, 0, Qt::SolidLine);
    DrawWidthMarker(Chart1, p, a, b, level, 9, 2, unitName(), red, font, Qt::white);
    DrawPositionMarker(Chart1, p, peak, level, unitName(), red, font);
}

bool TAcqChannelWnd::pointValues(int index, double& x, double& y) const
{
    // Values come from the plotted series: x in chart units and y already normalised, which is
    // what the user sees.
    if (index < 0 || index >= SpDataSeries->Count()) return false;
    x = SpDataSeries->XValue(index);
    y = SpDataSeries->YValue(index);
    return true;
}

void TAcqChannelWnd::drawCursorOverlay(QPainter* p)
{
    // The cursor is drawn only while a mouse mode is active and the mouse is over a sample.
    if (CursorIndex < 0 || MouseMode == 0) return;
    double x = 0, y = 0;
    if (!pointValues(CursorIndex, x, y)) return;
    const QPen pen(kMarkerColor, 0, Qt::SolidLine);
    const QFont font = Chart1->BottomAxis()->Axis()->tickLabelFont();
    auto point = [&](double px, double py, const QString& upper) {
        DrawPositionMarkerEx(Chart1, p, px, py, "", pen, font, true, nullptr, nullptr, upper, readout(px), Qt::white,
                             true);
    };
    // While a marker is being dragged, the label shows the marker's name above the value at the
    // cursor.
    if (MouseMode == 2) {
        if (const VyrSpecMarker* m = data_->Markers.Items(PickedMarker)) point(x, y, qs(m->Name) + "\n" + readout(y));
        return;
    }
    // In the second stage of a distance measurement, the first point stays marked and a width bar
    // at the mouse's height joins it to the cursor.
    if (MouseMode == 5) {
        double fx = 0, fy = 0;
        if (pointValues(FirstPointIndex, fx, fy)) {
            point(fx, fy, readout(fy));
            DrawWidthMarker(Chart1, p, std::min(x, fx), std::max(x, fx), CursorLevel, 9, 2, "", pen, font, Qt::white);
        }
    }
    point(x, y, readout(y));
}

void TAcqChannelWnd::repaintCursor()
{
    if (QCPLayer* layer = Chart1->layer(QStringLiteral("cursor"))) layer->replot();
}

void TAcqChannelWnd::eraseCursor()
{
    // Nothing to erase when no cursor is shown; this avoids a needless replot of the layer.
    if (CursorIndex < 0) return;
    CursorIndex = -1;
    repaintCursor();
}

// ---------------------------------------------------------------------------------------------
// Mouse

bool TAcqChannelWnd::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type t = event->type();
    // Only the chart's own mouse events are handled here.
    if (watched == Chart1 && (t == QEvent::MouseMove || t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease)) {
        auto* me = static_cast<QMouseEvent*>(event);
        // With Ctrl or Shift held the chart zooms or pans by itself.
        if (!(me->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))) {
            const QPoint pos = me->position().toPoint();
            if (t == QEvent::MouseMove) ChartMouseMove(pos);
            else if (t == QEvent::MouseButtonPress) ChartMousePress(pos, me->button());
            else ChartMouseRelease(pos, me->button());
        }
    }
    // The event is always passed on, so the chart keeps its own zooming and panning as well as
    // this handling.
    return QMainWindow::eventFilter(watched, event);
}

QString TAcqChannelWnd::MousePositionText() const
{
    return statusPanel0_->text();
}

void TAcqChannelWnd::ChartMouseMove(QPoint pos)
{
    const int oldIndex = CursorIndex;
    CursorIndex = -1;
    // Outside the plotting area, the readout is cleared and a cursor left from the last move is
    // erased.
    if (!Chart1->PlotRect().contains(pos)) {
        statusPanel0_->clear();
        if (oldIndex >= 0) repaintCursor();
        return;
    }
    TChartAxis* bottom = Chart1->BottomAxis();
    TChartAxis* left = Chart1->LeftAxis();
    // Uses the axis's own label pattern when it has one, so the readout matches the tick labels.
    auto axisText = [](TChartAxis* axis, double v) {
        const std::string& format = axis->LabelFormat();
        return qs(format.empty() ? FormatReadout(v) : FormatNumberPattern(v, format)).trimmed();
    };
    statusPanel0_->setText(axisText(bottom, bottom->CalcPosPoint(pos.x())) + " " + unitName() + " : " +
                           axisText(left, left->CalcPosPoint(pos.y())));
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (MouseMode) {
    // In mode 0 there is no cursor; the pointer only changes when it is over a marker, to show
    // that it can be dragged.
    case 0: shape = MarkerAtScreenX(pos.x()) >= 0 ? Qt::SizeHorCursor : Qt::ArrowCursor; break;
    case 2:
        CursorIndex = ScreenXToIndex(pos.x());
        shape = Qt::SizeHorCursor;
        break;
    // Mode 5 also follows the mouse's height for the width bar, then shares mode 4's cursor
    // handling.
    case 5: CursorLevel = left->CalcPosPoint(pos.y()); [[fallthrough]];
    case 4:
        CursorIndex = ScreenXToIndex(pos.x());
        shape = Qt::SplitHCursor;
        break;
    case 1:
    case 3:
        CursorIndex = ScreenXToIndex(pos.x());
        shape = Qt::UpArrowCursor;
        break;
    default: break;
    }
    Chart1->setCursor(shape);
    // The layer is replotted only when a cursor was shown before or is shown now, so plain moves
    // in mode 0 cost no painting.
    if (oldIndex >= 0 || CursorIndex >= 0) repaintCursor();
}

void TAcqChannelWnd::ChartMousePress(QPoint pos, Qt::MouseButton button)
{
    if (button != Qt::LeftButton) return;
    // A left press on a marker picks it and starts a drag (mode 2); its release then moves the
    // marker.
    if (MouseMode == 0) {
        PickedMarker = MarkerAtScreenX(pos.x());
        if (PickedMarker >= 0) MouseMode = 2;
    } else if (MouseMode == 4 && CursorIndex >= 0) {
        FirstPointIndex = CursorIndex;
        eraseCursor();
        MouseMode = 5;
        CursorIndex = FirstPointIndex;
        CursorLevel = Chart1->LeftAxis()->CalcPosPoint(pos.y());
        repaintCursor();
    }
}

void TAcqChannelWnd::ChartMouseRelease(QPoint pos, Qt::MouseButton button)
{
    // The index is taken before eraseCursor clears it; the release acts on the sample last under
    // the cursor.
    const int p = CursorIndex;
    eraseCursor();
    Chart1->setCursor(Qt::ArrowCursor);
    const int mode = MouseMode;
    // Every release ends the mode, also one that opens a menu or a box below.
    MouseMode = 0;
    const bool left = button == Qt::LeftButton;
    double x = 0, y = 0;
    switch (mode) {
    case 1:
        if (left && p >= 0) AddMarker(p);
        break;
    case 2:
        if (left) {
            // A drag released off any sample leaves the marker where it was and only replots to
            // remove the drag's trace.
            if (VyrSpecMarker* m = data_->Markers.Items(PickedMarker); m && p >= 0) {
                m->Position = p;
                markersChanged();
            } else {
                Chart1->replot();
            }
        }
        break;
    case 3:
        // Reports the clicked point's position in chart units and its plotted value.
        if (left && pointValues(p, x, y))
            MessageDlg("Position is: " + readout(x) + " " + unitName() + "\n" + "Value is: " + readout(y),
                       MsgType::Information, mbOK, this);
        break;
    case 5: {
        double fx = 0, fy = 0;
        if (left && pointValues(p, x, y) && pointValues(FirstPointIndex, fx, fy))
            MessageDlg("Distance is: " + readout(std::fabs(x - fx)) + " " + unitName(), MsgType::Information, mbOK,
                       this);
        FirstPointIndex = -1;
        break;
    }
    case 0:
    case 4:
        // A right release opens the marker menu when it lands on a marker and the chart menu
        // otherwise; the pick it leaves is what the marker commands act on.
        if (button == Qt::RightButton) {
            PickedMarker = MarkerAtScreenX(pos.x());
            showChartMenu(Chart1->mapToGlobal(pos), PickedMarker >= 0);
        }
        break;
    default: break;
    }
}

void TAcqChannelWnd::showChartMenu(QPoint globalPos, bool onMarker)
{
    (onMarker ? MarkerPopupMenu : ChartPopupMenu)->popup(globalPos);
}

bool TAcqChannelWnd::markerCommandAllowed() const
{
    // Marker commands are allowed only with known elements, no mouse operation in progress and an
    // idle acquisition.
    return data_->ChannelElements != 0 && MouseMode == 0 && ChannelsList && ChannelsList->IsIdleAsReported();
}

void TAcqChannelWnd::setAllMarkers(int how)
{
    if (!markerCommandAllowed()) return;
    for (int i = 0; i < data_->Markers.Count(); ++i)
        if (VyrSpecMarker* m = data_->Markers[i]) m->Visible = how == 2 ? !m->Visible : how == 1;
    markersChanged();
}

void TAcqChannelWnd::markersChanged()
{
    Chart1->replot();
    // Each marker change is written to the profile at once, as well as being redrawn.
    data_->StoreUserSettings();
}

void TAcqChannelWnd::rebuildSendTo()
{
    QAction* menuAction = SendToMenu->menuAction();
    if (!ChannelsList || !ChannelsList->OnGetTargetNames || !ChannelsList->OnSendSpectrum) {
        menuAction->setVisible(false);
        return;
    }
    std::vector<std::string> names;
    ChannelsList->OnGetTargetNames(names);
    if (names.empty()) {
        menuAction->setVisible(false);
        return;
    }
    menuAction->setVisible(true);
    SendToMenu->clear();
    for (size_t i = 0; i < names.size(); ++i) {
        QAction* a = SendToMenu->addAction(qs(names[i]));
        a->setToolTip("Send data to " + qs(names[i]) + " slot");
        a->setStatusTip("Send the spectrum to specified target");
        // An empty target name keeps its action but hides it, so the slot passed on still matches
        // the name's position in the list.
        a->setVisible(!names[i].empty());
        const int slot = static_cast<int>(i);
        connect(a, &QAction::triggered, this, [this, slot] { SendTo(slot); });
    }
}

void TAcqChannelWnd::SendTo(int slot)
{
    if (!ChannelsList || !ChannelsList->OnSendSpectrum) return;
    // The record's name is pointed at a string that outlives this channel before the record is
    // sent.
    data_->SpData.name = StableSpectrumName(data_->DelayCalibr);
    ChannelsList->OnSendSpectrum(&data_->SpData, slot);
}

void TAcqChannelWnd::SetAlias()
{
    QString text = qs(data_->GetTitle(true));
    if (!InputQuery("Set Channel Alias", "Name:", text, this)) return;
    // An empty alias makes GetTitle fall back to the source title, so clearing the text removes
    // the alias.
    data_->Alias = text.toStdString();
    data_->UpdateTitle();
    data_->StoreUserSettings();
}

// ---------------------------------------------------------------------------------------------
// Commands

TChannelCommandState TAcqChannelWnd::CommandState() const
{
    TChannelCommandState s;
    KAcquisitionModule* module = data_->Module;
    s.module = module != nullptr;
    s.moduleEnabled = module && module->Enabled;
    // From the states the modules last reported: the rules are evaluated several times a second
    // and must not ask a plug-in anything.
    const AcqState state = module ? module->CurrentState() : asInvalid;
    s.canStart = state == asReady;
    s.canStop = state == asRunning;
    s.canReset = state == asReady || state == asError;
    s.canSetup = state == asReady;
    if (ChannelsList) {
        s.listCanStart = ChannelsList->CanStartAsReported();
        s.running = ChannelsList->IsRunning();
        s.idle = ChannelsList->IsIdleAsReported();
        s.channels = ChannelsList->Count();
    }
    s.elements = data_->ChannelElements;
    s.calibrated = data_->CustomCalibration != 0;
    s.baseline = !data_->GetBaseline().empty();
    s.chartHasData = IsChartHasData(Chart1);
    s.mouseMode = MouseMode;
    s.markers = data_->Markers.Count();
    s.pickedMarker = data_->Markers.Items(PickedMarker) != nullptr;
    return s;
}

void TAcqChannelWnd::UpdateActions()
{
    for (const auto& [name, enabled] : ChannelCommandRules(CommandState()))
        if (QAction* a = Action(name)) a->setEnabled(enabled);
    // The bypass check mark follows the channel, so a bypass changed elsewhere is shown here at
    // the next update.
    Action("BypassEQAction")->setChecked(data_->Bypass);
}

void TAcqChannelWnd::CalibrationActionExecute()
{
    if (!ChannelCommandRules(CommandState())["CalibrationAction"]) return;
    // The calibration button first offers the hot list, if it has entries. Otherwise it opens the
    // setup when there are markers to calibrate by, and otherwise a file load.
    if (data_->HotList.Count() > 0) {
        QWidget* button = ToolBar1->findChild<QToolButton*>("CalibrationBtn");
        // The menu opens under the calibration button, or at the mouse if the button cannot be
        // found.
        const QPoint at = button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos();
        HotListPopupMenu->popup(at);
    } else if (data_->Markers.Count() > 0) {
        SetupCalibration();
    } else if (ChannelCommandRules(CommandState())["CalibrLoadAction"]) {
        LoadCalibration();
    }
}

void TAcqChannelWnd::rebuildHotListMenu()
{
    HotListPopupMenu->clear();
    for (int i = 0; i < data_->HotList.Count(); ++i) {
        QAction* a = HotListPopupMenu->addAction(qs(data_->HotList.Entry(i)->CalibrName));
        // The entry is taken by its index at the time the menu was built; a menu is rebuilt each
        // time it opens, so the indices match.
        connect(a, &QAction::triggered, this, [this, i] { applyHotListEntry(i); });
    }
}

void TAcqChannelWnd::applyHotListEntry(int index)
{
    if (const VyrCalibrData* e = data_->HotList.Entry(index)) data_->ApplyHotListEntry(*e);
}

void TAcqChannelWnd::SetupCalibration()
{
    if (!ChannelCommandRules(CommandState())["CalibrSetupAction"]) return;
    VyrCalibrData record;
    data_->FillCalibrData(record);
    // The dialog's checks go straight to SetCalibration, so a calibration it accepts is installed
    // and the spectrum is redrawn at once.
    record.OnValidate = [this](int type, int xType, bool, double b0, double b1, double b2) {
        return data_->SetCalibration(type, xType, b0, b1, b2);
    };
    TCalibrationSetupDlg& dlg = instance(CalibrationSetupDlg);
    dlg.Bind(&record);
    dlg.exec();
    // Unbinding afterwards keeps the shared dialog from pointing at the local record once this
    // method returns.
    dlg.Bind(nullptr);
    data_->StoreUserSettings();
}

void TAcqChannelWnd::LoadCalibration()
{
    if (!ChannelCommandRules(CommandState())["CalibrLoadAction"]) return;
    const QString name = PromptOpenFile(this, "Load calibration", QString(), kCalibrationFileFilter);
    if (name.isEmpty()) return;
    data_->LoadCalibrationFile(name.toStdString());
}

void TAcqChannelWnd::StoreCalibration()
{
    if (!ChannelCommandRules(CommandState())["CalibrStoreAction"]) return;
    const QString name = PromptSaveFileWithExtension(this, "Store calibration", QString(), kCalibrationFileFilter, "SCL");
    if (name.isEmpty()) return;
    data_->StoreCalibrationFile(name.toStdString());
}

void TAcqChannelWnd::RemoveCalibration()
{
    if (!ChannelCommandRules(CommandState())["CalibrRemoveAction"]) return;
    if (MessageDlg("This will remove channel calibration.\nContinue?", MsgType::Confirmation, mbYesNo, this) != mrYes)
        return;
    // Only the setting is cleared; the shown spectrum keeps its calibrated axis until the next
    // data arrives with the module's own axis.
    data_->CustomCalibration = 0;
    data_->StoreUserSettings();
    ShowInformation("Calibration has been removed.\nThis will take effect only after\nthe next acquisition.", this);
}

void TAcqChannelWnd::SetupDelayCalibrActionExecute()
{
    TAcqChannel& d = *data_;
    // Requires a spectrum matching the known element count, because the selection is offered for
    // the spectrum's frequency range.
    if (d.ChannelElements == 0 || d.ChannelElements != d.SpData.n_samples || !d.HasData()) return;
    double lo = 0, hi = 0;
    if (!lmvn_xrange(&d.SpData, LMVN_DOMAIN_FREQUENCY, &lo, &hi)) return;
    const auto& select = ProgramHooks().SelectDelayCalibr;
    if (select && select(d.DelayCalibr, lo, hi, this)) {
        // After a selection, the spectrum is marked new so its receivers take it again with the
        // new delay calibration.
        d.NewData = true;
        d.StoreUserSettings();
    }
}

void TAcqChannelWnd::CalibrHotListEditActionExecute()
{
    VyrCalibrData& current = data_->HotList.Current;
    data_->FillCalibrData(current);
    // The hot list's current record is refreshed from the channel before the dialog opens, so it
    // offers the calibration in use under the name "Current".
    current.CalibrName = "Current";
    HotListDlg->exec();
    data_->StoreUserSettings();
}

void TAcqChannelWnd::SetupBaseline()
{
    if (!ChannelCommandRules(CommandState())["BaselineSetupAction"]) return;
    if (!data_->HasData()) return;
    if (MessageDlg("Set channel baseline ?", MsgType::Confirmation, mbYesNo, this) != mrYes) return;
    // Asks first, because recording replaces any baseline the channel holds.
    data_->RecordBaseline();
}

void TAcqChannelWnd::ClearBaseline()
{
    if (!ChannelCommandRules(CommandState())["BaselineClearAction"]) return;
    if (MessageDlg("This will remove channel baseline data.\nContinue?", MsgType::Confirmation, mbYesNo, this) !=
        mrYes)
        return;
    data_->ClearBaseline();
    // The shown spectrum keeps its subtraction; the baseline is gone from the next data onwards.
    ShowInformation("Baseline data has been removed.\nThis will take effect only after\nthe next acquisition.", this);
}

void TAcqChannelWnd::SetAccumCountActionExecute()
{
    double value = data_->NAccumulations;
    // The count is taken in 1..100000, starting from the current one.
    if (!instance(NumInputDlg).Execute("Accumulation count", "Acc:", "", 1, 100000, value, true)) return;
    // A true result means an existing baseline was deleted because it no longer fits the new
    // count.
    if (data_->SetAccumulationCount(static_cast<int>(value)))
        ShowInformation("Baseline data has been deleted. After changing\nthe accumulation count you must redo baseline "
                        "setup.",
                        this);
}

void TAcqChannelWnd::SetupEqualization()
{
    if (!ChannelCommandRules(CommandState())["EQSetupAction"]) return;
    TAcqChannel& d = *data_;
    if (d.ChannelElements == 0 || d.ChannelElements != d.SpData.n_samples || !d.HasData()) return;
    double lo = 0, hi = 0;
    if (!lmvn_xrange(&d.SpData, LMVN_DOMAIN_FREQUENCY, &lo, &hi)) return;
    std::vector<std::string> names = d.EQNames;
    // The dialog edits a copy of the names; the channel is changed only when the dialog is
    // accepted.
    if (instance(SpecResponseEQDlg).Execute(names, lo, hi)) d.ChangeEqualization(std::move(names));
}

void TAcqChannelWnd::BypassEqualizationActionExecute()
{
    // Qt has already toggled the checkable action when triggered fires, so its state is the new
    // bypass setting.
    data_->SetBypass(Action("BypassEQAction")->isChecked());
}

// ---------------------------------------------------------------------------------------------
// View and profile

QString TAcqChannelWnd::StatusText() const
{
    return statusPanel1_->text();
}

void TAcqChannelWnd::Redraw()
{
    // A hidden window does not plot; ShowChannel and a profile that shows the window redraw it
    // then.
    if (isVisible()) PlotSpectrum();
}

void TAcqChannelWnd::showEvent(QShowEvent* event)
{
    // On first showing, a window with no stored place is placed relative to the program's main
    // window taken from the chart hook.
    place_.Showing(*this, *event, [] {
        // The chart commands' parent is the program's main window.
        const auto& env = ProgramHooks().ChartEnv;
        return env ? env().parent : nullptr;
    });
    QMainWindow::showEvent(event);
}

void TAcqChannelWnd::ShowChannel()
{
    show();
    raise();
    Redraw();
}

void TAcqChannelWnd::TitleChanged(const std::string& title)
{
    setWindowTitle(qs(title));
}

void TAcqChannelWnd::StatusTextChanged(const std::string& text)
{
    statusPanel1_->setText(qs(text));
}

void TAcqChannelWnd::LoadWindowProfile(TIniFile* profile, const std::string& section, ProfilePart part)
{
    switch (part) {
    case ProfilePart::Placement: {
        const int state = profile->ReadInteger(section, "WindowState", 0);
        const int left = profile->ReadInteger(section, "Left", -1);
        const int top = profile->ReadInteger(section, "Top", -1);
        const int width = profile->ReadInteger(section, "Width", -1);
        const int height = profile->ReadInteger(section, "Height", -1);
        // Without a stored place the window is placed as it is first shown, when the main
        // window stands where it will be.
        if (left >= 0 || top >= 0) {
            // Stored positions of -1 mean none. If only one coordinate was stored, the other keeps
            // its current value.
            move(left >= 0 ? left : x(), top >= 0 ? top : y());
            // A stored place counts as the window's place, so it is not placed again on first
            // showing.
            place_.Given();
        }
        QSize size = this->size();
        if (width >= 0) size.setWidth(width);
        if (height >= 0) size.setHeight(height);
        // A window that is not docked has its undocked size as its size.
        const int undockWidth = profile->ReadInteger(section, "UndockWidth", -1);
        const int undockHeight = profile->ReadInteger(section, "UndockHeight", -1);
        // The undocked size is used only for a dimension that has no plain stored size.
        if (width < 0 && undockWidth >= 0) size.setWidth(undockWidth);
        if (height < 0 && undockHeight >= 0) size.setHeight(undockHeight);
        resize(size);
        // State 1 restores the window minimised and 2 maximised; any other value leaves it normal.
        if (state == 1) setWindowState(Qt::WindowMinimized);
        else if (state == 2) setWindowState(Qt::WindowMaximized);
        break;
    }
    case ProfilePart::ViewOptions: {
        // A key missing from the profile keeps the current check, so defaults set in the
        // constructor survive.
        const bool left = profile->ReadBool(section, "LeftGrid", Action("LeftGridAction")->isChecked());
        const bool bottom = profile->ReadBool(section, "BottomGrid", Action("BottomGridAction")->isChecked());
        Action("LeftGridAction")->setChecked(left);
        Action("BottomGridAction")->setChecked(bottom);
        Chart1->LeftAxis()->SetGridVisible(left);
        Chart1->BottomAxis()->SetGridVisible(bottom);
        Action("NormalizationAction")
            ->setChecked(profile->ReadBool(section, "Normalization", Action("NormalizationAction")->isChecked()));
        Action("ShowFWHMAction")->setChecked(profile->ReadBool(section, "ShowFWHM", Action("ShowFWHMAction")->isChecked()));
        break;
    }
    case ProfilePart::Visibility: {
        const bool wasHidden = !isVisible();
        setVisible(profile->ReadBool(section, "Visible", false));
        // A window shown by the profile is replotted, because its data arrived while it was hidden
        // and Redraw skipped it.
        if (wasHidden) Redraw();
        break;
    }
    }
}

void TAcqChannelWnd::SaveWindowProfile(TIniFile* profile, TIniChanges& known, const std::string& section,
                                       ProfilePart part)
{
    if (part == ProfilePart::Placement) {
        const bool maximized = isMaximized();
        known.WriteInteger(*profile, section, "WindowState", isMinimized() ? 1 : maximized ? 2 : 0);
        known.WriteBool(*profile, section, "Visible", isVisible());
        // A window that never had a place (never shown, none stored) stands nowhere yet: what its
        // geometry reads is no place, and stored it would be taken for one at the next start.
        if (!place_.Placed()) return;
        // A maximised window keeps its last stored normal geometry; storing the maximised size
        // would become its normal size at the next start.
        if (!maximized) {
            // Left and Top are where the frame stands, as move() takes them back on loading; the
            // inside's corner would move the window by its frame at every start.
            known.WriteInteger(*profile, section, "Left", x());
            known.WriteInteger(*profile, section, "Top", y());
            known.WriteInteger(*profile, section, "Width", width());
            known.WriteInteger(*profile, section, "Height", height());
        }
        // The window is never docked: its docking sizes are those of the window itself.
        known.WriteInteger(*profile, section, "LRDockWidth", width());
        known.WriteInteger(*profile, section, "TBDockHeight", height());
        known.WriteInteger(*profile, section, "UndockWidth", width());
        known.WriteInteger(*profile, section, "UndockHeight", height());
    } else if (part == ProfilePart::ViewOptions) {
        known.WriteBool(*profile, section, "BottomGrid", Action("BottomGridAction")->isChecked());
        known.WriteBool(*profile, section, "LeftGrid", Action("LeftGridAction")->isChecked());
        known.WriteBool(*profile, section, "Normalization", Action("NormalizationAction")->isChecked());
        known.WriteBool(*profile, section, "ShowFWHM", Action("ShowFWHMAction")->isChecked());
    }
}

KChannelFactory ChannelWindowFactory()
{
    // Every channel a module makes is one of these windows, handed to the acquisition side as its
    // channel.
    return [](KAcquisitionModule* module, int index, const std::string& sourceName,
              ChannelSourceKind kind) -> std::unique_ptr<KAcqChannel> {
        return std::make_unique<TAcqChannelWnd>(module, index, sourceName, kind);
    };
}
