/*
 * Tests the smaller dialogs: TNumInputDlg, UserSelectAxisParams through the TAxisParamsDlg held in
 * the global AxisParamsDlg, TStretcherParamsDlg, TEnvPrefsDlg, and ProjectRCVersion with
 * TAboutBox. Each axis test sets AxisParamsDlg before the run and sets it back to nullptr
 * afterwards, so no other test sees a destroyed dialog. Modal runs are scripted through WhenShown,
 * and ScriptedDialogs answers and records the validation questions. FakeAxis counts how often
 * UserSelectAxisParams writes back, which shows whether Cancel leaves an axis alone.
 */
#include "AboutBox.h"
#include "AxisParamsDlg.h"
#include "DialogTestUtil.h"
#include "EnvPrefsDlg.h"
#include "HelpContext.h"
#include "KNumInput.h"
#include "NumInputDlg.h"
#include "ProjectRCVersion.h"
#include "StretcherParamsDlg.h"

#include "Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

// ---------------------------------------------------------------------------------------------
// Number input dialog

TEST(TNumInputDlg, ClampsTheInitialValueAndReturnsTheEnteredOne)
{
    // Starting value 0 lies below the lower limit of 1, so the field opens showing "1". The final
    // true makes the field integer-only, checked at 417.
    TNumInputDlg dlg;
    double value = 0;
    QString shown;
    WhenShown(&dlg, [&] {
        shown = dlg.InputNI->text();
        TypeInto(dlg.InputNI, QStringLiteral("250"));
        dlg.OKBtn->click();
    });
    // Execute sets the title and prompt from its first two arguments and returns true on OK, with
    // the entered 250 written to value.
    ASSERT_TRUE(dlg.Execute(QStringLiteral("Accumulation"), QStringLiteral("Spectra to add:"), QString(), 1, 100000,
                            value, true));
    EXPECT_EQ(shown, QStringLiteral("1"));
    EXPECT_EQ(value, 250);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Accumulation"));
    EXPECT_EQ(dlg.PromptLabel->text(), QStringLiteral("Spectra to add:"));
    EXPECT_TRUE(dlg.InputNI->IntOnly());
}

TEST(TNumInputDlg, InvalidInputKeepsTheDialogOpenUntilCorrected)
{
    ScriptedDialogs dialogs;
    TNumInputDlg dlg;
    double value = 3;
    bool stayedOpen = false;
    WhenShown(&dlg, [&] {
        TypeInto(dlg.InputNI, QStringLiteral("abc"));
        // Queued before the click so the question raised by OK finds its answer. "No" keeps "abc"
        // and the dialog stays open.
        dialogs.answers.push_back(mrNo);
        dlg.OKBtn->click();
        stayedOpen = dlg.isVisible();
        // The units argument is "s", so the typed unit suffix is accepted and the number 7.5 is
        // taken.
        TypeInto(dlg.InputNI, QStringLiteral("7.5 s"));
        dlg.OKBtn->click();
    });
    ASSERT_TRUE(dlg.Execute(QStringLiteral("T"), QStringLiteral("P"), QStringLiteral("s"), 0, 10, value, false));
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    // Unlike the labelled fields elsewhere, this question carries no label line in front of it.
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Invalid input format of a number.\nRevert to previous value?"));
    EXPECT_EQ(value, 7.5);
}

TEST(TNumInputDlg, CancelAndCloseBoxLeaveTheValue)
{
    TNumInputDlg dlg;
    double value = 5;
    // A first run accepted with OK leaves a result behind for the next check.
    WhenShown(&dlg, [&] { dlg.OKBtn->click(); });
    ASSERT_TRUE(dlg.Execute(QStringLiteral("T"), QStringLiteral("P"), QString(), 0, 10, value, false));

    // An earlier OK does not make a later close through the window's own box an OK.
    WhenShown(&dlg, [&] {
        TypeInto(dlg.InputNI, QStringLiteral("9"));
        dlg.close();
    });
    EXPECT_FALSE(dlg.Execute(QStringLiteral("T"), QStringLiteral("P"), QString(), 0, 10, value, false));
    EXPECT_EQ(value, 5);

    // Cancel behaves like close: the typed 9 is dropped and value stays 5.
    WhenShown(&dlg, [&] {
        TypeInto(dlg.InputNI, QStringLiteral("9"));
        dlg.CancelBtn->click();
    });
    EXPECT_FALSE(dlg.Execute(QStringLiteral("T"), QStringLiteral("P"), QString(), 0, 10, value, false));
    EXPECT_EQ(value, 5);
}

