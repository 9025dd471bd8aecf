// Spectrum parameters, delay, shear, range and resolution steps, and the work buffer sets.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "EngineFixture.h"

namespace {

using namespace enginetest;

class StepsTest : public EngineTest {};

// ---------------------------------------------------------------------------------------------
// Spectrum parameters

TEST_F(StepsTest, GaussianCentreByEveryMethod) {
  Upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 2001, Gaussian(371.3 * kTHz, 10 * kTHz)), FME_SPEC_SRC_MAIN);
  for (int method : {0, 1, 2}) {
    fme_spec_analysis a;
    fme_get_spec_analysis(&a);
    a.center_method = method;
    fme_set_spec_analysis(&a);
    ASSERT_EQ(fme_make_spec_params(FME_SPEC_SRC_MAIN, 0), nullptr) << method;
    fme_spec_params p;
    fme_get_spec_params(FME_SPEC_SRC_MAIN, &p, nullptr);
    EXPECT_NEAR(p.center, 371.3 * kTHz, 0.05 * kTHz) << method;
    EXPECT_NEAR(p.half_hi - p.half_lo, 10 * kTHz, 0.05 * kTHz) << method;
    EXPECT_NEAR(p.y_max, 1.0, 1e-3);
    // Cut-off 5 % at ±1.04 FWHM, widened by 60 % of that width.
    EXPECT_NEAR(p.range_lo, 371.3 * kTHz - 1.6 * 10.39 * kTHz, 0.1 * kTHz);
    EXPECT_NEAR(p.range_hi, 371.3 * kTHz + 1.6 * 10.39 * kTHz, 0.1 * kTHz);
  }
}

TEST_F(StepsTest, FullRangeAndBiasLevels) {
  // On a background as high as the peak, the half level lies at the peak's own half height
  // unless no bias is assumed.
  Upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 2001, Gaussian(375 * kTHz, 10 * kTHz, 1.0)), FME_SPEC_SRC_MAIN);
  fme_spec_analysis a;
  fme_get_spec_analysis(&a);
  a.eff_range_method = 0;
  fme_set_spec_analysis(&a);
  ASSERT_EQ(fme_make_spec_params(FME_SPEC_SRC_MAIN, 0), nullptr);
  fme_spec_params p = fme_slot_params[FME_SPEC_SRC_MAIN];
  EXPECT_DOUBLE_EQ(p.range_lo, 325 * kTHz);
  EXPECT_DOUBLE_EQ(p.range_hi, 425 * kTHz);
  EXPECT_NEAR(p.half_hi - p.half_lo, 10 * kTHz, 0.05 * kTHz);

  a.assume_no_bias = 1;  // half of the maximum is the background: the whole spectrum is above it
  fme_set_spec_analysis(&a);
  ASSERT_EQ(fme_make_spec_params(FME_SPEC_SRC_MAIN, 0), nullptr);
  p = fme_slot_params[FME_SPEC_SRC_MAIN];
  EXPECT_DOUBLE_EQ(p.half_lo, 325 * kTHz);
  EXPECT_DOUBLE_EQ(p.half_hi, 425 * kTHz);
}

TEST_F(StepsTest, WavelengthSpectrumGivesTheSameParametersInHertz) {
  Upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 2001, Gaussian(375 * kTHz, 10 * kTHz)), FME_SPEC_SRC_MAIN);
  Upload(MakeWavelengthSpectrum(325 * kTHz, 425 * kTHz, 2001, Gaussian(375 * kTHz, 10 * kTHz)), FME_SPEC_SRC_SIG);
  ASSERT_EQ(fme_make_spec_params(FME_SPEC_SRC_MAIN, 0), nullptr);
  ASSERT_EQ(fme_make_spec_params(FME_SPEC_SRC_SIG, 0), nullptr);
  const fme_spec_params& f = fme_slot_params[FME_SPEC_SRC_MAIN];
  const fme_spec_params& w = fme_slot_params[FME_SPEC_SRC_SIG];
  const double tol = 1e-6 * 375 * kTHz;
  EXPECT_NEAR(w.center, f.center, tol);
  EXPECT_NEAR(w.range_lo, f.range_lo, tol);
  EXPECT_NEAR(w.range_hi, f.range_hi, tol);
  EXPECT_NEAR(w.half_lo, f.half_lo, tol);
  EXPECT_NEAR(w.half_hi, f.half_hi, tol);
  EXPECT_EQ(w.peak_index, 1000);
}

