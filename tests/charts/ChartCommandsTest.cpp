#include "ChartCommands.h"
#include "ChartHelpers.h"
#include "Dialogs.h"
#include "FullDiskChecks.h"
#include "NextTurn.h"
#include "NumText.h"
#include "PresentationFixture.h"
#include "ResultChart.h"
#include "Waiting.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPageSize>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <fstream>
#include <sstream>

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A small time view: four samples of a known pulse, with the transform-limited curve.
struct SmallTimeView {
    std::vector<double> ti{0.0625, 1.0, 0.5, 0.00012345678}, tp{0.5, 1.0, 1.25, -2.0}, ttl{0.1, 1.0, 0.25, 1234567.0};
    TChart chart;
    TResultChart result{&chart};

    SmallTimeView()
    {
        chart.resize(640, 420);
        PresentationInput in;
        in.n = 4;
        in.time_intensity = ti.data();
        in.time_phase = tp.data();
        in.time_tl_intensity = ttl.data();
        in.time_axis.start = -2e-15;
        in.time_axis.step = 1.5e-15;
        in.time_axis.peak_index = 1;
        in.time_axis.fwhm_lo = -1e-15;
        in.time_axis.fwhm_hi = 1e-15;
        result.Options.showTransformLimited = true;
        result.Source = [in] { return in; };
        result.ShowView(ResultView::Time);
    }
};

const char* const kGolden = CHARTS_TEST_DIR "/data/time_view_export.txt";

TEST(ChartExport, TimeViewMatchesGoldenText)
{
    SmallTimeView v;
    EXPECT_EQ(ChartASCIIText(&v.chart, "/data/pulses/run 7.mvx"), ReadText(kGolden));
}

// The export is the same whatever the user's locale and decimal separator are.
TEST(ChartExport, SameTextUnderGermanLocale)
{
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is not generated";
    const QLocale oldQt;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char oldSep = DecimalSeparator();
    SetDecimalSeparator(',');

    SmallTimeView v;
    QTemporaryDir dir;
    const QString name = dir.filePath("export.dat");
    QString error;
    ASSERT_TRUE(WriteChartASCII(&v.chart, "/data/pulses/run 7.mvx", name, &error)) << error.toStdString();
    const std::string written = ReadText(name.toStdString());

    SetDecimalSeparator(oldSep);
    QLocale::setDefault(oldQt);
    std::setlocale(LC_ALL, before.c_str());
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(written, ReadText(kGolden));
}

// A spectrum in nanometres runs from long to short wavelengths; the export keeps that order even
// though the plot keeps its points sorted.
TEST(ChartExport, PointsInTheSeriesOwnOrder)
{
    std::vector<double> si{0.5, 1.0, 0.25}, sp{0.0, 0.1, 0.3};
    PresentationInput in;
    in.n = 3;
    in.spectral_intensity = si.data();
    in.spectral_phase = sp.data();
    in.spectral_axis.start = 370e12;
    in.spectral_axis.step = 5e12;
    in.spectral_axis.peak_index = 1;
    TChart chart;
    TResultChart result(&chart);
    result.Options.specUnits = 2;
    result.Source = [in] { return in; };
    result.ShowView(ResultView::Spectral);
    chart.Prepare();
    EXPECT_EQ(ChartASCIIText(&chart, ""),
              "File: \n\nChart: Spectral-domain E-Field Reconstruction\n\n"
              "Series: Intensity\nWavelength (nm)\tS (a.u.)\n810.25\t0.5\n799.447\t1\n788.928\t0.25\n\n"
              "Series: Phase\nWavelength (nm)\tPhase (rad)\n810.25\t-0.1\n799.447\t0\n788.928\t0.2\n\n");
}

TEST(ChartExport, OnlyDummySeriesMeansNoDataAndHeadersOnly)
{
    TChart chart;
    TResultChart result(&chart);
    EXPECT_FALSE(ChartHasData(&chart));
    EXPECT_FALSE(ChartHasData(nullptr));
    result.DummyLeftSeries->AddXY(0, -0.05);
    result.DummyLeftSeries->AddXY(1, 1.05);
    result.DummyLeftSeries->SetActive(true);
    EXPECT_FALSE(ChartHasData(&chart));
    EXPECT_EQ(ChartASCIIText(&chart, ""), "File: \n\nChart: \n");

    // A series in the legend without points: its two header lines and an empty line.
    result.Series1->SetActive(true);
    result.Series1->SetTitle("Intensity");
    chart.BottomAxis()->SetTitle("Time (fs)");
    chart.LeftAxis()->SetTitle("I (a.u.)");
    EXPECT_FALSE(ChartHasData(&chart));
    EXPECT_EQ(ChartASCIIText(&chart, "p.mvx"), "File: p.mvx\n\nChart: \nSeries: Intensity\nTime (fs)\tI (a.u.)\n\n");
    result.Series1->AddXY(1, 2);
    EXPECT_TRUE(ChartHasData(&chart));
}