TEST(TNumInputDlg, NewLimitsNeverCross)
{
    TNumInputDlg dlg;
    struct Case {
        double lo, hi;
    } steps[] = {{1, 10}, {20, 30}, {-5, 2}, {100, 100}};
    for (const Case& c : steps) {
        double value = 0;
        // Cancel ends each run at once; only the limits it leaves on the field are checked, so the
        // return value is ignored.
        WhenShown(&dlg, [&] { dlg.CancelBtn->click(); });
        dlg.Execute(QStringLiteral("T"), QStringLiteral("P"), QString(), c.lo, c.hi, value, false);
        EXPECT_EQ(dlg.InputNI->MinValue(), c.lo);
        EXPECT_EQ(dlg.InputNI->MaxValue(), c.hi);
    }
}

// ---------------------------------------------------------------------------------------------
// Axis parameters

namespace {
// Holds one set of axis parameters and counts writes, so a test can tell whether and how often
// UserSelectAxisParams wrote back.
struct FakeAxis {
    TAxisParams p;
    int sets = 0;
};
// Read and write pair for FakeAxis; the write bumps the counter along with storing the record.
void GetAxisParams(FakeAxis* a, TAxisParams& p) { p = a->p; }
void SetAxisParams(FakeAxis* a, const TAxisParams& p)
{
    a->p = p;
    ++a->sets;
}
}  // namespace

TEST(UserSelectAxisParams, AutomaticAxisStaysAutomaticOnPlainOK)
{
    TAxisParamsDlg dlg;
    AxisParamsDlg = &dlg;
    // An automatic axis with increment 2. A plain OK keeps it automatic, returns increment 0, and
    // leaves minimum and maximum as passed in.
    TAxisParams p{-3, 7, 2, true};
    bool autoShown = false;
    QString title;
    // AutoCbx is read on entry, showing that the dialog opens with the automatic flag from p.
    WhenShown(&dlg, [&] {
        autoShown = dlg.AutoCbx->isChecked();
        title = dlg.windowTitle();
        dlg.OKBtn->click();
    });
    EXPECT_TRUE(UserSelectAxisParams(p, QStringLiteral("Left axis scale")));
    AxisParamsDlg = nullptr;
    EXPECT_TRUE(autoShown);
    EXPECT_EQ(title, QStringLiteral("Left axis scale"));
    EXPECT_TRUE(p.automatic);
    EXPECT_EQ(p.increment, 0);
    EXPECT_EQ(p.minimum, -3);
    EXPECT_EQ(p.maximum, 7);
}

TEST(UserSelectAxisParams, TypingMakesTheAxisManualWithTheTypedRange)
{
    TAxisParamsDlg dlg;
    AxisParamsDlg = &dlg;
    TAxisParams p{0, 1, 0, true};
    bool autoAfterTyping = true;
    // Typing into a range field unticks AutoCbx straight away, as read at 525, so OK gives a
    // manual axis.
    WhenShown(&dlg, [&] {
        TypeInto(dlg.MinValueNI, QStringLiteral("50"));
        autoAfterTyping = dlg.AutoCbx->isChecked();
        // Maximum 10 below minimum 50 is not swapped or refused; the dialog passes the range on as
        // typed (534).
        TypeInto(dlg.MaxValueNI, QStringLiteral("10"));
        TypeInto(dlg.IncrementNI, QStringLiteral("2.5"));
        dlg.OKBtn->click();
    });
    EXPECT_TRUE(UserSelectAxisParams(p, QStringLiteral("Bottom axis scale")));
    AxisParamsDlg = nullptr;
    EXPECT_FALSE(autoAfterTyping);
    EXPECT_FALSE(p.automatic);
    EXPECT_EQ(p.minimum, 50);  // passed on as entered, not ordered
    EXPECT_EQ(p.maximum, 10);
    EXPECT_EQ(p.increment, 2.5);
}

