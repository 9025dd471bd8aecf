/*
 * Draws the four chart pages of the engineering window from results the fme module leaves in its
 * globals, computed on request through the hooks in Hooks. Each page's Redraw step runs its
 * compute hook and then its Plot step, and it clears the page when either fails. UpdateCharts then
 * turns a series on only when its menu item is checked and it has points, and sets the axis titles
 * to match. MakeMenu gives each chart a context menu, and SaveSettings and LoadSettings keep that
 * menu's checks and unit choices in the profile section together with the dock state. A hidden
 * window draws nothing, and showing it queues a full redraw.
 */
#include "Engineering.h"

#include "Chart.h"
#include "IniFile.h"
#include "InspectPlans.h"
#include "fme.h"
#include "lmvn.h"

#include <QActionGroup>
#include <QDockWidget>
#include <QEvent>
#include <QMenu>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const char kSection[] = "Engineering";
// Factors from the spectra's frequency to the unit titled by kFrequencyTitle at the same index;
// index 1 is the second unit choice of a page's menu.
const double kFrequencyScale[2] = {1e-12, 3.33564095198152e-11};
const QString kFrequencyTitle[2] = {QStringLiteral("Frequency (THz)"), QStringLiteral("Frequency (cm-1)")};

// Every chart starts with its legend and gridlines off, which matches the Legend and gridline menu
// items, since those start unchecked.
TChart* MakeChart(const QString& title)
{
    auto* c = new TChart;
    c->SetTitleText(title);
    c->SetTitleVisible(true);
    c->SetLegendVisible(false);
    c->BottomAxis()->SetLabelFormat("#,##0.#####");
    c->LeftAxis()->SetLabelFormat("#,##0.0###");
    c->RightAxis()->SetLabelFormat("#,##0.0###");
    for (TChartAxis* a : {c->BottomAxis(), c->LeftAxis(), c->RightAxis()}) a->SetGridVisible(false);
    c->SetAnimatedZoomSteps(3);
    return c;
}

TChartSeries* Curve(TChart* c, const QString& title, const QColor& colour, TAxisSide side = TAxisSide::Left,
                    TSeriesKind kind = TSeriesKind::FastLine)
{
    // New curves start inactive; UpdateCharts turns them on once they have points and their menu
    // item is checked.
    TChartSeries* s = c->AddSeries(kind, colour, side);
    s->SetTitle(title);
    s->SetActive(false);
    return s;
}

TChartSeries* Dummy(TChart* c, TAxisSide side = TAxisSide::Left)
{
    // A white series with no pointers and no legend entry: it only holds points that set the span
    // of the axis on its side.
    TChartSeries* s = c->AddSeries(TSeriesKind::Points, Qt::white, side);
    s->SetPointerVisible(false);
    s->SetShowInLegend(false);
    s->SetActive(false);
    return s;
}

void SpanUnitRange(TChartSeries* dummy)
{
    // Two points at x 0 with y 1.1 and -0.1: the margin around curves that PlotAligned scales to
    // 0..1, and the same span as the Fourier filter rectangle.
    dummy->Clear();
    dummy->AddXY(0, 1.1);
    dummy->AddXY(0, -0.1);
}

// Shared with both resample callbacks through their context pointer: the first pass fills lo and
// hi, and the second maps each sample to x = (x + shift)·k and y = (y − y0)/scale.
struct AlignSink {
    double shift, k, y0, scale;
    double lo, hi;
    bool first = true;
    std::vector<double> x, y;
};

int TrackValueRange(int, double, double y, void* context)
{
    auto* s = static_cast<AlignSink*>(context);
    // `first` lets the first sample set both bounds, whatever lo and hi held before.
    if (s->first || y < s->lo) s->lo = y;
    if (s->first || y > s->hi) s->hi = y;
    s->first = false;
    return 1;
}

int AddAlignedPoint(int, double x, double y, void* context)
{
    // The leading int argument is not used; only the sample's frequency and value are.
    auto* s = static_cast<AlignSink*>(context);
    s->x.push_back((x + s->shift) * s->k);
    s->y.push_back((y - s->y0) / s->scale);
    return 1;
}

QAction* Check(QMenu* menu, const QString& text, bool checked = true)
{
    // Items are checked unless asked otherwise, so every curve is shown by default.
    QAction* a = menu->addAction(text);
    a->setCheckable(true);
    a->setChecked(checked);
    return a;
}

} // namespace

