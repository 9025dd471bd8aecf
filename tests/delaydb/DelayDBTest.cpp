/*
 * Exercises the delay calibration database window. It covers the name-sorted list of curves, the
 * questions asked before overwriting, renaming or deleting, the knot dialogs, unit switching and
 * the chart. It also covers how the file, merges and window settings are stored and read back. A
 * fixture gives each test a fresh temporary folder, a TDelayDB, and a ScriptedDialogs that
 * supplies queued answers to message boxes, name queries and file pickers while recording what
 * each showed. The modal two-number dialog is answered by a timer that AnswerNumbers schedules
 * before the action that opens it, and hooks on the database stand in for the reconstruction
 * engine. The later tests set two instances, a lock holder or another user against one default
 * file, and judge the result by the file's bytes and inode.
 */
#include "DelayDB.h"

#include "Chart.h"

#include "Dialogs.h"
#include "IniFile.h"
#include "KNumInput.h"
#include "NumInput2Dlg.h"
#include "OtherUser.h"
#include "ProfileSeams.h"
#include "SafeFile.h"
#include "Waiting.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Text of the overwrite question; the tests fill %1 with the name as it was typed for the new
// curve, not with the spelling already stored.
const QString kOverwrite = QStringLiteral("Curve \"%1\" already exists.\nWould you like to overwrite it?");

// Uses EXPECT rather than ASSERT because a fatal gtest assertion cannot return from a function
// that returns a value; a rejected set of points still yields a curve and the test goes on.
std::unique_ptr<TDelayCalibrData> Curve(std::vector<double> x, std::vector<double> y)
{
    auto c = std::make_unique<TDelayCalibrData>();
    EXPECT_TRUE(c->SetPoints(std::move(x), std::move(y)));
    return c;
}

// Names in the database's own order, index 0 upward, so a comparison also checks the sorting.
QStringList Names(const TDelayDB& db)
{
    QStringList l;
    for (int i = 0; i < db.Count(); ++i) l << db.CurveName(i);
    return l;
}

// The curves as "name=delay ..." (the curves of these tests have one knot, whose delay is C0).
std::string Held(const TDelayDB& db)
{
    QStringList l;
    for (int i = 0; i < db.Count(); ++i) l << db.CurveName(i) + "=" + QString::number(db.Curve(i)->C0);
    return l.join(' ').toStdString();
}

// What a database file holds, as Held() shows it.
std::string OnFile(const QString& path)
{
    // Reads with a database and scripted-dialog object of its own; the last text that object
    // recorded is printed when the load fails.
    ScriptedDialogs quiet;
    TDelayDB reader;
    EXPECT_TRUE(reader.LoadDefaultFile(path)) << quiet.lastText().toStdString();
    return Held(reader);
}

// A database file of one-knot curves ("name", delay).
void WriteCurves(const QString& path, const std::vector<std::pair<std::string, double>>& curves)
{
    // TNamedDelayCurve takes only a raw pointer to its curve, so held keeps the objects alive
    // until the write is done; unique_ptr keeps each address fixed while the vector grows.
    std::vector<std::unique_ptr<TDelayCalibrData>> held;
    std::vector<TNamedDelayCurve> named;
    for (const auto& [name, delay] : curves) {
        held.push_back(std::make_unique<TDelayCalibrData>());
        // Every curve gets one knot at 5e14 Hz carrying the given delay.
        ASSERT_TRUE(held.back()->SetPoints({5e14}, {delay}));
        named.push_back({name, held.back().get()});
    }
    std::string bytes;
    ASSERT_TRUE(WriteDelayDatabase(named, bytes));
    ASSERT_TRUE(WriteFileAtomically(path.toStdString(), bytes));
}

// On a failed stat the failure is recorded and a zeroed struct comes back, so inode comparisons go
// on with zeros.
struct stat StatOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.toStdString().c_str(), &st), 0) << path.toStdString();
    return st;
}

// Ending of each report of a failed store to the default file in these tests, appended after the
// cause.
const QString kChangesKept = QStringLiteral(
    "\nThe changes to the curves are kept and stored the next time the database is stored, at the latest when "
    "Morva ends, if the file can be read and written by then; otherwise they are lost.");

// Members are destroyed in reverse order, so db goes first while the scripted dialogs, the number
// dialog and the temporary folder still exist.
class DelayDBTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The database reaches the two-number dialog through the global NumInput2Dlg; it is
        // pointed at this fixture's dialog, and TearDown clears it before numInput2 is destroyed.
        numInput2 = std::make_unique<TNumInput2Dlg>();
        NumInput2Dlg = numInput2.get();
    }
    void TearDown() override { NumInput2Dlg = nullptr; }
    QString Path(const QString& name) const { return dir.filePath(name); }
    // Contents of the file, empty when it cannot be read.
    std::string Bytes(const QString& path) const
    {
        std::string b;
        ReadWholeFile(path.toStdString(), b);
        return b;
    }
    // Answers the next two-number dialog: records what it offered, then OK or Cancel.
    void AnswerNumbers(bool ok, QString x = {}, QString y = {})
    {
        // A zero-delay single shot runs when control next reaches an event loop, which here is the
        // modal loop of the dialog opened by the following action. With numInput2 as context the
        // call is dropped if the dialog is gone. The offered values are captured before any typed
        // text replaces them, and an empty x or y leaves that field as offered.
        QTimer::singleShot(0, numInput2.get(), [this, ok, x, y] {
            offeredTitle = numInput2->windowTitle();
            offeredX = numInput2->NumInput1->GetValue();
            offeredY = numInput2->NumInput2->GetValue();
            offeredUnits = numInput2->NumInput1->UnitsName();
            if (!x.isEmpty()) numInput2->NumInput1->setText(x);
            if (!y.isEmpty()) numInput2->NumInput2->setText(y);
            (ok ? numInput2->OKBtn : numInput2->CancelBtn)->click();
        });
    }

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<TNumInput2Dlg> numInput2;
    TDelayDB db;
    QString offeredTitle, offeredUnits;
    double offeredX = 0, offeredY = 0;
};

} // namespace

