/*
 * Tests the rules behind a numeric input control: rounding and clamping of whole numbers, the
 * nice-increment series, parsing typed text, the band around zero, formatting, normalising
 * parameters, stepping and revert messages. Helpers build parameters and a KNumInputRules holding
 * a stored value; tests then feed text or values and compare the ValueCheck result, the stored
 * value and the shown text. Numbers are checked to use '.' whatever the process locale.
 */
#include "KNumInputRules.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace {

using VC = KNumInputRules::ValueCheck;

// Leaves IntOnly at its default, which these tests use as a whole-number field.
KNumInputParams Ints(double lo, double hi, QString units = {})
{
    KNumInputParams p;
    p.MinValue = lo;
    p.MaxValue = hi;
    p.UnitsName = units;
    return p;
}

KNumInputParams Floats(double lo, double hi, QString units = {}, double nearZero = 0)
{
    KNumInputParams p = Ints(lo, hi, units);
    p.IntOnly = false;
    p.NearZero = nearZero;
    return p;
}

// SetParams with empty text, then SetValue, gives the rules a stored value that empty or invalid
// text falls back to.
KNumInputRules Make(const KNumInputParams& p, double value = 0)
{
    KNumInputRules r;
    r.SetParams(QString(), p);
    r.SetValue(value);
    return r;
}

}  // namespace

TEST(KNumInputRules, RoundIntClampsAndRoundsHalfAwayFromZero)
{
    struct Case {
        double in, out;
    } cases[] = {
        {0.49, 0},     {0.5, 1},        {-0.5, -1},          {2.5, 3},           {-2.4999, -2},
        {1e12, 1073741823}, {-1e12, -1073741823}, {1073741822.6, 1073741823},
        {std::numeric_limits<double>::quiet_NaN(), -1073741823},
        {std::numeric_limits<double>::infinity(), 1073741823},
    };
    // Results are clamped to ±1073741823, 2^30 - 1; NaN gives the lower end and infinity the
    // upper.
    for (const Case& c : cases) EXPECT_EQ(KNumInputRules::RoundInt(c.in), c.out) << c.in;
}

TEST(KNumInputRules, NiceIncrementRoundsUpToTheSeries)
{
    struct Case {
        double in, out;
    } cases[] = {
        {0.3, 0.5}, {0.15, 0.2}, {2.2, 2.5}, {7, 10}, {1, 1}, {100, 100}, {2.0000001, 2},
        {9.9999999, 10}, {0.0011, 0.002}, {3e-7, 5e-7}, {4.5e307, 5e307},
    };
    // The series runs 1, 2, 2.5, 5, 10 per decade: 2.2 becomes 2.5 and 7 becomes 10, while
    // 2.0000001 stays at 2 and 9.9999999 goes to 10.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(KNumInputRules::NiceIncrement(c.in), c.out) << c.in;
}