TEST_F(StepsTest, ManualCentreSurvivesANewSpectrum) {
  Upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 1001, Gaussian(375 * kTHz, 10 * kTHz)), FME_SPEC_SRC_MAIN);
  ASSERT_EQ(fme_make_spec_params(FME_SPEC_SRC_MAIN, 0), nullptr);
  fme_set_spec_center(FME_SPEC_SRC_MAIN, 380 * kTHz, 0);
  EXPECT_EQ(fme_manual_center[FME_SPEC_SRC_MAIN], 1);
  Upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 1001, Gaussian(372 * kTHz, 8 * kTHz)), FME_SPEC_SRC_MAIN);
  ASSERT_EQ(fme_make_spec_params(FME_SPEC_SRC_MAIN, 0), nullptr);
  EXPECT_EQ(fme_slot_params[FME_SPEC_SRC_MAIN].center, 380 * kTHz);
  EXPECT_NEAR(fme_slot_params[FME_SPEC_SRC_MAIN].half_hi - fme_slot_params[FME_SPEC_SRC_MAIN].half_lo, 8 * kTHz,
              0.1 * kTHz);

  // Back to automatic: the step finds the centre again.
  fme_set_spec_center(FME_SPEC_SRC_MAIN, 0, 1);
  ASSERT_EQ(fme_make_spec_params(FME_SPEC_SRC_MAIN, 0), nullptr);
  EXPECT_NEAR(fme_slot_params[FME_SPEC_SRC_MAIN].center, 372 * kTHz, 0.05 * kTHz);
}

// ---------------------------------------------------------------------------------------------
// Delay

class DelayFromReferenceTest : public StepsTest, public ::testing::WithParamInterface<double> {};

TEST_P(DelayFromReferenceTest, FindsTheInterferogramDelay) {
  const double tau = GetParam();
  UploadPulse(tau);
  ASSERT_EQ(fme_make_delay(0), nullptr);
  EXPECT_NEAR(fme_delay_estimate, tau, 0.15 * tau);  // fringe minima to the nearest sample
  EXPECT_NEAR(fme_delay_ref, tau, 1e-3 * tau);
  EXPECT_EQ(fme_delay, fme_delay_ref);
  EXPECT_GE(fme_refs_size(), 256);
  // The sideband stands out in the normalised power spectrum.
  EXPECT_NEAR(fme_refs_power[0], 1.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Delays, DelayFromReferenceTest, ::testing::Values(0.8 * kPs, 1 * kPs, 1.7 * kPs, 2.5 * kPs));

TEST_F(StepsTest, ReferenceOnAWavelengthAxisGivesTheSameDelay) {
  UploadPulse(1.4 * kPs);
  Upload(MakeWavelengthSpectrum(325 * kTHz, 425 * kTHz, 2048, Fringes(375 * kTHz, 10 * kTHz, 1.4 * kPs)),
         FME_SPEC_SRC_REF);
  ASSERT_EQ(fme_make_delay(0), nullptr);
  EXPECT_NEAR(fme_delay_ref, 1.4 * kPs, 1.4e-3 * kPs);
}

TEST_F(StepsTest, CubicInterpolationOfTheReferenceAgrees) {
  UploadPulse(1.3 * kPs);
  fme_set_interp_method(1);
  ASSERT_EQ(fme_make_delay(0), nullptr);
  EXPECT_NEAR(fme_delay_ref, 1.3 * kPs, 1.3e-3 * kPs);
}

TEST_F(StepsTest, NoSidebandBeyondTheEnvelope) {
  // Without a delay estimate the transform is only long enough for the envelope: the search for the
  // sideband starts beyond its end.
  Upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 1001, Gaussian(375 * kTHz, 1 * kTHz)), FME_SPEC_SRC_REF);
  fme_spec_params& rp = fme_slot_params[FME_SPEC_SRC_REF];
  rp = fme_spec_params{500, 375 * kTHz, 1, 0, 325 * kTHz, 425 * kTHz, 374.5 * kTHz, 375.5 * kTHz};
  fme_delay_estimate = 0;
  fme_error = 0;
  EXPECT_EQ(fme_step_delay_from_ref(), FME_STEP_FAILED);
  EXPECT_EQ(fme_error, FME_ERROR_NO_REF_SIDEBAND);
  EXPECT_NEAR(fme_refs_size(), 500, 1);
}

