/*
 * Tests the spectrum-centre dialog against a fake engine that records every centre it receives.
 * The fixture routes the dialog's hooks for the spectra unit, recomputation and project
 * modification to counters, so each test can count what reached the engine. With tracking on, each
 * edit applies three rows at once (slot 0, then 4, then 3). With tracking off, only Apply or OK
 * send them, and Cancel discards them. A unit table checks the conversions between hertz and the
 * shown units, and the last test checks that message boxes raised by an apply are parented to the
 * dialog.
 */
#include "UserCenterDlg.h"

#include "Dialogs.h"
#include "KNumInput.h"
#include "Waiting.h"
#include "vyrLabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

struct FakeEngine : TSpecCenterLink {
    // Slots 0, 3 and 4 hold the main, reference and signal centres the dialog shows; slots 1 and 2
    // stay zero.
    double centers[5] = {375e12, 0, 0, 380e12, 750e12};
    bool manual[5] = {};
    struct Call {
        int slot;
        double hz;
        bool automatic;
    };
    std::vector<Call> calls;

    double SpecCenter(int slot) const override { return centers[slot]; }
    bool ManualCenter(int slot) const override { return manual[slot]; }
    void SetSpecCenter(int slot, double hz, bool automatic) override
    {
        calls.push_back({slot, hz, automatic});
        centers[slot] = hz;
        // An automatic set clears the manual flag, so showing the dialog again checks the matching
        // Auto box.
        manual[slot] = !automatic;
    }
};

struct CenterDlgFixture : ::testing::Test {
    FakeEngine engine;
    TUserCenterDlg dlg{nullptr, &engine};
    int units = 2;
    int recomputes = 0;
    int modified = 0;

    void SetUp() override
    {
        dlg.GetSpecUnits = [this] { return units; };
        dlg.Recompute = [this] { ++recomputes; };
        dlg.MarkProjectModified = [this] { ++modified; };
    }

    // Selecting all first makes the keys replace the shown value instead of appending to it; each
    // key is a separate edit.
    static void Type(KNumInput* ni, const QString& text)
    {
        ni->selectAll();
        QTest::keyClicks(ni, text);
    }
    // Sends focus-out straight to the input, so the test does not depend on which window holds
    // focus.
    static void Leave(KNumInput* ni)
    {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(ni, &out);
    }
};

}  // namespace

TEST(CenterUnits, Table)
{
    struct Case {
        int unit;
        const char* units;
        double increment;
        double hz, shown;
    } cases[] = {
        {0, "THz", 1, 375e12, 375},
        {1, "cm-1", 10, 375e12, 375e12 * 3.33564095198152e-11},
        {2, "nm", 1, 375e12, 799.44655466666667},
        {3, "\xC2\xB5", 0.001, 375e12, 0.79944655466666667},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CenterUnitsText(c.unit), QString::fromUtf8(c.units));
        EXPECT_EQ(CenterIncrement(c.unit), c.increment);
        // The tolerance is relative, 1e-9 of the expected value, so one bound fits every unit. For
        // example, 375e12 Hz is 299792458 / 375e12 m = 799.4465... nm.
        EXPECT_NEAR(CenterToShown(c.unit, c.hz), c.shown, 1e-9 * c.shown);
        EXPECT_NEAR(ShownToCenter(c.unit, c.shown), c.hz, 1e-9 * c.hz);
        // A slot with no analysed spectrum shows 0 whatever the unit, never an infinity.
        EXPECT_EQ(CenterToShown(c.unit, 0), 0);
    }
}

