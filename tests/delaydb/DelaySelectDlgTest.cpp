/*
 * Checks TDelaySelectDlg against a small TDelayDB of calibration curves. With the range box
 * ticked, the list shows only curves whose points cover the requested spectrum; every listed item
 * carries its curve's database index. Execute gives back the chosen name, an emptied name after
 * Clear, or the name unchanged after Cancel or when the name is not found. Each modal run is
 * driven by a zero-delay timer that fires inside the dialog's own event loop.
 */
#include "DelaySelectDlg.h"

#include "DelayDB.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Builds a calibration with the given x points and a flat y of 1000 at each. SetPoints is expected
// to accept them, so a refused point set fails the calling test.
std::unique_ptr<TDelayCalibrData> Curve(std::vector<double> x)
{
    auto c = std::make_unique<TDelayCalibrData>();
    std::vector<double> y(x.size(), 1000);
    EXPECT_TRUE(c->SetPoints(std::move(x), std::move(y)));
    return c;
}

// Collects the item texts in list order, so a comparison checks the order as well as which curves
// are listed.
QStringList Listed(const TDelaySelectDlg& dlg)
{
    QStringList l;
    for (int i = 0; i < dlg.AvailListBox->count(); ++i) l << dlg.AvailListBox->item(i)->text();
    return l;
}

} // namespace

TEST(TDelaySelectDlg, RangeFilterListsOnlyCalibrationsCoveringTheSpectrum)
{
    // Curve spans: Wide covers 380e12..760e12, Narrow covers 400e12..760e12, and One is a single
    // point at 500e12. With the box ticked, 394.46e12..749.48e12 keeps only Wide, because Narrow
    // starts above 394.46e12. The zero-width range 500e12..500e12 also keeps One. A range from
    // 300e12 starts below every curve, so nothing is listed.
    TDelayDB db;
    db.AddCurve("Wide", Curve({380e12, 600e12, 760e12}), true);
    db.AddCurve("Narrow", Curve({400e12, 760e12}), true);
    db.AddCurve("One", Curve({500e12}), true);
    TDelaySelectDlg dlg(nullptr, &db);

    struct Case {
        bool ticked;
        double lo, hi;
        QStringList listed;
    } cases[] = {
        {false, 394.46e12, 749.48e12, {"Narrow", "One", "Wide"}},
        {true, 394.46e12, 749.48e12, {"Wide"}},
        {true, 400e12, 760e12, {"Narrow", "Wide"}},
        {true, 500e12, 500e12, {"Narrow", "One", "Wide"}},
        {true, 300e12, 760e12, {}},
    };
    for (const Case& c : cases) {
        dlg.RangeCompatCB->setChecked(c.ticked);
        dlg.SetRange(c.lo, c.hi);
        // The streamed case values name the failing row.
        EXPECT_EQ(Listed(dlg), c.listed) << c.ticked << " " << c.lo << " " << c.hi;
    }
    // Each item knows its curve's place in the database.
    dlg.RangeCompatCB->setChecked(false);
    // Unfiltered, the list reads Narrow, One, Wide, so row 2 is Wide; its UserRole data must equal
    // the curve's index in the database, not its row.
    EXPECT_EQ(dlg.AvailListBox->item(2)->data(Qt::UserRole).toInt(), db.IndexOf("Wide"));
}

TEST(TDelaySelectDlg, ExecuteReturnsTheChosenOrClearedName)
{
    TDelayDB db;
    db.AddCurve("Wide", Curve({380e12, 760e12}), true);
    db.AddCurve("Other", Curve({380e12, 760e12}), true);
    TDelaySelectDlg dlg(nullptr, &db);

    // The lowercase "wide" still preselects the "Wide" item, and OK writes back the database's
    // spelling (checked at 76).
    QString name = "wide";
    QString selected;
    // The timer fires once Execute's modal loop runs, so it sees the preselected item and then
    // ends the loop with OK.
    QTimer::singleShot(0, &dlg, [&] {
        selected = dlg.AvailListBox->currentItem() ? dlg.AvailListBox->currentItem()->text() : QString();
        dlg.OKBtn->click();
    });
    EXPECT_TRUE(dlg.Execute(name, 4e14, 7e14));
    EXPECT_EQ(selected, "Wide");
    EXPECT_EQ(name, "Wide");
    // Execute keeps the requested range on the dialog, here 4e14 in RangeMin.
    EXPECT_DOUBLE_EQ(dlg.RangeMin, 4e14);

    // A name the database does not hold selects nothing; OK then changes nothing.
    name = "gone";
    QTimer::singleShot(0, &dlg, [&] { dlg.OKBtn->click(); });
    // With nothing selected, OK returns false and leaves the name as it was.
    EXPECT_FALSE(dlg.Execute(name, 4e14, 7e14));
    EXPECT_EQ(name, "gone");

    QTimer::singleShot(0, &dlg, [&] { dlg.ClearBtn->click(); });
    // Clear counts as a result: Execute returns true and the name comes back empty.
    EXPECT_TRUE(dlg.Execute(name, 4e14, 7e14));
    EXPECT_EQ(name, "");

    name = "Other";
    QTimer::singleShot(0, &dlg, [&] { dlg.CancelBtn->click(); });
    // Cancel returns false and keeps the name passed in.
    EXPECT_FALSE(dlg.Execute(name, 4e14, 7e14));
    EXPECT_EQ(name, "Other");
}
