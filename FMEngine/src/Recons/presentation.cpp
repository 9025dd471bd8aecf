// The time-domain field, the spectral presentation and the autocorrelation.

#include <cmath>
#include <cstring>
#include <numbers>

#include "fme_recons.h"

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// Intensity (peak 1, index of the peak in *peak) and phase (unwrapped from the peak) of n values.
void intensity_and_phase(const fme_complex* field, double* intensity, double* phase, int* peak, int n) {
  fme_abs2(field, intensity, n);
  fme_normalise_peak(intensity, 1.0, peak, n);
  fme_phase(field, phase, n);
  fme_unwrap_phase(phase, *peak, fme_unwrap_threshold, n);
}

}  // namespace

int fme_step_time_domain() {
  FME_RECONS_ASSERT(fme_spec_size());
  const int n = fme_spec_size();
  const int m = fme_coarse_size();
  const double shear = std::fabs(fme_shear_interval);

  // The transform-limited pulse: the same spectral amplitude with a flat phase.
  fme_amp_to_complex(fme_cplx_amplitude, fme_work_a, m);
  fme_to_time(fme_work_a, m, fme_work_b, fme_work_a, fme_plan_cplx_bwd, n);
  fme_abs2(fme_work_a, fme_time_tl_intensity, n);
  fme_normalise_peak(fme_time_tl_intensity, 1.0, nullptr, n);

  fme_complex_from_polar(fme_cplx_amplitude, fme_cplx_phase, fme_work_a, 0, 0, m);
  fme_to_time(fme_work_a, m, fme_work_b, fme_work_a, fme_plan_cplx_bwd, n);
  int peak = 0;
  intensity_and_phase(fme_work_a, fme_time_intensity, fme_time_phase, &peak, n);

  // The left rotation by n/2 puts time 0 (the transform's sample 0) at index n - n/2, which for an
  // odd n is half a sample past the middle.
  const double step = 1.0 / (n * shear);
  fme_time_axis.peak_index = peak;
  fme_present(fme_time_intensity, fme_time_phase, n, -(n - n / 2) * step, step, &fme_time_axis);
  return FME_STEP_CHANGED;
}

int fme_step_spectral_domain() {
  FME_RECONS_ASSERT(fme_spec_size());
  const int n = fme_spec_size();
  const int m = fme_coarse_size();
  const int h = m / 2;
  const int r = n / m;

  // The pulse on the coarse time grid, from the shear-grid spectrum in transform order.
  fme_complex_from_polar(fme_cplx_amplitude, fme_cplx_phase, fme_work_b, 0, 0, m);
  std::memcpy(fme_work_a, fme_work_b + h, sizeof(fme_complex) * static_cast<std::size_t>(m - h));
  std::memcpy(fme_work_a + (m - h), fme_work_b, sizeof(fme_complex) * static_cast<std::size_t>(h));
  fme_fft_cplx(fme_plan_coarse_bwd, fme_work_a, fme_work_b);

  // Zero padding in time interpolates the spectrum onto the fine grid.
  std::memset(fme_work_a, 0, sizeof(fme_complex) * static_cast<std::size_t>(n));
  std::memcpy(fme_work_a, fme_work_b, sizeof(fme_complex) * static_cast<std::size_t>(m - h));
  std::memcpy(fme_work_a + (n - h), fme_work_b + (m - h), sizeof(fme_complex) * static_cast<std::size_t>(h));
  fme_fft_cplx(fme_plan_cplx_fwd, fme_work_a, fme_work_b);
  fme_rotate_complex(fme_work_b, fme_work_a, n / 2, n);

  int peak = 0;
  intensity_and_phase(fme_work_b, fme_spectral_intensity, fme_spectral_phase, &peak, n);

  // After the left rotation by n/2 the shear-grid point h lies at index n - n/2; grid point 0 of
  // the shear grid, at fme_range_start from the main centre, therefore lies h·r - (n - n/2) samples
  // before index 0. For an even m this offset is zero; for an odd m it is about half a shear.
  const double df = fme_freq_step;
  const double start =
      fme_slot_params[FME_SPEC_SRC_MAIN].center + fme_range_start + (static_cast<double>(h) * r - (n - n / 2)) * df;
  fme_spectral_axis.peak_index = peak;
  fme_present(fme_spectral_intensity, fme_spectral_phase, n, start, df, &fme_spectral_axis);
  return FME_STEP_CHANGED;
}

namespace {

// The autocorrelation length and what it was made from. Like the grid, the length stays while the
// value it was truncated from stays within the tolerance, so that noise on the carrier and the shear
// does not change the length of the trace from one live update to the next.
struct AcfBasis {
  int n = 0, samples = 0, N = 0;
  double wanted = 0;
};

AcfBasis acf_basis;

}  // namespace

