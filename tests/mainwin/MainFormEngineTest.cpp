// The main window with the real reconstruction engine: spectra of a known pulse go into the slots
// through the window's own upload, and "Make all" reconstructs them.
#include "NextTurn.h"
#include "MainForm.h"
#include "ReconsEngine.h"
#include "SpiderSynth.h"
#include "SynthUpload.h"

#include "Dialogs.h"
#include "Engineering.h"
#include "FullDisk.h"
#include "Spectra.h"
#include "Waiting.h"
#include "fme.h"
#include "lmvn.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// The PDF tools answer at once; the bound only ends one that hangs.
const int kToolDeadline = static_cast<int>(std::chrono::milliseconds(waiting::kDeadline).count());

class MainFormEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        engine = FmeReconsEngine();
        ASSERT_NE(engine, nullptr);
        TMainForm::Params p;
        p.programPath = (dir.path() + "/morva").toStdString();
        p.engine = engine.get();
        form = std::make_unique<TMainForm>(p);
    }
    void TearDown() override { form.reset(); }

    void SendSpectra(const std::array<spidersynth::Spectrum, 5>& spectra) { UploadSynthesized(*form, spectra); }

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<TReconsEngine> engine;
    std::unique_ptr<TMainForm> form;
};

} // namespace

TEST_F(MainFormEngine, MakeAllWithoutSpectraNamesTheMissingMainSpectrum)
{
    form->Action("ReconsProcessAction")->trigger();
    EXPECT_EQ(form->StatusText(), "Undefined main spectrum.");
    EXPECT_EQ(dialogs.lastText(), "Undefined main spectrum.");
    form->UpdateActions();
    EXPECT_FALSE(form->Action("FilePrintAction")->isEnabled());
}

// The view switches of the tool bar on a project without spectra show the empty view and nothing
// else; once a spectrum is in, a switch makes the view and tells what keeps it from being made.
TEST_F(MainFormEngine, SwitchingTheViewWithoutSpectraShowsTheEmptyViewWithoutAWord)
{
    form->show();
    QToolBar* bar = form->ToolBar("ViewToolBar");
    ASSERT_NE(bar, nullptr);
    const auto click = [&](const char* action) {
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(form->Action(action)));
        ASSERT_NE(button, nullptr) << action;
        button->click();
        EXPECT_TRUE(form->Action(action)->isChecked()) << action;
    };
    const char* const views[] = {"ViewSpectralAction", "ViewACFAction", "ViewTimeAction", "ViewSpectralAction"};
    for (const char* v : views) {
        SCOPED_TRACE(v);
        ASSERT_NO_FATAL_FAILURE(click(v));
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
        EXPECT_FALSE(form->ChartHasData());
        EXPECT_EQ(form->StatusText(), "");
    }

    // A pulse made, then File > New: the project is empty again, and so is every view.
    SendSpectra(spidersynth::Synthesize(spidersynth::Pulse(), spidersynth::Interferometer(), spidersynth::Sampling()));
    form->Action("ReconsProcessAction")->trigger();
    ASSERT_TRUE(form->ChartHasData());
    dialogs.answers.push_back(mrNo);  // the changed project is not saved
    form->Action("FileNewAction")->trigger();
    dialogs.shown.clear();
    for (const char* v : views) {
        SCOPED_TRACE(std::string("after New: ") + v);
        ASSERT_NO_FATAL_FAILURE(click(v));
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
        EXPECT_FALSE(form->ChartHasData());
    }

    // With the signal alone the view is made, and the missing main spectrum is told.
    const auto spectra = spidersynth::Synthesize(spidersynth::Pulse(), spidersynth::Interferometer(), spidersynth::Sampling());
    lmvn_data rec;
    lmvn_init(&rec, 1);
    rec.x_type = spectra[4].domain;
    rec.x_mode = 1;
    rec.n_samples = static_cast<int>(spectra[4].x.size());
    rec.x_scale.x = static_cast<double*>(std::malloc(spectra[4].x.size() * sizeof(double)));
    rec.y = static_cast<double*>(std::malloc(spectra[4].y.size() * sizeof(double)));
    std::memcpy(rec.x_scale.x, spectra[4].x.data(), spectra[4].x.size() * sizeof(double));
    std::memcpy(rec.y, spectra[4].y.data(), spectra[4].y.size() * sizeof(double));
    form->ReceiveSpectrum(&rec, 4);
    lmvn_free(&rec, 1);
    dialogs.shown.clear();
    ASSERT_NO_FATAL_FAILURE(click("ViewACFAction"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Undefined main spectrum.");
    EXPECT_EQ(form->StatusText(), "Undefined main spectrum.");
}

TEST_F(MainFormEngine, MakeAllReconstructsUploadedSpectra)
{
    spidersynth::Pulse pulse;
    pulse.gdd_s2 = 2000e-30;
    spidersynth::Sampling sampling;
    sampling.domain = 0;
    form->AutoMakeAll = false;
    form->ShowMakeErrorDlg = true;
    SendSpectra(spidersynth::Synthesize(pulse, spidersynth::Interferometer(), sampling));
    EXPECT_EQ(form->ModifiedText(), "Modified*");
    for (int slot = 0; slot < 5; ++slot) EXPECT_NE(fme_get_spec(slot), nullptr) << slot;
    dialogs.shown.clear();

    form->Action("ReconsProcessAction")->trigger();
    EXPECT_EQ(form->StatusText(), "Done");
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    form->UpdateActions();
    EXPECT_TRUE(form->ChartHasData());
    for (const char* n : {"FilePrintAction", "EditCopyAction", "ExportASCIIAction"})
        EXPECT_TRUE(form->Action(n)->isEnabled()) << n;
}

// "Print..." prints on the printer that "Print Setup..." prepared (here a landscape PDF file).
TEST_F(MainFormEngine, PrintUsesThePrinterOfPrintSetup)
{
    form->show();
    QApplication::processEvents();
    SendSpectra(spidersynth::Synthesize(spidersynth::Pulse(), spidersynth::Interferometer(), spidersynth::Sampling()));
    form->Action("ReconsProcessAction")->trigger();
    ASSERT_TRUE(form->ChartHasData());
    QPrinter* printer = form->Printer();
    ASSERT_NE(printer, nullptr);
    const QString pdf = dir.filePath("page.pdf");
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(pdf);
    printer->setPageOrientation(QPageLayout::Landscape);
    bool accepted = false;
    const NextTurn whenShown([&] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            accepted = true;
            d->accept();
        }
    });
    form->UpdateActions();
    form->Action("FilePrintAction")->trigger();
    ASSERT_TRUE(accepted) << "no print dialog";
    QProcess p;
    p.start("pdfinfo", {pdf});
    ASSERT_TRUE(p.waitForFinished(kToolDeadline));
    const QString info = QString::fromUtf8(p.readAllStandardOutput());
    const QRegularExpressionMatch m = QRegularExpression("Page size: +([0-9.]+) x ([0-9.]+)").match(info);
    ASSERT_TRUE(m.hasMatch()) << info.toStdString();
    EXPECT_GT(m.captured(1).toDouble(), m.captured(2).toDouble()) << "landscape";
    p.start("pdftotext", {pdf, "-"});
    ASSERT_TRUE(p.waitForFinished(kToolDeadline));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(text.contains("Time-domain E-Field Reconstruction")) << text.toStdString();
    EXPECT_TRUE(text.contains("Time (fs)")) << text.toStdString();
}

