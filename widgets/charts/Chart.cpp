/*
 * Implements the chart layer over QCustomPlot. TChartAxis wraps one plot axis and installs a
 * ticker that reads the axis' increment and label picture. TChartSeries keeps its points in plain
 * vectors and marks itself dirty when they or its flags change. TChart owns four axes and the
 * series, and Prepare runs before every replot: it elides the title, copies dirty series into
 * their graphs, fixes legend entries, rescales automatic axes from active series, hides unused
 * value-axis labels and sets tick counts from the viewport. Zoom and pan give axes manual ranges
 * through SetMinMax; UndoZoom makes them automatic again, and the next Prepare rescales them.
 */
#include "Chart.h"

#include "NumFormat.h"
#include "NumText.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QRubberBand>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The fewest decimals that write `step` exactly (to a millionth of itself); more than 15 for a
// step too small to write that way.
int DecimalsOf(double step)
{
    // Each pass multiplies by ten until the value is a whole number. For example, 0.25 gives 0.25,
    // 2.5 and then 25, so 2 is returned. The 0.5 floor keeps a zero step from ever counting as
    // exact.
    step = std::fabs(step);
    double scaled = step;
    for (int d = 0; d <= 15; ++d, scaled *= 10) {
        if (scaled >= 0.5 && std::fabs(scaled - std::round(scaled)) <= 1e-6 * scaled) return d;
    }
    // A zero, NaN or extremely fine step reports 16, which the caller sends to the exponent form.
    return 16;
}

// The most decimals a picture shows.
int PictureDecimals(const std::string& pattern)
{
    // Counts every '0' and '#' after the first dot. "#,##0.###" gives 3, and a picture without a
    // dot gives 0.
    const size_t dot = pattern.find('.');
    if (dot == std::string::npos) return 0;
    return static_cast<int>(std::count_if(pattern.begin() + static_cast<std::ptrdiff_t>(dot) + 1, pattern.end(),
                                          [](char c) { return c == '0' || c == '#'; }));
}

// Ticks in the exponent form, with as many digits as they need to be told apart exactly.
QVector<QString> ExponentLabels(const QVector<double>& ticks, double step)
{
    QVector<QString> labels(ticks.size());
    // Tries 1 to 17 significant digits and stops at the first count where every nonzero tick reads
    // back within a millionth of the step. For ticks 1e-10 and 1.5e-10 with step 5e-11, one digit
    // writes 2e-10 for the second tick and fails, while two digits pass.
    for (int digits = 1; digits <= 17; ++digits) {
        bool exact = true;
        for (qsizetype k = 0; k < ticks.size(); ++k) {
            // Ticks this close to zero are rounding noise, so they are written as a plain 0 rather
            // than something like 1.2e-20.
            if (std::fabs(ticks[k]) < 1e-6 * step) {
                labels[k] = QStringLiteral("0");
                continue;
            }
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.*e", digits - 1, ticks[k]);
            // The text is parsed back before the separator swap, so printing and parsing use the
            // same decimal point.
            exact = exact && std::fabs(std::strtod(buf, nullptr) - ticks[k]) <= 1e-6 * step;
            labels[k] = QString::fromLatin1(buf).replace(QLatin1Char('.'), QLatin1Char(DecimalSeparator()));
        }
        if (exact) break;
    }
    return labels;
}

