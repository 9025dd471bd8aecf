/*
 * Exercises the annotation editor through its own actions, combo boxes and dialogs, checking the
 * resulting text formats, messages and files. Each test gets a fresh TAnnotation and a temporary
 * folder from the fixture, plus a ScriptedDialogs whose shown list records each message box the
 * editor raises. The helpers setText, select and formatAt build the document, place the selection
 * and read formats back. The later tests cover RTF streaming through raw descriptors, printing to
 * PDF, failed writes on a full disk, filtering of pasted content, and the default text size
 * surviving an RTF round trip.
 */
#include "Annotation.h"

#include "Dialogs.h"
#include "FullDiskChecks.h"
#include "IniFile.h"
#include "NextTurn.h"
#include "RtfCodec.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCheckBox>
#include <QDockWidget>
#include <QLineEdit>
#include <QFile>
#include <QMainWindow>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextFrame>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QToolBar>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Shared setup for every annotation test. The editor sits behind a unique_ptr so that a test can
// hand it to a Qt parent that takes ownership.
class AnnotationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The directory is asserted first, so no editor is built when there is nowhere to write
        // the test's files.
        a = std::make_unique<TAnnotation>();
    }
    // Every inserted character gets an explicit point size, 12 unless stated otherwise, so size
    // checks never depend on the editor's default font.
    void setText(const QString& text, double size = 12)
    {
        a->RichEdit1->clear();
        QTextCursor c(a->RichEdit1->document());
        QTextCharFormat f;
        f.setFontPointSize(size);
        c.insertText(text, f);
    }
    // The anchor goes to from and the position to to. from equal to to gives a bare caret, and
    // from greater than to gives a backwards selection.
    void select(int from, int to)
    {
        QTextCursor c = a->RichEdit1->textCursor();
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        a->RichEdit1->setTextCursor(c);
    }
    // QTextCursor::charFormat returns the format of the character before the cursor, hence pos +
    // 1. With "hello", formatAt(2) reads the first 'l'.
    QTextCharFormat formatAt(int pos)
    {
        QTextCursor c(a->RichEdit1->document());
        c.setPosition(pos + 1);
        return c.charFormat();
    }

    // QTemporaryDir deletes the folder and its files when the fixture is destroyed.
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<TAnnotation> a;
};

// Typed sizes outside the allowed range are clamped, with a message, and the box is rewritten.
// Zero and non-numbers change nothing and stay as typed. A number followed by letters keeps only
// its digits: "9pt" becomes 9 both in the box and in the text.
TEST_F(AnnotationTest, SizeBoxBoundsAndIgnoresNonNumbers)
{
    struct Case {
        const char* typed;
        const char* message;
        const char* box;
        double size;
    } cases[] = {{"-5", "The character size must be greater than 1.", "1", 1},
                 {"2000", "The character size must be lesser than 1638.", "1638", 1638},
                 {"1638", nullptr, "1638", 1638},
                 {"17", nullptr, "17", 17},
                 {"0", nullptr, "0", 12},
                 {"abc", nullptr, "abc", 12},
                 {"9pt", nullptr, "9", 9}};
    // Each case starts again from "hello", fully selected and at size 12, with an empty message
    // log, so one case cannot leak into the next.
    for (const Case& c : cases) {
        setText("hello");
        select(0, 5);
        dialogs.shown.clear();
        a->FontSizeComboBox->setEditText(c.typed);
        if (c.message) {
            ASSERT_EQ(dialogs.shown.size(), 1u) << c.typed;
            EXPECT_EQ(dialogs.shown[0].text, c.message);
        } else {
            EXPECT_TRUE(dialogs.shown.empty()) << c.typed;
        }
        EXPECT_EQ(a->FontSizeComboBox->currentText(), c.box);
        // Position 2 lies inside the selection, so it shows whether the typed size was applied (or
        // the 12 kept).
        EXPECT_EQ(formatAt(2).fontPointSize(), c.size) << c.typed;
    }
}

