// Phase concatenation and the complex spectrum on the shear grid.

#include "fme_recons.h"

int fme_step_spectral_phase() {
  const int n = fme_spec_size();
  const int r = fme_shear_samples;
  FME_RECONS_ASSERT(n && r > 0);
  // Only 1 means use, as for the switch of the reference phase step: any other value would read
  // reference phase differences that were never computed.
  if (fme_use_reference == 1) {
    for (int i = 0; i < n; ++i) fme_work_real[i] = fme_sig_phase_diffs[i] - fme_ref_phase_diffs[i];
  } else {
    for (int i = 0; i < n; ++i) fme_work_real[i] = fme_sig_phase_diffs[i];
  }
  // Each difference spans one shear and is read in the middle of its interval, r/2 samples before
  // the interval's end. For an odd r that middle lies half way between two samples: the samples
  // are replaced by the mean of each with the one before, which is the value half a sample earlier.
  if (r % 2 == 1)
    for (int i = n - 1; i > 0; --i) fme_work_real[i] = 0.5 * (fme_work_real[i - 1] + fme_work_real[i]);
  fme_concat_phase(fme_work_real, fme_cplx_phase, r, r / 2, fme_shear_interval > 0, n);
  return FME_STEP_CHANGED;
}

int fme_step_complex_spectrum() {
  FME_RECONS_ASSERT(fme_spec_size() && fme_shear_interval);
  const int n = fme_spec_size();
  const int r = fme_shear_samples;
  FME_RECONS_ASSERT(r > 0);
  double* v = reinterpret_cast<double*>(fme_work_a);  // the first n doubles
  if (!fme_resample_spec(fme_spec_source + FME_SPEC_SRC_MAIN, fme_slot_params + FME_SPEC_SRC_MAIN, v,
                         fme_range_start, fme_freq_step, LMVN_INTERP_LINEAR, fme_remove_bias == 1, 1, n)) {
    fme_error = FME_ERROR_INVALID_INPUT;
    return FME_STEP_FAILED;
  }
  if (fme_remove_bias == 1) {
    int imin = 0;
    fme_minmax(v, 0, n - 1, nullptr, &imin);
    const double vmin = v[imin];
    for (int i = 0; i < n; ++i) v[i] -= vmin;
    // A straight background through both ends of the range.
    const int h = r / 2;
    double s1 = 0, s2 = 0;
    for (int i = 0; i < h; ++i) {
      s1 += v[i];
      s2 += v[n - h + i];
    }
    s1 /= h;
    s2 /= h;
    const double slope = (s2 - s1) / (n - h);
    const double offset = s1 - r * slope * 0.25;
    for (int i = 0; i < n; ++i) {
      const double w = v[i] - (i * slope + offset);
      v[i] = w < 0 ? 0 : w;
    }
  }
  if (fme_filter_main == 1) {
    double* hc = reinterpret_cast<double*>(fme_work_b);
    fme_fft_real(fme_plan_real_fwd, v, hc);
    fme_lowpass(hc, hc, fme_filter_half_width, n);
    fme_fft_real(fme_plan_real_bwd, hc, v);  // scaled by n; the normalisation below removes it
  }
  const int m = n / r;
  for (int t = 0; t < m; ++t) fme_cplx_amplitude[t] = v[t * r];
  fme_normalise_peak(fme_cplx_amplitude, 1.0, nullptr, m);
  return FME_STEP_CHANGED;
}