TEngineering::TEngineering(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Engineering"));
    setWindowTitle(QStringLiteral("Engineering window"));
    DockState.Follow(this);
    // Closing the dock widget is passed on to the owner's hook, when it has one.
    DockState.ClosedWhileDocked = [this] {
        if (Hooks.ClosedWhileDocked) Hooks.ClosedWhileDocked();
    };
    // Queued, so the redraw runs from the event loop after the showing code returns, and it brings
    // up to date whatever the hidden window skipped.
    DockState.Shown = [this] { QMetaObject::invokeMethod(this, &TEngineering::RedrawPages, Qt::QueuedConnection); };
    EngPages = new QTabWidget(this);
    EngPages->setObjectName(QStringLiteral("EngPages"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(EngPages);

    SpectraAlignChart = MakeChart(QStringLiteral("Source Spectra Aligned at Central Frequency"));
    SpectraAlignDummySeries = Dummy(SpectraAlignChart);
    // Created out of index order; the index is what AlignItems, the profile keys and UpdateCharts
    // pair them by.
    AlignSeries[1] = Curve(SpectraAlignChart, QStringLiteral("Non-delayed replica"), Qt::red);
    AlignSeries[2] = Curve(SpectraAlignChart, QStringLiteral("Delayed replica"), Qt::blue);
    AlignSeries[0] = Curve(SpectraAlignChart, QStringLiteral("Main spectrum"), Qt::black);
    AlignSeries[3] = Curve(SpectraAlignChart, QStringLiteral("Reference spectrum"), QColor(128, 0, 128));
    AlignSeries[4] = Curve(SpectraAlignChart, QStringLiteral("Signal spectrum"), QColor(0, 128, 0));

    Four1Chart = MakeChart(QStringLiteral("Fourier Transforms of Interference Spectra"));
    Four1DummySeries = Dummy(Four1Chart);
    // The Fourier filter band: PlotFourierPage sets its corners, and UpdateCharts shows it only
    // when Filter is checked and a curve is shown.
    Four1FilterShape = new QCPItemRect(Four1Chart);
    Four1FilterShape->setPen(QPen(Qt::black, 0, Qt::DashLine));
    // Colour 8454143 of the form: a light yellow (BGR 0x80FFFF).
    Four1FilterShape->setBrush(QBrush(QColor(255, 255, 128), Qt::DiagCrossPattern));
    Four1FilterShape->setVisible(false);
    SigFourSeries = Curve(Four1Chart, QStringLiteral("Signal spectrum Fourier"), QColor(0, 128, 0));
    RefFourSeries = Curve(Four1Chart, QStringLiteral("Reference spectrum Fourier"), QColor(128, 0, 128));

    PhaseDifChart = MakeChart(QStringLiteral("Interference Phase Differences"));
    PhaseDifDummySeries = Dummy(PhaseDifChart);
    // Colour 4227072 of the form: BGR 0x408000.
    SigPhaseDifSeries = Curve(PhaseDifChart, QStringLiteral("Signal phase differences"), QColor(0, 128, 64));
    RefPhaseDifSeries = Curve(PhaseDifChart, QStringLiteral("Reference phase differences"), QColor(128, 0, 128));
    ResPhaseDifSeries = Curve(PhaseDifChart, QStringLiteral("Resulting phase differences"), Qt::blue);
    // The main spectrum's envelope sits on the right axis, and PhaseDifDummySeries2 sets that
    // axis's span.
    MainSpecRefSeries = Curve(PhaseDifChart, QStringLiteral("Main spectrum envelope"), QColor(192, 192, 192),
                              TAxisSide::Right);
    PhaseDifDummySeries2 = Dummy(PhaseDifChart, TAxisSide::Right);

    SpecPhaseChart = MakeChart(QStringLiteral("Reconstructed Spectral Components"));
    ReconsEFieldSeries = Curve(SpecPhaseChart, QStringLiteral("Intensity"), Qt::black);
    ReconsPhaseSeries = Curve(SpecPhaseChart, QStringLiteral("Phase"), Qt::blue, TAxisSide::Right);
    ReconsEFieldSeries->Graph()->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 5));
    ReconsPhaseSeries->Graph()->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDiamond, 5));
    // The left dummy spans intensity and the right one phase; PlotReconsPage puts their points.
    SpecPhaseDummySeries2 = Dummy(SpecPhaseChart, TAxisSide::Right);
    SpecPhaseDummySeries = Dummy(SpecPhaseChart);

    const QString pageNames[PageCount] = {QStringLiteral("Spectra align"), QStringLiteral("First Fourier"),
                                          QStringLiteral("Phase differences"), QStringLiteral("Reconstruction")};
    TChart* charts[PageCount] = {SpectraAlignChart, Four1Chart, PhaseDifChart, SpecPhaseChart};
    for (int p = 0; p < PageCount; ++p) {
        EngPages->addTab(charts[p], pageNames[p]);
        // MakeMenu reads the chart members, so it has to run after all four charts exist.
        Menus[p] = MakeMenu(p);
        charts[p]->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(charts[p], &QWidget::customContextMenuRequested, this,
                [this, p, c = charts[p]](const QPoint& at) { Menus[p]->popup(c->mapToGlobal(at)); });
    }
    // Zooming or scrolling the phase differences leaves the envelope's axis automatic.
    connect(PhaseDifChart->RightAxis()->Axis(), qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] {
        if (PhaseDifChart->RightAxis()->IsManualRange()) PhaseDifChart->RightAxis()->SetAutomatic(true);
    });
    // Starts with every series empty and inactive and every axis title blank.
    ClearPages();
}