// A raised or lowered character is set at half its size. It is raised by half the original size
// and lowered by a fifth of it. For 13 points that is 6.5 points, offsets 6.5 and -2.6. Toggling
// back must give 13 exactly, not a rounded value.
TEST_F(AnnotationTest, SuperscriptAndSubscriptRestoreTheSizeExactly)
{
    for (double size : {12.0, 13.0, 9.0}) {
        setText("E=mc2", size);
        select(4, 5);
        a->SuperscriptAction->trigger();
        EXPECT_TRUE(a->SuperscriptAction->isChecked());
        EXPECT_EQ(formatAt(4).fontPointSize(), size / 2);
        EXPECT_EQ(Rtf::VerticalOffset(formatAt(4)), size / 2);
        a->SuperscriptAction->trigger();
        EXPECT_EQ(formatAt(4).fontPointSize(), size);
        EXPECT_EQ(Rtf::VerticalOffset(formatAt(4)), 0);

        a->SubscriptAction->trigger();
        EXPECT_TRUE(a->SubscriptAction->isChecked());
        EXPECT_EQ(formatAt(4).fontPointSize(), size / 2);
        // For sizes such as 13 or 9, size / 5 is not exact in binary, so only the lowered offset
        // is compared with a floating-point tolerance.
        EXPECT_DOUBLE_EQ(Rtf::VerticalOffset(formatAt(4)), -size / 5);
        a->SuperscriptAction->trigger();  // from lowered to raised: the text only moves
        EXPECT_TRUE(a->SuperscriptAction->isChecked());
        EXPECT_FALSE(a->SubscriptAction->isChecked());
        EXPECT_EQ(formatAt(4).fontPointSize(), size / 2);
        EXPECT_EQ(Rtf::VerticalOffset(formatAt(4)), size / 2);
        a->SuperscriptAction->trigger();
        EXPECT_EQ(formatAt(4).fontPointSize(), size);
        EXPECT_EQ(Rtf::VerticalOffset(formatAt(4)), 0);
        EXPECT_EQ(formatAt(2).fontPointSize(), size);  // the rest untouched
    }
}

// Bold, italic, underline and a font name are applied to "bold" (positions 6 to 10). Each command
// must emit Changed and leave an undo step.
TEST_F(AnnotationTest, StyleCommandsFollowAndSetTheSelection)
{
    setText("plain bold");
    int changed = 0;
    QObject::connect(a.get(), &TAnnotation::Changed, [&] { ++changed; });
    select(6, 10);
    a->BoldFont->trigger();
    a->ItalicFont->trigger();
    a->UnderlineFont->trigger();
    // The font is added to the list when the system lacks it, so the test does not depend on the
    // installed fonts.
    int at = a->FontNameComboBox->findText("Courier New");
    if (at < 0) {
        a->FontNameComboBox->addItem("Courier New");
        at = a->FontNameComboBox->count() - 1;
    }
    a->FontNameComboBox->setCurrentIndex(at);
    // The change handler is called directly after the index is set, so the chosen name is applied
    // to the selection.
    a->FontNameComboBoxChange();
    EXPECT_GT(changed, 0);
    EXPECT_TRUE(a->EditUndo->isEnabled());
    QTextCharFormat f = formatAt(7);
    EXPECT_EQ(f.fontWeight(), QFont::Bold);
    EXPECT_TRUE(f.fontItalic());
    EXPECT_TRUE(f.fontUnderline());
    EXPECT_EQ(f.fontFamilies().toStringList().value(0), "Courier New");
    EXPECT_FALSE(formatAt(2).fontItalic());

    // The controls follow the caret.
    select(1, 1);
    // A caret inside "plain" shows the unformatted state and the size of 12 set by setText.
    EXPECT_FALSE(a->BoldFont->isChecked());
    EXPECT_EQ(a->FontSizeComboBox->currentText(), "12");
    select(8, 8);
    EXPECT_TRUE(a->BoldFont->isChecked());
    EXPECT_TRUE(a->ItalicFont->isChecked());
    EXPECT_EQ(a->FontNameComboBox->currentText(), "Courier New");

    // Only the last step, the font change, is undone, so position 7 loses Courier New.
    a->EditUndo->trigger();
    EXPECT_NE(formatAt(7).fontFamilies().toStringList().value(0), "Courier New");
}

// The selected "two" seeds the find text. Find Next then starts past the current match, finds
// nothing further, and reports the end of the text. The caret then moves to 0 with no selection,
// and the next search finds "two" again from the start.
TEST_F(AnnotationTest, FindSkipsTheCurrentMatchAndWraps)
{
    setText("one two three");
    select(4, 7);
    a->FindExecute();
    EXPECT_EQ(a->FindDialog->FindEdit()->text(), "two");
    a->FindNextExecute(a->FindDialog);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "End of text reached.");
    EXPECT_EQ(dialogs.shown[0].caption, "Find/Replace");
    EXPECT_EQ(a->RichEdit1->textCursor().position(), 0);
    EXPECT_FALSE(a->RichEdit1->textCursor().hasSelection());
    a->FindNextExecute(a->FindDialog);
    EXPECT_EQ(a->RichEdit1->textCursor().selectedText(), "two");
    EXPECT_EQ(a->RichEdit1->textCursor().selectionStart(), 4);
}