TEST(UserSelectAxisParams, CancelLeavesTheAxis)
{
    TAxisParamsDlg dlg;
    AxisParamsDlg = &dlg;
    // Starting record: minimum 1, maximum 2, increment 0.5, manual.
    FakeAxis axis{{1, 2, 0.5, false}, 0};
    WhenShown(&dlg, [&] {
        TypeInto(dlg.MaxValueNI, QStringLiteral("99"));
        dlg.CancelBtn->click();
    });
    // Cancel writes nothing (sets stays 0), and a null axis returns false without opening the
    // dialog.
    EXPECT_FALSE(UserSelectAxisParams(&axis, QStringLiteral("Right axis scale")));
    EXPECT_EQ(axis.sets, 0);
    EXPECT_FALSE(UserSelectAxisParams(static_cast<FakeAxis*>(nullptr), QStringLiteral("x")));

    WhenShown(&dlg, [&] {
        TypeInto(dlg.MaxValueNI, QStringLiteral("99"));
        dlg.OKBtn->click();
    });
    // After OK there is exactly one write. The typed maximum 99 replaces 2, while the untouched
    // minimum and increment come back as they went in.
    EXPECT_TRUE(UserSelectAxisParams(&axis, QStringLiteral("Right axis scale")));
    AxisParamsDlg = nullptr;
    EXPECT_EQ(axis.sets, 1);
    EXPECT_EQ(axis.p.maximum, 99);
    EXPECT_EQ(axis.p.minimum, 1);
    EXPECT_EQ(axis.p.increment, 0.5);
}

TEST(UserSelectAxisParams, KeepsEveryDigitOfUntouchedFields)
{
    TAxisParamsDlg dlg;
    AxisParamsDlg = &dlg;
    // These values carry more digits than the fields show. An OK with no edits must return them
    // exactly, so EXPECT_EQ is used rather than a tolerance.
    TAxisParams p{788.9123456, 810.2345678, 0, false};
    WhenShown(&dlg, [&] { dlg.OKBtn->click(); });
    EXPECT_TRUE(UserSelectAxisParams(p, QStringLiteral("Bottom axis scale")));
    AxisParamsDlg = nullptr;
    EXPECT_EQ(p.minimum, 788.9123456);
    EXPECT_EQ(p.maximum, 810.2345678);
}

// ---------------------------------------------------------------------------------------------
// Stretcher parameters