// Every window's "Export ASCII..." and "Print..." of a chart (the main window's, the spectra
// window's and the engineering window's) tells a file it cannot write whole with the system's
// reason, and leaves the good file of that name as it was.
TEST_F(MainFormEngine, EveryWindowTellsAnExportOrAPrintItCannotWriteWhole)
{
    form->EngineeringMode = true;
    form->show();
    SendSpectra(spidersynth::Synthesize(spidersynth::Pulse(), spidersynth::Interferometer(), spidersynth::Sampling()));
    form->Action("ReconsProcessAction")->trigger();
    ASSERT_TRUE(form->ChartHasData());
    form->Action("ViewSpectraAction")->trigger();
    form->Action("ViewEngAction")->trigger();
    const auto engineering = [&](const char* text) -> QAction* {
        for (QAction* a : form->Engineering->Menus[TEngineering::ReconsPage]->actions())
            if (a->text() == text) return a;
        return nullptr;
    };
    QPrinter* printer = form->Printer();
    ASSERT_NE(printer, nullptr);
    printer->setOutputFormat(QPrinter::PdfFormat);
    const struct {
        const char* what;
        QAction* action;
        bool print;
    } commands[] = {
        {"main window, export", form->Action("ExportASCIIAction"), false},
        {"main window, print", form->Action("FilePrintAction"), true},
        {"spectra window, export", form->Spectra->ExportAction, false},
        {"spectra window, print", form->Spectra->PrintAction, true},
        {"engineering window, export", engineering("Export ASCII..."), false},
        {"engineering window, print", engineering("Print chart..."), true},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.action, nullptr);
        const QString name = dir.filePath(c.print ? "chart.pdf" : "chart.dat");
        const bool accept = c.print;
        bool accepted = false;
        const auto run = [&] {
            // The print dialog takes the printer as "Print Setup..." left it, printing to the file.
            const NextTurn whenShown([&] {
                if (!accept) return;
                auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                ASSERT_NE(d, nullptr);
                accepted = true;
                d->accept();
            });
            if (c.print)
                printer->setOutputFileName(name);
            else
                dialogs.fileAnswers.push_back({name});
            form->UpdateActions();
            c.action->trigger();
        };
        dialogs.shown.clear();
        ASSERT_NO_FATAL_FAILURE(run());
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
        std::ifstream written(name.toStdString(), std::ios::binary);
        const std::string before((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        ASSERT_EQ(before.compare(0, c.print ? 5 : 6, c.print ? "%PDF-" : "File: "), 0) << before.substr(0, 40);
        {
            const full_disk::FullDisk disk(full_disk::FullAt::Flush);
            ASSERT_NO_FATAL_FAILURE(run());
        }
        EXPECT_EQ(accepted, c.print);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, "File write error:\n" + name + "\nNo space left on device");
        std::ifstream after(name.toStdString(), std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), before);
    }
}

