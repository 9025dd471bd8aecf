#include "Chart.h"
#include "Dialogs.h"
#include "ImportASCII.h"
#include "IniFile.h"
#include "NumText.h"
#include "SpImpFormats.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

namespace {

struct ImportFixture : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<TIniFile> profile;
    ScriptedDialogs dialogs;
    TImportASCII window;
    lmvn_data records[2];
    QColor colours[2] = {Qt::black, Qt::green};

    ImportFixture()
    {
        profile = std::make_unique<TIniFile>(dir.filePath("morva.ini").toStdString());
        lmvn_init(records, 2);
        records[0].name = "Main";
        records[1].name = "Signal";
    }
    ~ImportFixture() override
    {
        window.DoneImportRequest();
        lmvn_free(records, 2);
    }

    QString File(const char* name, const QByteArray& text)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }

    void Open() { ASSERT_TRUE(window.InitImportRequest(2, records, colours, profile.get(), "Lumivane.ASCII.Import")); }

    void Select(std::initializer_list<int> rows)
    {
        window.SpectraLB->clearSelection();
        for (int r : rows) window.SpectraLB->item(r)->setSelected(true);
    }

    bool Load(int i, const QString& path)
    {
        dialogs.fileAnswers.push_back({path});
        return window.LoadSpectrum(i);
    }
};

TEST_F(ImportFixture, RefusesARequestItCannotServe)
{
    EXPECT_FALSE(window.InitImportRequest(0, records, colours, profile.get(), "R"));
    EXPECT_FALSE(window.InitImportRequest(2, nullptr, colours, profile.get(), "R"));
    EXPECT_FALSE(window.InitImportRequest(2, records, nullptr, profile.get(), "R"));
    EXPECT_EQ(window.RecordCount(), 0);
    // A profile record that cannot be a format fails the whole request.
    profile->WriteString("R.Formats", "Signal", "1 0 3 1 0 0 4 0 0 1e-09");
    EXPECT_FALSE(window.InitImportRequest(2, records, colours, profile.get(), "R"));
    EXPECT_EQ(dialogs.lastText(), "Invalid import format\nfor Signal spectrum.\n");
    EXPECT_EQ(window.SpectraLB->count(), 0);
}

TEST_F(ImportFixture, LoadsWindowsLineEndsAndKeepsTheComment)
{
    Open();
    EXPECT_EQ(window.SpectraLB->count(), 2);
    EXPECT_FALSE(window.DoneButton->isEnabled());
    EXPECT_FALSE(window.ClearButton->isEnabled());
    EXPECT_TRUE(window.LoadButton->isEnabled());

    const QString path = File("main.txt", "Pulse A, 800 nm\r\nno header\r\n\r\n1 800 10\r\n2 801 20\r\n3 802.5 15\r\n");
    ASSERT_TRUE(Load(0, path));
    EXPECT_EQ(dialogs.fileTitles.back(), "Load Main Spectrum");
    ASSERT_EQ(records[0].n_samples, 3);
    EXPECT_EQ(records[0].x_type, 1);
    EXPECT_DOUBLE_EQ(lmvn_getx(&records[0], 1, 2), 802.5e-9);
    EXPECT_DOUBLE_EQ(records[0].y[1], 20);
    EXPECT_STREQ(records[0].comment, "Pulse A, 800 nm");
    EXPECT_EQ(window.Entry(0)->FileName, path);
    window.UpdateButtons();
    EXPECT_TRUE(window.DoneButton->isEnabled());
    EXPECT_TRUE(window.Entry(0)->Series->Active());
    EXPECT_EQ(window.Entry(0)->Series->Count(), 3);
    EXPECT_EQ(window.SpectraChart->TitleLines(), QStringList{"Pulse A, 800 nm"});
}

TEST_F(ImportFixture, SameNumbersUnderAGermanLocale)
{
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    Open();
    const bool ok = Load(1, File("sig.txt", "c\nh\nh\n2 800.5 1200\n3 801.5 1100\n"));
    std::setlocale(LC_ALL, before.c_str());
    std::setlocale(LC_NUMERIC, "C");
    ASSERT_TRUE(ok);
    EXPECT_DOUBLE_EQ(lmvn_getx(&records[1], 1, 0), 8.005e-7);
    EXPECT_DOUBLE_EQ(records[1].y[0], 1200);
}