QMenu* TEngineering::MakeMenu(int page)
{
    auto* m = new QMenu(this);
    // A page's index is its tab index, so the order here must match the one in the constructor.
    TChart* chart[PageCount] = {SpectraAlignChart, Four1Chart, PhaseDifChart, SpecPhaseChart};
    TChart* c = chart[page];
    connect(m->addAction(QStringLiteral("Zoom In")), &QAction::triggered, this, [c] { ZoomIn(c); });
    connect(m->addAction(QStringLiteral("Zoom Out")), &QAction::triggered, this, [c] { ZoomOut(c); });
    connect(m->addAction(QStringLiteral("Zoom &Limits")), &QAction::triggered, this, [c] {
        if (c->Zoomed()) c->UndoZoom();
    });
    m->addSeparator();
    QAction* copy = m->addAction(QStringLiteral("&Copy"));
    QAction* exportA = m->addAction(QStringLiteral("Export ASCII..."));
    QAction* print = m->addAction(QStringLiteral("Print chart..."));
    connect(copy, &QAction::triggered, this, [this, c] {
        // Without a ChartEnv hook the chart is copied as a bitmap.
        if (ChartHasData(c)) CopyChartImage(c, !Hooks.ChartEnv || Hooks.ChartEnv().copyChartAsBitmap);
    });
    connect(exportA, &QAction::triggered, this, [this, c] {
        // Export and print need the chart environment, so without that hook they do nothing.
        if (ChartHasData(c) && Hooks.ChartEnv) ExportChartASCII(c, Hooks.ChartEnv());
    });
    connect(print, &QAction::triggered, this, [this, c] {
        if (ChartHasData(c) && Hooks.ChartEnv) PrintChartPage(c, Hooks.ChartEnv());
    });
    connect(m, &QMenu::aboutToShow, this, [this, page, copy, exportA, print, c] {
        MenuAboutToShow(page);
        // Copy, export and print are enabled afresh at each opening, by whether the chart has
        // data.
        for (QAction* a : {copy, exportA, print}) a->setEnabled(ChartHasData(c));
    });
    m->addSeparator();
    auto curve = [&](const QString& text) {
        QAction* a = Check(m, text);
        // Curve items react to triggered, which a check set from code does not emit, so
        // LoadSettings calls UpdateCharts itself.
        connect(a, &QAction::triggered, this, &TEngineering::UpdateCharts);
        return a;
    };
    auto grid = [&](const QString& text, TChartAxis* axis) {
        QAction* a = Check(m, text, false);
        // Grid and legend items react to toggled, so a check set from code applies to the chart as
        // well.
        connect(a, &QAction::toggled, this, [axis, c](bool on) {
            axis->SetGridVisible(on);
            c->Refresh();
        });
        return a;
    };
    auto legend = [&](const QString& text) {
        QAction* a = Check(m, text, false);
        connect(a, &QAction::toggled, this, [c](bool on) {
            c->SetLegendVisible(on);
            c->Refresh();
        });
        return a;
    };
    auto units = [&](const QString& a, const QString& b, std::function<void(int)> set) {
        // The group makes the two unit items exclusive; UnitItems keeps them so that
        // MenuAboutToShow can check the one matching the current value.
        auto* group = new QActionGroup(m);
        UnitItems[page][0] = Check(m, a, true);
        UnitItems[page][1] = Check(m, b, false);
        for (int u = 0; u < 2; ++u) {
            group->addAction(UnitItems[page][u]);
            connect(UnitItems[page][u], &QAction::triggered, this, [set, u] { set(u); });
        }
    };
    switch (page) {
    case AlignPage: {
        ManualAlignAction = m->addAction(QStringLiteral("Manual align..."));
        connect(ManualAlignAction, &QAction::triggered, this, [this] {
            if (Hooks.ManualAlign) Hooks.ManualAlign();
        });
        m->addSeparator();
        // The order matches AlignSeries indices 0 to 4.
        const char* names[5] = {"&Main", "N&on-delayed replica", "&Delayed replica", "&Reference", "&Signal"};
        for (int s = 0; s < 5; ++s) AlignItems[s] = curve(names[s]);
        m->addSeparator();
        // GridItems slots: 0 left axis, 1 bottom axis, 2 legend, 3 right axis; slot 3 is filled
        // only on the two pages that have a right axis.
        GridItems[page][0] = grid(QStringLiteral("&Left axis gridlines"), c->LeftAxis());
        GridItems[page][1] = grid(QStringLiteral("&Bottom axis gridlines"), c->BottomAxis());
        GridItems[page][2] = legend(QStringLiteral("Le&gend"));
        m->addSeparator();
        units(QStringLiteral("&THz"), QStringLiteral("&cm-1"), [this](int u) { SetAlignUnits(u); });
        break;
    }
    case FourierPage:
        SigFourItem = curve(QStringLiteral("&Signal"));
        RefFourItem = curve(QStringLiteral("&Reference"));
        m->addSeparator();
        FilterItem = curve(QStringLiteral("Fil&ter"));
        m->addSeparator();
        GridItems[page][0] = grid(QStringLiteral("&Left axis gridlines"), c->LeftAxis());
        GridItems[page][1] = grid(QStringLiteral("&Bottom axis gridlines"), c->BottomAxis());
        GridItems[page][2] = legend(QStringLiteral("Le&gend"));
        m->addSeparator();
        units(QStringLiteral("&fs"), QStringLiteral("&ps"), [this](int u) { SetFourierUnits(u); });
        break;
    case PhaseDiffPage:
        SigDifItem = curve(QStringLiteral("&Signal"));
        RefDifItem = curve(QStringLiteral("&Reference"));
        ResDifItem = curve(QStringLiteral("Resulti&ng"));
        MainSpecItem = curve(QStringLiteral("&Main spectrum"));
        m->addSeparator();
        GridItems[page][0] = grid(QStringLiteral("&Left axis gridlines"), c->LeftAxis());
        GridItems[page][3] = grid(QStringLiteral("Rig&ht axis gridlines"), c->RightAxis());
        GridItems[page][1] = grid(QStringLiteral("&Bottom axis gridlines"), c->BottomAxis());
        GridItems[page][2] = legend(QStringLiteral("Le&gend"));
        m->addSeparator();
        units(QStringLiteral("&THz"), QStringLiteral("&cm-1"), [this](int u) { SetPhaseDiffUnits(u); });
        break;
    case ReconsPage:
        PhaseItem = curve(QStringLiteral("&Phase"));
        SpectrumItem = curve(QStringLiteral("&Spectrum"));
        m->addSeparator();
        GridItems[page][0] = grid(QStringLiteral("&Left axis gridlines"), c->LeftAxis());
        GridItems[page][3] = grid(QStringLiteral("Ri&ght axis gridlines"), c->RightAxis());
        GridItems[page][1] = grid(QStringLiteral("&Bottom axis gridlines"), c->BottomAxis());
        GridItems[page][2] = legend(QStringLiteral("Le&gend"));
        m->addSeparator();
        units(QStringLiteral("&THz"), QStringLiteral("&cm-1"), [this](int u) { SetReconsUnits(u); });
        break;
    }
    m->addSeparator();
    // Each page's menu has its own Dockable item, and all of them start checked.
    DockableItems[page] = Check(m, QStringLiteral("Doc&kable"));
    connect(DockableItems[page], &QAction::triggered, this, &TEngineering::SetDockable);
    return m;
}