#include "ProjectFile.h"

#include <fstream>

TEST_F(MainFormEngine, BatchRunReadsTheProjectAndMakesAll)
{
    spidersynth::Sampling sampling;
    sampling.domain = 0;
    SendSpectra(spidersynth::Synthesize(spidersynth::Pulse(), spidersynth::Interferometer(), sampling));
    QString project = dir.path() + "/pulse.mvx";
    ASSERT_TRUE(form->Project->WriteProjectFile(project));
    form.reset();

    TMainForm::Params p;
    p.programPath = (dir.path() + "/morva").toStdString();
    p.engine = engine.get();
    p.arguments = QStringList{"-P", project};
    dialogs.shown.clear();
    form = std::make_unique<TMainForm>(p);
    EXPECT_FALSE(form->EndRequested()) << dialogs.lastText().toStdString();
    EXPECT_EQ(form->StatusText(), "Done");
    EXPECT_EQ(form->windowTitle(), "Morva - pulse.mvx");
    EXPECT_EQ(form->ModifiedText(), "");
    EXPECT_TRUE(form->ChartHasData());
    form.reset();

    // A file that is no project ends the program after the reader's message.
    QString junk = dir.path() + "/junk.mvx";
    std::ofstream(junk.toStdString()) << "not a project";
    p.arguments = QStringList{junk};
    dialogs.shown.clear();
    form = std::make_unique<TMainForm>(p);
    EXPECT_TRUE(form->EndRequested());
    EXPECT_NE(form->ExitStatus(), 0);
    EXPECT_EQ(dialogs.lastText(), "Invalid file format.");
}

#include "ImportASCII.h"

#include <QListWidget>
#include <QPushButton>
#include <QTimer>

TEST_F(MainFormEngine, ImportedTextFilesGoIntoTheSlotsInUseAndAreReconstructed)
{
    // The default mode takes the delay from the reference and the shear from the stretcher: the
    // import asks for the main, reference and signal spectra only.
    ASSERT_EQ(form->GetSlotNames(), (QStringList{"Main", "", "", "Reference", "Signal"}));
    auto spectra = spidersynth::Synthesize(spidersynth::Pulse(), spidersynth::Interferometer(), spidersynth::Sampling());
    QStringList files;
    for (int slot : {0, 3, 4}) {
        QString name = dir.path() + QString("/slot%1.txt").arg(slot);
        std::string text = spidersynth::FormatImportText(spectra[slot], "synthetic");
        std::string crlf;
        for (char c : text) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        std::ofstream(name.toStdString(), std::ios::binary) << crlf;
        files << name;
    }
    for (const QString& f : files) dialogs.fileAnswers.push_back({f});

    TImportASCII importWindow;
    form->ImportASCII = &importWindow;
    form->UpdateActions();
    ASSERT_TRUE(form->Action("ReconsGetSpectraAction")->isEnabled());
    const NextTurn whenShown([&] {
        // As the user does: select every entry and press "Load", one file each.
        importWindow.SpectraLB->selectAll();
        importWindow.LoadButton->click();
        // "Done" is offered once something is loaded; never leave the window open.
        EXPECT_TRUE(importWindow.DoneButton->isEnabled());
        if (importWindow.DoneButton->isEnabled())
            importWindow.DoneButton->click();
        else
            importWindow.reject();
    });
    form->Action("ReconsGetSpectraAction")->trigger();

    for (int slot : {0, 3, 4}) EXPECT_NE(fme_get_spec(slot), nullptr) << slot;
    for (int slot : {1, 2}) EXPECT_EQ(fme_get_spec(slot), nullptr) << slot;
    for (int slot = 0; slot < TMainForm::SlotCount; ++slot)
        EXPECT_STREQ(form->SourceSpectra[slot].name, TMainForm::SlotNames[slot]);
    EXPECT_EQ(form->ModifiedText(), "Modified*");
    // Without automatic make-all the current (time) view is made and drawn.
    EXPECT_EQ(form->StatusText(), "Done") << dialogs.lastText().toStdString();
    EXPECT_TRUE(form->ChartHasData());
    form->ImportASCII = nullptr;
}

#include "ChartPicture.h"
#include "LiveSpectra.h"

// A live run sends the same pulse again and again with fresh detector noise, and the chart follows
// it on a grid that the noise does not move. File > Save As keeps what the chart shows: after
// File > New and File > Open of the file the chart shows it again, point for point.
TEST_F(MainFormEngine, ALiveResultSavedReopensAsItWasShown)
{
    spidersynth::LiveSpectra live;
    form->AutoMakeAll = true;
    for (int update = 0; update < 12; ++update) {
        SendSpectra(live.Next());
        ASSERT_EQ(form->StatusText(), "Done") << update;
        // Until the first signal spectrum arrived, nothing could be made.
        if (update == 0) dialogs.shown.clear();
    }
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();

    ExpectSavedPictureReopens(*form, dialogs, dir.filePath("live.mvx"));
}