TEST(ChartExport, CommandAsksForAFileAndReportsFailures)
{
    SmallTimeView v;
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    TChartCommandEnv env;
    env.projectFileName = "/data/pulses/run 7.mvx";
    int busy = 0;
    QString busyText;
    env.beginBusy = [&](const QString& t) { ++busy, busyText = t; };
    env.endBusy = [&] { --busy; };

    // Cancelled: nothing written, nothing shown.
    EXPECT_FALSE(ExportChartASCII(&v.chart, env));
    EXPECT_TRUE(dialogs.shown.empty());
    ASSERT_EQ(dialogs.fileTitles.size(), 1u);
    EXPECT_EQ(dialogs.fileTitles[0], "Export to ASCII file");

    // A name without extension gets the default one.
    dialogs.fileAnswers.push_back({dir.filePath("pulse")});
    EXPECT_TRUE(ExportChartASCII(&v.chart, env));
    EXPECT_EQ(ReadText(dir.filePath("pulse.DAT").toStdString()), ReadText(kGolden));
    EXPECT_EQ(busyText, "Exporting to ASCII file");
    EXPECT_EQ(busy, 0);

    // The dialog asked about "pulse" only: replacing the existing pulse.DAT is asked here. No shows
    // the dialog again; cancelling it leaves the file as it was.
    const QString dat = dir.filePath("pulse.DAT");
    ASSERT_TRUE(WriteChartASCII(&v.chart, "older", dat, nullptr));
    const std::string older = ReadText(dat.toStdString());
    const size_t shownBefore = dialogs.shown.size();
    dialogs.fileAnswers.push_back({dir.filePath("pulse")});
    dialogs.answers.push_back(mrNo);
    EXPECT_FALSE(ExportChartASCII(&v.chart, env));
    ASSERT_EQ(dialogs.shown.size(), shownBefore + 1);
    EXPECT_EQ(dialogs.shown.back().text, "pulse.DAT already exists.\nDo you want to replace it?");
    EXPECT_EQ(dialogs.shown.back().buttons, mbYesNo);
    EXPECT_EQ(dialogs.fileTitles.size(), 4u) << "No asks for another name";
    EXPECT_EQ(ReadText(dat.toStdString()), older);
    // Yes replaces it.
    dialogs.fileAnswers.push_back({dir.filePath("pulse")});
    dialogs.answers.push_back(mrYes);
    EXPECT_TRUE(ExportChartASCII(&v.chart, env));
    EXPECT_EQ(ReadText(dat.toStdString()), ReadText(kGolden));

    // A folder that does not exist: the file cannot be created.
    const QString bad = dir.filePath("missing/pulse.dat");
    dialogs.fileAnswers.push_back({bad});
    EXPECT_FALSE(ExportChartASCII(&v.chart, env));
    EXPECT_EQ(dialogs.lastText(), "Unable to create:\n" + bad);
    EXPECT_EQ(dialogs.shown.back().type, MsgType::Error);
    EXPECT_EQ(busy, 0);
}

// A chart whose export is far more than any write buffer takes at once: some 20 bytes a point.
struct BigChart {
    TChart chart;
    explicit BigChart(int points)
    {
        chart.SetTitleText("Device:Simulator<0>");
        TChartSeries* s = chart.AddSeries(TSeriesKind::Points, Qt::black);
        s->SetTitle("Counts");
        for (int i = 0; i < points; ++i) s->AddXY(387.304 + i * 1e-3, std::sin(i * 1e-2) * 1e4);
    }
};

