#pragma once
#include "KNumInputRules.h"

#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

class QLabel;
class QTimer;

// A flat button that repeats its click while it is held: 400 ms after the press, then every
// 100 ms, and once more when it is released over itself.
class TTimerSpeedButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int FirstDelayMs = 400;
    static constexpr int RepeatMs = 100;

    explicit TTimerSpeedButton(QWidget* parent = nullptr);

    bool ShowFocusFrame() const { return showFocusFrame_; }
    void SetShowFocusFrame(bool on);
    bool AutoRepeatAllowed() const { return autoRepeatAllowed_; }
    void SetAutoRepeatAllowed(bool on) { autoRepeatAllowed_ = on; }

    // The repeat timer; null until the first press.
    QTimer* ClickTimer() const { return clickTimer_; }
    // One repeat tick: clicks while the button is still held down.
    void TimerExpired();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    QTimer* clickTimer_ = nullptr;
    bool showFocusFrame_ = false;
    bool autoRepeatAllowed_ = true;
};

// Two stacked auto-repeating buttons, up and down.
class TCSpinButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int MinWidth = 15;

    explicit TCSpinButton(QWidget* parent = nullptr);

    TTimerSpeedButton* UpButton() const { return upButton_; }
    TTimerSpeedButton* DownButton() const { return downButton_; }
    TTimerSpeedButton* ActiveBtn() const { return activeBtn_; }

    // Button images; a null pixmap restores the built-in arrow.
    QPixmap UpGlyph() const { return upGlyph_; }
    void SetUpGlyph(const QPixmap& glyph);
    QPixmap DownGlyph() const { return downGlyph_; }
    void SetDownGlyph(const QPixmap& glyph);

    QWidget* FocusControl() const { return focusControl_; }
    void SetFocusControl(QWidget* w) { focusControl_ = w; }

    // Whether the spin button itself takes the keyboard focus (tab stop).
    bool TabStop() const { return focusPolicy() != Qt::NoFocus; }
    void SetTabStop(bool on) { setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus); }

    // Raises the width to the minimum and lays out the two buttons for a size.
    void AdjustSize(int& width, int& height);
    // Places the spin button, adjusting the size first.
    void SetBounds(int left, int top, int width, int height);
    // Enables or disables both buttons and the spin button itself.
    void EnableButtons(bool enable);
    void SetFocusBtn(TTimerSpeedButton* btn);

    void BtnMouseDown(TTimerSpeedButton* sender);
    void BtnClick(TTimerSpeedButton* sender);

signals:
    void OnUpClick(QObject* sender);
    void OnDownClick(QObject* sender);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    TTimerSpeedButton* CreateButton(Qt::ArrowType arrow);
    static void ApplyGlyph(TTimerSpeedButton* b, const QPixmap& glyph, Qt::ArrowType arrow);

    TTimerSpeedButton* upButton_ = nullptr;
    TTimerSpeedButton* downButton_ = nullptr;
    TTimerSpeedButton* activeBtn_ = nullptr;
    QPointer<QWidget> focusControl_;
    QPixmap upGlyph_;
    QPixmap downGlyph_;
};

// The one-line numeric field of every dialog: a value within limits, an optional band around zero
// that values may not enter, a step increment with an embedded spin button, and optional units
// written after the number. Typed text is committed by GetValue, IsValid or leaving the field.
class KNumInput : public QLineEdit {
    Q_OBJECT
public:
    using ValueCheck = KNumInputRules::ValueCheck;
    static constexpr ValueCheck vcValid = KNumInputRules::vcValid;
    static constexpr ValueCheck vcBadFormat = KNumInputRules::vcBadFormat;
    static constexpr ValueCheck vcOutOfRange = KNumInputRules::vcOutOfRange;
    static constexpr ValueCheck vcNearZero = KNumInputRules::vcNearZero;

    static constexpr int SpinWidth = 15;
    static constexpr int SpinHeight = 17;

    explicit KNumInput(QWidget* parent = nullptr);
    ~KNumInput() override;

    // While a form builds the field, the setters only store; Loaded() then normalises once.
    void BeginLoad() { loading_ = true; }
    void Loaded();