// AddCurve with true adds without asking. Names sort ignoring case (Alpha, Bravo, charlie, delta),
// IndexOf ignores case too, and the current curve is the one added last at its sorted place, Bravo
// at 1.
TEST_F(DelayDBTest, CurvesStaySortedByNameIgnoringCaseAndLookUpWithoutIt)
{
    for (const char* n : {"delta", "Alpha", "charlie", "Bravo"}) ASSERT_TRUE(db.AddCurve(n, Curve({5e14}, {1}), true));
    EXPECT_EQ(Names(db), (QStringList{"Alpha", "Bravo", "charlie", "delta"}));
    EXPECT_EQ(db.IndexOf("CHARLIE"), 2);
    EXPECT_EQ(db.IndexOf("echo"), -1);
    EXPECT_EQ(db.CurrentIndex(), 1); // the last added
    EXPECT_EQ(db.NameCombo->currentText(), "Bravo");
    // Indexes outside 0..Count()-1 give a null curve and the name "ERROR!" instead of failing.
    EXPECT_EQ(db.Curve(-1), nullptr);
    EXPECT_EQ(db.Curve(db.Count()), nullptr);
    EXPECT_EQ(db.CurveName(4), "ERROR!");
    EXPECT_EQ(db.CurveName(-1), "ERROR!");
}

TEST_F(DelayDBTest, AnExistingNameAsksWhetherToOverwrite)
{
    ASSERT_TRUE(db.AddCurve("A", Curve({5e14}, {1}), true));
    ASSERT_TRUE(db.AddCurve("B", Curve({5e14}, {2}), true));
    struct Case {
        int answer;
        bool result;
        double keptDelay;
    } cases[] = {{mrNo, true, 1}, {mrCancel, false, 1}, {mrYes, true, 3}};
    // Each round asks exactly once and the count stays 2: an overwrite replaces in place.
    for (const Case& c : cases) {
        dialogs.answers = {c.answer};
        dialogs.shown.clear();
        EXPECT_EQ(db.AddCurve("a", Curve({5e14}, {3}), false), c.result);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, kOverwrite.arg("a"));
        EXPECT_EQ(db.Count(), 2);
        EXPECT_EQ(db.Curve(db.IndexOf("A"))->C0, c.keptDelay);
    }
    EXPECT_EQ(Names(db), (QStringList{"a", "B"}));
    EXPECT_EQ(db.CurrentIndex(), 0);
}

TEST_F(DelayDBTest, RenameKeepsTheCurveOnNoOrCancelAndRefusesAnEmptyName)
{
    ASSERT_TRUE(db.AddCurve("A", Curve({5e14}, {1}), true));
    ASSERT_TRUE(db.AddCurve("B", Curve({5e14}, {2}), true));
    // Renaming B to the existing A asks whether to overwrite; No and Cancel both leave B under its
    // name with delay 2.
    for (int answer : {mrNo, mrCancel}) {
        dialogs.queryAnswers = {QStringLiteral("A")};
        dialogs.answers = {answer};
        db.RenameCurve(db.IndexOf("B"));
        EXPECT_EQ(Names(db), (QStringList{"A", "B"}));
        EXPECT_EQ(db.Curve(db.IndexOf("B"))->C0, 2);
    }
    EXPECT_EQ(dialogs.queries.back().caption, "Rename Delay Calibration");
    EXPECT_EQ(dialogs.queries.back().prompt, "New name:");
    EXPECT_EQ(dialogs.queries.back().offered, "B");

    // An empty name is refused with an error box and nothing changes.
    dialogs.queryAnswers = {QString()};
    db.RenameCurve(0);
    EXPECT_EQ(dialogs.lastText(), "Name must not be empty!");
    EXPECT_EQ(Names(db), (QStringList{"A", "B"}));

    // Yes removes A and renames B to "a", so one curve is left and it carries B's delay 2.
    dialogs.queryAnswers = {QStringLiteral("a")};
    dialogs.answers = {mrYes};
    db.RenameCurve(db.IndexOf("B"));
    EXPECT_EQ(Names(db), QStringList{"a"});
    EXPECT_EQ(db.Curve(0)->C0, 2);
}

