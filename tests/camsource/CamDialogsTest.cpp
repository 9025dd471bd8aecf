// The camera driver's settings and configuration dialogs.
#include "CamDialogs.h"
#include "Dialogs.h"
#include "KNumInput.h"

#include <QLabel>
#include "LumivaneFrame.h"
#include "ModalDialogs.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Fixture for the settings dialog. Each test gets a table of controller records reset to their
// default settings, a driver status of OK and a cleared apply-before-start flag. boxes answers and
// records any message box the dialog raises. TearDown sets the status back to not initialised so
// that no later test sees a running driver.
class SetupDialog : public ::testing::Test {
protected:
    ControllerRecord table[MaxControllers];
    ScriptedDialogs boxes;
    void SetUp() override
    {
        LumivaneFrame::SetStatus(LMVNDEV_STATUS_OK);
        LumivaneFrame::SetApplyBeforeStart(false);
        for (auto& c : table) c.SetDefaultSettings();
    }
    void TearDown() override { LumivaneFrame::SetStatus(LMVNDEV_STATUS_NOT_INITIALIZED); }
    // Mimics typing. setText alone does not emit textEdited, so the signal is emitted by hand; the
    // dialog notices a pending change only through that signal.
    void type(KNumInput* ni, const QString& text)
    {
        ni->setText(text);
        emit ni->textEdited(text);
    }
};

} // namespace

TEST_F(SetupDialog, ShowsOnePagePerControllerWithItsSettings)
{
    table[0].exposure = 250;
    table[0].outputSync = 1;
    table[1].external = 1;
    table[1].outputSync = 1;  // external wins
    table[1].highSensitivity = 1;
    TSetupDialog d(nullptr);
    // Two controllers make two pages. With 0x2 as the last argument, the high-sensitivity box
    // shows on the second page and stays hidden on the first, as the checks below confirm.
    d.Load(table, 2, 0x2);
    EXPECT_EQ(d.windowTitle(), "CCD Parameters");
    EXPECT_TRUE(d.PageControl->isTabVisible(0));
    EXPECT_TRUE(d.PageControl->isTabVisible(1));
    EXPECT_FALSE(d.PageControl->isTabVisible(2));
    EXPECT_EQ(d.PageControl->tabText(1), "Controller 2");
    EXPECT_EQ(d.ExpoTimeNI[0]->GetValue(), 250.0);
    // Record 0 has outputSync 1 and external 0, so the output-sync choice is the one checked.
    EXPECT_EQ(d.SyncModeRG[0]->checkedButton()->text(), "Internal with output sync");
    EXPECT_EQ(d.SyncModeRG[1]->checkedButton()->text(), "External triggering");
    EXPECT_TRUE(d.HiSensCB[0]->isHidden());
    EXPECT_FALSE(d.HiSensCB[1]->isHidden());
    EXPECT_TRUE(d.HiSensCB[1]->isChecked());
    // no change yet
    EXPECT_FALSE(d.OKBtn->isEnabled());
    EXPECT_FALSE(d.ApplyBtn->isEnabled());
    EXPECT_EQ(d.CancelBtn->text(), "Close");
}

TEST_F(SetupDialog, ApplyCutsTheExposureAndSetsTheSyncFlags)
{
    TSetupDialog d(nullptr);
    d.Load(table, 1, 0x1);
    // The table is still untouched here. Only Apply stores the value, and it stores 120: the
    // fraction is cut off, not rounded.
    type(d.ExpoTimeNI[0], "120.7");
    EXPECT_TRUE(d.HasPendingChange());
    EXPECT_EQ(d.CancelBtn->text(), "Cancel");
    // button(1) selects external triggering, as the external 1 / outputSync 0 result shows;
    // button(2) further down selects output sync.
    d.SyncModeRG[0]->button(1)->click();
    d.HiSensCB[0]->click();
    d.ApplyBtnClick();
    EXPECT_EQ(table[0].exposure, 120);
    EXPECT_EQ(table[0].external, 1);
    EXPECT_EQ(table[0].outputSync, 0);
    EXPECT_EQ(table[0].highSensitivity, 1);
    EXPECT_FALSE(d.HasPendingChange());
    // A successful Apply also raises the frame's apply-before-start flag, which the fixture
    // cleared in SetUp.
    EXPECT_TRUE(LumivaneFrame::ApplyBeforeStart());

    d.SyncModeRG[0]->button(2)->click();
    // Accepting through done() stores the pending sync choice just as Apply did, so external drops
    // back to 0.
    d.done(QDialog::Accepted);  // OK applies
    EXPECT_EQ(table[0].external, 0);
    EXPECT_EQ(table[0].outputSync, 1);
}