// An export that cannot be written whole, small or big, from any window: the main window, the
// spectra and the engineering windows ("Export ASCII..." of ExportChartASCII) and the channel
// windows (ExportChart), is told in an error box with the system's reason. A good export the user
// agreed to replace stays as it was, and under a new name nothing is left.
TEST(ChartExport, AnExportThatCannotBeWrittenWholeIsToldAndChangesNothing)
{
    SmallTimeView small;
    BigChart big(20000);
    ASSERT_GT(ChartASCIIText(&big.chart, "").size(), 256u * 1024);
    const struct {
        const char* window;
        std::function<bool(TChart*, const QString&, ScriptedDialogs&)> exportTo;
    } windows[] = {
        {"main, spectra or engineering window",
         [](TChart* chart, const QString& name, ScriptedDialogs& dialogs) {
             dialogs.fileAnswers.push_back({name});
             TChartCommandEnv env;
             env.projectFileName = "run 7.mvx";
             return ExportChartASCII(chart, env);
         }},
        {"channel window", [](TChart* chart, const QString& name, ScriptedDialogs&) {
             return ExportChart(chart, name, "Device:Simulator<0>");
         }},
    };
    for (const auto& w : windows) {
        for (TChart* chart : {&small.chart, &big.chart}) {
            SCOPED_TRACE(std::string(w.window) + (chart == &big.chart ? ", big" : ", small"));
            const size_t size = ChartASCIIText(chart, "run 7.mvx").size();
            full_disk::ExpectToldAndNothingChanged("pulse.dat", size, [&](const QString& name, QString& message) {
                ScriptedDialogs dialogs;
                const bool written = w.exportTo(chart, name, dialogs);
                EXPECT_EQ(dialogs.shown.size(), written ? 0u : 1u);
                if (!dialogs.shown.empty()) {
                    EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
                    message = dialogs.shown[0].text;
                }
                return written;
            });
        }
    }
}

TEST(ChartPrint, PageRectangle)
{
    EXPECT_EQ(PrintPageRect(4800, 6800), QRect(480, 680, 3840, 2880));
    // landscape: the height limit comes from the page
    EXPECT_EQ(PrintPageRect(6800, 4800), QRect(680, 480, 5440, 3840));
}

// A word on a printed page, as pdftotext finds it (PDF points from the top-left corner).
struct PageWord {
    QString text;
    double xMin, yMin, xMax, yMax;
};

struct PrintedPage {
    double width = 0, height = 0;
    std::vector<PageWord> words;
    QString text() const
    {
        QStringList all;
        for (const PageWord& w : words) all << w.text;
        return all.join(' ');
    }
};

