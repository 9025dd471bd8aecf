#pragma once
#include "Chart.h"

#include <QRect>
#include <QString>
#include <functional>
#include <string>

class QPrinter;
class QWidget;

// The chart commands that work on any chart handed to them: the result chart and the charts of
// the spectra and engineering windows. The main window passes what they need of it in one record.
struct TChartCommandEnv {
    QWidget* parent = nullptr;
    QString projectFileName;  // empty for an unnamed project
    QString caption;          // the main window's caption, heads the print job's title
    bool screenResPrint = false;
    bool copyChartAsBitmap = true;
    // The printer that "Print Setup..." set up; null: the default printer.
    QPrinter* printer = nullptr;
    // The main window's busy indication (status text and hourglass); an hourglass alone when unset.
    std::function<void(const QString&)> beginBusy;
    std::function<void()> endBusy;
};

// The chart exists, has an active series, and some active series shown in the legend has a point.
bool ChartHasData(const TChart* chart);

// The export file's text: "File: ", "Chart: " and one block per active series shown in the legend,
// numbers as printf's %g in the C locale, "\n" line ends, UTF-8, points in the series' own order.
// `head` names what the first line tells: the main window's charts write "File: ", the channel
// windows "Source: ".
std::string ChartASCIIText(const TChart* chart, const QString& projectFileName, const char* head = "File: ");
// Writes the export file (replacing it safely). On failure `error` gets the message to show
// (OutputFileFailure's): "Unable to create:\n" + name, or "File write error:\n" + name and the
// system's reason; a file of that name that existed is left as it was, and no partial file is left.
bool WriteChartASCII(const TChart* chart, const QString& projectFileName, const QString& fileName, QString* error,
                     const char* head = "File: ");
// The "Export ASCII..." command: asks for a file ("Export to ASCII file"), writes it while busy,
// shows a failure in an error box. False when cancelled or failed.
bool ExportChartASCII(TChart* chart, const TChartCommandEnv& env);

// Where a chart goes on a printed page of w x h printer pixels: 10 % margins, and at most 3/4 of
// the printable width high.
QRect PrintPageRect(int w, int h);
// Prints the chart on one page of an already set-up printer (no dialog). On failure the job is
// aborted and `error` says why; a print to a file is put in place whole or not at all
// (PrintToFileJob).
bool PrintChartPage(TChart* chart, QPrinter& printer, const TChartCommandEnv& env, QString* error = nullptr);
// The "Print..." command: the print dialog, then the page; a failure is shown in an error box.
bool PrintChartPage(TChart* chart, const TChartCommandEnv& env);

// The chart as an image of its on-screen size, and as SVG (Qt SVG).
QImage ChartImage(TChart* chart);
QByteArray ChartSvg(TChart* chart);
// "Copy": a PNG bitmap, or an SVG with a PNG beside it for programs that do not read SVG.
void CopyChartImage(TChart* chart, bool asBitmap);

// One zoom step: the plot rectangle (left, top, right, bottom) shrinks (in) or grows (out) by
// (right - left) * 20 / 200 and (bottom - top) * 20 / 200 pixels on each side.
QRect ZoomStepRect(const QRect& plotRect, bool zoomIn);
void ZoomIn(TChart* chart);
void ZoomOut(TChart* chart);
// "Zoom Limits": undo every zoom while the chart shows something.
void ZoomLimits(TChart* chart);
