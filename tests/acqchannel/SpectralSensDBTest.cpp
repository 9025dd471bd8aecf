// The sensitivity database window: its curves, knot commands and files.
#include "Dialogs.h"

#include <QLabel>

#include "Chart.h"
#include "ChannelReaderInputs.h"
#include "KNumInput.h"
#include "NumInput2Dlg.h"
#include "ReplaceQuestion.h"
#include "Scaling.h"
#include "SensDBFile.h"
#include "SpectralSensDB.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Each test starts with three default curves; the number-input dialog is a process-wide global,
// made once and reused by later tests.
class SensDBTest : public ::testing::Test {
protected:
    SensDBTest()
    {
        if (!NumInput2Dlg) NumInput2Dlg = new TNumInput2Dlg(nullptr);
        for (const char* name : {"Lamp", "CCD", "Filter"}) db.AddCurve(name, std::make_unique<KSpecSensData>(), true);
    }
    ScriptedDialogs dialogs;
    TSpectralSensDB db;
    QTemporaryDir dir;
};

TEST_F(SensDBTest, StoringTheCurrentCurveWritesOneCurveThatMergesIntoAnotherDatabase)
{
    // Curves are kept in name order (CCD, Filter, Lamp), and IndexOf ignores case; out-of-range
    // indices give nullptr or the name ERROR!.
    ASSERT_EQ(db.Count(), 3);
    EXPECT_EQ(db.CurveName(0), "CCD");
    EXPECT_EQ(db.IndexOf("lamp"), 2);
    EXPECT_EQ(db.Curve(3), nullptr);
    EXPECT_EQ(db.CurveName(-1), "ERROR!");
    db.SetCurrentIndex(1);
    const QString one = dir.filePath("one.sdb");
    // fileAnswers scripts the save dialog's reply; the current curve at index 1 is Filter, and
    // only it is written.
    dialogs.fileAnswers = {{one}};
    db.Storecurrentcurve1Click();
    ASSERT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();

    TSpectralSensDB other;
    // Merging into a database that already holds Lamp gives two curves, with Filter sorted before
    // Lamp.
    other.AddCurve("Lamp", std::make_unique<KSpecSensData>(), true);
    ASSERT_TRUE(other.LoadFromFile(one));
    ASSERT_EQ(other.Count(), 2);
    EXPECT_EQ(other.CurveName(0), "Filter");

    // Without a current curve nothing is written, and the user is told.
    db.ClearAll();
    dialogs.fileAnswers = {{dir.filePath("none.sdb")}};
    db.Storecurrentcurve1Click();
    EXPECT_EQ(dialogs.lastText(), "There is no current curve to store.");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("none.sdb")));
}

// "keep" typed into the store dialog means keep.SDB: an existing one is replaced only after Yes.
TEST_F(SensDBTest, StoringAsksBeforeReplacingAFileNamedWithoutItsExtension)
{
    db.SetCurrentIndex(0);
    // Both commands are tried on the same name, so whichever runs second finds keep.SDB already
    // there; the file left behind holds a single curve.
    ExpectAskedBeforeReplacing(dialogs, dir.filePath("keep"), "SDB", [&] { db.MIStoreClick(); });
    ExpectAskedBeforeReplacing(dialogs, dir.filePath("keep"), "SDB", [&] { db.Storecurrentcurve1Click(); });
    TSpectralSensDB other;
    EXPECT_TRUE(other.LoadFromFile(dir.filePath("keep.SDB")));
    EXPECT_EQ(other.Count(), 1);
}

// The left axis starts at 0 and ends where the curve does, whatever its height.
TEST_F(SensDBTest, ChartLeftAxisRunsFromZeroToTheCurvesTop)
{
    for (const double top : {1.0, 100.0, 0.25}) {
        auto curve = std::make_unique<KSpecSensData>();
        // The ends sit at top/2 and the middle knots at top, so the spline between the two equal
        // knots can rise above top; the axis must follow the highest sample, not the highest knot.
        ASSERT_TRUE(curve->SetPoints({300e12, 350e12, 400e12, 450e12}, {top / 2, top, top, top / 2}));
        ASSERT_TRUE(db.AddCurve("Peak", std::move(curve), true));
        db.SetCurrentIndex(db.IndexOf("Peak"));
        db.Refresh();
        db.SensChart->Prepare();
        double high = 0;
        for (int i = 0; i < db.SplineSeries->Count(); ++i) high = std::max(high, db.SplineSeries->YValue(i));
        EXPECT_GE(high, top) << top;
        EXPECT_EQ(db.SensChart->LeftAxis()->Minimum(), 0) << top;
        EXPECT_DOUBLE_EQ(db.SensChart->LeftAxis()->Maximum(), high) << top;
    }
}

