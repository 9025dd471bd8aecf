// Spectrum parameters of the five source spectra and the delay steps: coarse delay from the
// reference fringe period, exact delay from the reference sideband, delay from the calibration
// polynomial, and the delay in use.

#include <cmath>

#include "fme_internal.h"

namespace {

constexpr double kTwoPi = 6.28318530717959;

double level_at(double fraction, double y_min, double y_max) {
  return fme_assume_no_bias == 1 ? fraction * y_max : y_min + fraction * (y_max - y_min);
}

int fail(int code) {
  fme_error = code;
  return FME_STEP_FAILED;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Spectrum parameters

int fme_spectrum_params(const lmvn_data* spec, fme_spec_params* out) {
  if (!spec || !out || !lmvn_hasdata(spec)) return 0;
  int imin = 0, imax = 0;
  if (!lmvn_minmax_index(spec, 0, spec->n_samples - 1, &imin, &imax)) return 0;
  const double y_min = spec->y[imin];
  const double y_max = spec->y[imax];

  // Every spectrum is analysed on its frequency axis, whatever its own domain.
  double xlo = 0, xhi = 0;
  if (!lmvn_xrange(spec, LMVN_DOMAIN_FREQUENCY, &xlo, &xhi)) return 0;

  if (fme_eff_range_method != 0) {
    if (fme_eff_range_method != 1 || !(fme_eff_range_cutoff >= 0 && fme_eff_range_cutoff < 1)) return 0;
    double lo = 0, hi = 0;
    if (!lmvn_level_edges(spec, level_at(fme_eff_range_cutoff, y_min, y_max), LMVN_DOMAIN_FREQUENCY, xlo, xhi, &lo,
                          &hi))
      return 0;
    const double d = (hi - lo) * fme_eff_range_overhead * 0.5;
    if (lo - d > xlo) xlo = lo - d;
    if (hi + d < xhi) xhi = hi + d;
  }

  double half_lo = 0, half_hi = 0;
  if (!lmvn_level_edges(spec, level_at(0.5, y_min, y_max), LMVN_DOMAIN_FREQUENCY, xlo, xhi, &half_lo, &half_hi))
    return 0;

  double center = 0;
  switch (fme_center_method) {
    case 0:
      center = lmvn_getx(spec, LMVN_DOMAIN_FREQUENCY, imax);
      break;
    case 1: {
      double lo = 0, hi = 0;
      if (!lmvn_level_edges(spec, level_at(fme_center_at_width, y_min, y_max), LMVN_DOMAIN_FREQUENCY, xlo, xhi, &lo,
                            &hi))
        return 0;
      center = 0.5 * (lo + hi);
      break;
    }
    case 2:
      if (!lmvn_centroid(spec, LMVN_DOMAIN_FREQUENCY, xlo, xhi, &center)) return 0;
      break;
    default:
      return 0;
  }

  out->peak_index = imax;
  out->center = center;
  out->y_max = y_max;
  out->y_min = y_min;
  out->range_lo = xlo;
  out->range_hi = xhi;
  out->half_lo = half_lo;
  out->half_hi = half_hi;
  return 1;
}

int fme_step_spec_params(int spec) {
  if (spec < 0 || spec >= FME_SPEC_SRC_TOTAL || !lmvn_hasdata(&fme_spec_source[spec]))
    return fail(FME_ERROR_INVALID_INPUT);
  fme_spec_params p{};
  if (!fme_spectrum_params(&fme_spec_source[spec], &p)) return fail(FME_ERROR_INVALID_INPUT);

  fme_spec_params& stored = fme_slot_params[spec];
  const double w = std::fabs(p.range_hi - p.range_lo);
  const double w0 = std::fabs(stored.range_hi - stored.range_lo);
  const int peak_shift = p.peak_index - stored.peak_index;
  // The extremes are judged against the spectrum's own span: a minimum in the tail of a clean
  // spectrum (1e-30 and the like) is far below anything the spectrum resolves, and a relative test
  // on it alone would call every new spectrum a change.
  const double span = std::fabs(stored.y_max - stored.y_min);
  // A peak that moved by one sample with everything else within the tolerance is noise of a live
  // acquisition, not a new spectrum: nothing downstream runs again.
  if (!fme_afresh(FME_NODE_MAIN_PARAMS + spec) && peak_shift >= -1 && peak_shift <= 1 &&
      !fme_changed_rel(p.y_max, stored.y_max, span) &&
      !fme_changed_rel(p.y_min, stored.y_min, span) && !fme_changed(w, w0) &&
      !fme_changed_rel(p.center, stored.center, w) &&
      !fme_changed_rel(p.range_lo, stored.range_lo, w) && !fme_changed_rel(p.range_hi, stored.range_hi, w) &&
      !fme_changed_rel(p.half_lo, stored.half_lo, w) && !fme_changed_rel(p.half_hi, stored.half_hi, w))
    return FME_STEP_UNCHANGED;

  if (fme_manual_center[spec]) p.center = stored.center;
  stored = p;
  return FME_STEP_CHANGED;
}

int fme_step_main_params() { return fme_step_spec_params(FME_SPEC_SRC_MAIN); }
int fme_step_nondel_params() { return fme_step_spec_params(FME_SPEC_SRC_NONDEL); }
int fme_step_del_params() { return fme_step_spec_params(FME_SPEC_SRC_DEL); }
int fme_step_ref_params() { return fme_step_spec_params(FME_SPEC_SRC_REF); }
int fme_step_sig_params() { return fme_step_spec_params(FME_SPEC_SRC_SIG); }

// ---------------------------------------------------------------------------------------------
// Coarse delay

namespace {

// Walks from the peak towards `end` (inclusive) in steps of `dir` and returns the index of the
// fringe minimum: the lowest sample before the curve has risen out of a valley deeper than 20 % of
// the peak by more than 20 % of that depth. -1 when the walk reaches `end` first.
int fringe_minimum(const double* y, int peak, int end, int dir) {
  const double ypk = y[peak];
  double m = ypk;
  int j = -1;
  for (int k = peak + dir; dir > 0 ? k <= end : k >= end; k += dir) {
    if (y[k] < m) {
      m = y[k];
      j = k;
    } else if ((ypk - m) / ypk > 0.2 && y[k] > m + 0.2 * (ypk - m)) {
      return j;
    }
  }
  return -1;
}

}  // namespace

int fme_fringe_period(const lmvn_data* spec, const fme_spec_params* params, double* period) {
  if (!spec || !params || !period || !lmvn_hasdata(spec)) return 0;
  int i_lo = lmvn_index_of(spec, LMVN_DOMAIN_FREQUENCY, 1, params->range_lo);
  int i_hi = lmvn_index_of(spec, LMVN_DOMAIN_FREQUENCY, 0, params->range_hi);
  if (i_lo < 0 || i_hi < 0) return 0;
  if (i_lo > i_hi) {
    const int t = i_lo;
    i_lo = i_hi;
    i_hi = t;
  }
  const int p = params->peak_index;
  if (!(i_lo < p && p < i_hi)) return 0;
  const int j1 = fringe_minimum(spec->y, p, i_hi, +1);
  if (j1 < 0) return 0;
  const int j2 = fringe_minimum(spec->y, p, i_lo, -1);
  if (j2 < 0) return 0;
  *period = std::fabs(lmvn_getx(spec, LMVN_DOMAIN_FREQUENCY, j1) - lmvn_getx(spec, LMVN_DOMAIN_FREQUENCY, j2));
  return 1;
}

int fme_step_delay_estimate() {
  double period = 0;
  if (!fme_fringe_period(&fme_spec_source[FME_SPEC_SRC_REF], &fme_slot_params[FME_SPEC_SRC_REF], &period))
    return fail(FME_ERROR_INVALID_INPUT);
  const double tau = 1 / period;
  if (!fme_afresh(FME_NODE_DELAY_ESTIMATE) && !fme_changed(tau, fme_delay_estimate)) return FME_STEP_UNCHANGED;
  fme_delay_estimate = tau;
  return FME_STEP_CHANGED;
}

// ---------------------------------------------------------------------------------------------
// Exact delay from the reference spectrum

int fme_step_delay_from_ref() {
  const lmvn_data* ref = &fme_spec_source[FME_SPEC_SRC_REF];
  const fme_spec_params& rp = fme_slot_params[FME_SPEC_SRC_REF];
  if (!lmvn_hasdata(ref)) return fail(FME_ERROR_INVALID_INPUT);
  const double fwhm = rp.half_hi - rp.half_lo;
  const double width = rp.range_hi - rp.range_lo;
  const double tau_e = fme_delay_estimate;

  // Transform length: enough samples for the spectrum's envelope and for the fringes at the
  // estimated delay. Work in doubles until the length is known to fit.
  double size = std::trunc((2.5 / fwhm + tau_e) * 2 * width);
  if (5 * width * tau_e > size) size = std::trunc(5 * width * tau_e);
  if (size < fme_min_resolution) size = fme_min_resolution;
  if (size >= FME_MAX_RESOLUTION + 1) return fail(FME_ERROR_TOO_MANY_SAMPLES);
  int n = 0;
  if (!fme_to_int(size, &n)) return FME_STEP_FAILED;
  // The n samples are transformed zero-padded to a length of small prime factors (n itself may be
  // prime, on which a transform is many times slower). The samples keep their places; the spectrum
  // is sampled `pad` times more finely, so its bin counts below scale by `pad`.
  const int len = fme_fast_length(n);
  if (len <= 0 || !fme_alloc_refs_set(len)) return fail(FME_ERROR_NO_MEMORY);
  const double pad = static_cast<double>(len) / n;

  const double df = width / (n - 1);
  const double start = rp.range_lo - rp.center;
  if (!fme_resample_spec(ref, &rp, fme_refs_real, start, df, fme_interp_method, 0, 0, n))
    return fail(FME_ERROR_INVALID_INPUT);
  for (int k = n; k < len; ++k) fme_refs_real[k] = 0;

  fme_fft_real(fme_refs_plan_real_fwd, fme_refs_real, fme_refs_hc);
  fme_hc_power(fme_refs_hc, fme_refs_power, 0, len);
  fme_normalise_peak(fme_refs_power, 1.0, nullptr, len / 2 + 1);

  // The sideband lies beyond the envelope's own transform, which extends about W/FWHM samples.
  int w = 0, s = 0;
  if (!fme_to_int(2.5 * width / fwhm * pad, &w) || !fme_to_int(width / fwhm * pad + w, &s)) return FME_STEP_FAILED;
  int c = 0;
  if (s < 0) s = 0;
  for (int k = s; k <= len / 2; ++k)
    if (k == s || fme_refs_power[k] > fme_refs_power[c]) c = k;
  if (c == 0) return fail(FME_ERROR_NO_REF_SIDEBAND);

  fme_sideband_window(fme_refs_hc, fme_refs_a, c, 2 * w, len);
  fme_fft_cplx(fme_refs_plan_cplx_bwd, fme_refs_a, fme_refs_b);
  fme_phase(fme_refs_b, fme_refs_hc, len);

  int i0 = 0;
  if (!fme_to_int(-start / df, &i0)) return FME_STEP_FAILED;
  fme_unwrap_phase(fme_refs_hc, i0, fme_unwrap_threshold, len);

  int j = 0, l = 0;
  if (!fme_to_int(fwhm / df, &j) || !fme_to_int((rp.half_lo - rp.range_lo) / df, &l)) return FME_STEP_FAILED;
  // The phase slope is fitted over the spectrum's half-maximum width, which lies inside the
  // resampled range by construction; keep the window inside the array whatever the inputs.
  if (l < 0) l = 0;
  if (l > n) l = n;
  if (j > n - l) j = n - l;
  fme_delay_ref = c / (df * len) + fme_linear_slope(fme_refs_hc + l, j) / (df * kTwoPi);
  return FME_STEP_CHANGED;
}

// ---------------------------------------------------------------------------------------------
// Delay from calibration

double fme_group_index(double frequency) {
  constexpr double a0 = 2.1026513, a1 = -0.0085943075, a2 = 0.0098576238, a3 = -0.00044538022,
                   a4 = 0.000044589827, a5 = -1.9692608e-6;
  const double l = 299792458.0 / frequency * 1e6;  // micrometres
  const double l2 = l * l;
  const double m2 = 1 / l2, m4 = m2 * m2, m6 = m4 * m2, m8 = m4 * m4;
  const double n = std::sqrt(a0 + a1 * l2 + a2 * m2 + a3 * m4 + a4 * m6 + a5 * m8);
  // λ·dn/dλ = λ·(dn²/dλ)/(2n)
  return n - (2 * a1 * l2 - 2 * a2 * m2 - 4 * a3 * m4 - 6 * a4 * m6 - 8 * a5 * m8) / (2 * n);
}

int fme_step_delay_from_calibr() {
  const double main_center = fme_slot_params[FME_SPEC_SRC_MAIN].center;
  const double nu = fme_ref_not_shg == 1 ? main_center : 0.5 * fme_slot_params[FME_SPEC_SRC_SIG].center;
  // The calibration polynomial gives femtoseconds over hertz; the glass ratio carries the delay
  // measured at ν over to the pulse's own centre.
  const double p = fme_delay_calibr[0] + fme_delay_calibr[1] * nu + fme_delay_calibr[2] * nu * nu;
  fme_delay_calibrated = p * fme_group_index(main_center) / fme_group_index(nu) * 1e-15;
  return FME_STEP_CHANGED;
}

// ---------------------------------------------------------------------------------------------
// Delay in use

int fme_step_delay() {
  double d = fme_delay_manual;
  if (fme_delay_from_ref == 1)
    d = fme_delay_ref;
  else if (fme_delay_from_calibr == 1)
    d = fme_delay_calibrated;
  if (d == fme_delay) return FME_STEP_UNCHANGED;
  fme_delay = d;
  return FME_STEP_CHANGED;
}
