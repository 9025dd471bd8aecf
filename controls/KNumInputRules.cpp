/*
 * Implements the field's rules: reading text into a value under the limits and the band around
 * zero, formatting values with width, precision and units, clamping and integer rounding, snapping
 * steps to the increment grid, and composing the revert question. Every parse and format runs
 * under a "C" locale. SetValue, GetValue and Text2Value share the stored value and the last shown
 * text with the exact value behind it, so reading back the very text SetValue returned yields the
 * unrounded value. SetParams reads the current value from the text under the old rules, then
 * re-clamps it through SetValue under the new ones.
 */
#include "KNumInputRules.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <stdlib.h>
#include <utility>
#include <vector>

const char* const KNumInputRules::DefaultInvFormatTxt = "Invalid input format of a number";
const char* const KNumInputRules::DefaultOutOfRangeTxt = "The value must be in the range of";
const char* const KNumInputRules::DefaultNearZeroTxt = "The absolute value must be greater than";
const char* const KNumInputRules::DefaultRevertPrompt = "Revert to previous value";

namespace {

// Numbers in the field always use "." whatever the process locale says.
locale_t CLocale()
{
    // Created on the first call and kept for the life of the process; every later call returns the
    // same handle.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

std::string FormatC(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatC(const char* fmt, ...)
{
    // uselocale switches only the calling thread's locale, and the previous one is restored before
    // returning.
    locale_t old = uselocale(CLocale());
    std::vector<char> buf(256);
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The first vsnprintf consumes ap, so the retry needs its own copy. Example: 300 characters of
    // output give n = 300, the buffer grows to 301 and the text is formatted again.
    va_copy(ap2, ap);
    int n = std::vsnprintf(buf.data(), buf.size(), fmt, ap);
    va_end(ap);
    if (n >= static_cast<int>(buf.size())) {
        buf.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
    }
    va_end(ap2);
    uselocale(old);
    // n is the length without the terminator; a negative result or an empty output both give an
    // empty string.
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

// Width and precision beyond these change nothing in the first 64 characters.
int SaneWidth(int w) { return static_cast<int>(std::min(std::llabs(w), 4096LL)); }
int SaneDecs(int d) { return static_cast<int>(std::min(std::llabs(d), 800LL)); }
// llabs runs in long long, so INT_MIN becomes 2147483648 and is then capped to INT_MAX instead of
// overflowing on the way back to int.
int AbsInt(int v) { return static_cast<int>(std::min(std::llabs(v), 2147483647LL)); }

// A saturating conversion that truncates toward zero (-2.7 gives -2); the bounds are checked first
// because casting an out-of-range double to int is undefined, and NaN gives 0.
int TruncToInt(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

}  // namespace

SpinnerUsage ClampSpinnerUsage(int usage)
{
    // Example: 5 gives suNever and -1 gives suAlways; 0 to 2 are taken as they are.
    if (usage > 2) return suNever;
    if (usage < 0) return suAlways;
    return static_cast<SpinnerUsage>(usage);
}

KNumInputRules::KNumInputRules() = default;

double KNumInputRules::RoundInt(double v)
{
    if (std::isnan(v)) return -IntLimit;
    v = std::clamp(v, -IntLimit, IntLimit);
    double a = std::fabs(v);
    double r = std::floor(a);
    // Example: -2.5 gives a = 2.5 and r = 2; the remainder 0.5 is at least 0.5, so r = 3 and the
    // result is -3.
    if (a - r >= 0.5) r += 1;
    return v < 0 ? -r : r;
}

double KNumInputRules::NiceIncrement(double increment)
{
    // Mantissa and exponent as the "%E" text gives them, so a value that prints as 2.000000E+00
    // counts as 2 even if it is a hair above.
    std::string s = FormatC("%E", increment);
    auto epos = s.find('E');
    if (epos == std::string::npos) return increment;
    double m = ::strtod_l(s.substr(0, epos).c_str(), nullptr, CLocale());
    // Example: 0.3 prints as "3.000000E-01", so m = 3 and e = -1; the first series entry at or
    // above 3 is 5, giving 0.5.
    int e = std::atoi(s.c_str() + epos + 1);
    static const double series[] = {1, 2, 2.5, 5, 10};
    double t = 10;
    for (double c : series) {
        if (m <= c) {
            t = c;
            break;
        }
    }
    // A mantissa above 5 selects 10, which is written as 1 in the next decade: 0.7 becomes 1.
    if (t > 8) {
        t = 1;
        e += 1;
    }
    // Dividing by an exact power of ten keeps 0.2 and 0.25 as close as a double gets.
    if (e >= 0) return t * std::pow(10.0, e);
    return t / std::pow(10.0, -e);
}

// The absolute value is tested, so both zero and any increment at or below MinIncrement disable
// stepping.
bool KNumInputRules::CanStep() const { return std::fabs(p_.Increment) > MinIncrement; }

double KNumInputRules::Clamp(double v) const
{
    if (v < p_.MinValue)
        v = p_.MinValue;
    else if (v > p_.MaxValue)
        v = p_.MaxValue;
    // The band is applied after the limits, and zero itself goes to +NearZero. Example: NearZero
    // 0.5 turns 0.2 into 0.5 and -0.2 into -0.5.
    if (std::fabs(v) < p_.NearZero) v = v >= 0 ? p_.NearZero : -p_.NearZero;
    if (p_.IntOnly) v = RoundInt(v);
    return v;
}

KNumInputRules::ValueCheck KNumInputRules::Text2Value(const QString& text, double& out) const
{
    double candidate;
    if (text.isEmpty()) {
        candidate = value_;
    } else if (hasShownText_ && text == shownText_) {
        candidate = shownValue_;
    } else {
        // Only the first MaxTextLength characters are parsed; strtol and strtod skip leading
        // blanks, so text padded by FormatValue's width reads back.
        QByteArray bytes = text.left(MaxTextLength).toUtf8();
        const char* s = bytes.constData();
        char* end = nullptr;
        errno = 0;
        if (p_.IntOnly) {
            long n = std::strtol(s, &end, 10);
            if (end == s) return vcBadFormat;
            candidate = static_cast<double>(n);
        } else {
            candidate = ::strtod_l(s, &end, CLocale());
            if (end == s) return vcBadFormat;
            // "nan", "inf" and numbers too large for a double are not numbers the user can mean.
            if (!std::isfinite(candidate)) return vcBadFormat;
        }
        // What follows the number is dropped (the units, as the field writes them), but a decimal
        // comma and digits are the rest of the number as the user meant it: "1,5" would read as 1.
        // A whole-number field likewise stops before a fraction or an exponent, which would turn
        // "1.5" into 1 and "1e3" into 1 without a word.
        auto digit = [](char c) { return c >= '0' && c <= '9'; };
        if (end[0] == ',' && digit(end[1])) return vcBadFormat;
        if (p_.IntOnly) {
            if (end[0] == '.' && digit(end[1])) return vcBadFormat;
            if ((end[0] == 'e' || end[0] == 'E') && (digit(end[1]) || ((end[1] == '+' || end[1] == '-') && digit(end[2]))))
                return vcBadFormat;
        }
    }
    // The range is checked before the band. Example: limits -10..10 and NearZero 1: "20" gives
    // vcOutOfRange, "0.5" gives vcNearZero.
    if (candidate < p_.MinValue || candidate > p_.MaxValue) return vcOutOfRange;
    if (std::fabs(candidate) < p_.NearZero) return vcNearZero;
    out = candidate;
    return vcValid;
}

QString KNumInputRules::FormatValue(double v) const
{
    std::string s;
    int w = SaneWidth(p_.NumberWidth);
    if (p_.IntOnly) {
        // %*d right-aligns the truncated integer in w columns.
        s = FormatC("%*d", w, TruncToInt(v));
    } else {
        // In %g the precision counts significant digits, not decimals: with 5, 1234.5678 shows as
        // "1234.6".
        s = FormatC("%*.*g", w, SaneDecs(p_.NumberDecs), v);
    }
    QString r = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    if (!p_.UnitsName.isEmpty()) r += QLatin1Char(' ') + p_.UnitsName;
    // The units are appended before the cut, so a long units name can be shortened.
    return r.left(MaxTextLength);
}

double KNumInputRules::GetValue(const QString& text)
{
    double v;
    // Invalid text leaves value_ as it was.
    if (Text2Value(text, v) == vcValid) value_ = v;
    return value_;
}

QString KNumInputRules::SetValue(double v)
{
    value_ = Clamp(v);
    shownText_ = FormatValue(value_);
    shownValue_ = value_;
    hasShownText_ = true;
    return shownText_;
}

QString KNumInputRules::SetParams(const QString& text, KNumInputParams np)
{
    // Read before p_ changes, so the text is parsed under the old integer mode and limits.
    const double current = GetValue(text);

    p_.AdjustIncrement = np.AdjustIncrement;
    np.NearZero = std::fabs(np.NearZero);
    np.Increment = std::fabs(np.Increment);
    // Example: limits 10 and -5 are stored as -5..10.
    if (np.MinValue > np.MaxValue) std::swap(np.MinValue, np.MaxValue);

    bool forceNice = false;
    if (np.IntOnly) {
        np.MinValue = RoundInt(std::max(np.MinValue, -IntLimit));
        np.MaxValue = RoundInt(std::min(np.MaxValue, IntLimit));
        // Rounded up so that an integer band never shrinks: 0.3 becomes 1.
        np.NearZero = std::ceil(std::min(np.NearZero, IntLimit));
        np.Increment = RoundInt(std::min(np.Increment, IntIncrementLimit));
    } else {
        if (np.MinValue < -FloatLimit) np.MinValue = -FloatLimit;
        if (np.MaxValue > FloatLimit) np.MaxValue = FloatLimit;
        if (np.NearZero > FloatLimit) np.NearZero = FloatLimit;
        // A capped increment is always rounded to the series, even when AdjustIncrement is off.
        if (np.Increment > FloatLimit / 2) {
            np.Increment = FloatLimit / 2;
            forceNice = true;
        }
    }

    p_.IntOnly = np.IntOnly;
    p_.MinValue = np.MinValue;
    p_.MaxValue = np.MaxValue;
    p_.NearZero = np.NearZero;
    p_.NumberWidth = AbsInt(np.NumberWidth);
    p_.NumberDecs = AbsInt(np.NumberDecs);
    if (p_.UnitsName != np.UnitsName) p_.UnitsName = np.UnitsName;

    // Runs after the new limits, width, decimals and units are stored, so the value is re-clamped
    // and re-shown with them; the increment is not used by SetValue and is set afterwards.
    QString shown = SetValue(current);

    double inc = np.Increment;
    if (std::fabs(inc) > MinIncrement) {
        // Integer increments keep their rounded value and are never moved to the series.
        if (!p_.IntOnly && (p_.AdjustIncrement || forceNice)) inc = NiceIncrement(inc);
        p_.Increment = inc;
    } else {
        p_.Increment = 0;
    }
    return shown;
}

bool KNumInputRules::HandleDelta(const QString& text, int delta, QString& newText)
{
    if (!CanStep()) return false;
    const double v = GetValue(text);
    const double q = v / p_.Increment + delta;
    // Only integer fields keep the step count within the integer range; a floating-point field
    // with large values must not be pulled towards zero.
    const double n = p_.IntOnly ? RoundInt(q) : std::round(q);
    // The result snaps to the grid rather than adding one increment. Example: increment 0.5, value
    // 1.3, delta +1: q = 3.6, n = 4, c = 2.0.
    double c = n * p_.Increment;
    // A step that lands inside the band jumps to the band's edge on the side of the step's
    // direction.
    if (std::fabs(c) < p_.NearZero) c = delta > 0 ? p_.NearZero : -p_.NearZero;
    // SetValue clamps, so a step beyond MaxValue stops at MaxValue.
    newText = SetValue(c);
    return true;
}

QString KNumInputRules::RevertMessage(ValueCheck check, const QString* labelCaption)
{
    // An empty text is reset to its default and the default stays stored in the member.
    if (RevertPrompt.isEmpty()) RevertPrompt = QString::fromLatin1(DefaultRevertPrompt);
    QString msg;
    if (labelCaption) msg = *labelCaption + QLatin1Char('\n');
    switch (check) {
    case vcOutOfRange:
        if (OutOfRangeTxt.isEmpty()) OutOfRangeTxt = QString::fromLatin1(DefaultOutOfRangeTxt);
        // Example shape: the caption line, then the out-of-range text with both limits formatted
        // as the field shows them, then the prompt with a question mark.
        msg += OutOfRangeTxt + QStringLiteral(" (") + FormatValue(p_.MinValue) + QStringLiteral(" ... ") +
               FormatValue(p_.MaxValue) + QStringLiteral(").\n");
        break;
    case vcNearZero:
        if (NearZeroTxt.isEmpty()) NearZeroTxt = QString::fromLatin1(DefaultNearZeroTxt);
        msg += NearZeroTxt + QLatin1Char(' ') + FormatValue(p_.NearZero) + QStringLiteral(".\n");
        break;
    default:
        if (InvFormatTxt.isEmpty()) InvFormatTxt = QString::fromLatin1(DefaultInvFormatTxt);
        msg += InvFormatTxt + QStringLiteral(".\n");
        break;
    }
    return msg + RevertPrompt + QLatin1Char('?');
}
