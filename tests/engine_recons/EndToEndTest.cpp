// Reconstruction of known pulses from their synthetic SPIDER spectra.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "fme_internal.h"

namespace {

using namespace spidersynth;
using enginetest::EngineTest;

constexpr double kTwoPi = 2 * std::numbers::pi;

// The shear a grating-pair stretcher with the engine's default grating gives between replicas
// `delay` apart, up-converted around `upconvert_hz`.
double DefaultGratingShear(double delay, double upconvert_hz) {
  return ChirpShear(delay, GratingPairGdd(kSpeedOfLight / upconvert_hz, 1200.0, 0.8, 0.663655));
}

struct Fit {
  double gdd = 0, tod = 0;
};

// Weighted least-squares cubic through the reconstructed phase on the shear grid, against the
// angular frequency offset from the main spectrum's centre.
Fit FitPhase(double fwhm_hz) {
  const int m = fme_coarse_size();
  const double nu0 = fme_slot_params[FME_SPEC_SRC_MAIN].center;
  const double shear = std::fabs(fme_shear_interval);
  const double scale = kTwoPi * fwhm_hz;
  double ata[4][4] = {}, atb[4] = {};
  for (int t = 0; t < m; ++t) {
    const double w = fme_cplx_amplitude[t];
    if (w < 0.01) continue;
    const double u = kTwoPi * (fme_range_start + t * shear) / scale;
    const double p[4] = {1, u, u * u, u * u * u};
    for (int i = 0; i < 4; ++i) {
      atb[i] += w * p[i] * fme_cplx_phase[t];
      for (int j = 0; j < 4; ++j) ata[i][j] += w * p[i] * p[j];
    }
  }
  (void)nu0;
  // Gaussian elimination with partial pivoting.
  for (int c = 0; c < 4; ++c) {
    int piv = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(ata[r][c]) > std::fabs(ata[piv][c])) piv = r;
    std::swap(ata[c], ata[piv]);
    std::swap(atb[c], atb[piv]);
    for (int r = c + 1; r < 4; ++r) {
      const double f = ata[r][c] / ata[c][c];
      for (int k = c; k < 4; ++k) ata[r][k] -= f * ata[c][k];
      atb[r] -= f * atb[c];
    }
  }
  double coef[4];
  for (int c = 3; c >= 0; --c) {
    double s = atb[c];
    for (int k = c + 1; k < 4; ++k) s -= ata[c][k] * coef[k];
    coef[c] = s / ata[c][c];
  }
  return {2 * coef[2] / (scale * scale), 6 * coef[3] / (scale * scale * scale)};
}

// A pulse of 5 THz spectral width (about 11 nm at 800 nm, 88 fs transform limited) and the
// interferometer the engine's default grating stretcher makes with it.
Pulse TestPulse(double gdd_fs2 = 0, double tod_fs3 = 0) {
  Pulse pulse;
  pulse.fwhm_hz = 5e12;
  pulse.gdd_s2 = gdd_fs2 * 1e-30;
  pulse.tod_s3 = tod_fs3 * 1e-45;
  return pulse;
}

// Spectrometer sampling of the synthetic spectra: dense enough that interpolating the fringes
// linearly onto the processing grid costs less than the tolerances below.
Sampling Dense() {
  Sampling s;
  s.samples = 8192;
  return s;
}

// The default analysis cuts the processing range where the spectral amplitude is still 2 % of its
// peak, which alone widens a transform-limited Gaussian by 3 %. Widths are compared with the
// analytic ones over a range that keeps the wings.
void WideRange() {
  const fme_spec_analysis a = {0, 1, 0.02, 1.0, 1, 0.5};
  fme_set_spec_analysis(&a);
}

double TimeFwhm() { return fme_time_axis.fwhm_hi - fme_time_axis.fwhm_lo; }
double AcfFwhm() { return fme_acf_axis.fwhm_hi - fme_acf_axis.fwhm_lo; }

void MakeAll() {
  const char* err = fme_make_all(0);
  ASSERT_EQ(err, nullptr) << err;
}

struct PulseCase {
  const char* name;
  double gdd_fs2;
  double tod_fs3;
  double delay_fs;
  double manual_shear_thz;  // 0: the default grating stretcher
  int samples = 8192;       // per spectrum
  int interp = 0;           // interpolation of the signal and reference onto the processing grid
};

class KnownPulse : public EngineTest, public ::testing::WithParamInterface<PulseCase> {};