TEST_F(StepsTest, CalibratedDelay) {
  fme_slot_params[FME_SPEC_SRC_MAIN].center = 375 * kTHz;
  fme_slot_params[FME_SPEC_SRC_SIG].center = 2 * 360 * kTHz;
  fme_delay_calibr[0] = 1500;
  fme_delay_calibr[1] = 0;
  fme_delay_calibr[2] = 0;

  fme_ref_not_shg = 1;
  EXPECT_EQ(fme_step_delay_from_calibr(), FME_STEP_CHANGED);
  EXPECT_DOUBLE_EQ(fme_delay_calibrated, 1500e-15);

  fme_ref_not_shg = 0;
  EXPECT_EQ(fme_step_delay_from_calibr(), FME_STEP_CHANGED);
  EXPECT_DOUBLE_EQ(fme_delay_calibrated, 1500e-15 * fme_group_index(375 * kTHz) / fme_group_index(360 * kTHz));

  // The polynomial is evaluated at the frequency it was fitted on.
  fme_ref_not_shg = 1;
  fme_delay_calibr[1] = 2e-12;
  fme_delay_calibr[2] = 1e-27;
  const double nu = 375 * kTHz;
  EXPECT_EQ(fme_step_delay_from_calibr(), FME_STEP_CHANGED);
  EXPECT_NEAR(fme_delay_calibrated, (1500 + 2e-12 * nu + 1e-27 * nu * nu) * 1e-15, 1e-24);
}

TEST_F(StepsTest, GroupIndexMatchesTheDispersionFormula) {
  // n from the Schott formula, n_g = n - λ dn/dλ by a central difference.
  const double a[] = {2.1026513, -0.0085943075, 0.0098576238, -0.00044538022, 0.000044589827, -1.9692608e-6};
  auto n = [&](double l) {
    return std::sqrt(a[0] + a[1] * l * l + a[2] / (l * l) + a[3] / std::pow(l, 4) + a[4] / std::pow(l, 6) +
                     a[5] / std::pow(l, 8));
  };
  for (double l : {0.4, 0.8, 1.2}) {
    const double h = 1e-5;
    const double ng = n(l) - l * (n(l + h) - n(l - h)) / (2 * h);
    EXPECT_NEAR(fme_group_index(kC / (l * 1e-6)), ng, 1e-8) << l;
  }
  EXPECT_NEAR(fme_group_index(kC / 0.8e-6), 1.46635, 1e-5);
}

TEST_F(StepsTest, DelayInUseFollowsTheSource) {
  fme_delay_ref = 1e-12;
  fme_delay_calibrated = 2e-12;
  fme_delay_manual = 3e-12;
  fme_delay = 0;
  fme_delay_from_ref = 1;
  EXPECT_EQ(fme_step_delay(), FME_STEP_CHANGED);
  EXPECT_EQ(fme_delay, 1e-12);
  EXPECT_EQ(fme_step_delay(), FME_STEP_UNCHANGED);
  fme_delay_from_ref = 0;
  fme_delay_from_calibr = 1;
  EXPECT_EQ(fme_step_delay(), FME_STEP_CHANGED);
  EXPECT_EQ(fme_delay, 2e-12);
  fme_delay_from_calibr = 0;
  EXPECT_EQ(fme_step_delay(), FME_STEP_CHANGED);
  EXPECT_EQ(fme_delay, 3e-12);
}

// ---------------------------------------------------------------------------------------------
// Shear

