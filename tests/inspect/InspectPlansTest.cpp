/*
 * Checks the pure planning functions behind a spectra inspection view, with no window involved.
 * These are the unit table and axis titles, which slots show in each reconstruction mode, the
 * drawing range and density of a spectrum slot, and where centre and width marks go. The rest are
 * mark labels, the reference alignment shift and axis margins. Most tests feed a table of cases to
 * one function and compare the fields of the plain struct it returns.
 */
#include "InspectPlans.h"
#include "lmvn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Each unit index picks a domain (0 frequency, 1 wavelength) and a factor k from Hz or metres to
// the shown unit. For index 1, k is 1/(299792458·100) ≈ 3.3356e-11, which turns Hz into cm-1.
TEST(InspectPlans, UnitsScaleAndTitle)
{
    struct Case {
        int units;
        int domain;
        double k;
        const char* title;
    } cases[] = {{0, 0, 1e-12, "Frequency (THz)"},
                 {1, 0, 3.33564095198152e-11, "Frequency (cm-1)"},
                 {2, 1, 1e9, "Wavelength (nm)"},
                 {3, 1, 1e6, "Wavelength (\u00b5)"}};
    for (const Case& c : cases) {
        TSpectraUnit u = SpectraUnit(c.units);
        EXPECT_EQ(u.domain, c.domain) << c.units;
        EXPECT_EQ(u.k, c.k) << c.units;
        EXPECT_EQ(SpectraAxisTitle(c.units), QString::fromUtf8(c.title));
    }
    EXPECT_EQ(SpectraUnit(3).name.size(), 1); // the micro sign alone
}

TEST(InspectPlans, SlotsShownFollowTheReconstructionMode)
{
    // Per the table, slots 0 and 4 always show, slots 1 and 2 only with replicas, and slot 3 with
    // either reference flag.
    struct Case {
        bool replicas, fromRef, useRef;
        bool shown[5];
    } cases[] = {
        {false, false, false, {true, false, false, false, true}},
        {true, false, false, {true, true, true, false, true}},
        {false, true, false, {true, false, false, true, true}},
        {false, false, true, {true, false, false, true, true}},
    };
    for (const Case& c : cases)
        for (int s = 0; s < 5; ++s)
            EXPECT_EQ(SlotShown(s, c.replicas, c.fromRef, c.useRef), c.shown[s]) << s;
}

// The effective range cuts the record to the parameters' span but keeps its density. With 1001
// samples over 3.5e14…4e14, the span 3.6e14…3.9e14 gets int(0.3/0.5·1001) = 600 samples. The step
// divides width by sample count, not count minus one. With normalisation, ky is 1/peak (0.25 for
// peak 4), while a 1e-101 peak leaves ky at 1. A single sample, no samples or a NaN bound give no
// drawing.
TEST(InspectPlans, SpectraSlotPlansTakeTheEffectiveRangeWithTheRecordsDensity)
{
    TSlotParams p;
    p.rangeLo = 3.6e14;
    p.rangeHi = 3.9e14;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        int units;
        double lo, hi;
        int samples;
        bool all, normalise;
        double peak;
        const TSlotParams* params;
        bool draw;
        double start, step;
        int n;
        double ky;
    } cases[] = {
        {"all samples", 0, 3.5e14, 4e14, 1001, true, false, 0, &p, true, 3.5e14, 0.5e14 / 1001, 1001, 1},
        {"effective range in Hz", 0, 3.5e14, 4e14, 1001, false, false, 0, &p, true, 3.6e14, 0.3e14 / 600, 600, 1},
        {"effective range in metres", 2, LMVN_SPEED_OF_LIGHT / 4e14, LMVN_SPEED_OF_LIGHT / 3.5e14, 1000, false, false, 0, &p, true,
         LMVN_SPEED_OF_LIGHT / 3.9e14, 0, 0, 1},
        {"no parameters: all samples", 0, 3.5e14, 4e14, 10, false, false, 0, nullptr, true, 3.5e14, 0.05e14, 10, 1},
        {"normalised", 0, 1, 2, 4, true, true, 4, nullptr, true, 1, 0.25, 4, 0.25},
        {"normalised, flat zero", 0, 1, 2, 4, true, true, 1e-101, nullptr, true, 1, 0.25, 4, 1},
        {"one sample: zero width", 0, 3.7e14, 3.7e14, 1, false, false, 0, &p, false, 0, 0, 0, 1},
        {"no samples", 0, 0, 0, 0, true, false, 0, nullptr, false, 0, 0, 0, 1},
        {"range not finite", 0, nan, 4e14, 100, false, false, 0, &p, false, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSpectraSlotPlan plan = PlanSpectraSlot(c.units, c.lo, c.hi, c.samples, c.all, c.normalise, c.peak, c.params);
        EXPECT_EQ(plan.draw, c.draw);
        // ky is checked even when nothing is drawn: it stays 1 there.
        EXPECT_DOUBLE_EQ(plan.ky, c.ky);
        if (!c.draw) continue;
        EXPECT_DOUBLE_EQ(plan.start, c.start);
        // A zero n skips the count and step checks; the wavelength case gets them below, computed
        // from metres.
        if (c.n) {
            EXPECT_EQ(plan.n, c.n);
            EXPECT_NEAR(plan.step, c.step, std::fabs(c.step) * 1e-12);
        }
    }
    // The wavelength case: the effective range turned into metres, with the record's density.
    TSpectraSlotPlan m = PlanSpectraSlot(2, LMVN_SPEED_OF_LIGHT / 4e14, LMVN_SPEED_OF_LIGHT / 3.5e14, 1000, false, false, 0, &p);
    // In wavelength the high frequency bound becomes the start, so start is c/3.9e14 and end
    // c/3.6e14. n is truncated by int() as the plan does.
    double end = LMVN_SPEED_OF_LIGHT / 3.6e14, start = LMVN_SPEED_OF_LIGHT / 3.9e14;
    EXPECT_EQ(m.n, int((end - start) / (LMVN_SPEED_OF_LIGHT / 3.5e14 - LMVN_SPEED_OF_LIGHT / 4e14) * 1000));
    EXPECT_EQ(m.kx, 1e9);
}

