#include "DelayDB.h"

#include "Chart.h"

#include "Dialogs.h"
#include "IniFile.h"
#include "KNumInput.h"
#include "NumInput2Dlg.h"
#include "SafeFile.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kOverwrite = QStringLiteral("Curve \"%1\" already exists.\nWould you like to overwrite it?");

std::unique_ptr<TDelayCalibrData> Curve(std::vector<double> x, std::vector<double> y)
{
    auto c = std::make_unique<TDelayCalibrData>();
    EXPECT_TRUE(c->SetPoints(std::move(x), std::move(y)));
    return c;
}

QStringList Names(const TDelayDB& db)
{
    QStringList l;
    for (int i = 0; i < db.Count(); ++i) l << db.CurveName(i);
    return l;
}

class DelayDBTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        numInput2 = std::make_unique<TNumInput2Dlg>();
        NumInput2Dlg = numInput2.get();
    }
    void TearDown() override { NumInput2Dlg = nullptr; }
    QString Path(const QString& name) const { return dir.filePath(name); }
    std::string Bytes(const QString& path) const
    {
        std::string b;
        ReadWholeFile(path.toStdString(), b);
        return b;
    }
    // Answers the next two-number dialog: records what it offered, then OK or Cancel.
    void AnswerNumbers(bool ok, QString x = {}, QString y = {})
    {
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

TEST_F(DelayDBTest, CurvesStaySortedByNameIgnoringCaseAndLookUpWithoutIt)
{
    for (const char* n : {"delta", "Alpha", "charlie", "Bravo"}) ASSERT_TRUE(db.AddCurve(n, Curve({5e14}, {1}), true));
    EXPECT_EQ(Names(db), (QStringList{"Alpha", "Bravo", "charlie", "delta"}));
    EXPECT_EQ(db.IndexOf("CHARLIE"), 2);
    EXPECT_EQ(db.IndexOf("echo"), -1);
    EXPECT_EQ(db.CurrentIndex(), 1); // the last added
    EXPECT_EQ(db.NameCombo->currentText(), "Bravo");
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

    dialogs.queryAnswers = {QString()};
    db.RenameCurve(0);
    EXPECT_EQ(dialogs.lastText(), "Name must not be empty!");
    EXPECT_EQ(Names(db), (QStringList{"A", "B"}));

    dialogs.queryAnswers = {QStringLiteral("a")};
    dialogs.answers = {mrYes};
    db.RenameCurve(db.IndexOf("B"));
    EXPECT_EQ(Names(db), QStringList{"a"});
    EXPECT_EQ(db.Curve(0)->C0, 2);
}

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
    dialogs.answers = {mrNo};
    db.DeleteCurve(1, false);
    EXPECT_EQ(db.Count(), 3);
    EXPECT_EQ(dialogs.lastText(), "This will permanently delete curve \"B\".\nContinue?");
    db.DeleteCurve(1, false); // Yes
    EXPECT_EQ(Names(db), (QStringList{"A", "C"}));
    EXPECT_EQ(db.CurrentIndex(), 0);
    db.DeleteCurve(0, true);
    EXPECT_EQ(db.CurrentIndex(), 0);
    db.DeleteCurve(0, true);
    EXPECT_EQ(db.CurrentIndex(), -1);
    db.DeleteCurve(0, true); // nothing left: nothing happens
}

TEST_F(DelayDBTest, NewCurveAsksForANameAndItsInitialPoint)
{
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
    EXPECT_NEAR(db.Curve(0)->X()[0], 299792458.0 / 800e-9, 1);
    EXPECT_EQ(db.Curve(0)->C0, 2000);
    EXPECT_EQ(db.LastCurveName, "Ti:Sa");

    // Cancel at the point keeps the default knot; an empty name adds nothing.
    dialogs.queryAnswers = {QStringLiteral("Second")};
    AnswerNumbers(false);
    db.AddNewCurve();
    EXPECT_EQ(db.Curve(db.IndexOf("Second"))->C0, 1500);
    dialogs.queryAnswers = {QString()};
    db.AddNewCurve();
    EXPECT_EQ(dialogs.lastText(), "Name must not be empty!");
    EXPECT_EQ(db.Count(), 2);
}