TEST_F(StepsTest, GratingShearWorkedByHand) {
  // 1200 grooves/mm: d = 8.3333e-7 m; λ = c/375 THz = 799.4466 nm; λ/d = 0.9593359;
  // sin(0.663655) = 0.6160002; s = 0.3433357, e = 0.8821206, e^1.5 = 0.8284990;
  // Ω0 = -c²·d²·τ·e^1.5 / (2·λ³·0.8) = -63.2532 GHz for τ = 1 ps.
  const double lambda = kC / (375 * kTHz);
  EXPECT_NEAR(fme_grating_shear(lambda, 1 * kPs), -63.25321e9, 1e4);
  EXPECT_NEAR(fme_grating_shear(lambda, 2 * kPs), -126.50642e9, 2e4);

  // Through the step: signal above the main spectrum keeps the formula's sign.
  fme_slot_params[FME_SPEC_SRC_MAIN].center = 375 * kTHz;
  fme_slot_params[FME_SPEC_SRC_SIG].center = 750 * kTHz;
  fme_delay = 1 * kPs;
  ASSERT_EQ(fme_step_shear_from_stretcher(), FME_STEP_CHANGED);
  EXPECT_NEAR(fme_shear_stretcher, -63.25321e9, 1e4);
  // Signal below the main spectrum: the sign turns.
  fme_slot_params[FME_SPEC_SRC_SIG].center = 0;
  ASSERT_EQ(fme_step_shear_from_stretcher(), FME_STEP_CHANGED);
  EXPECT_NEAR(fme_shear_stretcher, 63.25321e9, 1e4);
}

TEST_F(StepsTest, SlabShearWorkedByHand) {
  // TF5 at 0.8 µm: d²n/dλ² = 0.190464 µm⁻² (central difference of the Schott formula).
  const double b[] = {2.958, -0.0082687, 0.0393834, 0.00122198, 3.1433e-5, 8.65079e-6};
  auto n = [&](double l) {
    return std::sqrt(b[0] + b[1] * l * l + b[2] / (l * l) + b[3] / std::pow(l, 4) + b[4] / std::pow(l, 6) +
                     b[5] / std::pow(l, 8));
  };
  const double h = 1e-4;
  const double d2 = (n(0.8 + h) - 2 * n(0.8) + n(0.8 - h)) / (h * h);
  EXPECT_NEAR(fme_material_dispersion(0.8), d2, 1e-6);
  EXPECT_NEAR(fme_material_dispersion(0.8), 0.190464, 1e-5);
  EXPECT_EQ(fme_materials[0], &fme_material_dispersion);

  // Ω0 = (τ·1e15)·1e3 / (D·λ³·L·1768) / (2π) · 1e12 with λ = 0.8 µm, L = 75 mm, τ = 1 ps:
  // 1e6 / (0.190464·0.512·75·1768) / 6.2831853 · 1e12 = 12.3082 THz.
  fme_slab_length = 75;
  EXPECT_NEAR(fme_slab_shear(0.8e-6, 1 * kPs), 12.3082e12, 1e8);

  fme_stretcher_type = 1;
  fme_slot_params[FME_SPEC_SRC_MAIN].center = 400 * kTHz;
  fme_slot_params[FME_SPEC_SRC_SIG].center = 400 * kTHz + kC / 0.8e-6;
  fme_delay = 1 * kPs;
  ASSERT_EQ(fme_step_shear_from_stretcher(), FME_STEP_CHANGED);
  EXPECT_NEAR(fme_shear_stretcher, 12.3082e12, 1e8);

  // An unknown material is refused rather than read past the table.
  fme_slab_material = 1;
  fme_error = 0;
  EXPECT_EQ(fme_step_shear_from_stretcher(), FME_STEP_FAILED);
  EXPECT_EQ(fme_error, FME_ERROR_INVALID_INPUT);
}

