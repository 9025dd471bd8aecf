// The cost of showing a reconstruction: building the presentation's numbers and putting them on
// the result chart, for the transform length that five 2048-sample spectra give.
#include "BenchApp.h"
#include "Chart.h"
#include "Presentation.h"
#include "ResultChart.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <utility>
#include <vector>

namespace {

struct Results {
    std::vector<double> ti, tp, ttl, si, sp, acf;
    PresentationInput in;

    Results(int n, int acfHalf)
    {
        ti.resize(n), tp.resize(n), ttl.resize(n), si.resize(n), sp.resize(n), acf.resize(2 * acfHalf + 1);
        for (int i = 0; i < n; ++i) {
            const double u = (i - n / 2) / 40.0;
            ti[i] = std::exp(-u * u);
            ttl[i] = std::exp(-u * u * 1.3);
            tp[i] = 0.002 * (i - n / 2) * (i - n / 2) * 0.01;
            si[i] = std::exp(-u * u * 0.7);
            sp[i] = 0.5 * std::sin(i * 0.01);
        }
        for (int i = 0; i <= 2 * acfHalf; ++i) {
            const double u = (i - acfHalf) / 60.0;
            acf[i] = 0.125 + 0.875 * std::exp(-u * u) * (0.5 + 0.5 * std::cos(i * 0.7));
        }
        in.n = n;
        in.time_intensity = ti.data();
        in.time_phase = tp.data();
        in.time_tl_intensity = ttl.data();
        in.time_axis = {-n * 0.5e-15, 1e-15, -20e-15, 20e-15, n / 2, n / 2 - 40, n / 2 + 40, n / 2 - 100, n / 2 + 100, 0.01};
        in.spectral_intensity = si.data();
        in.spectral_phase = sp.data();
        in.spectral_axis = {340e12, 0.05e12, 380e12, 390e12, n / 2, n / 2 - 40, n / 2 + 40, n / 2 - 100, n / 2 + 100, 0.0};
        in.m = acfHalf;
        in.acf = acf.data();
        in.acf_axis = {-acfHalf * 1e-15, 1e-15, -30e-15, 30e-15, acfHalf - 30, acfHalf + 30};
        in.iac_enabled = true;
    }
};

// Five 2048-sample spectra make a fine grid of 4096 samples; the interferometric autocorrelation
// is longer (about 4125 samples for a 375 THz carrier and 1 THz shear).
constexpr int kN = 4096;
constexpr int kAcf = 4125;

void BM_BuildPresentation(benchmark::State& state)
{
    Results r(kN, kAcf);
    PresentationOptions o;
    o.showTransformLimited = true;
    o.specUnits = 2;
    o.truncPhase = true;
    const auto view = static_cast<ResultView>(state.range(0));
    // As on the chart, the last presentation's points stay alive while the next is built.
    Presentation shown;
    for (auto _ : state) {
        Presentation p = BuildPresentation(view, r.in, o);
        benchmark::DoNotOptimize(p.series[kSeries1].x.data());
        std::swap(shown, p);
    }
}
BENCHMARK(BM_BuildPresentation)->Arg(int(ResultView::Time))->Arg(int(ResultView::Spectral))->Arg(int(ResultView::Autocorrelation))->Unit(benchmark::kMicrosecond);

// Build, fill the chart's series, scale the axes and draw the chart (as a repaint of an 800 x 500
// chart would), FWHM marks included.
void BM_RedrawResultChart(benchmark::State& state)
{
    BenchApp();
    Results r(kN, kAcf);
    TChart chart;
    chart.resize(800, 500);
    TResultChart result(&chart);
    result.Options.showTransformLimited = true;
    result.Source = [&r] { return r.in; };
    const auto view = static_cast<ResultView>(state.range(0));
    QPixmap target(chart.size());
    for (auto _ : state) {
        result.ShowView(view);
        chart.Prepare();
        QCPPainter painter(&target);
        chart.toPainter(&painter, chart.width(), chart.height());
    }
}
BENCHMARK(BM_RedrawResultChart)->Arg(int(ResultView::Time))->Arg(int(ResultView::Spectral))->Arg(int(ResultView::Autocorrelation))->Unit(benchmark::kMillisecond);

}  // namespace