TEST(TStretcherParamsDlg, TypeSelectsTheVisibleFields)
{
    // A new dialog starts at type 0, grating, with the grating fields shown and the slab material
    // hidden.
    TStretcherParamsDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Stretcher Parameters"));
    EXPECT_EQ(dlg.GetStretcherType(), 0);
    EXPECT_FALSE(dlg.GrmmNI->isHidden());
    EXPECT_TRUE(dlg.SlabMaterCombo->isHidden());

    // The out-of-range 5 is taken as type 1, slab: it ticks SlabRB, hides the four grating widgets
    // and shows the slab ones.
    dlg.SetStretcherType(5);
    EXPECT_EQ(dlg.GetStretcherType(), 1);
    EXPECT_TRUE(dlg.SlabRB->isChecked());
    for (QWidget* w : {static_cast<QWidget*>(dlg.GrmmNI), static_cast<QWidget*>(dlg.SpacingNI),
                       static_cast<QWidget*>(dlg.InAngleNI), static_cast<QWidget*>(dlg.InAngleLabel)})
        EXPECT_TRUE(w->isHidden());
    EXPECT_FALSE(dlg.SlabMaterCombo->isHidden());
    EXPECT_FALSE(dlg.SlabLengthNI->isHidden());
    // The material list offers exactly one glass.
    ASSERT_EQ(dlg.SlabMaterCombo->count(), 1);
    EXPECT_EQ(dlg.SlabMaterCombo->itemText(0), QStringLiteral("TF5 Glass"));

    // -1 is taken as type 0, bringing the grating fields back and hiding the slab length.
    dlg.SetStretcherType(-1);
    EXPECT_EQ(dlg.GetStretcherType(), 0);
    EXPECT_FALSE(dlg.InAngleNI->isHidden());
    EXPECT_TRUE(dlg.SlabLengthNI->isHidden());

    // A click by the user switches as well.
    dlg.show();
    // The dialog must be shown for a mouse click to reach SlabRB. The point at x=5, half the
    // button's height, lands inside the button's left edge.
    QTest::mouseClick(dlg.SlabRB, Qt::LeftButton, {}, QPoint(5, dlg.SlabRB->height() / 2));
    EXPECT_EQ(dlg.GetStretcherType(), 1);
    EXPECT_TRUE(dlg.GrmmNI->isHidden());
}

TEST(TStretcherParamsDlg, FieldsAndTheirLabels)
{
    TStretcherParamsDlg dlg;
    // Default values of the four fields.
    EXPECT_EQ(dlg.GrmmNI->GetValue(), 1200);
    EXPECT_EQ(dlg.SpacingNI->GetValue(), 0.8);
    EXPECT_EQ(dlg.InAngleNI->GetValue(), 0.66365);
    EXPECT_EQ(dlg.SlabLengthNI->GetValue(), 75);
    EXPECT_EQ(dlg.GrmmNI->UnitsName(), QStringLiteral("grooves/mm"));
    EXPECT_EQ(dlg.GrmmNI->Increment(), 100);
    EXPECT_EQ(dlg.InAngleNI->MaxValue(), 1.5708);
    // The slab length field reports SlabLengthLabel as its label, and the angle field's label
    // carries the "&angle" mnemonic.
    EXPECT_EQ(dlg.SlabLengthNI->Label(), dlg.SlabLengthLabel);
    EXPECT_EQ(dlg.InAngleNI->Label()->text(), QStringLiteral("Incidence &angle:"));

    // The engine's angle survives a showing untouched, every digit of it.
    dlg.InAngleNI->SetValue(0.663655);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(dlg.InAngleNI, &out);
    EXPECT_EQ(dlg.InAngleNI->GetValue(), 0.663655);
}

TEST(TStretcherParamsDlg, ShowingsWithoutEditsGiveBackEveryDigit)
{
    TStretcherParamsDlg dlg;
    // Values with more digits than are displayed; 1234.5678, for one, shows as "1234.6
    // grooves/mm".
    dlg.GrmmNI->SetValue(1234.5678);
    dlg.SpacingNI->SetValue(0.812345678);
    dlg.InAngleNI->SetValue(0.663655);
    dlg.SlabLengthNI->SetValue(75.123456);
    // Several showings, each visiting every field and switching the type back and forth, the way
    // the preferences dialog opens it before each apply; one field is edited in the last one.
    for (int round = 0; round < 3; ++round) {
        QTimer::singleShot(0, &dlg, [&] {
            // Every grating field gets a focus-in and a focus-out, as tabbing through would. A
            // field that took back its rounded text on either event would lose digits here.
            for (KNumInput* ni : {dlg.GrmmNI, dlg.SpacingNI, dlg.InAngleNI}) {
                QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
                QCoreApplication::sendEvent(ni, &in);
                QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
                QCoreApplication::sendEvent(ni, &out);
            }
            // Switching to slab and back checks that a type change does not rewrite the grating
            // values either.
            dlg.SetStretcherType(1);
            dlg.SetStretcherType(0);
            // Only the last round edits a field, so rounds 0 and 1 must give every value back
            // unchanged, and round 2 must give 0.9 for the spacing alone.
            if (round == 2) TypeInto(dlg.SpacingNI, QStringLiteral("0.9"));
            dlg.OKBtn->click();
        });
        ASSERT_EQ(dlg.exec(), QDialog::Accepted);
        // Every digit of every value is expected back, checked with exact equality.
        EXPECT_EQ(dlg.GrmmNI->GetValue(), 1234.5678);
        EXPECT_EQ(dlg.InAngleNI->GetValue(), 0.663655);
        EXPECT_EQ(dlg.SlabLengthNI->GetValue(), 75.123456);
        EXPECT_EQ(dlg.SpacingNI->GetValue(), round == 2 ? 0.9 : 0.812345678);
    }
}

