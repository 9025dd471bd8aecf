// A live update: five 2048-sample spectra reconstructed and the current view redrawn. The
// engine is forced to recompute every step, as after a new acquisition of all five spectra.
#include "BenchApp.h"
#include "Chart.h"
#include "EngineResults.h"
#include "ResultChart.h"
#include "fme.h"
#include "lmvn.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool LoadExamples()
{
    const char* files[FME_SPEC_SRC_TOTAL] = {"main.txt", "nondelayed.txt", "delayed.txt", "reference.txt", "signal.txt"};
    fme_init();
    fme_set_delay_source(1, 0, 0);
    fme_set_shear_source(0, 1, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
    for (int s = 0; s < FME_SPEC_SRC_TOTAL; ++s) {
        lmvn_data rec;
        lmvn_init(&rec, 1);
        lmvn_ascii_import_format format = LMVN_DEFAULT_FORMAT;
        std::FILE* f = std::fopen((std::string(MORVA_EXAMPLES_DIR) + "/" + files[s]).c_str(), "r");
        if (!f) return false;
        const int n = lmvn_import_ascii(f, &format, &rec);
        std::fclose(f);
        if (n <= 0 || !lmvn_sort(&rec, 1) || !fme_set_spec(&rec, s, 1)) return false;
        lmvn_free(&rec, 1);
    }
    return true;
}

// Argument: 1 with the interferometric autocorrelation (the engine's default), 0 without.
void BM_ReconstructAndRedraw(benchmark::State& state)
{
    BenchApp();
    if (!LoadExamples()) {
        state.SkipWithError("example spectra not readable");
        return;
    }
    fme_iac iac;
    fme_get_iac(&iac);
    iac.enabled = static_cast<int>(state.range(0));
    fme_set_iac(&iac);

    TChart chart;
    chart.resize(800, 500);
    TResultChart result(&chart);
    QPixmap target(chart.size());
    // The first make plans the transforms for these sizes; a live update finds them made.
    if (const char* failure = fme_make_all(0)) {
        state.SkipWithError(failure);
        return;
    }
    for (auto _ : state) {
        if (const char* failure = fme_make_all(1)) {
            state.SkipWithError(failure);
            break;
        }
        result.ShowView(ResultView::Time);
        chart.Prepare();
        QCPPainter painter(&target);
        chart.toPainter(&painter, chart.width(), chart.height());
    }
    if (const char* out = std::getenv("MORVA_CHART_SNAPSHOTS")) {
        for (ResultView v : {ResultView::Time, ResultView::Spectral, ResultView::Autocorrelation}) {
            result.Options.showTransformLimited = true;
            result.Options.specUnits = 2;
            result.ShowView(v);
            chart.Prepare();
            chart.toPixmap(800, 500).save(QString("%1/example_view%2.png").arg(out).arg(int(v)));
        }
    }
    fme_done();
}
BENCHMARK(BM_ReconstructAndRedraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