// A new spelling of a curve's own name does not clash with another curve, so no box is shown and
// only the spelling changes.
TEST_F(DelayDBTest, RenamingToTheSameNameInAnotherCaseKeepsOneCurve)
{
    ASSERT_TRUE(db.AddCurve("B", Curve({5e14}, {2}), true));
    dialogs.queryAnswers = {QStringLiteral("b")};
    db.RenameCurve(0);
    EXPECT_EQ(Names(db), QStringList{"b"});
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(DelayDBTest, DeleteAsksAndMakesThePreviousCurveCurrent)
{
    for (const char* n : {"A", "B", "C"}) ASSERT_TRUE(db.AddCurve(n, Curve({5e14}, {1}), true));
    // Declining leaves all three curves and shows the delete question with the curve's name.
    dialogs.answers = {mrNo};
    db.DeleteCurve(1, false);
    EXPECT_EQ(db.Count(), 3);
    EXPECT_EQ(dialogs.lastText(), "This will permanently delete curve \"B\".\nContinue?");
    db.DeleteCurve(1, false); // Yes
    EXPECT_EQ(Names(db), (QStringList{"A", "C"}));
    // Deleting B at 1 makes A, at 0, current. With true no question is asked, deleting the last
    // curve leaves -1, and a delete with nothing left does nothing.
    EXPECT_EQ(db.CurrentIndex(), 0);
    db.DeleteCurve(0, true);
    EXPECT_EQ(db.CurrentIndex(), 0);
    db.DeleteCurve(0, true);
    EXPECT_EQ(db.CurrentIndex(), -1);
    db.DeleteCurve(0, true); // nothing left: nothing happens
}

TEST_F(DelayDBTest, NewCurveAsksForANameAndItsInitialPoint)
{
    // The name query is answered first; the point dialog then offers 600 nm and 1500, and 800 and
    // 2000 are typed in its place.
    dialogs.queryAnswers = {QStringLiteral("Ti:Sa")};
    AnswerNumbers(true, "800", "2000");
    db.AddNewCurve();
    ASSERT_EQ(Names(db), QStringList{"Ti:Sa"});
    EXPECT_EQ(dialogs.queries[0].caption, "Add Delay Calibration");
    EXPECT_EQ(dialogs.queries[0].prompt, "Name:");
    EXPECT_EQ(offeredTitle, "Initial Point");
    EXPECT_NEAR(offeredX, 600, 1e-6); // the default knot in nm
    EXPECT_EQ(offeredY, 1500);
    EXPECT_EQ(offeredUnits, "nm");
    // The wavelength entered is kept as a frequency: 299792458 / 800e-9 gives about 3.747e14 Hz.
    EXPECT_NEAR(db.Curve(0)->X()[0], 299792458.0 / 800e-9, 1);
    EXPECT_EQ(db.Curve(0)->C0, 2000);
    EXPECT_EQ(db.LastCurveName, "Ti:Sa");

    // Cancel at the point keeps the default knot; an empty name adds nothing.
    dialogs.queryAnswers = {QStringLiteral("Second")};
    AnswerNumbers(false);
    db.AddNewCurve();
    // The name query for the third AddNewCurve call returns empty, so after its error box the
    // count stays 2.
    EXPECT_EQ(db.Curve(db.IndexOf("Second"))->C0, 1500);
    dialogs.queryAnswers = {QString()};
    db.AddNewCurve();
    EXPECT_EQ(dialogs.lastText(), "Name must not be empty!");
    EXPECT_EQ(db.Count(), 2);
}

TEST_F(DelayDBTest, NewKnotWithNoRowSelectedOffersTheLastAddedKnot)
{
    // In unit 0, with no row selected and no knot yet added through the dialog, the offer is
    // 571.97 and 1 rather than the curve's only knot at 500 THz and 1000.
    ASSERT_TRUE(db.AddCurve("A", Curve({5e14}, {1000}), true));
    db.SetUnits(0);
    AnswerNumbers(false);
    db.AddPointActionExecute();
    EXPECT_EQ(offeredTitle, "Add Point");
    EXPECT_NEAR(offeredX, 571.97, 1e-9);
    EXPECT_EQ(offeredY, 1);

    // In unit 2 the knot 520, 1234 is added, and with no row selected it is offered again just as
    // entered.
    db.SetUnits(2);
    AnswerNumbers(true, "520", "1234");
    db.AddPointActionExecute();
    EXPECT_EQ(db.Curve(0)->FNPoints(), 2);
    db.SelectRow(-1);
    AnswerNumbers(false);
    db.AddPointActionExecute();
    EXPECT_NEAR(offeredX, 520, 1e-9);
    EXPECT_EQ(offeredY, 1234);

    // With a row selected, that knot is offered.
    db.SelectRow(0);
    AnswerNumbers(false);
    db.AddPointActionExecute();
    // In unit 2 the selected knot at 5e14 Hz is offered as 299792458 / 5e14 * 1e9, about 599.58
    // nm.
    EXPECT_NEAR(offeredX, 299792458.0 / 5e14 * 1e9, 1e-6);
    EXPECT_EQ(offeredY, 1000);
}

TEST_F(DelayDBTest, KnotsListAndChartFollowTheUnit)
{
    ASSERT_TRUE(db.AddCurve("Q", Curve({4e14, 5e14, 6e14}, {1000, 1100, 1300}), true));
    db.SetUnits(0);
    // Unit 0 shows frequencies in THz: the second row, numbered "2", shows 5e14 Hz as 500, and the
    // third column holds the delay.
    EXPECT_EQ(db.PointsListView->headerItem()->text(1), "Frequency (THz)");
    ASSERT_EQ(db.PointsListView->topLevelItemCount(), 3);
    EXPECT_EQ(db.PointsListView->topLevelItem(1)->text(0), "2");
    EXPECT_EQ(db.PointsListView->topLevelItem(1)->text(1), "500");
    EXPECT_EQ(db.PointsListView->topLevelItem(2)->text(2), "1300");
    EXPECT_EQ(db.PointsSeries->Count(), 3);
    // The spline is sampled 512 times from the lowest knot in steps of 200 / 512 = 0.390625 THz.
    // The last sample is therefore at 599.61, short of 600, and sample 384 lands on 400 + 384 *
    // 0.390625 = 550.
    ASSERT_EQ(db.SplineSeries->Count(), 512);
    EXPECT_DOUBLE_EQ(db.SplineSeries->XValue(0), 400);
    EXPECT_DOUBLE_EQ(db.SplineSeries->XValue(511), 400 + 511 * 200.0 / 512);
    // 1187.5 is the parabola through the three knots at 550: Lagrange weights -0.125, 0.75 and
    // 0.375 give -125 + 825 + 487.5.
    EXPECT_NEAR(db.SplineSeries->YValue(384), 1187.5, 1e-6); // 550 THz

    db.SetUnits(3);
    EXPECT_EQ(db.GetUnits(), 3);
    EXPECT_EQ(db.PointsListView->headerItem()->text(1), QString::fromUtf8("Wavelength (\u00b5)"));
    EXPECT_TRUE(db.MImkm1->isChecked());
    // A unit outside the known range is ignored and 3 stays.
    db.SetUnits(7);
    EXPECT_EQ(db.GetUnits(), 3);
}

TEST_F(DelayDBTest, GetNeedsTheReferenceDelayModeAndInsertsTheReconstructedKnot)
{
    bool fromRef = false, computed = true;
    // DelayFromRef decides whether Get is enabled, ComputeDelay whether a delay can be had, and
    // ReconstructedPoint supplies the knot in Hz and its delay.
    db.GetHooks().DelayFromRef = [&] { return fromRef; };
    db.GetHooks().ComputeDelay = [&] { return computed; };
    db.GetHooks().ReconstructedPoint = [](double& hz, double& fs) {
        hz = 3.75e14;
        fs = 1234.5;
    };
    ASSERT_TRUE(db.AddCurve("A", Curve({5e14}, {1000}), true));
    db.UpdateActions();
    EXPECT_FALSE(db.GetPointBtn->isEnabled());
    // Even while disabled, Get checks the mode itself and explains it in a box, adding no knot.
    db.GetPointActionExecute();
    EXPECT_EQ(dialogs.lastText(), "You must use 'Reference spectrum' mode for delay determination\n"
                                  "to get data points from reconstructor!");
    EXPECT_EQ(db.Curve(0)->FNPoints(), 1);

    fromRef = true;
    computed = false;
    db.UpdateActions();
    EXPECT_TRUE(db.GetPointBtn->isEnabled());
    db.GetPointActionExecute();
    EXPECT_EQ(dialogs.lastText(), "Unable to get delay time from reconstruction!");
    computed = true;
    // Once the delay can be computed, the reconstructed knot is added as the curve's second knot.
    db.GetPointActionExecute();
    ASSERT_EQ(db.Curve(0)->FNPoints(), 2);
    EXPECT_NEAR(db.Curve(0)->X()[1], 3.75e14, 1);
    EXPECT_EQ(db.Curve(0)->Y()[1], 1234.5);
}

TEST_F(DelayDBTest, SetHandsTheCoefficientsToTheEngineAndMarksTheSpectra)
{
    double c[3] = {};
    int marked = 0;
    db.GetHooks().SetDelayCalibr = [&](double c0, double c1, double c2) {
        c[0] = c0, c[1] = c1, c[2] = c2;
    };
    db.GetHooks().MarkSpectraModified = [&] { ++marked; };
    // With no curve neither hook is called.
    db.SetCalibrActionExecute(); // no curve: nothing
    EXPECT_EQ(marked, 0);
    ASSERT_TRUE(db.AddCurve("Q", Curve({4e14, 5e14, 6e14}, {1000, 1100, 1300}), true));
    db.SetCalibrActionExecute();
    EXPECT_EQ(marked, 1);
    // The coefficients are those of the parabola in Hz through the knots. The second difference
    // 1300 - 2*1100 + 1000 = 100 over a step of 1e14 gives c2 = 100 / (2 * 1e28) = 5e-27. Then
    // 1100 - 1000 - (1250 - 800) = 1e14 * c1 gives c1 = -3.5e-12, and c0 = 1000 - 800 + 1400 =
    // 1600.
    EXPECT_NEAR(c[0], 1600, 1e-6);
    EXPECT_NEAR(c[2], 5e-27, 1e-36);
}

TEST_F(DelayDBTest, StoreWritesTheFileByteForByteAndMergeReadsItBack)
{
    ASSERT_TRUE(db.AddCurve("A", Curve({5e14, 6e14}, {1000, 1200}), true));
    dialogs.fileAnswers = {{Path("store")}};
    // The name "store" chosen in the picker is written as "store.DDB" and compared byte for byte
    // with a file kept in the test data.
    db.MIStoreClick();
    EXPECT_EQ(dialogs.fileTitles.back(), "Store");
    std::string golden;
    ASSERT_TRUE(ReadWholeFile(MORVA_TEST_DATA "/delaydb/OneCurveA.DDB", golden));
    EXPECT_EQ(Bytes(Path("store.DDB")), golden);

    TDelayDB other;
    dialogs.fileAnswers = {{QString(MORVA_TEST_DATA "/delaydb/OneCurveA.DDB")}};
    // A second database merges that same file and gets back A with both delays.
    other.MIMergeClick();
    EXPECT_EQ(dialogs.fileTitles.back(), "Merge");
    ASSERT_EQ(Names(other), QStringList{"A"});
    EXPECT_EQ(other.Curve(0)->Y(), (std::vector<double>{1000, 1200}));
}

TEST_F(DelayDBTest, MergingAsksOncePerExistingNameAndCancelStopsQuietly)
{
    TDelayDB source;
    for (const char* n : {"A", "B", "C"}) ASSERT_TRUE(source.AddCurve(n, Curve({5e14}, {7}), true));
    ASSERT_TRUE(source.SaveToFile(Path("three.ddb")));
    ASSERT_TRUE(db.AddCurve("a", Curve({5e14}, {1}), true));
    ASSERT_TRUE(db.AddCurve("b", Curve({5e14}, {1}), true));

    // The file's A and B clash with a and b ignoring case, so two questions are asked. No keeps a
    // with delay 1, Yes replaces b by B with delay 7, and C is added without a question.
    dialogs.answers = {mrNo, mrYes};
    ASSERT_TRUE(db.LoadFromFile(Path("three.ddb")));
    EXPECT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(Names(db), (QStringList{"a", "B", "C"}));
    EXPECT_EQ(db.Curve(0)->C0, 1);
    EXPECT_EQ(db.Curve(1)->C0, 7);

    dialogs.shown.clear();
    // Cancel at the first question ends the merge early, still reported as success, with no error
    // box.
    dialogs.answers = {mrCancel};
    EXPECT_TRUE(db.LoadFromFile(Path("three.ddb")));
    EXPECT_EQ(dialogs.shown.size(), 1u); // the question only, no error
}

TEST_F(DelayDBTest, AFileThatCannotBeReadIsReportedAndKeepsTheCurvesBeforeTheDamage)
{
    TDelayDB source;
    ASSERT_TRUE(source.AddCurve("A", Curve({5e14}, {1}), true));
    ASSERT_TRUE(source.AddCurve("B", Curve({5e14, 6e14}, {1, 2}), true));
    ASSERT_TRUE(source.SaveToFile(Path("two.ddb")));
    std::string bytes = Bytes(Path("two.ddb"));
    // Flipping one bit 12 bytes from the end spoils B's data, so reading fails after A was already
    // taken in; A stays held.
    bytes[bytes.size() - 12] ^= 1;
    ASSERT_TRUE(WriteFileAtomically(Path("two.ddb").toStdString(), bytes));

    EXPECT_FALSE(db.LoadFromFile(Path("two.ddb")));
    EXPECT_EQ(dialogs.lastText(), "Can't read file:\n" + Path("two.ddb") + "\nProbably file has invalid format.");
    EXPECT_EQ(Names(db), QStringList{"A"});

    // A missing file is reported with the system's wording for the missing file.
    EXPECT_FALSE(db.LoadFromFile(Path("missing.ddb")));
    EXPECT_EQ(dialogs.lastText(), "Can't open file:\n" + Path("missing.ddb") + "\nNo such file or directory.");
}

TEST_F(DelayDBTest, ADefaultFileThatFailedToLoadIsReplacedOnlyWithConsent)
{
    const QString path = Path("DelayCalibr.DDB");
    std::string damaged = "\x1e\x00Delay Calibration Database 1.0\x05";
    damaged[1] = 0;
    // A file this load rejects, written as it stands.
    ASSERT_TRUE(WriteFileAtomically(path.toStdString(), damaged));
    EXPECT_FALSE(db.LoadDefaultFile(path));
    // With nothing to store nothing is asked, and the file stays as it is.
    dialogs.shown.clear();
    EXPECT_TRUE(db.SaveDefaultFile());
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    EXPECT_EQ(Bytes(path), damaged);
    ASSERT_TRUE(db.AddCurve("New", Curve({5e14}, {1}), true));

    dialogs.answers = {mrNo};
    // Declining leaves the old bytes on disk and the new curve pending.
    EXPECT_FALSE(db.SaveDefaultFile());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].type, MsgType::Confirmation);
    EXPECT_EQ(dialogs.shown[0].text, "The delay calibrations could not all be read from\n" + path +
                                         "\nReplace that file with the calibrations held now?");
    EXPECT_EQ(Bytes(path), damaged);
    EXPECT_TRUE(db.UnstoredChanges());

    dialogs.answers = {mrYes};
    EXPECT_TRUE(db.SaveDefaultFile());
    EXPECT_NE(Bytes(path), damaged);
    EXPECT_FALSE(db.UnstoredChanges());
    dialogs.shown.clear();
    // After the replacement the file counts as read, so later stores ask nothing.
    EXPECT_TRUE(db.SaveDefaultFile()); // replaced once: no more questions
    EXPECT_TRUE(dialogs.shown.empty());

    // A default file that is missing is simply written.
    TDelayDB fresh;
    // A default file that is not there loads as an empty database without an error.
    EXPECT_TRUE(fresh.LoadDefaultFile(Path("none.DDB")));
    EXPECT_TRUE(fresh.SaveDefaultFile());
    // Its first store writes a database holding no curves, 40 bytes long.
    EXPECT_EQ(Bytes(Path("none.DDB")).size(), 2u + 30 + 8);
}

