/*
 * Shows the engine's five spectrum records as chart curves, one series per slot. PlotSlot turns
 * each record into a resampling plan from InspectPlans and feeds lmvn_resample's points through
 * AddScaledPoint into the series. UpdateChart then decides which series are shown and sizes the
 * axes, and the chart's after-draw hook paints the centre and width marks on top. Nothing is
 * plotted while the window is hidden; a showing queues RedrawAll. The context menu drives units,
 * normalisation, range and docking, and SaveSettings and LoadSettings keep those choices in the
 * profile through stored_.
 */
#include "Spectra.h"

#include "Chart.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "InspectPlans.h"
#include "fme.h"
#include "lmvn.h"

#include <QActionGroup>
#include <QDockWidget>
#include <QEvent>
#include <QMenu>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Profile section that holds every key this window saves.
const char kSection[] = "Spectra";
// Array order is slot order: index s names, and below colours, the series Series[s].
const char* const kSlotItems[TSpectra::SlotCount] = {"&Main", "&Non-delayed replica", "&Delayed replica",
                                                     "&Reference", "&Signal"};
const QColor kSlotColours[TSpectra::SlotCount] = {Qt::black, Qt::red, Qt::blue, QColor(128, 0, 128),
                                                  QColor(0, 128, 0)};

// Collects resampled points for one series, with the plan's x and y scale factors applied as each
// point arrives.
struct SeriesSink {
    std::vector<double> x, y;
    double kx, ky;
};

// Callback for lmvn_resample: context is the SeriesSink. It scales and appends each point and
// always returns 1.
int AddScaledPoint(int, double x, double y, void* context)
{
    auto* s = static_cast<SeriesSink*>(context);
    s->x.push_back(x * s->kx);
    s->y.push_back(y * s->ky);
    return 1;
}

// False when the hook is unset or reports failure. Only after a successful computation is
// fme_slot_params[slot] copied, so a stale table entry is never read.
bool SlotParams(const TInspectHooks& hooks, int slot, TSlotParams& p)
{
    if (!hooks.ComputeSpectrumParams || !hooks.ComputeSpectrumParams(slot)) return false;
    const fme_spec_params& e = fme_slot_params[slot];
    p.center = e.center;
    p.yMax = e.y_max;
    p.yMin = e.y_min;
    p.rangeLo = e.range_lo;
    p.rangeHi = e.range_hi;
    p.halfLo = e.half_lo;
    p.halfHi = e.half_hi;
    return true;
}

// Adds a checkable item with its initial state and returns it, so callers can wire and store it.
QAction* Check(QMenu* menu, const QString& text, bool checked)
{
    QAction* a = menu->addAction(text);
    a->setCheckable(true);
    a->setChecked(checked);
    return a;
}

} // namespace