TEST_F(CenterDlgFixture, FillsFromTheEngineInTheSpectraUnit)
{
    // Only the signal slot is manual, so only its Auto box should come up unchecked.
    engine.manual[4] = true;
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Spectra Align Control"));
    EXPECT_EQ(dlg.vyrLabel1->text(), QStringLiteral(" Spectrum Center"));
    EXPECT_EQ(dlg.vyrLabel1->GradDirection(), gdVertical);
    EXPECT_EQ(dlg.MainNI->text(), QStringLiteral("799.45 nm"));
    // 750e12 Hz is twice the main frequency, so its wavelength is half: 399.72 nm.
    EXPECT_EQ(dlg.SignalNI->text(), QStringLiteral("399.72 nm"));
    EXPECT_TRUE(dlg.AutoMainCB->isChecked());
    EXPECT_FALSE(dlg.AutoSignalCB->isChecked());
    EXPECT_TRUE(dlg.AutoReferenceCB->isChecked());
    EXPECT_TRUE(dlg.AutoTrackCB->isChecked());
    EXPECT_TRUE(engine.calls.empty());  // filling is not an edit
    dlg.hide();

    units = 0;
    engine.centers[3] = 0;  // no reference analysed yet
    dlg.show();
    EXPECT_EQ(dlg.MainNI->text(), QStringLiteral("375 THz"));
    EXPECT_EQ(dlg.MainNI->Increment(), 1);
    // The reference centre is 0, yet its input reads 0.1 THz; showing still sends nothing to the
    // engine.
    EXPECT_EQ(dlg.ReferenceNI->text(), QStringLiteral("0.1 THz"));
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(CenterDlgFixture, TypedCentreWithTrackingIsAppliedAtOnceWithoutDisturbingTheTyping)
{
    dlg.show();
    Type(dlg.MainNI, QStringLiteral("800"));
    EXPECT_FALSE(dlg.AutoMainCB->isChecked());
    // Each keystroke applied (8, 80, 800), and the text being typed was never overwritten.
    ASSERT_EQ(engine.calls.size(), 9u);
    EXPECT_EQ(dlg.MainNI->text(), QStringLiteral("800"));
    // Calls come in groups of three per keystroke: main, signal, reference. Index 6 opens the
    // third group, the one for the full text 800. That gives 299792458 / 800e-9 = 374.7405725e12
    // Hz.
    const auto& last = engine.calls[6];
    EXPECT_EQ(last.slot, 0);
    EXPECT_NEAR(last.hz, 374.7405725e12, 1e4);
    EXPECT_FALSE(last.automatic);
    EXPECT_EQ(engine.calls[7].slot, 4);
    EXPECT_EQ(engine.calls[8].slot, 3);
    EXPECT_TRUE(engine.calls[8].automatic);
    // Untouched rows go back exactly as they came, not as their rounded text.
    EXPECT_EQ(engine.calls[8].hz, 380e12);
    EXPECT_EQ(engine.calls[7].hz, 750e12);
    // There is one recompute and one modification mark per keystroke, not per row.
    EXPECT_EQ(recomputes, 3);
    EXPECT_EQ(modified, 3);
    // After a tracked apply nothing is pending, so Cancel reads Close and Apply is disabled.
    EXPECT_EQ(dlg.CancelBtn->text(), QStringLiteral("Close"));
    EXPECT_FALSE(dlg.ApplyBtn->isEnabled());

    // Focus-out only reformats the text with its unit.
    Leave(dlg.MainNI);
    EXPECT_EQ(engine.calls.size(), 9u);  // finishing the entry applies nothing more
    EXPECT_EQ(dlg.MainNI->text(), QStringLiteral("800 nm"));
    EXPECT_FALSE(dlg.AutoMainCB->isChecked());
}

TEST_F(CenterDlgFixture, ASlotWithoutCentreKeepsZeroWhenAnotherRowIsApplied)
{
    engine.centers[3] = 0;  // no reference analysed yet
    for (int unit : {0, 2, 3}) {
        units = unit;
        engine.calls.clear();
        dlg.show();
        // One Up step on the main row triggers a tracked apply of all three rows; the reference
        // call is the third.
        QTest::keyClick(dlg.MainNI, Qt::Key_Up);
        ASSERT_EQ(engine.calls.size(), 3u) << unit;
        EXPECT_EQ(engine.calls[2].slot, 3);
        EXPECT_EQ(engine.calls[2].hz, 0) << unit;
        EXPECT_TRUE(engine.calls[2].automatic);
        dlg.hide();
    }
}

TEST_F(CenterDlgFixture, StepWithTrackingAppliesAtOnce)
{
    dlg.show();
    QTest::keyClick(dlg.SignalNI, Qt::Key_Up);
    ASSERT_EQ(engine.calls.size(), 3u);
    // Index 1 is the signal row within the single group of three.
    EXPECT_EQ(engine.calls[1].slot, 4);
    EXPECT_FALSE(engine.calls[1].automatic);
    EXPECT_NEAR(engine.calls[1].hz, 299792458.0 / 401e-9, 1e4);  // 399.72 nm + 1 snaps to 401 nm
}

TEST_F(CenterDlgFixture, WithoutTrackingOnlyApplyOrOKReachTheEngine)
{
    dlg.show();
    dlg.AutoTrackCB->setChecked(false);
    // Clicks at x = 5, near the left end of the check box, so the toggle comes from a mouse click
    // as a user's would.
    QTest::mouseClick(dlg.AutoSignalCB, Qt::LeftButton, {}, QPoint(5, dlg.AutoSignalCB->height() / 2));
    EXPECT_FALSE(dlg.AutoSignalCB->isChecked());
    EXPECT_TRUE(dlg.ApplyBtn->isEnabled());
    EXPECT_TRUE(engine.calls.empty());

    dlg.ApplyBtn->click();
    ASSERT_EQ(engine.calls.size(), 3u);
    // Apply sends the unchecked Auto box as a manual signal centre.
    EXPECT_FALSE(engine.calls[1].automatic);
    EXPECT_TRUE(engine.manual[4]);
    EXPECT_EQ(recomputes, 1);
    EXPECT_FALSE(dlg.ApplyBtn->isEnabled());

    Type(dlg.ReferenceNI, QStringLiteral("760"));
    dlg.OKBtn->click();
    EXPECT_FALSE(dlg.isVisible());
    // OK adds a second group of three; index 5 is its reference call, at 299792458 / 760e-9 Hz.
    ASSERT_EQ(engine.calls.size(), 6u);
    EXPECT_NEAR(engine.calls[5].hz, 299792458.0 / 760e-9, 1e4);
    EXPECT_FALSE(engine.calls[5].automatic);
}

TEST_F(CenterDlgFixture, CancelDropsPendingEdits)
{
    dlg.show();
    dlg.AutoTrackCB->setChecked(false);
    Type(dlg.MainNI, QStringLiteral("812"));
    EXPECT_TRUE(dlg.ApplyBtn->isEnabled());
    dlg.CancelBtn->click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(engine.calls.empty());
    // Cancel restores the engine's centre text and the Auto box that typing had cleared.
    EXPECT_EQ(dlg.MainNI->text(), QStringLiteral("799.45 nm"));
    EXPECT_TRUE(dlg.AutoMainCB->isChecked());
}

TEST_F(CenterDlgFixture, OKWithInvalidInputStaysOpenAndTheCloseBoxCancels)
{
    ScriptedDialogs dialogs;
    dlg.show();
    dlg.AutoTrackCB->setChecked(false);
    Type(dlg.SignalNI, QStringLiteral("abc"));
    // Queues No as the answer to the one box that OK brings up for the unreadable text; the dialog
    // must then stay open with nothing applied.
    dialogs.answers.push_back(mrNo);
    dlg.OKBtn->click();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(engine.calls.empty());

    // The window's own close box after a refused OK is a cancel: no question, nothing applied.
    dlg.close();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(dlg.SignalNI->text(), QStringLiteral("399.72 nm"));
}

// The dialog stays on top. A box that its Apply, its OK or a tracked change brings up belongs to it,
// wherever in the program it is raised and whichever window is active at that moment: it opens in
// front of the dialog, not behind it.
TEST_F(CenterDlgFixture, BoxesItsActionsBringUpBelongToIt)
{
    ScriptedDialogs dialogs;
    QWidget mainWindow;
    // Recompute raises its error box naming the main window as parent, so the test can check that
    // the box still ends up parented to the dialog.
    dlg.Recompute = [&] { ShowError(QStringLiteral("Undefined main spectrum."), &mainWindow); };
    mainWindow.show();
    dlg.show();
    mainWindow.activateWindow();
    // Activation may arrive after the call, so this polls, processing events for up to 20 ms each
    // round, until the main window is active.
    ASSERT_TRUE(waiting::Until([&] { return QApplication::activeWindow() == &mainWindow; },
                               [] { QApplication::processEvents(QEventLoop::AllEvents, 20); }));
    const struct {
        const char* what;
        bool tracking;
        std::function<void()> act;
    } cases[] = {
        {"a tracked step", true, [&] { QTest::keyClick(dlg.SignalNI, Qt::Key_Up); }},
        {"Apply", false, [&] { Type(dlg.MainNI, QStringLiteral("812")); dlg.ApplyBtn->click(); }},
        {"OK", false, [&] { Type(dlg.MainNI, QStringLiteral("813")); dlg.OKBtn->click(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Before each action, the dialog is re-shown, set to the case's tracking mode, and the log
        // of boxes cleared, so exactly one box is counted per case.
        dlg.show();
        dlg.AutoTrackCB->setChecked(c.tracking);
        dialogs.shown.clear();
        c.act();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Undefined main spectrum."));
        // The parent must be the dialog, not the window that was passed to ShowError.
        EXPECT_EQ(dialogs.shown[0].parent, &dlg);
    }
}