TEST_F(DelayDBTest, SavingIntoAFolderThatCannotTakeTheFileLeavesTheOldFile)
{
    // The store first creates a temporary file in the target's folder; a missing folder fails at
    // that point, and the system's reason ends the report.
    EXPECT_FALSE(db.SaveToFile(Path("no/such/folder/x.ddb")));
    EXPECT_EQ(dialogs.lastText(), "Can't create file:\n" + Path("no/such/folder/x.ddb") +
                                      "\ncannot create a temporary file: No such file or directory.");
}

// The window comes back where it was at every start: the place read back is the place written.
TEST_F(DelayDBTest, PlaceSavedAndRestoredIsSavedAgainUnchanged)
{
    // Settings go through an ini file in the temporary folder under the DelayDB section.
    TIniFile profile(Path("p.ini").toStdString());
    db.show();
    db.move(40, 60);
    db.resize(600, 400);
    db.SaveSettings(&profile);
    EXPECT_EQ(profile.ReadInteger("DelayDB", "Left", -1), 40);
    EXPECT_EQ(profile.ReadInteger("DelayDB", "Top", -1), 60);
    // Three rounds of loading and saving again show that the place does not shift from one start
    // to the next; each round is a new window, shown before its settings are applied.
    for (int start = 0; start < 3; ++start) {
        TDelayDB again;
        again.show();
        again.LoadSettings(&profile);
        EXPECT_EQ(again.pos(), QPoint(40, 60)) << start;
        EXPECT_EQ(again.size(), QSize(600, 400)) << start;
        again.SaveSettings(&profile);
        EXPECT_EQ(profile.ReadInteger("DelayDB", "Left", -1), 40) << start;
        EXPECT_EQ(profile.ReadInteger("DelayDB", "Top", -1), 60) << start;
        EXPECT_EQ(profile.ReadInteger("DelayDB", "Width", -1), 600) << start;
        EXPECT_EQ(profile.ReadInteger("DelayDB", "Height", -1), 400) << start;
    }
}

