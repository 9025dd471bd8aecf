/*
 * Builds a numeric line edit with a two-arrow spin control. TTimerSpeedButton is a tool button
 * that repeats its click while it is held. TCSpinButton stacks two of them, tracks which one shows
 * the focus frame, and emits OnUpClick or OnDownClick. KNumInput embeds a TCSpinButton at its
 * right edge and turns its clicks and the arrow keys into steps through rules_. While loading_ is
 * set, parameters and value wait in pending_ and pendingValue_ until Loaded applies them.
 */
#include "KNumInput.h"

#include "Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTimer>

#include <cmath>

// ---------------------------------------------------------------------------------------------
// TTimerSpeedButton

TTimerSpeedButton::TTimerSpeedButton(QWidget* parent) : QToolButton(parent)
{
    // Without focus of its own, the button leaves keyboard focus on the spin control or the field.
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
}

void TTimerSpeedButton::SetShowFocusFrame(bool on)
{
    // Returning early avoids a repaint when nothing changes.
    if (showFocusFrame_ == on) return;
    showFocusFrame_ = on;
    update();
}

void TTimerSpeedButton::mousePressEvent(QMouseEvent* e)
{
    QToolButton::mousePressEvent(e);
    // Repeating starts only for a left press that left the button down. The timer is made once, as
    // a child of the button, and each press restarts it at the long first delay.
    if (autoRepeatAllowed_ && e->button() == Qt::LeftButton && isDown()) {
        if (!clickTimer_) {
            clickTimer_ = new QTimer(this);
            connect(clickTimer_, &QTimer::timeout, this, &TTimerSpeedButton::TimerExpired);
        }
        clickTimer_->setInterval(FirstDelayMs);
        clickTimer_->start();
    }
}

void TTimerSpeedButton::mouseReleaseEvent(QMouseEvent* e)
{
    // The base button clicks here when the release is over it: one click for a short press.
    QToolButton::mouseReleaseEvent(e);
    // Stopping here means no repeat click arrives after the release.
    if (clickTimer_) clickTimer_->stop();
}

void TTimerSpeedButton::TimerExpired()
{
    // After the first firing the interval drops to RepeatMs, and the timer keeps running until
    // release.
    if (clickTimer_) clickTimer_->setInterval(RepeatMs);
    // A button that was dragged off is no longer down: no repeats until it is back under the mouse.
    if (isDown()) emit clicked(false);
}

void TTimerSpeedButton::paintEvent(QPaintEvent* e)
{
    QToolButton::paintEvent(e);
    if (!showFocusFrame_) return;
    QStylePainter p(this);
    QStyleOptionFocusRect opt;
    opt.initFrom(this);
    // The frame is inset 3 pixels and moves 1 pixel while pressed, so it follows the pressed face;
    // it is drawn after the base paint so it lies on top.
    QRect r = rect().adjusted(3, 3, -3, -3);
    if (isDown()) r.translate(1, 1);
    opt.rect = r;
    p.drawPrimitive(QStyle::PE_FrameFocusRect, opt);
}

// ---------------------------------------------------------------------------------------------
// TCSpinButton

TCSpinButton::TCSpinButton(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    upButton_ = CreateButton(Qt::UpArrow);
    downButton_ = CreateButton(Qt::DownArrow);
    // The up button holds the focus frame first.
    activeBtn_ = upButton_;
    // SetBounds runs AdjustSize, so both buttons have geometry before the widget is first shown.
    SetBounds(0, 0, 20, 25);
}

TTimerSpeedButton* TCSpinButton::CreateButton(Qt::ArrowType arrow)
{
    auto* b = new TTimerSpeedButton(this);
    b->setArrowType(arrow);
    b->setIconSize(QSize(7, 4));
    b->SetAutoRepeatAllowed(true);
    b->setVisible(true);
    b->setEnabled(true);
    // clicked also fires for the timer's repeats, while pressed fires once per press and is used
    // only to move focus.
    connect(b, &QAbstractButton::clicked, this, [this, b] { BtnClick(b); });
    connect(b, &QAbstractButton::pressed, this, [this, b] { BtnMouseDown(b); });
    return b;
}