TEST_P(KnownPulse, ReconstructionGivesBackDelayShearAndDispersion) {
  const PulseCase& c = GetParam();
  const Pulse pulse = TestPulse(c.gdd_fs2, c.tod_fs3);
  Interferometer setup;
  setup.delay_s = c.delay_fs * 1e-15;
  setup.upconvert_hz = pulse.center_hz;
  setup.shear_hz = c.manual_shear_thz != 0 ? c.manual_shear_thz * 1e12 : DefaultGratingShear(setup.delay_s, setup.upconvert_hz);
  WideRange();
  if (c.manual_shear_thz != 0) fme_set_shear_source(0, 0, setup.shear_hz, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  fme_set_interp_method(c.interp);
  Sampling sampling;
  sampling.samples = c.samples;
  enginetest::Upload(Synthesize(pulse, setup, sampling));
  MakeAll();

  EXPECT_NEAR(fme_delay, setup.delay_s, 0.01 * setup.delay_s);
  EXPECT_NEAR(fme_shear_interval, setup.shear_hz, 0.01 * std::fabs(setup.shear_hz));
  const Fit fit = FitPhase(pulse.fwhm_hz);
  EXPECT_NEAR(fit.gdd, pulse.gdd_s2, 0.01 * std::fabs(pulse.gdd_s2) + 1e-30) << "GDD " << fit.gdd * 1e30 << " fs²";
  EXPECT_NEAR(fit.tod, pulse.tod_s3, 0.02 * std::fabs(pulse.tod_s3) + 1000e-45) << "TOD " << fit.tod * 1e45 << " fs³";
  if (c.tod_fs3 == 0) {
    const double expected = ChirpedGaussianFwhm(pulse.fwhm_hz, pulse.gdd_s2);
    EXPECT_NEAR(TimeFwhm(), expected, 0.02 * expected) << TimeFwhm() * 1e15 << " fs";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pulses, KnownPulse,
    ::testing::Values(PulseCase{"PositiveGddGratingShear", 3000, 0, 4000, 0},
                      PulseCase{"NegativeGddGratingShear", -2500, 0, 3500, 0},
                      PulseCase{"GddAndTodGratingShear", 2000, 30000, 4500, 0},
                      PulseCase{"PositiveManualShear", 3000, 0, 4000, 0.3},
                      PulseCase{"NegativeManualShearWithTod", -2000, -25000, 3000, -0.35},
                      // A 2048-pixel spectrometer: cubic interpolation keeps the fringes' phase.
                      PulseCase{"CubicFrom2048Samples", 2500, 15000, 4000, 0, 2048, 1}),
    [](const ::testing::TestParamInfo<PulseCase>& info) { return std::string(info.param.name); });

Interferometer DefaultSetup(double delay_fs = 4000) {
  Interferometer setup;
  setup.delay_s = delay_fs * 1e-15;
  setup.upconvert_hz = Pulse{}.center_hz;
  setup.shear_hz = DefaultGratingShear(setup.delay_s, setup.upconvert_hz);
  return setup;
}

TEST_F(EngineTest, ReferenceAtTheFundamentalCorrectsTheSamePhase) {
  const Pulse pulse = TestPulse(-3000, 20000);
  Interferometer setup = DefaultSetup();
  setup.reference_at_fundamental = true;
  fme_set_ref_alignment(1, 0);
  fme_ref_not_shg = 1;
  WideRange();
  enginetest::Upload(Synthesize(pulse, setup, Dense()));
  MakeAll();
  EXPECT_NEAR(fme_delay, setup.delay_s, 0.01 * setup.delay_s);
  const Fit fit = FitPhase(pulse.fwhm_hz);
  EXPECT_NEAR(fit.gdd, pulse.gdd_s2, 0.01 * std::fabs(pulse.gdd_s2));
  EXPECT_NEAR(fit.tod, pulse.tod_s3, 0.02 * std::fabs(pulse.tod_s3) + 1000e-45);
}

TEST_F(EngineTest, FlatPhaseGivesTheTransformLimitedPulse) {
  const Pulse pulse = TestPulse();
  WideRange();
  enginetest::Upload(Synthesize(pulse, DefaultSetup(), Dense()));
  MakeAll();
  const int n = fme_spec_size();
  double worst = 0;
  for (int i = 0; i < n; ++i) worst = std::max(worst, std::fabs(fme_time_intensity[i] - fme_time_tl_intensity[i]));
  EXPECT_LT(worst, 5e-3);
  EXPECT_NEAR(fme_time_axis.phase_slope, 0, 1e-3);
  const double tl = TransformLimitedFwhm(pulse.fwhm_hz);
  EXPECT_NEAR(TimeFwhm(), tl, 0.02 * tl) << TimeFwhm() * 1e15 << " fs";
}

TEST_F(EngineTest, IntensityAutocorrelationOfAGaussianIsRootTwoWider) {
  fme_iac iac = {0, 11};
  fme_set_iac(&iac);
  const Pulse pulse = TestPulse(2500);
  enginetest::Upload(Synthesize(pulse, DefaultSetup(), Dense()));
  MakeAll();
  const int N = fme_acf_size();
  EXPECT_EQ(N, fme_spec_size());
  EXPECT_DOUBLE_EQ(fme_acf[N], 1.0);
  EXPECT_EQ(fme_acf[2 * N], 0.0);
  for (int k = 1; k < N; k += 7) EXPECT_NEAR(fme_acf[N - k], fme_acf[N + k], 1e-9) << k;
  EXPECT_NEAR(AcfFwhm() / TimeFwhm(), std::sqrt(2.0), 0.02 * std::sqrt(2.0));
}

TEST_F(EngineTest, InterferometricAutocorrelationHasItsEightToOneShape) {
  const Pulse pulse = TestPulse(1500);
  const Interferometer setup = DefaultSetup();
  enginetest::Upload(Synthesize(pulse, setup, Dense()));
  MakeAll();
  const int N = fme_acf_size();
  // Eleven samples per optical period across a window of one over the shear.
  const double expected = 11 * fme_slot_params[FME_SPEC_SRC_MAIN].center / std::fabs(fme_shear_interval);
  EXPECT_EQ(N, static_cast<int>(expected));
  EXPECT_GT(N, fme_spec_size());
  EXPECT_DOUBLE_EQ(fme_acf[N], 1.0);
  EXPECT_NEAR(fme_acf[0], 1.0 / 8, 1e-3);
  EXPECT_NEAR(fme_acf[2 * N], 1.0 / 8, 1e-3);
  EXPECT_NEAR(fme_acf_axis.step, 1 / (N * std::fabs(fme_shear_interval)), 1e-30);
  EXPECT_DOUBLE_EQ(fme_acf_axis.start, -N * fme_acf_axis.step);
  // The upper envelope at half height lies outside the pulse's own width.
  EXPECT_GT(AcfFwhm(), TimeFwhm());

  // Fewer samples per period than the time presentation has: the field comes from it directly.
  // The setter refuses so few; the step takes them all the same.
  fme_iac_samples = 0;
  fme_stamp(FME_NODE_C);
  MakeAll();
  const int n = fme_spec_size();
  ASSERT_EQ(fme_acf_size(), n);
  EXPECT_DOUBLE_EQ(fme_acf[n], 1.0);
  EXPECT_NEAR(fme_acf[0], 1.0 / 8, 1e-12);
  EXPECT_NEAR(fme_acf[2 * n], 1.0 / 8, 1e-12);
}

// A shear of a few hundredths of a terahertz at fifty samples per period asks for an autocorrelation
// far longer than any display shows: the step refuses it at once instead of working for seconds.
TEST_F(EngineTest, AutocorrelationLengthBeyondTheDisplayIsTooManySamples) {
  enginetest::Upload(Synthesize(TestPulse(), DefaultSetup(), Dense()));
  fme_set_shear_source(0, 0, 0.05e12, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  fme_iac iac = {1, 50};
  fme_set_iac(&iac);
  const char* err = fme_make_all(0);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err, "Unable to build autocorrelation function presentation. The number of samples is too large.");
  EXPECT_EQ(fme_acf_size(), 0);
}

// Time 0 of the pulse's field lies where the transform puts it for an odd fine size as for an even
// one: a transform-limited pulse is centred on it.
TEST_F(EngineTest, TimeAxisPutsTimeZeroAtTheTransformsOriginForOddAndEvenSizes) {
  const Pulse pulse = TestPulse();
  const Interferometer setup = DefaultSetup();
  enginetest::Upload(Synthesize(pulse, setup, Dense()));
  fme_set_delay_source(0, 0, setup.delay_s);
  fme_set_shear_source(0, 0, -0.25e12, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  // A centre away from the middle of the range makes an odd number of shear intervals possible.
  int odd = 0, even = 0;
  for (double offset : {0.0, 0.25, 0.5, 0.75}) {
    fme_set_spec_center(FME_SPEC_SRC_MAIN, pulse.center_hz + offset * 0.25e12, 0);
    for (int size : {256, 600, 999}) {
      const fme_resolution res{2.5, size};
      fme_set_resolution(&res);
      MakeAll();
      const int n = fme_spec_size();
      if ((n % 2 == 1 ? odd : even) >= 2) continue;
      ++(n % 2 == 1 ? odd : even);
      const double mid = (fme_time_axis.fwhm_lo + fme_time_axis.fwhm_hi) / 2;
      EXPECT_NEAR(mid, 0, 0.05 * fme_time_axis.step) << "n = " << n;
      EXPECT_NEAR(fme_time_axis.start + fme_time_axis.peak_index * fme_time_axis.step, 0, 0.05 * fme_time_axis.step)
          << "n = " << n;
    }
  }
  EXPECT_EQ(odd, 2);
  EXPECT_EQ(even, 2);
}

// The presented spectrum must sit where the main spectrum is, whatever the parity of the number of
// shear intervals. A manual centre away from the peak moves the grid against the spectrum, so that
// both parities occur.
TEST_F(EngineTest, SpectralPresentationPeaksAtTheMainSpectrumForOddAndEvenGrids) {
  const Pulse pulse = TestPulse(1000);
  const Interferometer setup = DefaultSetup();
  enginetest::Upload(Synthesize(pulse, setup, Dense()));
  bool seen_odd = false, seen_even = false;
  for (double offset : {0.0, 0.2, 0.45, 0.7}) {
    fme_set_spec_center(FME_SPEC_SRC_MAIN, pulse.center_hz + offset * std::fabs(setup.shear_hz), 0);
    MakeAll();
    const bool odd = fme_coarse_size() % 2 == 1;
    (odd ? seen_odd : seen_even) = true;
    const double peak = fme_spectral_axis.start + fme_spectral_axis.peak_index * fme_spectral_axis.step;
    EXPECT_NEAR(peak, pulse.center_hz, fme_spectral_axis.step) << "m = " << fme_coarse_size();
    const double mid = (fme_spectral_axis.fwhm_lo + fme_spectral_axis.fwhm_hi) / 2;
    EXPECT_NEAR(mid, pulse.center_hz, fme_spectral_axis.step) << "m = " << fme_coarse_size();
    EXPECT_NEAR(fme_spectral_axis.fwhm_hi - fme_spectral_axis.fwhm_lo, pulse.fwhm_hz, 0.02 * pulse.fwhm_hz);
  }
  EXPECT_TRUE(seen_odd);
  EXPECT_TRUE(seen_even);
}

TEST_F(EngineTest, RepeatedMakeAllRunsNoStepAndNewSignalRerunsOnlyWhatDependsOnIt) {
  const Pulse pulse = TestPulse(2000);
  const Interferometer setup = DefaultSetup();
  const auto spectra = Synthesize(pulse, setup, Dense());
  enginetest::Upload(spectra);
  MakeAll();
  fme_clear_run_counts();
  MakeAll();
  for (int node = FME_NODE_SIG_FOURIER; node <= FME_NODE_ACF; ++node) EXPECT_EQ(fme_node_runs(node), 0u) << node;

  // The same signal again: its transform runs, the filter finds the same sideband and reports no
  // change, but the phase differences depend on the transform and run.
  lmvn_data rec = enginetest::ToRecord(spectra[FME_SPEC_SRC_SIG]);
  ASSERT_EQ(fme_set_spec(&rec, FME_SPEC_SRC_SIG, 1), 1);
  lmvn_free(&rec, 1);
  MakeAll();
  EXPECT_EQ(fme_node_runs(FME_NODE_SIG_FOURIER), 1u);
  EXPECT_EQ(fme_node_runs(FME_NODE_FILTER), 1u);
  EXPECT_EQ(fme_node_runs(FME_NODE_REF_FOURIER), 0u);
  EXPECT_EQ(fme_node_runs(FME_NODE_SIG_PHASE_DIFFS), 1u);
  EXPECT_EQ(fme_node_runs(FME_NODE_ACF), 1u);
}

TEST_F(EngineTest, WithoutReferenceCorrectionTheReferencePhaseIsNotComputed) {
  const Pulse pulse = TestPulse(2000);
  const Interferometer setup = DefaultSetup();
  fme_set_delay_source(0, 0, setup.delay_s);
  fme_set_use_reference(0);
  enginetest::Upload(Synthesize(pulse, setup, Dense()));
  fme_clear_run_counts();
  MakeAll();
  EXPECT_EQ(fme_node_runs(FME_NODE_REF_PHASE_DIFFS), 0u);
  EXPECT_EQ(fme_node_runs(FME_NODE_REF_FOURIER), 0u);
  // With the exact delay given by hand no correction is needed.
  const Fit fit = FitPhase(pulse.fwhm_hz);
  EXPECT_NEAR(fit.gdd, pulse.gdd_s2, 0.01 * pulse.gdd_s2);
}

}  // namespace
