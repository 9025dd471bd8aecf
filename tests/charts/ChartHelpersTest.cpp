/*
 * Tests the chart helpers that draw markers, label axis ticks, format marker numbers, size text
 * blocks, compute zoom rectangles and export a chart. MarkFixture renders a 600 x 400 chart with
 * both axes fixed at 0..100 and then blanks the image. Each marker test paints with a red pen and
 * probes single pixels, turning data values into pixel positions through the chart's own axes with
 * px and py. This makes each check land on the exact column or row that a clipped line, arrow head
 * or tick should cover.
 */
#include "ChartHelpers.h"
#include "Chart.h"
#include "NumFormat.h"
#include "Dialogs.h"
#include "NumText.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A chart 600 x 400 with fixed ranges 0..100 on both axes, rendered into an image on which the
// marks are then painted as the after-draw hook would.
struct MarkFixture : ::testing::Test {
    TChart chart;
    QImage image;
    QRect plot;

    MarkFixture()
    {
        chart.resize(600, 400);
        TChartSeries* s = chart.AddSeries(TSeriesKind::FastLine, Qt::white);
        s->AddXY(0, 0);
        s->AddXY(100, 100);
        // With fixed ranges, data 0 and 100 sit on the plot's edges, so a value such as 50 lands
        // mid-plot, and values below 0 or above 100 fall outside it.
        chart.BottomAxis()->SetMinMax(0, 100);
        chart.LeftAxis()->SetMinMax(0, 100);
        chart.Prepare();
        // The render gives the image its size and format. Filling it white then erases the chart
        // itself, so any red pixel found later comes from a mark painted by the test.
        image = chart.toPixmap(600, 400).toImage().convertToFormat(QImage::Format_RGB32);
        image.fill(Qt::white);
        plot = chart.PlotRect();
    }
    // The axis position is a fractional pixel, and rounding picks the column the painter most
    // likely hit; py does the same for rows.
    int px(double x) { return static_cast<int>(std::lround(chart.BottomAxis()->CalcPosValue(x))); }
    int py(double y) { return static_cast<int>(std::lround(chart.LeftAxis()->CalcPosValue(y))); }
    bool red(int x, int y) const
    {
        const QColor c = image.pixelColor(x, y);
        // Pure red (255, 0, 0) passes, while white and black both fail.
        return c.red() > 200 && c.green() < 80 && c.blue() < 80;
    }
    bool anyRed() const
    {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (red(x, y)) return true;
        return false;
    }
    // A width of 0 is Qt's cosmetic pen, one pixel wide, so the probes must hit the exact row or
    // column.
    QPen pen() const { return QPen(Qt::red, 0, Qt::SolidLine); }
};

TEST_F(MarkFixture, WidthMarkerClippedOnTheLeftHasNoLeftArrowHead)
{
    QPainter p(&image);
    // The span starts at -20, left of the axis minimum 0. The probes 9 pixels back and 2 above and
    // below match the 9 and 2 passed here.
    DrawWidthMarker(&chart, &p, -20, 50, 30, 9, 2, "nm", pen(), QFont(), Qt::white);
    p.end();
    const int y = py(30);
    // The line starts at the plot's left edge ...
    EXPECT_TRUE(red(plot.left(), y));
    // The pixel just left of the plot stays white: the line is cut at the plot edge, not at the
    // axis value.
    EXPECT_FALSE(red(plot.left() - 1, y));
    EXPECT_TRUE(red(px(50), y));
    // ... without a head there, with one at the right end.
    EXPECT_FALSE(red(plot.left() + 9, y - 2));
    EXPECT_FALSE(red(plot.left() + 9, y + 2));
    EXPECT_TRUE(red(px(50) - 9, y - 2));
    EXPECT_TRUE(red(px(50) - 9, y + 2));
}

