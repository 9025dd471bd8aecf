/*
 * Checks how TvyrLabel paints by rendering it into an RGB32 image pre-filled with a known
 * background colour and sampling pixels. Prepare gives every label the same distinct start, own
 * and end colours, so each sampled pixel can be traced to one of them or to the background. The
 * cases cover flatness clamping, gradient styles and directions, the face bands, the shadow
 * offset, transparency and vertical text alignment. Exact colour comparisons are used only where a
 * region should be one solid colour, and gradient samples go through Near with a tolerance.
 */
#include "vyrLabel.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Pure, distinct channels let every sampled pixel be traced to one role. kBehind matches none of
// them, so pixels the label leaves unpainted stay recognisable.
const QColor kStart(255, 0, 0);
const QColor kFlat(0, 255, 0);
const QColor kEnd(0, 0, 255);
const QColor kBehind(12, 34, 56);

// Paints the label alone onto a known background.
QImage Render(TvyrLabel& l)
{
    // RGB32 has no alpha channel, so anything the label does not paint keeps the kBehind fill.
    QImage img(l.size(), QImage::Format_RGB32);
    img.fill(kBehind);
    l.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
    return img;
}

void Prepare(TvyrLabel& l, int w, int h)
{
    l.resize(w, h);
    l.SetStartColor(kStart);
    l.SetEndColor(kEnd);
    l.SetColor(kFlat);
}

// The per-channel tolerance of 12 absorbs the rounding of gradient colours at the sampled
// positions.
bool Near(QColor a, QColor b, int tol = 12)
{
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

int CountPixels(const QImage& img, const QColor& c)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == c) ++n;
    return n;
}

}  // namespace

TEST(TvyrLabel, FlatnessIsKeptWithinPercentRange)
{
    TvyrLabel l;
    // Flatness is held to 0..100, so 150 reads back as 100 and -5 as 0.
    l.SetFlatness(150);
    EXPECT_EQ(l.Flatness(), 100);
    l.SetFlatness(-5);
    EXPECT_EQ(l.Flatness(), 0);
}

TEST(TvyrLabel, FullFlatnessPaintsOnlyTheOwnColour)
{
    TvyrLabel l;
    Prepare(l, 60, 20);
    l.SetFlatness(150);
    QImage img = Render(l);
    // At flatness 100 every one of the 60x20 pixels is the own colour, with no gradient and no
    // background left.
    EXPECT_EQ(CountPixels(img, kFlat), 60 * 20);
}

TEST(TvyrLabel, GradientStyles)
{
    // first, middle and last are the expected colours at positions 0, 50 and 100 along the
    // gradient, and an invalid middle skips that check. At flatness 50 the vertical gsStartToColor
    // case is already kFlat at the middle.
    struct Case {
        TvyrLabGradStyle style;
        TvyrLabGradDirection dir;
        int flatness;
        QColor first, middle, last;
    } cases[] = {
        {gsDouble, gdHorizontal, 0, kStart, kFlat, kEnd},
        {gsDouble, gdVertical, 0, kStart, kFlat, kEnd},
        {gsStartToColor, gdHorizontal, 0, kStart, QColor(), kFlat},
        {gsColorToEnd, gdHorizontal, 0, kFlat, QColor(), kEnd},
        {gsDouble, gdHorizontal, 50, kStart, kFlat, kEnd},
        {gsStartToColor, gdVertical, 50, kStart, kFlat, kFlat},
    };
    for (const Case& c : cases) {
        TvyrLabel l;
        // A size of 101 makes positions 0, 50 and 100 the two ends and the exact centre.
        Prepare(l, 101, 101);
        l.SetGradStyle(c.style);
        l.SetGradDirection(c.dir);
        l.SetFlatness(c.flatness);
        QImage img = Render(l);
        // Samples along the gradient direction on the centre line: row 50 for horizontal, column
        // 50 for vertical.
        auto at = [&](int pos) { return c.dir == gdHorizontal ? img.pixelColor(pos, 50) : img.pixelColor(50, pos); };
        EXPECT_TRUE(Near(at(0), c.first)) << c.style << " " << c.dir;
        if (c.middle.isValid()) {
            EXPECT_TRUE(Near(at(50), c.middle)) << c.style << " " << c.dir;
        }
        EXPECT_TRUE(Near(at(100), c.last)) << c.style << " " << c.dir;
        // Across the gradient the colour does not change.
        if (c.dir == gdHorizontal) {
            // Two samples at opposite edges across the gradient must be equal.
            EXPECT_EQ(img.pixelColor(20, 0), img.pixelColor(20, 100));
        } else {
            EXPECT_EQ(img.pixelColor(0, 20), img.pixelColor(100, 20));
        }
    }
}