// The words of the first page of a PDF with their boxes (pdftotext from poppler-utils).
PrintedPage ReadPrintedPage(const QString& pdf)
{
    PrintedPage page;
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                                          QStringLiteral("-l"), QStringLiteral("1"), pdf, QStringLiteral("-")});
    // The tool answers at once; the bound only ends one that hangs.
    const int deadline = static_cast<int>(std::chrono::milliseconds(waiting::kDeadline).count());
    if (!p.waitForFinished(deadline) || p.exitCode() != 0) {
        ADD_FAILURE() << "pdftotext (poppler-utils, installed by scripts/setup) failed on " << pdf.toStdString();
        return page;
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    static const QRegularExpression pageRe(QStringLiteral("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\""));
    static const QRegularExpression wordRe(QStringLiteral(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>"));
    const QRegularExpressionMatch m = pageRe.match(out);
    if (m.hasMatch()) page.width = m.captured(1).toDouble(), page.height = m.captured(2).toDouble();
    for (auto it = wordRe.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch w = it.next();
        page.words.push_back({w.captured(5), w.captured(1).toDouble(), w.captured(2).toDouble(), w.captured(3).toDouble(),
                              w.captured(4).toDouble()});
    }
    return page;
}

// What a printed chart must look like: every word inside the print rectangle (10 % margins, at most
// 3/4 of the width high), the text spread over it from the title at the top to the axis title at
// the bottom and the labels at both sides, and no word taller than a line of large print.
void ExpectChartFillsThePrintRectangle(const PrintedPage& page, const QString& what)
{
    ASSERT_GT(page.width, 0) << what.toStdString();
    const double left = page.width * 0.1, top = page.height * 0.1;
    const double w = page.width * 0.8, h = std::min(page.height * 0.8, w * 3 / 4);
    const QString text = page.text();
    for (const char* expected : {"Time-domain E-Field Reconstruction", "Time (fs)", "I (a.u.)", "Phase (rad)"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << what.toStdString() << ": " << expected << " not in "
                                                                << text.toStdString();
    ASSERT_GE(page.words.size(), 12u) << what.toStdString() << ": " << text.toStdString();
    double xMin = 1e9, xMax = -1e9, yMin = 1e9, yMax = -1e9;
    const double slack = 2;  // points: glyph boxes may poke out by a hair
    for (const PageWord& word : page.words) {
        EXPECT_GE(word.xMin, left - slack) << what.toStdString() << ": " << word.text.toStdString();
        EXPECT_LE(word.xMax, left + w + slack) << what.toStdString() << ": " << word.text.toStdString();
        EXPECT_GE(word.yMin, top - slack) << what.toStdString() << ": " << word.text.toStdString();
        EXPECT_LE(word.yMax, top + h + slack) << what.toStdString() << ": " << word.text.toStdString();
        // Axis titles run upwards: the smaller side of the box is the height of the text.
        EXPECT_LT(std::min(word.yMax - word.yMin, word.xMax - word.xMin), 24)
            << what.toStdString() << ": " << word.text.toStdString() << " is huge";
        xMin = std::min(xMin, word.xMin), xMax = std::max(xMax, word.xMax);
        yMin = std::min(yMin, word.yMin), yMax = std::max(yMax, word.yMax);
    }
    EXPECT_LT(xMin, left + 0.1 * w) << what.toStdString();
    EXPECT_GT(xMax, left + 0.9 * w) << what.toStdString();
    EXPECT_LT(yMin, top + 0.1 * h) << what.toStdString();
    EXPECT_GT(yMax, top + 0.85 * h) << what.toStdString();
}

TEST(ChartPrint, ChartFillsThePrintRectangleOfTheSetUpPrinter)
{
    SmallTimeView v;
    QTemporaryDir dir;
    for (bool screenRes : {false, true}) {
        for (QPageLayout::Orientation orientation : {QPageLayout::Portrait, QPageLayout::Landscape}) {
            const QString name = QStringLiteral("%1-%2.pdf").arg(screenRes ? "screen" : "full").arg(int(orientation));
            const QString pdf = dir.filePath(name);
            // The printer as "Print Setup..." leaves it: a full-resolution device, its orientation.
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            printer.setPageSize(QPageSize(QPageSize::A4));
            printer.setPageOrientation(orientation);
            printer.setFullPage(true);
            const int resolution = printer.resolution();
            TChartCommandEnv env;
            env.caption = "Morva";
            env.screenResPrint = screenRes;
            QString error;
            ASSERT_TRUE(PrintChartPage(&v.chart, printer, env, &error)) << error.toStdString();
            EXPECT_EQ(printer.docName(), "Morva - Time-domain E-Field Reconstruction");
            EXPECT_EQ(printer.resolution(), resolution) << "the printer is left as it was set up";
            const PrintedPage page = ReadPrintedPage(pdf);
            if (orientation == QPageLayout::Landscape) EXPECT_GT(page.width, page.height);
            else EXPECT_LT(page.width, page.height);
            ExpectChartFillsThePrintRectangle(page, name);
        }
    }
}

// A print to a file that cannot be written whole is told with the system's reason: a good PDF of
// that name stays as it was, and under a new name nothing is left. The printer keeps the file and
// the format the user chose, and the next print, with room on the disk, puts the page there whole.
TEST(ChartPrint, APrintToAFileThatCannotBeWrittenWholeIsToldAndChangesNothing)
{
    SmallTimeView v;
    TChartCommandEnv env;
    env.caption = "Morva";
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    QTemporaryDir measure;
    printer.setOutputFileName(measure.filePath("page.pdf"));
    ASSERT_TRUE(PrintChartPage(&v.chart, printer, env));
    const size_t pageSize = ReadText(measure.filePath("page.pdf").toStdString()).size();
    full_disk::ExpectToldAndNothingChanged("chart.pdf", pageSize, [&](const QString& name, QString& message) {
        printer.setOutputFileName(name);
        const bool printed = PrintChartPage(&v.chart, printer, env, &message);
        EXPECT_EQ(printer.outputFileName(), name);
        EXPECT_EQ(printer.outputFormat(), QPrinter::PdfFormat);
        if (printed) {
            EXPECT_TRUE(ReadPrintedPage(name).text().contains("Time-domain E-Field Reconstruction"));
        }
        return printed;
    });
}

// A print to a file in a folder that takes no file is refused, naming the file, and leaves nothing.
TEST(ChartPrint, APrintToAFolderThatTakesNoFileIsRefused)
{
    SmallTimeView v;
    QTemporaryDir dir;
    ASSERT_TRUE(QFile(dir.filePath("plain")).open(QIODevice::WriteOnly));
    TChartCommandEnv env;
    env.caption = "Morva";
    for (const char* folder : {"missing", "plain"}) {
        SCOPED_TRACE(folder);
        const QString pdf = dir.filePath(QString(folder) + "/chart.pdf");
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        QString error;
        EXPECT_FALSE(PrintChartPage(&v.chart, printer, env, &error));
        EXPECT_EQ(error, "Unable to create:\n" + pdf);
        EXPECT_EQ(full_disk::FolderEntries(dir.path()), std::vector<std::string>{"plain"});
    }
}

// The "Print..." command of every window that prints a chart tells the failure in a box.
TEST(ChartPrint, ThePrintCommandTellsAFailedPrintToAFileInABox)
{
    SmallTimeView v;
    QTemporaryDir dir;
    const QString pdf = dir.filePath("chart.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    TChartCommandEnv env;
    env.caption = "Morva";
    env.printer = &printer;
    ASSERT_TRUE(PrintChartPage(&v.chart, printer, env));
    const std::string before = ReadText(pdf.toStdString());
    ScriptedDialogs dialogs;
    EXPECT_TRUE(full_disk::PrintedWithTheDialogAcceptedOnAFullDisk([&] { EXPECT_FALSE(PrintChartPage(&v.chart, env)); }));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "File write error:\n" + pdf + "\nNo space left on device");
    EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
    EXPECT_EQ(ReadText(pdf.toStdString()), before);
}

TEST(ChartCopy, BitmapOrVectorWithBitmapBeside)
{
    SmallTimeView v;
    CopyChartImage(&v.chart, true);
    const QMimeData* m = QApplication::clipboard()->mimeData();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->hasImage());
    EXPECT_FALSE(m->hasFormat("image/svg+xml"));

    CopyChartImage(&v.chart, false);
    m = QApplication::clipboard()->mimeData();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->hasImage());
    ASSERT_TRUE(m->hasFormat("image/svg+xml"));
    const QByteArray svg = m->data("image/svg+xml");
    EXPECT_TRUE(svg.contains("<svg"));
    EXPECT_TRUE(svg.contains("Time-domain E-Field Reconstruction"));
}

TEST(ChartZoom, StepOfATenthOnEachSide)
{
    EXPECT_EQ(ZoomStepRect(QRect(10, 20, 501, 300), true), QRect(60, 50, 401, 240));
    EXPECT_EQ(ZoomStepRect(QRect(10, 20, 501, 300), false), QRect(-40, -10, 601, 360));
}

TEST(ChartZoom, ZoomInOutAndLimits)
{
    SmallTimeView v;
    v.chart.Prepare();
    v.chart.replot();
    const double lo = v.chart.BottomAxis()->Minimum(), hi = v.chart.BottomAxis()->Maximum();
    int undone = 0;
    QObject::connect(&v.chart, &TChart::UndoneZoom, [&] { ++undone; });

    ZoomIn(&v.chart);
    EXPECT_TRUE(v.chart.BottomAxis()->IsManualRange());
    const double span = hi - lo;
    const double px = v.chart.PlotRect().width();
    const double cut = (static_cast<int>(px) * 20 / 200) / px * span;
    EXPECT_NEAR(v.chart.BottomAxis()->Minimum(), lo + cut, span * 1e-9);
    EXPECT_NEAR(v.chart.BottomAxis()->Maximum(), hi - cut, span * 1e-9);
    ZoomOut(&v.chart);
    EXPECT_LT(v.chart.BottomAxis()->Minimum(), lo + cut);

    ZoomLimits(&v.chart);
    EXPECT_EQ(undone, 1);
    EXPECT_FALSE(v.chart.BottomAxis()->IsManualRange());
    v.chart.Prepare();
    EXPECT_DOUBLE_EQ(v.chart.BottomAxis()->Minimum(), lo);
    EXPECT_DOUBLE_EQ(v.chart.BottomAxis()->Maximum(), hi);

    // Nothing happens on a chart without active series.
    TChart empty;
    ZoomIn(&empty);
    EXPECT_FALSE(empty.BottomAxis()->IsManualRange());
}

// On screen a zoom is painted in three steps, the ranges moving evenly to the zoomed one.
TEST(ChartZoom, AnimatedInThreeStepsOnScreen)
{
    SmallTimeView v;
    v.chart.show();
    v.chart.replot();
    const double lo = v.chart.BottomAxis()->Minimum(), hi = v.chart.BottomAxis()->Maximum();
    std::vector<std::pair<double, double>> painted;
    QObject::connect(&v.chart, &QCustomPlot::afterReplot, [&] {
        painted.emplace_back(v.chart.BottomAxis()->Minimum(), v.chart.BottomAxis()->Maximum());
    });
    ZoomIn(&v.chart);
    const double tlo = v.chart.BottomAxis()->Minimum(), thi = v.chart.BottomAxis()->Maximum();
    ASSERT_GT(tlo, lo);
    ASSERT_EQ(painted.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(painted[k].first, lo + (tlo - lo) * (k + 1) / 3.0, (hi - lo) * 1e-9) << k;
        EXPECT_NEAR(painted[k].second, hi + (thi - hi) * (k + 1) / 3.0, (hi - lo) * 1e-9) << k;
    }

    // One step: at once.
    v.chart.SetAnimatedZoomSteps(1);
    painted.clear();
    ZoomIn(&v.chart);
    EXPECT_TRUE(painted.empty());
}

void Mouse(TChart& chart, QEvent::Type type, QPoint pos, Qt::KeyboardModifiers mods)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(pos), chart.mapToGlobal(QPointF(pos)), Qt::LeftButton, buttons, mods);
    QApplication::sendEvent(&chart, &e);
}