void TCSpinButton::ApplyGlyph(TTimerSpeedButton* b, const QPixmap& glyph, Qt::ArrowType arrow)
{
    // A null pixmap brings the arrow back; otherwise the arrow is cleared so only the icon shows,
    // at the glyph's own size.
    if (glyph.isNull()) {
        b->setIcon(QIcon());
        b->setArrowType(arrow);
    } else {
        b->setArrowType(Qt::NoArrow);
        b->setIcon(QIcon(glyph));
        b->setIconSize(glyph.size());
    }
}

void TCSpinButton::SetUpGlyph(const QPixmap& glyph)
{
    upGlyph_ = glyph;
    ApplyGlyph(upButton_, glyph, Qt::UpArrow);
}

void TCSpinButton::SetDownGlyph(const QPixmap& glyph)
{
    downGlyph_ = glyph;
    ApplyGlyph(downButton_, glyph, Qt::DownArrow);
}

void TCSpinButton::AdjustSize(int& width, int& height)
{
    if (width < MinWidth) width = MinWidth;
    // Width is raised to MinWidth and written back to the caller. For height 25, up gets 13 rows
    // from 0 and down starts at 13 with height 13.
    const int upH = height / 2 + 1;
    upButton_->setGeometry(0, 0, width, upH);
    downButton_->setGeometry(0, upH, width, height - upH + 1);
}

void TCSpinButton::SetBounds(int left, int top, int width, int height)
{
    AdjustSize(width, height);
    setGeometry(left, top, width, height);
}

void TCSpinButton::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    int w = width(), h = height();
    AdjustSize(w, h);
    // A resize happens only when AdjustSize widened the widget; the resizeEvent it causes then
    // finds the sizes equal, so it does not loop.
    if (w != width() || h != height()) resize(w, h);
}

void TCSpinButton::EnableButtons(bool enable)
{
    upButton_->setEnabled(enable);
    downButton_->setEnabled(enable);
    setEnabled(enable);
}

void TCSpinButton::SetFocusBtn(TTimerSpeedButton* btn)
{
    // Nothing changes for a widget that is not a tab stop, that is disabled, or when the button is
    // already active; the new frame is shown only while the widget has focus.
    if (!TabStop() || !isEnabled() || btn == activeBtn_) return;
    activeBtn_->SetShowFocusFrame(false);
    activeBtn_ = btn;
    if (hasFocus()) {
        activeBtn_->SetShowFocusFrame(true);
        update();
    }
}

void TCSpinButton::BtnMouseDown(TTimerSpeedButton* sender)
{
    SetFocusBtn(sender);
    QWidget* fc = focusControl_;
    // With a focus control set, focus goes to it rather than to the spin widget; without one, the
    // spin widget takes focus itself if it is an enabled tab stop.
    if (fc && (fc->focusPolicy() & Qt::TabFocus) && fc->isEnabled() && !fc->hasFocus()) {
        fc->setFocus(Qt::MouseFocusReason);
    } else if (!fc && TabStop() && !hasFocus() && isEnabled()) {
        setFocus(Qt::MouseFocusReason);
    }
}

void TCSpinButton::BtnClick(TTimerSpeedButton* sender)
{
    if (sender == upButton_)
        emit OnUpClick(this);
    else if (sender == downButton_)
        emit OnDownClick(this);
}

void TCSpinButton::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Space:
        // Space clicks whichever button shows the frame; each arrow key first moves the frame to
        // its button and then clicks it.
        activeBtn_->click();
        break;
    case Qt::Key_Up:
        SetFocusBtn(upButton_);
        upButton_->click();
        break;
    case Qt::Key_Down:
        SetFocusBtn(downButton_);
        downButton_->click();
        break;
    default:
        QWidget::keyPressEvent(e);
    }
}