TEST_F(MarkFixture, WidthMarkerOutsideThePlotDrawsNothing)
{
    QPainter p(&image);
    // A level of 130 is above the axis maximum 100, so the whole marker is out of the plot.
    DrawWidthMarker(&chart, &p, 10, 50, 130, 9, 2, "", pen(), QFont(), Qt::white);  // above the plot
    // The span 110..150 lies entirely past the right edge.
    DrawWidthMarker(&chart, &p, 110, 150, 30, 9, 2, "", pen(), QFont(), Qt::white); // right of it
    p.end();
    EXPECT_FALSE(anyRed());
}

TEST_F(MarkFixture, PositionMarkerBelowThePlotDrawsNothingAboveItReachesTheTop)
{
    {
        QPainter p(&image);
        // Level -10 is below the axis minimum, so the marker is not drawn at all.
        DrawPositionMarker(&chart, &p, 40, -10, "", pen(), QFont());
    }
    EXPECT_FALSE(anyRed());
    {
        QPainter p(&image);
        // Level 150 is beyond the top, yet the line is drawn and clipped to the plot's top row.
        DrawPositionMarker(&chart, &p, 40, 150, "", pen(), QFont());
    }
    EXPECT_TRUE(red(px(40), plot.top()));
    EXPECT_TRUE(red(px(40), plot.bottom()));
    EXPECT_FALSE(red(px(40), plot.top() - 2));
}

TEST_F(MarkFixture, PositionMarkerExWithoutFullHeightEndsInATickAtItsLevel)
{
    QPainter p(&image);
    // With false the line stops at level 50 in a short horizontal tick: red 4 pixels either side,
    // none 3 pixels above.
    DrawPositionMarkerEx(&chart, &p, 60, 50, "", pen(), QFont(), false, nullptr, nullptr, "", "", Qt::white, true);
    p.end();
    const int x = px(60), y = py(50);
    EXPECT_TRUE(red(x, y));
    EXPECT_TRUE(red(x - 4, y));
    EXPECT_TRUE(red(x + 4, y));
    EXPECT_FALSE(red(x, y - 3));
    EXPECT_TRUE(red(x, plot.bottom()));
}

// An axis labels its ticks by its picture while the picture can write them; ticks closer than its
// decimals get the decimals they need, or the exponent form where that would take more than nine,
// so that no two labels read alike and each reads its tick.
TEST(ChartAxisLabels, EveryLabelReadsItsTick)
{
    const struct {
        const char* pattern;
        double lo, hi;
        // When false, labels are only checked for being distinct and close to their ticks.
        bool byPicture;  // the picture's own labels
    } cases[] = {
        {"#,##0.0###", 0, 1, true},
        {"#,##0.#####", 400, 900, true},
        {"#,###0.###", 0, 3e-4, false},
        {"#,##0.0###", 1000.0001, 1000.0003, false},
        {"#,##0.#####", -2e-7, 2e-7, false},
        {"#,##0.0###", 0, 3e-12, false},
    };
    for (const auto& c : cases) {
        TChart chart;
        chart.resize(600, 400);
        TChartSeries* s = chart.AddSeries(TSeriesKind::FastLine, Qt::black);
        s->AddXY(0, c.lo);
        s->AddXY(1, c.hi);
        chart.LeftAxis()->SetLabelFormat(c.pattern);
        chart.replot();
        const QVector<double> ticks = chart.LeftAxis()->Axis()->tickVector();
        const QVector<QString> labels = chart.LeftAxis()->Axis()->tickVectorLabels();
        ASSERT_GE(ticks.size(), 3) << c.pattern << " " << c.hi;
        ASSERT_EQ(labels.size(), ticks.size());
        const double step = ticks[1] - ticks[0];
        for (qsizetype k = 0; k < ticks.size(); ++k) {
            const std::string label = labels[k].toStdString();
            if (c.byPicture) {
                EXPECT_EQ(label, FormatNumberPattern(ticks[k], c.pattern));
            }
            if (k > 0) {
                EXPECT_NE(labels[k], labels[k - 1]) << label;
            }
            // Grouping commas from the patterns would stop ParseFloat, so they are dropped before
            // parsing.
            std::string digits;
            for (char ch : label)
                if (ch != ',') digits += ch;
            double shown = 0;
            ASSERT_TRUE(ParseFloat(digits, shown)) << label;
            // Each label must read within a millionth of the tick step. On 0..3e-12, four pattern
            // decimals would print every tick as 0.0.
            EXPECT_NEAR(shown, ticks[k], 1e-6 * step) << label << " for " << c.hi;
        }
    }
}