TEST_F(SetupDialog, ShowsTheExposureWithFiveSignificantDigits)
{
    TSetupDialog d(nullptr);
    d.Load(table, 1, 0);
    // Default exposure of 100, with its unit.
    EXPECT_EQ(d.ExpoTimeNI[0]->text().toStdString(), "100 ms");
    const struct {
        const char* typed;
        const char* shown;
        int stored;
    } cases[] = {
        {"120.7", "120.7 ms", 120},
        {"7.25", "7.25 ms", 7},
        {"1234.56", "1234.6 ms", 1234},
        {"28679", "28679 ms", 28679},
    };
    // Each case shows the typed text, the display after Apply and the stored integer. For example,
    // 1234.56 cut to five significant digits shows as 1234.6 but is stored as 1234.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.typed);
        type(d.ExpoTimeNI[0], k.typed);
        d.ApplyBtnClick();
        EXPECT_EQ(d.ExpoTimeNI[0]->text().toStdString(), k.shown);
        EXPECT_EQ(table[0].exposure, k.stored);
    }
}

TEST_F(SetupDialog, CloseOrCancelKeepsTheSettings)
{
    TSetupDialog d(nullptr);
    d.Load(table, 1, 0);
    type(d.ExpoTimeNI[0], "500");
    d.SyncModeRG[0]->button(2)->click();
    // Rejecting drops both the typed 500 and the output-sync click, and leaves the
    // apply-before-start flag clear.
    d.done(QDialog::Rejected);
    EXPECT_EQ(table[0].exposure, DefaultExposure);
    EXPECT_EQ(table[0].outputSync, 0);
    EXPECT_FALSE(LumivaneFrame::ApplyBeforeStart());
}

TEST_F(SetupDialog, AnInvalidExposureHoldsTheDialogOpenOnItsPage)
{
    TSetupDialog d(nullptr);
    d.Load(table, 2, 0);
    d.PageControl->setCurrentIndex(1);
    type(d.ExpoTimeNI[1], "5");  // below 7 ms
    // The scripted No answer keeps the invalid text, so done(Accepted) must neither close the
    // dialog nor store anything.
    boxes.answers = {mrNo};      // keep the text
    int closed = -1;
    // finished is emitted only when the dialog really closes. closed therefore stays -1 for as
    // long as validation holds it open.
    QObject::connect(&d, &QDialog::finished, [&](int r) { closed = r; });
    d.done(QDialog::Accepted);
    EXPECT_EQ(closed, -1);
    EXPECT_EQ(d.PageControl->currentIndex(), 1);
    EXPECT_EQ(table[1].exposure, DefaultExposure);
    ASSERT_FALSE(boxes.shown.empty());

    // nor can the page be left
    boxes.answers = {mrNo};
    d.PageControl->setCurrentIndex(0);
    // Leaving the page is refused in the same way, so the page holding the bad value stays
    // current.
    EXPECT_EQ(d.PageControl->currentIndex(), 1);

    // the hidden third page keeps its 100 and never blocks
    type(d.ExpoTimeNI[1], "70");
    // 70 is valid, so validation passes on every page. The third page is hidden because Load got
    // two controllers, but it still holds its default 100.
    d.done(QDialog::Accepted);
    EXPECT_EQ(closed, QDialog::Accepted);
    EXPECT_EQ(table[1].exposure, 70);
}

