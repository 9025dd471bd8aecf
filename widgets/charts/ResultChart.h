#pragma once
#include "Chart.h"
#include "Presentation.h"

#include <QObject>
#include <functional>

// The main window's result chart: its five series, its look, the three presentations drawn from
// the engine's results, the FWHM marks painted after every repaint, and the option changes that
// redraw without recomputing (unit, degrees). The main window keeps the view and option actions
// and calls these; making a presentation (the engine requests) stays with the main window.
//
// Wiring, in the main window:
//   ResultChart = new TResultChart(Chart1, this);        // after creating the chart
//   ShowCurrentView(recompute): make if asked (MakeTimeDomain ...), then
//       ResultChart->ShowView(view)  or  ResultChart->ClearChart() when making failed
//   option actions: change ResultChart->Options and call ResultChart->Redraw()
//   unit items: ResultChart->SetSpecUnits(unit); "Phase in degrees": ResultChart->SetPhaseInDeg(on)
class TResultChart : public QObject {
    Q_OBJECT
public:
    explicit TResultChart(TChart* chart, QObject* parent = nullptr);

    TChart* Chart1;
    TChartSeries* Series3;           // transform-limited intensity (time view)
    TChartSeries* Series1;           // intensity
    TChartSeries* Series2;           // phase, right axis
    TChartSeries* DummyLeftSeries;   // fixes the left axis range
    TChartSeries* DummyRightSeries;  // fixes the right axis range

    PresentationOptions Options;
    // Where the results come from; by default the engine (when the program links it).
    std::function<PresentationInput()> Source;

    ResultView View() const { return view_; }
    // What was drawn last, without its points (they live in the series).
    const Presentation& Shown() const { return shown_; }

    // Deactivate and empty the five series, hide the title, clear it and the axis titles.
    void ClearChart();
    // Draw a view from the current results; ResultView::None clears the chart.
    void ShowView(ResultView view);
    // Draw the shown view again from the results (an option changed).
    void Redraw() { ShowView(view_); }
    void DrawTimeDomain() { ShowView(ResultView::Time); }
    void DrawSpectralDomain() { ShowView(ResultView::Spectral); }
    void DrawAutocorrelation() { ShowView(ResultView::Autocorrelation); }
    // Puts a built presentation on the chart (the common frame of the three draws).
    void Draw(Presentation p);

    double AxisScale(bool spectral, bool* wavelength = nullptr) const { return ::AxisScale(spectral, Options.specUnits, wavelength); }

    // Change the spectral unit: a manual bottom-axis range is converted to the new unit (it stays
    // when a conversion fails); the spectral view is redrawn. False when the unit did not change.
    bool SetSpecUnits(int unit);
    // "Phase in degrees": a manual right-axis range is converted; the view is redrawn.
    void SetPhaseInDeg(bool on);

    // Painted after every repaint of the chart.
    void DrawFWHMMarks(QCPPainter* painter);

private:
    ResultView view_ = ResultView::None;
    Presentation shown_;
};
