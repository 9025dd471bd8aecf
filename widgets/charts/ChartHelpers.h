#pragma once
// Marks drawn over a chart (a width with arrow heads, a position line with its labels) and the
// chart's export, print, copy and zoom as the channel windows use them.
//
// The drawing functions paint in chart pixels with the painter the chart hands to its after-draw
// hook (or to an overlay layer of its own), so the same marks appear on screen, in printouts and in
// copies. A mark that moves with the mouse is drawn on a layer that is repainted alone; nothing is
// drawn twice to erase it.
#include "Chart.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPen>
#include <QString>
#include <QStringList>

class QPainter;

// "# ##0.##" trimmed, then " " + units when units is not empty.
QString MarkerNumberText(double value, const QString& units);

// A horizontal double arrow from x1 to x2 (x1 the smaller) at height y on the bottom and left
// axes, labelled with the width x2 - x1. An end outside the plot is clipped there and gets no
// arrow head; nothing is drawn when the level is outside the plot or the arrow misses it.
void DrawWidthMarker(TChart* chart, QPainter* painter, double x1, double x2, double y, int arrowLength,
                     int arrowHalfWidth, const QString& units, const QPen& pen, const QFont& font,
                     const QColor& backColor);

// A vertical line from the bottom of the plot up to y at x (up to the top when y is above it),
// labelled with x at its foot. Nothing when x is outside the plot or y below it.
void DrawPositionMarker(TChart* chart, QPainter* painter, double x, double y, const QString& units, const QPen& pen,
                        const QFont& font);

// DrawPositionMarker with options: other axes (null: bottom and left), a line over the whole
// height, a text block below the top end of the line and one above its foot ("%" alone stands for
// the number x with units), on a box of backColor unless transparent.
void DrawPositionMarkerEx(TChart* chart, QPainter* painter, double x, double y, const QString& units,
                          const QPen& pen, const QFont& font, bool fullHeight, TChartAxis* hAxis, TChartAxis* vAxis,
                          const QString& upperText, const QString& lowerText, const QColor& backColor,
                          bool transparent);

// A block of text lines: as wide as the widest line + 4, as high as the lines (each the height of
// the tallest) + 4, a frame in the pen colour, lines at (2, 2 + i x line height). A null image for
// no lines.
QImage RenderTextBitmap(const QStringList& lines, const QFont& font, const QColor& textColor, const QColor& backColor,
                        bool transparent);

// Some series shown in the legend is active and has a point.
bool IsChartHasData(const TChart* chart);

// Writes the chart's series to a text file headed "Source: " + source, as WriteChartASCII does.
// Failures are shown in an error box ("Unable to create:\n" + the name, or "File write error:\n" +
// the name and the system's reason); false then.
bool ExportChart(TChart* chart, const QString& fileName, const QString& source);

// Prints the chart on one page after the print dialog; the job's title is `title`, followed by
// " - " and the first line of the chart's title when it has one.
bool PrintChart(TChart* chart, const QString& title, bool screenProportional, QWidget* parent = nullptr);

// The chart to the clipboard as a bitmap or as a picture (SVG with a bitmap beside it).
void CopyChart(TChart* chart, bool asBitmap);

// The rectangle a zoom by `percent` hands to the chart: the plot rectangle (L, T, R, B) shrunk
// (in, X, Y) or grown (out) by (R - L) * percent / 200 and (B - T) * percent / 200 in whole pixels.
enum class TChartZoom { In, Out, X, Y };
QRect ChartZoomRect(const QRect& plotRect, TChartZoom kind, int percent);
void ZoomChartIn(TChart* chart, int percent);
void ZoomChartOut(TChart* chart, int percent);
void ZoomChartX(TChart* chart, int percent);
void ZoomChartY(TChart* chart, int percent);
