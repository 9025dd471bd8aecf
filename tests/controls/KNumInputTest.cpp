/*
 * Exercises the KNumInput numeric field and its spin-button parts through direct calls and
 * synthetic Qt key, mouse and focus events, then checks the text, value, signals and recorded
 * dialogs. ScriptedDialogs collects each message that IsValid shows in `shown` and serves the
 * answers queued in `answers`. CountingNumInput counts beeps so that refused input can be checked.
 * TTimerSpeedButton cases call TimerExpired directly instead of waiting for real timer ticks.
 * TCSpinButton cases check its default layout, keyboard clicks and glyph handling.
 */
#include "KNumInput.h"

#include "Dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Overrides the protected Beep hook so each refused key or step adds one to `beeps` instead of
// making a sound.
class CountingNumInput : public KNumInput {
public:
    using KNumInput::KNumInput;
    int beeps = 0;

protected:
    void Beep() override { ++beeps; }
};

// Sends a synchronous focus-out event, so the field's leave handling runs without a shown window
// or a real focus change.
void SendFocusOut(QWidget* w)
{
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(w, &out);
}

}  // namespace

TEST(KNumInput, LimitsNeverSetReadBackAsZero)
{
    ScriptedDialogs dialogs;
    KNumInput f;
    // With no SetParams call the limits read back as 0 and 0, so "12" is out of range and
    // reverting restores the previous value 0.
    f.setText(QStringLiteral("12"));
    EXPECT_TRUE(f.IsValid(true));  // out of range, user answers Yes
    EXPECT_EQ(f.GetValue(), 0);
    EXPECT_EQ(f.text(), QStringLiteral("0"));
}

TEST(KNumInput, IsValidNormalisesOrAsksToRevert)
{
    ScriptedDialogs dialogs;
    QLabel label(QStringLiteral("E&xposure:"));
    KNumInput f;
    // The units name follows the number after a space whenever the value is formatted, so 7 is
    // shown as "7 ms".
    f.SetParams(1, 100, 0, true, 1, true, 1, 5, QStringLiteral("ms"));
    f.SetLabel(&label);
    f.SetValue(7);
    EXPECT_EQ(f.text(), QStringLiteral("7 ms"));

    // The leading space is accepted, and the text is rewritten in normal form with no dialog
    // shown.
    f.setText(QStringLiteral(" 12"));
    EXPECT_TRUE(f.IsValid(true));
    EXPECT_EQ(f.text(), QStringLiteral("12 ms"));
    EXPECT_TRUE(dialogs.shown.empty());

    // No: the text stays for the user to correct, and the value is the previous one.
    f.setText(QStringLiteral("500"));
    dialogs.answers.push_back(mrNo);
    // 500 is above the maximum of 100. The queued No makes IsValid return false, and GetValue
    // keeps the last accepted value, 12.
    EXPECT_FALSE(f.IsValid(true));
    EXPECT_EQ(f.text(), QStringLiteral("500"));
    EXPECT_EQ(f.GetValue(), 12);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    // The message puts the label text (with its & kept), the range with units on both ends, and
    // the revert question on separate lines.
    EXPECT_EQ(dialogs.shown[0].text,
              QStringLiteral("E&xposure:\nThe value must be in the range of (1 ms ... 100 ms).\nRevert to previous value?"));
    EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
    EXPECT_EQ(dialogs.shown[0].buttons, mbYes | mbNo);

    // Yes: the previous value is shown again.
    dialogs.answers.push_back(mrYes);
    EXPECT_TRUE(f.IsValid(true));
    EXPECT_EQ(f.text(), QStringLiteral("12 ms"));

    // Without asking nothing is shown and nothing changes.
    f.setText(QStringLiteral("abc"));
    // With false, IsValid only checks: unparsable text gives false, shows no dialog, and leaves
    // the text as typed.
    EXPECT_FALSE(f.IsValid(false));
    EXPECT_EQ(f.text(), QStringLiteral("abc"));
    EXPECT_EQ(dialogs.shown.size(), 2u);

    // RevertValue with vcValid returns true and shows no further dialog.
    EXPECT_TRUE(f.RevertValue(KNumInput::vcValid));
    EXPECT_EQ(dialogs.shown.size(), 2u);
}

