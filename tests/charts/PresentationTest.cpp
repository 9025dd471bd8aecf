/*
 * Checks the functions that turn engine results into chart presentations: the time, spectral and
 * autocorrelation builders, the phase display rules, the FWHM mark and the unit helpers. Each test
 * builds a KnownResults fixture, changes a field of its input or options, and compares series,
 * titles and bounds with numbers worked out from the fixture's axes. The two dummy series hold
 * only the two corner points that fix the left and right axis ranges.
 */
#include "Presentation.h"
#include "PresentationFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

PresentationOptions Opt() { return PresentationOptions(); }

TEST(TimeDomain, SeriesAxesAndTitles)
{
    KnownResults r;
    PresentationOptions o = Opt();
    o.showTransformLimited = true;
    const Presentation p = BuildTimeDomain(r.in, o);

    EXPECT_EQ(p.title, "Time-domain E-Field Reconstruction");
    EXPECT_EQ(p.bottomTitle, "Time (fs)");
    EXPECT_EQ(p.leftTitle, "I (a.u.)");
    EXPECT_EQ(p.rightTitle, "Phase (rad)");
    EXPECT_EQ(p.series[kSeries1].title, "Intensity");
    EXPECT_EQ(p.series[kSeries2].title, "Phase");
    EXPECT_EQ(p.series[kSeries3].title, "Transform limited");
    for (int k = 0; k < kResultSeriesCount; ++k) EXPECT_TRUE(p.series[k].active) << k;

    const auto& s1 = p.series[kSeries1];
    ASSERT_EQ(s1.x.size(), 64u);
    // The time axis starts at -64 × 1e-15 / 2 s, shown as -32 fs, and steps 1 fs, so sample 33
    // sits at 1 fs and the Gaussian's peak of 1 at sample 32.
    EXPECT_DOUBLE_EQ(s1.x.front(), -32.0);  // femtoseconds
    EXPECT_NEAR(s1.x[33], 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(s1.y[32], 1.0);
    EXPECT_EQ(p.series[kSeries3].y, r.ttl);

    const auto& dl = p.series[kDummyLeft];
    ASSERT_EQ(dl.x.size(), 2u);
    // The left dummy spans the first and last sample times, -32 and 31 fs, and runs 5 % beyond 0
    // and the peak 1.
    EXPECT_DOUBLE_EQ(dl.x[0], -32.0);
    EXPECT_DOUBLE_EQ(dl.x[1], 31.0);
    EXPECT_DOUBLE_EQ(dl.y[0], -0.05);
    EXPECT_DOUBLE_EQ(dl.y[1], 1.05);
    // The right dummy runs from the upper to the lower phase bound.
    const auto& dr = p.series[kDummyRight];
    ASSERT_EQ(dr.y.size(), 2u);
    EXPECT_DOUBLE_EQ(dr.y[0], p.phaseUpper);
    EXPECT_DOUBLE_EQ(dr.y[1], p.phaseLower);
    EXPECT_LT(p.phaseLower, p.phaseUpper);
}

TEST(TimeDomain, TransformLimitedOffKeepsItsEmptyActiveSeries)
{
    KnownResults r;
    const Presentation p = BuildTimeDomain(r.in, Opt());
    // Unlike the spectral view, where kSeries3 is inactive, the time view keeps it active and
    // merely empty.
    EXPECT_TRUE(p.series[kSeries3].active);
    EXPECT_TRUE(p.series[kSeries3].x.empty());
}

TEST(Presentations, EmptyResultsLeaveTheChartEmpty)
{
    KnownResults r;
    r.in.n = 0;
    r.in.m = 0;
    for (ResultView v : {ResultView::Time, ResultView::Spectral, ResultView::Autocorrelation}) {
        const Presentation p = BuildPresentation(v, r.in, Opt());
        for (int k = 0; k < kResultSeriesCount; ++k) EXPECT_FALSE(p.series[k].active);
        EXPECT_TRUE(p.title.empty());
        EXPECT_FALSE(p.fwhm.valid);
    }
}

TEST(PhaseDisplay, ZeroAtThePeakAndSlopeRemoval)
{
    KnownResults r;
    PresentationOptions o = Opt();
    Presentation p = BuildTimeDomain(r.in, o);
    const auto& s2 = p.series[kSeries2];
    ASSERT_EQ(s2.y.size(), 64u);
    // The shown phase is shifted so the sample at peak_index 32 reads 0; other samples keep their
    // difference to it.
    EXPECT_DOUBLE_EQ(s2.y[32], 0.0);
    EXPECT_NEAR(s2.y[40], r.tp[40] - r.tp[32], 1e-12);

    o.removeSlope = true;
    p = BuildTimeDomain(r.in, o);
    // Slope removal also subtracts phase_slope times the distance from the peak, 0.3 rad a sample
    // here.
    for (int i : {0, 10, 32, 50, 63})
        EXPECT_NEAR(p.series[kSeries2].y[i], r.tp[i] - r.tp[32] - 0.3 * (i - 32), 1e-12) << i;

    o.phaseInDeg = true;
    const Presentation d = BuildTimeDomain(r.in, o);
    EXPECT_EQ(d.rightTitle, "Phase (deg)");
    EXPECT_NEAR(d.series[kSeries2].y[50], p.series[kSeries2].y[50] * kRadToDeg, 1e-9);
    EXPECT_NEAR(d.phaseUpper, p.phaseUpper * kRadToDeg, 1e-9);
}

TEST(PhaseDisplay, PeakAtEitherEndDrawsThePhaseAsGiven)
{
    KnownResults r;
    PresentationOptions o = Opt();
    o.removeSlope = true;
    for (int peak : {0, 63}) {
        // With the peak on the first or last sample neither the zero shift nor the slope removal
        // is applied, although removeSlope is on.
        r.in.time_axis.peak_index = peak;
        const Presentation p = BuildTimeDomain(r.in, o);
        EXPECT_EQ(p.series[kSeries2].y, r.tp) << peak;
    }
}

TEST(PhaseDisplay, NearlyFlatPhaseGetsOneAndAHalfRadiansPlusFivePercent)
{
    double lo, hi;
    // span 0.2 around the centre 0.1: centre - 0.575 ... centre + 1.075
    PhaseBounds(0.0, 0.2, false, lo, hi);
    // The expected bounds span 1.65: a span of 1.5 placed 0.5 below and 1.0 above the centre, plus
    // 5 % of it, 0.075, on each side, giving -0.475 and 1.175.
    EXPECT_NEAR(lo, 0.1 - 0.575, 1e-12);
    EXPECT_NEAR(hi, 0.1 + 1.075, 1e-12);
    PhaseBounds(0.0, 0.2, true, lo, hi);
    EXPECT_NEAR(lo, (0.1 - 0.575) * kRadToDeg, 1e-9);
    EXPECT_NEAR(hi, (0.1 + 1.075) * kRadToDeg, 1e-9);
    // a wide phase only gets its 5 % margins
    PhaseBounds(-2.0, 2.0, false, lo, hi);
    EXPECT_NEAR(lo, -2.2, 1e-12);
    EXPECT_NEAR(hi, 2.2, 1e-12);
}

TEST(PhaseDisplay, TruncationLimitsPhaseButNotIntensity)
{
    KnownResults r;
    PresentationOptions o = Opt();
    o.truncPhase = true;
    const Presentation p = BuildTimeDomain(r.in, o);
    EXPECT_EQ(p.series[kSeries1].x.size(), 64u);
    // trunc_first and trunc_last are c - 10 and c + 10, 22 and 42 inclusive: 21 phase samples,
    // while the intensity keeps all 64.
    ASSERT_EQ(p.series[kSeries2].x.size(), 21u);
    EXPECT_DOUBLE_EQ(p.series[kSeries2].x.front(), p.series[kSeries1].x[22]);
    EXPECT_DOUBLE_EQ(p.series[kSeries2].x.back(), p.series[kSeries1].x[42]);
}

struct TruncCase {
    int first, last;
    size_t points;
};

class TruncIndices : public ::testing::TestWithParam<TruncCase> {};

// Indices from the engine are clamped into the data; a range that is empty draws no phase at all.
TEST_P(TruncIndices, ClampedOrEmpty)
{
    KnownResults r;
    r.in.time_axis.trunc_first = GetParam().first;
    r.in.time_axis.trunc_last = GetParam().last;
    PresentationOptions o = Opt();
    o.truncPhase = true;
    const Presentation p = BuildTimeDomain(r.in, o);
    EXPECT_EQ(p.series[kSeries2].x.size(), GetParam().points);
    EXPECT_EQ(p.phaseDrawn, GetParam().points > 0);
    EXPECT_EQ(p.series[kDummyRight].x.size(), GetParam().points > 0 ? 2u : 0u);
    EXPECT_EQ(p.series[kSeries1].x.size(), 64u);
}

// Clamped into 0 ... 63: the first range keeps all 64, 60 ... 63 and 0 ... 3 keep 4 each; a
// reversed range, one wholly above 63 and one wholly below 0 keep none, which also drops the right
// dummy.
INSTANTIATE_TEST_SUITE_P(Cases, TruncIndices,
                         ::testing::Values(TruncCase{-100, 1000, 64}, TruncCase{60, 1000, 4}, TruncCase{-5, 3, 4},
                                           TruncCase{40, 20, 0}, TruncCase{70, 90, 0}, TruncCase{-9, -2, 0}));

TEST(SpectralDomain, UnitsTitlesAndDirection)
{
    KnownResults r;
    PresentationOptions o = Opt();
    Presentation p = BuildSpectralDomain(r.in, o);
    EXPECT_EQ(p.title, "Spectral-domain E-Field Reconstruction");
    EXPECT_EQ(p.bottomTitle, "Frequency (THz)");
    EXPECT_EQ(p.leftTitle, "S (a.u.)");
    EXPECT_FALSE(p.series[kSeries3].active);
    // The spectral axis starts at 370 THz in 0.5 THz steps, so sample 2 is 371 THz.
    EXPECT_DOUBLE_EQ(p.series[kSeries1].x[0], 370.0);
    EXPECT_DOUBLE_EQ(p.series[kSeries1].x[2], 371.0);

    o.specUnits = 1;
    p = BuildSpectralDomain(r.in, o);
    EXPECT_EQ(p.bottomTitle, "Frequency (cm-1)");
    // The factor is 1 / (c in cm/s), turning hertz into wavenumbers.
    EXPECT_NEAR(p.series[kSeries1].x[0], 370e12 * 3.33564095198152e-11, 1e-9);

    o.specUnits = 2;
    p = BuildSpectralDomain(r.in, o);
    EXPECT_EQ(p.bottomTitle, "Wavelength (nm)");
    const auto& x = p.series[kSeries1].x;
    // Sample 0 at 370 THz lies at 299792458 / 370e12 m, 810.25 nm, and the left dummy takes the
    // first and last points in that order.
    EXPECT_NEAR(x[0], 810.2498865, 1e-6);
    EXPECT_TRUE(std::is_sorted(x.rbegin(), x.rend()));  // decreasing with the sample index
    EXPECT_DOUBLE_EQ(p.series[kDummyLeft].x[0], x.front());
    EXPECT_DOUBLE_EQ(p.series[kDummyLeft].x[1], x.back());
    ASSERT_TRUE(p.fwhm.valid);
    EXPECT_LT(p.fwhm.lower, p.fwhm.upper);
    EXPECT_NEAR(p.fwhm.lower, 768.698610, 1e-5);  // 390 THz
    EXPECT_NEAR(p.fwhm.upper, 788.927521, 1e-5);  // 380 THz
    // 390 and 380 THz map to 768.70 and 788.93 nm, and the label gives their difference; in
    // micrometres the same width shows as 0.02.
    EXPECT_EQ(p.fwhm.Label(), "20.23 nm");

    o.specUnits = 3;
    p = BuildSpectralDomain(r.in, o);
    EXPECT_EQ(p.bottomTitle, "Wavelength (\xC2\xB5)");
    EXPECT_EQ(p.fwhm.Label(), "0.02 \xC2\xB5");
}

TEST(SpectralDomain, SamplesAtOrBelowZeroFrequencyGetNoPhaseAndNoWavelength)
{
    KnownResults r;
    r.in.spectral_axis.start = -2e12;  // samples 0 ... 4 at -2, -1.5, -1, -0.5, 0 THz
    PresentationOptions o = Opt();
    // On a frequency axis the intensity keeps every sample and the dummies the first and last;
    // only the phase leaves out the samples at or below 0 Hz.
    o.specUnits = 0;
    Presentation p = BuildSpectralDomain(r.in, o);
    ASSERT_EQ(p.series[kSeries1].x.size(), 64u);
    EXPECT_DOUBLE_EQ(p.series[kSeries1].x.front(), -2.0);
    // Samples 0 ... 4 lie at or below 0 Hz, leaving 59 phase samples that begin at sample 5, 0.5
    // THz.
    EXPECT_EQ(p.series[kSeries2].x.size(), 59u);
    EXPECT_DOUBLE_EQ(p.series[kSeries2].x.front(), 0.5);
    EXPECT_DOUBLE_EQ(p.series[kDummyLeft].x[0], -2.0);
    EXPECT_DOUBLE_EQ(p.series[kDummyRight].x[0], -2.0);
    EXPECT_DOUBLE_EQ(p.series[kDummyRight].x[1], p.series[kSeries1].x.back());
    // A wavelength exists only for a positive frequency.
    o.specUnits = 2;
    p = BuildSpectralDomain(r.in, o);
    // In wavelength the intensity drops those five samples too, and the left dummy starts at its
    // first remaining point.
    EXPECT_EQ(p.series[kSeries1].x.size(), 59u);
    EXPECT_EQ(p.series[kSeries2].x.size(), 59u);
    for (double v : p.series[kSeries1].x) EXPECT_TRUE(std::isfinite(v) && v > 0);
    EXPECT_DOUBLE_EQ(p.series[kDummyLeft].x[0], p.series[kSeries1].x.front());
}

TEST(Autocorrelation, InterferometricScaleAndMarks)
{
    KnownResults r;
    Presentation p = BuildAutocorrelation(r.in, Opt());
    EXPECT_EQ(p.title, "Reconstructed Pulse Autocorrelation");
    EXPECT_EQ(p.bottomTitle, "Delay (fs)");
    EXPECT_EQ(p.leftTitle, "A (a.u.)");
    EXPECT_EQ(p.rightTitle, "");
    // 2m + 1 = 65 samples in 2 fs steps from -64 fs put zero delay at sample 32.
    EXPECT_EQ(p.series[kSeries1].x.size(), 65u);
    EXPECT_DOUBLE_EQ(p.series[kSeries1].x[32], 0.0);
    EXPECT_FALSE(p.series[kSeries2].active);
    EXPECT_FALSE(p.series[kSeries3].active);
    EXPECT_FALSE(p.series[kDummyRight].active);
    // The mark sits at half the peak of 1 between fwhm_lo and fwhm_hi, -9 and 9 fs, a width of 18
    // fs.
    EXPECT_DOUBLE_EQ(p.fwhm.level, 0.5);
    EXPECT_EQ(p.fwhm.Label(), "18 fs");

    r.in.iac_enabled = true;
    p = BuildAutocorrelation(r.in, Opt());
    EXPECT_EQ(p.title, "Reconstructed Pulse IAC");
    // In the interferometric form the peak reads 8, the left axis runs 5 % of 8 beyond 0 and 8,
    // and the mark level 4.5 lies halfway between 1 and 8.
    EXPECT_DOUBLE_EQ(p.series[kSeries1].y[32], 8.0);
    EXPECT_DOUBLE_EQ(p.series[kDummyLeft].y[0], -0.4);
    EXPECT_DOUBLE_EQ(p.series[kDummyLeft].y[1], 8.4);
    const double x0 = p.series[kSeries1].x.front(), xl = p.series[kSeries1].x.back();
    for (double x : p.series[kDummyLeft].x) EXPECT_TRUE(x >= x0 && x <= xl);
    EXPECT_DOUBLE_EQ(p.fwhm.level, 4.5);
}

TEST(Fwhm, OffOrUnconvertibleGivesNoMark)
{
    KnownResults r;
    PresentationOptions o = Opt();
    o.showFWHM = false;
    EXPECT_FALSE(BuildTimeDomain(r.in, o).fwhm.valid);
    o.showFWHM = true;
    const FwhmMark t = BuildTimeDomain(r.in, o).fwhm;
    ASSERT_TRUE(t.valid);
    // The edges are fwhm_lo and fwhm_hi in femtoseconds, labelled with their 10 fs difference.
    EXPECT_DOUBLE_EQ(t.lower, -5.0);
    EXPECT_DOUBLE_EQ(t.upper, 5.0);
    EXPECT_EQ(t.Label(), "10 fs");
    o.specUnits = 2;
    // A zero frequency has no wavelength, so the mark in nanometres is dropped rather than drawn.
    r.in.spectral_axis.fwhm_lo = 0;
    EXPECT_FALSE(BuildSpectralDomain(r.in, o).fwhm.valid);
}

TEST(Units, AxisScaleTable)
{
    bool wl = true;
    EXPECT_DOUBLE_EQ(AxisScale(false, 2, &wl), 1e15);
    EXPECT_FALSE(wl);
    EXPECT_DOUBLE_EQ(AxisScale(true, 0, &wl), 1e-12);
    EXPECT_FALSE(wl);
    // Code 0 is THz, 1 wavenumbers via 1 / (c in cm/s), 2 nm and 3 µm; only the two wavelength
    // codes set the flag.
    EXPECT_DOUBLE_EQ(AxisScale(true, 1, &wl), 3.33564095198152e-11);
    EXPECT_DOUBLE_EQ(AxisScale(true, 2, &wl), 1e9);
    EXPECT_TRUE(wl);
    EXPECT_DOUBLE_EQ(AxisScale(true, 3, &wl), 1e6);
    EXPECT_TRUE(wl);
}

TEST(Units, ManualRangeMovesToTheNewUnit)
{
    double lo = 370, hi = 380;
    ASSERT_TRUE(ConvertSpectralRange(lo, hi, 0, 2));
    // The limits swap places: 380 THz gives the lower wavelength and 370 THz the upper; converting
    // back restores the frequencies.
    EXPECT_NEAR(lo, 788.93, 0.01);
    EXPECT_NEAR(hi, 810.25, 0.01);
    ASSERT_TRUE(ConvertSpectralRange(lo, hi, 2, 0));
    EXPECT_NEAR(lo, 370, 1e-9);
    EXPECT_NEAR(hi, 380, 1e-9);

    double a = 0, b = 380;  // a limit of 0 cannot be converted: the range stays
    EXPECT_FALSE(ConvertSpectralRange(a, b, 0, 2));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 380);
}

}  // namespace