void TEngineering::SetDockable(bool on)
{
    // Keeps the Dockable item of every page's menu alike, whichever one was clicked.
    for (QAction* a : DockableItems) a->setChecked(on);
    DockState.SetDockable(on);
}

void TEngineering::MenuAboutToShow(int page)
{
    int units[PageCount] = {AlUnits, Four1Units, PhaseDiffsUnits, SpectralPhaseUnits};
    // The unit value can change without the menu (LoadSettings sets it directly), so the check
    // follows the value at each opening.
    UnitItems[page][units[page]]->setChecked(true);
    if (page == AlignPage) {
        // PlotAlignPage draws the replica and reference curves only under these same fme flags;
        // without the flags their items are hidden.
        AlignItems[1]->setVisible(fme_shear_from_replicas != 0);
        AlignItems[2]->setVisible(fme_shear_from_replicas != 0);
        AlignItems[3]->setVisible(fme_delay_from_ref != 0 || fme_use_reference != 0);
    }
}

// While docked, the dock widget's own hidden state decides, not the window's.
bool TEngineering::Visible() const { return DockState.Dock ? !DockState.Dock->isHidden() : isVisible(); }

// Any value other than 1 picks index 0.
double TEngineering::FrequencyScale(int units) const { return kFrequencyScale[units == 1 ? 1 : 0]; }

bool TEngineering::FilterShapeActive() const { return Four1FilterShape->visible(); }

// ---------------------------------------------------------------------------------------------
// Pages

void TEngineering::RedrawPages()
{
    // A hidden window computes nothing; the Shown handler redraws once it appears.
    if (!Visible()) return;
    RedrawAlignPage();
    RedrawFourierPage();
    RedrawPhaseDiffPage();
    RedrawReconsPage();
    UpdateCharts();
}

void TEngineering::ClearPages()
{
    for (int p = 0; p < PageCount; ++p) ClearPage(p);
    UpdateCharts();
}

void TEngineering::ClearPage(int page)
{
    std::vector<TChartSeries*> list;
    switch (page) {
    case AlignPage:
        list = {SpectraAlignDummySeries, AlignSeries[0], AlignSeries[1], AlignSeries[2], AlignSeries[3], AlignSeries[4]};
        break;
    case FourierPage:
        list = {Four1DummySeries, SigFourSeries, RefFourSeries};
        Four1FilterShape->setVisible(false);
        break;
    case PhaseDiffPage:
        list = {PhaseDifDummySeries, SigPhaseDifSeries, RefPhaseDifSeries, ResPhaseDifSeries, MainSpecRefSeries,
                PhaseDifDummySeries2};
        break;
    case ReconsPage:
        list = {ReconsEFieldSeries, ReconsPhaseSeries, SpecPhaseDummySeries, SpecPhaseDummySeries2};
        break;
    }
    for (TChartSeries* s : list) {
        s->Clear();
        s->SetActive(false);
    }
}

void TEngineering::RedrawAlignPage()
{
    // Each Redraw step checks Visible itself, because the unit setters call it alone.
    if (!Visible()) return;
    // A failed compute hook or plot clears the page, so that no old curves stay on it.
    if (!TInspectHooks::Call(Hooks.ComputeResolution) || !PlotAlignPage()) ClearPage(AlignPage);
}