TEST_F(StepsTest, ShearFromReplicas) {
  fme_slot_params[FME_SPEC_SRC_NONDEL] = fme_spec_params{0, 374 * kTHz, 1, 0, 0, 0, 369 * kTHz, 379 * kTHz};
  fme_slot_params[FME_SPEC_SRC_DEL] = fme_spec_params{0, 376 * kTHz, 1, 0, 0, 0, 371 * kTHz, 381 * kTHz};
  ASSERT_EQ(fme_step_shear_from_replicas(), FME_STEP_CHANGED);
  EXPECT_DOUBLE_EQ(fme_shear_replicas, 2 * kTHz);
  EXPECT_EQ(fme_step_shear_from_replicas(), FME_STEP_UNCHANGED);
  // Below a thousandth of the narrower FWHM (10 THz): too small.
  fme_slot_params[FME_SPEC_SRC_DEL].center = 374 * kTHz + 9e9;
  fme_error = 0;
  EXPECT_EQ(fme_step_shear_from_replicas(), FME_STEP_FAILED);
  EXPECT_EQ(fme_error, FME_ERROR_SHEAR_TOO_SMALL);
  fme_slot_params[FME_SPEC_SRC_DEL].center = 374 * kTHz - 11e9;
  EXPECT_EQ(fme_step_shear_from_replicas(), FME_STEP_CHANGED);
  EXPECT_DOUBLE_EQ(fme_shear_replicas, -11e9);
}

// ---------------------------------------------------------------------------------------------
// Range and resolution

TEST_F(StepsTest, RangeCoversWholeShearIntervals) {
  fme_spec_params& mp = fme_slot_params[FME_SPEC_SRC_MAIN];
  mp.center = 375 * kTHz;
  mp.range_lo = mp.center - 20.4 * 1 * kTHz;
  mp.range_hi = mp.center + 20.4 * 1 * kTHz;
  fme_shear_interval = -1 * kTHz;
  ASSERT_EQ(fme_step_range(), FME_STEP_CHANGED);
  EXPECT_DOUBLE_EQ(fme_range_start, -21 * kTHz);
  EXPECT_DOUBLE_EQ(fme_range_width, 42 * kTHz);
  EXPECT_EQ(fme_step_range(), FME_STEP_UNCHANGED);
}

TEST_F(StepsTest, ResolutionTakesTheCeilingOfTheRangeOverTheShear) {
  fme_spec_params& mp = fme_slot_params[FME_SPEC_SRC_MAIN];
  mp.center = 375 * kTHz;
  mp.half_lo = 374 * kTHz;
  mp.half_hi = 376 * kTHz;
  fme_delay = 0;

  // 20.4 intervals either side of the centre: k_lo = -21, k_hi = 21, m = 42.
  fme_shear_interval = 1 * kTHz;
  mp.range_lo = mp.center - 20.4 * kTHz;
  mp.range_hi = mp.center + 20.4 * kTHz;
  ASSERT_EQ(fme_step_range(), FME_STEP_CHANGED);
  ASSERT_EQ(fme_step_resolution(), FME_STEP_CHANGED);
  EXPECT_EQ(fme_coarse_size(), 42);
  EXPECT_EQ(fme_spec_size(), 42 * fme_shear_samples);

  // 16.5 intervals below the centre and 10.5 above make 28 whole intervals, but the width divided
  // by this shear comes out a little above 28 in doubles, and its ceiling is what sizes the grid.
  fme_shear_interval = 0.137 * kTHz;
  mp.range_lo = mp.center - 16.5 * fme_shear_interval;
  mp.range_hi = mp.center + 10.5 * fme_shear_interval;
  ASSERT_EQ(fme_step_range(), FME_STEP_CHANGED);
  ASSERT_GT(fme_range_width / fme_shear_interval, 28.0);
  ASSERT_EQ(fme_step_resolution(), FME_STEP_CHANGED);
  EXPECT_EQ(fme_coarse_size(), 29);
  EXPECT_EQ(fme_spec_size(), 29 * fme_shear_samples);
}

