/*
 * Drives TResultChart on a real TChart fed from the KnownResults fixture and checks what the chart
 * ends up with: active series, titles, axis ranges after unit switches, and the red FWHM mark
 * found in rendered pixels. Source returns the fixture's input, so a test that changes r changes
 * what the next redraw shows.
 */
#include "PresentationFixture.h"
#include "ResultChart.h"

#include <QImage>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

struct ResultChartFixture : ::testing::Test {
    KnownResults r;
    TChart chart;
    // Declared after chart, so chart is built first and destroyed last, while result keeps its
    // address.
    TResultChart result{&chart};

    ResultChartFixture()
    {
        chart.resize(800, 500);
        result.Source = [this] { return r.in; };
    }

    QImage Render()
    {
        chart.Prepare();
        QImage img = chart.toPixmap(chart.width(), chart.height()).toImage();
        // Setting this environment variable saves each rendered image under the test's name for
        // viewing.
        if (const char* dir = std::getenv("MORVA_CHART_SNAPSHOTS")) {
            img.save(QString(dir) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png");
        }
        return img;
    }

    // Red pixels of one row between two columns.
    static int RedRun(const QImage& img, int y, int x1, int x2)
    {
        int n = 0;
        for (int x = x1; x <= x2; ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++n;
        }
        return n;
    }
};

TEST_F(ResultChartFixture, DrawsActivatesAndClears)
{
    result.ShowView(ResultView::Time);
    EXPECT_TRUE(result.Series1->Active());
    EXPECT_TRUE(result.Series2->Active());
    EXPECT_TRUE(result.Series3->Active());
    EXPECT_FALSE(result.DummyLeftSeries->ShowInLegend());
    EXPECT_TRUE(chart.TitleVisible());
    EXPECT_EQ(chart.TitleLines(), QStringList{"Time-domain E-Field Reconstruction"});
    EXPECT_EQ(chart.RightAxis()->Title(), "Phase (rad)");
    chart.Prepare();
    // The dummy series fix the left axis at -0.05 ... 1.05.
    EXPECT_DOUBLE_EQ(chart.LeftAxis()->Minimum(), -0.05);
    EXPECT_DOUBLE_EQ(chart.LeftAxis()->Maximum(), 1.05);

    result.ShowView(ResultView::Spectral);
    EXPECT_FALSE(result.Series3->Active());
    EXPECT_EQ(chart.BottomAxis()->Title(), "Frequency (THz)");

    result.ClearChart();
    for (int i = 0; i < chart.SeriesCount(); ++i) {
        EXPECT_FALSE(chart.Series(i)->Active());
        EXPECT_EQ(chart.Series(i)->Count(), 0);
    }
    EXPECT_FALSE(chart.TitleVisible());
    EXPECT_TRUE(chart.BottomAxis()->Title().isEmpty());
}

TEST_F(ResultChartFixture, UnitSwitchConvertsAManualRange)
{
    result.ShowView(ResultView::Spectral);
    chart.BottomAxis()->SetMinMax(370, 380);
    // The manual 370 ... 380 THz range is converted rather than reset; asking again for the unit
    // already in use returns false.
    EXPECT_TRUE(result.SetSpecUnits(2));
    EXPECT_NEAR(chart.BottomAxis()->Minimum(), 788.9, 0.05);
    EXPECT_NEAR(chart.BottomAxis()->Maximum(), 810.2, 0.05);
    EXPECT_EQ(chart.BottomAxis()->Title(), "Wavelength (nm)");
    EXPECT_FALSE(result.SetSpecUnits(2));

    // An automatic axis simply follows the data.
    chart.BottomAxis()->SetAutomatic(true);
    EXPECT_TRUE(result.SetSpecUnits(0));
    chart.Prepare();
    // An automatic axis takes its minimum from the first sample, 370 THz.
    EXPECT_DOUBLE_EQ(chart.BottomAxis()->Minimum(), 370.0);
}

TEST_F(ResultChartFixture, PhaseInDegreesConvertsAManualRightRange)
{
    result.ShowView(ResultView::Time);
    chart.RightAxis()->SetMinMax(-1, 2);
    result.SetPhaseInDeg(true);
    // -1 and 2 rad times 180 / pi; switching back restores -1.
    EXPECT_NEAR(chart.RightAxis()->Minimum(), -57.2958, 1e-3);
    EXPECT_NEAR(chart.RightAxis()->Maximum(), 114.5916, 1e-3);
    EXPECT_EQ(chart.RightAxis()->Title(), "Phase (deg)");
    result.SetPhaseInDeg(false);
    EXPECT_NEAR(chart.RightAxis()->Minimum(), -1, 1e-12);
}

TEST_F(ResultChartFixture, FwhmMarkIsPaintedAtHalfMaximum)
{
    result.ShowView(ResultView::Time);
    QImage img = Render();
    // Row and columns of the mark: the half maximum 0.5 and the fixture's edges at -5 and 5 fs;
    // one column of slack covers rounding.
    const int y = static_cast<int>(std::lround(chart.LeftAxis()->CalcPosValue(0.5)));
    const int x1 = static_cast<int>(std::lround(chart.BottomAxis()->CalcPosValue(-5)));
    const int x2 = static_cast<int>(std::lround(chart.BottomAxis()->CalcPosValue(5)));
    EXPECT_GE(RedRun(img, y, x1, x2), x2 - x1 - 1);
    // arrow heads pointing outwards
    EXPECT_GT(RedRun(img, y - 2, x1 + 8, x1 + 13), 0);
    EXPECT_GT(RedRun(img, y + 2, x2 - 13, x2 - 8), 0);

    // One edge outside: the line runs to the border.
    chart.BottomAxis()->SetMinMax(0, 30);
    img = Render();
    const QRect pr = chart.PlotRect();
    // With 0 ... 30 fs the left edge at -5 fs is off the plot, so red must run from the plot's
    // left border to 5 fs.
    const int xe = static_cast<int>(std::lround(chart.BottomAxis()->CalcPosValue(5)));
    EXPECT_GE(RedRun(img, y, pr.left(), xe), xe - pr.left() - 1);

    // Both outside on the same side: no mark.
    chart.BottomAxis()->SetMinMax(10, 30);
    img = Render();
    EXPECT_EQ(RedRun(img, y, pr.left(), pr.right()), 0);

    // Off: no mark.
    chart.BottomAxis()->SetAutomatic(true);
    // The option change reaches the chart through Redraw before the render.
    result.Options.showFWHM = false;
    result.Redraw();
    img = Render();
    EXPECT_EQ(RedRun(img, y, x1, x2), 0);
}

TEST_F(ResultChartFixture, SpectralViewInNanometres)
{
    result.Options.specUnits = 2;
    result.Options.phaseInDeg = true;
    result.ShowView(ResultView::Spectral);
    const QImage img = Render();
    EXPECT_FALSE(img.isNull());
    chart.Prepare();
    // The shortest wavelength is that of the last sample, 370 + 63 × 0.5 THz, the longest that of
    // 370 THz.
    EXPECT_NEAR(chart.BottomAxis()->Minimum(), 299792458.0 / (370e12 + 63 * 0.5e12) * 1e9, 1e-6);
    EXPECT_NEAR(chart.BottomAxis()->Maximum(), 810.2498865, 1e-6);
}

}  // namespace