TEST(KNumInputRules, Text2ValueParsesLeadingNumberAndChecksLimits)
{
    struct Case {
        bool intOnly;
        const char* text;
        VC check;
        double value;
    } cases[] = {
        {true, "12 ms", VC::vcValid, 12},
        {true, "  42", VC::vcValid, 42},
        {true, "-3x", VC::vcValid, -3},
        {true, "abc", VC::vcBadFormat, 0},
        {true, " ", VC::vcBadFormat, 0},
        {true, "-", VC::vcBadFormat, 0},
        {true, "101", VC::vcOutOfRange, 0},
        {true, "99999999999999999999999", VC::vcOutOfRange, 0},
        {false, "3.25e1 nm", VC::vcValid, 32.5},
        {false, "-1e-3", VC::vcValid, -0.001},
        {false, ".5", VC::vcValid, 0.5},
        {false, "nan", VC::vcBadFormat, 0},
        {false, "inf", VC::vcBadFormat, 0},
        {false, "-Infinity", VC::vcBadFormat, 0},
        {false, "1e400", VC::vcBadFormat, 0},
        {false, "e5", VC::vcBadFormat, 0},
        {false, "100.0001", VC::vcOutOfRange, 0},
        // What follows the number is dropped, so that the units may stand there; but a decimal
        // comma and digits are the rest of a number written as some languages write it, and
        // reading the part before the comma would take another number than the one typed.
        {false, "1,5", VC::vcBadFormat, 0},
        {false, "35,5 nm", VC::vcBadFormat, 0},
        {false, "-0,25", VC::vcBadFormat, 0},
        {false, "1.5,25", VC::vcBadFormat, 0},
        {false, "2e1,5", VC::vcBadFormat, 0},
        {false, "  12,0", VC::vcBadFormat, 0},
        {false, "350,5", VC::vcBadFormat, 0},  // a format error before it is a range error
        {true, "3,5", VC::vcBadFormat, 0},
        {true, "12,0 ms", VC::vcBadFormat, 0},
        // A whole-number field told a fraction or an exponent instead of reading the number
        // before it.
        {true, "1.5", VC::vcBadFormat, 0},
        {true, "-2.0 ms", VC::vcBadFormat, 0},
        {true, "1e3", VC::vcBadFormat, 0},
        {true, "2E+1", VC::vcBadFormat, 0},
        {true, "5e-1", VC::vcBadFormat, 0},
        // A comma that no digit follows is not part of the number.
        {false, "1,", VC::vcValid, 1},
        {false, "1, 5", VC::vcValid, 1},
        {false, "1,x", VC::vcValid, 1},
        {true, "3, 4", VC::vcValid, 3},
        {true, "3.", VC::vcValid, 3},
        {true, "4 el", VC::vcValid, 4},
        {true, "4e", VC::vcValid, 4},
    };
    // Every row uses limits -100 ... 100 and stored value 7; out starts at -999 to show it is
    // untouched when the text is rejected.
    for (const Case& c : cases) {
        KNumInputRules r = Make(c.intOnly ? Ints(-100, 100, "ms") : Floats(-100, 100, "nm"), 7);
        double out = -999;
        EXPECT_EQ(r.Text2Value(QString::fromLatin1(c.text), out), c.check) << c.text;
        if (c.check == VC::vcValid) {
            EXPECT_DOUBLE_EQ(out, c.value) << c.text;
        } else {
            EXPECT_EQ(out, -999) << c.text;
        }
    }
}

TEST(KNumInputRules, EmptyTextStandsForTheStoredValue)
{
    KNumInputRules r = Make(Ints(0, 100, "ms"), 7);
    double out = 0;
    EXPECT_EQ(r.Text2Value(QString(), out), VC::vcValid);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(r.GetValue(QStringLiteral("abc")), 7);  // invalid text keeps the previous value
    EXPECT_EQ(r.GetValue(QStringLiteral("12 ms")), 12);
}

TEST(KNumInputRules, OnlyTheFirst64CharactersAreParsed)
{
    KNumInputRules r = Make(Floats(0, 1e100));
    QString digits(70, QLatin1Char('1'));
    double out = 0;
    ASSERT_EQ(r.Text2Value(digits, out), VC::vcValid);
    // Only the first 64 of the 70 ones are read, so the value equals strtod of 64 ones.
    EXPECT_DOUBLE_EQ(out, std::strtod(std::string(64, '1').c_str(), nullptr));
}

TEST(KNumInputRules, NearZeroBand)
{
    KNumInputRules r = Make(Floats(-10, 10, {}, 1), 5);
    double out = 0;
    // With NearZero 1, -0.5 lies inside the band and is rejected, while -1 on its edge passes.
    EXPECT_EQ(r.Text2Value(QStringLiteral("-0.5"), out), VC::vcNearZero);
    EXPECT_EQ(r.Text2Value(QStringLiteral("-1"), out), VC::vcValid);
    r.SetValue(0.2);
    // SetValue moves values inside the band to its edge with their sign, and 0 to the positive
    // edge.
    EXPECT_EQ(r.StoredValue(), 1);
    r.SetValue(-0.2);
    EXPECT_EQ(r.StoredValue(), -1);
    r.SetValue(0);
    EXPECT_EQ(r.StoredValue(), 1);
}

TEST(KNumInputRules, NearZeroWinsOverTheLimits)
{
    KNumInputRules r = Make(Floats(0, 0.5, {}, 1));
    r.SetValue(0.3);
    // 0.3 is within 0 ... 0.5 but inside the band, and the band's edge 1 is stored although it
    // exceeds the upper limit.
    EXPECT_EQ(r.StoredValue(), 1);
}