// Ctrl and a drag zooms to the rectangle, a drag back up and to the left undoes it; Shift and a
// drag moves the ranges with the mouse.
TEST(ChartZoom, MouseZoomAndPan)
{
    SmallTimeView v;
    v.chart.replot();
    const QRect pr = v.chart.PlotRect();
    const double x0 = v.chart.BottomAxis()->Minimum(), x1 = v.chart.BottomAxis()->Maximum();
    int undone = 0;
    QObject::connect(&v.chart, &TChart::UndoneZoom, [&] { ++undone; });

    const QPoint a(pr.left() + pr.width() / 4, pr.top() + 20), b(pr.left() + pr.width() / 2, pr.bottom() - 20);
    const double ax = v.chart.BottomAxis()->CalcPosPoint(a.x()), bx = v.chart.BottomAxis()->CalcPosPoint(b.x());
    Mouse(v.chart, QEvent::MouseButtonPress, a, Qt::ControlModifier);
    Mouse(v.chart, QEvent::MouseMove, b, Qt::ControlModifier);
    Mouse(v.chart, QEvent::MouseButtonRelease, b, Qt::ControlModifier);
    EXPECT_TRUE(v.chart.Zoomed());
    EXPECT_NEAR(v.chart.BottomAxis()->Minimum(), ax, (x1 - x0) * 0.01);
    EXPECT_NEAR(v.chart.BottomAxis()->Maximum(), bx, (x1 - x0) * 0.01);
    v.chart.replot();

    Mouse(v.chart, QEvent::MouseButtonPress, b, Qt::ControlModifier);
    Mouse(v.chart, QEvent::MouseButtonRelease, a, Qt::ControlModifier);
    EXPECT_EQ(undone, 1);
    EXPECT_FALSE(v.chart.BottomAxis()->IsManualRange());
    v.chart.replot();

    const double lo = v.chart.BottomAxis()->Minimum(), hi = v.chart.BottomAxis()->Maximum();
    const double perPixel = (hi - lo) / pr.width();
    Mouse(v.chart, QEvent::MouseButtonPress, QPoint(pr.center().x(), pr.center().y()), Qt::ShiftModifier);
    Mouse(v.chart, QEvent::MouseMove, QPoint(pr.center().x() + 50, pr.center().y()), Qt::ShiftModifier);
    Mouse(v.chart, QEvent::MouseButtonRelease, QPoint(pr.center().x() + 50, pr.center().y()), Qt::ShiftModifier);
    EXPECT_NEAR(v.chart.BottomAxis()->Minimum(), lo - 50 * perPixel, perPixel);
    EXPECT_NEAR(v.chart.BottomAxis()->Maximum(), hi - 50 * perPixel, perPixel);
}

}  // namespace