// A value a field cannot take is told with the field's own texts and OK leaves the dialog open
// until every field holds a value it can take, so the dialog never shows one value while the
// preferences use another. "No" keeps the text for mending; "Yes" shows the value in force again
// and OK goes on.
TEST(TStretcherParamsDlg, OkTellsAFieldItCannotTakeAndStaysOpen)
{
    // The common ending of each expected question, appended to every case's text.
    const QString revert = QStringLiteral(".\nRevert to previous value?");
    const struct {
        const char* what;
        // A pointer to member, so one table can name a different field of a new dialog per case.
        KNumInput* TStretcherParamsDlg::*field;
        int type;  // the stretcher type that shows the field
        const char* typed;
        // Each case pairs a value the field cannot take with the exact question. The ranges shown
        // are 10 to 1e+05 grooves/mm, 0.001 to 100 m, 0 to 1.5708 rad and 0.01 to 1000 mm.
        // "1200,5" fails as a format error, not a range error.
        QString told;
    } cases[] = {
        {"groove density 0", &TStretcherParamsDlg::GrmmNI, 0, "0",
         "Gratings groove &density:\nThe value must be in the range of (10 grooves/mm ... 1e+05 grooves/mm)" + revert},
        {"groove density with a decimal comma", &TStretcherParamsDlg::GrmmNI, 0, "1200,5",
         "Gratings groove &density:\nInvalid input format of a number" + revert},
        {"separation 0", &TStretcherParamsDlg::SpacingNI, 0, "0",
         "Gratings &separation:\nThe value must be in the range of (0.001 m ... 100 m)" + revert},
        {"angle beyond a right angle", &TStretcherParamsDlg::InAngleNI, 0, "2",
         "Incidence &angle:\nThe value must be in the range of (0 rad ... 1.5708 rad)" + revert},
        {"slab shorter than the reconstruction takes", &TStretcherParamsDlg::SlabLengthNI, 1, "0.005",
         "Slab length:\nThe value must be in the range of (0.01 mm ... 1000 mm)" + revert},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDialogs dialogs;
        // A new dialog and a new set of scripted answers for each case, so no earlier case's state
        // or questions leak into this one.
        TStretcherParamsDlg dlg;
        dlg.SetStretcherType(c.type);
        KNumInput* field = dlg.*c.field;
        const double before = field->GetValue();
        bool stayedOpen = false;
        QString shownAfterNo;
        WhenShown(&dlg, [&] {
            TypeInto(field, QString::fromLatin1(c.typed));
            // First OK: "No" keeps the typed text and the dialog stays open. Second OK: "Yes" puts
            // back the value in force, and OK then accepts, which is why exec returns Accepted.
            dialogs.answers.push_back(mrNo);
            dlg.OKBtn->click();
            stayedOpen = dlg.isVisible();
            shownAfterNo = field->text();
            dialogs.answers.push_back(mrYes);
            dlg.OKBtn->click();
        });
        ASSERT_EQ(dlg.exec(), QDialog::Accepted);
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(shownAfterNo, QString::fromLatin1(c.typed));
        // The same question is asked both times, as an error message.
        ASSERT_EQ(dialogs.shown.size(), 2u);
        EXPECT_EQ(dialogs.shown[0].text, c.told);
        EXPECT_EQ(dialogs.shown[1].text, c.told);
        EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
        // What it shows is what is used: the value in force.
        EXPECT_EQ(field->GetValue(), before);
        EXPECT_EQ(field->text(), field->FormatValue(before));
    }
}