void TCSpinButton::focusInEvent(QFocusEvent* e)
{
    QWidget::focusInEvent(e);
    // The frame is shown only while this widget holds focus.
    activeBtn_->SetShowFocusFrame(true);
}

void TCSpinButton::focusOutEvent(QFocusEvent* e)
{
    QWidget::focusOutEvent(e);
    activeBtn_->SetShowFocusFrame(false);
}

// ---------------------------------------------------------------------------------------------
// KNumInput

KNumInput::KNumInput(QWidget* parent) : QLineEdit(parent)
{
    spinBtn_ = new TCSpinButton(this);
    spinBtn_->SetBounds(0, 0, SpinWidth, SpinHeight);
    // With the field as focus control, pressing an arrow puts the focus in the field.
    spinBtn_->SetFocusControl(this);
    // The arrow cursor replaces the text cursor the spin control would otherwise take from the
    // line edit.
    spinBtn_->setCursor(Qt::ArrowCursor);
    connect(spinBtn_, &TCSpinButton::OnUpClick, this, [this](QObject* s) { UpClick(s); });
    connect(spinBtn_, &TCSpinButton::OnDownClick, this, [this](QObject* s) { DownClick(s); });
    setMinimumHeight(GetMinHeight());
    // The field starts with rules_' text for 0; UpdateSpinner then enables and shows the spinner
    // according to rules_.CanStep.
    ShowText(rules_.SetValue(0));
    UpdateSpinner();
}

KNumInput::~KNumInput()
{
    // Detach the spin button before the field goes, so no click reaches a half-destroyed field.
    spinBtn_->disconnect(this);
    delete spinBtn_;
    spinBtn_ = nullptr;
}

void KNumInput::ShowText(const QString& t)
{
    // setText is skipped when the text is unchanged, so no textChanged signal fires and the cursor
    // does not move.
    if (text() != t) setText(t);
}

void KNumInput::Loaded()
{
    // loading_ is cleared first because ApplyParams and SetValue only act when it is clear;
    // parameters go first so the value is formatted under the final parameters.
    loading_ = false;
    ApplyParams(pending_);
    SetValue(pendingValue_);
}

double KNumInput::GetValue()
{
    // While loading, the last value handed to SetValue is returned, not the text.
    if (loading_) return pendingValue_;
    return rules_.GetValue(text());
}

void KNumInput::SetValue(double v)
{
    if (loading_) {
        pendingValue_ = v;
        return;
    }
    ShowText(rules_.SetValue(v));
}

void KNumInput::ApplyParams(const KNumInputParams& p)
{
    // rules_ reformats the current text under the new parameters; pending_ takes rules_.Params()
    // rather than p, so setters used during a later load start from what is in force.
    ShowText(rules_.SetParams(text(), p));
    pending_ = rules_.Params();
    UpdateSpinner();
}

bool KNumInput::SetParams(double minValue, double maxValue, double nearZero, bool intOnly, double increment,
                          bool adjustIncrement, int numberWidth, int numberDecs, const QString& unitsName)
{
    KNumInputParams p;
    p.MinValue = minValue;
    p.MaxValue = maxValue;
    p.NearZero = nearZero;
    p.IntOnly = intOnly;
    p.Increment = increment;
    p.AdjustIncrement = adjustIncrement;
    p.NumberWidth = numberWidth;
    p.NumberDecs = numberDecs;
    p.UnitsName = unitsName;
    ApplyParams(p);
    // This always returns true.
    return true;
}

// Each single setter changes one parameter and re-applies all of them, except while loading.
#define KNUM_SETTER(Name, Type, Field)            \
    void KNumInput::Name(Type v)                  \
    {                                             \
        if (loading_) {                           \
            pending_.Field = v;                   \
            return;                               \
        }                                         \
        KNumInputParams p = rules_.Params();      \
        p.Field = v;                              \
        ApplyParams(p);                           \
    }
