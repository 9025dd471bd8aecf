/*
 * Numeric helpers for the reconstruction steps: phase concatenation, a low-pass cut and products
 * of half-complex spectra, extremum and level searches, polar-to-complex conversion, cyclic
 * rotation, centring of a short spectrum before a complex transform, and correlation through the
 * FFT. Half-complex arrays keep the real part of harmonic k at k and its imaginary part at n-k,
 * with DC at 0 and, for even n, the Nyquist term at n/2. Every function works in caller-owned
 * buffers. Several return silently on null or degenerate sizes, while fme_minmax and
 * fme_level_crossings abort through the assertion. fme_present chains the level search and the
 * crossing interpolation to place the half-maximum points on the physical axis.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "fme_recons.h"

namespace {
constexpr double kTwoPi = 2 * std::numbers::pi;
}

// Prints the failed condition with its source location to stderr and ends the process, so the
// caller never regains control.
void fme_recons_assert_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: engine assertion failed: %s\n", file, line, condition);
  std::abort();
}

// Builds a running sum of every k-th difference, with the sign set by positive, starting from 0.
// Indices outside 0..n-1 contribute nothing.
void fme_concat_phase(const double* d, double* out, int k, int h, int positive, int n) {
  if (!d || !out || k <= 0 || n <= 1) return;
  const int count = n / k;
  if (count <= 0) return;
  const double s = positive ? 1.0 : -1.0;
  out[0] = 0;
  for (int t = 1; t < count; ++t) {
    // With k=4, h=2 and n=16, count is 4 and t=1,2,3 read d[2], d[6] and d[10], so out is 0, d2,
    // d2+d6, d2+d6+d10.
    const long long j = static_cast<long long>(k) - h + static_cast<long long>(t - 1) * k;
    const double dj = (j >= 0 && j < n) ? d[j] : 0.0;
    out[t] = out[t - 1] + s * dj;
  }
}

// Keeps DC and harmonics 1..k (real and imaginary halves) and zeroes everything else. When k is
// not below n/2, out is left untouched. It may run in place with out equal to hc.
void fme_lowpass(const double* hc, double* out, int k, int n) {
  if (!hc || !out || n <= 2 || k >= n / 2) return;
  if (k < 0) k = 0;
  out[0] = hc[0];
  for (int i = 1; i <= k; ++i) {
    out[i] = hc[i];
    out[n - i] = hc[n - i];
  }
  // For n=8 and k=2, this loop zeroes only indices 3 and 5, and the next line zeroes the Nyquist
  // term at 4.
  for (int i = k + 1; i <= (n + 1) / 2 - 1; ++i) out[i] = out[n - i] = 0;
  if (n % 2 == 0) out[n / 2] = 0;
}

// The range lo..hi is inclusive, and on ties the first index wins. The else is harmless because a
// new maximum can never be below the current minimum.
void fme_minmax(const double* a, int lo, int hi, int* imax, int* imin) {
  FME_RECONS_ASSERT(a && lo >= 0 && lo <= hi && (imax || imin));
  int ma = lo, mi = lo;
  for (int i = lo + 1; i <= hi; ++i) {
    if (a[i] > a[ma]) ma = i;
    else if (a[i] < a[mi]) mi = i;
  }
  if (imax) *imax = ma;
  if (imin) *imin = mi;
}

void fme_complex_from_polar(const double* a, const double* phi, fme_complex* out, double slope, double offset,
                            int count) {
  if (!a || !phi || !out || count <= 0) return;
  // The offset and the phase ramp are kept reduced modulo 2π, so the accumulator stays small
  // however many samples are processed.
  double c = std::fmod(offset, kTwoPi);
  for (int i = 0; i < count; ++i) {
    // Intensities become amplitudes through the square root, and non-positive intensities give
    // amplitude 0.
    const double r = a[i] > 0 ? std::sqrt(a[i]) : 0.0;
    const double p = phi[i] + c;
    out[i][0] = r * std::cos(p);
    out[i][1] = r * std::sin(p);
    c = std::fmod(c + slope, kTwoPi);
  }
}

void fme_amp_to_complex(const double* a, fme_complex* out, int count) {
  if (!a || !out || count <= 0) return;
  for (int i = 0; i < count; ++i) {
    out[i][0] = a[i] > 0 ? std::sqrt(a[i]) : 0.0;
    out[i][1] = 0;
  }
}

// Squared modulus, which undoes fme_amp_to_complex for non-negative intensities.
void fme_abs2(const fme_complex* c, double* out, int count) {
  if (!c || !out || count <= 0) return;
  for (int i = 0; i < count; ++i) out[i] = c[i][0] * c[i][0] + c[i][1] * c[i][1];
}

namespace {

// Rotates left by k, and a negative k rotates right. The scratch must hold min(left, count-left)
// elements. For count=5 and k=-2, left is 3, so a[3..4] go through the scratch and the result is
// a3 a4 a0 a1 a2.
template <typename T>
void rotate(T* a, T* scratch, int k, int count) {
  if (!a || !scratch || count <= 2 || k % count == 0) return;
  // A right rotation by r is a left rotation by count - r.
  int left = k > 0 ? k % count : count - (-(k % count));
  const std::size_t elem = sizeof(T);
  // Move the shorter part through the scratch.
  if (left <= count - left) {
    std::memcpy(scratch, a, left * elem);
    std::memmove(a, a + left, (count - left) * elem);
    std::memcpy(a + (count - left), scratch, left * elem);
  } else {
    const int right = count - left;
    std::memcpy(scratch, a + left, right * elem);
    std::memmove(a + right, a, left * elem);
    std::memcpy(a, scratch, right * elem);
  }
}

}  // namespace

void fme_rotate_real(double* a, double* scratch, int k, int count) { rotate(a, scratch, k, count); }

void fme_rotate_complex(fme_complex* a, fme_complex* scratch, int k, int count) { rotate(a, scratch, k, count); }

// The m samples of b are centred on index m/2. The upper part goes to the start of zeroed and the
// lower part to its end, which puts the centre at the transform origin and pads with zeros up to
// len. For m=5, b[2..4] fill zeroed[0..2] and b[0..1] fill zeroed[len-2..len-1]. Requires m <=
// len.
void fme_to_time(const fme_complex* b, int m, fme_complex* zeroed, fme_complex* out, fftw_plan plan, int len) {
  std::memset(zeroed, 0, sizeof(fme_complex) * static_cast<std::size_t>(len));
  const int h = m / 2;
  std::memcpy(zeroed, b + h, sizeof(fme_complex) * static_cast<std::size_t>(m - h));
  std::memcpy(zeroed + (len - h), b, sizeof(fme_complex) * static_cast<std::size_t>(h));
  fme_fft_cplx(plan, zeroed, out);
  // The input is no longer needed: it serves as the rotation's scratch.
  fme_rotate_complex(out, zeroed, len / 2, len);
}

// Finds the first and last indices strictly above level. When none exists, both take the midpoint
// of the range, so for lo=0 and hi=9 both become 4.
void fme_level_indices(const double* a, int lo, int hi, double level, int* first, int* last) {
  int f = hi, l = lo;
  for (int i = lo; i <= hi; ++i)
    if (a[i] > level) { f = i; break; }
  for (int i = hi; i >= lo; --i)
    if (a[i] > level) { l = i; break; }
  if (l < f) f = l = (lo + hi) / 2;
  *first = f;
  *last = l;
}

void fme_level_crossings(const double* a, double level, int i1, int i2, double* x1, double* x2, int count) {
  FME_RECONS_ASSERT(count > 2);
  if (i1 < 1) {
    *x1 = i1;
  } else {
    const double a0 = a[i1 - 1], a1 = a[i1];
    *x1 = std::fabs(a1 - a0) < 1e-100 ? i1 - 0.5 : (i1 - 1) + (level - a0) / (a1 - a0);
  }
  if (i2 >= count - 1) {
    *x2 = i2;
  } else {
    const double b0 = a[i2], b1 = a[i2 + 1];
    *x2 = std::fabs(b1 - b0) < 1e-100 ? i2 + 0.5 : i2 + (level - b0) / (b1 - b0);
  }
}

void fme_present(const double* intensity, const double* phase, int count, double start, double step,
                 fme_presentation* axis) {
  axis->start = start;
  axis->step = step;
  fme_level_indices(intensity, 0, count - 1, 0.5, &axis->half_first, &axis->half_last);
  fme_level_indices(intensity, 0, count - 1, fme_trunc_level, &axis->trunc_first, &axis->trunc_last);
  double x1 = 0, x2 = 0;
  fme_level_crossings(intensity, 0.5, axis->half_first, axis->half_last, &x1, &x2, count);
  // Sample positions become axis values, so x1=10.5 with step 0.5 and start 100 gives 105.25.
  axis->fwhm_lo = x1 * step + start;
  axis->fwhm_hi = x2 * step + start;
  if (axis->half_first < count && axis->half_last < count)
    axis->phase_slope = fme_linear_slope(phase + axis->half_first, axis->half_last - axis->half_first);
  else
    axis->phase_slope = 0;
}

// Multiplies two half-complex spectra, conjugating either operand on request. Each pair is read
// before it is written, so out may alias a or b, as fme_correlate relies on.
void fme_hc_product(const double* a, int conj_a, const double* b, int conj_b, double* out, int n) {
  if (!a || !b || !out || n <= 0) return;
  out[0] = a[0] * b[0];
  for (int k = 1; k <= (n + 1) / 2 - 1; ++k) {
    const double ar = a[k], ai = conj_a ? -a[n - k] : a[n - k];
    const double br = b[k], bi = conj_b ? -b[n - k] : b[n - k];
    out[k] = ar * br - ai * bi;
    out[n - k] = br * ai + ar * bi;
  }
  if (n % 2 == 0) out[n / 2] = a[n / 2] * b[n / 2];
}

// Cross-correlates x and y as the backward transform of X times the conjugate of Y. A null y gives
// the autocorrelation. scratch_x is overwritten.
void fme_correlate(const double* x, const double* y, double* out, double* scratch_x, double* scratch_y, int count,
                   fftw_plan forward, fftw_plan backward) {
  fme_fft_real(forward, x, scratch_x);
  if (!y) {
    fme_hc_power(scratch_x, scratch_x, 1, count);
  } else {
    fme_fft_real(forward, y, scratch_y);
    fme_hc_product(scratch_x, 0, scratch_y, 1, scratch_x, count);
  }
  fme_fft_real(backward, scratch_x, out);
}