// "Get" follows the reconstruction's delay source as the window opens, whatever it was when the
// window was last refreshed.
TEST_F(DelayDBTest, GetIsEnabledOnOpeningOnlyWhileTheDelayComesFromTheReference)
{
    bool fromRef = true;
    db.GetHooks().DelayFromRef = [&] { return fromRef; };
    ASSERT_TRUE(db.AddCurve("A", Curve({5e14}, {1000}), true));
    db.UpdateActions();
    ASSERT_TRUE(db.GetPointBtn->isEnabled());
    // show() reads the hook anew, so the button follows the current source even though
    // UpdateActions last saw true.
    for (const bool reference : {false, true, false}) {
        fromRef = reference;
        db.show();
        EXPECT_EQ(db.GetPointBtn->isEnabled(), reference);
        db.hide();
    }
}

TEST_F(DelayDBTest, SettingsKeepUnitAndCurrentCurve)
{
    for (const char* n : {"A", "B", "C"}) ASSERT_TRUE(db.AddCurve(n, Curve({5e14}, {1}), true));
    db.SetCurrentIndex(1);
    db.SetUnits(1);
    TIniFile profile(Path("p.ini").toStdString());
    db.SaveSettings(&profile);
    EXPECT_EQ(profile.ReadInteger("DelayDB", "XUnits", -1), 1);
    EXPECT_EQ(profile.ReadInteger("DelayDB", "Current", -1), 1);
    // A normal window is stored as state 0.
    EXPECT_EQ(profile.ReadInteger("DelayDB", "WindowState", -1), 0);

    TDelayDB other;
    for (const char* n : {"A", "B", "C"}) ASSERT_TRUE(other.AddCurve(n, Curve({5e14}, {1}), true));
    // The same curves exist before loading, so the stored index 1 selects B.
    other.LoadSettings(&profile);
    EXPECT_EQ(other.GetUnits(), 1);
    EXPECT_EQ(other.CurrentIndex(), 1);
    EXPECT_EQ(other.NameCombo->currentText(), "B");
}