TEST(KNumInputRules, LimitsNeverSetHoldZero)
{
    KNumInputRules r;
    for (const char* t : {"5", "-12", "1e9"}) EXPECT_EQ(r.GetValue(QString::fromLatin1(t)), 0) << t;
    EXPECT_EQ(r.SetValue(42), QStringLiteral("0"));
}

TEST(KNumInputRules, FormatValue)
{
    struct Case {
        bool intOnly;
        int width, decs;
        const char* units;
        double v;
        const char* text;
    } cases[] = {
        {false, 1, 5, "", 3.14159265, "3.1416"},
        {false, 1, 5, "nm", 3.14159265, "3.1416 nm"},
        {false, 8, 5, "", 3.14159265, "  3.1416"},
        {false, 1, 5, "", 1e-7, "1e-07"},
        {false, 1, 5, "", 123456789, "1.2346e+08"},
        {false, 1, 0, "", 2.6, "3"},
        {true, 1, 5, "ms", 12.9, "12 ms"},
        {true, 4, 5, "", -7, "  -7"},
        {false, 1, 5, "\xC2\xB5", 0.8, "0.8 \xC2\xB5"},
    };
    // NumberDecs counts significant digits: 5 gives 3.1416, 1.2346e+08 and 1e-07, and NumberWidth
    // pads on the left to that many characters.
    for (const Case& c : cases) {
        KNumInputParams p = c.intOnly ? Ints(-1e9, 1e9) : Floats(-1e9, 1e9);
        p.NumberWidth = c.width;
        p.NumberDecs = c.decs;
        p.UnitsName = QString::fromUtf8(c.units);
        KNumInputRules r = Make(p);
        EXPECT_EQ(r.FormatValue(c.v), QString::fromUtf8(c.text)) << c.text;
    }
}

TEST(KNumInputRules, FormatIsCutTo64Characters)
{
    KNumInputParams p = Floats(-1e9, 1e9, QString(80, QLatin1Char('u')));
    KNumInputRules r = Make(p);
    QString t = r.FormatValue(1);
    EXPECT_EQ(t.size(), 64);
    EXPECT_TRUE(t.startsWith(QStringLiteral("1 uuu")));
}