TEST(InspectPlans, MarksInFrequencyAndWavelength)
{
    TSlotParams p;
    p.center = 3.75e14;
    p.halfLo = 3.7e14;
    p.halfHi = 3.8e14;
    p.yMax = 2;
    p.yMin = 0.4;
    // Units 0 shows THz, so the 3.75e14 Hz centre reads 375 and the half-width bounds read 370 and
    // 380.
    TSlotMarks f = PlanSlotMarks(0, p, 1.8, false, false);
    EXPECT_DOUBLE_EQ(f.xc, 375);
    EXPECT_DOUBLE_EQ(f.xa, 370);
    EXPECT_DOUBLE_EQ(f.xb, 380);
    EXPECT_DOUBLE_EQ(f.yc, 1.8);
    EXPECT_DOUBLE_EQ(f.yh, 1.2);
    TSlotMarks w = PlanSlotMarks(2, p, 1.8, true, true);
    EXPECT_NEAR(w.xc, LMVN_SPEED_OF_LIGHT / 3.75e14 * 1e9, 1e-9);
    EXPECT_NEAR(w.xa, LMVN_SPEED_OF_LIGHT / 3.8e14 * 1e9, 1e-9); // the high frequency is the short wavelength
    EXPECT_NEAR(w.xb, LMVN_SPEED_OF_LIGHT / 3.7e14 * 1e9, 1e-9);
    // With both flags set, the passed peak 1.8 reads 0.9, the same as dividing by yMax of 2.
    EXPECT_DOUBLE_EQ(w.yc, 0.9);
    EXPECT_DOUBLE_EQ(w.yh, 0.5);
}

TEST(InspectPlans, WidthMarksClipAtThePlotEdgesAndLoseTheirArrowsThere)
{
    struct Case {
        double a, b, py;
        bool draw;
        double ca, cb;
        bool left, right;
    } cases[] = {
        {20, 80, 50, true, 20, 80, true, true},
        {-30, 80, 50, true, 10, 80, false, true},
        {20, 150, 50, true, 20, 100, true, false},
        {20, 80, 5, false, 0, 0, false, false},     // above the plot
        {120, 140, 50, false, 0, 0, false, false},  // right of it
        {-20, 5, 50, false, 0, 0, false, false},    // left of it
        {100, 130, 50, false, 100, 100, false, false}, // clipped to nothing
    };
    for (const Case& c : cases) {
        // The last four arguments bound the plot; the cases show x clipped to 10…100 and py 5
        // lying above it. A side that gets clipped loses its arrow. A mark wholly outside, or one
        // clipped to zero width like 100…130, is not drawn.
        TWidthMarkGeometry g = PlanWidthMark(c.a, c.b, c.py, 10, 10, 100, 90);
        EXPECT_EQ(g.draw, c.draw) << c.a << " " << c.b;
        if (!c.draw) continue;
        EXPECT_EQ(g.a, c.ca);
        EXPECT_EQ(g.b, c.cb);
        EXPECT_EQ(g.arrowLeft, c.left);
        EXPECT_EQ(g.arrowRight, c.right);
    }
}

TEST(InspectPlans, MarkLabelsGroupThousandsAndKeepTwoDecimals)
{
    // Two decimals with rounding (799.456 to 799.46) and trailing zeros dropped (12345.6 keeps
    // one). Thousands are grouped with a space, and an empty unit leaves no trailing space.
    EXPECT_EQ(MarkLabel(799.456, "nm"), "799.46 nm");
    EXPECT_EQ(MarkLabel(12345.6, "cm-1"), "12 345.6 cm-1");
    EXPECT_EQ(MarkLabel(0.8, QString(QChar(0xB5))), QString::fromUtf8("0.8 \u00b5"));
    EXPECT_EQ(MarkLabel(3, ""), "3");
}

TEST(InspectPlans, ReferenceShiftFollowsTheAlignmentRule)
{
    // Worked: Smart with an SHG reference shifts by -(375 - 350 + 700)e12 = -725e12. Smart with a
    // fundamental reference comes to -375e12, the main centre.
    const double c0 = 375e12, c3 = 700e12, c4 = 380e12;
    struct Case {
        bool notShg, none, smart;
        double shift;
    } cases[] = {
        {false, true, false, -c4},                       // None with an SHG reference: the signal's centre
        {true, true, false, -c0},                        // None with a fundamental reference: the main centre
        {false, false, true, -(c0 - 0.5 * c3 + c3)},     // Smart, SHG
        {true, false, true, -(c0 - c3 + c3)},            // Smart, fundamental
        {false, false, false, -c3},                      // Centre: its own
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ReferenceAlignShift(c0, c3, c4, c.notShg, c.none, c.smart), c.shift);
}

TEST(InspectPlans, AxisMargins)
{
    // The margin is a tenth of the span, 0.6 for -3…3. The nearly flat 2…2.05 would get 0.005 but
    // gets 0.1, the value of its last two arguments.
    EXPECT_DOUBLE_EQ(AxisMargin(0, 1, 0, 0), 0.1);
    EXPECT_DOUBLE_EQ(AxisMargin(2, 2.05, 0.1, 0.1), 0.1); // a flat phase: +-0.1
    EXPECT_DOUBLE_EQ(AxisMargin(-3, 3, 0.1, 0.1), 0.6);
}