void TEngineering::RedrawFourierPage()
{
    if (!Visible()) return;
    if (!TInspectHooks::Call(Hooks.ComputeSidebandFilter) || !PlotFourierPage()) ClearPage(FourierPage);
}

void TEngineering::RedrawPhaseDiffPage()
{
    if (!Visible()) return;
    if (!TInspectHooks::Call(Hooks.ComputeResolution) || !PlotPhaseDiffPage()) ClearPage(PhaseDiffPage);
}

void TEngineering::RedrawReconsPage()
{
    if (!Visible()) return;
    if (!TInspectHooks::Call(Hooks.ComputeComplexSpectrum) || !PlotReconsPage()) ClearPage(ReconsPage);
}

bool TEngineering::PlotAligned(int slot, TChartSeries* series, double shift, double k)
{
    lmvn_data* r = fme_get_spec(slot);
    // Fails without the slot's spectrum, without the parameter hook, or when the hook reports
    // failure.
    if (!r || !Hooks.ComputeSpectrumParams || !Hooks.ComputeSpectrumParams(slot)) return false;
    int n = fme_spec_size();
    // Sampling starts at fme_range_start − shift, so after adding the shift the plotted x starts
    // at fme_range_start·k; with shift = −centre, the centre frequency plots at 0.
    double x0 = fme_range_start - shift;
    AlignSink sink{shift, k, 0, 1, 0, 0, true, {}, {}};
    if (n <= 0 || !lmvn_resample(r, LMVN_DOMAIN_FREQUENCY, x0, fme_freq_step, n, fme_interp_method, TrackValueRange, &sink))
        return false;
    // With fme_remove_bias the lowest value becomes 0: for lo 2 and hi 10, y0 is 2, scale is 8,
    // and a 6 plots at 0.5; without it, y0 is 0, scale is 10, and the 6 plots at 0.6.
    sink.y0 = fme_remove_bias ? sink.lo : 0;
    sink.scale = sink.hi - sink.y0;
    // A flat zero spectrum would give a zero scale; 1 avoids dividing by it.
    if (sink.scale < 1e-100) sink.scale = 1;
    series->Clear();
    sink.x.reserve(n);
    sink.y.reserve(n);
    // The second pass uses the same grid; SetData gets whatever points it added, even when the
    // result reports failure.
    bool ok = lmvn_resample(r, LMVN_DOMAIN_FREQUENCY, x0, fme_freq_step, n, fme_interp_method, AddAlignedPoint, &sink);
    series->SetData(std::move(sink.x), std::move(sink.y));
    return ok;
}

bool TEngineering::PlotAlignPage()
{
    double k = FrequencyScale(AlUnits);
    auto params = [this](int slot) { return Hooks.ComputeSpectrumParams && Hooks.ComputeSpectrumParams(slot); };
    auto centre = [](int slot) { return fme_slot_params[slot].center; };
    for (TChartSeries* s : AlignSeries) s->Clear();
    // The main spectrum is centred on its own centre frequency.
    if (params(0) && !PlotAligned(0, AlignSeries[0], -centre(0), k)) AlignSeries[0]->Clear();
    if (fme_shear_from_replicas && params(1) && params(2)) {
        // Both replicas share one shift, minus the mean of their centres, so each keeps its
        // offset: centres 100 and 110 give a shift of −105 and plot at −5 and +5, times k.
        double s = -(centre(1) + centre(2)) * 0.5;
        // When either replica fails, both are cleared, so that one never shows without the other.
        if (!PlotAligned(1, AlignSeries[1], s, k) || !PlotAligned(2, AlignSeries[2], s, k)) {
            AlignSeries[1]->Clear();
            AlignSeries[2]->Clear();
        }
    }
    if ((fme_delay_from_ref || fme_use_reference) && params(3)) {
        double s = ReferenceAlignShift(centre(0), centre(3), centre(4), fme_ref_not_shg != 0, fme_align_none != 0,
                                       fme_align_smart != 0);
        if (!PlotAligned(3, AlignSeries[3], s, k)) AlignSeries[3]->Clear();
    }
    if (params(4) && !PlotAligned(4, AlignSeries[4], -centre(4), k)) AlignSeries[4]->Clear();
    // Always true: curves that are left empty stay inactive in UpdateCharts.
    SpanUnitRange(SpectraAlignDummySeries);
    return true;
}