TEST(ChartHelpers, NumberLabelsUseThePositionFormatWithTheUnit)
{
    const char saved = DecimalSeparator();
    // MarkerNumberText follows the global separator, so it is fixed here and restored afterwards
    // for the other tests.
    SetDecimalSeparator('.');
    EXPECT_EQ(MarkerNumberText(612.5, "nm"), "612.5 nm");
    EXPECT_EQ(MarkerNumberText(1234.567, ""), "1 234.57");
    SetDecimalSeparator(',');
    EXPECT_EQ(MarkerNumberText(612.5, "nm"), "612,5 nm");
    SetDecimalSeparator(saved);
}

TEST(ChartHelpers, TextBlockIsAsLargeAsItsLinesAndFourPixels)
{
    // An empty list of lines gives a null image.
    EXPECT_TRUE(RenderTextBitmap({}, QFont(), Qt::black, Qt::white, false).isNull());
    const QFont font;
    const QFontMetrics fm(font);
    const QImage block = RenderTextBitmap({"Marker0", "12.5"}, font, Qt::black, Qt::white, false);
    EXPECT_EQ(block.width(), std::max(fm.horizontalAdvance("Marker0"), fm.horizontalAdvance("12.5")) + 4);
    EXPECT_EQ(block.height(), 2 * fm.height() + 4);
}

TEST(ChartHelpers, ZoomRectanglesShrinkOrGrowByHalfThePercentOnEachSide)
{
    const QRect plot(QPoint(50, 20), QPoint(449, 219)); // 400 x 200: right and bottom edges 450, 220
    struct Case {
        TChartZoom kind;
        int percent;
        QRect expected;
    } cases[] = {
        {TChartZoom::In, 20, QRect(QPoint(90, 40), QPoint(409, 199))},
        {TChartZoom::Out, 20, QRect(QPoint(10, 0), QPoint(489, 239))},
        {TChartZoom::X, 50, QRect(QPoint(150, 20), QPoint(349, 219))},
        {TChartZoom::Y, 50, QRect(QPoint(50, 70), QPoint(449, 169))},
    };
    // For In at 20, each side moves 10 %: 40 of the 400 width gives left 90 and right edge 410
    // (right() 409), and 20 of the 200 height gives top 40 and bottom edge 200. X at 50 moves only
    // the sides, by 100 each.
    for (const Case& c : cases) EXPECT_EQ(ChartZoomRect(plot, c.kind, c.percent), c.expected) << c.percent;
}

TEST(ChartHelpers, ExportOfAChartWhoseOnlySeriesIsHiddenFromTheLegendWritesTheHeadsOnly)
{
    QTemporaryDir dir;
    TChart chart;
    chart.SetTitleText("Device:Simulator<0>");
    TChartSeries* hidden = chart.AddSeries(TSeriesKind::Points, Qt::black);
    // A series left out of the legend is left out of the export, so its point is not written and
    // only the heads remain.
    hidden->SetShowInLegend(false);
    hidden->AddXY(1, 2);
    const QString name = dir.filePath("x.dat");
    ASSERT_TRUE(ExportChart(&chart, name, "Channel 0"));
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), "Source: Channel 0\n\nChart: Device:Simulator<0>\n\n");

    // Created before the call, it records the error box that ExportChart shows when the folder
    // does not exist.
    ScriptedDialogs dialogs;
    EXPECT_FALSE(ExportChart(&chart, dir.filePath("missing/x.dat"), "s"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Unable to create:\n" + dir.filePath("missing/x.dat"));
}

} // namespace