TEST_F(SetupDialog, ApplyDoesNothingForADriverNotInitialised)
{
    // Set before the dialog is built, so Apply finds the driver not initialised and leaves the
    // table as it was.
    LumivaneFrame::SetStatus(LMVNDEV_STATUS_NOT_INITIALIZED);
    TSetupDialog d(nullptr);
    d.Load(table, 1, 0);
    type(d.ExpoTimeNI[0], "300");
    d.ApplyBtnClick();
    EXPECT_EQ(table[0].exposure, DefaultExposure);
}

TEST(ConfigDialog, MovingKeepsTheCheckMarkAndTheSelection)
{
    TConfigDialog d;
    // Three checked, checkable rows. Row "c" is then unchecked, so the test can tell whether the
    // check mark moves with its text.
    for (const char* s : {"a", "b", "c"}) {
        auto* item = new QListWidgetItem(s, d.CtrlrsLB);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    d.CtrlrsLB->item(2)->setCheckState(Qt::Unchecked);
    d.CtrlrsLB->setCurrentRow(2);
    d.MoveUpBtnClick();
    // Moving up swaps "c" with "b" and keeps "c" selected, now at row 1, with its unchecked state.
    EXPECT_EQ(d.CtrlrsLB->currentRow(), 1);
    EXPECT_EQ(d.CtrlrsLB->item(1)->text(), "c");
    EXPECT_EQ(d.CtrlrsLB->item(1)->checkState(), Qt::Unchecked);
    d.CtrlrsLB->setCurrentRow(0);
    // At the top or bottom edge the move does nothing; the order stays a, c, b.
    d.MoveUpBtnClick();  // already first
    EXPECT_EQ(d.CtrlrsLB->item(0)->text(), "a");
    d.CtrlrsLB->setCurrentRow(2);
    d.MoveDownBtnClick();  // already last
    EXPECT_EQ(d.CtrlrsLB->item(2)->text(), "b");
    EXPECT_EQ(d.windowTitle(), "TervilCCD Configuration");
}

TEST(ConfigDialog, NothingToListIsNoDialog)
{
    std::vector<ControllerRecord> none;
    int count = 0;
    // An empty list returns false without opening a dialog, so no onNextModal handler is
    // registered.
    EXPECT_FALSE(TConfigDialog::Execute(none, count));
}

TEST(ConfigDialog, ShowsEachIdentificationWhole)
{
    std::vector<ControllerRecord> found(2);
    found[0].id = "TVCCAM-12-CLK00500-001-02-00412";
    found[1].id = "TVCCAM-12-CLK00500-001-02-00731";
    int count = 2;
    QStringList shown;
    int room = 0, needed = 0;
    // The handler runs on the next modal dialog. It reads the rows and widths while the dialog is
    // open, then rejects it, so Execute returns false.
    onNextModal([&](QDialog* d) {
        auto* dlg = qobject_cast<TConfigDialog*>(d);
        ASSERT_NE(dlg, nullptr);
        for (int row = 0; row < dlg->CtrlrsLB->count(); ++row) shown << dlg->CtrlrsLB->item(row)->text();
        room = dlg->CtrlrsLB->viewport()->width();
        needed = dlg->CtrlrsLB->sizeHintForColumn(0);
        dlg->reject();
    });
    EXPECT_FALSE(TConfigDialog::Execute(found, count));
    EXPECT_EQ(shown.join('|').toStdString(), "Serial No: TVCCAM-12-CLK00500-001-02-00412|Serial No: TVCCAM-12-CLK00500-001-02-00731");
    // the list is as wide as its widest line: nothing of it is cut off
    EXPECT_GT(needed, 0);
    // sizeHintForColumn(0) is the width the widest row needs. A viewport at least that wide shows
    // every identification in full.
    EXPECT_GE(room, needed);
}