TEST_F(ImportFixture, DescendingAndDuplicateRowsEndAscending)
{
    Open();
    ASSERT_TRUE(Load(0, File("desc.txt", "c\nh\nh\n1 802 1\n2 801 2\n3 801 4\n4 800 5\n")));
    ASSERT_EQ(records[0].n_samples, 3);
    EXPECT_DOUBLE_EQ(lmvn_getx(&records[0], 1, 0), 800e-9);
    EXPECT_DOUBLE_EQ(lmvn_getx(&records[0], 1, 2), 802e-9);
    EXPECT_DOUBLE_EQ(records[0].y[1], 3);  // the two rows at 801 nm merged
    EXPECT_EQ(lmvn_isascending(&records[0]), 1);
    // The merge is told: two rows of one wavelength are more often a mistake than a measurement.
    EXPECT_EQ(dialogs.lastText(), "Row 6: the wavelength is the same as in the row before it.");

    // A wavelength list from long to short is sound: it is put in order without a word.
    dialogs.shown.clear();
    ASSERT_TRUE(Load(0, File("falling.txt", "c\nh\nh\n1 802 1\n2 801 2\n3 800 4\n")));
    EXPECT_DOUBLE_EQ(lmvn_getx(&records[0], 1, 0), 800e-9);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

// The example's intensities written with decimal commas, as the report's awk line makes them (a
// spreadsheet set to a language that writes them does the same): commas part the columns, so each
// intensity would read as its whole units. The file is refused as it is loaded, naming the row and
// the column, and the spectrum loaded before stays.
TEST_F(ImportFixture, ANumberWithADecimalCommaIsRefusedNamingRowAndColumn)
{
    QFile example(QStringLiteral(MORVA_EXAMPLES_DIR "/main.txt"));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    const QByteArray whole = example.readAll();
    QList<QByteArray> rows = whole.split('\n');
    for (qsizetype r = 3; r < rows.size(); ++r) {
        QList<QByteArray> columns = rows[r].split('\t');
        if (columns.size() == 3) columns[2].replace('.', ',');
        rows[r] = columns.join('\t');
    }
    const QByteArray commaY = rows.join('\n');
    ASSERT_TRUE(commaY.contains("\n0\t760.095011876\t1,7763568394e-15\n"));
    QByteArray allCommas = whole;
    allCommas.replace('.', ',');

    Open();
    ASSERT_TRUE(Load(0, File("main.txt", whole)));
    ASSERT_EQ(records[0].n_samples, 2048);
    const std::vector<double> before(records[0].y, records[0].y + 2048);
    const struct {
        const char* name;
        QByteArray text;
        const char* told;
    } cases[] = {
        {"main_comma_y.txt", commaY, "Row 4, column 3"},
        {"main_commas.txt", allCommas, "Row 4, column 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        dialogs.fileAnswers.push_back({File(c.name, c.text)});
        window.LoadButtonClick();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("File does not match format specificaton.\n") + c.told +
                                             " writes a number with a decimal comma, which is not read as one: "
                                             "numbers must be written with a decimal point.");
        EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
        EXPECT_EQ(dialogs.shown[0].parent, &window);
        // Nothing of the file is taken: the entry keeps the spectrum and the file it had.
        EXPECT_EQ(window.Entry(0)->FileName, dir.filePath("main.txt"));
        ASSERT_EQ(records[0].n_samples, 2048);
        EXPECT_EQ(std::vector<double>(records[0].y, records[0].y + 2048), before);
    }
    // In an entry without a spectrum, nothing is loaded and "Done" stays off.
    dialogs.shown.clear();
    EXPECT_FALSE(Load(1, File("main_comma_y.txt", commaY)));
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(records[1].n_samples, 0);
    EXPECT_TRUE(window.Entry(1)->FileName.isEmpty());
    window.ClearSpectrum(0);
    window.UpdateButtons();
    EXPECT_FALSE(window.DoneButton->isEnabled());
}

// Each way a file's rows disagree is told with the row where it starts; the data end too, in one
// box.
TEST_F(ImportFixture, RowsThatDisagreeAreToldWithTheirRow)
{
    const struct {
        const char* text;
        const char* format;  // the Main format in the profile; null: the default one
        const char* told;
    } cases[] = {
        {"c\nh\nh\n1 800 1\n2 801 2\n3 802 3 4\n", nullptr, "Row 6 holds 4 columns where the rows before it hold 3."},
        {"1 2\n3\n", "1 0 1 0 0 0 1 1 700 1e-09", "Row 2 holds 1 column where the rows before it hold 2."},
        {"c\nh\nh\n1 800 1\n2 801 2\n3 800 3\n", nullptr, "Row 6: the wavelength falls where the rows before it rise."},
        {"375 1\n374 1\n376 1\n", "0 1 2 0 0 0 1 0 0 1e+12", "Row 3: the frequency rises where the rows before it fall."},
        {"c\nh\nh\n1 800 1\n2 800 2 x\n3 801 3\n\nnotes\n4 802 4\n", nullptr,
         "Row 5 holds 4 columns where the rows before it hold 3.\n"
         "Row 5: the wavelength is the same as in the row before it.\n"
         "Data end at row 7: the row after it was not read."},
    };
    for (const auto& c : cases) {
        profile->WriteString("Lumivane.ASCII.Import.Formats", "Main", c.format ? c.format : LMVN_DEFAULT_IMPORT_FORMAT);
        Open();
        dialogs.shown.clear();
        ASSERT_TRUE(Load(0, File("rows.txt", c.text))) << c.text;
        ASSERT_EQ(dialogs.shown.size(), 1u) << c.text;
        EXPECT_EQ(dialogs.shown[0].text.toStdString(), c.told) << c.text;
        EXPECT_EQ(dialogs.shown[0].type, MsgType::Warning) << c.text;
        window.DoneImportRequest();
    }
}

TEST_F(ImportFixture, LoadFailuresAndTheirTexts)
{
    Open();
    const QString missing = dir.filePath("missing.txt");
    EXPECT_FALSE(Load(0, missing));
    EXPECT_EQ(dialogs.lastText(), "Unable to open:\n  " + missing + "\n  " + QString::fromLocal8Bit(std::strerror(ENOENT)));

    // Each file without a sample is told with the reason.
    const struct {
        const char* name;
        QByteArray text;
        const char* reason;
    } empty[] = {
        {"empty.txt", "", "The file holds no data rows."},
        {"headers.txt", "only\nheader\nlines\n", "The file holds no data rows."},
        {"text.txt", "c\nh\nh\nno numbers here at all\n", "The file holds no data rows."},
        {"binary.dat", QByteArray("\x7f" "ELF\2\1\1\n\0\0\n\3\0>\0\n\1\0\0\0\n", 20), "The file is not text."},
        {"late.txt", "c\nh\nh\nwavelength intensity\n1 800 1\n2 801 2\n",
         "Data end at row 4: the 2 rows after it were not read."},
    };
    for (const auto& c : empty) {
        EXPECT_FALSE(Load(0, File(c.name, c.text))) << c.name;
        EXPECT_EQ(dialogs.lastText(), QStringLiteral("File does not match format specificaton.\n") + c.reason) << c.name;
        EXPECT_EQ(dialogs.shown.back().type, MsgType::Error) << c.name;
        EXPECT_TRUE(window.Entry(0)->FileName.isEmpty()) << c.name;
        EXPECT_EQ(records[0].n_samples, 0) << c.name;
    }

    // Cancelled file dialog: nothing shown, nothing loaded.
    const size_t shown = dialogs.shown.size();
    EXPECT_FALSE(window.LoadSpectrum(0));
    EXPECT_EQ(dialogs.shown.size(), shown);
    EXPECT_FALSE(window.LoadSpectrum(5));

    window.ShowLoadError(0, 0);
    EXPECT_EQ(dialogs.lastText().left(19), "I/O error reading:\n");
    window.ShowLoadError(-1, 0);
    EXPECT_EQ(dialogs.lastText(), "Invalid format specification for Main");
    window.ShowLoadError(-2, 0);
    EXPECT_EQ(dialogs.lastText().left(25), "Not enough memory to load");
    window.ShowLoadError(-7, 0);
    EXPECT_EQ(dialogs.lastText(), "Unknown import error.");
}

// A file holding a number no spectrum can have is refused whole, and the message names its row.
TEST_F(ImportFixture, ValuesNoSpectrumCanHaveAreRefusedNamingTheRow)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"c\nh\nh\n1 800 10\n2 -801 20\n", "Row 5: the wavelength is not positive."},
        {"c\nh\nh\n1 0 10\n", "Row 4: the wavelength is not positive."},
        {"c\nh\nh\n1 800 10\n2 nan 20\n", "Row 5: the wavelength is not a finite number."},
        {"c\nh\nh\n1 800 10\n2 801 20\n3 802 nan\n", "Row 6: the intensity is not a finite number."},
        {"c\nh\nh\n1 800 -inf\n", "Row 4: the intensity is not a finite number."},
        // Finite, but beyond what the reconstruction's arithmetic takes.
        {"c\nh\nh\n1 800 1e308\n2 801 -1e308\n",
         "Row 4: the intensity lies outside what the processing can take (-1e+100 ... 1e+100)."},
        {"c\nh\nh\n1 800 10\n2 801 -1.5e100\n",
         "Row 5: the intensity lies outside what the processing can take (-1e+100 ... 1e+100)."},
        {"c\nh\nh\n1 1e308 10\n",
         "Row 4: the wavelength lies outside what the processing can take (1e-100 ... 1e+100 m)."},
        {"c\nh\nh\n1 800 10\n2 1e-95 10\n",
         "Row 5: the wavelength lies outside what the processing can take (1e-100 ... 1e+100 m)."},
    };
    Open();
    for (const auto& c : cases) {
        EXPECT_FALSE(Load(0, File("bad.txt", c.text))) << c.text;
        EXPECT_EQ(dialogs.lastText(), QStringLiteral("File does not match format specificaton.\n") + c.message) << c.text;
        EXPECT_TRUE(window.Entry(0)->FileName.isEmpty());
        EXPECT_EQ(records[0].n_samples, 0);
    }

    // A frequency axis is named as such.
    profile->WriteString("F.Formats", "Main", "0 1 2 0 0 0 1 0 0 1e+12");
    window.DoneImportRequest();
    ASSERT_TRUE(window.InitImportRequest(2, records, colours, profile.get(), "F"));
    EXPECT_FALSE(Load(0, File("freq.txt", "375 1\n-376 1\n")));
    EXPECT_EQ(dialogs.lastText(), "File does not match format specificaton.\nRow 2: the frequency is not positive.");

    // A file without data names no row.
    EXPECT_FALSE(Load(0, File("text.txt", "x y\n")));
    EXPECT_EQ(dialogs.lastText(), "File does not match format specificaton.\nThe file holds no data rows.");
}