// A live acquisition moves the shear by a fraction of the tolerance from one update to the next.
// The range keeps its start and width then, so W/e moves to just above the whole number of intervals
// it was made of; the grid must not gain an interval (and the time step jump by a fifth) for that.
TEST_F(StepsTest, ShearMovingWithinTheToleranceKeepsTheGrid) {
  fme_spec_params& mp = fme_slot_params[FME_SPEC_SRC_MAIN];
  mp.center = 375 * kTHz;
  mp.half_lo = 372.5 * kTHz;
  mp.half_hi = 377.5 * kTHz;
  fme_delay = 4 * kPs;
  const double e = 0.253 * kTHz;
  fme_shear_interval = -e;
  mp.range_lo = mp.center - 33.2 * e;
  mp.range_hi = mp.center + 32.7 * e;
  ASSERT_EQ(fme_step_range(), FME_STEP_CHANGED);
  ASSERT_EQ(fme_step_resolution(), FME_STEP_CHANGED);
  const int m = fme_coarse_size(), r = fme_shear_samples, n = fme_spec_size();
  ASSERT_EQ(m, 67);
  double* const work = fme_work_real;
  const double step = fme_freq_step;

  fme_shear_interval = -e * (1 - 5e-4);
  EXPECT_EQ(fme_step_range(), FME_STEP_UNCHANGED);
  ASSERT_GT(fme_range_width / std::fabs(fme_shear_interval), 67.0);
  EXPECT_EQ(fme_step_resolution(), FME_STEP_UNCHANGED);
  EXPECT_EQ(fme_coarse_size(), m);
  EXPECT_EQ(fme_shear_samples, r);
  EXPECT_EQ(fme_spec_size(), n);
  EXPECT_EQ(fme_work_real, work);
  EXPECT_EQ(fme_freq_step, step);
  // The delay within the tolerance as well: the wanted length moves, the grid stays.
  fme_delay *= 1 + 5e-4;
  EXPECT_EQ(fme_step_resolution(), FME_STEP_UNCHANGED);
  EXPECT_EQ(fme_spec_size(), n);

  // A change beyond the tolerance lays the grid out afresh, exactly as a first computation does.
  fme_shear_interval = -e * 0.98;
  ASSERT_EQ(fme_step_range(), FME_STEP_CHANGED);
  ASSERT_EQ(fme_step_resolution(), FME_STEP_CHANGED);
  EXPECT_EQ(fme_coarse_size(), static_cast<int>(std::ceil(fme_range_width / (e * 0.98))));
  EXPECT_EQ(fme_spec_size(), fme_coarse_size() * fme_shear_samples);
  EXPECT_DOUBLE_EQ(fme_freq_step, e * 0.98 / fme_shear_samples);
}

// The edges of the effective range move with the noise too. An edge that crosses the boundary of a
// shear interval by less than the tolerance of the range's width keeps the interval it had.
TEST_F(StepsTest, RangeEdgeCrossingAnIntervalWithinTheToleranceKeepsTheRange) {
  fme_spec_params& mp = fme_slot_params[FME_SPEC_SRC_MAIN];
  mp.center = 375 * kTHz;
  fme_shear_interval = 1 * kTHz;
  mp.range_lo = mp.center - 20.4 * kTHz;
  mp.range_hi = mp.center + (21 - 1e-4) * kTHz;
  ASSERT_EQ(fme_step_range(), FME_STEP_CHANGED);
  EXPECT_DOUBLE_EQ(fme_range_width, 42 * kTHz);

  struct Case {
    double lo, hi;  // edges in shear intervals from the centre
    int result;
    double start, width;  // in shear intervals
  };
  const Case cases[] = {
      {-20.4, 21 + 1e-4, FME_STEP_UNCHANGED, -21, 42},  // the upper edge a hair into the next interval
      {-21 - 1e-4, 21 - 1e-4, FME_STEP_UNCHANGED, -21, 42},  // the lower one likewise
      {-20.4, 21.5, FME_STEP_CHANGED, -21, 43},  // half an interval further: a real change
      {-20.4, 21.5, FME_STEP_UNCHANGED, -21, 43},
      {-20.4, 21 - 1e-4, FME_STEP_UNCHANGED, -21, 43},  // back a hair below the boundary: kept
      {-19.5, 20.5, FME_STEP_CHANGED, -20, 41},
  };
  for (const Case& c : cases) {
    mp.range_lo = mp.center + c.lo * kTHz;
    mp.range_hi = mp.center + c.hi * kTHz;
    EXPECT_EQ(fme_step_range(), c.result) << c.lo << " " << c.hi;
    EXPECT_DOUBLE_EQ(fme_range_start, c.start * kTHz) << c.lo << " " << c.hi;
    EXPECT_DOUBLE_EQ(fme_range_width, c.width * kTHz) << c.lo << " " << c.hi;
  }
}