TEST(TvyrLabel, FacesAreLimitedToHalfTheCrossExtent)
{
    TvyrLabel l;
    Prepare(l, 100, 30);
    l.SetGradStyle(gsDouble);
    l.SetFlatness(50);
    l.SetFacesWidth(40);
    QImage img = Render(l);
    // The 40 requested is cut to 15, half of the 30-pixel height, while the vertical label below
    // keeps 6 of its 30-pixel width.
    EXPECT_EQ(l.FacesWidth(), 15);
    // The top band of the flat part is the start colour, the bottom band the end colour.
    EXPECT_EQ(img.pixelColor(50, 2), kStart);
    EXPECT_EQ(img.pixelColor(50, 27), kEnd);

    TvyrLabel v;
    Prepare(v, 30, 100);
    v.SetGradDirection(gdVertical);
    v.SetGradStyle(gsDouble);
    v.SetFlatness(50);
    v.SetFacesWidth(6);
    QImage vi = Render(v);
    EXPECT_EQ(v.FacesWidth(), 6);
    // In the vertical case the bands lie at the left and right edges, with the own colour still in
    // the centre column.
    EXPECT_EQ(vi.pixelColor(2, 50), kStart);
    EXPECT_EQ(vi.pixelColor(27, 50), kEnd);
    EXPECT_EQ(vi.pixelColor(15, 50), kFlat);
}

TEST(TvyrLabel, ShadowIsDrawnAtItsOffset)
{
    TvyrLabel l(QStringLiteral("MMMM"));
    QFont font = l.font();
    font.setPixelSize(20);
    font.setBold(true);
    l.setFont(font);
    Prepare(l, 120, 40);
    l.SetGradStyle(gsNone);
    QPalette pal = l.palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    l.setPalette(pal);
    const QColor shadow(255, 0, 255);
    l.SetShadowColor(shadow);
    l.SetShadowOffsetY(2);
    // The text is bold, 20 pixels high and black on gsNone, with a magenta shadow shifted 2 rows
    // down.
    QImage img = Render(l);
    // Some shadow pixels peek out below the text, none above its top row.
    int lowest = -1, highestShadow = 1000, highestText = 1000;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            QColor c = img.pixelColor(x, y);
            if (c == shadow) {
                lowest = std::max(lowest, y);
                highestShadow = std::min(highestShadow, y);
            }
            if (c == QColor(Qt::black)) highestText = std::min(highestText, y);
        }
    ASSERT_GE(lowest, 0) << "no shadow drawn";
    // The topmost shadow pixel must lie at least 2 rows below the topmost text pixel, which
    // matches the downward offset.
    EXPECT_GE(highestShadow, highestText + 2);

    // Without an offset there is no shadow.
    l.SetShadowOffsetY(0);
    // An offset of 0 leaves no magenta pixel anywhere.
    EXPECT_EQ(CountPixels(Render(l), shadow), 0);
}

TEST(TvyrLabel, TransparentLabelPaintsOnlyItsText)
{
    TvyrLabel l(QStringLiteral("Hi"));
    Prepare(l, 60, 20);
    l.SetGradStyle(gsDouble);
    l.SetTransparent(true);
    QImage img = Render(l);
    // Even with gsDouble set, the corner keeps the background and no own-colour pixel appears.
    // Fewer than all pixels are kBehind, which shows that the text was drawn.
    EXPECT_EQ(img.pixelColor(59, 19), kBehind);
    EXPECT_EQ(CountPixels(img, kFlat), 0);
    EXPECT_LT(CountPixels(img, kBehind), 60 * 20);  // the text is there
}

TEST(TvyrLabel, VerticalLayoutMovesTheText)
{
    // Renders black "Text" on white with the given vertical alignment and returns the first and
    // last rows that contain a dark pixel.
    auto textRows = [](Qt::Alignment a) {
        TvyrLabel l(QStringLiteral("Text"));
        l.resize(80, 60);
        l.SetGradStyle(gsNone);
        l.SetColor(Qt::white);
        QPalette pal = l.palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        l.setPalette(pal);
        l.setAlignment(Qt::AlignLeft | a);
        QImage img = Render(l);
        int top = -1, bottom = -1;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y).lightness() < 128) {
                    if (top < 0) top = y;
                    bottom = y;
                }
        return std::pair{top, bottom};
    };
    auto [t0, b0] = textRows(Qt::AlignTop);
    auto [t1, b1] = textRows(Qt::AlignVCenter);
    auto [t2, b2] = textRows(Qt::AlignBottom);
    ASSERT_GE(t0, 0);
    // Top-aligned text starts above row 15 and bottom-aligned text ends below row 45. The centred
    // text's middle row is within 6 of row 30, and equal heights show the text only moved.
    EXPECT_LT(t0, 15);
    EXPECT_GT(b2, 45);
    EXPECT_NEAR((t1 + b1) / 2.0, 30, 6);
    EXPECT_EQ(b0 - t0, b2 - t2);
}
