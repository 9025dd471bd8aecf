#pragma once
#include <QString>

#include <cstdint>

// The rules of the numeric input field, kept apart from the widget so that they can be checked
// without a window: parsing and formatting, limits, the band around zero that values may not enter,
// the step increment and stepping, and the text of the revert question.
//
// The widget owns the text; every operation that depends on what the user typed takes that text,
// and every operation that changes the value returns the text the field must show next.

// When the spin button is shown: always, while stepping is possible, or never.
enum SpinnerUsage : std::uint8_t { suAlways = 0, suAuto = 1, suNever = 2 };

// Stores a raw usage value as the field does: above the range is "never", below it "always".
SpinnerUsage ClampSpinnerUsage(int usage);

// All parameters of the field that SetParams normalises together.
struct KNumInputParams {
    double MinValue = 0;
    double MaxValue = 0;
    double NearZero = 0;
    bool IntOnly = true;
    double Increment = 1;
    bool AdjustIncrement = true;
    int NumberWidth = 1;
    int NumberDecs = 5;
    QString UnitsName;
};

class KNumInputRules {
public:
    enum ValueCheck { vcValid = 0, vcBadFormat = 1, vcOutOfRange = 2, vcNearZero = 3 };

    // Integers stay within 2^30 - 1 so that sums of two of them still fit a 32-bit int.
    static constexpr double IntLimit = 1073741823.0;
    static constexpr double IntIncrementLimit = 536870911.0;
    // Half the largest double: a difference of two limits stays finite.
    static constexpr double FloatLimit = 8.988465674311579e+307;
    // Texts are parsed and formatted up to this many characters.
    static constexpr int MaxTextLength = 64;
    // Increments at or below this size mean "no stepping".
    static constexpr double MinIncrement = 1e-300;

    static const char* const DefaultInvFormatTxt;
    static const char* const DefaultOutOfRangeTxt;
    static const char* const DefaultNearZeroTxt;
    static const char* const DefaultRevertPrompt;

    KNumInputRules();

    // Integer rounding: clamp to +-IntLimit, round half away from zero; NaN gives -IntLimit.
    static double RoundInt(double v);
    // Rounds a positive increment up to the next number of the 1, 2, 2.5, 5, 10 series.
    static double NiceIncrement(double increment);

    const KNumInputParams& Params() const { return p_; }
    bool IntOnly() const { return p_.IntOnly; }
    bool AdjustIncrement() const { return p_.AdjustIncrement; }
    double MinValue() const { return p_.MinValue; }
    double MaxValue() const { return p_.MaxValue; }
    double NearZero() const { return p_.NearZero; }
    double Increment() const { return p_.Increment; }
    int NumberWidth() const { return p_.NumberWidth; }
    int NumberDecs() const { return p_.NumberDecs; }
    const QString& UnitsName() const { return p_.UnitsName; }
    // The last accepted value, as stored (GetValue reads the text first).
    double StoredValue() const { return value_; }
    // True when stepping is possible.
    bool CanStep() const;

    QString InvFormatTxt = QString::fromLatin1(DefaultInvFormatTxt);
    QString OutOfRangeTxt = QString::fromLatin1(DefaultOutOfRangeTxt);
    QString NearZeroTxt = QString::fromLatin1(DefaultNearZeroTxt);
    QString RevertPrompt = QString::fromLatin1(DefaultRevertPrompt);

    // Limits, the band around zero and integer rounding applied to a value.
    double Clamp(double v) const;

    // Parses the text: the number at its start, whatever follows it (the units), except a decimal
    // comma and digits, which make the text a bad format. Empty text, and the very text the field
    // was last given, stand for the stored value (so an unedited field keeps every digit it was set
    // to).
    ValueCheck Text2Value(const QString& text, double& out) const;
    QString FormatValue(double v) const;

    // Reads the text: a valid one becomes the stored value. Returns the stored value.
    double GetValue(const QString& text);
    // Clamps and stores the value; returns the text to show.
    QString SetValue(double v);
    // Stores the value without clamping or formatting (while a form is being built).
    void StoreValue(double v) { value_ = v; }

    // Normalises and stores all parameters; the current value (read from `text`) is re-clamped.
    // Returns the text to show.
    QString SetParams(const QString& text, KNumInputParams params);

    // One step up (+1) or down (-1) from the value in `text`, snapped to the increment grid.
    // False when stepping is off; otherwise `newText` is the text to show.
    bool HandleDelta(const QString& text, int delta, QString& newText);

    // The revert question for a failed check; empty texts are first reset to their defaults.
    // `labelCaption` null: no heading line.
    QString RevertMessage(ValueCheck check, const QString* labelCaption);

private:
    KNumInputParams p_;
    double value_ = 0;
    // The text SetValue produced last and the unrounded value it stands for: while the field shows
    // that text, it reads back as that value, even after other text was typed and accepted.
    QString shownText_;
    double shownValue_ = 0;
    bool hasShownText_ = false;
};