TEST(KNumInput, LeavingTheFieldNormalisesValidTextOnly)
{
    KNumInput f;
    f.SetParams(0, 1000, 0, false, 1, false, 1, 5, QStringLiteral("nm"));
    int exits = 0;
    QObject::connect(&f, &KNumInput::OnExit, [&] { ++exits; });
    // In this field "3.14159265" is shown after focus-out as "3.1416 nm", rounded to four
    // decimals.
    f.setText(QStringLiteral("3.14159265"));
    SendFocusOut(&f);
    EXPECT_EQ(f.text(), QStringLiteral("3.1416 nm"));
    f.setText(QStringLiteral("x"));
    // Unparsable text is left as typed on focus-out, yet OnExit still fires, so both focus-outs
    // count.
    SendFocusOut(&f);
    EXPECT_EQ(f.text(), QStringLiteral("x"));
    EXPECT_EQ(exits, 2);
}

TEST(KNumInput, ReturnsTheValueItWasGivenWhileTheTextIsUntouched)
{
    KNumInput f;
    f.SetParams(0, 1.5708, 0, false, 0.1, false, 1, 5, QStringLiteral("rad"));
    // The shown text is rounded, but while it is still the text SetValue produced, GetValue
    // returns the exact value that was set, both after focus-out and after IsValid.
    f.SetValue(0.663655);
    SendFocusOut(&f);
    EXPECT_EQ(f.GetValue(), 0.663655);
    EXPECT_TRUE(f.IsValid(true));
    EXPECT_EQ(f.GetValue(), 0.663655);
}

TEST(KNumInput, SpinnerFollowsIncrementAndUsage)
{
    CountingNumInput f;
    f.SetParams(-10, 10, 0, false, 0.3, true, 1, 5, {});
    // The increment of 0.3 passed to SetParams reads back as 0.5.
    EXPECT_DOUBLE_EQ(f.Increment(), 0.5);
    EXPECT_FALSE(f.SpinBtn()->isHidden());
    EXPECT_TRUE(f.SpinBtn()->isEnabled());

    // An increment of 0 hides and disables the spinner, and the Up key then only beeps.
    f.SetIncrement(0);
    EXPECT_TRUE(f.SpinBtn()->isHidden());
    EXPECT_FALSE(f.SpinBtn()->isEnabled());
    QTest::keyClick(&f, Qt::Key_Up);
    EXPECT_EQ(f.beeps, 1);

    // With suAlways the spinner is shown even at a zero increment, but it stays disabled. The
    // setting -3 reads back as suAlways and 9 as suNever, so out-of-range settings land on an end
    // value.
    f.SetUseSpinner(suAlways);
    EXPECT_FALSE(f.SpinBtn()->isHidden());
    EXPECT_FALSE(f.SpinBtn()->isEnabled());
    f.SetUseSpinner(-3);
    EXPECT_EQ(f.UseSpinner(), suAlways);

    f.SetIncrement(1);
    f.SetUseSpinner(9);
    EXPECT_EQ(f.UseSpinner(), suNever);
    EXPECT_TRUE(f.SpinBtn()->isHidden());
}

TEST(KNumInput, ArrowKeysAndSpinButtonsStep)
{
    CountingNumInput f;
    f.SetParams(-10, 10, 1, false, 1, false, 1, 5, {});
    f.SetValue(1);
    int steps = 0;
    QObject::connect(&f, &KNumInput::Stepped, [&] { ++steps; });
    QTest::keyClick(&f, Qt::Key_Down);
    EXPECT_EQ(f.GetValue(), -1);  // over the band around zero
    // Up from -1 returns straight to 1, so the band around zero is skipped in both directions.
    QTest::keyClick(&f, Qt::Key_Up);
    EXPECT_EQ(f.GetValue(), 1);

    // The resize gives the spin button a real geometry, so the mouse clicks land on its buttons.
    f.resize(80, 24);
    QTest::mouseClick(f.SpinBtn()->UpButton(), Qt::LeftButton);
    EXPECT_EQ(f.GetValue(), 2);
    QTest::mouseClick(f.SpinBtn()->DownButton(), Qt::LeftButton);
    EXPECT_EQ(f.GetValue(), 1);
    // Stepped fires once per step: two key steps and two button clicks.
    EXPECT_EQ(steps, 4);

    // A read-only field refuses the step, leaves the value at 1, and beeps once.
    f.setReadOnly(true);
    QTest::keyClick(&f, Qt::Key_Up);
    EXPECT_EQ(f.GetValue(), 1);
    EXPECT_EQ(f.beeps, 1);
}

