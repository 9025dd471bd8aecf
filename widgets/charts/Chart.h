#pragma once
#include <QColor>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qcustomplot.h>

// A thin layer over QCustomPlot that keeps what the program's charts need and the plot lacks:
//  - per axis: an automatic flag (separately for minimum and maximum), a label increment
//    (0 = automatic spacing) and a label picture ("#,##0.#####", NumFormat.h);
//  - per series: an active flag and a shown-in-legend flag, and its points in the order they were
//    added (exports and read-outs use that order; the plot itself may keep them sorted);
//  - zoom to a pixel rectangle and undo of every zoom (the axes return to automatic);
//  - a multi-line title that takes no room while hidden, and an after-draw hook for marks that
//    are painted over the plot (also into printouts and copies).
// The spectra, engineering, channel and import windows draw through it as the result chart does.

class TChart;

enum class TAxisSide { Left, Bottom, Right, Top };

class TChartAxis {
public:
    TChartAxis(TChart* chart, QCPAxis* axis, TAxisSide side);

    TAxisSide Side() const { return side_; }
    QCPAxis* Axis() const { return axis_; }
    TChart* Chart() const { return chart_; }
    bool Horizontal() const { return side_ == TAxisSide::Bottom || side_ == TAxisSide::Top; }

    // The range shown (after automatic scaling at the last refresh).
    double Minimum() const;
    double Maximum() const;
    double Increment() const { return increment_; }
    bool Automatic() const { return automatic_; }
    bool AutomaticMinimum() const { return automaticMinimum_; }
    bool AutomaticMaximum() const { return automaticMaximum_; }
    // True when any end of the range is fixed by hand (or by a zoom).
    bool IsManualRange() const { return !(automatic_ && automaticMinimum_ && automaticMaximum_); }

    void SetAutomatic(bool on);
    void SetAutomaticMinimum(bool on);
    void SetAutomaticMaximum(bool on);
    // A manual range in one call: the axis stops scaling itself at both ends. The limits are taken
    // as given; reversed ones are shown in order.
    void SetMinMax(double minimum, double maximum);
    // The minimum fixed; the maximum keeps scaling itself when it did.
    void SetMinimum(double minimum);
    // Distance between labels; 0 lets the axis choose. Labels never crowd: a step that would put
    // them closer than the axis can print is widened to a multiple of it.
    void SetIncrement(double increment);

    QString Title() const;
    void SetTitle(const QString& title);
    void SetColor(const QColor& color);   // labels, title and grid
    void SetLabelFormat(const std::string& pattern);
    const std::string& LabelFormat() const { return labelFormat_; }
    void SetGridVisible(bool on);
    void SetVisible(bool on);
    bool Visible() const;

    // Pixel position of a value and value of a pixel position on this axis.
    double CalcPosValue(double value) const { return axis_->coordToPixel(value); }
    double CalcPosPoint(double pixel) const { return axis_->pixelToCoord(pixel); }

    // Applies an automatic range computed from the data (used by the chart before each draw).
    void ApplyDataRange(double lo, double hi);

private:
    friend class TChart;
    TChart* chart_;
    QCPAxis* axis_;
    TAxisSide side_;
    double increment_ = 0;
    bool automatic_ = true, automaticMinimum_ = true, automaticMaximum_ = true;
    double manualMin_ = 0, manualMax_ = 1;
    std::string labelFormat_;
};

enum class TSeriesKind { FastLine, Points };

class TChartSeries {
public:
    TChartSeries(TChart* chart, QCPGraph* graph, TSeriesKind kind);

    TSeriesKind Kind() const { return kind_; }
    QCPGraph* Graph() const { return graph_; }

    QString Title() const { return title_; }
    void SetTitle(const QString& title);
    bool Active() const { return active_; }
    void SetActive(bool on);
    bool ShowInLegend() const { return showInLegend_; }
    void SetShowInLegend(bool on);
    QColor Color() const { return color_; }
    void SetColor(const QColor& color);
    // Points series only: whether the markers are drawn. Hidden markers still count for the
    // automatic ranges of the axes (that is what the dummy series of the result chart are for).
    void SetPointerVisible(bool on);
    bool PointerVisible() const { return pointerVisible_; }

    // The axes this series is drawn against.
    TChartAxis* HorizAxis() const { return horiz_; }
    TChartAxis* VertAxis() const { return vert_; }

    int Count() const { return static_cast<int>(x_.size()); }
    double XValue(int i) const { return x_[static_cast<size_t>(i)]; }
    double YValue(int i) const { return y_[static_cast<size_t>(i)]; }
    const std::vector<double>& XValues() const { return x_; }
    const std::vector<double>& YValues() const { return y_; }

    void Clear();
    void AddXY(double x, double y);
    void Reserve(size_t n);
    // Replaces all points at once (the fast path for thousands of points).
    void SetData(std::vector<double> x, std::vector<double> y);

