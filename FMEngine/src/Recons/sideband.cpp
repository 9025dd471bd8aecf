// Signal and reference Fourier transforms, the sideband filter and the phase differences.

#include <cmath>
#include <numbers>

#include "fme_recons.h"

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// The sideband at p is cut out of a half-complex spectrum, brought back to the frequency axis and
// its phase unwrapped from the sample of the main spectrum's centre; the linear phase that the
// delay tau leaves is then removed so that the correction is zero at that centre.
int phase_diffs(const double* hc, double* out, double tau) {
  const int n = fme_spec_size();
  const int p = fme_sideband_position;
  const double df = fme_freq_step;
  fme_sideband_window(hc, fme_work_a, p, fme_filter_width, n);
  fme_fft_cplx(fme_plan_cplx_bwd, fme_work_a, fme_work_b);
  fme_phase(fme_work_b, out, n);
  const double origin = fme_range_start / df;  // sample index of the main centre, negated
  int i0 = 0;
  if (!fme_to_int(-origin, &i0)) return 0;
  fme_unwrap_phase(out, i0, fme_unwrap_threshold, n);
  const double a = kTwoPi * df * (tau - p / (df * n));
  for (int i = 0; i < n; ++i) out[i] -= a * (i + origin);
  return 1;
}

// Resamples a source spectrum onto the processing grid around `params->center`, transforms it and
// keeps its half-complex spectrum and its power spectrum (peak 1).
int fourier(const lmvn_data* spec, const fme_spec_params* params, int remove_offset, double* hc, double* power) {
  const int n = fme_spec_size();
  if (!fme_resample_spec(spec, params, fme_work_real, fme_range_start, fme_freq_step, fme_interp_method,
                         remove_offset, 1, n)) {
    fme_error = FME_ERROR_INVALID_INPUT;
    return FME_STEP_FAILED;
  }
  fme_fft_real(fme_plan_real_fwd, fme_work_real, hc);
  fme_hc_power(hc, power, 0, n);
  fme_normalise_peak(power, 1.0, nullptr, n / 2 + 1);
  return FME_STEP_CHANGED;
}

}  // namespace

int fme_step_sig_fourier() {
  FME_RECONS_ASSERT(lmvn_hasdata(fme_spec_source + FME_SPEC_SRC_SIG) && fme_spec_size());
  return fourier(fme_spec_source + FME_SPEC_SRC_SIG, fme_slot_params + FME_SPEC_SRC_SIG, 0, fme_sig_hc,
                 fme_sig_fourier);
}

int fme_step_filter() {
  FME_RECONS_ASSERT(fme_spec_size());
  const int n = fme_spec_size();
  const int m = fme_coarse_size();
  const int h = m / 2;
  const fme_spec_params& sig = fme_slot_params[FME_SPEC_SRC_SIG];
  // The sideband lies beyond the baseband, whose extent grows with the range over the signal width.
  int s = 0;
  if (!fme_to_int(fme_range_width / (sig.half_hi - sig.half_lo) + h, &s)) return FME_STEP_FAILED;
  if (s < 0) s = 0;
  int p = 0;  // stays 0 when the search range is empty
  if (s <= n / 2) {
    p = s;
    for (int i = s + 1; i <= n / 2; ++i)
      if (fme_sig_fourier[i] > fme_sig_fourier[p]) p = i;
  }
  if (p <= 0) {
    fme_error = FME_ERROR_NO_SIG_SIDEBAND;
    return FME_STEP_FAILED;
  }
  if (h == fme_filter_half_width && m == fme_filter_width && p == fme_sideband_position) return FME_STEP_UNCHANGED;
  fme_filter_half_width = h;
  fme_filter_width = m;
  fme_sideband_position = p;
  return FME_STEP_CHANGED;
}

int fme_step_sig_phase_diffs() {
  FME_RECONS_ASSERT(fme_spec_size() && fme_sideband_position && fme_filter_half_width);
  return phase_diffs(fme_sig_hc, fme_sig_phase_diffs, fme_delay) ? FME_STEP_CHANGED : FME_STEP_FAILED;
}

int fme_step_ref_fourier() {
  FME_RECONS_ASSERT(lmvn_hasdata(fme_spec_source + FME_SPEC_SRC_REF) && fme_spec_size());
  const fme_spec_params& ref = fme_slot_params[FME_SPEC_SRC_REF];
  const double main_center = fme_slot_params[FME_SPEC_SRC_MAIN].center;
  // A second-harmonic reference sits at twice the frequency of the pulse it belongs to.
  const double nu_ref = fme_ref_not_shg == 1 ? ref.center : ref.center / 2;
  fme_spec_params params = ref;
  if (fme_align_none == 1)
    params.center = fme_ref_not_shg == 1 ? main_center : fme_slot_params[FME_SPEC_SRC_SIG].center;
  else if (fme_align_smart == 1)
    params.center = main_center - nu_ref + ref.center;
  else
    params.center = ref.center;
  return fourier(fme_spec_source + FME_SPEC_SRC_REF, &params, fme_remove_bias == 1, fme_ref_hc, fme_ref_fourier);
}

int fme_step_ref_phase_diffs() {
  FME_RECONS_ASSERT(fme_spec_size() && fme_filter_half_width && fme_sideband_position);
  return phase_diffs(fme_ref_hc, fme_ref_phase_diffs, fme_delay_ref) ? FME_STEP_CHANGED : FME_STEP_FAILED;
}