TEST(KNumInput, EditorDisabledRefusesTypingAndPasteButSteps)
{
    CountingNumInput f;
    f.SetParams(0, 100, 0, true, 1, true, 1, 5, {});
    f.SetValue(5);
    // With the editor disabled, the typed "7" and the Backspace are each refused with a beep, so
    // `beeps` reaches 2.
    f.SetEditorEnabled(false);
    f.setCursorPosition(f.text().size());
    QTest::keyClicks(&f, QStringLiteral("7"));
    QTest::keyClick(&f, Qt::Key_Backspace);
    EXPECT_EQ(f.text(), QStringLiteral("5"));
    EXPECT_EQ(f.beeps, 2);

    QApplication::clipboard()->setText(QStringLiteral("42"));
    f.selectAll();
    // Paste and Cut over a full selection leave "5" in place, while the arrow key below still
    // steps the value from 5 to 6.
    QTest::keySequence(&f, QKeySequence::Paste);
    EXPECT_EQ(f.text(), QStringLiteral("5"));
    QTest::keySequence(&f, QKeySequence::Cut);
    EXPECT_EQ(f.text(), QStringLiteral("5"));

    QTest::keyClick(&f, Qt::Key_Up);
    EXPECT_EQ(f.GetValue(), 6);

    f.SetEditorEnabled(true);
    f.selectAll();
    // After re-enabling, typing replaces the selected text as usual.
    QTest::keyClicks(&f, QStringLiteral("9"));
    EXPECT_EQ(f.text(), QStringLiteral("9"));
}

TEST(KNumInput, LoadingDefersNormalisationToLoaded)
{
    // Set one by one on a live field, a minimum above the maximum of 0 is swapped at once...
    KNumInput live;
    live.SetMinValue(10);
    EXPECT_EQ(live.MinValue(), 0);
    EXPECT_EQ(live.MaxValue(), 10);

    // ...which is why a form being built only stores, and normalises once when loaded.
    KNumInput f;
    // Between BeginLoad and Loaded the setters only store. Loaded then normalises once: the
    // increment 0.3 becomes 0.5, and the value 5, below the minimum of 10, is shown as "10 mm".
    f.BeginLoad();
    f.SetIntOnly(false);
    f.SetMinValue(10);
    f.SetMaxValue(100);
    f.SetIncrement(0.3);
    f.SetUnitsName(QStringLiteral("mm"));
    f.SetValue(5);
    f.Loaded();
    EXPECT_EQ(f.MinValue(), 10);
    EXPECT_EQ(f.MaxValue(), 100);
    EXPECT_DOUBLE_EQ(f.Increment(), 0.5);
    EXPECT_EQ(f.GetValue(), 10);
    EXPECT_EQ(f.text(), QStringLiteral("10 mm"));
}

TEST(KNumInput, MinimumHeightAndTextClearOfTheSpinButton)
{
    KNumInput f;
    // The minimum height leaves at least 6 pixels beyond the font height.
    EXPECT_GE(f.minimumHeight(), f.fontMetrics().height() + 6);
    f.resize(100, f.minimumHeight());
    f.show();
    // Once shown, the spin button is SpinWidth wide and inside the right edge. The right text
    // margin reserves at least its width, and with suNever the margin goes back to 0.
    const QRect spin = f.SpinBtn()->geometry();
    EXPECT_LE(spin.right(), f.width() - 1);
    EXPECT_EQ(spin.width(), KNumInput::SpinWidth);
    EXPECT_GE(f.textMargins().right(), spin.width());
    f.SetUseSpinner(suNever);
    EXPECT_EQ(f.textMargins().right(), 0);
}