bool TEngineering::PlotFourierPage()
{
    int n = fme_spec_size();
    if (n <= 0 || !(fme_freq_step > 0)) return false;
    // Time per Fourier bin in fs: n 1024 and a step of 1e12 give 1e15/1.024e15, about 0.977 fs;
    // the ps unit scales that by 0.001.
    double dt = 1e15 / (n * fme_freq_step);
    if (Four1Units == 1) dt *= 0.001;
    auto fill = [&](TChartSeries* s, bool ok, const double* values) {
        s->Clear();
        if (!ok || !values) return;
        // Bins 0 to n/2, so 513 points for n 1024; the fme arrays have to hold that many values.
        std::vector<double> x(n / 2 + 1), y(n / 2 + 1);
        for (int i = 0; i <= n / 2; ++i) {
            x[i] = i * dt;
            y[i] = values[i];
        }
        s->SetData(std::move(x), std::move(y));
    };
    fill(SigFourSeries, TInspectHooks::Call(Hooks.ComputeSignalFourier), fme_sig_fourier);
    fill(RefFourSeries, TInspectHooks::Call(Hooks.ComputeReferenceFourier), fme_ref_fourier);
    // The filter band is centred on fme_sideband_position bins and is fme_filter_width bins wide:
    // position 40, width 20 and dt 1 give 30 to 50.
    double c = fme_sideband_position * dt, w = dt * fme_filter_width * 0.5;
    Four1FilterShape->topLeft->setCoords(c - w, 1.1);
    Four1FilterShape->bottomRight->setCoords(c + w, -0.1);
    SpanUnitRange(Four1DummySeries);
    return true;
}

bool TEngineering::PlotPhaseDiffPage()
{
    double k = FrequencyScale(PhaseDiffsUnits);
    int n = fme_spec_size();
    for (TChartSeries* s : {SigPhaseDifSeries, RefPhaseDifSeries, ResPhaseDifSeries, MainSpecRefSeries}) s->Clear();
    auto fill = [&](TChartSeries* s, const double* values) {
        if (!values || n <= 0) return;
        std::vector<double> x(n), y(n);
        for (int i = 0; i < n; ++i) {
            // The frequency grid, in the page's unit.
            x[i] = fme_range_start * k + i * fme_freq_step * k;
            y[i] = values[i];
        }
        s->SetData(std::move(x), std::move(y));
    };
    if (TInspectHooks::Call(Hooks.ComputeSignalPhaseDiffs)) fill(SigPhaseDifSeries, fme_sig_phase_diffs);
    if (TInspectHooks::Call(Hooks.ComputeReferencePhaseDiffs)) fill(RefPhaseDifSeries, fme_ref_phase_diffs);
    if (SigPhaseDifSeries->Count()) {
        std::vector<double> x = SigPhaseDifSeries->XValues(), y = SigPhaseDifSeries->YValues();
        // Resulting is the signal minus the reference, point by point, only when the reference is
        // used and both have as many points; otherwise it is a copy of the signal.
        if (fme_use_reference && RefPhaseDifSeries->Count() == SigPhaseDifSeries->Count())
            for (size_t i = 0; i < y.size(); ++i) y[i] -= RefPhaseDifSeries->YValue(int(i));
        ResPhaseDifSeries->SetData(std::move(x), std::move(y));
    }
    // The envelope is the main spectrum, centred and scaled as on the align page.
    if (Hooks.ComputeSpectrumParams && Hooks.ComputeSpectrumParams(0))
        if (!PlotAligned(0, MainSpecRefSeries, -fme_slot_params[0].center, k)) MainSpecRefSeries->Clear();
    // The left dummy is emptied, so it sets no span for the phase axis, while the right one holds
    // the envelope's 0..1 span.
    PhaseDifDummySeries->Clear();
    SpanUnitRange(PhaseDifDummySeries2);
    return true;
}

bool TEngineering::PlotReconsPage()
{
    double k = FrequencyScale(SpectralPhaseUnits);
    int m = fme_coarse_size();
    ReconsEFieldSeries->Clear();
    ReconsPhaseSeries->Clear();
    SpecPhaseDummySeries->Clear();
    SpecPhaseDummySeries2->Clear();
    if (m <= 0 || !fme_cplx_amplitude || !fme_cplx_phase) return false;
    // The coarse grid steps by the size of the shear interval, so a negative interval still gives
    // rising x.
    double dx = std::fabs(fme_shear_interval) * k;
    // Copies m values out of the fme arrays, so later fme changes leave the chart as it is.
    std::vector<double> x(m), a(fme_cplx_amplitude, fme_cplx_amplitude + m), p(fme_cplx_phase, fme_cplx_phase + m);
    for (int i = 0; i < m; ++i) x[i] = fme_range_start * k + i * dx;
    auto [alo, ahi] = std::minmax_element(a.begin(), a.end());
    auto [plo, phi] = std::minmax_element(p.begin(), p.end());
    // The dummies set each axis to its maximum plus margin and minimum minus margin.
    double am = AxisMargin(*alo, *ahi, 0, 0), pm = AxisMargin(*plo, *phi, 0.1, 0.1);
    SpecPhaseDummySeries->AddXY(0, *ahi + am);
    SpecPhaseDummySeries->AddXY(0, *alo - am);
    SpecPhaseDummySeries2->AddXY(0, *phi + pm);
    SpecPhaseDummySeries2->AddXY(0, *plo - pm);
    // x is copied here, because it is moved into the phase series next.
    ReconsEFieldSeries->SetData(x, std::move(a));
    ReconsPhaseSeries->SetData(std::move(x), std::move(p));
    return true;
}