    // The extremes of the points; false for an empty series.
    bool XRange(double& lo, double& hi) const;
    bool YRange(double& lo, double& hi) const;

private:
    friend class TChart;
    void sync();
    TChart* chart_;
    QCPGraph* graph_;
    TSeriesKind kind_;
    QString title_;
    QColor color_ = Qt::black;
    bool active_ = true, showInLegend_ = true, pointerVisible_ = true;
    bool dirty_ = true;
    TChartAxis* horiz_ = nullptr;
    TChartAxis* vert_ = nullptr;
    std::vector<double> x_, y_;
};

class TChart : public QCustomPlot {
    Q_OBJECT
public:
    explicit TChart(QWidget* parent = nullptr);
    ~TChart() override;

    TChartAxis* LeftAxis() { return axes_[0].get(); }
    TChartAxis* BottomAxis() { return axes_[1].get(); }
    TChartAxis* RightAxis() { return axes_[2].get(); }
    TChartAxis* TopAxis() { return axes_[3].get(); }
    TChartAxis* AxisAt(TAxisSide side) { return axes_[static_cast<int>(side == TAxisSide::Left ? 0 : side == TAxisSide::Bottom ? 1 : side == TAxisSide::Right ? 2 : 3)].get(); }

    // Series in their order on the chart (the order of export and legend).
    TChartSeries* AddSeries(TSeriesKind kind, const QColor& color, TAxisSide vertical = TAxisSide::Left);
    void RemoveSeries(TChartSeries* series);
    int SeriesCount() const { return static_cast<int>(series_.size()); }
    TChartSeries* Series(int i) const { return series_[static_cast<size_t>(i)].get(); }
    bool AnyActiveSeries() const;

    // Title: one entry per line.
    QStringList TitleLines() const { return titleLines_; }
    void SetTitleLines(const QStringList& lines);
    void SetTitleText(const QString& text) { SetTitleLines(text.isEmpty() ? QStringList() : text.split('\n')); }
    bool TitleVisible() const { return titleVisible_; }
    void SetTitleVisible(bool on);
    QCPTextElement* TitleElement() const { return title_; }

    bool LegendVisible() const { return legend->visible(); }
    void SetLegendVisible(bool on);

    // The plot rectangle in widget pixels.
    QRect PlotRect() const;

    // Zoom all axes to a rectangle in widget pixels (the axes get manual ranges); undo gives every
    // axis back its automatic range and raises UndoneZoom.
    void ZoomRect(const QRect& rect);
    void UndoZoom();
    // A zoom shown on screen moves to its range in this many repaints (1: at once).
    int AnimatedZoomSteps() const { return animatedZoomSteps_; }
    void SetAnimatedZoomSteps(int steps) { animatedZoomSteps_ = std::max(steps, 1); }
    bool Zoomed() const { return zoomed_; }
    // Mouse zoom and pan: dragging with the left button and Ctrl held zooms (a drag up and to the
    // left undoes the zoom), with Shift held pans. On by default.
    void SetMouseZoomPan(bool on) { mouseZoomPan_ = on; }
    // Panning moves an axis only while its new range stays inside the extent of the data drawn
    // against it (x of the series on a horizontal axis, y on a vertical one). Off by default.
    void SetPanInsideData(bool on) { panInsideData_ = on; }
    // The smallest and largest value of the active series on an axis; false when there is none.
    bool DataExtent(const TChartAxis* axis, double& lo, double& hi) const;

    // Called on the plot's painter after the series and axes are drawn, on screen and in every
    // printout or copy; coordinates are the chart's own pixels.
    void SetAfterDraw(std::function<void(QCPPainter*)> fn) { afterDraw_ = std::move(fn); }

    // Brings the plot up to date with the series and axes (data, visibility, legend, automatic
    // ranges). Runs before every replot; call it before rendering elsewhere.
    void Prepare();
    // Prepare and repaint soon.
    void Refresh();

    // Draws the chart into a painter's rectangle, as vectors. With screenProportions the chart is
    // laid out at its size on screen and scaled into the rectangle; otherwise it is laid out for
    // the rectangle itself (fonts keep their size on paper). Text is measured at the screen's
    // resolution, so the painter's device must draw at ScreenDpi() (the printing command sets its
    // printer to it for the job; an SVG generator is given it).
    void DrawTo(QCPPainter* painter, const QRect& rect, bool screenProportions);
    int ScreenDpi() const { return logicalDpiY(); }

signals:
    void UndoneZoom();
    void ZoomedTo(const QRect& rect);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend class TChartAxis;
    friend class TChartSeries;
    class Overlay;
    void applyTitle();
    void applyAutomaticRanges();

    std::unique_ptr<TChartAxis> axes_[4];
    std::vector<std::unique_ptr<TChartSeries>> series_;
    QCPTextElement* title_ = nullptr;
    QStringList titleLines_;
    bool titleVisible_ = true;
    bool zoomed_ = false;
    int animatedZoomSteps_ = 3;
    bool mouseZoomPan_ = true;
    bool panInsideData_ = false;
    std::function<void(QCPPainter*)> afterDraw_;
    Overlay* overlay_ = nullptr;

    enum class Drag { None, Zoom, Pan } drag_ = Drag::None;
    QPoint dragStart_;
    QRubberBand* band_ = nullptr;
    struct SavedRange { double lo, hi; };
    SavedRange panStart_[4] {};
};
