/*
 * Turns a chart into a tab-separated text export, a printed page, a PNG image or an SVG, and steps
 * its zoom. Every command returns early when handed a null chart. Export runs from
 * ExportChartASCII, which asks for a file name, through WriteChartASCII, which builds the text
 * with ChartASCIIText and hands it to WriteFileAtomically. Printing runs from the dialog overload
 * of PrintChartPage into the overload that draws the page; that overload sets the printer's
 * resolution to the chart's screen resolution and puts the old value back afterwards. ChartHasData
 * and ChartASCIIText decide which series count with the same Exported test.
 */
#include "ChartCommands.h"

#include "BusyScope.h"
#include "ChartHelpers.h"
#include "Dialogs.h"
#include "OutputFiles.h"
#include "SafeFile.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSvgGenerator>
#include <charconv>

namespace {

// A series counts only when it is active and shown in the legend. ChartHasData and ChartASCIIText
// both use this test, so a chart has data exactly when a series with points would be written.
bool Exported(const TChartSeries* s) { return s->Active() && s->ShowInLegend(); }

// printf's "%g" (six significant digits) whatever the process's locale is.
void AppendG(std::string& out, double v)
{
    char buf[64];
    // to_chars does not use the locale, so 1234567.0 always gives "1.23457e+06" and 0.5 gives
    // "0.5". Six significant digits always fit in 64 characters.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    out.append(buf, r.ptr);
}

}  // namespace

bool ChartHasData(const TChart* chart)
{
    // AnyActiveSeries is only a fast exit. The loop is still needed, because an active series may
    // be hidden from the legend or may have no points.
    if (!chart || !chart->AnyActiveSeries()) return false;
    for (int i = 0; i < chart->SeriesCount(); ++i) {
        const TChartSeries* s = chart->Series(i);
        if (Exported(s) && s->Count() > 0) return true;
    }
    return false;
}

std::string ChartASCIIText(const TChart* chart, const QString& projectFileName, const char* head)
{
    std::string out;
    if (!chart) return out;
    // head is placed directly before the name. An unnamed project therefore gives a line holding
    // only "File: ".
    out += head + projectFileName.toStdString() + "\n\n";
    out += "Chart: ";
    // The first title line follows "Chart: " and each further line stands on its own. A chart with
    // no title leaves "Chart: " followed by the blank line.
    for (const QString& line : chart->TitleLines()) out += line.toStdString() + "\n";
    out += "\n";
    for (int i = 0; i < chart->SeriesCount(); ++i) {
        const TChartSeries* s = chart->Series(i);
        if (!Exported(s)) continue;
        out += "Series: " + s->Title().toStdString() + "\n";
        // These are the tab-separated column heads. A series with no horizontal or vertical axis
        // gets an empty head on that side.
        out += (s->HorizAxis() ? s->HorizAxis()->Title().toStdString() : std::string()) + "\t" +
               (s->VertAxis() ? s->VertAxis()->Title().toStdString() : std::string()) + "\n";
        const auto& xs = s->XValues();
        const auto& ys = s->YValues();
        // Reserves about 24 characters per point: two %g numbers, a tab and a newline.
        out.reserve(out.size() + xs.size() * 24);
        // Points are read in pairs by index k. YValues must hold at least as many entries as
        // XValues.
        for (size_t k = 0; k < xs.size(); ++k) {
            AppendG(out, xs[k]);
            out += '\t';
            AppendG(out, ys[k]);
            out += '\n';
        }
        out += "\n";
    }
    return out;
}

bool WriteChartASCII(const TChart* chart, const QString& projectFileName, const QString& fileName, QString* error,
                     const char* head)
{
    // Written beside the target and renamed over it only once every byte is on the disk: a failed
    // flush at the end (a full disk) leaves the file as it was.
    if (WriteFileAtomically(QFile::encodeName(fileName).toStdString(), ChartASCIIText(chart, projectFileName, head)))
        return true;
    // errno is read right after WriteFileAtomically fails, so no other call may come in between.
    // OutputFileFailure turns it into the message that is shown.
    if (error) *error = OutputFileFailure(fileName, errno);
    return false;
}

bool ExportChartASCII(TChart* chart, const TChartCommandEnv& env)
{
    if (!chart) return false;
    const QString name =
        PromptSaveFileWithExtension(env.parent, QStringLiteral("Export to ASCII file"), QString(),
                                    QStringLiteral("ASCII Data Files (*.dat *.DAT);;All files (*)"), QStringLiteral("DAT"));
    if (name.isEmpty()) return false;
    QString error;
    bool ok;
    {
        // The inner braces end the busy indication before ShowError runs, so the error box does
        // not appear under the hourglass.
        BusyScope busy(QStringLiteral("Exporting to ASCII file"), env.beginBusy, env.endBusy);
        ok = WriteChartASCII(chart, env.projectFileName, name, &error);
    }
    if (!ok) ShowError(error, env.parent);
    return ok;
}