// A stray row in a spectrum (a letter for a number, a column missing) ends its data there, as the
// format says; the window tells how much was left unread before "Done" hands the spectrum over.
TEST_F(ImportFixture, AStrayRowThatCutsASpectrumShortIsTold)
{
    QFile example(QStringLiteral(MORVA_EXAMPLES_DIR "/main.txt"));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    QList<QByteArray> rows = example.readAll().split('\n');
    ASSERT_EQ(rows.size(), 2052);  // 2051 rows and the empty piece after the last line end
    Open();
    // The untouched example reads whole, without a word.
    ASSERT_TRUE(Load(0, File("whole.txt", rows.join('\n'))));
    EXPECT_EQ(records[0].n_samples, 2048);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    for (const char* stray : {"499 abc 0.5", "499 780.6"}) {
        rows[499] = stray;  // row 500
        dialogs.shown.clear();
        ASSERT_TRUE(Load(0, File("cut.txt", rows.join('\n')))) << stray;
        // The box comes with the load, while the window is still open.
        ASSERT_EQ(dialogs.shown.size(), 1u) << stray;
        EXPECT_EQ(dialogs.shown[0].text, "Data end at row 500: the 1551 rows after it were not read.") << stray;
        EXPECT_EQ(dialogs.shown[0].type, MsgType::Warning) << stray;
        EXPECT_EQ(dialogs.shown[0].parent, &window) << stray;
        // What was read is loaded: the samples before the row, short of the 800 nm peak.
        EXPECT_EQ(records[0].n_samples, 496) << stray;
        EXPECT_LT(lmvn_getx(&records[0], LMVN_DOMAIN_WAVELENGTH, 495), 781e-9) << stray;
        EXPECT_EQ(window.Entry(0)->FileName, dir.filePath("cut.txt"));
    }
    // One row after the stray one.
    dialogs.shown.clear();
    ASSERT_TRUE(Load(1, File("one.txt", "c\nh\nh\n1 800 1\n2 801 2\nx\n3 802 3\n")));
    EXPECT_EQ(dialogs.lastText(), "Data end at row 6: the row after it was not read.");
    EXPECT_EQ(records[1].n_samples, 2);
}