// The fields of one type are hidden while the other type is chosen, and a hidden value would be
// neither seen nor used: leaving a type checks its fields first, as OK does. "No" keeps the type
// with the field for mending; "Yes" shows the value in force and the other type.
TEST(TStretcherParamsDlg, LeavingATypeTellsAFieldOfItThatCannotBeTaken)
{
    ScriptedDialogs dialogs;
    TStretcherParamsDlg dlg;
    // The test starts on the slab type so that SlabLengthNI is shown and can be typed into.
    dlg.SetStretcherType(1);
    bool keptSlab = false, fieldShown = false;
    QString shownAfterNo;
    WhenShown(&dlg, [&] {
        // A slab length of 0 lies outside the range. Clicking GratingRB to leave the slab type
        // asks the question before switching.
        TypeInto(dlg.SlabLengthNI, QStringLiteral("0"));
        dialogs.answers.push_back(mrNo);
        dlg.GratingRB->click();
        // After "No" the slab type stays chosen, its radio stays ticked, the grating fields stay
        // hidden, and the "0" stays visible for mending.
        keptSlab = dlg.GetStretcherType() == 1 && dlg.SlabRB->isChecked() && dlg.GrmmNI->isHidden();
        fieldShown = dlg.SlabLengthNI->isVisible();
        shownAfterNo = dlg.SlabLengthNI->text();
        dialogs.answers.push_back(mrYes);
        // After "Yes" the length goes back to 75, the click switches to grating, and OK accepts.
        dlg.GratingRB->click();
        dlg.OKBtn->click();
    });
    ASSERT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_TRUE(keptSlab);
    EXPECT_TRUE(fieldShown);
    EXPECT_EQ(shownAfterNo, QStringLiteral("0"));
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].text,
              QStringLiteral("Slab length:\nThe value must be in the range of (0.01 mm ... 1000 mm).\nRevert to previous value?"));
    EXPECT_EQ(dlg.GetStretcherType(), 0);
    EXPECT_EQ(dlg.SlabLengthNI->GetValue(), 75);
    // The restored value is shown with its unit, "75 mm".
    EXPECT_EQ(dlg.SlabLengthNI->text(), QStringLiteral("75 mm"));
    // Switching in code, as the preferences fill the dialog, asks nothing.
    dlg.SlabLengthNI->setText("0");
    dlg.SetStretcherType(1);
    dlg.SetStretcherType(0);
    EXPECT_EQ(dialogs.shown.size(), 2u);
}

// Cancel leaves the dialog as it was when it opened: the next showing, and the preferences that
// read it, see the values in force, not what was typed and cancelled.
TEST(TStretcherParamsDlg, CancelPutsBackWhatTheDialogShowedWhenItOpened)
{
    ScriptedDialogs dialogs;
    TStretcherParamsDlg dlg;
    dlg.GrmmNI->SetValue(1234.5678);
    WhenShown(&dlg, [&] {
        // Three edits and a type switch, one of them an invalid slab length. Cancel must drop them
        // all without asking anything.
        TypeInto(dlg.GrmmNI, QStringLiteral("1500"));
        TypeInto(dlg.SpacingNI, QStringLiteral("0.5"));
        dlg.SetStretcherType(1);
        TypeInto(dlg.SlabLengthNI, QStringLiteral("0"));
        dlg.CancelBtn->click();
    });
    ASSERT_EQ(dlg.exec(), QDialog::Rejected);
    // On failure, the last question's text is printed to show what was asked.
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    // Type, values and displayed texts all return to what the dialog held when it opened: grating,
    // 1234.5678 shown as "1234.6 grooves/mm", and the default 0.8 m and 75 mm.
    EXPECT_EQ(dlg.GetStretcherType(), 0);
    EXPECT_EQ(dlg.GrmmNI->GetValue(), 1234.5678);
    EXPECT_EQ(dlg.GrmmNI->text(), QStringLiteral("1234.6 grooves/mm"));
    EXPECT_EQ(dlg.SpacingNI->GetValue(), 0.8);
    EXPECT_EQ(dlg.SpacingNI->text(), QStringLiteral("0.8 m"));
    EXPECT_EQ(dlg.SlabLengthNI->GetValue(), 75);
    EXPECT_EQ(dlg.SlabLengthNI->text(), QStringLiteral("75 mm"));
}