TEST_F(SensDBTest, DamagedFilesAreReportedAndTheCurvesBeforeTheDamageStay)
{
    const QString all = dir.filePath("all.sdb");
    ASSERT_TRUE(db.SaveToFile(all, true));
    QFile f(all);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // A byte of the last curve's first knot.
    bytes[bytes.size() - 4 - 64 + 3] = bytes[bytes.size() - 4 - 64 + 3] ^ 1;
    f.seek(0);
    f.write(bytes);
    f.close();
    TSpectralSensDB other;
    EXPECT_FALSE(other.LoadFromFile(all));
    EXPECT_EQ(dialogs.lastText(), "Can't read file:\n" + all + "\nProbably file has invalid format.");
    // Of the three curves saved, the two before the damaged last one stay in the merged database.
    EXPECT_EQ(other.Count(), 2);
    EXPECT_FALSE(other.LoadFromFile(dir.filePath("missing.sdb")));
    EXPECT_EQ(dialogs.lastText(), "Can't open file:\n" + dir.filePath("missing.sdb") + "\nNo such file or directory.");
}

TEST_F(SensDBTest, KnotCommandsKeepFourKnotsAndRefuseADuplicateFrequency)
{
    db.SetCurrentIndex(0);
    db.Refresh();
    ASSERT_EQ(db.PointsListView->topLevelItemCount(), 4);
    // The list opens in nm, with the lowest frequency, 394.46 THz, first as 760.01 nm; after
    // SetUnits(0) the same rows show THz.
    EXPECT_EQ(db.PointsListView->topLevelItem(0)->text(1), "760.01");
    db.SetUnits(0);
    EXPECT_EQ(db.PointsListView->topLevelItem(0)->text(1), "394.46");
    EXPECT_EQ(db.PointsListView->topLevelItem(3)->text(1), "749.48");
    db.SelectRow(1);
    db.UpdateActions();
    // With only four knots, deletion is disabled whatever row is selected.
    EXPECT_FALSE(db.DeletePointBtn->isEnabled());

    // Adding a knot at a frequency that already is one, with nm shown.
    db.SetUnits(2);
    db.SelectRow(1);
    // singleShot(0) fires once the modal dialog's event loop runs; accepting it unchanged offers
    // the selected knot's frequency again.
    QTimer::singleShot(0, [] { NumInput2Dlg->accept(); });
    db.AddPointActionExecute();
    EXPECT_EQ(dialogs.lastText(), "Wavelength value must be\ndifferent for each point!");
    EXPECT_EQ(db.Curve(0)->NPoints(), 4);

    db.SelectRow(-1);
    QTimer::singleShot(0, [] {
        // With no row selected the values are typed in: 500 in the nm units shown and sensitivity
        // 0.5, and Evaluate(500, 2) reads it back in those units.
        NumInput2Dlg->NumInput1->SetValue(500);
        NumInput2Dlg->NumInput2->SetValue(0.5);
        NumInput2Dlg->accept();
    });
    db.AddPointActionExecute();
    ASSERT_EQ(db.Curve(0)->NPoints(), 5);
    EXPECT_NEAR(db.Curve(0)->Evaluate(500, 2), 0.5, 1e-12);
    db.SelectRow(2);
    db.UpdateActions();
    EXPECT_TRUE(db.DeletePointBtn->isEnabled());
}

} // namespace

// A database file is merged in time linear in its curves: the name list is filled once, at the end.
// Counted in the names put into the list: filled again for every curve read, it would take n
// squared.
TEST_F(SensDBTest, MergingAFileTakesTimeLinearInItsCurves)
{
    scaling::ExpectLinear(
        [this](int n) {
            // n curves are written to a file and merged into a fresh database while counting the
            // rows each insertion adds to the name combo. Filling the list once gives n; refilling
            // it after each curve would give about n²/2.
            const std::string bytes = reader_inputs::SensDatabase(n);
            EXPECT_FALSE(bytes.empty());
            const QString path = dir.filePath(QString("many%1.sdb").arg(n));
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes.data(), static_cast<qint64>(bytes.size()));
            f.close();
            TSpectralSensDB db;
            double listed = 0;
            QObject::connect(db.NameCombo->model(), &QAbstractItemModel::rowsInserted,
                             [&listed](const QModelIndex&, int first, int last) { listed += last - first + 1; });
            EXPECT_TRUE(db.LoadFromFile(path));
            EXPECT_EQ(db.Count(), n);
            EXPECT_EQ(db.NameCombo->count(), n);
            return listed;
        },
        250, "names listed");
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