// The preview's left axis labels read the values of a faint spectrum, not "0" at every tick.
TEST_F(ImportFixture, PreviewLabelsShowTheValuesOfAFaintSpectrum)
{
    Open();
    ASSERT_TRUE(Load(0, File("faint.txt", "c\nh\nh\n1 780 0\n2 790 1e-4\n3 800 3e-4\n4 810 2e-4\n5 820 0\n")));
    window.resize(640, 420);
    window.show();
    window.SpectraChart->replot();
    const QCPAxis* left = window.SpectraChart->LeftAxis()->Axis();
    const QVector<double> ticks = left->tickVector();
    const QVector<QString> labels = left->tickVectorLabels();
    ASSERT_GE(ticks.size(), 3);
    ASSERT_EQ(labels.size(), ticks.size());
    std::set<QString> distinct;
    for (qsizetype k = 0; k < ticks.size(); ++k) {
        double shown = -1;
        EXPECT_TRUE(ParseFloat(labels[k].toStdString(), shown)) << labels[k].toStdString();
        EXPECT_NEAR(shown, ticks[k], 1e-9) << labels[k].toStdString();
        distinct.insert(labels[k]);
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(labels.size()));
    // The spectrum's peak lies within the labelled values.
    EXPECT_GE(ticks.back(), 2e-4);
    window.hide();
}