// Labels by the axis' picture; the step is the axis' increment, widened to a multiple of it
// (1, 2, 5, 10 ...) when the labels would crowd.
class TChartTicker : public QCPAxisTicker {
public:
    explicit TChartTicker(const TChartAxis* axis) : axis_(axis) {}

protected:
    double getTickStep(const QCPRange& range) override
    {
        // QCustomPlot's own step for the tick count that Prepare set.
        const double nice = QCPAxisTicker::getTickStep(range);
        const double inc = axis_->Increment();
        // An increment of 0 (automatic) or a non-finite one leaves the plot's own step.
        if (!(inc > 0) || !std::isfinite(inc)) return nice;
        // An increment at least as wide as the plot's step is used unchanged.
        if (inc >= nice) return inc;
        // Widens the increment by 1, 2, 5 or 10 times a power of ten until it covers the plot's
        // step. With increment 0.1 and plot step 0.35, the ratio is 3.5 and mag is 1, so t=5 gives
        // 0.5; a ratio of 7 gives 1.0. The 0.999 factor lets a ratio of 2.0000001 from rounding
        // still pick 2.
        const double ratio = nice / inc;
        double mag = std::pow(10.0, std::floor(std::log10(ratio)));
        for (double t : {1.0, 2.0, 5.0, 10.0}) {
            if (t * mag >= ratio * 0.999) return inc * t * mag;
        }
        return inc * 10 * mag;
    }
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override
    {
        // An empty picture leaves the labels to QCustomPlot's own number format.
        if (axis_->LabelFormat().empty()) return QCPAxisTicker::getTickLabel(tick, locale, formatChar, precision);
        // Ticks computed as multiples of the step carry rounding noise around zero.
        if (std::fabs(tick) < 1e-12 * std::max(std::fabs(axis_->Axis()->range().size()), 1e-300)) tick = 0;
        return QString::fromStdString(FormatNumberPattern(tick, axis_->LabelFormat()));
    }
    // A picture with too few decimals for ticks this close would write them all alike (a
    // spectrum that peaks at 3e-4 on a "0.###" axis read 0 at every tick): the labels then get
    // the decimals the step needs, or the exponent form when that would take more than nine.
    QVector<QString> createLabelVector(const QVector<double>& ticks, const QLocale& locale, QChar formatChar,
                                       int precision) override
    {
        const std::string& pattern = axis_->LabelFormat();
        if (pattern.empty() || ticks.isEmpty())
            return QCPAxisTicker::createLabelVector(ticks, locale, formatChar, precision);
        // Takes the smallest nonzero gap between neighbouring ticks, so ticks 0, 0.25 and 0.5 give
        // a step of 0.25.
        double step = 0;
        for (qsizetype k = 1; k < ticks.size(); ++k) {
            const double d = std::fabs(ticks[k] - ticks[k - 1]);
            if (d > 0 && (step == 0 || d < step)) step = d;
        }
        // A single tick, or ticks that are all equal, use the tick's own size as the step. A lone
        // tick at 0 leaves step 0 and thus 0 decimals.
        if (step == 0) step = std::fabs(ticks[0]);
        const int decimals = step > 0 ? DecimalsOf(step) : 0;
        const int shown = PictureDecimals(pattern);
        // The picture already shows enough decimals: step 0.25 needs 2 and "0.###" shows 3, so the
        // base class labels each tick through getTickLabel.
        if (decimals <= shown) return QCPAxisTicker::createLabelVector(ticks, locale, formatChar, precision);
        // Steps that need 10 or more decimals, such as 2e-12, switch to exponent labels.
        if (decimals > 9) return ExponentLabels(ticks, step);
        // Adds optional '#' places for the missing decimals. Step 0.0005 needs 4 and "0.#" shows
        // 1, so the picture becomes "0.####"; a picture without a dot gets one first.
        std::string wider = pattern;
        if (wider.find('.') == std::string::npos) wider += '.';
        wider.append(static_cast<size_t>(decimals - shown), '#');
        QVector<QString> labels;
        labels.reserve(ticks.size());
        for (double tick : ticks) {
            // Zeroing is measured against the step, so a tick at 1e-20 among ticks 0.0005 apart
            // reads 0.
            if (std::fabs(tick) < 1e-6 * step) tick = 0;
            labels.append(QString::fromStdString(FormatNumberPattern(tick, wider)));
        }
        return labels;
    }

private:
    // The axis whose increment and picture are read at each tick computation; the ticker does not
    // delete it.
    const TChartAxis* axis_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TChartAxis

TChartAxis::TChartAxis(TChart* chart, QCPAxis* axis, TAxisSide side) : chart_(chart), axis_(axis), side_(side)
{
    // The ticker keeps a pointer to this object and consults it on every replot.
    axis_->setTicker(QSharedPointer<QCPAxisTicker>(new TChartTicker(this)));
    // Grids start hidden; SetGridVisible shows them.
    axis_->grid()->setVisible(false);
    axis_->grid()->setSubGridVisible(false);
}

// This is the range the QCPAxis holds, whether it came from a manual setting, zoom, pan or the
// last automatic scaling.
double TChartAxis::Minimum() const { return axis_->range().lower; }
double TChartAxis::Maximum() const { return axis_->range().upper; }

void TChartAxis::SetAutomatic(bool on)
{
    automatic_ = on;
    if (on) {
        automaticMinimum_ = automaticMaximum_ = true;
    } else {
        // Turning automatic off freezes the range shown now as the manual one, so the next Prepare
        // keeps it. Turning it on also re-enables both ends.
        manualMin_ = Minimum();
        manualMax_ = Maximum();
    }
}

void TChartAxis::SetAutomaticMinimum(bool on)
{
    // The same freeze for one end: the shown minimum is stored before the flag drops.
    if (!on) manualMin_ = Minimum();
    automaticMinimum_ = on;
}

void TChartAxis::SetAutomaticMaximum(bool on)
{
    if (!on) manualMax_ = Maximum();
    automaticMaximum_ = on;
}

void TChartAxis::SetMinMax(double minimum, double maximum)
{
    // All three flags drop, so applyAutomaticRanges reapplies exactly these limits at every
    // Prepare.
    automatic_ = automaticMinimum_ = automaticMaximum_ = false;
    manualMin_ = minimum;
    manualMax_ = maximum;
    // The range is also applied at once, so it shows before the next Prepare; the zoom animation
    // relies on this between its immediate replots.
    ApplyDataRange(minimum, maximum);
}

// Fixing the minimum leaves the maximum as it was: following the data when it did.
void TChartAxis::SetMinimum(double minimum)
{
    automaticMinimum_ = false;
    // The value is only stored here; the shown range changes at the next Prepare, when
    // applyAutomaticRanges uses manualMin_.
    manualMin_ = minimum;
}

// A negative increment counts by its size. NaN and infinity become 0, which the ticker reads as
// automatic spacing.
void TChartAxis::SetIncrement(double increment) { increment_ = std::isfinite(increment) ? std::fabs(increment) : 0; }

QString TChartAxis::Title() const { return axis_->label(); }
void TChartAxis::SetTitle(const QString& title) { axis_->setLabel(title); }

void TChartAxis::SetColor(const QColor& color)
{
    axis_->setLabelColor(color);
    axis_->setTickLabelColor(color);
    QPen pen = axis_->grid()->pen();
    // The grid takes a paler shade of the label colour.
    pen.setColor(color.lighter(170));
    axis_->grid()->setPen(pen);
}

void TChartAxis::SetLabelFormat(const std::string& pattern) { labelFormat_ = pattern; }
void TChartAxis::SetGridVisible(bool on) { axis_->grid()->setVisible(on); }
void TChartAxis::SetVisible(bool on) { axis_->setVisible(on); }
bool TChartAxis::Visible() const { return axis_->visible(); }

void TChartAxis::ApplyDataRange(double lo, double hi)
{
    // Non-finite ends leave the current range untouched.
    if (!std::isfinite(lo) || !std::isfinite(hi)) return;
    if (lo > hi) std::swap(lo, hi);
    // A zero-width range is opened by 1% of the value on each side, or by 1 around zero. So 5..5
    // becomes 4.95..5.05, and 0..0 becomes -1..1.
    if (lo == hi) {
        const double pad = lo == 0 ? 1.0 : std::fabs(lo) * 0.01;
        lo -= pad;
        hi += pad;
    }
    // A range that QCPRange::validRange rejects is dropped, and the old range stays.
    if (!QCPRange::validRange(lo, hi)) return;
    axis_->setRange(lo, hi);
}

// ---------------------------------------------------------------------------------------------
// TChartSeries

TChartSeries::TChartSeries(TChart* chart, QCPGraph* graph, TSeriesKind kind) : chart_(chart), graph_(graph), kind_(kind)
{
    graph_->setAdaptiveSampling(true);
    // Points series draw no connecting line; their markers come from SetPointerVisible.
    if (kind_ == TSeriesKind::Points) graph_->setLineStyle(QCPGraph::lsNone);
    // Sets the pen and, for Points, the marker from the default black.
    SetColor(color_);
}

void TChartSeries::SetTitle(const QString& title)
{
    title_ = title;
    graph_->setName(title);
    dirty_ = true;
}

void TChartSeries::SetActive(bool on)
{
    active_ = on;
    // sync applies visibility and the legend entry on every call; the dirty flag here also makes
    // it rebuild the plot's data.
    dirty_ = true;
}

void TChartSeries::SetShowInLegend(bool on)
{
    showInLegend_ = on;
    dirty_ = true;
}

void TChartSeries::SetColor(const QColor& color)
{
    color_ = color;
    // Width 0 is Qt's cosmetic pen, one pixel at any scale.
    graph_->setPen(QPen(color, 0));
    // Re-applies the marker so that it takes the new colour.
    SetPointerVisible(pointerVisible_);
}

void TChartSeries::SetPointerVisible(bool on)
{
    pointerVisible_ = on;
    // Markers are 5-pixel discs filled and outlined in the series colour. Hiding them keeps the
    // points in the data and in the automatic ranges.
    if (kind_ == TSeriesKind::Points)
        graph_->setScatterStyle(on ? QCPScatterStyle(QCPScatterStyle::ssDisc, color_, color_, 5) : QCPScatterStyle());
}

void TChartSeries::Clear()
{
    x_.clear();
    y_.clear();
    dirty_ = true;
}

void TChartSeries::AddXY(double x, double y)
{
    x_.push_back(x);
    y_.push_back(y);
    dirty_ = true;
}

void TChartSeries::Reserve(size_t n)
{
    x_.reserve(n);
    y_.reserve(n);
}

void TChartSeries::SetData(std::vector<double> x, std::vector<double> y)
{
    // A y vector of another length is cut, or padded with zeros, to match x.
    if (y.size() != x.size()) y.resize(x.size(), 0.0);
    x_ = std::move(x);
    y_ = std::move(y);
    dirty_ = true;
}

bool TChartSeries::XRange(double& lo, double& hi) const
{
    bool any = false;
    for (double v : x_) {
        // NaN and infinite values are skipped. A series holding only such values reports false
        // like an empty one and leaves lo and hi unset.
        if (!std::isfinite(v)) continue;
        if (!any) lo = hi = v, any = true;
        else lo = std::min(lo, v), hi = std::max(hi, v);
    }
    return any;
}

bool TChartSeries::YRange(double& lo, double& hi) const
{
    bool any = false;
    for (double v : y_) {
        if (!std::isfinite(v)) continue;
        if (!any) lo = hi = v, any = true;
        else lo = std::min(lo, v), hi = std::max(hi, v);
    }
    return any;
}

void TChartSeries::sync()
{
    // Visibility and legend membership follow active_ and showInLegend_ on every call, whether or
    // not the data changed.
    graph_->setVisible(active_);
    const bool inLegend = active_ && showInLegend_;
    // Checking the legend first means an entry is never added twice, and never removed when it is
    // absent.
    if (inLegend && !chart_->legend->hasItemWithPlottable(graph_)) graph_->addToLegend();
    if (!inLegend && chart_->legend->hasItemWithPlottable(graph_)) graph_->removeFromLegend();
    // Everything below runs only after a change to points, title or flags.
    if (!dirty_) return;
    dirty_ = false;

    const size_t n = x_.size();
    // Copies the points into the plot's format and notes whether x never falls (ascending) or
    // never rises (descending); equal neighbours keep both flags. For x = 3, 2, 2, 1 only
    // descending holds, so the data is reversed to 1, 2, 2, 3.
    QVector<QCPGraphData> data(static_cast<qsizetype>(n));
    bool ascending = true, descending = true;
    for (size_t i = 0; i < n; ++i) {
        data[static_cast<qsizetype>(i)] = QCPGraphData(x_[i], y_[i]);
        if (i > 0) {
            if (x_[i] < x_[i - 1]) ascending = false;
            if (x_[i] > x_[i - 1]) descending = false;
        }
    }
    // The plot keeps its points sorted by x; a curve listed from high to low x (wavelengths from a
    // frequency grid) is simply reversed.
    if (!ascending && descending) std::reverse(data.begin(), data.end());
    // The second argument tells the plot whether the data is already sorted. Unsorted data is
    // sorted in the plot's copy only, while x_ and y_ keep the order they were added in.
    graph_->data()->set(data, ascending || descending);
}

// ---------------------------------------------------------------------------------------------
// TChart

class TChart::Overlay : public QCPLayerable {
public:
    // Sits on "overlay", QCustomPlot's topmost default layer, so the hook paints over the series,
    // axes and legend.
    explicit Overlay(TChart* chart) : QCPLayerable(chart, QStringLiteral("overlay")), chart_(chart) {}

protected:
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override { painter->setAntialiasing(false); }
    void draw(QCPPainter* painter) override
    {
        // save and restore keep pen, brush and transform changes made in the hook from reaching
        // later drawing.
        if (chart_->afterDraw_) {
            painter->save();
            chart_->afterDraw_(painter);
            painter->restore();
        }
    }

private:
    TChart* chart_;
};

TChart::TChart(QWidget* parent) : QCustomPlot(parent)
{
    setBackground(Qt::white);
    axisRect()->setBackground(Qt::white);
    // The array order Left, Bottom, Right, Top matches AxisAt and the indices of panStart_.
    axes_[0] = std::make_unique<TChartAxis>(this, yAxis, TAxisSide::Left);
    axes_[1] = std::make_unique<TChartAxis>(this, xAxis, TAxisSide::Bottom);
    axes_[2] = std::make_unique<TChartAxis>(this, yAxis2, TAxisSide::Right);
    axes_[3] = std::make_unique<TChartAxis>(this, xAxis2, TAxisSide::Top);
    // The right value axis starts visible with labels; Prepare hides its labels and ticks while no
    // active series uses it.
    yAxis2->setVisible(true);
    xAxis2->setVisible(false);
    yAxis2->setTickLabels(true);

    title_ = new QCPTextElement(this, QString(), QFont(QStringLiteral("Arial"), 10, QFont::Bold));
    QFont tf(QStringLiteral("Arial"));
    // A pixel size replaces the font given at construction, so the title height does not follow
    // the screen resolution.
    tf.setPixelSize(13);
    tf.setBold(true);
    title_->setFont(tf);
    // The flag is cleared before applyTitle, so the title starts outside the layout and stays
    // owned by this object.
    titleVisible_ = false;
    applyTitle();

    legend->setVisible(false);
    // sync adds and removes legend entries itself, so graphs are not added automatically.
    setAutoAddPlottableToLegend(false);

    overlay_ = new Overlay(this);
    // Prepare runs on every replot through the beforeReplot signal.
    connect(this, &QCustomPlot::beforeReplot, this, &TChart::Prepare);
}

TChart::~TChart()
{
    disconnect(this, &QCustomPlot::beforeReplot, this, &TChart::Prepare);
    delete overlay_;
    overlay_ = nullptr;
    // The layout owns the title only while it is shown.
    if (!titleVisible_) delete title_;
    series_.clear();
}

TChartSeries* TChart::AddSeries(TSeriesKind kind, const QColor& color, TAxisSide vertical)
{
    // Only Right puts the series on yAxis2; every other side, including Bottom and Top, uses the
    // left axis.
    QCPAxis* valueAxis = vertical == TAxisSide::Right ? yAxis2 : yAxis;
    QCPGraph* graph = addGraph(xAxis, valueAxis);
    auto s = std::make_unique<TChartSeries>(this, graph, kind);
    // horiz_ and vert_ tie the series to the wrapper axes used by automatic ranges, DataExtent and
    // label hiding.
    s->horiz_ = BottomAxis();
    s->vert_ = vertical == TAxisSide::Right ? RightAxis() : LeftAxis();
    s->SetColor(color);
    series_.push_back(std::move(s));
    return series_.back().get();
}

void TChart::RemoveSeries(TChartSeries* series)
{
    auto it = std::find_if(series_.begin(), series_.end(), [&](const auto& p) { return p.get() == series; });
    // A pointer that is not in the list is ignored.
    if (it == series_.end()) return;
    // The graph leaves the plot before its wrapper is destroyed; the caller's pointer is invalid
    // afterwards.
    removeGraph((*it)->graph_);
    series_.erase(it);
}

bool TChart::AnyActiveSeries() const
{
    return std::any_of(series_.begin(), series_.end(), [](const auto& s) { return s->Active(); });
}

void TChart::SetTitleLines(const QStringList& lines)
{
    titleLines_ = lines;
    // The full text is set here; while the title is shown, Prepare elides each line to the width
    // before every replot.
    title_->setText(lines.join('\n'));
}

void TChart::SetTitleVisible(bool on)
{
    if (on == titleVisible_) return;
    titleVisible_ = on;
    applyTitle();
}


void TChart::applyTitle()
{
    // A hidden title leaves the layout, so that it takes no room above the plot.
    if (titleVisible_) {
        // Inserting row 0 pushes the axis rect down, and the layout takes ownership of the title.
        plotLayout()->insertRow(0);
        plotLayout()->addElement(0, 0, title_);
    } else if (plotLayout()->hasElement(0, 0) && plotLayout()->element(0, 0) == title_) {
        plotLayout()->take(title_);
        plotLayout()->simplify();
    }
}

void TChart::SetLegendVisible(bool on) { legend->setVisible(on); }

QRect TChart::PlotRect() const { return axisRect()->rect(); }

void TChart::ZoomRect(const QRect& r)
{
    // An empty or inverted rectangle does nothing.
    if (r.width() <= 0 || r.height() <= 0) return;
    struct Target {
        TChartAxis* axis;
        double fromLo, fromHi, lo, hi;
    };
    std::vector<Target> targets;
    for (auto& a : axes_) {
        // Hidden axes keep their range, except the right one, which is zoomed even when hidden.
        if (!a->Visible() && a->Side() != TAxisSide::Right) continue;
        double lo, hi;
        // Edges as the plot rectangle has them: right = left + width, bottom = top + height.
        if (a->Horizontal()) {
            lo = a->CalcPosPoint(r.left());
            hi = a->CalcPosPoint(r.left() + r.width());
        } else {
            // Pixel y grows downward, so the bottom edge gives the low value.
            lo = a->CalcPosPoint(r.top() + r.height());
            hi = a->CalcPosPoint(r.top());
        }
        // An axis whose mapped range is non-finite or has zero width keeps its range.
        if (!std::isfinite(lo) || !std::isfinite(hi) || lo == hi) continue;
        // Stores the current range as the start and the ordered range as the target, so a reversed
        // mapping still ends low to high.
        targets.push_back({a.get(), a->Minimum(), a->Maximum(), std::min(lo, hi), std::max(lo, hi)});
    }
    // On screen the zoom is animated: the ranges move to their targets in equal steps, each one
    // painted before the next.
    if (isVisible()) {
        for (int step = 1; step < animatedZoomSteps_; ++step) {
            const double t = static_cast<double>(step) / animatedZoomSteps_;
            for (const Target& g : targets)
                g.axis->SetMinMax(g.fromLo + (g.lo - g.fromLo) * t, g.fromHi + (g.hi - g.fromHi) * t);
            // rpImmediateRefresh paints synchronously, so each step is seen before the next one.
            replot(QCustomPlot::rpImmediateRefresh);
        }
    }
    // SetMinMax leaves the axes manual, so the automatic scaling in Prepare keeps the zoom.
    for (const Target& g : targets) g.axis->SetMinMax(g.lo, g.hi);
    zoomed_ = true;
    emit ZoomedTo(r);
    Refresh();
}

void TChart::UndoZoom()
{
    // All four axes become automatic at both ends, which includes any range fixed by SetMinMax
    // before the zoom.
    for (auto& a : axes_) a->SetAutomatic(true);
    zoomed_ = false;
    emit UndoneZoom();
    Refresh();
}

void TChart::applyAutomaticRanges()
{
    // Each axis starts from its manual ends. An automatic end is replaced by the extent of the
    // active series drawn against this axis: x for a horizontal axis, y for a vertical one.
    for (auto& a : axes_) {
        const bool autoLo = a->automatic_ && a->automaticMinimum_;
        const bool autoHi = a->automatic_ && a->automaticMaximum_;
        double lo = a->manualMin_, hi = a->manualMax_;
        if (autoLo || autoHi) {
            bool any = false;
            double dlo = 0, dhi = 0;
            for (const auto& s : series_) {
                if (!s->Active()) continue;
                double slo, shi;
                bool ok = false;
                if (s->horiz_ == a.get()) ok = s->XRange(slo, shi);
                else if (s->vert_ == a.get()) ok = s->YRange(slo, shi);
                if (!ok) continue;
                if (!any) dlo = slo, dhi = shi, any = true;
                else dlo = std::min(dlo, slo), dhi = std::max(dhi, shi);
            }
            if (!any) {
                if (autoLo && autoHi) continue;  // nothing to scale to: the axis keeps its range
                // With no data and only one end automatic, that end keeps the value shown now,
                // while the other end stays manual.
                dlo = a->Minimum();
                dhi = a->Maximum();
            }
            if (autoLo) lo = dlo;
            if (autoHi) hi = dhi;
        }
        // Fully manual axes also pass through here, which is how a value stored by SetMinimum
        // takes effect.
        a->ApplyDataRange(lo, hi);
    }
}

void TChart::Prepare()
{
    // A title longer than the chart is shown shortened at its end (the lines stay whole).
    if (titleVisible_) {
        const QFontMetrics fm(title_->font());
        QStringList shown;
        // Each line is cut at its end with an ellipsis to the viewport width less 10 pixels, but
        // never to less than 20 pixels.
        for (const QString& line : titleLines_) shown << fm.elidedText(line, Qt::ElideRight, std::max(viewport().width() - 10, 20));
        title_->setText(shown.join('\n'));
    }
    for (auto& s : series_) s->sync();
    applyAutomaticRanges();
    // A value axis that no shown series uses carries no labels (the right axis of a view without
    // phase), as long as the chart shows anything at all.
    if (AnyActiveSeries()) {
        for (TChartAxis* a : {LeftAxis(), RightAxis()}) {
            const bool used = std::any_of(series_.begin(), series_.end(),
                                          [a](const auto& s) { return s->Active() && s->vert_ == a; });
            a->Axis()->setTickLabels(used);
            a->Axis()->setTicks(used);
        }
    }
    // Label density follows the axis length.
    // (The plot rectangle of this replot is not laid out yet: estimate it from the viewport.)
    for (auto& a : axes_) {
        const int len = a->Horizontal() ? viewport().width() - 120 : viewport().height() - 90;
        // Horizontal axes get one label per 90 pixels of width less 120, and vertical axes one per
        // 45 pixels of height less 90, kept between 2 and 12. A 900x500 viewport gives 780/90 = 8
        // bottom ticks and 410/45 = 9 side ticks.
        a->Axis()->ticker()->setTickCount(std::clamp(len / (a->Horizontal() ? 90 : 45), 2, 12));
    }
}

// A queued replot gathers requests into one replot in a later event-loop pass, and that replot
// runs Prepare.
void TChart::Refresh() { replot(QCustomPlot::rpQueuedReplot); }

void TChart::DrawTo(QCPPainter* painter, const QRect& rect, bool screenProportions)
{
    // Does nothing without an active painter or for an empty rectangle.
    if (!painter || !painter->isActive() || rect.width() <= 0 || rect.height() <= 0) return;
    const QRect screen = viewport();
    // With screen proportions the layout size is the widget's, at least 1x1; otherwise it is the
    // rectangle's size.
    const QSize size = screenProportions ? QSize(std::max(width(), 1), std::max(height(), 1)) : rect.size();
    // Label density and the automatic ranges follow the size the chart is laid out for.
    setViewport(QRect(QPoint(0, 0), size));
    Prepare();
    painter->save();
    painter->setMode(QCPPainter::pmVectorized);
    painter->translate(rect.topLeft());
    // Scales from layout size to the rectangle: an 800x600 widget drawn into a 400x300 rectangle
    // is scaled by 0.5.
    painter->scale(static_cast<double>(rect.width()) / size.width(), static_cast<double>(rect.height()) / size.height());
    toPainter(painter, size.width(), size.height());
    painter->restore();
    setViewport(screen);
    // The layout was made for the rectangle; lay the chart out for the screen again.
    Prepare();
    replot(QCustomPlot::rpQueuedReplot);
}

void TChart::mousePressEvent(QMouseEvent* event)
{
    // Zoom and pan start only with the feature on, the left button pressed and at least one active
    // series; any other press goes to QCustomPlot.
    if (mouseZoomPan_ && event->button() == Qt::LeftButton && AnyActiveSeries()) {
        // Ctrl is tested first, so it wins when Shift is also held.
        if (event->modifiers() & Qt::ControlModifier) {
            drag_ = Drag::Zoom;
            dragStart_ = event->pos();
            // The rubber band is created once and reused for later drags.
            if (!band_) band_ = new QRubberBand(QRubberBand::Rectangle, this);
            band_->setGeometry(QRect(dragStart_, QSize()));
            band_->show();
            return;
        }
        if (event->modifiers() & Qt::ShiftModifier) {
            drag_ = Drag::Pan;
            dragStart_ = event->pos();
            // All four ranges are saved, so every move is measured from the press and not from the
            // previous move.
            for (int k = 0; k < 4; ++k) panStart_[k] = {axes_[k]->Minimum(), axes_[k]->Maximum()};
            return;
        }
    }
    QCustomPlot::mousePressEvent(event);
}

void TChart::mouseMoveEvent(QMouseEvent* event)
{
    if (drag_ == Drag::Zoom) {
        // normalized keeps the band visible when dragging left or up.
        band_->setGeometry(QRect(dragStart_, event->pos()).normalized());
        return;
    }
    if (drag_ == Drag::Pan) {
        const QPoint d = event->pos() - dragStart_;
        for (int k = 0; k < 4; ++k) {
            TChartAxis* a = axes_[k].get();
            const double px = a->Horizontal() ? d.x() : d.y();
            const double lo = panStart_[k].lo, hi = panStart_[k].hi;
            const QCPRange shown = a->Axis()->range();
            // Shift the saved range by the value distance the mouse travelled.
            a->Axis()->setRange(lo, hi);
            // On a bottom axis spanning 0..100 over 500 pixels, a 50-pixel drag right gives delta
            // -10, so the range becomes -10..90 and the data follows the mouse.
            const double delta = a->CalcPosPoint(a->CalcPosValue(lo) - px) - lo;
            double dataLo, dataHi;
            // With panInsideData_, a shift that would leave the data extent restores the range
            // shown before this move, and that axis does not move.
            if (panInsideData_ && DataExtent(a, dataLo, dataHi) &&
                (std::min(lo, hi) + delta < dataLo || std::max(lo, hi) + delta > dataHi)) {
                a->Axis()->setRange(shown);
                continue;
            }
            a->SetMinMax(lo + delta, hi + delta);
        }
        // Any pan counts as a zoom, so Zoomed reports true.
        zoomed_ = true;
        replot(QCustomPlot::rpQueuedReplot);
        return;
    }
    QCustomPlot::mouseMoveEvent(event);
}

bool TChart::DataExtent(const TChartAxis* axis, double& lo, double& hi) const
{
    bool any = false;
    // Merges the ranges of active series drawn against the axis. Series without finite values are
    // skipped, and lo and hi stay untouched when none count.
    for (const auto& s : series_) {
        if (!s->Active()) continue;
        double a, b;
        if (s->HorizAxis() == axis ? s->XRange(a, b) : s->VertAxis() == axis && s->YRange(a, b)) {
            lo = any ? std::min(lo, a) : a;
            hi = any ? std::max(hi, b) : b;
            any = true;
        }
    }
    return any;
}

void TChart::mouseReleaseEvent(QMouseEvent* event)
{
    if (drag_ == Drag::Zoom) {
        drag_ = Drag::None;
        band_->hide();
        const QPoint end = event->pos();
        // A release left of or above the press point undoes the zoom, even when only one direction
        // went back.
        if (end.x() < dragStart_.x() || end.y() < dragStart_.y()) {
            UndoZoom();  // dragging back up and to the left
        } else {
            const QRect r = QRect(dragStart_, end).normalized();
            // A band of 3 pixels or less in either direction is ignored as a click.
            if (r.width() > 3 && r.height() > 3) ZoomRect(r);
        }
        return;
    }
    if (drag_ == Drag::Pan) {
        drag_ = Drag::None;
        return;
    }
    QCustomPlot::mouseReleaseEvent(event);
}