QRect PrintPageRect(int w, int h)
{
    // Example: a 1000 x 800 page gives mx 100, my 80 and pw 800. ph is min(640, 600) = 600, so the
    // result is QRect(100, 80, 800, 600).
    const int mx = w / 10;  // 10 % margins, whole pixels
    const int my = h / 10;
    const int pw = w - 2 * mx;
    const int ph = std::min(h - 2 * my, pw * 3 / 4);
    return QRect(mx, my, pw, ph);
}

bool PrintChartPage(TChart* chart, QPrinter& printer, const TChartCommandEnv& env, QString* error)
{
    if (!chart) return false;
    // A busy indication without the env's callbacks and with no status text.
    BusyScope busy{QString()};
    QString title = env.caption;
    const QStringList lines = chart->TitleLines();
    if (!lines.isEmpty()) title += QStringLiteral(" - ") + lines.first();
    printer.setDocName(title);

    // The page is laid out in the screen's units, at which the chart measures its text; the job
    // is still drawn as vectors, so nothing is lost on paper. The printer keeps its own resolution
    // for later jobs.
    const int resolution = printer.resolution();
    // Every branch below falls through to the restore at the end, so the printer keeps its own
    // resolution whether or not the job succeeds.
    printer.setResolution(chart->ScreenDpi());
    bool ok = false;
    PrintToFileJob job(printer);
    QCPPainter painter;
    // When Ready fails it has already filled error itself. ok stays false and neither the painter
    // nor the printer is touched.
    if (!job.Ready(error)) {
        // Nothing was started.
    } else if (painter.begin(&printer)) {
        const QRect target = PrintPageRect(printer.width(), printer.height());
        chart->DrawTo(&painter, target, env.screenResPrint);
        ok = painter.end();
        if (!ok && error) *error = QStringLiteral("Printing failed.");
        // Finish runs only when end succeeded, because of the short-circuit &&. A failed end
        // therefore keeps the "Printing failed." message.
        ok = ok && job.Finish(error);
    } else {
        // The painter could not start on the printer, so the job is aborted before the resolution
        // is restored.
        printer.abort();
        if (error) *error = QStringLiteral("Unable to start printing.");
    }
    printer.setResolution(resolution);
    return ok;
}

bool PrintChartPage(TChart* chart, const TChartCommandEnv& env)
{
    if (!chart) return false;
    QPrinter own(QPrinter::HighResolution);
    // When env.printer is set, its print-setup settings are used and the dialog's changes stay on
    // it. Otherwise a high-resolution printer is used that lasts only for this call.
    QPrinter& printer = env.printer ? *env.printer : own;
    QPrintDialog dialog(&printer, env.parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    QString error;
    if (!PrintChartPage(chart, printer, env, &error)) {
        ShowError(error, env.parent);
        return false;
    }
    return true;
}

QImage ChartImage(TChart* chart)
{
    if (!chart) return QImage();
    // Prepare is called before rendering, as the zoom functions do before reading PlotRect. The
    // image has the chart's on-screen width and height.
    chart->Prepare();
    return chart->toPixmap(chart->width(), chart->height()).toImage();
}

QByteArray ChartSvg(TChart* chart)
{
    QByteArray data;
    if (!chart) return data;
    // The buffer writes straight into data. painter.end() below finishes the SVG output before
    // data is returned.
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setResolution(chart->ScreenDpi());
    svg.setSize(chart->size());
    // The view box equals the size, so one SVG unit is one chart pixel.
    svg.setViewBox(QRect(QPoint(0, 0), chart->size()));
    svg.setTitle(chart->TitleLines().join(' '));
    QCPPainter painter(&svg);
    chart->DrawTo(&painter, QRect(QPoint(0, 0), chart->size()), true);
    painter.end();
    return data;
}

void CopyChartImage(TChart* chart, bool asBitmap)
{
    if (!chart) return;
    // setMimeData hands ownership of this object to the clipboard, which is why it is created with
    // new.
    auto* mime = new QMimeData;
    const QImage image = ChartImage(chart);
    mime->setImageData(image);
    // The bitmap is always set. The SVG is added beside it only when asBitmap is false.
    if (!asBitmap) mime->setData(QStringLiteral("image/svg+xml"), ChartSvg(chart));
    QApplication::clipboard()->setMimeData(mime);
}

QRect ZoomStepRect(const QRect& r, bool zoomIn)
{
    // A fixed 20 percent step. A 200-pixel-wide plot loses or gains 20 pixels on each side.
    return ChartZoomRect(r, zoomIn ? TChartZoom::In : TChartZoom::Out, 20);
}

void ZoomIn(TChart* chart)
{
    // Does nothing when the chart has no active series. Prepare comes before PlotRect so that the
    // rectangle is read after it.
    if (!chart || !chart->AnyActiveSeries()) return;
    chart->Prepare();
    chart->ZoomRect(ZoomStepRect(chart->PlotRect(), true));
}

void ZoomOut(TChart* chart)
{
    if (!chart || !chart->AnyActiveSeries()) return;
    chart->Prepare();
    chart->ZoomRect(ZoomStepRect(chart->PlotRect(), false));
}

void ZoomLimits(TChart* chart)
{
    // UndoZoom is called only when some series is active.
    if (chart && chart->AnyActiveSeries()) chart->UndoZoom();
}