TEST(TTimerSpeedButton, ShortPressClicksOnceAtRelease)
{
    TTimerSpeedButton b;
    b.resize(15, 9);
    int clicks = 0;
    QObject::connect(&b, &QAbstractButton::clicked, [&] { ++clicks; });
    // A press starts the click timer at FirstDelayMs without clicking. A release before it fires
    // gives the single click and stops the timer.
    QTest::mousePress(&b, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    ASSERT_NE(b.ClickTimer(), nullptr);
    EXPECT_TRUE(b.ClickTimer()->isActive());
    EXPECT_EQ(b.ClickTimer()->interval(), TTimerSpeedButton::FirstDelayMs);
    QTest::mouseRelease(&b, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(b.ClickTimer()->isActive());
}

TEST(TTimerSpeedButton, HeldButtonRepeatsThenClicksAtRelease)
{
    TTimerSpeedButton b;
    b.resize(15, 9);
    int clicks = 0;
    QObject::connect(&b, &QAbstractButton::clicked, [&] { ++clicks; });
    QTest::mousePress(&b, Qt::LeftButton);
    // The first expiry clicks and switches the interval to RepeatMs, and each later tick clicks
    // once more. The release then adds a final click, for 4 in all, and stops the timer.
    b.TimerExpired();  // 400 ms after the press
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(b.ClickTimer()->interval(), TTimerSpeedButton::RepeatMs);
    b.TimerExpired();
    b.TimerExpired();
    EXPECT_EQ(clicks, 3);
    QTest::mouseRelease(&b, Qt::LeftButton);
    EXPECT_EQ(clicks, 4);
    EXPECT_FALSE(b.ClickTimer()->isActive());
    // A tick that arrives after the release does nothing.
    b.TimerExpired();
    EXPECT_EQ(clicks, 4);

    // With repeating off, holding gives only the click at release and no timer runs.
    TTimerSpeedButton plain;
    // With auto-repeat off no timer object is created, so ClickTimer stays null after the press.
    plain.SetAutoRepeatAllowed(false);
    plain.resize(15, 9);
    QTest::mousePress(&plain, Qt::LeftButton);
    EXPECT_EQ(plain.ClickTimer(), nullptr);
}

TEST(TCSpinButton, LayoutKeysAndClicks)
{
    QWidget focusTarget;
    TCSpinButton s;
    // The default size is 20x25. SetBounds widens a width of 10 to MinWidth and gives the up
    // button 11 rows from the top and the down button 10 rows from row 11, both 15 pixels wide.
    EXPECT_EQ(s.size(), QSize(20, 25));
    s.SetBounds(0, 0, 10, 20);
    EXPECT_EQ(s.width(), TCSpinButton::MinWidth);
    EXPECT_EQ(s.UpButton()->geometry(), QRect(0, 0, 15, 11));
    EXPECT_EQ(s.DownButton()->geometry(), QRect(0, 11, 15, 10));

    int up = 0, down = 0;
    // OnUpClick passes the spin button itself as the sender.
    QObject::connect(&s, &TCSpinButton::OnUpClick, [&](QObject* sender) {
        EXPECT_EQ(sender, &s);
        ++up;
    });
    QObject::connect(&s, &TCSpinButton::OnDownClick, [&] { ++down; });
    // Space clicks the active button. Each arrow key makes its button active and clicks it, so
    // Space, Down, Space, Up give two clicks of each.
    s.SetTabStop(true);
    QTest::keyClick(&s, Qt::Key_Space);  // the up button is active at first
    QTest::keyClick(&s, Qt::Key_Down);
    EXPECT_EQ(s.ActiveBtn(), s.DownButton());
    QTest::keyClick(&s, Qt::Key_Space);
    QTest::keyClick(&s, Qt::Key_Up);
    EXPECT_EQ(up, 2);
    EXPECT_EQ(down, 2);

    QPixmap glyph(7, 4);
    glyph.fill(Qt::black);
    // A non-null glyph replaces the arrow with an icon. A null pixmap restores UpArrow and clears
    // the icon.
    s.SetUpGlyph(glyph);
    EXPECT_EQ(s.UpButton()->arrowType(), Qt::NoArrow);
    EXPECT_FALSE(s.UpButton()->icon().isNull());
    s.SetUpGlyph(QPixmap());
    EXPECT_EQ(s.UpButton()->arrowType(), Qt::UpArrow);
    EXPECT_TRUE(s.UpButton()->icon().isNull());

    // EnableButtons(false) disables the buttons and the spin-button widget itself.
    s.EnableButtons(false);
    EXPECT_FALSE(s.UpButton()->isEnabled());
    EXPECT_FALSE(s.isEnabled());
}
