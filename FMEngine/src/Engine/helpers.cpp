// Numeric helpers shared by the reconstruction steps.

#include <cfenv>
#include <climits>
#include <cmath>

#include "fme_internal.h"

namespace {

// 2π as the phase routines have always used it, so that unwrapped phases stay comparable with
// stored results.
constexpr double kTwoPi = 6.28318530717959;

// Raises FE_INVALID so that, when a step converts a value inside fme_node_eval, the floating-point
// guard treats the bad value as a fault; *out is set to 0 and 0 is returned.
int fail_conversion(int* out) {
  std::feraiseexcept(FE_INVALID);
  if (out) *out = 0;
  return 0;
}

// Accepts any whole value from INT_MIN to INT_MAX inclusive: 2147483647.0 converts, while
// 2147483648.0 fails.
int checked_int(double value, int* out) {
  // `value` is already whole here; INT_MAX + 1.0 is exact in a double.
  if (!std::isfinite(value) || value < static_cast<double>(INT_MIN) || value >= static_cast<double>(INT_MAX) + 1.0)
    return fail_conversion(out);
  if (out) *out = static_cast<int>(value);
  return 1;
}

}  // namespace

// Truncates toward zero before the range check, so -2.7 becomes -2 and 2.7 becomes 2.
int fme_to_int(double value, int* out) {
  if (!std::isfinite(value)) return fail_conversion(out);
  return checked_int(std::trunc(value), out);
}

// Rounds up before the range check, so 2.1 becomes 3 and -2.7 becomes -2.
int fme_ceil_int(double value, int* out) {
  if (!std::isfinite(value)) return fail_conversion(out);
  return checked_int(std::ceil(value), out);
}

// Measures the difference against the mean of the two values, and values on opposite sides of zero
// always count as changed. With the default tolerance 0.001, 1.0 against 1.0005 gives about
// 0.0005, so they count as unchanged.
int fme_changed(double a, double b) {
  if (a == b) return 0;
  if ((a >= 0) != (b >= 0)) return 1;
  return std::fabs(2 * (a - b) / (a + b)) > fme_change_tolerance ? 1 : 0;
}

// Measures the difference against a scale the caller gives; a zero scale falls back to exact
// comparison.
int fme_changed_rel(double a, double b, double scale) {
  if (scale != 0) return std::fabs((a - b) / scale) > fme_change_tolerance ? 1 : 0;
  return a != b ? 1 : 0;
}

// Least-squares slope of v against its index. Fewer than two points return 0, where the
// denominator would be zero. For {1, 3, 5}: (3·9 − 3·13)/(9 − 3·5) = −12/−6 = 2.
double fme_linear_slope(const double* v, int count) {
  if (!v || count < 2) return 0;
  double si = 0, sii = 0, sv = 0, siv = 0;
  for (int i = 0; i < count; ++i) {
    const double x = i;
    si += x;
    sii += x * x;
    sv += v[i];
    siv += x * v[i];
  }
  const double n = count;
  return (si * sv - n * siv) / (si * si - n * sii);
}

// Scales v so that its first largest sample equals value. A zero peak leaves v unscaled, but the
// peak's index is still reported.
void fme_normalise_peak(double* v, double value, int* index, int count) {
  if (!v || count <= 0) {
    if (index) *index = 0;
    return;
  }
  int imax = 0;
  for (int i = 1; i < count; ++i)
    if (v[i] > v[imax]) imax = i;
  const double peak = v[imax];
  if (peak != 0) {
    const double factor = value / peak;
    for (int i = 0; i < count; ++i) v[i] *= factor;
  }
  if (index) *index = imax;
}

// Power of each component of a half-complex array of length n, with the real part at k and the
// imaginary part at n−k. For n = 8 the loop covers k = 1..3, the Nyquist term at 4 has no
// imaginary part, and zero_rest clears 5..7.
void fme_hc_power(const double* hc, double* out, int zero_rest, int n) {
  if (!hc || !out || n <= 0) return;
  out[0] = hc[0] * hc[0];
  // Forward order, so out may be hc: out[k] only needs hc[k] and hc[n-k], and n-k > k here.
  for (int k = 1; k <= (n + 1) / 2 - 1; ++k) out[k] = hc[k] * hc[k] + hc[n - k] * hc[n - k];
  if (n % 2 == 0) out[n / 2] = hc[n / 2] * hc[n / 2];
  if (zero_rest)
    for (int k = n / 2 + 1; k < n; ++k) out[k] = 0;
}