TEST_F(DelayDBTest, NewKnotWithNoRowSelectedOffersTheLastAddedKnot)
{
    ASSERT_TRUE(db.AddCurve("A", Curve({5e14}, {1000}), true));
    db.SetUnits(0);
    AnswerNumbers(false);
    db.AddPointActionExecute();
    EXPECT_EQ(offeredTitle, "Add Point");
    EXPECT_NEAR(offeredX, 571.97, 1e-9);
    EXPECT_EQ(offeredY, 1);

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
    EXPECT_NEAR(offeredX, 299792458.0 / 5e14 * 1e9, 1e-6);
    EXPECT_EQ(offeredY, 1000);
}

TEST_F(DelayDBTest, KnotsListAndChartFollowTheUnit)
{
    ASSERT_TRUE(db.AddCurve("Q", Curve({4e14, 5e14, 6e14}, {1000, 1100, 1300}), true));
    db.SetUnits(0);
    EXPECT_EQ(db.PointsListView->headerItem()->text(1), "Frequency (THz)");
    ASSERT_EQ(db.PointsListView->topLevelItemCount(), 3);
    EXPECT_EQ(db.PointsListView->topLevelItem(1)->text(0), "2");
    EXPECT_EQ(db.PointsListView->topLevelItem(1)->text(1), "500");
    EXPECT_EQ(db.PointsListView->topLevelItem(2)->text(2), "1300");
    EXPECT_EQ(db.PointsSeries->Count(), 3);
    ASSERT_EQ(db.SplineSeries->Count(), 512);
    EXPECT_DOUBLE_EQ(db.SplineSeries->XValue(0), 400);
    EXPECT_DOUBLE_EQ(db.SplineSeries->XValue(511), 400 + 511 * 200.0 / 512);
    EXPECT_NEAR(db.SplineSeries->YValue(384), 1187.5, 1e-6); // 550 THz

    db.SetUnits(3);
    EXPECT_EQ(db.GetUnits(), 3);
    EXPECT_EQ(db.PointsListView->headerItem()->text(1), QString::fromUtf8("Wavelength (\u00b5)"));
    EXPECT_TRUE(db.MImkm1->isChecked());
    db.SetUnits(7);
    EXPECT_EQ(db.GetUnits(), 3);
}

TEST_F(DelayDBTest, GetNeedsTheReferenceDelayModeAndInsertsTheReconstructedKnot)
{
    bool fromRef = false, computed = true;
    db.GetHooks().DelayFromRef = [&] { return fromRef; };
    db.GetHooks().ComputeDelay = [&] { return computed; };
    db.GetHooks().ReconstructedPoint = [](double& hz, double& fs) {
        hz = 3.75e14;
        fs = 1234.5;
    };
    ASSERT_TRUE(db.AddCurve("A", Curve({5e14}, {1000}), true));
    db.UpdateActions();
    EXPECT_FALSE(db.GetPointBtn->isEnabled());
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
    db.SetCalibrActionExecute(); // no curve: nothing
    EXPECT_EQ(marked, 0);
    ASSERT_TRUE(db.AddCurve("Q", Curve({4e14, 5e14, 6e14}, {1000, 1100, 1300}), true));
    db.SetCalibrActionExecute();
    EXPECT_EQ(marked, 1);
    EXPECT_NEAR(c[0], 1600, 1e-6);
    EXPECT_NEAR(c[2], 5e-27, 1e-36);
}