// Each phase difference spans one shear interval and enters the concatenation at the interval's
// middle, also when that lies between two samples (an odd number of samples per interval). The
// differences of a pure quadratic phase grow linearly; read half a sample late they would give a
// false quadratic phase in the concatenation.
TEST_F(StepsTest, PhaseDifferencesAreReadInTheMiddleOfEachShearInterval) {
  fme_set_use_reference(0);
  for (int r : {4, 5, 7}) {
    const int m = 12;
    ASSERT_EQ(fme_alloc_main_set(m * r, m), 1);
    fme_shear_samples = r;
    fme_shear_interval = 1 * kTHz;
    for (int i = 0; i < m * r; ++i) fme_sig_phase_diffs[i] = 0.01 * i + 0.3;
    ASSERT_EQ(fme_step_spectral_phase(), FME_STEP_CHANGED);
    for (int t = 1; t < m; ++t)
      EXPECT_NEAR(fme_cplx_phase[t] - fme_cplx_phase[t - 1], 0.01 * (t * r - r / 2.0) + 0.3, 1e-12)
          << "r = " << r << ", interval " << t;
  }
}

TEST_F(StepsTest, ResolutionRaisedToTheMinimum) {
  // FWHM F, τ = 0, W = 5F: 2.5/F·2W = 25 samples, raised to 256.
  fme_spec_params& mp = fme_slot_params[FME_SPEC_SRC_MAIN];
  mp.half_lo = 370 * kTHz;
  mp.half_hi = 380 * kTHz;
  fme_range_width = 50 * kTHz;
  fme_delay = 0;
  fme_shear_interval = 1 * kTHz;
  ASSERT_EQ(fme_step_resolution(), FME_STEP_CHANGED);
  EXPECT_EQ(fme_coarse_size(), 50);
  EXPECT_EQ(fme_shear_samples, 6);  // ceil(256/50)
  EXPECT_EQ(fme_spec_size(), 300);
  EXPECT_DOUBLE_EQ(fme_freq_step, 1 * kTHz / 6);

  // The sign of the shear does not enter the sizes.
  fme_shear_interval = -1 * kTHz;
  EXPECT_EQ(fme_step_resolution(), FME_STEP_UNCHANGED);
  EXPECT_EQ(fme_spec_size(), 300);

  // Fewer than two samples per shear interval: 2W/e samples.
  fme_shear_interval = 0.1 * kTHz;
  ASSERT_EQ(fme_step_resolution(), FME_STEP_CHANGED);
  EXPECT_EQ(fme_coarse_size(), 500);
  EXPECT_EQ(fme_shear_samples, 2);
  EXPECT_EQ(fme_spec_size(), 1000);
}

TEST_F(StepsTest, SameSizesKeepTheBufferSet) {
  fme_spec_params& mp = fme_slot_params[FME_SPEC_SRC_MAIN];
  mp.half_lo = 370 * kTHz;
  mp.half_hi = 380 * kTHz;
  fme_range_width = 50 * kTHz;
  fme_delay = 0;
  fme_shear_interval = 1 * kTHz;
  ASSERT_EQ(fme_step_resolution(), FME_STEP_CHANGED);
  double* const work = fme_work_real;
  fme_delay = 0.05 * kPs;  // still below the minimum size
  EXPECT_EQ(fme_step_resolution(), FME_STEP_UNCHANGED);
  EXPECT_EQ(fme_work_real, work);
}