void fme_phase(const fme_complex* c, double* out, int n) {
  if (!c || !out || n <= 0) return;
  // A zero component gets phase 0 explicitly; any other phase lies in (−π, π].
  for (int i = 0; i < n; ++i) out[i] = (c[i][0] == 0 && c[i][1] == 0) ? 0.0 : std::atan2(c[i][1], c[i][0]);
}

namespace {

struct ResampleTarget {
  double* out;
  int n;
  double offset;
  double scale;
};

// Stores each resampled value minus offset, divided by scale; an index outside 0..n−1 is refused
// with 0.
int fme_resample_point(int index, double, double y, void* context) {
  ResampleTarget* t = static_cast<ResampleTarget*>(context);
  if (index < 0 || index >= t->n) return 0;
  t->out[index] = (y - t->offset) / t->scale;
  return 1;
}

}  // namespace

int fme_resample_spec(const lmvn_data* spec, const fme_spec_params* params, double* out, double start, double step,
                      int method, int remove_offset, int normalise, int n) {
  if (!spec || !params || !out || n <= 0) return 0;
  // offset is the spectrum's y_min only when removing it. When normalising, scale is y_max minus
  // offset. Any scale below 1e-100 becomes 1, so the callback never divides by zero. Sampling
  // starts at start away from the slot's centre.
  ResampleTarget t{out, n, remove_offset ? params->y_min : 0.0, 1.0};
  if (normalise) t.scale = params->y_max - t.offset;
  if (t.scale < 1e-100) t.scale = 1;
  const int ok = lmvn_resample(spec, LMVN_DOMAIN_FREQUENCY, params->center + start, step, n, method,
                               fme_resample_point, &t);
  // After resampling, a minimum that is still not zero is shifted to zero. When normalising, the
  // result is also stretched to a unit range.
  if (ok && remove_offset) {
    double mn = out[0], mx = out[0];
    for (int k = 1; k < n; ++k) {
      if (out[k] < mn) mn = out[k];
      if (out[k] > mx) mx = out[k];
    }
    if (std::fabs(mn) > 1e-100) {
      const double r = (normalise && mx - mn > 1e-100) ? mx - mn : 1.0;
      for (int k = 0; k < n; ++k) out[k] = (out[k] - mn) / r;
    }
  }
  return ok;
}

// Copies width components around centre into out, rotated so that centre lands at out[0]. The
// upper side follows, and the lower side wraps to the end. For n = 16, centre 5, width 4: lo is 3
// and hi is 6, out[0..1] take 5 and 6, out[2..13] are zero, and out[14..15] take 3 and 4.
// Component 0 is never taken.
void fme_sideband_window(const double* hc, fme_complex* out, int centre, int width, int n) {
  if (!hc || !out || n <= 0 || width <= 0 || centre < 0) return;
  int lo = centre - width / 2;
  int hi = lo + width - 1;
  if (hi > n / 2 - 1) hi = n / 2 - 1;
  if (lo < 1) lo = 1;
  // A component of the half-complex array: real part at k, imaginary part at n-k. Only components
  // below the Nyquist one have both; a centre beyond it yields zeros rather than reads past the array.
  auto take = [&](int k, fme_complex& c) {
    if (k >= 1 && 2 * k < n) {
      c[0] = hc[k];
      c[1] = hc[n - k];
    } else {
      c[0] = c[1] = 0;
    }
  };
  int j = 0;
  for (int k = centre; k <= hi && j < n; ++k, ++j) take(k, out[j]);
  const int below = centre > lo ? centre - lo : 0;
  const int tail = n - below > j ? n - below : j;
  for (; j < tail; ++j) out[j][0] = out[j][1] = 0;
  for (int k = lo; k < centre && j < n; ++k, ++j) take(k, out[j]);
}

// Sets p[start] to zero and walks outward on both sides, adding a multiple of 2π whenever the step
// between neighbours exceeds threshold·2π. For p = {0.1, 3.0, −3.1}, start 0 and threshold 0.9, p
// becomes {0, 2.9, about 3.083}.
void fme_unwrap_phase(double* p, int start, double threshold, int n) {
  if (!p || n <= 0) return;
  if (start < 0) start = 0;
  if (start > n - 1) start = n - 1;
  const double t = threshold * kTwoPi;
  const double raw_start = p[start];
  double off = -raw_start;
  p[start] = 0;
  for (int k = start + 1; k < n; ++k) {
    const double d = p[k - 1] - p[k] - off;
    if (d > t) off += kTwoPi;
    if (d < -t) off -= kTwoPi;
    p[k] += off;
  }
  off = -raw_start;
  for (int k = start - 1; k >= 0; --k) {
    const double d = p[k + 1] - p[k] - off;
    if (d > t) off += kTwoPi;
    if (d < -t) off -= kTwoPi;
    p[k] += off;
  }
}