TEST_F(ImportFixture, LoadSelectedStopsAtTheFirstCancel)
{
    Open();
    Select({0, 1});
    window.LoadSelected();  // no file answers: the first dialog is cancelled
    EXPECT_EQ(dialogs.fileTitles, std::vector<QString>{"Load Main Spectrum"});

    dialogs.fileAnswers.push_back({File("a.txt", "c\nh\nh\n1 800 1\n2 801 2\n")});
    dialogs.fileAnswers.push_back({File("b.txt", "c\nh\nh\n1 800 3\n2 801 4\n")});
    window.LoadSelected();
    EXPECT_EQ(dialogs.fileTitles.back(), "Load Signal Spectrum");
    EXPECT_EQ(records[1].n_samples, 2);
}

TEST_F(ImportFixture, ClearAsksThenEmptiesTheRecord)
{
    Open();
    Select({0});
    window.ClearSelected();  // nothing loaded: no question
    EXPECT_TRUE(dialogs.shown.empty());
    ASSERT_TRUE(Load(0, File("a.txt", "c\nh\nh\n1 800 1\n2 801 2\n")));
    dialogs.answers.push_back(mrCancel);
    window.ClearSelected();
    EXPECT_EQ(dialogs.lastText(), "Do you wish to clear selected spectrum(a) data?");
    EXPECT_EQ(dialogs.shown.back().type, MsgType::Confirmation);
    EXPECT_EQ(records[0].n_samples, 2);
    window.ClearSelected();  // answered Yes
    EXPECT_EQ(records[0].n_samples, 0);
    EXPECT_EQ(lmvn_isvalid(&records[0]), 1);
    EXPECT_TRUE(window.Entry(0)->FileName.isEmpty());
    EXPECT_FALSE(window.Entry(0)->Series->Active());
}