TEST_F(StepsTest, FineGridMayExceedTheLimitAndIsSizedFromIt) {
  // n' = 4096 and m = 1000 intervals: r = 5, n = 5000.
  fme_spec_params& mp = fme_slot_params[FME_SPEC_SRC_MAIN];
  mp.half_lo = 370 * kTHz;
  mp.half_hi = 380 * kTHz;
  fme_range_width = 100 * kTHz;
  fme_delay = 0;
  fme_shear_interval = 0.1 * kTHz;
  fme_min_resolution = 4096;
  ASSERT_EQ(fme_step_resolution(), FME_STEP_CHANGED);
  ASSERT_EQ(fme_spec_size(), 5000);
  ASSERT_EQ(fme_coarse_size(), 1000);
  // Every array holds what its length promises (the sanitizer checks the last element).
  double* reals[] = {fme_work_real,       fme_ref_hc,         fme_ref_phase_diffs,   fme_sig_hc,
                     fme_sig_phase_diffs, fme_spectral_phase, fme_spectral_intensity, fme_time_intensity,
                     fme_time_phase,      fme_time_tl_intensity};
  for (double* a : reals) a[4999] = 1;
  fme_ref_fourier[2500] = 1;
  fme_sig_fourier[2500] = 1;
  fme_work_a[4999][1] = 1;
  fme_work_b[4999][1] = 1;
  fme_cplx_amplitude[999] = 1;
  fme_cplx_phase[999] = 1;

  fme_min_resolution = 4097;
  fme_error = 0;
  EXPECT_EQ(fme_step_resolution(), FME_STEP_FAILED);
  EXPECT_EQ(fme_error, FME_ERROR_TOO_MANY_SAMPLES);
  EXPECT_EQ(fme_spec_size(), 5000);
}

// ---------------------------------------------------------------------------------------------
// Work buffer sets

TEST_F(StepsTest, BufferSetsAreAllOrNothing) {
  EXPECT_EQ(fme_alloc_main_set(1, 8), 0);
  EXPECT_EQ(fme_alloc_main_set(8, 1), 0);
  EXPECT_EQ(fme_alloc_acf_set(1), 0);
  EXPECT_EQ(fme_alloc_refs_set(0), 0);
  EXPECT_EQ(fme_spec_size(), 0);

  ASSERT_EQ(fme_alloc_main_set(64, 8), 1);
  double* const work = fme_work_real;
  EXPECT_EQ(fme_alloc_main_set(64, 8), 1);
  EXPECT_EQ(fme_work_real, work);

  // A set too large to allocate leaves the old one in place.
  EXPECT_EQ(fme_alloc_main_set(2000000000, 8), 0);
  EXPECT_EQ(fme_spec_size(), 64);
  EXPECT_EQ(fme_coarse_size(), 8);
  EXPECT_EQ(fme_work_real, work);

  ASSERT_EQ(fme_alloc_acf_set(100), 1);
  EXPECT_EQ(fme_acf_size(), 100);
  fme_acf[200] = 1;
  fme_acf_work[99][1] = 1;
  fme_free_acf_set();
  EXPECT_EQ(fme_acf_size(), 0);
  EXPECT_EQ(fme_acf, nullptr);

  fme_engine_done();
  EXPECT_EQ(fme_spec_size(), 0);
  EXPECT_EQ(fme_alloc_refs_set(64), 0);  // not initialised
}

TEST_F(StepsTest, PlansTransformUnnormalisedInHalfComplexOrder) {
  ASSERT_EQ(fme_alloc_main_set(8, 2), 1);
  for (int i = 0; i < 8; ++i) fme_work_real[i] = std::cos(2 * M_PI * i / 8) + 0.5;
  fme_fft_real(fme_plan_real_fwd, fme_work_real, fme_sig_hc);
  EXPECT_NEAR(fme_sig_hc[0], 4, 1e-12);  // sum
  EXPECT_NEAR(fme_sig_hc[1], 4, 1e-12);  // r1 = n/2
  EXPECT_NEAR(fme_sig_hc[7], 0, 1e-12);  // i1
  fme_fft_real(fme_plan_real_bwd, fme_sig_hc, fme_ref_hc);
  EXPECT_NEAR(fme_ref_hc[0], 8 * 1.5, 1e-12);  // scaled by n
  EXPECT_NEAR(fme_sig_hc[1], 4, 1e-12);        // input kept
}

}  // namespace
