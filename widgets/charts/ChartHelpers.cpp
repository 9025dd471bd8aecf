/*
 * Draws measuring marks over a chart in pixel coordinates and wraps the chart commands for the
 * channel windows. Each marker turns axis values into pixels with toPixel, checks them against the
 * plot edges from plotEdges, and paints between save and restore, so the caller's painter comes
 * back unchanged. Number labels come from MarkerNumberText; text blocks come from RenderTextBitmap
 * and are kept left of the plot's right edge by labelLeft. ExportChart, PrintChart and CopyChart
 * forward to ChartCommands; ExportChart uses the "Source: " head and PrintChart builds its env on
 * the spot. ChartZoomRect is the geometry shared by every zoom step, including ZoomStepRect in
 * ChartCommands.
 */
#include "ChartHelpers.h"

#include "ChartCommands.h"
#include "Dialogs.h"
#include "NumFormat.h"

#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace {

// A pixel on screen from an axis position; false when it is no number (an empty or degenerate axis).
bool toPixel(double pos, int& px)
{
    // Rejects NaN, infinities and magnitudes beyond 1e9, so the value always fits in an int. For
    // example, 2.5e9 returns false.
    if (!std::isfinite(pos) || std::fabs(pos) > 1e9) return false;
    // lround rounds halves away from zero, so 10.5 gives 11.
    px = static_cast<int>(std::lround(pos));
    return true;
}

// The plot rectangle as left, top, right, bottom with right and bottom inside it.
struct Edges {
    int left, top, right, bottom;
};

Edges plotEdges(const TChart* chart)
{
    const QRect r = chart->PlotRect();
    // QRect's right() and bottom() are the last pixel inside, left + width - 1.
    return {r.left(), r.top(), r.right(), r.bottom()};
}

// The x of a label block of width w next to a line at px: right of it, or left of the plot's right
// edge when it would stick out there.
int labelLeft(int px, int w, const Edges& e)
{
    // The block normally starts 3 px right of the line. Example: px 395, w 40, right 399 gives x
    // 398, which ends at 438 past the edge, so x becomes 399 - 40 - 6 = 353.
    int x = px + 3;
    if (x + w > e.right) x = e.right - w - 6;
    return x;
}

} // namespace

QString MarkerNumberText(double value, const QString& units)
{
    // trimmed drops any blanks at either end of the formatted number before the units are added.
    QString text = QString::fromStdString(FormatPosition(value)).trimmed();
    if (!units.isEmpty()) text += QLatin1Char(' ') + units;
    return text;
}