void TEngineering::UpdateCharts()
{
    auto activate = [](TChartSeries* s, bool checked) {
        // A series is on only when it is checked and not empty, so a page with nothing to show
        // also gets no axis titles.
        bool on = checked && s->Count() > 0;
        s->SetActive(on);
        return on;
    };
    // Spectra align.
    bool any = false;
    for (int s = 0; s < 5; ++s) any |= activate(AlignSeries[s], AlignItems[s]->isChecked());
    SpectraAlignDummySeries->SetActive(any);
    SpectraAlignChart->LeftAxis()->SetTitle(any ? QStringLiteral("S (a.u.)") : QString());
    SpectraAlignChart->BottomAxis()->SetTitle(any ? kFrequencyTitle[AlUnits] : QString());

    // First Fourier.
    any = activate(SigFourSeries, SigFourItem->isChecked());
    any |= activate(RefFourSeries, RefFourItem->isChecked());
    // The filter band is shown only beside at least one shown Fourier curve.
    Four1FilterShape->setVisible(any && FilterItem->isChecked());
    Four1DummySeries->SetActive(any);
    Four1Chart->LeftAxis()->SetTitle(any ? QStringLiteral("I (a.u.)") : QString());
    Four1Chart->BottomAxis()->SetTitle(any ? (Four1Units ? QStringLiteral("Time (ps)") : QStringLiteral("Time (fs)"))
                                           : QString());

    // Phase differences.
    any = activate(SigPhaseDifSeries, SigDifItem->isChecked());
    any |= activate(RefPhaseDifSeries, RefDifItem->isChecked());
    any |= activate(ResPhaseDifSeries, ResDifItem->isChecked());
    PhaseDifDummySeries->SetActive(any);
    // The envelope needs a shown phase curve as well; the right axis and its dummy follow it.
    bool envelope = any && MainSpecItem->isChecked() && MainSpecRefSeries->Count() > 0;
    MainSpecRefSeries->SetActive(envelope);
    PhaseDifDummySeries2->SetActive(envelope);
    PhaseDifChart->RightAxis()->SetVisible(envelope);
    PhaseDifChart->LeftAxis()->SetTitle(any ? QStringLiteral("Phase (rad)") : QString());
    PhaseDifChart->BottomAxis()->SetTitle(any ? kFrequencyTitle[PhaseDiffsUnits] : QString());
    PhaseDifChart->RightAxis()->SetTitle(envelope ? QStringLiteral("S (a.u.)") : QString());

    // Reconstruction.
    bool intensity = activate(ReconsEFieldSeries, SpectrumItem->isChecked());
    bool phase = activate(ReconsPhaseSeries, PhaseItem->isChecked());
    SpecPhaseDummySeries->SetActive(intensity);
    SpecPhaseDummySeries2->SetActive(phase);
    // The right axis appears only with the phase curve.
    SpecPhaseChart->RightAxis()->SetVisible(phase);
    SpecPhaseChart->LeftAxis()->SetTitle(intensity ? QStringLiteral("S (a.u.)") : QString());
    SpecPhaseChart->RightAxis()->SetTitle(phase ? QStringLiteral("Phase (rad)") : QString());
    SpecPhaseChart->BottomAxis()->SetTitle(intensity || phase ? kFrequencyTitle[SpectralPhaseUnits] : QString());

    for (TChart* c : {SpectraAlignChart, Four1Chart, PhaseDifChart, SpecPhaseChart}) c->Refresh();
}

void TEngineering::SetAlignUnits(int v)
{
    // Other values are ignored; MakeMenu's unit items pass only 0 or 1.
    if (v != 0 && v != 1) return;
    AlUnits = v;
    // Only this page is redrawn, since only its x scale depends on the unit.
    RedrawAlignPage();
    UpdateCharts();
}

void TEngineering::SetFourierUnits(int v)
{
    if (v != 0 && v != 1) return;
    Four1Units = v;
    RedrawFourierPage();
    UpdateCharts();
}

void TEngineering::SetPhaseDiffUnits(int v)
{
    if (v != 0 && v != 1) return;
    PhaseDiffsUnits = v;
    RedrawPhaseDiffPage();
    UpdateCharts();
}

void TEngineering::SetReconsUnits(int v)
{
    if (v != 0 && v != 1) return;
    SpectralPhaseUnits = v;
    RedrawReconsPage();
    UpdateCharts();
}

// ---------------------------------------------------------------------------------------------
// Docking and settings

namespace {
// Pairs a profile key with the menu item whose check it stores.
struct BoolKey {
    const char* key;
    QAction* item;
};
} // namespace