// With match case and whole word both on, "Word" and "WORD" fail on case and "sword" fails as a
// whole word. That leaves only the "word" at 5, and the second search ends with the single
// end-of-text message.
TEST_F(AnnotationTest, FindOptions)
{
    setText("Word word sword WORD");
    a->FindExecute();
    a->FindDialog->FindEdit()->setText("word");
    a->FindDialog->MatchCaseBox()->setChecked(true);
    a->FindDialog->WholeWordBox()->setChecked(true);
    a->RichEdit1->moveCursor(QTextCursor::Start);
    a->FindNextExecute(a->FindDialog);
    EXPECT_EQ(a->RichEdit1->textCursor().selectionStart(), 5);
    a->FindNextExecute(a->FindDialog);
    EXPECT_FALSE(a->RichEdit1->textCursor().hasSelection());
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

TEST_F(AnnotationTest, ReplaceOnlyASelectionThatMatches)
{
    setText("keep this, a and a");
    // The replace dialog must be open before its edit fields can be filled.
    a->ReplaceExecute();
    a->ReplaceDialog->FindEdit()->setText("a");
    a->ReplaceDialog->ReplaceEdit()->setText("b");
    select(0, 4);  // "keep" is no match: it stays, the search moves on to the first "a"
    a->ReplaceOnceExecute();
    EXPECT_EQ(a->RichEdit1->toPlainText(), "keep this, a and a");
    // Position 11 is the first "a" in "keep this, a and a". It becomes the selection, but nothing
    // is replaced yet.
    EXPECT_EQ(a->RichEdit1->textCursor().selectionStart(), 11);
    a->ReplaceOnceExecute();  // now the selection matches
    EXPECT_EQ(a->RichEdit1->toPlainText(), "keep this, b and a");
    EXPECT_EQ(a->RichEdit1->textCursor().selectedText(), "a");
}

// With the caret at 3, only the "a"s at 4 and 6 are doubled. The search runs to the end and
// reports it without wrapping back to the first two.
TEST_F(AnnotationTest, ReplaceAllFromTheMiddle)
{
    setText("a a a a");
    a->ReplaceExecute();
    a->ReplaceDialog->FindEdit()->setText("a");
    a->ReplaceDialog->ReplaceEdit()->setText("aa");
    QTextCursor c = a->RichEdit1->textCursor();
    c.setPosition(3);
    a->RichEdit1->setTextCursor(c);
    a->ReplaceAllExecute();
    EXPECT_EQ(a->RichEdit1->toPlainText(), "a a aa aa");
    EXPECT_EQ(dialogs.lastText(), "End of text reached.");
}

// The editor reads and writes RTF through plain file descriptors, and their results report I/O
// success.
TEST_F(AnnotationTest, StreamsThroughDescriptors)
{
    setText("note");
    QString file = dir.filePath("a.rtf");
    int fd = ::open(QFile::encodeName(file).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(a->WriteRTF(fd));
    ::close(fd);
    EXPECT_FALSE(a->WriteRTF(fd));  // closed: the write fails

    int changed = 0;
    QObject::connect(a.get(), &TAnnotation::Changed, [&] { ++changed; });
    // The counter starts before Clear and the reads, so any Changed signal they emit would show up
    // in changed.
    a->Clear();
    EXPECT_TRUE(a->RichEdit1->document()->isEmpty());
    fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    EXPECT_TRUE(a->ReadRTF(fd));
    ::close(fd);
    EXPECT_EQ(a->RichEdit1->toPlainText(), "note");
    EXPECT_EQ(changed, 0);  // loading is no edit
    EXPECT_FALSE(a->EditUndo->isEnabled());

    // An empty annotation reads as an empty editor.
    QFile(dir.filePath("empty")).open(QIODevice::WriteOnly);
    fd = ::open(QFile::encodeName(dir.filePath("empty")).constData(), O_RDONLY);
    EXPECT_TRUE(a->ReadRTF(fd));
    ::close(fd);
    EXPECT_TRUE(a->RichEdit1->document()->isEmpty());

    // A truncated annotation fails but keeps what it read.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The RTF group is never closed. sizeof cut - 1 leaves out the terminating NUL.
    const char cut[] = "{\\rtf1 partial text";
    ASSERT_EQ(::write(fds[1], cut, sizeof cut - 1), static_cast<ssize_t>(sizeof cut - 1));
    ::close(fds[1]);
    // Closing the write end first means the read sees end of file instead of blocking.
    EXPECT_FALSE(a->ReadRTF(fds[0]));
    ::close(fds[0]);
    EXPECT_EQ(a->RichEdit1->toPlainText(), "partial text");

    // After the failed read the editor still reports typed text as a change.
    a->RichEdit1->textCursor().insertText("x");
    EXPECT_GE(changed, 1);
}

// Bullets toggle a list on and off. Alignment actions are exclusive. The ruler maps points to
// pixels as trunc(points * 4/3) + 4, and the left marker sits at first plus left indent, 45
// points.
TEST_F(AnnotationTest, BulletsAlignmentAndRuler)
{
    setText("para");
    a->Bullets->trigger();
    EXPECT_NE(a->RichEdit1->textCursor().currentList(), nullptr);
    a->Bullets->trigger();
    EXPECT_EQ(a->RichEdit1->textCursor().currentList(), nullptr);

    a->AlignCenter->trigger();
    EXPECT_EQ(a->RichEdit1->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_TRUE(a->AlignCenter->isChecked());
    a->AlignRight->trigger();
    EXPECT_EQ(a->RichEdit1->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_FALSE(a->AlignCenter->isChecked());

    a->resize(600, 300);
    a->show();
    a->SetIndents(30, 15, 10);
    a->RefreshControls();
    EXPECT_EQ(a->FirstIndent(), 30);
    EXPECT_EQ(a->LeftIndent(), 15);
    EXPECT_EQ(a->RightIndent(), 10);
    EXPECT_EQ(a->Ruler->MarkerLeft(TAnnotationRuler::FirstInd), 44);  // trunc(30 * 4/3) + 4
    EXPECT_EQ(a->Ruler->MarkerLeft(TAnnotationRuler::LeftInd), 64);   // trunc(45 * 4/3) + 4

    // Drag the left-indent marker 40 pixels to the right.
    TAnnotationRuler* r = a->Ruler;
    // The drag is pressed at the marker's middle and released 40 pixels to the right. 40 pixels
    // times 3/4 gives the 30 points added to the left indent, while the first indent stays put.
    int start = r->MarkerLeft(TAnnotationRuler::LeftInd);
    r->MarkerDown(TAnnotationRuler::LeftInd, r->MarkerWidth() / 2);
    r->MarkerMove(r->MarkerWidth() / 2 + 40);
    r->MarkerUp(0);
    int moved = r->MarkerLeft(TAnnotationRuler::LeftInd);
    EXPECT_EQ(moved, start + 40);
    EXPECT_EQ(a->FirstIndent(), 30);
    EXPECT_EQ(a->LeftIndent(), 15 + 30);  // 40 pixels are 30 points
    EXPECT_EQ(r->MarkerLeft(TAnnotationRuler::LeftInd), moved);

    // Pressing and releasing a marker without moving it keeps the indent.
    r->MarkerDown(TAnnotationRuler::FirstInd, r->MarkerWidth() / 2);
    r->MarkerUp(0);
    EXPECT_EQ(a->FirstIndent(), 30);
    r->MarkerDown(TAnnotationRuler::RightInd, r->MarkerWidth() / 2);
    r->MarkerUp(0);
    EXPECT_EQ(a->RightIndent(), 10);

    // A marker never leaves the ruler line.
    r->MarkerDown(TAnnotationRuler::FirstInd, -10000);
    r->MarkerUp(0);
    EXPECT_EQ(a->FirstIndent(), 0);
}

// The editor lives in a dock of a main window, so docking state can be saved and restored. Saving
// writes exactly these keys, in this order, to the Annotation section.
TEST_F(AnnotationTest, ProfileKeys)
{
    QMainWindow main;
    auto* dock = new QDockWidget(&main);
    main.addDockWidget(Qt::LeftDockWidgetArea, dock);
    // release hands ownership to the dock through setWidget. The later reset acts on an already
    // empty pointer.
    TAnnotation* w = a.release();
    dock->setWidget(w);
    a.reset();
    TIniFile ini(dir.filePath("p.ini").toStdString());

    w->SaveSettings(ini);
    std::vector<std::string> keys = ini.ReadSection("Annotation");
    std::vector<std::string> expected = {"WindowState", "Visible", "Left", "Top", "Width", "Height",
                                         "LRDockWidth", "TBDockHeight", "UndockWidth", "UndockHeight",
                                         "Dockable", "Toolbar", "Ruler"};
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(ini.ReadBool("Annotation", "Toolbar", false));

    // The loaded values turn the toolbar off, make the window undockable and keep it visible. The
    // Ruler key keeps its saved true.
    ini.WriteBool("Annotation", "Toolbar", false);
    ini.WriteBool("Annotation", "Dockable", false);
    ini.WriteBool("Annotation", "Visible", true);
    w->LoadSettings(ini);
    EXPECT_FALSE(w->ViewToolbar->isChecked());
    EXPECT_TRUE(w->ToolBar1->isHidden());
    EXPECT_TRUE(w->ViewRuler->isChecked());
    EXPECT_FALSE(w->Dockable->isChecked());
    // An undockable window floats and is allowed in no dock area.
    EXPECT_TRUE(dock->isFloating());
    EXPECT_EQ(dock->allowedAreas(), Qt::NoDockWidgetArea);
    EXPECT_FALSE(dock->isHidden());

    int closed = 0;
    QObject::connect(w, &TAnnotation::ClosedWhileDocked, [&] { ++closed; });
    // Re-enabling Dockable opens all areas. Closing the dock while docked must emit
    // ClosedWhileDocked exactly once.
    w->Dockable->trigger();
    EXPECT_EQ(dock->allowedAreas(), Qt::AllDockWidgetAreas);
    dock->setFloating(false);
    dock->close();
    EXPECT_EQ(closed, 1);
}

// PrintTo uses the given title as the printer's document name and writes a real PDF. The header
// and the minimum size show that a page was actually rendered.
TEST_F(AnnotationTest, PrintsToAFile)
{
    setText("printed annotation");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    QString out = dir.filePath("a.pdf");
    printer.setOutputFileName(out);
    a->PrintTo(printer, "Morva - run1.mvx - Annotation");
    EXPECT_EQ(printer.docName(), "Morva - run1.mvx - Annotation");
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.read(4) == "%PDF");
    EXPECT_GT(f.size(), 500);
}

// The text of a printed file, as pdftotext (poppler-utils, installed by scripts/setup) reads it.
QString printedText(const QString& pdf)
{
    // On a timeout or a non-zero exit a marker string is returned, so a contains check on the text
    // fails instead of passing on empty output.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    // The tool answers at once; the bound only ends one that hangs.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) return QStringLiteral("<pdftotext failed>");
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A print to a file that cannot be written whole is told with the system's reason, in a box from
// "Print...": a good PDF of that name stays as it was, under a new name nothing is left, and the
// printer keeps the file the user chose for the next print.
TEST_F(AnnotationTest, APrintToAFileThatCannotBeWrittenWholeIsToldAndChangesNothing)
{
    // A first print into a scratch folder measures how many bytes one page takes. That size is
    // passed to the full-disk check.
    setText("printed annotation");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    QTemporaryDir measure;
    printer.setOutputFileName(measure.filePath("notes.pdf"));
    ASSERT_TRUE(a->PrintTo(printer, "Morva - Annotation"));
    const size_t pageSize = full_disk::FileBytes(measure.filePath("notes.pdf")).size();
    // Each attempt must leave the printer's file name and PDF format unchanged. A print that
    // reports success must also contain the annotation's text.
    full_disk::ExpectToldAndNothingChanged("notes.pdf", pageSize, [&](const QString& name, QString& message) {
        printer.setOutputFileName(name);
        const bool printed = a->PrintTo(printer, "Morva - Annotation", &message);
        EXPECT_EQ(printer.outputFileName(), name);
        EXPECT_EQ(printer.outputFormat(), QPrinter::PdfFormat);
        if (printed) {
            EXPECT_TRUE(printedText(name).contains("printed annotation"));
        }
        return printed;
    });

    // The command shows the failure in a box.
    QTemporaryDir folder;
    const QString pdf = folder.filePath("notes.pdf");
    printer.setOutputFileName(pdf);
    // The Print action uses this printer. It is reset afterwards so the editor keeps no pointer to
    // a printer that goes out of scope at the end of the test.
    a->SetPrinter(&printer);
    const bool accepted = full_disk::PrintedWithTheDialogAcceptedOnAFullDisk([&] { a->PrintAction->trigger(); });
    a->SetPrinter(nullptr);
    EXPECT_TRUE(accepted);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    // The message joins the fixed heading, the chosen path and the system's error text with
    // newlines, and is shown as an error.
    EXPECT_EQ(dialogs.shown[0].text, "File write error:\n" + pdf + "\nNo space left on device");
    EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
    // No partial PDF is left behind in the folder after the failed write.
    EXPECT_EQ(full_disk::FolderEntries(folder.path()), std::vector<std::string>{});
}

} // namespace

namespace {

// Walks every fragment of every block and stops at the first one whose format is an anchor, that
// is, a link.
bool hasAnchors(const QTextDocument& doc)
{
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor()) return true;
    return false;
}

// An image fragment counts only when the document holds a loadable image under its name, so a
// reference without data adds nothing.
int pictureCount(const QTextDocument& doc)
{
    int n = 0;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) {
                QString name = it.fragment().charFormat().toImageFormat().name();
                if (!doc.resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>().isNull()) ++n;
            }
    return n;
}

} // namespace

// The pasted HTML holds a link, a two-row table and an inline PNG. The paste keeps the table's
// text but drops the table frame and the link, and it keeps the picture as real image data.
TEST_F(AnnotationTest, PastesOnlyWhatAProjectKeeps)
{
    QImage dot(2, 2, QImage::Format_RGB32);
    dot.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        dot.save(&buf, "PNG");
    }
    auto* html = new QMimeData;  // the clipboard owns it
    html->setHtml("<p>see <a href=\"https://example.org/pulse\">the pulse</a></p>"
                 "<table><tr><td>fwhm</td><td>84 fs</td></tr><tr><td>shear</td><td>0.25 THz</td></tr></table>"
                 "<p><img src=\"data:image/png;base64," + QString::fromLatin1(png.toBase64()) + "\" width=\"20\" height=\"10\"></p>");
    // The clipboard takes ownership of the mime data.
    QApplication::clipboard()->setMimeData(html);
    ASSERT_TRUE(a->RichEdit1->canPaste());
    a->RichEdit1->paste();
    const QTextDocument& doc = *a->RichEdit1->document();
    const QString text = doc.toPlainText();
    for (const char* part : {"see the pulse", "fwhm", "84 fs", "shear", "0.25 THz"})
        EXPECT_TRUE(text.contains(part)) << part << " in " << text.toStdString();
    EXPECT_TRUE(doc.rootFrame()->childFrames().isEmpty());  // no table
    EXPECT_FALSE(hasAnchors(doc));                           // no link
    EXPECT_EQ(pictureCount(doc), 1);

    // What was pasted is what a save keeps: the picture comes back after a save.
    std::string rtf = a->RTF();
    // The saved RTF embeds the picture as a PNG blip, and a second editor reading that RTF gets
    // the same text and one picture.
    EXPECT_NE(rtf.find("\\pict\\pngblip"), std::string::npos);
    TAnnotation other;
    ASSERT_TRUE(other.SetRTF(rtf));
    EXPECT_EQ(other.RichEdit1->document()->toPlainText(), text);
    EXPECT_EQ(pictureCount(*other.RichEdit1->document()), 1);

    // A picture alone, as a screenshot tool puts it on the clipboard.
    a->Clear();
    // Image data alone, with no HTML, must also paste as one picture that survives the RTF round
    // trip.
    auto* image = new QMimeData;
    image->setImageData(dot);
    QApplication::clipboard()->setMimeData(image);
    ASSERT_TRUE(a->RichEdit1->canPaste());
    a->RichEdit1->paste();
    EXPECT_EQ(pictureCount(*a->RichEdit1->document()), 1);
    TAnnotation again;
    ASSERT_TRUE(again.SetRTF(a->RTF()));
    EXPECT_EQ(pictureCount(*again.RichEdit1->document()), 1);
}

// Text typed with no explicit size takes the editor's default. After an RTF round trip the
// character, resolved against the document's default font, must show 13 pixels.
TEST_F(AnnotationTest, TheDefaultTextSizeSurvivesASave)
{
    a->RichEdit1->insertPlainText("typed in the editor's own size");
    std::string rtf = a->RTF();
    TAnnotation other;
    ASSERT_TRUE(other.SetRTF(rtf));
    QTextCursor c(other.RichEdit1->document());
    c.setPosition(3);
    QFont shown = other.RichEdit1->document()->defaultFont().resolve(c.charFormat().font());
    EXPECT_EQ(shown.pixelSize(), 13) << rtf;
    // Saving the reloaded document gives byte-for-byte the same RTF, so repeated saves do not
    // drift.
    EXPECT_EQ(other.RTF(), rtf);
}