QImage RenderTextBitmap(const QStringList& lines, const QFont& font, const QColor& textColor, const QColor& backColor,
                        bool transparent)
{
    if (lines.isEmpty()) return QImage();
    const QFontMetrics fm(font);
    int widest = 0;
    for (const QString& l : lines) widest = std::max(widest, fm.horizontalAdvance(l));
    const int lineHeight = fm.height();
    // Adds 2 px of padding on every side. Example: 3 lines of height 15 with the widest line at 80
    // give an 84 x 49 image.
    QImage image(widest + 4, static_cast<int>(lines.size()) * lineHeight + 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(transparent ? QColor(Qt::transparent) : backColor);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(textColor);
    // The frame uses the text pen and is drawn only on an opaque block. The -1 keeps its right and
    // bottom edges inside the image.
    if (!transparent) p.drawRect(0, 0, image.width() - 1, image.height() - 1);
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(QRect(2, 2 + i * lineHeight, widest, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    return image;
}

void DrawWidthMarker(TChart* chart, QPainter* painter, double x1, double x2, double y, int arrowLength,
                     int arrowHalfWidth, const QString& units, const QPen& pen, const QFont& font,
                     const QColor& backColor)
{
    if (!chart || !painter) return;
    const Edges e = plotEdges(chart);
    int px1, px2, py;
    // Any end or the level that does not convert to a pixel stops the drawing.
    if (!toPixel(chart->BottomAxis()->CalcPosValue(x1), px1) || !toPixel(chart->BottomAxis()->CalcPosValue(x2), px2) ||
        !toPixel(chart->LeftAxis()->CalcPosValue(y), py))
        return;
    // Nothing is drawn when the level is above or below the plot, or the whole span lies to the
    // right or the left of it. This test expects px1 to be the left end.
    if (py < e.top || py > e.bottom || px1 > e.right || px2 < e.left) return;
    // A clipped end is moved to the plot edge, and its flag suppresses that end's arrow head.
    const bool clip1 = px1 < e.left, clip2 = px2 > e.right;
    if (clip1) px1 = e.left;
    if (clip2) px2 = e.right;
    // An arrow that has shrunk to zero length after clipping is not drawn.
    if (px1 == px2) return;

    painter->save();
    // Antialiasing is off so the 1-px lines land on whole pixels. restore() puts the caller's
    // setting back.
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(pen);
    painter->drawLine(px1, py, px2, py);
    if (!clip1) {
        // Each arrow head is two strokes from the tip, arrowLength inward and arrowHalfWidth above
        // and below the line.
        painter->drawLine(px1, py, px1 + arrowLength, py + arrowHalfWidth);
        painter->drawLine(px1, py, px1 + arrowLength, py - arrowHalfWidth);
    }
    if (!clip2) {
        painter->drawLine(px2, py, px2 - arrowLength, py + arrowHalfWidth);
        painter->drawLine(px2, py, px2 - arrowLength, py - arrowHalfWidth);
    }

    // The label is the width in axis units (x2 - x1), not in pixels.
    const QString text = MarkerNumberText(x2 - x1, units);
    const QFontMetrics fm(font);
    const int w = fm.horizontalAdvance(text), h = fm.height();
    // The label is centred over the arrow and then clamped inside the plot. Example: px1 100, px2
    // 300 and w 50 give left 175.
    int left = (px1 + px2 - w) / 2;
    if (left < e.left) left = e.left;
    else if (left + w > e.right) left = e.right - w;
    const QRect box(left, py - h - 3, w, h);
    painter->fillRect(box, backColor);
    painter->setFont(font);
    // A plain pen in the marker's colour, so the marker pen's width and dash do not reach the
    // text.
    painter->setPen(QPen(pen.color()));
    painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

void DrawPositionMarker(TChart* chart, QPainter* painter, double x, double y, const QString& units, const QPen& pen,
                        const QFont& font)
{
    if (!chart || !painter) return;
    const Edges e = plotEdges(chart);
    int px, py;
    if (!toPixel(chart->BottomAxis()->CalcPosValue(x), px) || !toPixel(chart->LeftAxis()->CalcPosValue(y), py)) return;
    // Nothing is drawn when x is outside the plot or y is below it. A y above the plot is clamped
    // to the top on the next line.
    if (px < e.left || px > e.right || py > e.bottom) return;
    if (py < e.top) py = e.top;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(pen);
    painter->drawLine(px, e.bottom, px, py);
    const QString text = MarkerNumberText(x, units);
    const QFontMetrics fm(font);
    const int w = fm.horizontalAdvance(text), h = fm.height();
    // The label sits 3 px above the plot's bottom edge, on a white box, next to the line.
    const QRect box(labelLeft(px, w, e), e.bottom - h - 3, w, h);
    painter->fillRect(box, Qt::white);
    painter->setFont(font);
    painter->setPen(QPen(pen.color()));
    painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

void DrawPositionMarkerEx(TChart* chart, QPainter* painter, double x, double y, const QString& units,
                          const QPen& pen, const QFont& font, bool fullHeight, TChartAxis* hAxis, TChartAxis* vAxis,
                          const QString& upperText, const QString& lowerText, const QColor& backColor,
                          bool transparent)
{
    if (!chart || !painter) return;
    // Null axes fall back to the bottom and left axes.
    if (!hAxis) hAxis = chart->BottomAxis();
    if (!vAxis) vAxis = chart->LeftAxis();
    const Edges e = plotEdges(chart);
    int px, py;
    if (!toPixel(hAxis->CalcPosValue(x), px) || !toPixel(vAxis->CalcPosValue(y), py)) return;
    if (px < e.left || px > e.right || py > e.bottom) return;
    // With fullHeight the line always reaches the top, and no end tick is drawn.
    if (fullHeight || py < e.top) py = e.top;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(pen);
    painter->drawLine(px, e.bottom, px, py);
    // A 9-px horizontal tick marks the line's upper end at y.
    if (!fullHeight) painter->drawLine(px - 4, py, px + 4, py);

    const QColor textColor = pen.color();
    if (!upperText.isEmpty()) {
        // The upper block hangs 3 px below the line's top end. Both blocks are split on '\n' into
        // lines.
        const QImage block = RenderTextBitmap(upperText.split(QLatin1Char('\n')), font, textColor, backColor, transparent);
        painter->drawImage(labelLeft(px, block.width(), e), py + 3, block);
    }
    if (!lowerText.isEmpty()) {
        // Only a text that is exactly "%" is replaced by the formatted x with units.
        const QString text = lowerText == QLatin1String("%") ? MarkerNumberText(x, units) : lowerText;
        const QImage block = RenderTextBitmap(text.split(QLatin1Char('\n')), font, textColor, backColor, transparent);
        // The lower block's bottom edge sits 3 px above the plot's bottom.
        painter->drawImage(labelLeft(px, block.width(), e), e.bottom - block.height() - 3, block);
    }
    painter->restore();
}

bool IsChartHasData(const TChart* chart)
{
    return ChartHasData(chart);
}

bool ExportChart(TChart* chart, const QString& fileName, const QString& source)
{
    if (!chart) return false;
    QString error;
    // source takes the project-name slot, so the first line reads "Source: " followed by source.
    if (WriteChartASCII(chart, source, fileName, &error, "Source: ")) return true;
    ShowError(error);
    return false;
}

bool PrintChart(TChart* chart, const QString& title, bool screenProportional, QWidget* parent)
{
    // The env has no printer and no busy callbacks, so each print uses a printer of its own and
    // shows the hourglass alone.
    TChartCommandEnv env;
    env.parent = parent;
    env.caption = title;
    env.screenResPrint = screenProportional;
    return PrintChartPage(chart, env);
}

void CopyChart(TChart* chart, bool asBitmap)
{
    CopyChartImage(chart, asBitmap);
}

QRect ChartZoomRect(const QRect& r, TChartZoom kind, int percent)
{
    const int left = r.left(), top = r.top();
    // right and bottom here are one past the last pixel. QRect(10, 20, 200, 100) gives right 210
    // and bottom 120.
    const int right = r.left() + r.width(), bottom = r.top() + r.height();
    // Integer division truncates. A width of 200 or 205 at 20 percent both give dx 20.
    const int dx = (right - left) * percent / 200;
    const int dy = (bottom - top) * percent / 200;
    QRect out;
    switch (kind) {
    // With the example above, In gives setCoords(30, 30, 190, 110). After the adjustment below,
    // that is a 160 x 80 rectangle from (30, 30) to (189, 109).
    case TChartZoom::In: out.setCoords(left + dx, top + dy, right - dx, bottom - dy); break;
    case TChartZoom::Out: out.setCoords(left - dx, top - dy, right + dx, bottom + dy); break;
    case TChartZoom::X: out.setCoords(left + dx, top, right - dx, bottom); break;
    case TChartZoom::Y: out.setCoords(left, top + dy, right, bottom - dy); break;
    }
    // setCoords takes the last pixel inside; the plot's right and bottom are one beyond it.
    out.setRight(out.right() - 1);
    out.setBottom(out.bottom() - 1);
    return out;
}

namespace {

void zoomChart(TChart* chart, TChartZoom kind, int percent)
{
    if (!chart || !chart->AnyActiveSeries()) return;
    // Prepare is called before PlotRect is read, as in ChartCommands' zoom functions.
    chart->Prepare();
    chart->ZoomRect(ChartZoomRect(chart->PlotRect(), kind, percent));
}

} // namespace

void ZoomChartIn(TChart* chart, int percent) { zoomChart(chart, TChartZoom::In, percent); }
void ZoomChartOut(TChart* chart, int percent) { zoomChart(chart, TChartZoom::Out, percent); }
void ZoomChartX(TChart* chart, int percent) { zoomChart(chart, TChartZoom::X, percent); }
void ZoomChartY(TChart* chart, int percent) { zoomChart(chart, TChartZoom::Y, percent); }