TEST_F(DelayDBTest, StoredNamesDecodeAsUtf8OrWindows1252)
{
    // Valid UTF-8 is taken as such; bytes that are not valid UTF-8 are read as Windows-1252, where
    // 0xE9 is é and 0x80 is the euro sign.
    EXPECT_EQ(DecodeStoredName("caf\xC3\xA9"), QString::fromUtf8("caf\u00e9"));
    EXPECT_EQ(DecodeStoredName("caf\xE9 \x80"), QString::fromUtf8("caf\u00e9 \u20ac"));
}

// Two instances of the program on one database file, each with its window on it: the stores of
// each (when its window closes, and at its end) make only what its own user changed since it read
// the file, on the file as it is then. B changed nothing, or changed something itself; A stores
// first, then B. Whatever the other stored stays unless this one changed the same curve, and then
// the later store stands. Each holds what it stored afterwards, so that its next store takes none
// of the other's curves for its own deletions, and a store with nothing new writes nothing.
TEST_F(DelayDBTest, TwoInstancesStoreOnlyTheirOwnChangesOnTheFileAsItIs)
{
    using Step = std::function<void(TDelayDB&)>;
    // Each builder returns a step applied to one instance; an ASSERT inside ends only that step,
    // and ASSERT_NO_FATAL_FAILURE below then stops the case.
    const auto add = [](const char* name, double delay) -> Step {
        return [=](TDelayDB& d) { ASSERT_TRUE(d.AddCurve(name, Curve({5e14}, {delay}), true)); };
    };
    const auto change = [](const char* name, double delay) -> Step {
        return [=](TDelayDB& d) {
            TDelayCalibrData* c = d.Curve(d.IndexOf(name));
            ASSERT_NE(c, nullptr);
            ASSERT_TRUE(c->ChangePoint(0, 500, delay, 0));
        };
    };
    const auto remove = [](const char* name) -> Step {
        return [=](TDelayDB& d) {
            ASSERT_GE(d.IndexOf(name), 0);
            d.DeleteCurve(d.IndexOf(name), true);
        };
    };
    // The rename step answers its name query through the fixture's dialogs, which both instances
    // share.
    const auto rename = [this](const char* from, const char* to) -> Step {
        return [=, this](TDelayDB& d) {
            dialogs.queryAnswers = {QString(to)};
            d.RenameCurve(d.IndexOf(from));
            ASSERT_GE(d.IndexOf(to), 0);
        };
    };
    // Expected file contents after A stores and then B. With one name added by both, B's later
    // NEW=4 replaces new=3. When A deletes what B changed, B's change survives as Old=6. When B
    // deletes what A changed, B's later deletion stands.
    const struct {
        const char* what;
        Step a, b; // no b: B changed nothing
        std::string file;
    } cases[] = {
        {"A adds a curve", add("New", 3), nullptr, "Keep=1 New=3 Old=2"},
        {"A changes a knot", change("Old", 5), nullptr, "Keep=1 Old=5"},
        {"A deletes a curve", remove("Old"), nullptr, "Keep=1"},
        {"A renames a curve", rename("Old", "Renamed"), nullptr, "Keep=1 Renamed=2"},
        {"A renames a curve in other letters", rename("Old", "OLD"), nullptr, "Keep=1 OLD=2"},
        {"both add a curve", add("FromA", 3), add("FromB", 4), "FromA=3 FromB=4 Keep=1 Old=2"},
        {"both change one curve", change("Old", 5), change("Old", 6), "Keep=1 Old=6"},
        {"both add one name", add("new", 3), add("NEW", 4), "Keep=1 NEW=4 Old=2"},
        {"A changes the curve B deletes", change("Old", 5), remove("Old"), "Keep=1"},
        {"A deletes the curve B changes", remove("Old"), change("Old", 6), "Keep=1 Old=6"},
    };
    const QString path = Path("DelayCalibr.DDB");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same two-curve file and two fresh instances that read it.
        WriteCurves(path, {{"Keep", 1}, {"Old", 2}});
        TDelayDB a, b;
        ASSERT_TRUE(a.LoadDefaultFile(path));
        ASSERT_TRUE(b.LoadDefaultFile(path));
        ASSERT_NO_FATAL_FAILURE(c.a(a));
        if (c.b) {
            ASSERT_NO_FATAL_FAILURE(c.b(b));
        }
        EXPECT_TRUE(a.UnstoredChanges());
        EXPECT_EQ(b.UnstoredChanges(), c.b != nullptr);

        ASSERT_TRUE(a.SaveDefaultFile());
        // A store puts a new file in place, so the inode shows whether B wrote: with nothing of
        // its own to store it must be the one A left.
        const ino_t storedByA = StatOf(path).st_ino;
        ASSERT_TRUE(b.SaveDefaultFile());
        EXPECT_EQ(OnFile(path), c.file);
        if (!c.b) {
            EXPECT_EQ(StatOf(path).st_ino, storedByA) << "B had nothing to store";
        }
        // After storing, B holds exactly what is on the file, A's changes included.
        EXPECT_EQ(Held(b), c.file);

        // Stored again, both hold the file as it is, and neither writes.
        const ino_t stored = StatOf(path).st_ino;
        ASSERT_TRUE(a.SaveDefaultFile());
        ASSERT_TRUE(b.SaveDefaultFile());
        EXPECT_EQ(StatOf(path).st_ino, stored);
        EXPECT_EQ(OnFile(path), c.file);
        EXPECT_EQ(Held(a), c.file);
        EXPECT_EQ(Held(b), c.file);
        EXPECT_FALSE(a.UnstoredChanges());
        EXPECT_FALSE(b.UnstoredChanges());
    }
    // No case may show any box at all.
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

