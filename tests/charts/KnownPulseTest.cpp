// From text files of a known pulse, through the import window and the engine, to the exported time
// view: the pulse width read off the export is the pulse's own.
#include "ChartCommands.h"
#include "Dialogs.h"
#include "EngineResults.h"
#include "ImportASCII.h"
#include "ResultChart.h"
#include "SpiderSynth.h"
#include "fme.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace spidersynth;

// Points of one exported block.
std::vector<std::pair<double, double>> Block(const std::string& text, const std::string& title)
{
    std::vector<std::pair<double, double>> pts;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    int header = 0;
    while (std::getline(in, line)) {
        if (!inside) {
            inside = line == "Series: " + title;
            header = 1;
            continue;
        }
        if (header-- > 0) continue;  // the axis titles
        if (line.empty()) break;
        std::istringstream ls(line);
        double x, y;
        ls >> x >> y;
        pts.emplace_back(x, y);
    }
    return pts;
}

// Width at half maximum by linear interpolation between the exported points.
double Fwhm(const std::vector<std::pair<double, double>>& p)
{
    size_t peak = 0;
    for (size_t i = 0; i < p.size(); ++i)
        if (p[i].second > p[peak].second) peak = i;
    const double half = p[peak].second / 2;
    size_t l = peak, r = peak;
    while (l > 0 && p[l - 1].second >= half) --l;
    while (r + 1 < p.size() && p[r + 1].second >= half) ++r;
    auto cross = [&](size_t a, size_t b) {
        return p[a].first + (half - p[a].second) * (p[b].first - p[a].first) / (p[b].second - p[a].second);
    };
    return cross(r, r + 1) - cross(l - 1, l);
}

struct KnownPulseCase {
    double gddFs2;
};

class KnownPulse : public ::testing::TestWithParam<KnownPulseCase> {};

TEST_P(KnownPulse, TimeViewExportShowsTheSynthesizedWidth)
{
    Pulse pulse;
    pulse.center_hz = kSpeedOfLight / 800e-9;
    pulse.fwhm_hz = kSpeedOfLight * 12e-9 / (800e-9 * 800e-9);
    pulse.gdd_s2 = GetParam().gddFs2 * 1e-30;
    Interferometer setup;
    setup.delay_s = 4e-12;
    setup.upconvert_hz = pulse.center_hz;
    setup.shear_hz = ChirpShear(setup.delay_s, GratingPairGdd(800e-9, 1200.0, 0.8, 0.663655));
    Sampling sampling;
    const auto spectra = Synthesize(pulse, setup, sampling);

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    const char* names[3] = {"Main", "Reference", "Signal"};
    const int slotOf[3] = {kMain, kReference, kSignal};
    for (int k = 0; k < 3; ++k) {
        QFile f(dir.filePath(names[k]));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(FormatImportText(spectra[static_cast<size_t>(slotOf[k])], "known pulse")));
        dialogs.fileAnswers.push_back({f.fileName()});
    }

    // The main window's import request for the slots of the default reconstruction mode.
    lmvn_data records[3];
    lmvn_init(records, 3);
    const QColor colours[3] = {Qt::black, Qt::magenta, Qt::green};
    for (int k = 0; k < 3; ++k) records[k].name = names[k];
    TImportASCII window;
    ASSERT_TRUE(window.InitImportRequest(3, records, colours, nullptr, "Lumivane.ASCII.Import"));
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(window.LoadSpectrum(k)) << dialogs.lastText().toStdString();
    window.DoneImportRequest();

    fme_init();
    fme_set_delay_source(1, 0, 0);
    fme_set_shear_source(0, 1, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(fme_set_spec(&records[k], slotOf[k], 1), 1);
    lmvn_free(records, 3);
    const char* failure = fme_make_all(0);
    ASSERT_EQ(failure, nullptr) << failure;

    TChart chart;
    TResultChart result(&chart);
    result.ShowView(ResultView::Time);
    const std::string text = ChartASCIIText(&chart, "");
    const double expected = ChirpedGaussianFwhm(pulse.fwhm_hz, pulse.gdd_s2) * 1e15;
    const double fromExport = Fwhm(Block(text, "Intensity"));
    // The time grid holds about ten samples across the pulse: a few per cent is the sampling's.
    EXPECT_NEAR(fromExport, expected, expected * 0.04) << "fs";
    // The mark on the chart says the same.
    const FwhmMark& mark = result.Shown().fwhm;
    ASSERT_TRUE(mark.valid);
    EXPECT_NEAR(mark.upper - mark.lower, fromExport, expected * 0.01);
    fme_done();
}

INSTANTIATE_TEST_SUITE_P(Pulses, KnownPulse, ::testing::Values(KnownPulseCase{0}, KnownPulseCase{800}, KnownPulseCase{-1500}));

}  // namespace