TEST(KNumInputRules, NumbersIgnoreTheProcessLocale)
{
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    // If the locale cannot be set the test is skipped before anything changes; the checks below
    // are non-fatal, so the locale is restored even when one fails.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not available";
    KNumInputRules r = Make(Floats(-100, 100));
    EXPECT_EQ(r.FormatValue(2.5), QStringLiteral("2.5"));
    double out = 0;
    EXPECT_EQ(r.Text2Value(QStringLiteral("2.75"), out), VC::vcValid);
    EXPECT_EQ(out, 2.75);
    EXPECT_DOUBLE_EQ(KNumInputRules::NiceIncrement(0.3), 0.5);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(KNumInputRules, SetParamsNormalises)
{
    {
        KNumInputRules r = Make(Floats(10, -10));
        EXPECT_EQ(r.MinValue(), -10);
        EXPECT_EQ(r.MaxValue(), 10);
    }
    {
        KNumInputParams p = Ints(-5e9, 5e9);
        p.NearZero = -2.2;
        p.Increment = -1e10;
        KNumInputRules r = Make(p);
        // Whole-number limits are clamped to ±1073741823, NearZero -2.2 is made positive and
        // rounded up to 3, and the increment -1e10 becomes 536870911, half the upper limit rounded
        // down.
        EXPECT_EQ(r.MinValue(), -1073741823);
        EXPECT_EQ(r.MaxValue(), 1073741823);
        EXPECT_EQ(r.NearZero(), 3);  // rounded up to a whole number
        EXPECT_EQ(r.Increment(), 536870911);
    }
    {
        KNumInputParams p = Ints(-10.4, 10.6);
        p.Increment = 2.5;
        KNumInputRules r = Make(p);
        // Whole-number limits and increment round half away from zero: -10.4 to -10, 10.6 to 11,
        // 2.5 to 3.
        EXPECT_EQ(r.MinValue(), -10);
        EXPECT_EQ(r.MaxValue(), 11);
        EXPECT_EQ(r.Increment(), 3);
    }
    {
        KNumInputParams p = Floats(-1e308, 1e308, {}, 1e308);
        p.Increment = 1e308;
        p.AdjustIncrement = false;
        KNumInputRules r = Make(p);
        // Float limits and NearZero are capped at FloatLimit.
        EXPECT_EQ(r.MinValue(), -KNumInputRules::FloatLimit);
        EXPECT_EQ(r.MaxValue(), KNumInputRules::FloatLimit);
        EXPECT_EQ(r.NearZero(), KNumInputRules::FloatLimit);
        EXPECT_DOUBLE_EQ(r.Increment(), 5e307);  // capped, then made nice despite the flag
    }
    {
        KNumInputParams p = Floats(0, 10);
        p.NumberWidth = -8;
        p.NumberDecs = -3;
        KNumInputRules r = Make(p);
        // Negative width and decimals are taken as their absolute values.
        EXPECT_EQ(r.NumberWidth(), 8);
        EXPECT_EQ(r.NumberDecs(), 3);
    }
}

TEST(KNumInputRules, IncrementAdjustment)
{
    struct Case {
        double inc;
        bool adjust;
        bool intOnly;
        double out;
    } cases[] = {
        {0.3, true, false, 0.5}, {0.3, false, false, 0.3}, {0, true, false, 0},
        {1e-301, true, false, 0}, {-0.15, true, false, 0.2}, {0.3, true, true, 0},
    };
    // Rows: 0.3 becomes 0.5 only when adjusting; 0 stays 0; 1e-301 counts as 0; -0.15 is made
    // positive, then 0.2; a whole-number field rounds 0.3 to 0. CanStep is true exactly when the
    // result is not 0.
    for (const Case& c : cases) {
        KNumInputParams p = c.intOnly ? Ints(-100, 100) : Floats(-100, 100);
        p.Increment = c.inc;
        p.AdjustIncrement = c.adjust;
        KNumInputRules r = Make(p);
        EXPECT_DOUBLE_EQ(r.Increment(), c.out) << c.inc;
        EXPECT_EQ(r.CanStep(), c.out != 0) << c.inc;
    }
}

TEST(KNumInputRules, SetParamsKeepsTypedValueAndReclamps)
{
    KNumInputRules r = Make(Floats(0, 100), 50);
    QString shown = r.SetParams(QStringLiteral("80"), Floats(0, 60, "nm"));
    // The text "80" is read against the new limits 0 ... 60, clamped to 60, and shown with the new
    // units.
    EXPECT_EQ(r.StoredValue(), 60);
    EXPECT_EQ(shown, QStringLiteral("60 nm"));
}

TEST(KNumInputRules, UnchangedTextKeepsEveryDigit)
{
    KNumInputParams p = Floats(0, 1.5708, "rad");
    KNumInputRules r = Make(p);
    QString shown = r.SetValue(0.663655);
    // Five significant digits show 0.663655 as 0.66365, yet reading that exact shown text gives
    // back the stored 0.663655, so an untouched field keeps every digit.
    EXPECT_EQ(shown, QStringLiteral("0.66365 rad"));
    EXPECT_EQ(r.GetValue(shown), 0.663655);
    double out = 0;
    EXPECT_EQ(r.Text2Value(shown, out), VC::vcValid);
    EXPECT_EQ(out, 0.663655);
    // A new parameter set re-shows the same value without losing it either.
    shown = r.SetParams(shown, p);
    EXPECT_EQ(r.GetValue(shown), 0.663655);
    // Typed text is read as typed.
    EXPECT_EQ(r.GetValue(QStringLiteral("0.66365")), 0.66365);
    // Other text accepted in between, then the shown text typed back: the value it stands for.
    EXPECT_EQ(r.GetValue(QStringLiteral("0.5")), 0.5);
    EXPECT_EQ(r.GetValue(shown), 0.663655);
}

TEST(KNumInputRules, Stepping)
{
    struct Case {
        bool intOnly;
        double lo, hi, nearZero, inc;
        const char* text;
        int delta;
        double out;
    } cases[] = {
        {false, -10, 10, 0, 0.1, "0.37", +1, 0.5},   // snaps to the grid
        {false, -10, 10, 0, 0.1, "0.37", -1, 0.3},
        {false, -10, 10, 1, 1, "1", -1, -1},          // jumps over the band around zero
        {false, -10, 10, 1, 1, "-1", +1, 1},
        {true, 0, 100, 0, 5, "12", +1, 15},           // 12/5 + 1 = 3.4 -> 3 -> 15
        {true, 0, 100, 0, 5, "99", +1, 100},          // a step past a limit is clamped
        {true, 0, 100, 0, 5, "abc", +1, 10},          // invalid text steps from the stored 7
        {false, -1e300, 1e300, 0, 1, "5e299", +1, 5e299},  // no shrinking of large values
        {false, -1e300, 1e300, 0, 1e-3, "1e12", -1, 1e12 - 1e-3},
    };
    // From stored 7 with AdjustIncrement off, the value over the increment plus delta is rounded
    // to whole steps and clamped: 0.37 with 0.1 gives 4.7 or 2.7, so 0.5 or 0.3; 99 with 5 gives
    // 20.8, 21, 105, clamped to 100; invalid text steps from 7, 2.4 to 10; 1 - 1 = 0 lands in the
    // band and goes to -1.
    for (const Case& c : cases) {
        KNumInputParams p = c.intOnly ? Ints(c.lo, c.hi) : Floats(c.lo, c.hi, {}, c.nearZero);
        p.Increment = c.inc;
        p.AdjustIncrement = false;
        KNumInputRules r = Make(p, 7);
        QString t;
        ASSERT_TRUE(r.HandleDelta(QString::fromLatin1(c.text), c.delta, t)) << c.text;
        EXPECT_DOUBLE_EQ(r.StoredValue(), c.out) << c.text;
        // The returned text is FormatValue of the new value.
        EXPECT_EQ(t, r.FormatValue(c.out)) << c.text;
    }
}

TEST(KNumInputRules, SteppingOffWithoutIncrement)
{
    KNumInputParams p = Floats(0, 10);
    p.Increment = 0;
    KNumInputRules r = Make(p, 3);
    QString t = QStringLiteral("unchanged");
    EXPECT_FALSE(r.HandleDelta(QStringLiteral("3"), +1, t));
    EXPECT_EQ(t, QStringLiteral("unchanged"));
    EXPECT_EQ(r.StoredValue(), 3);
}

TEST(KNumInputRules, RevertMessages)
{
    KNumInputRules r = Make(Ints(1, 100, "ms"), 5);
    const QString label = QStringLiteral("&Exposure:");
    // Range messages name both limits with units, and a given label comes first on its own line.
    EXPECT_EQ(r.RevertMessage(VC::vcOutOfRange, &label),
              QStringLiteral("&Exposure:\nThe value must be in the range of (1 ms ... 100 ms).\nRevert to previous value?"));
    EXPECT_EQ(r.RevertMessage(VC::vcBadFormat, nullptr),
              QStringLiteral("Invalid input format of a number.\nRevert to previous value?"));

    KNumInputRules z = Make(Floats(-10, 10, "V", 0.5), 1);
    EXPECT_EQ(z.RevertMessage(VC::vcNearZero, nullptr),
              QStringLiteral("The absolute value must be greater than 0.5 V.\nRevert to previous value?"));

    // Emptied texts come back as their defaults.
    z.RevertPrompt.clear();
    z.InvFormatTxt.clear();
    EXPECT_EQ(z.RevertMessage(VC::vcBadFormat, nullptr),
              QStringLiteral("Invalid input format of a number.\nRevert to previous value?"));
    // RevertMessage puts the defaults back into the cleared fields, as RevertPrompt shows
    // afterwards.
    EXPECT_EQ(z.RevertPrompt, QStringLiteral("Revert to previous value"));
    z.NearZeroTxt = QStringLiteral("Too small:");
    // A custom NearZeroTxt is followed by the band's width and units.
    EXPECT_EQ(z.RevertMessage(VC::vcNearZero, nullptr), QStringLiteral("Too small: 0.5 V.\nRevert to previous value?"));
}

TEST(KNumInputRules, SpinnerUsageClamp)
{
    // A code below the range gives suAlways and one above it suNever.
    EXPECT_EQ(ClampSpinnerUsage(-1), suAlways);
    EXPECT_EQ(ClampSpinnerUsage(1), suAuto);
    EXPECT_EQ(ClampSpinnerUsage(7), suNever);
}