// While loading, each setter only records its field in pending_; Loaded applies them all together.
KNUM_SETTER(SetIntOnly, bool, IntOnly)
KNUM_SETTER(SetAdjustIncrement, bool, AdjustIncrement)
KNUM_SETTER(SetMinValue, double, MinValue)
KNUM_SETTER(SetMaxValue, double, MaxValue)
KNUM_SETTER(SetNearZero, double, NearZero)
KNUM_SETTER(SetIncrement, double, Increment)
KNUM_SETTER(SetWidth, int, NumberWidth)
KNUM_SETTER(SetDecs, int, NumberDecs)
KNUM_SETTER(SetUnitsName, const QString&, UnitsName)
#undef KNUM_SETTER

void KNumInput::SetUseSpinner(int usage)
{
    useSpinner_ = ClampSpinnerUsage(usage);
    // Visibility and margins follow the new usage at once.
    UpdateSpinner();
}

void KNumInput::UpdateSpinner()
{
    const bool canStep = rules_.CanStep();
    spinBtn_->EnableButtons(canStep);
    // suAlways shows the spinner even when stepping is impossible, with its buttons disabled;
    // suAuto shows it only when rules_ can step.
    bool visible = useSpinner_ == suAlways || (useSpinner_ == suAuto && canStep);
    spinBtn_->setVisible(visible);
    // Placing comes before SetEditRect, which reads the spinner's visibility and width.
    PlaceSpinner();
    SetEditRect();
}

void KNumInput::SetEditRect()
{
    // isHidden reads the widget's own flag, so this also works before the field is shown. The
    // margin of spinner width + 2 keeps the text clear of the buttons.
    if (!spinBtn_->isHidden())
        setTextMargins(0, 0, spinBtn_->width() + 2, 0);
    else
        setTextMargins(0, 0, 0, 0);
}

void KNumInput::PlaceSpinner()
{
    // Inside the frame, at the right edge, so the field keeps its native look.
    const int fw = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int w = spinBtn_->width();
    // Example: a field 100 wide and 24 high with frame width 2 and spinner width 20 puts the
    // spinner at x 78, y 2, with height 20; the height is never below 1.
    const int h = std::max(1, height() - 2 * fw);
    spinBtn_->SetBounds(width() - w - fw, fw, w, h);
}

int KNumInput::GetMinHeight() const
{
    const int s = QFontMetrics(QApplication::font()).height();
    const int f = fontMetrics().height();
    const int i = std::min(s, f);
    constexpr int borderHeight = 1;
    // Example: with both fonts 16 high, the minimum height is 4 + 4 + 16 + 2 = 26.
    return 4 * borderHeight + i / 4 + f + 2;
}

void KNumInput::resizeEvent(QResizeEvent* e)
{
    QLineEdit::resizeEvent(e);
    PlaceSpinner();
    SetEditRect();
}

void KNumInput::changeEvent(QEvent* e)
{
    QLineEdit::changeEvent(e);
    // The minimum height is recomputed when the font or style changes.
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) setMinimumHeight(GetMinHeight());
}

bool KNumInput::IsValid(bool ask)
{
    double v = 0;
    ValueCheck check = Text2Value(v);
    // Valid text goes back through SetValue, so the field shows rules_' formatting of it.
    if (check == vcValid) {
        SetValue(v);
        return true;
    }
    // The user is asked only when ask is true; Yes restores the stored value, while No, or ask
    // false, returns false and leaves the text as it is.
    if (ask && RevertValue(check)) {
        SetValue(rules_.StoredValue());  // the field shows the previous value again
        return true;
    }
    return false;
}

bool KNumInput::RevertValue(ValueCheck check)
{
    if (check == vcValid) return true;
    QString caption;
    const QString* heading = nullptr;
    // With a label, its text becomes the message heading; without one, the heading passed is null.
    if (label_) {
        caption = label_->text();
        heading = &caption;
    }
    const QString msg = rules_.RevertMessage(check, heading);
    return MessageDlg(msg, MsgType::Error, mbYes | mbNo, this) == mrYes;
}