TSpectra::TSpectra(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Spectra"));
    setWindowTitle(QStringLiteral("Spectra Inspector"));
    // The lambdas below forward dock events to this window. The Shown one is queued, so the redraw
    // runs after the show has finished.
    DockState.Follow(this);
    DockState.ClosedWhileDocked = [this] {
        if (Hooks.ClosedWhileDocked) Hooks.ClosedWhileDocked();
    };
    // Nothing is drawn while hidden: a showing brings the curves up to date.
    DockState.Shown = [this] { QMetaObject::invokeMethod(this, &TSpectra::RedrawAll, Qt::QueuedConnection); };
    SpectraChart = new TChart(this);
    SpectraChart->setObjectName(QStringLiteral("SpectraChart"));
    SpectraChart->SetTitleVisible(false);
    SpectraChart->SetLegendVisible(false);
    SpectraChart->BottomAxis()->SetLabelFormat("#,##0.#####");
    SpectraChart->LeftAxis()->SetLabelFormat("#,##0.0###");
    SpectraChart->BottomAxis()->SetGridVisible(false);
    SpectraChart->LeftAxis()->SetGridVisible(false);
    SpectraChart->SetAnimatedZoomSteps(3);
    // Every slot gets its series up front and starts inactive; UpdateChart activates only those
    // with points and a checked menu item.
    for (int s = 0; s < SlotCount; ++s) {
        Series[s] = SpectraChart->AddSeries(TSeriesKind::FastLine, kSlotColours[s]);
        Series[s]->SetActive(false);
    }
    // Invisible points placed at two corners of the data range plus a margin. They let the axes
    // span every active curve without any curve's own points being changed.
    DummyLeftSeries = SpectraChart->AddSeries(TSeriesKind::Points, Qt::white);
    DummyLeftSeries->SetPointerVisible(false);
    DummyLeftSeries->SetShowInLegend(false);
    DummyLeftSeries->SetActive(false);
    // Runs after each chart draw, so the marks are repainted with every zoom or refresh.
    SpectraChart->SetAfterDraw([this](QCPPainter* p) { DrawMarks(p); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(SpectraChart);

    PopupMenu = new QMenu(this);
    ZoomInAction = PopupMenu->addAction(QStringLiteral("Zoom In"));
    ZoomInAction->setStatusTip(QStringLiteral("Zoom chart by 20%"));
    ZoomOutAction = PopupMenu->addAction(QStringLiteral("Zoom Out"));
    ZoomOutAction->setStatusTip(QStringLiteral("Zoom chart by -20%"));
    ZoomLimitsAction = PopupMenu->addAction(QStringLiteral("Zoom Limits"));
    ZoomLimitsAction->setStatusTip(QStringLiteral("Zoom chart to view all data"));
    PopupMenu->addSeparator();
    CopyAction = PopupMenu->addAction(QStringLiteral("Copy chart"));
    CopyAction->setStatusTip(QStringLiteral("Copy chart to clipboard"));
    ExportAction = PopupMenu->addAction(QStringLiteral("Export ASCII..."));
    PrintAction = PopupMenu->addAction(QStringLiteral("Print chart..."));
    PrintAction->setStatusTip(QStringLiteral("Print chart to printer"));
    PopupMenu->addSeparator();
    ImportAction = PopupMenu->addAction(QStringLiteral("Import..."));
    ImportAction->setStatusTip(QStringLiteral("Import spectra to the project"));
    ClearAction = PopupMenu->addAction(QStringLiteral("Clear..."));
    ClearAction->setStatusTip(QStringLiteral("Clear selected spectra"));
    PopupMenu->addSeparator();
    ManualAlignAction = PopupMenu->addAction(QStringLiteral("Manual align..."));
    PopupMenu->addSeparator();
    // Slot items only toggle visibility: they call UpdateChart, which needs no resampling.
    for (int s = 0; s < SlotCount; ++s) {
        ShowItems[s] = Check(PopupMenu, kSlotItems[s], true);
        connect(ShowItems[s], &QAction::triggered, this, &TSpectra::UpdateChart);
    }
    PopupMenu->addSeparator();
    QMenu* view = PopupMenu->addMenu(QStringLiteral("&View"));
    ParametersItem = Check(view, QStringLiteral("&Parameters"), false);
    LeftGridItem = Check(view, QStringLiteral("&Left axis gridlines"), false);
    LeftGridItem->setStatusTip(QStringLiteral("Show/hide left axis gridlines"));
    BottomGridItem = Check(view, QStringLiteral("&Bottom axis gridlines"), false);
    BottomGridItem->setStatusTip(QStringLiteral("Show/hide bottom axis gridlines"));
    LegendItem = Check(view, QStringLiteral("L&egend"), false);
    QMenu* unitsMenu = PopupMenu->addMenu(QStringLiteral("&Units"));
    auto* unitGroup = new QActionGroup(this);
    const QString unitTexts[4] = {QStringLiteral("&THz"), QStringLiteral("&cm-1"), QStringLiteral("&nm"),
                                  QString(QChar(0xB5))};
    for (int u = 0; u < 4; ++u) {
        // The four unit items sit in an exclusive group; the nanometre item starts checked.
        UnitItems[u] = Check(unitsMenu, unitTexts[u], u == 2);
        unitGroup->addAction(UnitItems[u]);
        connect(UnitItems[u], &QAction::triggered, this, [this, u] { SetUnits(u); });
    }
    NormalizationItem = Check(PopupMenu, QStringLiteral("Normali&zation"), false);
    FullRangeItem = Check(PopupMenu, QStringLiteral("&Full range"), false);
    PopupMenu->addSeparator();
    DockableItem = Check(PopupMenu, QStringLiteral("Doc&kable"), true);

    connect(ZoomInAction, &QAction::triggered, this, [this] { ZoomIn(SpectraChart); });
    connect(ZoomOutAction, &QAction::triggered, this, [this] { ZoomOut(SpectraChart); });
    connect(ZoomLimitsAction, &QAction::triggered, this, [this] {
        if (SpectraChart->Zoomed()) SpectraChart->UndoZoom();
    });
    connect(CopyAction, &QAction::triggered, this, [this] {
        if (ChartHasData(SpectraChart)) CopyChartImage(SpectraChart, !Hooks.ChartEnv || Hooks.ChartEnv().copyChartAsBitmap);
    });
    connect(ExportAction, &QAction::triggered, this, [this] {
        if (ChartHasData(SpectraChart) && Hooks.ChartEnv) ExportChartASCII(SpectraChart, Hooks.ChartEnv());
    });
    connect(PrintAction, &QAction::triggered, this, [this] {
        if (ChartHasData(SpectraChart) && Hooks.ChartEnv) PrintChartPage(SpectraChart, Hooks.ChartEnv());
    });
    connect(ImportAction, &QAction::triggered, this, [this] {
        if (Hooks.ImportSpectra) Hooks.ImportSpectra();
    });
    connect(ClearAction, &QAction::triggered, this, &TSpectra::ClearSpectra);
    connect(ManualAlignAction, &QAction::triggered, this, [this] {
        if (Hooks.ManualAlign) Hooks.ManualAlign();
    });
    connect(ParametersItem, &QAction::triggered, this, [this] { SpectraChart->Refresh(); });
    connect(LeftGridItem, &QAction::toggled, this, [this](bool on) {
        SpectraChart->LeftAxis()->SetGridVisible(on);
        SpectraChart->Refresh();
    });
    connect(BottomGridItem, &QAction::toggled, this, [this](bool on) {
        SpectraChart->BottomAxis()->SetGridVisible(on);
        SpectraChart->Refresh();
    });
    connect(LegendItem, &QAction::toggled, this, [this](bool on) {
        SpectraChart->SetLegendVisible(on);
        SpectraChart->Refresh();
    });
    // Normalisation changes the y scale that the resampling plan applies, so SetUnits with the
    // same units is used to redraw every slot.
    connect(NormalizationItem, &QAction::triggered, this, [this](bool on) {
        Normalization = on;
        SetUnits(units_);
    });
    connect(FullRangeItem, &QAction::triggered, this, [this](bool on) {
        ShowAllSamples = on;
        RedrawAll();
    });
    connect(DockableItem, &QAction::triggered, this, [this](bool on) { DockState.SetDockable(on); });
    connect(PopupMenu, &QMenu::aboutToShow, this, &TSpectra::MenuAboutToShow);
    // The chart requests the menu at the click position; it is mapped to global coordinates before
    // popping up.
    SpectraChart->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(SpectraChart, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupMenu->popup(SpectraChart->mapToGlobal(p)); });

    // Starts with every series empty and inactive, so the axis titles and the chart title start
    // blank.
    ClearAll();
}

// When docked, the dock panel's hidden state decides, not this widget's own visibility.
bool TSpectra::Visible() const { return DockState.Dock ? !DockState.Dock->isHidden() : isVisible(); }

void TSpectra::MenuAboutToShow()
{
    // Hides the slot items that PlotSlot would leave empty in the current mode, following the same
    // rules as SlotShown.
    ShowItems[1]->setVisible(fme_shear_from_replicas != 0);
    ShowItems[2]->setVisible(fme_shear_from_replicas != 0);
    ShowItems[3]->setVisible(fme_delay_from_ref != 0 || fme_use_reference != 0);
    UnitItems[units_]->setChecked(true);
    bool data = ChartHasData(SpectraChart);
    // Copy, export and print are enabled only while the chart has data.
    for (QAction* a : {CopyAction, ExportAction, PrintAction}) a->setEnabled(data);
}

void TSpectra::SetUnits(int units)
{
    // Indices outside 0 ... 3 are ignored and leave the units unchanged.
    if (units < 0 || units > 3) return;
    units_ = units;
    UnitItems[units_]->setChecked(true);
    RedrawAll();
}

void TSpectra::RedrawSlot(int slot)
{
    // An out-of-range slot or a hidden window does nothing; a later showing redraws all slots
    // anyway.
    if (slot < 0 || slot >= SlotCount || !Visible()) return;
    PlotSlot(Series[slot], slot);
    UpdateChart();
}

void TSpectra::RedrawAll()
{
    if (!Visible()) return;
    for (int s = 0; s < SlotCount; ++s) PlotSlot(Series[s], s);
    UpdateChart();
}

void TSpectra::ClearAll()
{
    for (TChartSeries* s : Series) {
        s->Clear();
        s->SetActive(false);
    }
    DummyLeftSeries->Clear();
    DummyLeftSeries->SetActive(false);
    UpdateChart();
}

void TSpectra::PlotSlot(TChartSeries* series, int slot)
{
    // Clearing first means every early return leaves an empty series, which UpdateChart then
    // deactivates.
    series->Clear();
    lmvn_data* r = fme_get_spec(slot);
    if (!r) return;
    if (!SlotShown(slot, fme_shear_from_replicas != 0, fme_delay_from_ref != 0, fme_use_reference != 0)) return;
    double peak = 0;
    int imin, imax;
    // Only needed when normalising; if the index search fails, peak stays 0 and the plan leaves y
    // unscaled.
    if (Normalization && lmvn_minmax_index(r, 0, r->n_samples - 1, &imin, &imax)) peak = r->y[imax];
    TSpectraUnit unit = SpectraUnit(units_);
    double lo = 0, hi = 0;
    if (!lmvn_xrange(r, unit.domain, &lo, &hi)) return;
    TSlotParams params;
    // Parameters are computed only when not showing the full range; without them the plan draws
    // the whole record range.
    bool haveParams = !ShowAllSamples && SlotParams(Hooks, slot, params);
    TSpectraSlotPlan plan =
        PlanSpectraSlot(units_, lo, hi, r->n_samples, ShowAllSamples, Normalization, peak, haveParams ? &params : nullptr);
    // The title is set even when nothing gets drawn, so the series keeps the record's name.
    series->SetTitle(QString::fromUtf8(r->name ? r->name : ""));
    if (!plan.draw) return;
    SeriesSink sink{{}, {}, plan.kx, plan.ky};
    sink.x.reserve(plan.n);
    sink.y.reserve(plan.n);
    lmvn_resample(r, plan.domain, plan.start, plan.step, plan.n, 0, AddScaledPoint, &sink);
    series->SetData(std::move(sink.x), std::move(sink.y));
}

void TSpectra::UpdateChart()
{
    int active = 0, last = -1;
    for (int s = 0; s < SlotCount; ++s) {
        // A series is shown only when its item is checked and it holds at least one point.
        bool on = ShowItems[s]->isChecked() && Series[s]->Count() > 0;
        Series[s]->SetActive(on);
        if (on) {
            ++active;
            last = s;
        }
    }
    DummyLeftSeries->Clear();
    if (active) {
        SpectraChart->LeftAxis()->SetTitle(QStringLiteral("S (a.u.)"));
        SpectraChart->BottomAxis()->SetTitle(SpectraAxisTitle(units_));
        double xlo = 0, xhi = 0, ylo = 0, yhi = 0;
        bool first = true;
        for (TChartSeries* s : Series) {
            double a, b, c, d;
            if (!s->Active() || !s->XRange(a, b) || !s->YRange(c, d)) continue;
            // Unions the x and y ranges of all active series; the first series seeds them.
            if (first || a < xlo) xlo = a;
            if (first || b > xhi) xhi = b;
            if (first || c < ylo) ylo = c;
            if (first || d > yhi) yhi = d;
            first = false;
        }
        // The margin is 5 % of the y span: with y from 0 to 1 the dummy points go to (xlo, -0.05)
        // and (xhi, 1.05).
        double margin = 0.05 * std::fabs(yhi - ylo);
        DummyLeftSeries->AddXY(xlo, ylo - margin);
        DummyLeftSeries->AddXY(xhi, yhi + margin);
        DummyLeftSeries->SetActive(true);
    } else {
        SpectraChart->LeftAxis()->SetTitle(QString());
        SpectraChart->BottomAxis()->SetTitle(QString());
        DummyLeftSeries->SetActive(false);
    }
    // The record's comment becomes the chart title only when exactly one curve is shown; last is
    // that slot.
    lmvn_data* r = active == 1 ? fme_get_spec(last) : nullptr;
    if (r) {
        SpectraChart->SetTitleText(QString::fromUtf8(r->comment ? r->comment : ""));
        SpectraChart->SetTitleVisible(true);
    } else {
        SpectraChart->SetTitleText(QString());
        SpectraChart->SetTitleVisible(false);
    }
    SpectraChart->Refresh();
}

void TSpectra::DrawMarks(QCPPainter* painter)
{
    // Marks are drawn only for active series and only while Parameters is checked.
    if (!ParametersItem->isChecked()) return;
    for (int s = 0; s < SlotCount; ++s)
        if (Series[s]->Active()) DrawSlotParams(painter, s);
}

void TSpectra::DrawSlotParams(QCPPainter* painter, int slot)
{
    lmvn_data* r = fme_get_spec(slot);
    TSlotParams p;
    // Parameters are recomputed through the hook on every draw, so the marks follow the current
    // engine state.
    if (!r || !SlotParams(Hooks, slot, p)) return;
    // The centre is in Hz, so the record is read in the frequency domain whatever the display
    // units are.
    double yc = lmvn_interpolate(r, LMVN_DOMAIN_FREQUENCY, p.center, 0);
    TSlotMarks m = PlanSlotMarks(units_, p, yc, fme_assume_no_bias != 0, Normalization);
    TSpectraUnit unit = SpectraUnit(units_);
    QRect R = SpectraChart->PlotRect();
    TChartAxis* bottom = SpectraChart->BottomAxis();
    TChartAxis* left = SpectraChart->LeftAxis();
    painter->save();
    painter->setFont(bottom->Axis()->tickLabelFont());
    QFontMetrics fm(painter->font());
    auto label = [&](const QString& text, double x, double y) {
        QRect box = fm.boundingRect(text);
        box.moveTopLeft(QPoint(int(x), int(y)));
        painter->fillRect(box.adjusted(-1, 0, 1, 0), Qt::white);
        painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
    };

    // The centre: a vertical line from the bottom up to the curve, its position written beside it.
    double px = bottom->CalcPosValue(m.xc), py = left->CalcPosValue(m.yc);
    // The centre line is drawn only when its column lies inside the plot and the curve is not
    // below it; a curve above the plot is clamped to the top edge.
    if (std::isfinite(px) && std::isfinite(py) && px >= R.left() && px <= R.right() && py <= R.bottom()) {
        if (py < R.top()) py = R.top();
        painter->setPen(QPen(QColor(128, 0, 0), 0));
        painter->drawLine(QPointF(px, R.bottom()), QPointF(px, py));
        QString text = MarkLabel(m.xc, unit.name);
        int w = fm.horizontalAdvance(text), h = fm.height();
        double lx = px + 3;
        // The label goes 3 pixels right of the line, or is pulled back inside when it would
        // overflow the right edge.
        if (lx + w > R.right()) lx = R.right() - w - 6;
        label(text, lx, R.bottom() - h - 3);
    }

    // The width at half level, with arrowheads at the ends that are not clipped.
    double a = bottom->CalcPosValue(m.xa), b = bottom->CalcPosValue(m.xb), hy = left->CalcPosValue(m.yh);
    // Pixel order may be reversed, for example by the swapped half ends in wavelength, while
    // PlanWidthMark expects a <= b.
    if (a > b) std::swap(a, b);
    TWidthMarkGeometry g = PlanWidthMark(a, b, hy, R.left(), R.top(), R.right(), R.bottom());
    if (g.draw && std::isfinite(hy)) {
        painter->setPen(QPen(QColor(255, 0, 255), 0));
        painter->drawLine(QPointF(g.a, hy), QPointF(g.b, hy));
        if (g.arrowLeft) {
            painter->drawLine(QPointF(g.a, hy), QPointF(g.a + 12, hy + 2));
            painter->drawLine(QPointF(g.a, hy), QPointF(g.a + 12, hy - 2));
        }
        if (g.arrowRight) {
            painter->drawLine(QPointF(g.b, hy), QPointF(g.b - 12, hy + 2));
            painter->drawLine(QPointF(g.b, hy), QPointF(g.b - 12, hy - 2));
        }
        QString text = MarkLabel(std::fabs(m.xb - m.xa), unit.name);
        int w = fm.horizontalAdvance(text), h = fm.height();
        // The width label is centred over the drawn segment and then kept within the plot's left
        // and right edges.
        double lx = (g.a + g.b - w) / 2;
        lx = std::max<double>(R.left(), std::min<double>(lx, R.right() - w));
        label(text, lx, hy - h - 3);
    }
    painter->restore();
}

void TSpectra::ClearSpectra()
{
    // Only shown curves are offered for clearing, one confirmation per slot.
    std::vector<int> active;
    for (int s = 0; s < SlotCount; ++s)
        if (Series[s]->Active()) active.push_back(s);
    // Yes to all and No are offered only when there is more than one slot to ask about.
    int buttons = active.size() > 1 ? (mbYes | mbYesToAll | mbNo | mbCancel) : (mbYes | mbCancel);
    bool all = false;
    for (int s : active) {
        if (!all) {
            int answer = MessageDlg("Warning! After deleting spectrum data\nthe project may render uncomputable.\n\n"
                                    "Do you want to clear " +
                                        Series[s]->Title() + " spectrum?",
                                    MsgType::Confirmation, buttons, this);
            // Cancel, or any answer not handled here, stops asking; slots already cleared stay
            // cleared.
            if (answer == mrCancel) break;
            if (answer == mrNo) continue;
            if (answer == mrYesToAll) all = true;
            else if (answer != mrYes) break;
        }
        fme_clear_spec(s);
        if (Hooks.MarkSpectraModified) Hooks.MarkSpectraModified();
    }
    // Recompute runs once after the loop, even when nothing was cleared.
    if (Hooks.Recompute) Hooks.Recompute();
}

// ---------------------------------------------------------------------------------------------
// Docking and settings

void TSpectra::SaveSettings(TIniFile& profile)
{
    // Display is a bit mask with bit s for slot s: showing only the main and signal slots stores 1
    // | 16 = 17.
    DockState.Save(profile, kSection, true);
    stored_.WriteBool(profile, kSection, "Dockable", DockableItem->isChecked());
    int display = 0;
    for (int s = 0; s < SlotCount; ++s)
        if (ShowItems[s]->isChecked()) display |= 1 << s;
    stored_.WriteInteger(profile, kSection, "Display", display);
    stored_.WriteBool(profile, kSection, "Parms", ParametersItem->isChecked());
    stored_.WriteBool(profile, kSection, "BottomGrid", BottomGridItem->isChecked());
    stored_.WriteBool(profile, kSection, "LeftGrid", LeftGridItem->isChecked());
    stored_.WriteBool(profile, kSection, "Legend", LegendItem->isChecked());
    stored_.WriteBool(profile, kSection, "ShowAllSamples", ShowAllSamples);
    stored_.WriteBool(profile, kSection, "Normalization", Normalization);
    stored_.WriteInteger(profile, kSection, "Units", units_);
}

void TSpectra::LoadSettings(const TIniFile& profile)
{
    // Every key defaults to the current state, so a missing key leaves the menu as it is.
    bool visible = DockState.Load(profile, kSection);
    DockableItem->setChecked(stored_.ReadBool(profile, kSection, "Dockable", true));
    DockState.SetDockable(DockableItem->isChecked());
    // Missing, every slot is shown.
    int display = stored_.ReadInteger(profile, kSection, "Display", (1 << SlotCount) - 1);
    for (int s = 0; s < SlotCount; ++s) ShowItems[s]->setChecked(display & (1 << s));
    ParametersItem->setChecked(stored_.ReadBool(profile, kSection, "Parms", ParametersItem->isChecked()));
    BottomGridItem->setChecked(stored_.ReadBool(profile, kSection, "BottomGrid", BottomGridItem->isChecked()));
    LeftGridItem->setChecked(stored_.ReadBool(profile, kSection, "LeftGrid", LeftGridItem->isChecked()));
    LegendItem->setChecked(stored_.ReadBool(profile, kSection, "Legend", LegendItem->isChecked()));
    ShowAllSamples = stored_.ReadBool(profile, kSection, "ShowAllSamples", ShowAllSamples);
    FullRangeItem->setChecked(ShowAllSamples);
    Normalization = stored_.ReadBool(profile, kSection, "Normalization", Normalization);
    NormalizationItem->setChecked(Normalization);
    int units = stored_.ReadInteger(profile, kSection, "Units", units_);
    // SetUnits redraws every slot, so the settings above are already in place when it runs; a
    // stored index out of range is ignored.
    if (units >= 0 && units <= 3) SetUnits(units);
    // Dock visibility is applied last, after every setting that affects the drawing has been
    // loaded.
    if (DockState.Dock) DockState.Dock->setVisible(visible);
}
