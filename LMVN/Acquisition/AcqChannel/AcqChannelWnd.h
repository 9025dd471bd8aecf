#pragma once
// The window of one acquisition channel. It owns the channel's data (TAcqChannel) and is what the
// module keeps for the channel: a chart of the spectrum in raw pixels or calibrated units with the
// markers, peak and width over it, a cursor that follows the mouse, and the commands that drive
// the acquisition and edit the channel's calibration, baseline and equalisation.
#include "AcqChannel.h"
#include "ChartCommands.h"
#include "WindowPlace.h"

#include <QMainWindow>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;
class TChart;
class TChartSeries;
class TCalibrationsListDlg;
class QCPLayerable;

// What the enabling rules of the channel window's commands look at.
struct TChannelCommandState {
    bool module = false;         // the window has a module
    bool moduleEnabled = false;  // it takes part in acquisitions
    bool canStart = false;       // it can do aoStart
    bool listCanStart = false;   // the channels list can start
    bool canStop = false;        // it can do aoStop
    bool running = false;        // the channels list runs
    bool canReset = false;
    bool canSetup = false;
    bool idle = false;           // the channels list is idle
    int elements = 0;            // ChannelElements
    bool calibrated = false;
    bool baseline = false;
    bool chartHasData = false;
    int mouseMode = 0;
    int markers = 0;
    bool pickedMarker = false;   // PickedMarker names an existing marker
    int channels = 0;            // channels in the channels list
};

// Which commands are enabled, by the names of their actions.
std::map<std::string, bool> ChannelCommandRules(const TChannelCommandState& s);

class TAcqChannelWnd : public QMainWindow, public KAcqChannel, private TAcqChannelView {
    Q_OBJECT
public:
    TAcqChannelWnd(KAcquisitionModule* module, int channel, const std::string& sourceName, ChannelSourceKind kind);
    ~TAcqChannelWnd() override;

    TAcqChannel& Data() { return *data_; }
    const TAcqChannel& Data() const { return *data_; }

    void LoadProfile(TIniFile* profile) override { data_->LoadProfile(profile); }
    void SaveProfile(TIniFile* profile) override { data_->SaveProfile(profile); }
    void DiscardProfile(TIniFile* profile) override { data_->DiscardProfile(profile); }
    void Refresh(bool fetchData) override { data_->Refresh(fetchData); }
    void StartAccumulation() override { data_->StartAccumulation(); }
    int AccumulationsLeft() const override { return data_->AccumulationsLeft(); }

    // Draws the spectrum, also while the window is hidden.
    void PlotSpectrum() override;
    void SetChartXUnits(int units) override;
    // The text of the status bar's second panel.
    QString StatusText() const;
    QString MousePositionText() const;

    // Chart coordinates.
    double IndexToChartX(int index) const;
    int ChartXToIndex(double x) const;
    int ScreenXToIndex(int px) const;
    int MarkerAtScreenX(int px) const;
    std::string NewMarkerName() const;
    bool AddMarker(int index);

    // The commands' enabling rules, evaluated now.
    TChannelCommandState CommandState() const;
    void UpdateActions();
    QAction* Action(const std::string& name) const;

    // Commands.
    void CalibrationActionExecute();
    void SetupCalibration();
    void LoadCalibration();
    void StoreCalibration();
    void RemoveCalibration();
    void SetupDelayCalibrActionExecute();
    void CalibrHotListEditActionExecute();
    void SetupBaseline();
    void ClearBaseline();
    void SetAccumCountActionExecute();
    void SetupEqualization();
    void BypassEqualizationActionExecute();
    void SetAlias();
    void SendTo(int slot);

    // Mouse handling on the chart, in chart pixels.
    void ChartMouseMove(QPoint pos);
    void ChartMousePress(QPoint pos, Qt::MouseButton button);
    void ChartMouseRelease(QPoint pos, Qt::MouseButton button);

    TChart* Chart1 = nullptr;
    TChartSeries* SpDataSeries = nullptr;
    TChartSeries* DummyLeftSeries = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QMenu* ChartPopupMenu = nullptr;
    QMenu* MarkerPopupMenu = nullptr;
    QMenu* SendToMenu = nullptr;
    QMenu* HotListPopupMenu = nullptr;
    TCalibrationsListDlg* HotListDlg = nullptr;

    int MouseMode = 0;
    int PickedMarker = -1;
    int CursorIndex = -1;
    double CursorLevel = -1.0;
    int FirstPointIndex = -1;

    // What the window asks of the program; unset parts do nothing.
    struct Hooks {
        // The chart commands' environment (copy and print preferences, the main window's caption).
        std::function<TChartCommandEnv()> ChartEnv;
        // The delay selection dialog: edits `name` for a spectrum from lo to hi Hz; true on OK.
        std::function<bool(std::string& name, double loHz, double hiHz, QWidget* parent)> SelectDelayCalibr;
    };
    static Hooks& ProgramHooks();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Redraw() override;
    void ShowChannel() override;
    void TitleChanged(const std::string& title) override;
    void StatusTextChanged(const std::string& text) override;
    void LoadWindowProfile(TIniFile* profile, const std::string& section, ProfilePart part) override;
    void SaveWindowProfile(TIniFile* profile, TIniChanges& known, const std::string& section, ProfilePart part) override;

    void createActions();
    void createMenus();
    void drawMarks(QPainter* painter);
    void drawCursorOverlay(QPainter* painter);
    void repaintCursor();
    void eraseCursor();
    void rebuildSendTo();
    void rebuildHotListMenu();
    void applyHotListEntry(int index);
    void setAllMarkers(int how); // 0 hide, 1 show, 2 toggle
    // Redraws the markers and stores them with the calibration in the profile.
    void markersChanged();
    bool markerCommandAllowed() const;
    void showChartMenu(QPoint globalPos, bool onMarker);
    // Values of a data point in chart units.
    bool pointValues(int index, double& x, double& y) const;
    QString unitName() const;

    std::unique_ptr<TAcqChannel> data_;
    std::map<std::string, QAction*> actions_;
    QLabel* statusPanel0_ = nullptr;
    QLabel* statusPanel1_ = nullptr;
    QCPLayerable* cursorLayer_ = nullptr;
    QTimer* updateTimer_ = nullptr;
    double scale_ = 1.0; // the normalisation factor of the drawn spectrum
    // The window has its place from the profile, or from its first showing, where a window
    // without one opens over the main window's client area.
    TWindowPlace place_;
};

// The factory the program installs (KAcquisitionModule::SetChannelFactory) so that every module's
// channels get windows.
KChannelFactory ChannelWindowFactory();