TEST_F(ImportFixture, PreviewUnitsNormalizationAndStoredWindowSettings)
{
    Open();
    ASSERT_TRUE(Load(0, File("a.txt", "c\nh\nh\n1 780 2\n2 800 8\n3 820 4\n")));
    ASSERT_TRUE(Load(1, File("z.txt", "c\nh\nh\n1 780 0\n2 800 0\n")));
    window.SetNormalization(true);
    window.SetUnits(0);
    EXPECT_EQ(window.SpectraChart->BottomAxis()->Title(), "Frequency (THz)");
    double lo, hi;
    ASSERT_TRUE(window.Entry(0)->Series->YRange(lo, hi));
    EXPECT_LE(hi, 1.0 + 1e-12);
    EXPECT_GT(hi, 0.5);
    ASSERT_TRUE(window.Entry(0)->Series->XRange(lo, hi));
    EXPECT_NEAR(lo, 299792458.0 / 820e-9 * 1e-12, 1e-9);  // a uniform frequency grid from the lowest x
    // A spectrum whose peak is 0 is drawn unscaled.
    ASSERT_TRUE(window.Entry(1)->Series->YRange(lo, hi));
    EXPECT_EQ(hi, 0.0);

    window.SetUnits(3);
    EXPECT_EQ(window.SpectraChart->BottomAxis()->Title(), QString::fromUtf8("Wavelength (\xC2\xB5)"));
    window.SetUnits(1);
    window.DoneImportRequest();
    EXPECT_EQ(profile->ReadInteger("Lumivane.ASCII.Import.Window", "SpecUnits", -1), 1);
    EXPECT_TRUE(profile->ReadBool("Lumivane.ASCII.Import.Window", "Normalization", false));
    // The format was not changed: it stays the default, unwritten.
    EXPECT_EQ(profile->ReadString("Lumivane.ASCII.Import.Formats", "Main", "<none>"), "<none>");
    EXPECT_EQ(window.SpectraLB->count(), 0);
    // The records keep what was loaded; the caller frees them.
    EXPECT_EQ(records[0].n_samples, 3);

    // The next request starts with the stored unit.
    window.SetUnits(2);
    Open();
    EXPECT_EQ(window.SpecUnits(), 1);
}

// The stored place and size come back as they were written, so that the window stays put from one
// request to the next.
TEST_F(ImportFixture, WindowPlaceAndSizeRoundTrip)
{
    const char* sec = "Lumivane.ASCII.Import.Window";
    profile->WriteInteger(sec, "Left", 40);
    profile->WriteInteger(sec, "Top", 30);
    profile->WriteInteger(sec, "Width", 500);
    profile->WriteInteger(sec, "Height", 380);
    Open();
    EXPECT_EQ(window.x(), 40);
    EXPECT_EQ(window.y(), 30);
    EXPECT_EQ(window.width(), 500);
    EXPECT_EQ(window.height(), 380);
    window.DoneImportRequest();
    EXPECT_EQ(profile->ReadInteger(sec, "Left", -1), 40);
    EXPECT_EQ(profile->ReadInteger(sec, "Top", -1), 30);
    EXPECT_EQ(profile->ReadInteger(sec, "Width", -1), 500);
    EXPECT_EQ(profile->ReadInteger(sec, "Height", -1), 380);
    EXPECT_EQ(profile->ReadString(sec, "Maximized", "<none>"), "<none>");  // never maximised: nothing changed

    // -1 keeps what the window has.
    profile->WriteInteger(sec, "Left", -1);
    profile->WriteInteger(sec, "Width", -1);
    Open();
    EXPECT_EQ(window.x(), 40);
    EXPECT_EQ(window.width(), 500);
}

