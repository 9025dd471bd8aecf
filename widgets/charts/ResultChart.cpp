/*
 * Sets up the look of the result chart and copies Presentation objects onto it. ShowView builds a
 * presentation from Source and the current Options, and Draw clears the chart, moves the series
 * points in and applies the titles. The presentation is kept in shown_, from which an after-draw
 * hook paints the FWHM mark. The option setters first move a manually set axis range into the new
 * unit, then redraw, so a zoomed range keeps showing the same data.
 */
#include "ResultChart.h"

#ifdef MORVA_CHARTS_HAVE_ENGINE
#include "EngineResults.h"
#endif

#include <QFontMetrics>
#include <algorithm>
#include <cmath>

TResultChart::TResultChart(TChart* chart, QObject* parent) : QObject(parent), Chart1(chart)
{
    Chart1->SetTitleVisible(false);
    Chart1->SetLegendVisible(false);
    Chart1->BottomAxis()->SetLabelFormat("#,##0.#####");
    Chart1->LeftAxis()->SetLabelFormat("#,##0.0###");
    Chart1->RightAxis()->SetLabelFormat("#,##0.0###");
    Chart1->LeftAxis()->SetIncrement(0.01);
    Chart1->RightAxis()->SetIncrement(0.01);
    Chart1->RightAxis()->SetColor(Qt::blue);
    for (TChartAxis* a : {Chart1->LeftAxis(), Chart1->BottomAxis(), Chart1->RightAxis()}) a->SetGridVisible(false);

    // The series are created in the order of the ResultSeries enum, kSeries3 first; Draw maps
    // presentation series onto chart series by that index, so the two orders must match.
    Series3 = Chart1->AddSeries(TSeriesKind::FastLine, Qt::gray, TAxisSide::Left);
    Series1 = Chart1->AddSeries(TSeriesKind::FastLine, Qt::black, TAxisSide::Left);
    Series2 = Chart1->AddSeries(TSeriesKind::FastLine, Qt::blue, TAxisSide::Right);
    DummyLeftSeries = Chart1->AddSeries(TSeriesKind::Points, Qt::red, TAxisSide::Left);
    DummyRightSeries = Chart1->AddSeries(TSeriesKind::Points, Qt::green, TAxisSide::Right);
    // The dummies carry two points each only to fix the axis ranges; without pointers or legend
    // entries they stay invisible.
    for (TChartSeries* d : {DummyLeftSeries, DummyRightSeries}) {
        d->SetPointerVisible(false);
        d->SetShowInLegend(false);
    }
    // Nothing is shown until a Draw activates series.
    for (int i = 0; i < Chart1->SeriesCount(); ++i) Chart1->Series(i)->SetActive(false);

#ifdef MORVA_CHARTS_HAVE_ENGINE
    // Without the engine, Source stays empty and ShowView only clears the chart.
    Source = EnginePresentationInput;
#endif
    // The hook paints the FWHM mark after every repaint, from whatever shown_ holds at that
    // moment.
    Chart1->SetAfterDraw([this](QCPPainter* p) { DrawFWHMMarks(p); });
}

void TResultChart::ClearChart()
{
    for (TChartSeries* s : {Series3, Series1, Series2, DummyLeftSeries, DummyRightSeries}) {
        s->SetActive(false);
        s->Clear();
    }
    Chart1->SetTitleVisible(false);
    Chart1->SetTitleLines({});
    Chart1->BottomAxis()->SetTitle(QString());
    Chart1->LeftAxis()->SetTitle(QString());
    Chart1->RightAxis()->SetTitle(QString());
    // Resetting shown_ also makes the FWHM mark invalid, so nothing is painted after a clear.
    shown_ = Presentation();
    Chart1->Refresh();
}

void TResultChart::ShowView(ResultView view)
{
    view_ = view;
    // view_ is stored before the check, so a later Redraw tries the same view again even when no
    // Source was set.
    if (view == ResultView::None || !Source) {
        ClearChart();
        return;
    }
    // Source is called on every show, so each redraw reads the current results.
    Draw(BuildPresentation(view, Source(), Options));
}

void TResultChart::Draw(Presentation p)
{
    // ClearChart resets shown_, so view_ is taken from the presentation again right after it.
    ClearChart();
    view_ = p.view;
    TChartSeries* series[kResultSeriesCount] = {Series3, Series1, Series2, DummyLeftSeries, DummyRightSeries};
    bool any = false;
    for (int k = 0; k < kResultSeriesCount; ++k) {
        PresSeries& ps = p.series[k];
        series[k]->SetTitle(QString::fromStdString(ps.title));
        // The points move into the series; a redraw copies nothing.
        series[k]->SetData(std::move(ps.x), std::move(ps.y));
        // Clearing after the move leaves the moved-from vectors empty, so shown_ keeps titles,
        // bounds and the mark but no points.
        ps.x.clear();
        ps.y.clear();
        any = any || ps.active;
    }
    shown_ = std::move(p);
    const Presentation& shown = shown_;
    // An empty result leaves the chart empty.
    if (!any) {
        Chart1->Refresh();
        return;
    }
    // Activity is applied only after all data are in, from each presentation series' own flag.
    for (int k = 0; k < kResultSeriesCount; ++k) series[k]->SetActive(shown.series[k].active);
    Chart1->SetTitleLines({QString::fromStdString(shown.title)});
    // An empty title hides the title line.
    Chart1->SetTitleVisible(!shown.title.empty());
    Chart1->BottomAxis()->SetTitle(QString::fromStdString(shown.bottomTitle));
    Chart1->LeftAxis()->SetTitle(QString::fromStdString(shown.leftTitle));
    Chart1->RightAxis()->SetTitle(QString::fromStdString(shown.rightTitle));
    Chart1->Refresh();
}