int fme_step_acf() {
  FME_RECONS_ASSERT(fme_spec_size());
  const int n = fme_spec_size();
  const int m = fme_coarse_size();
  const double shear = std::fabs(fme_shear_interval);
  const double nu0 = fme_slot_params[FME_SPEC_SRC_MAIN].center;

  int N = n;
  if (fme_iac_enabled == 1) {
    // The carrier must be sampled fme_iac_samples times per optical period across the whole time
    // window.
    const double wanted = fme_iac_samples * nu0 / shear;
    if (!std::isfinite(wanted)) {
      fme_to_int(wanted, &N);  // raises the invalid-operation flag: the guard reports it
      return FME_STEP_FAILED;
    }
    if (wanted >= static_cast<double>(FME_ACF_MAX_SIZE) + 1) {
      fme_error = FME_ERROR_TOO_MANY_SAMPLES;
      return FME_STEP_FAILED;
    }
    N = wanted > n ? static_cast<int>(wanted) : n;
    const AcfBasis& b = acf_basis;
    if (!fme_afresh(FME_NODE_ACF) && b.N > 0 && b.N == fme_acf_size() && b.n == n && b.samples == fme_iac_samples &&
        !fme_changed(wanted, b.wanted))
      N = b.N;
    else
      acf_basis = AcfBasis{n, fme_iac_samples, N, wanted};
  }
  if (!fme_alloc_acf_set(N)) {
    fme_error = FME_ERROR_NO_MEMORY;
    return FME_STEP_FAILED;
  }
  FME_RECONS_ASSERT(fme_acf_size());

  const double step = 1.0 / (N * shear);
  const double start = -N * step;
  double level = 0.5;
  if (fme_iac_enabled == 1) {
    const double carrier = step * nu0 * kTwoPi;  // carrier phase advance per sample
    if (N == n) {
      fme_complex_from_polar(fme_time_intensity, fme_time_phase, fme_acf_work, carrier, 0, N);
    } else {
      fme_complex_from_polar(fme_cplx_amplitude, fme_cplx_phase, fme_work_a, 0, 0, m);
      if (!fme_acf_to_time(fme_work_a, m, fme_acf_work, N)) {
        fme_error = FME_ERROR_NO_MEMORY;
        return FME_STEP_FAILED;
      }
      double c = 0;
      for (int i = 0; i < N; ++i) {
        const double co = std::cos(c), si = std::sin(c);
        const double re = fme_acf_work[i][0], im = fme_acf_work[i][1];
        fme_acf_work[i][0] = re * co - im * si;
        fme_acf_work[i][1] = re * si + im * co;
        c = std::fmod(c + carrier, kTwoPi);
      }
    }
    if (!fme_iac_compute(fme_acf_work, fme_acf, N)) {
      fme_error = FME_ERROR_NO_MEMORY;
      return FME_STEP_FAILED;
    }
    level = 0.5625;  // half way between the peak (8) and the background (1) of the 8:1 trace
  } else {
    // The circular autocorrelation over the set's transform length L >= 2N of the intensity set in
    // zeros: no lag up to N wraps around, so lags 0 ... N sit at 0 ... N and lags -1 ... -N at
    // L-1 ... L-N. They are laid out with lag 0 at index N; fme_acf[2N] stays 0.
    const int L = fme_acf_transform_length();
    const std::size_t ul = static_cast<std::size_t>(L);
    std::memset(fme_acf, 0, sizeof(double) * (ul + 1));
    std::memcpy(fme_acf + N / 2, fme_time_intensity, sizeof(double) * static_cast<std::size_t>(N));
    double* scratch = reinterpret_cast<double*>(fme_acf_work);
    fme_correlate(fme_acf, nullptr, fme_acf, scratch, nullptr, L, fme_acf_plan_real_fwd, fme_acf_plan_real_bwd);
    std::memcpy(scratch, fme_acf, sizeof(double) * ul);
    for (int k = 0; k < N; ++k) fme_acf[N + k] = scratch[k];
    for (int k = 1; k <= N; ++k) fme_acf[N - k] = scratch[L - k];
    fme_acf[2 * N] = 0;
  }

  fme_normalise_peak(fme_acf, 1.0, nullptr, 2 * N + 1);
  int first = 0, last = 0;
  fme_level_indices(fme_acf, 0, 2 * N, level, &first, &last);
  double x1 = 0, x2 = 0;
  fme_level_crossings(fme_acf, level, first, last, &x1, &x2, 2 * N + 1);
  fme_acf_axis.start = start;
  fme_acf_axis.step = step;
  fme_acf_axis.fwhm_lo = x1 * step + start;
  fme_acf_axis.fwhm_hi = x2 * step + start;
  fme_acf_axis.half_first = first;
  fme_acf_axis.half_last = last;
  return FME_STEP_CHANGED;
}