// A second instance of the program on the same folder stores its own import settings while this
// one's request is open: the end of the request stores only what changed here, the window's keys
// and the formats alike.
TEST_F(ImportFixture, TheEndOfARequestUndoesNoChoiceOfAnotherInstance)
{
    const char* sec = "Lumivane.ASCII.Import.Window";
    const char* formats = "Lumivane.ASCII.Import.Formats";
    profile->WriteInteger(sec, "Left", 40);
    profile->WriteInteger(sec, "SpecUnits", 2);
    profile->WriteString(formats, "Main", "1 2 3 1 0 0 4 0 0 1e-09");
    Open();
    {
        TIniFile other(profile->FileName());
        ASSERT_TRUE(other.WriteInteger(sec, "Left", 90));
        ASSERT_TRUE(other.WriteInteger(sec, "SpecUnits", 0));
        ASSERT_TRUE(other.WriteString(formats, "Main", "1 2 3 1 0 0 7 0 0 1e-09"));
        ASSERT_TRUE(other.WriteString(formats, "Signal", "1 2 3 1 0 0 8 0 0 1e-09"));
    }
    window.SetNormalization(!window.Normalization());
    const bool normalization = window.Normalization();
    window.DoneImportRequest();
    EXPECT_EQ(profile->ReadString(sec, "Left", ""), "90");
    EXPECT_EQ(profile->ReadString(sec, "SpecUnits", ""), "0");
    EXPECT_EQ(profile->ReadBool(sec, "Normalization", !normalization), normalization);
    EXPECT_EQ(profile->ReadString(formats, "Main", ""), "1 2 3 1 0 0 7 0 0 1e-09");
    EXPECT_EQ(profile->ReadString(formats, "Signal", ""), "1 2 3 1 0 0 8 0 0 1e-09");
}

// The example spectra load as the guide says; with MORVA_CHART_SNAPSHOTS set the window is saved
// as a picture there.
TEST_F(ImportFixture, ExampleSpectraLoad)
{
    Open();
    const QString examples = QStringLiteral(MORVA_EXAMPLES_DIR "/");
    ASSERT_TRUE(Load(0, examples + "main.txt"));
    ASSERT_TRUE(Load(1, examples + "signal.txt"));
    EXPECT_EQ(records[0].n_samples, 2048);
    EXPECT_EQ(records[1].n_samples, 2048);
    Select({0, 1});
    window.RefreshView();
    EXPECT_TRUE(window.Entry(1)->Series->Active());
    if (const char* dir = std::getenv("MORVA_CHART_SNAPSHOTS")) {
        window.resize(760, 460);
        window.show();
        QCoreApplication::processEvents();
        window.grab().save(QString(dir) + "/import_window.png");
    }
}

TEST(ImportFileInfo, LongNamesKeepTheirHeadAndTail)
{
    const auto oneEach = [](const QString& s) { return static_cast<int>(s.size()); };
    const QString text = "/home/user/measurements/2026-12-13/main_spectrum.txt  Sun Dec 13 18:20:57 2026\n";
    EXPECT_EQ(TImportASCII::ElideFileInfo(text, 1000, oneEach), text);
    const QString cut = TImportASCII::ElideFileInfo(text, 40, oneEach);
    EXPECT_EQ(cut.size(), 40);
    EXPECT_TRUE(cut.startsWith("/ho..."));
    EXPECT_TRUE(text.endsWith(cut.mid(6)));
}

// The program's time zone while alive: `zone` as TZ, put back as it was afterwards.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        if (const char* v = std::getenv("TZ")) previous_ = v;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone()
    {
        if (previous_) setenv("TZ", previous_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

// The local time in the fixed English layout. The zone is the test's own: a Sunday evening in
// Greenwich is already Monday in Tokyo, wherever the machine stands.
TEST(ImportFileInfo, TimeInTheFixedEnglishLayout)
{
    const struct {
        const char* zone;
        const char* text;
    } cases[] = {
        {"UTC0", "Sun Dec 13 18:10:57 2026"},
        {"JST-9", "Mon Dec 14 03:10:57 2026"},
        {"PST8", "Sun Dec 13 10:10:57 2026"},
    };
    for (const auto& c : cases) {
        const TimeZone zone(c.zone);
        const QString t = TImportASCII::TimeText(1797185457);  // a Sunday in December 2026
        EXPECT_EQ(t.size(), 24) << c.zone;
        EXPECT_EQ(t.toStdString(), c.text) << c.zone;
    }
}

}  // namespace
