/*
 * Tests TEditFuncDlg and TNumInput2Dlg through real modal runs. WhenShown queues the clicks and
 * typing so they run inside exec's loop. ScriptedDialogs answers each "Revert to previous value?"
 * question from a queue of answers and records what was asked, so a test can count the questions
 * and read their text. The checks cover how the function type sets the shown form and the b2
 * field, how OK validates the fields in order and keeps the dialog open on a "No", and how Cancel
 * or closing the window skips validation. They also check that untouched values keep every digit.
 */
#include "DialogTestUtil.h"
#include "EditFuncDlg.h"
#include "KNumInput.h"
#include "NumInput2Dlg.h"

#include "Dialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

TEST(TEditFuncDlg, FunctionTypeShowsTheFormAndTheQuadraticTerm)
{
    TEditFuncDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Edit Function"));
    struct Case {
        int type;
        const char* form;
        bool b2Shown;
    } steps[] = {{0, "Y = b0 + b1*X;", false}, {7, "Y = b0 + b1*X;", false}, {1, "Y = b0 + b1*X + b2*X^2;", true},
                 {-1, "Y = b0 + b1*X + b2*X^2;", true}, {0, "Y = b0 + b1*X;", false}};
    for (const Case& c : steps) {
        SCOPED_TRACE(c.type);
        dlg.SetFunctionType(c.type);
        EXPECT_EQ(dlg.FuncFormLbl->text(), QString::fromLatin1(c.form));
        // isHidden is used rather than isVisible because the dialog is never shown here.
        EXPECT_EQ(!dlg.B2NI->isHidden(), c.b2Shown);
        EXPECT_EQ(!dlg.B2Lbl->isHidden(), c.b2Shown);
    }
}

TEST(TEditFuncDlg, LinearOkReturnsTheTypedCoefficientsWithTheHiddenTermNeverBlocking)
{
    ScriptedDialogs dialogs;
    TEditFuncDlg dlg;
    dlg.SetFunctionType(0);
    // 4.75e-7 / 1e-9 gives 475, the value expected back at 279.
    dlg.B0NI->SetValue(4.75e-7 / 1e-9);
    dlg.B1NI->SetValue(0.25);
    // In linear mode b2 is hidden. The empty list of questions at 278 shows that the hidden field
    // never holds up OK.
    dlg.B2NI->SetValue(0);
    WhenShown(&dlg, [&] {
        TypeInto(dlg.B1NI, QStringLiteral("-1.5e-3"));
        dlg.OKBtn->click();
    });
    ASSERT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_DOUBLE_EQ(dlg.B0NI->GetValue(), 475);
    EXPECT_DOUBLE_EQ(dlg.B1NI->GetValue(), -1.5e-3);
    EXPECT_DOUBLE_EQ(dlg.B2NI->GetValue(), 0);
}

TEST(TEditFuncDlg, FittedCoefficientsSurviveTheEditorUnchanged)
{
    // A fitted wavelength slope in nm per pixel: the editor must not round it away on OK.
    TEditFuncDlg dlg;
    dlg.SetFunctionType(1);
    const double b1 = 0.2512345678901, b2 = -1.234567890123e-6;
    dlg.B1NI->SetValue(b1);
    dlg.B2NI->SetValue(b2);
    WhenShown(&dlg, [&] { dlg.OKBtn->click(); });
    ASSERT_EQ(dlg.exec(), QDialog::Accepted);
    // The tolerance is relative, 1e-11 of the value. b2 is negative, so -b2 keeps its tolerance
    // positive.
    EXPECT_NEAR(dlg.B1NI->GetValue(), b1, 1e-11 * b1);
    EXPECT_NEAR(dlg.B2NI->GetValue(), b2, 1e-11 * -b2);
}

TEST(TEditFuncDlg, TextThatIsNoNumberBlocksOkAndTakesTheFocusInFieldOrder)
{
    ScriptedDialogs dialogs;
    TEditFuncDlg dlg;
    dlg.SetFunctionType(1);
    bool stayedOpen = false;
    QWidget* focused = nullptr;
    WhenShown(&dlg, [&] {
        // Both fields are made unreadable, b2 first. OK still reports b1 first, because validation
        // follows field order and not typing order. Focus goes to the reported field.
        TypeInto(dlg.B2NI, QStringLiteral("x"));
        TypeInto(dlg.B1NI, QStringLiteral("abc"));
        // One "No" is queued for each question expected, keeping the bad text in place so it can
        // be mended.
        dialogs.answers = {mrNo};
        dlg.OKBtn->click();
        stayedOpen = dlg.isVisible();
        focused = dlg.focusWidget();
        TypeInto(dlg.B1NI, QStringLiteral("2"));
        dialogs.answers = {mrNo};
        // With b1 mended, the second OK stops at b2 and asks the second question counted at 321.
        // The third OK then accepts.
        dlg.OKBtn->click(); // b2 still blocks
        TypeInto(dlg.B2NI, QStringLiteral("3"));
        dlg.OKBtn->click();
    });
    ASSERT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(focused, dlg.B1NI);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    // The question is headed by the field's label.
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("b&1 = \nInvalid input format of a number.\nRevert to previous value?"));
    EXPECT_DOUBLE_EQ(dlg.B1NI->GetValue(), 2);
    EXPECT_DOUBLE_EQ(dlg.B2NI->GetValue(), 3);
}

TEST(TEditFuncDlg, CancelClosesWithoutValidation)
{
    ScriptedDialogs dialogs;
    TEditFuncDlg dlg;
    WhenShown(&dlg, [&] {
        TypeInto(dlg.B0NI, QStringLiteral("???"));
        dlg.CancelBtn->click();
    });
    // The unreadable B0NI text is never checked: Cancel rejects and no question is asked.
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST(TNumInput2Dlg, OkValidatesBothFieldsInOrderAndGivesTheValues)
{
    ScriptedDialogs dialogs;
    TNumInput2Dlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Enter two numbers"));
    EXPECT_EQ(dlg.Num1Lbl->text(), QStringLiteral("Number one:"));
    EXPECT_EQ(dlg.Num2Lbl->text(), QStringLiteral("Number two:"));
    // The default limits are ±1e300 for both fields.
    EXPECT_EQ(dlg.NumInput1->MinValue(), -1e300);
    EXPECT_EQ(dlg.NumInput2->MaxValue(), 1e300);
    dlg.NumInput1->SetValue(571.97);
    dlg.NumInput2->SetValue(1);
    QWidget* focused = nullptr;
    WhenShown(&dlg, [&] {
        // Only the second field is bad, so the single question and the focus both go to NumInput2,
        // and NumInput1 keeps 571.97.
        TypeInto(dlg.NumInput2, QStringLiteral("abc"));
        dialogs.answers = {mrNo};
        dlg.OKBtn->click();
        focused = dlg.focusWidget();
        TypeInto(dlg.NumInput2, QStringLiteral("1200"));
        dlg.OKBtn->click();
    });
    ASSERT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_EQ(focused, dlg.NumInput2);
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_DOUBLE_EQ(dlg.NumInput1->GetValue(), 571.97);
    EXPECT_DOUBLE_EQ(dlg.NumInput2->GetValue(), 1200);

    WhenShown(&dlg, [&] {
        TypeInto(dlg.NumInput1, QStringLiteral("bad"));
        // Closing through the window's own box rejects without validating "bad", so the question
        // count stays at 1.
        dlg.close();
    });
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    EXPECT_EQ(dialogs.shown.size(), 1u);
}