    // Reads the text: a valid one becomes the value; returns the value (the previous one when the
    // text is invalid). The text is not changed.
    double GetValue();
    // Clamps (and in integer mode rounds) the value, stores it and shows it.
    void SetValue(double v);

    bool IntOnly() const { return rules_.IntOnly(); }
    bool AdjustIncrement() const { return rules_.AdjustIncrement(); }
    double MinValue() const { return rules_.MinValue(); }
    double MaxValue() const { return rules_.MaxValue(); }
    double NearZero() const { return rules_.NearZero(); }
    double Increment() const { return rules_.Increment(); }
    int NumberWidth() const { return rules_.NumberWidth(); }
    int NumberDecs() const { return rules_.NumberDecs(); }
    QString UnitsName() const { return rules_.UnitsName(); }
    SpinnerUsage UseSpinner() const { return useSpinner_; }

    void SetIntOnly(bool v);
    void SetAdjustIncrement(bool v);
    void SetMinValue(double v);
    void SetMaxValue(double v);
    void SetNearZero(double v);
    void SetIncrement(double v);
    void SetWidth(int v);
    void SetDecs(int v);
    void SetUnitsName(const QString& v);
    void SetUseSpinner(int usage);

    // Sets every parameter at once and normalises them; the value is re-clamped and re-shown.
    bool SetParams(double minValue, double maxValue, double nearZero, bool intOnly, double increment,
                   bool adjustIncrement, int numberWidth, int numberDecs, const QString& unitsName);

    // The label whose caption heads the revert question (not owned).
    QLabel* Label() const { return label_; }
    void SetLabel(QLabel* label) { label_ = label; }

    QString InvFormatTxt() const { return rules_.InvFormatTxt; }
    void SetInvFormatTxt(const QString& t) { rules_.InvFormatTxt = t; }
    QString OutOfRangeTxt() const { return rules_.OutOfRangeTxt; }
    void SetOutOfRangeTxt(const QString& t) { rules_.OutOfRangeTxt = t; }
    QString NearZeroTxt() const { return rules_.NearZeroTxt; }
    void SetNearZeroTxt(const QString& t) { rules_.NearZeroTxt = t; }
    QString RevertPrompt() const { return rules_.RevertPrompt; }
    void SetRevertPrompt(const QString& t) { rules_.RevertPrompt = t; }

    bool EditorEnabled() const { return editorEnabled_; }
    void SetEditorEnabled(bool on) { editorEnabled_ = on; }
    bool AutoSelect() const { return autoSelect_; }
    void SetAutoSelect(bool on) { autoSelect_ = on; }

    TCSpinButton* SpinBtn() const { return spinBtn_; }

    // Valid text: normalised, true. Invalid: with `ask`, the revert question; Yes shows the previous
    // value again (true), No keeps the text (false). Without `ask`: false, text unchanged.
    bool IsValid(bool ask);
    ValueCheck Text2Value(double& out) const { return rules_.Text2Value(text(), out); }
    QString FormatValue(double v) const { return rules_.FormatValue(v); }
    // Asks whether to revert after a failed check; true when the user answers Yes.
    bool RevertValue(ValueCheck check);

    void UpdateSpinner();
    bool HandleDelta(int delta);
    int GetMinHeight() const;

    virtual bool IsValidChar(QChar c);
    virtual void UpClick(QObject* sender);
    virtual void DownClick(QObject* sender);

    const KNumInputRules& Rules() const { return rules_; }

signals:
    // The focus has left the field (after a valid text was normalised).
    void OnExit();
    // The value was changed by a step (spin button or arrow key).
    void Stepped();

protected:
    // The default beep of a refused key, step or edit.
    virtual void Beep();

    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void ApplyParams(const KNumInputParams& p);
    void ShowText(const QString& t);
    void SetEditRect();
    void PlaceSpinner();
    bool EditAllowed() const { return editorEnabled_ && !isReadOnly(); }

    KNumInputRules rules_;
    KNumInputParams pending_;   // parameters stored while loading
    double pendingValue_ = 0;   // value stored while loading
    bool loading_ = false;
    SpinnerUsage useSpinner_ = suAuto;
    QPointer<QLabel> label_;
    TCSpinButton* spinBtn_ = nullptr;
    bool editorEnabled_ = true;
    bool autoSelect_ = true;
};
