#pragma once
#include "DockWindowState.h"
#include "InspectHooks.h"

#include <QWidget>

class QAction;
class QActionGroup;
class QMenu;
class TChart;
class TChartSeries;
class TIniFile;
class QCPPainter;

// "Spectra Inspector": the engine's five source spectra in one of four units, optionally
// normalised, over their effective range or every sample, with each spectrum's centre and
// half-level width marks.
class TSpectra : public QWidget {
    Q_OBJECT
public:
    static constexpr int SlotCount = 5;

    explicit TSpectra(QWidget* parent = nullptr);

    TInspectHooks Hooks;
    TDockWindowState DockState;

    void RedrawSlot(int slot);
    void RedrawAll();
    void ClearAll();
    void SaveSettings(TIniFile& profile);
    void LoadSettings(const TIniFile& profile);

    void SetUnits(int units);
    int Units() const { return units_; }
    bool Normalization = false;
    bool ShowAllSamples = false;

    void PlotSlot(TChartSeries* series, int slot);
    void UpdateChart();
    void DrawSlotParams(QCPPainter* painter, int slot);
    void ClearSpectra();
    // Before the pop-up menu opens: the slot items of the mode, the unit's check.
    void MenuAboutToShow();

    TChart* SpectraChart = nullptr;
    TChartSeries* Series[SlotCount] = {};
    TChartSeries* DummyLeftSeries = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction *ZoomInAction = nullptr, *ZoomOutAction = nullptr, *ZoomLimitsAction = nullptr;
    QAction *CopyAction = nullptr, *ExportAction = nullptr, *PrintAction = nullptr;
    QAction *ImportAction = nullptr, *ClearAction = nullptr, *ManualAlignAction = nullptr;
    QAction* ShowItems[SlotCount] = {};
    QAction *ParametersItem = nullptr, *LeftGridItem = nullptr, *BottomGridItem = nullptr, *LegendItem = nullptr;
    QAction* UnitItems[4] = {};
    QAction *NormalizationItem = nullptr, *FullRangeItem = nullptr, *DockableItem = nullptr;

    // A chart's own hint is tiny: without it a first opening, with no size in the profile,
    // floats the window at 200 x 100 with nothing readable in it.
    QSize sizeHint() const override { return {640, 400}; }

private:
    void DrawMarks(QCPPainter* painter);
    bool Visible() const;
    int units_ = 2;
    // This window's keys as this instance read or last wrote them: a save stores only what changed here.
    mutable TIniChanges stored_;
};