// ---------------------------------------------------------------------------------------------
// Environment preferences

TEST(TEnvPrefsDlg, OnlyOKChangesTheFlags)
{
    TEnvPrefsDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Environment preferences"));
    // Only two flags are set here; the rest keep what TEnvFlags gives them.
    TEnvFlags flags;
    flags.AutoMakeAll = false;
    flags.CreateBackup = true;

    // Boxes ticked and unticked before Cancel must leave flags as they were.
    WhenShown(&dlg, [&] {
        dlg.AutoMakeAllCB->setChecked(true);
        dlg.CreateBackupCB->setChecked(false);
        dlg.CancelBtn->click();
    });
    EXPECT_FALSE(dlg.Execute(flags));
    EXPECT_FALSE(flags.AutoMakeAll);
    EXPECT_TRUE(flags.CreateBackup);

    bool shownAuto = true, shownBackup = false;
    // The second run shows the flags as stored, with AutoMakeAll off and CreateBackup on. Only the
    // boxes changed before OK come back different.
    WhenShown(&dlg, [&] {
        shownAuto = dlg.AutoMakeAllCB->isChecked();
        shownBackup = dlg.CreateBackupCB->isChecked();
        dlg.CopyChartAsBitmapCB->setChecked(true);
        dlg.QueryRenameCB->setChecked(false);
        dlg.OKBtn->click();
    });
    EXPECT_TRUE(dlg.Execute(flags));
    EXPECT_FALSE(shownAuto);
    EXPECT_TRUE(shownBackup);
    EXPECT_TRUE(flags.CopyChartAsBitmap);
    EXPECT_FALSE(flags.QueryRename);
    // These two are not touched by this test, yet must read true after OK.
    EXPECT_TRUE(flags.ShowMakeErrorDlg);
    EXPECT_TRUE(flags.ScreenResPrint);
}

TEST(TEnvPrefsDlg, CaptionsAndHelpTopic)
{
    TEnvPrefsDlg dlg;
    // Each box and its caption, compared in turn.
    const std::pair<QCheckBox*, const char*> boxes[] = {
        {dlg.CreateBackupCB, "Create backup files"},
        {dlg.QueryRenameCB, "Query file rename if source spectra changed"},
        {dlg.ShowMakeErrCB, "Show reconstruction error message box"},
        {dlg.AutoMakeAllCB, "Make all presentations automatically"},
        {dlg.ScreenResPrintCB, "Screen proportional printing"},
        {dlg.CopyChartAsBitmapCB, "Copy charts to clipboard as bitmap"},
    };
    for (const auto& [cb, caption] : boxes) EXPECT_EQ(cb->text(), QString::fromLatin1(caption));

    int topic = 0;
    // The handler records the topic the Help button asks for. The previous handler is put back
    // straight after the click, so later tests keep the usual help behaviour.
    HelpContextHandler previous = SetHelpContextHandler([&](int t) { topic = t; });
    dlg.HelpBtn->click();
    SetHelpContextHandler(previous);
    EXPECT_EQ(topic, 19);
}

// ---------------------------------------------------------------------------------------------
// Version record and about box