bool TResultChart::SetSpecUnits(int unit)
{
    // The same unit changes nothing and asks for no redraw.
    if (unit == Options.specUnits) return false;
    TChartAxis* bottom = Chart1->BottomAxis();
    if (bottom->IsManualRange()) {
        double lo = bottom->Minimum(), hi = bottom->Maximum();
        // The range is converted from the old unit, so Options.specUnits may change only after
        // this step.
        if (ConvertSpectralRange(lo, hi, Options.specUnits, unit)) bottom->SetMinMax(lo, hi);
    }
    Options.specUnits = unit;
    // The other views do not depend on the spectral unit and stay as drawn.
    if (view_ == ResultView::Spectral) Redraw();
    return true;
}

void TResultChart::SetPhaseInDeg(bool on)
{
    if (on == Options.phaseInDeg) return;
    TChartAxis* right = Chart1->RightAxis();
    if (right->IsManualRange()) {
        // A manual range converts between radians and degrees, e.g. -3.14 to 3.14 rad becomes
        // about -180 to 180 deg.
        const double k = on ? kRadToDeg : kDegToRad;
        right->SetMinMax(right->Minimum() * k, right->Maximum() * k);
    }
    Options.phaseInDeg = on;
    // The redraw happens in any view, since the degree option reaches every presentation through
    // Options.
    Redraw();
}

void TResultChart::DrawFWHMMarks(QCPPainter* cp)
{
    QPainter* painter = cp;
    const FwhmMark& m = shown_.fwhm;
    // No mark on an empty chart, with FWHM off, for an invalid mark or without a view.
    if (!Chart1->AnyActiveSeries() || !Options.showFWHM || !m.valid || view_ == ResultView::None) return;

    const QRect r = Chart1->PlotRect();
    const double fx1 = Chart1->BottomAxis()->CalcPosValue(m.lower);
    const double fx2 = Chart1->BottomAxis()->CalcPosValue(m.upper);
    const double fy = Chart1->LeftAxis()->CalcPosValue(m.level);
    // A non-finite pixel position paints nothing.
    if (!std::isfinite(fx1) || !std::isfinite(fx2) || !std::isfinite(fy)) return;
    const int y = static_cast<int>(std::lround(fy));
    // A level outside the plot, or a span wholly left or right of it, paints nothing.
    if (y < r.top() || y > r.bottom()) return;
    if (fx1 > r.right() || fx2 < r.left()) return;
    const bool clip1 = fx1 < r.left();
    const bool clip2 = fx2 > r.right();
    // An end past the plot edge is clamped to that edge and loses its arrowhead, which shows the
    // width runs on beyond the view.
    const int x1 = clip1 ? r.left() : static_cast<int>(std::lround(fx1));
    const int x2 = clip2 ? r.right() : static_cast<int>(std::lround(fx2));
    // Both ends on one pixel leave no line to draw.
    if (x1 == x2) return;

    cp->setAntialiasing(false);
    painter->setPen(QPen(Qt::red, 0, Qt::SolidLine));
    painter->drawLine(x1, y, x2, y);
    if (!clip1) {
        // Each arrowhead is two 12-pixel strokes reaching 2 pixels above and below the line toward
        // the inside of the mark.
        painter->drawLine(x1, y, x1 + 12, y + 2);
        painter->drawLine(x1, y, x1 + 12, y - 2);
    }
    if (!clip2) {
        painter->drawLine(x2, y, x2 - 12, y + 2);
        painter->drawLine(x2, y, x2 - 12, y - 2);
    }

    const QString text = QString::fromStdString(m.Label());
    painter->setFont(Chart1->BottomAxis()->Axis()->tickLabelFont());
    const QFontMetrics fm = painter->fontMetrics();
    const int tw = fm.horizontalAdvance(text);
    const int th = fm.height();
    // The label is centred over the mark, pulled left to end at the plot's right edge, then right
    // to start at its left edge, so a label wider than the plot starts at the left edge.
    int tx = (x1 + x2 - tw) / 2;
    if (tx > r.right() - tw) tx = r.right() - tw;
    if (tx < r.left()) tx = r.left();
    // The box stands 3 pixels above the line and is filled white so the curves do not show through
    // the text.
    const QRect box(tx, y - 3 - th, tw, th);
    painter->fillRect(box, Qt::white);
    painter->setPen(Qt::black);
    painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
}