TEST_F(DelayDBTest, StoreWritesTheFileByteForByteAndMergeReadsItBack)
{
    ASSERT_TRUE(db.AddCurve("A", Curve({5e14, 6e14}, {1000, 1200}), true));
    dialogs.fileAnswers = {{Path("store")}};
    db.MIStoreClick();
    EXPECT_EQ(dialogs.fileTitles.back(), "Store");
    std::string golden;
    ASSERT_TRUE(ReadWholeFile(MORVA_TEST_DATA "/delaydb/OneCurveA.DDB", golden));
    EXPECT_EQ(Bytes(Path("store.DDB")), golden);

    TDelayDB other;
    dialogs.fileAnswers = {{QString(MORVA_TEST_DATA "/delaydb/OneCurveA.DDB")}};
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

    dialogs.answers = {mrNo, mrYes};
    ASSERT_TRUE(db.LoadFromFile(Path("three.ddb")));
    EXPECT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(Names(db), (QStringList{"a", "B", "C"}));
    EXPECT_EQ(db.Curve(0)->C0, 1);
    EXPECT_EQ(db.Curve(1)->C0, 7);

    dialogs.shown.clear();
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
    bytes[bytes.size() - 12] ^= 1;
    ASSERT_TRUE(WriteFileAtomically(Path("two.ddb").toStdString(), bytes));

    EXPECT_FALSE(db.LoadFromFile(Path("two.ddb")));
    EXPECT_EQ(dialogs.lastText(), "Can't read file:\n" + Path("two.ddb") + "\nProbably file has invalid format.");
    EXPECT_EQ(Names(db), QStringList{"A"});

    EXPECT_FALSE(db.LoadFromFile(Path("missing.ddb")));
    EXPECT_EQ(dialogs.lastText(), "Can't open file:\n" + Path("missing.ddb"));
}

TEST_F(DelayDBTest, ADefaultFileThatFailedToLoadIsReplacedOnlyWithConsent)
{
    const QString path = Path("DelayCalibr.DDB");
    std::string damaged = "\x1e\x00Delay Calibration Database 1.0\x05";
    damaged[1] = 0;
    ASSERT_TRUE(WriteFileAtomically(path.toStdString(), damaged));
    EXPECT_FALSE(db.LoadDefaultFile(path));
    ASSERT_TRUE(db.AddCurve("New", Curve({5e14}, {1}), true));

    dialogs.shown.clear();
    dialogs.answers = {mrNo};
    EXPECT_FALSE(db.SaveDefaultFile());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].type, MsgType::Confirmation);
    EXPECT_EQ(Bytes(path), damaged);

    dialogs.answers = {mrYes};
    EXPECT_TRUE(db.SaveDefaultFile());
    EXPECT_NE(Bytes(path), damaged);
    dialogs.shown.clear();
    EXPECT_TRUE(db.SaveDefaultFile()); // replaced once: no more questions
    EXPECT_TRUE(dialogs.shown.empty());

    // A default file that is missing is simply written.
    TDelayDB fresh;
    EXPECT_TRUE(fresh.LoadDefaultFile(Path("none.DDB")));
    EXPECT_TRUE(fresh.SaveDefaultFile());
    EXPECT_EQ(Bytes(Path("none.DDB")).size(), 2u + 30 + 8);
}

TEST_F(DelayDBTest, SavingIntoAFolderThatCannotTakeTheFileLeavesTheOldFile)
{
    EXPECT_FALSE(db.SaveToFile(Path("no/such/folder/x.ddb")));
    EXPECT_EQ(dialogs.lastText(), "Can't create file:\n" + Path("no/such/folder/x.ddb"));
}

// The window comes back where it was at every start: the place read back is the place written.
TEST_F(DelayDBTest, PlaceSavedAndRestoredIsSavedAgainUnchanged)
{
    TIniFile profile(Path("p.ini").toStdString());
    db.show();
    db.move(40, 60);
    db.resize(600, 400);
    db.SaveSettings(&profile);
    EXPECT_EQ(profile.ReadInteger("DelayDB", "Left", -1), 40);
    EXPECT_EQ(profile.ReadInteger("DelayDB", "Top", -1), 60);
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
    EXPECT_EQ(profile.ReadInteger("DelayDB", "WindowState", -1), 0);

    TDelayDB other;
    for (const char* n : {"A", "B", "C"}) ASSERT_TRUE(other.AddCurve(n, Curve({5e14}, {1}), true));
    other.LoadSettings(&profile);
    EXPECT_EQ(other.GetUnits(), 1);
    EXPECT_EQ(other.CurrentIndex(), 1);
    EXPECT_EQ(other.NameCombo->currentText(), "B");
}

TEST_F(DelayDBTest, StoredNamesDecodeAsUtf8OrWindows1252)
{
    EXPECT_EQ(DecodeStoredName("caf\xC3\xA9"), QString::fromUtf8("caf\u00e9"));
    EXPECT_EQ(DecodeStoredName("caf\xE9 \x80"), QString::fromUtf8("caf\u00e9 \u20ac"));
}