TEST(ProjectRCVersion, LooksValuesUpUnderTheTranslation)
{
    ProjectRCVersion own;
    ASSERT_TRUE(own.HasData());
    EXPECT_EQ(own.Translation(), 0x040904e4ul);
    const char* text = nullptr;
    ASSERT_TRUE(own.GetProductName(text));
    EXPECT_STREQ(text, "Morva");
    EXPECT_TRUE(own.GetFileVersion(text));
    EXPECT_TRUE(own.GetLegalCopyright(text));
    EXPECT_FALSE(own.GetSpecialBuild(text));

    // Values filed under another translation are not found.
    ProjectRCVersion other({{"\\VarFileInfo\\Translation", "0407 04b0"},
                            {"\\StringFileInfo\\040904e4\\ProductName", "X"},
                            {"\\StringFileInfo\\040704b0\\FileVersion", "2.1"}});
    ASSERT_TRUE(other.HasData());
    EXPECT_FALSE(other.GetProductName(text));
    ASSERT_TRUE(other.GetFileVersion(text));
    EXPECT_STREQ(text, "2.1");

    // Without a Translation entry the record has no data, and even the ProductName entry it holds
    // is not returned.
    ProjectRCVersion none(std::vector<ProjectRCVersion::Entry>{{"\\StringFileInfo\\040904e4\\ProductName", "X"}});
    EXPECT_FALSE(none.HasData());
    EXPECT_FALSE(none.GetProductName(text));
    // A Translation value that cannot be read also leaves the record without data.
    ProjectRCVersion broken(std::vector<ProjectRCVersion::Entry>{{"\\VarFileInfo\\Translation", "zz"}});
    EXPECT_FALSE(broken.HasData());
}

TEST(TAboutBox, ShowsTheVersionRecord)
{
    // The about box's title is built from the application display name, which is set here first.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Morva"));
    const std::string sfi = "\\StringFileInfo\\040904e4\\";
    ProjectRCVersion v({{"\\VarFileInfo\\Translation", "0409 04e4"},
                        {sfi + "ProductName", "Morva"},
                        {sfi + "ProductVersion", "1.0"},
                        {sfi + "FileVersion", "1.0.0.7"},
                        {sfi + "LegalCopyright", "Legal"}});
    TAboutBox box(nullptr, &v);
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About Morva"));
    EXPECT_EQ(box.ProductName->text(), QStringLiteral("Morva"));
    EXPECT_EQ(box.Version->text(), QStringLiteral("Version:  1.0.0.7"));
    EXPECT_EQ(box.Copyright->text(), QStringLiteral("Legal"));
    EXPECT_EQ(box.Comments->text(), QString());

    ProjectRCVersion special({{"\\VarFileInfo\\Translation", "0409 04e4"},
                              {sfi + "ProductName", "Morva"},
                              {sfi + "FileVersion", "1.0.0.7"},
                              {sfi + "SpecialBuild", "Lab build"}});
    TAboutBox box2(nullptr, &special);
    EXPECT_EQ(box2.ProductName->text(), QStringLiteral("Name"));  // no product version: design texts
    EXPECT_EQ(box2.Version->text(), QStringLiteral("Version: "));
    EXPECT_EQ(box2.Copyright->text(), QStringLiteral("Copyright"));
    EXPECT_EQ(box2.Comments->text(), QStringLiteral("Lab build"));

    // An empty record leaves every label at its design text, while the title still comes from the
    // display name.
    ProjectRCVersion none(std::vector<ProjectRCVersion::Entry>{});
    TAboutBox box3(nullptr, &none);
    EXPECT_EQ(box3.windowTitle(), QStringLiteral("About Morva"));
    EXPECT_EQ(box3.ProductName->text(), QStringLiteral("Name"));
    EXPECT_EQ(box3.Comments->text(), QStringLiteral("Comments"));

    // A default-built box reads the program's own record, so only the product name and the start
    // of the version line are fixed enough to check.
    TAboutBox own;
    EXPECT_EQ(own.ProductName->text(), QStringLiteral("Morva"));
    EXPECT_TRUE(own.Version->text().startsWith(QStringLiteral("Version:  ")));
}