// A store that takes in the other instance's curves keeps the objects of the curves that did not
// change (the main window and the channels may hold them) and the current curve by its name.
TEST_F(DelayDBTest, AStoreKeepsTheCurvesThatDidNotChangeAndTheCurrentCurve)
{
    const QString path = Path("DelayCalibr.DDB");
    WriteCurves(path, {{"Keep", 1}, {"Old", 2}});
    TDelayDB other;
    ASSERT_TRUE(db.LoadDefaultFile(path));
    ASSERT_TRUE(other.LoadDefaultFile(path));
    db.SetCurrentIndex(db.IndexOf("Old"));
    // Kept to compare identity: a store that takes in others' curves must not replace the object
    // of a curve that stayed the same.
    const TDelayCalibrData* old = db.Curve(db.IndexOf("Old"));
    ASSERT_TRUE(other.AddCurve("Alpha", Curve({5e14}, {3}), true));
    ASSERT_TRUE(other.Curve(other.IndexOf("Keep"))->ChangePoint(0, 500, 4, 0));
    // The other instance adds Alpha and changes Keep, then stores first.
    ASSERT_TRUE(other.SaveDefaultFile());

    // This store takes in Alpha and the new Keep, keeps the very object for Old and keeps Old
    // current by name, and rebuilds the name list in sorted order.
    ASSERT_TRUE(db.SaveDefaultFile());
    EXPECT_EQ(Held(db), "Alpha=3 Keep=4 Old=2");
    EXPECT_EQ(db.Curve(db.IndexOf("Old")), old);
    EXPECT_EQ(db.CurveName(db.CurrentIndex()), "Old");
    EXPECT_EQ(db.NameCombo->currentText(), "Old");
    ASSERT_EQ(db.NameCombo->count(), 3);
    EXPECT_EQ(db.NameCombo->itemText(0), "Alpha");
}

