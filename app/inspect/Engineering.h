#pragma once
#include "DockWindowState.h"
#include "InspectHooks.h"

#include <QWidget>

class QAction;
class QMenu;
class QTabWidget;
class TChart;
class TChartSeries;
class TIniFile;
class QCPItemRect;

// "Engineering window": the intermediate results of the reconstruction on four pages: the source
// spectra lined up on the processing grid, the Fourier transforms of the interferograms with the
// sideband filter, the phase differences, and the reconstructed spectral amplitude and phase.
class TEngineering : public QWidget {
    Q_OBJECT
public:
    enum Page { AlignPage, FourierPage, PhaseDiffPage, ReconsPage, PageCount };

    explicit TEngineering(QWidget* parent = nullptr);

    TInspectHooks Hooks;
    TDockWindowState DockState;

    void RedrawPages();
    void ClearPages();
    void SaveSettings(TIniFile& profile);
    void LoadSettings(const TIniFile& profile);

    void RedrawAlignPage();
    void RedrawFourierPage();
    void RedrawPhaseDiffPage();
    void RedrawReconsPage();
    bool PlotAlignPage();
    bool PlotFourierPage();
    bool PlotPhaseDiffPage();
    bool PlotReconsPage();
    void ClearPage(int page);
    void UpdateCharts();
    // Resamples a slot on the processing grid shifted by `shift` Hz, scaled to 0 ... 1, with x
    // multiplied by k. False when the slot has no record, no parameters or cannot be resampled.
    bool PlotAligned(int slot, TChartSeries* series, double shift, double k);

    void SetAlignUnits(int v);
    void SetFourierUnits(int v);
    void SetPhaseDiffUnits(int v);
    void SetReconsUnits(int v);
    int AlUnits = 0, Four1Units = 0, PhaseDiffsUnits = 0, SpectralPhaseUnits = 0;

    QTabWidget* EngPages = nullptr;
    TChart* SpectraAlignChart = nullptr;
    TChart* Four1Chart = nullptr;
    TChart* PhaseDifChart = nullptr;
    TChart* SpecPhaseChart = nullptr;
    // Spectra align: slots 0 ... 4.
    TChartSeries* AlignSeries[5] = {};
    TChartSeries* SpectraAlignDummySeries = nullptr;
    TChartSeries* Four1DummySeries = nullptr;
    TChartSeries* SigFourSeries = nullptr;
    TChartSeries* RefFourSeries = nullptr;
    QCPItemRect* Four1FilterShape = nullptr;
    bool FilterShapeActive() const;
    TChartSeries* PhaseDifDummySeries = nullptr;
    TChartSeries* SigPhaseDifSeries = nullptr;
    TChartSeries* RefPhaseDifSeries = nullptr;
    TChartSeries* ResPhaseDifSeries = nullptr;
    TChartSeries* MainSpecRefSeries = nullptr;
    TChartSeries* PhaseDifDummySeries2 = nullptr;
    TChartSeries* ReconsEFieldSeries = nullptr;
    TChartSeries* ReconsPhaseSeries = nullptr;
    TChartSeries* SpecPhaseDummySeries = nullptr;
    TChartSeries* SpecPhaseDummySeries2 = nullptr;

    // Each page's menu and its check items.
    QMenu* Menus[PageCount] = {};
    QAction* AlignItems[5] = {};
    QAction *SigFourItem = nullptr, *RefFourItem = nullptr, *FilterItem = nullptr;
    QAction *SigDifItem = nullptr, *RefDifItem = nullptr, *ResDifItem = nullptr, *MainSpecItem = nullptr;
    QAction *PhaseItem = nullptr, *SpectrumItem = nullptr;
    // Per page: left grid, bottom grid, legend, right grid (null where the page has none).
    QAction* GridItems[PageCount][4] = {};
    QAction* UnitItems[PageCount][2] = {};
    QAction* DockableItems[PageCount] = {};
    QAction* ManualAlignAction = nullptr;

    // A chart's own hint is tiny: without it a first opening, with no size in the profile,
    // floats the window at 200 x 100 with nothing readable in it.
    QSize sizeHint() const override { return {640, 400}; }

private:
    bool Visible() const;
    QMenu* MakeMenu(int page);
    void MenuAboutToShow(int page);
    void SetDockable(bool on);
    double FrequencyScale(int units) const;
    // This window's keys as this instance read or last wrote them: a save stores only what changed here.
    mutable TIniChanges stored_;
};