void TEngineering::SaveSettings(TIniFile& profile)
{
    // false: the undocked size is not written for this window.
    DockState.Save(profile, kSection, false);
    stored_.WriteBool(profile, kSection, "Dockable", DockableItems[0]->isChecked());
    stored_.WriteInteger(profile, kSection, "ActivePage", EngPages->currentIndex());
    auto write = [&](std::initializer_list<BoolKey> keys) {
        for (const BoolKey& k : keys) stored_.WriteBool(profile, kSection, k.key, k.item->isChecked());
    };
    write({{"AlMainSpectrum", AlignItems[0]}, {"AlNonDelSpectrum", AlignItems[1]}, {"AlDelSpectrum", AlignItems[2]},
           {"AlRefSpectrum", AlignItems[3]}, {"AlSigSpectrum", AlignItems[4]}});
    // Units are stored as a bool: true means the second unit, which is cm-1 on the frequency pages
    // and ps on the Fourier page.
    stored_.WriteBool(profile, kSection, "AlUnits", AlUnits == 1);
    write({{"AlBottomGrid", GridItems[0][1]}, {"AlLeftGrid", GridItems[0][0]}, {"AlLegend", GridItems[0][2]},
           {"SigFour", SigFourItem}, {"RefFour", RefFourItem}});
    stored_.WriteBool(profile, kSection, "Four1Units", Four1Units == 1);
    write({{"FourFilter", FilterItem}, {"FourBottomGrid", GridItems[1][1]}, {"FourLeftGrid", GridItems[1][0]},
           {"FourLegend", GridItems[1][2]}, {"SigPhaseDiffs", SigDifItem}, {"RefPhaseDiffs", RefDifItem},
           {"ResPhaseDiffs", ResDifItem}, {"MainSpecRef", MainSpecItem}});
    stored_.WriteBool(profile, kSection, "PhaseDiffsUnits", PhaseDiffsUnits == 1);
    write({{"DifBottomGrid", GridItems[2][1]}, {"DifLeftGrid", GridItems[2][0]}, {"DifRightGrid", GridItems[2][3]},
           {"DifLegend", GridItems[2][2]}, {"ReconsSpectrum", SpectrumItem}, {"ReconsPhase", PhaseItem}});
    stored_.WriteBool(profile, kSection, "SpectralPhaseUnits", SpectralPhaseUnits == 1);
    write({{"SPBottomGrid", GridItems[3][1]}, {"SPLeftGrid", GridItems[3][0]}, {"SPRightGrid", GridItems[3][3]},
           {"SPLegend", GridItems[3][2]}});
    stored_.WriteBool(profile, kSection, "Dockable", DockableItems[0]->isChecked());
}

void TEngineering::LoadSettings(const TIniFile& profile)
{
    // The "Visible" key is held back and applied only at the end.
    bool visible = DockState.Load(profile, kSection);
    DockState.SetDockable(stored_.ReadBool(profile, kSection, "Dockable", true));
    // Missing, the page shown stays (and is no change of this instance to store).
    int page = stored_.ReadInteger(profile, kSection, "ActivePage", EngPages->currentIndex());
    // A page number out of range is ignored.
    if (page >= 0 && page < PageCount) EngPages->setCurrentIndex(page);
    auto read = [&](std::initializer_list<BoolKey> keys) {
        // A grid or legend item applies itself to its chart when its check changes.
        for (const BoolKey& k : keys) k.item->setChecked(stored_.ReadBool(profile, kSection, k.key, k.item->isChecked()));
    };
    // A missing key keeps the value; true gives 1, false gives 0.
    auto unit = [&](const char* key, int& value) { value = stored_.ReadBool(profile, kSection, key, value == 1) ? 1 : 0; };
    read({{"AlMainSpectrum", AlignItems[0]}, {"AlNonDelSpectrum", AlignItems[1]}, {"AlDelSpectrum", AlignItems[2]},
          {"AlRefSpectrum", AlignItems[3]}, {"AlSigSpectrum", AlignItems[4]}});
    unit("AlUnits", AlUnits);
    read({{"AlBottomGrid", GridItems[0][1]}, {"AlLeftGrid", GridItems[0][0]}, {"AlLegend", GridItems[0][2]},
          {"SigFour", SigFourItem}, {"RefFour", RefFourItem}, {"FourFilter", FilterItem}});
    unit("Four1Units", Four1Units);
    read({{"FourBottomGrid", GridItems[1][1]}, {"FourLeftGrid", GridItems[1][0]}, {"FourLegend", GridItems[1][2]},
          {"SigPhaseDiffs", SigDifItem}, {"RefPhaseDiffs", RefDifItem}, {"ResPhaseDiffs", ResDifItem},
          {"MainSpecRef", MainSpecItem}});
    unit("PhaseDiffsUnits", PhaseDiffsUnits);
    read({{"DifBottomGrid", GridItems[2][1]}, {"DifLeftGrid", GridItems[2][0]}, {"DifRightGrid", GridItems[2][3]},
          {"DifLegend", GridItems[2][2]}, {"ReconsSpectrum", SpectrumItem}, {"ReconsPhase", PhaseItem}});
    unit("SpectralPhaseUnits", SpectralPhaseUnits);
    read({{"SPBottomGrid", GridItems[3][1]}, {"SPLeftGrid", GridItems[3][0]}, {"SPRightGrid", GridItems[3][3]},
          {"SPLegend", GridItems[3][2]}});
    // SetDockable also sets the check of every page's Dockable item.
    SetDockable(stored_.ReadBool(profile, kSection, "Dockable", true));
    // The curve checks set above do not trigger UpdateCharts, so it runs once here; the units read
    // above take effect at the next redraw.
    UpdateCharts();
    // The dock is shown or hidden last, after every check and unit is in place.
    if (DockState.Dock) DockState.Dock->setVisible(visible);
}