// A store reads and replaces the file under the lock of its folder, the one the profile's stores
// take: one that comes while another program stores waits, then stores on what that one left.
TEST_F(DelayDBTest, AStoreWaitsForTheFolderLockAndStoresOnWhatTheHolderStored)
{
    const QString path = Path("DelayCalibr.DDB");
    WriteCurves(path, {{"Old", 2}});
    ASSERT_TRUE(db.LoadDefaultFile(path));
    ASSERT_TRUE(db.AddCurve("Mine", Curve({5e14}, {3}), true));
    // The test opens the folder itself and takes on it the exclusive flock that the store also
    // takes.
    const int folder = ::open(dir.path().toStdString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    bool waited = false;
    // The holder waits until the store is blocked on the lock, writes a file with one more curve,
    // and only then closes the descriptor, which releases the flock.
    std::jthread holder([&] {
        waited = waiting::Until([&] { return profile_seams::LockWaiters(path.toStdString()) > 0; });
        WriteCurves(path, {{"Old", 2}, {"Theirs", 4}});
        ::close(folder);
    });
    // The store blocks until then and puts its Mine onto the file the holder wrote.
    EXPECT_TRUE(db.SaveDefaultFile());
    // Joined before reading waited, which the thread writes.
    holder.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(OnFile(path), "Mine=3 Old=2 Theirs=4");
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

// A store that fails is told with its cause, once while the stores go on failing; its changes stay
// and the next store that succeeds makes them; a failure after that is news again.
TEST_F(DelayDBTest, AFailedStoreIsToldOnceAndItsChangesAreStoredLater)
{
    const QString path = Path("DelayCalibr.DDB");
    WriteCurves(path, {{"Old", 2}});
    ASSERT_TRUE(db.LoadDefaultFile(path));
    // The expected report: the folder cannot be opened to lock it, followed by the note that
    // changes are kept.
    const QString told = "Can't create file:\n" + path +
                         "\ncannot open the folder to lock it: No such file or directory." + kChangesKept;
    // Two rounds show that a failure after a success is reported again.
    for (const char* mine : {"Mine", "More"}) {
        SCOPED_TRACE(mine);
        ASSERT_TRUE(db.AddCurve(mine, Curve({5e14}, {3}), true));
        dialogs.shown.clear();
        {
            // FolderAway keeps the folder moved away while it lives; both stores fail but only the
            // first shows a box.
            profile_seams::FolderAway away(dir.path().toStdString());
            ASSERT_TRUE(away.Moved());
            EXPECT_FALSE(db.SaveDefaultFile());
            EXPECT_FALSE(db.SaveDefaultFile());
            EXPECT_TRUE(db.UnstoredChanges());
        }
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, told);
        EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
        // With the folder back the store succeeds without a box and writes every pending curve, so
        // after both rounds the file holds Mine, More and Old.
        EXPECT_TRUE(db.SaveDefaultFile());
        EXPECT_FALSE(db.UnstoredChanges());
        EXPECT_EQ(dialogs.shown.size(), 1u);
    }
    EXPECT_EQ(OnFile(path), "Mine=3 More=3 Old=2");
}

// Two users of one folder. A database another user keeps to themselves (0600) cannot be read: the
// start says so with the reason, as does a merge of it, and it is neither offered for replacement
// nor replaced by any store; each store fails and says why (once), and the changes stay. A folder
// the user may not write fails the store with its reason too. As root the other user is nobody.
TEST_F(DelayDBTest, ADatabaseAnotherUserKeepsOrAFolderTheUserMayNotWriteIsLeftAsItIs)
{
    const QString path = Path("DelayCalibr.DDB");
    const std::string folder = dir.path().toStdString();
    // The boxes shown by the end of each step: the start, a store with nothing to store, two
    // stores of a curve added, and (for a file that cannot be read) a merge of the file.
    const struct {
        const char* what;
        mode_t file, folder;
        const char* steps;
        QStringList told;
    } cases[] = {
        {"a file kept to another user", mode_t(other_user::Root() ? 0600 : 0), 0777, "1 1 2 3",
         {"Can't open file:\n" + path + "\nPermission denied.",
          "Can't open file:\n" + path + "\nPermission denied." + kChangesKept,
          "Can't open file:\n" + path + "\nPermission denied."}},
        {"a folder the user may not write", 0666, mode_t(other_user::Root() ? 0755 : 0555), "0 0 1",
         {"Can't create file:\n" + path + "\ncannot create a temporary file: Permission denied." + kChangesKept}},
    };
    // Gives the folder back mode 0700 whichever way the test leaves, failed ASSERTs included, so
    // the temporary folder can still be removed.
    struct FolderMode {
        const std::string& folder;
        ~FolderMode() { ::chmod(folder.c_str(), 0700); }
    } restore{folder};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        WriteCurves(path, {{"Theirs", 2}});
        const std::string theirs = Bytes(path);
        ASSERT_EQ(::chmod(path.toStdString().c_str(), c.file), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
        const struct stat before = StatOf(path);
        // Everything from the load to the merge runs as the other user. The result is one string:
        // the box counts after each step, then stored, kept or lost, then each box's type and
        // text.
        const auto seen = other_user::AsAnotherUser([&] {
            std::string steps;
            const auto step = [&] { steps += (steps.empty() ? "" : " ") + std::to_string(dialogs.shown.size()); };
            dialogs.shown.clear();
            db.LoadDefaultFile(path);
            step();
            db.SaveDefaultFile();
            step();
            if (!db.AddCurve("Mine", Curve({5e14}, {3}), true)) return std::string("not added");
            // The second store runs only if the first fails; the counts then show the failure is
            // reported once.
            const bool stored = db.SaveDefaultFile() || db.SaveDefaultFile();
            step();
            // The merge step is taken only when the file is the one that cannot be read.
            if (c.file != 0666) {
                db.LoadFromFile(path);
                step();
            }
            std::string said = steps + (stored ? " stored" : db.UnstoredChanges() ? " kept" : " lost");
            for (const auto& shown : dialogs.shown)
                said += "|" + std::to_string(static_cast<int>(shown.type)) + ":" + shown.text.toStdString();
            return said;
        });
        // Reopened so that the test's own user can inspect the folder and file.
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        ASSERT_TRUE(seen);
        std::string expected = c.steps + std::string(" kept");
        for (const QString& text : c.told)
            expected += "|" + std::to_string(static_cast<int>(MsgType::Error)) + ":" + text.toStdString();
        EXPECT_EQ(*seen, expected);
        const struct stat after = StatOf(path);
        // Same inode, owner, group and mode: the file was neither replaced nor given new
        // permissions.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // Made readable only so that its bytes can be compared with what was written first.
        ASSERT_EQ(::chmod(path.toStdString().c_str(), 0600), 0);
        EXPECT_EQ(Bytes(path), theirs);
        // Only the database file is left in the folder, so no temporary file stayed behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    }
}

// A damaged file is replaced, once the user agrees, with the curves held now: those the damage
// hid from this reading as well as those it could read.
TEST_F(DelayDBTest, ReplacingADamagedFileKeepsTheCurvesHeldNow)
{
    const QString path = Path("DelayCalibr.DDB");
    WriteCurves(path, {{"A", 1}, {"B", 2}});
    ASSERT_TRUE(db.LoadDefaultFile(path));
    std::string bytes = Bytes(path);
    bytes[bytes.size() - 12] ^= 1; // in B's knots
    ASSERT_TRUE(WriteFileAtomically(path.toStdString(), bytes));
    // A change to A is pending when the damaged file is found.
    ASSERT_TRUE(db.Curve(db.IndexOf("A"))->ChangePoint(0, 500, 5, 0));
    dialogs.answers = {mrYes};
    EXPECT_TRUE(db.SaveDefaultFile());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "The delay calibrations could not all be read from\n" + path +
                                         "\nReplace that file with the calibrations held now?");
    // The replacement holds A's new delay and B as read earlier, although B could no longer be
    // read from the damaged file.
    EXPECT_EQ(OnFile(path), "A=5 B=2");
}

// A failed write names its cause: no room left, a file or folder that may not be written (or is
// not there), or another failure; each with the system's words.
TEST(DatabaseWriteFailure, NamesTheCauseTheSystemGives)
{
    // The path only appears in the text; no file is touched.
    const QString path = QStringLiteral("/lab/DelayCalibr.DDB");
    const QString tail = QStringLiteral("\nProbably file system full.");
    const struct {
        int error;
        const char* head;
        // Full disk and quota errors get the write heading and the space tail; permission,
        // read-only and path errors get the create heading; other errors get the write heading
        // alone.
        bool spaceTail;
    } cases[] = {
        {ENOSPC, "Can't write file:\n", true},  {EDQUOT, "Can't write file:\n", true},
        {EACCES, "Can't create file:\n", false}, {EPERM, "Can't create file:\n", false},
        {EROFS, "Can't create file:\n", false},  {ENOENT, "Can't create file:\n", false},
        {ENOTDIR, "Can't create file:\n", false}, {EISDIR, "Can't create file:\n", false},
        {EIO, "Can't write file:\n", false},     {EFBIG, "Can't write file:\n", false},
    };
    for (const auto& c : cases) {
        // Each expected text ends with the reason as given and a full stop.
        const std::string reason = std::string("write failed: ") + std::strerror(c.error);
        EXPECT_EQ(WriteFailureText(path, c.error, reason, tail),
                  c.head + path + (c.spaceTail ? tail : QString()) + "\n" + QString::fromStdString(reason) + ".")
            << std::strerror(c.error);
    }
}