bool KNumInput::HandleDelta(int delta)
{
    QString t;
    // rules_ computes the stepped text; on failure nothing changes and the callers beep.
    if (!rules_.HandleDelta(text(), delta, t)) return false;
    ShowText(t);
    // Stepped is emitted only after a successful step.
    emit Stepped();
    return true;
}

// Every character is accepted while the editor is enabled, and none otherwise.
bool KNumInput::IsValidChar(QChar) { return editorEnabled_; }

void KNumInput::UpClick(QObject*)
{
    // A read-only field beeps instead of stepping.
    if (isReadOnly() || !HandleDelta(+1)) Beep();
}

void KNumInput::DownClick(QObject*)
{
    if (isReadOnly() || !HandleDelta(-1)) Beep();
}

void KNumInput::Beep() { QApplication::beep(); }

void KNumInput::keyPressEvent(QKeyEvent* e)
{
    // The arrow keys step the value instead of reaching QLineEdit's own handling.
    if (e->key() == Qt::Key_Up) {
        UpClick(this);
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_Down) {
        DownClick(this);
        e->accept();
        return;
    }
    // Cut and paste pass only when EditAllowed agrees; otherwise the key is swallowed silently.
    if (e->matches(QKeySequence::Cut) || e->matches(QKeySequence::Paste)) {
        if (!EditAllowed()) {
            e->accept();
            return;
        }
        QLineEdit::keyPressEvent(e);
        return;
    }
    // Characters, and the keys that delete them, are typing.
    QChar c;
    if (!e->text().isEmpty()) c = e->text().at(0);
    const bool deletes = e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace;
    // Typing is Delete, Backspace, or a printable character without Ctrl or Meta, so shortcuts
    // such as copy and navigation keys go straight to the base class.
    const bool typing = deletes || (!c.isNull() && (c.isPrint() || c == QLatin1Char('\b')) &&
                                    !(e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)));
    // Delete keys are tested as a backspace character; a read-only field leaves every key to
    // QLineEdit.
    if (typing && !isReadOnly() && !IsValidChar(deletes ? QChar(QLatin1Char('\b')) : c)) {
        Beep();
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void KNumInput::focusInEvent(QFocusEvent* e)
{
    QLineEdit::focusInEvent(e);
    // All the text is selected only when the focus did not come with a left-button press, so a
    // click can still place the cursor.
    if (autoSelect_ && !(QGuiApplication::mouseButtons() & Qt::LeftButton)) selectAll();
}

void KNumInput::focusOutEvent(QFocusEvent* e)
{
    // A menu or another window taking the focus for a moment is not leaving the field.
    if (e->reason() != Qt::PopupFocusReason && e->reason() != Qt::ActiveWindowFocusReason) {
        // Leaving checks the text without asking, so invalid text stays as typed; OnExit is
        // emitted either way.
        IsValid(false);
        emit OnExit();
    }
    QLineEdit::focusOutEvent(e);
}

void KNumInput::contextMenuEvent(QContextMenuEvent* e)
{
    // While editing is off, the standard menu's cut, paste and delete actions, matched by their
    // object names, are disabled.
    QMenu* menu = createStandardContextMenu();
    if (!editorEnabled_) {
        for (QAction* a : menu->actions()) {
            const QString n = a->objectName();
            if (n == QLatin1String("edit-cut") || n == QLatin1String("edit-paste") ||
                n == QLatin1String("edit-delete"))
                a->setEnabled(false);
        }
    }
    // popup does not block, and the menu deletes itself once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void KNumInput::dragEnterEvent(QDragEnterEvent* e)
{
    // Refusing the enter means the drop never arrives; dropEvent checks again all the same.
    if (!EditAllowed()) {
        e->ignore();
        return;
    }
    QLineEdit::dragEnterEvent(e);
}

void KNumInput::dropEvent(QDropEvent* e)
{
    if (!EditAllowed()) {
        e->ignore();
        return;
    }
    QLineEdit::dropEvent(e);
}
