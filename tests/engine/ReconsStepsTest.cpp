// Reconstruction steps after the processing resolution, on synthetic SPIDER spectra: what the
// sign of the shear changes, and how the reference alignment places the reference spectrum.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../engine_recons/EngineFixture.h"
#include "fme_internal.h"

namespace {

using namespace spidersynth;
using enginetest::EngineTest;

void MakeAll() {
  const char* err = fme_make_all(0);
  ASSERT_EQ(err, nullptr) << err;
}

Pulse ChirpedPulse() {
  Pulse pulse;
  pulse.fwhm_hz = 5e12;
  pulse.gdd_s2 = 2500e-30;
  return pulse;
}

Interferometer Interferometer4ps() {
  Interferometer setup;
  setup.delay_s = 4e-12;
  setup.shear_hz = -0.3e12;
  return setup;
}

Sampling Dense() {
  Sampling s;
  s.samples = 8192;
  return s;
}

struct Grid {
  double range_start, range_width, freq_step;
  int n, m, r, sideband;
  std::vector<double> sig_diffs, phase;
};

Grid Capture() {
  Grid g{fme_range_start, fme_range_width,  fme_freq_step, fme_spec_size(), fme_coarse_size(),
         fme_shear_samples, fme_sideband_position, {}, {}};
  g.sig_diffs.assign(fme_sig_phase_diffs, fme_sig_phase_diffs + g.n);
  g.phase.assign(fme_cplx_phase, fme_cplx_phase + g.m);
  return g;
}

// A manual shear of either sign lays the same grid and measures the same phase differences; only
// the concatenation runs the other way, so the spectral phase changes its sign, first step included.
TEST_F(EngineTest, SignOfAManualShearOnlyTurnsTheConcatenation) {
  const Interferometer setup = Interferometer4ps();
  fme_set_delay_source(0, 0, setup.delay_s);
  fme_set_use_reference(0);
  enginetest::Upload(Synthesize(ChirpedPulse(), setup, Dense()));
  const double shear = std::fabs(setup.shear_hz);

  fme_set_shear_source(0, 0, shear, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  MakeAll();
  const Grid up = Capture();
  fme_set_shear_source(0, 0, -shear, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  MakeAll();
  const Grid down = Capture();

  EXPECT_EQ(fme_shear_interval, -shear);
  EXPECT_EQ(down.range_start, up.range_start);
  EXPECT_EQ(down.range_width, up.range_width);
  EXPECT_EQ(down.freq_step, up.freq_step);
  EXPECT_EQ(down.n, up.n);
  EXPECT_EQ(down.m, up.m);
  EXPECT_EQ(down.r, up.r);
  EXPECT_EQ(down.sideband, up.sideband);
  EXPECT_EQ(down.sig_diffs, up.sig_diffs);
  ASSERT_EQ(down.phase.size(), up.phase.size());
  EXPECT_EQ(up.phase[0], 0.0);
  EXPECT_EQ(up.phase[1], up.sig_diffs[up.r - up.r / 2]);
  for (std::size_t t = 0; t < up.phase.size(); ++t) EXPECT_EQ(down.phase[t], -up.phase[t]) << t;
}

// With the Center alignment a reference at the fundamental is resampled around its own centre, so
// moving it as a whole along the frequency axis changes nothing in its transform, phases included.
TEST_F(EngineTest, CenterAlignmentFollowsAShiftedReference) {
  Interferometer setup = Interferometer4ps();
  setup.reference_at_fundamental = true;
  fme_set_delay_source(0, 0, setup.delay_s);
  fme_set_shear_source(0, 0, setup.shear_hz, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  fme_set_ref_alignment(0, 0);
  fme_ref_not_shg = 1;
  Sampling sampling = Dense();
  sampling.domain = 0;  // hertz, so that a shift by whole samples keeps every sample's position
  const auto spectra = Synthesize(ChirpedPulse(), setup, sampling);
  enginetest::Upload(spectra);
  ASSERT_EQ(fme_make_ref_fourier(0), nullptr);
  const int n = fme_spec_size();
  const std::vector<double> power(fme_ref_fourier, fme_ref_fourier + n / 2 + 1);
  const std::vector<double> hc(fme_ref_hc, fme_ref_hc + n);
  double peak = 0;
  for (double v : hc) peak = std::fmax(peak, std::fabs(v));

  lmvn_data ref = enginetest::ToRecord(spectra[kReference]);
  ref.x_scale.c.b += 37 * ref.x_scale.c.a;
  ASSERT_EQ(fme_set_spec(&ref, FME_SPEC_SRC_REF, 1), 1);
  lmvn_free(&ref, 1);
  ASSERT_EQ(fme_make_ref_fourier(0), nullptr);
  ASSERT_EQ(fme_spec_size(), n);
  for (int k = 0; k <= n / 2; ++k) EXPECT_NEAR(fme_ref_fourier[k], power[k], 1e-6) << k;
  for (int k = 0; k < n; ++k) EXPECT_NEAR(fme_ref_hc[k], hc[k], 1e-6 * peak) << k;

  // The None alignment puts the reference at the main spectrum's centre instead: the same shift
  // now moves the fringes against the grid, which turns the phases of the transform.
  fme_set_ref_alignment(1, 0);
  ASSERT_EQ(fme_make_ref_fourier(0), nullptr);
  double worst = 0;
  for (int k = 0; k < n; ++k) worst = std::fmax(worst, std::fabs(fme_ref_hc[k] - hc[k]));
  EXPECT_GT(worst, 0.1 * peak);
}

// Only 1 switches the reference phase correction on: the setter then leaves the reference phase
// step off (the delay is given by hand), and the phase must not take in the differences that step
// left behind from an earlier run.
TEST_F(EngineTest, UseOfTheReferenceOtherThanOneIsOff) {
  const Interferometer setup = Interferometer4ps();
  fme_set_shear_source(0, 0, setup.shear_hz, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  enginetest::Upload(Synthesize(ChirpedPulse(), setup, Dense()));
  MakeAll();  // reference phase differences measured and subtracted

  fme_set_delay_source(0, 0, setup.delay_s);
  fme_set_use_reference(0);
  MakeAll();
  const std::vector<double> without(fme_cplx_phase, fme_cplx_phase + fme_coarse_size());

  fme_set_use_reference(2);
  EXPECT_EQ(fme_nodes[FME_NODE_REF_PHASE_DIFFS].fixed, 1);
  MakeAll();
  const std::vector<double> two(fme_cplx_phase, fme_cplx_phase + fme_coarse_size());
  EXPECT_EQ(two, without);
}

// A spectral phase that grows linearly across the shear grid delays the pulse: by 3 grid periods per
// turn over the grid, that is by 3r samples of the time presentation, towards earlier indices for
// the backward transform's sign. Shape and width stay as they were.
TEST_F(EngineTest, LinearSpectralPhaseShiftsThePulseWithoutWideningIt) {
  const int m = 40, r = 8, n = m * r;
  ASSERT_EQ(fme_alloc_main_set(n, m), 1);
  fme_shear_interval = -0.25e12;
  for (int t = 0; t < m; ++t) {
    const double u = (t - m / 2) / 6.0;
    fme_cplx_amplitude[t] = std::exp(-u * u);
    fme_cplx_phase[t] = 0;
  }
  fme_cplx_amplitude[0] = 0;  // grid points h-19 ... h+19 only: a spectrum symmetric about h
  ASSERT_EQ(fme_step_time_domain(), FME_STEP_CHANGED);
  const std::vector<double> flat(fme_time_intensity, fme_time_intensity + n);
  const fme_presentation flat_axis = fme_time_axis;
  EXPECT_EQ(flat_axis.step, 1 / (n * 0.25e12));
  EXPECT_EQ(flat_axis.start, -n * flat_axis.step / 2);
  EXPECT_EQ(flat_axis.peak_index, n / 2);
  EXPECT_NEAR(flat_axis.phase_slope, 0, 1e-12);
  for (int j = 0; j < n; ++j) EXPECT_NEAR(fme_time_tl_intensity[j], flat[j], 1e-12) << j;

  for (int t = 0; t < m; ++t) fme_cplx_phase[t] = 2 * M_PI * 3 * t / m;
  ASSERT_EQ(fme_step_time_domain(), FME_STEP_CHANGED);
  for (int j = 0; j < n; ++j) EXPECT_NEAR(fme_time_intensity[j], flat[(j + 3 * r) % n], 1e-9) << j;
  EXPECT_EQ(fme_time_axis.peak_index, n / 2 - 3 * r);
  EXPECT_NEAR(fme_time_axis.fwhm_hi - fme_time_axis.fwhm_lo, flat_axis.fwhm_hi - flat_axis.fwhm_lo, 1e-9 * flat_axis.step);
  EXPECT_NEAR(fme_time_axis.fwhm_lo, flat_axis.fwhm_lo - 3 * r * flat_axis.step, 1e-9 * flat_axis.step);
}

}  // namespace
