// Spectrum processing: order, duplicates, locating x, interpolation, the resampler and the
// searches behind the spectrum parameters.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "lmvn.h"
#include "lmvn_alloc.h"

namespace {

bool ValidDomain(int domain) { return domain == LMVN_DOMAIN_FREQUENCY || domain == LMVN_DOMAIN_WAVELENGTH; }

// x of sample i in `domain`, for a record known to have data and i known to be in range.
double XIn(const lmvn_data* r, int domain, int i) {
  const double x = lmvn_x_raw(r, i);
  return domain == r->x_type ? x : LMVN_SPEED_OF_LIGHT / x;
}

// Linear-axis sample position of x (record's own domain), truncated toward zero and kept inside
// 0 ... n-2 so that sample i + 1 exists even where rounding puts x on the last sample. -1 when
// there is no pair of samples or x is not a number.
int LinearBracket(const lmvn_data* r, double x) {
  const int n = r->n_samples;
  if (n < 2) return -1;
  const double t = (x - r->x_scale.c.b) / r->x_scale.c.a;
  if (std::isnan(t)) return -1;
  if (t <= 0.0) return 0;
  if (t >= n - 2) return n - 2;
  return static_cast<int>(t);
}

// Newton's divided differences of the four points of a window.
void CubicDifferences(lmvn_cubic& w) {
  w.d01 = (w.y1 - w.y0) / (w.x1 - w.x0);
  w.d12 = (w.y2 - w.y1) / (w.x2 - w.x1);
  w.d23 = (w.y3 - w.y2) / (w.x3 - w.x2);
  w.d012 = (w.d12 - w.d01) / (w.x2 - w.x0);
  w.d123 = (w.d23 - w.d12) / (w.x3 - w.x1);
  w.d0123 = (w.d123 - w.d012) / (w.x3 - w.x0);
}

// Drops the window's first point and appends (x, y), recomputing only the differences that
// involve the new point.
void CubicSlide(lmvn_cubic& w, double x, double y) {
  w.x0 = w.x1; w.x1 = w.x2; w.x2 = w.x3; w.x3 = x;
  w.y0 = w.y1; w.y1 = w.y2; w.y2 = w.y3; w.y3 = y;
  w.d01 = w.d12;
  w.d12 = w.d23;
  w.d23 = (w.y3 - w.y2) / (w.x3 - w.x2);
  w.d012 = w.d123;
  w.d123 = (w.d23 - w.d12) / (w.x3 - w.x1);
  w.d0123 = (w.d123 - w.d012) / (w.x3 - w.x0);
}

double CubicEval(const lmvn_cubic& w, double x) {
  const double u0 = x - w.x0;
  const double u1 = x - w.x1;
  const double u2 = x - w.x2;
  return w.y0 + w.d01 * u0 + w.d012 * u0 * u1 + w.d0123 * u0 * u1 * u2;
}

// The resampler's point that stands before (k = i - 1) or after (k = i + 2) the bracket [x(i),
// x(i+1)]. Outside the record it lies one bracket width beyond, with the near sample's y, so that
// the curve flattens at the ends instead of swinging out; a linear axis's width is its step.
void OuterPoint(const lmvn_data* r, int k, int i, double xi, double xj, double& x, double& y) {
  const double width = r->x_mode == LMVN_XMODE_LINEAR ? r->x_scale.c.a : xj - xi;
  if (k < i) {
    if (k >= 0) {
      x = lmvn_x_raw(r, k);
      y = r->y[k];
    } else {
      x = xi - width;
      y = r->y[i];
    }
  } else {
    if (k < r->n_samples) {
      x = lmvn_x_raw(r, k);
      y = r->y[k];
    } else {
      x = xj + width;
      y = r->y[i + 1];
    }
  }
}

bool NearZeroOrAcross(double lo, double hi) {
  return (lo < 0 && 0 < hi) || (0 <= lo && lo < 1e-20) || (-1e-20 < hi && hi <= 0);
}

}  // namespace

int lmvn_cmp_ascending(const void* a, const void* b) {
  const double xa = static_cast<const lmvn_xy_pair*>(a)->x;
  const double xb = static_cast<const lmvn_xy_pair*>(b)->x;
  // Values that are not numbers go last, so that the order stays consistent for the sort.
  const bool na = std::isnan(xa), nb = std::isnan(xb);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return xa > xb ? 1 : (xa < xb ? -1 : 0);
}

int lmvn_cmp_descending(const void* a, const void* b) {
  const double xa = static_cast<const lmvn_xy_pair*>(a)->x;
  const double xb = static_cast<const lmvn_xy_pair*>(b)->x;
  const bool na = std::isnan(xa), nb = std::isnan(xb);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return xa < xb ? 1 : (xa > xb ? -1 : 0);
}

void lmvn_reverse_array(double* values, int n) {
  if (!values) return;
  for (int i = 0; i < n / 2; ++i) std::swap(values[i], values[n - 1 - i]);
}

void lmvn_reverse(lmvn_data* r) {
  if (!lmvn_hasdata(r)) return;
  const int n = r->n_samples;
  lmvn_reverse_array(r->y, n);
  if (r->x_mode == LMVN_XMODE_LINEAR) {
    r->x_scale.c.b = (n - 1) * r->x_scale.c.a + r->x_scale.c.b;
    r->x_scale.c.a = -r->x_scale.c.a;
  } else {
    lmvn_reverse_array(r->x_scale.x, n);
  }
}

int lmvn_sort(lmvn_data* r, int dir) {
  if (dir == 0 || !lmvn_hasdata(r)) return 0;
  dir = dir > 0 ? 1 : -1;
  const int current = lmvn_direction(r);
  if (current != 0) {
    if (current != dir) lmvn_reverse(r);
    return 1;
  }
  // Only a table can be out of order.
  const int n = r->n_samples;
  auto* pairs = static_cast<lmvn_xy_pair*>(lmvn_detail::allocate(sizeof(lmvn_xy_pair) * static_cast<std::size_t>(n)));
  if (!pairs) return 0;
  for (int i = 0; i < n; ++i) pairs[i] = {r->x_scale.x[i], r->y[i]};
  auto cmp = dir > 0 ? lmvn_cmp_ascending : lmvn_cmp_descending;
  std::sort(pairs, pairs + n, [cmp](const lmvn_xy_pair& a, const lmvn_xy_pair& b) { return cmp(&a, &b) < 0; });
  for (int i = 0; i < n; ++i) {
    r->x_scale.x[i] = pairs[i].x;
    r->y[i] = pairs[i].y;
  }
  std::free(pairs);
  return 1;
}

void lmvn_merge_duplicates(lmvn_data* r) {
  if (!lmvn_hasdata(r) || r->x_mode != LMVN_XMODE_TABLE || r->n_samples < 2) return;
  double* x = r->x_scale.x;
  double* y = r->y;
  int kept = 0;  // the sample that a run of near-equal x merges into
  double sum = y[0];
  int count = 1;
  for (int i = 1; i < r->n_samples; ++i) {
    if (lmvn_nearly_equal(x[i], x[kept])) {
      sum += y[i];
      ++count;
      continue;
    }
    y[kept] = sum / count;
    ++kept;
    x[kept] = x[i];
    sum = y[i];
    count = 1;
  }
  y[kept] = sum / count;
  r->n_samples = kept + 1;
}

int lmvn_xrange(const lmvn_data* r, int domain, double* lo, double* hi) {
  if (!ValidDomain(domain) || (!lo && !hi) || !lmvn_hasdata(r)) return 0;
  double a = XIn(r, domain, 0);
  double b = XIn(r, domain, r->n_samples - 1);
  if (b < a) std::swap(a, b);
  if (lo) *lo = a;
  if (hi) *hi = b;
  return 1;
}

int lmvn_index_of(const lmvn_data* r, int domain, int side, double x) {
  double lo = 0, hi = 0;
  if (!lmvn_xrange(r, domain, &lo, &hi)) return -2;
  if (!(x >= lo && x <= hi)) return -2;
  const int n = r->n_samples;
  const bool rising = XIn(r, domain, n - 1) >= XIn(r, domain, 0);
  // Wanted: side != 0 the sample with the smallest x >= the given x, side 0 the one with the
  // largest x <= it. In index order that is the first or the last sample meeting the condition,
  // depending on whether x rises with the index.
  auto meets = [&](int i) { return side ? XIn(r, domain, i) >= x : XIn(r, domain, i) <= x; };
  const bool want_first = (side != 0) == rising;
  if (r->x_mode == LMVN_XMODE_LINEAR) {
    const double v = domain == r->x_type ? x : LMVN_SPEED_OF_LIGHT / x;
    double t = (v - r->x_scale.c.b) / r->x_scale.c.a;
    if (std::isnan(t)) return -2;
    t = std::clamp(t, 0.0, static_cast<double>(n - 1));
    int i = static_cast<int>(want_first ? std::ceil(t) : std::floor(t));
    // The formula can land one sample off where x lies on a sample; settle on the exact answer.
    if (want_first) {
      while (i < n - 1 && !meets(i)) ++i;
      while (i > 0 && meets(i - 1)) --i;
    } else {
      while (i > 0 && !meets(i)) --i;
      while (i < n - 1 && meets(i + 1)) ++i;
    }
    return i;
  }
  if (want_first) {
    for (int i = 0; i < n; ++i)
      if (meets(i)) return i;
  } else {
    for (int i = n - 1; i >= 0; --i)
      if (meets(i)) return i;
  }
  return -2;
}

void lmvn_bracket(const lmvn_data* r, double x, int dir, int* pi, int* pj) {
  int i = -1, j = -1;
  if (lmvn_hasdata(r)) {
    const int n = r->n_samples;
    if (r->x_mode == LMVN_XMODE_LINEAR) {
      i = LinearBracket(r, x);
      if (i >= 0) j = i + 1;
    } else if (dir > 0) {
      for (int k = 1; k < n; ++k) {
        if (x < r->x_scale.x[k]) {
          i = k - 1;
          j = k;
          break;
        }
      }
    } else {
      for (int k = n - 2; k >= 0; --k) {
        if (x < r->x_scale.x[k]) {
          i = k;
          j = k + 1;
          break;
        }
      }
    }
  }
  if (pi) *pi = i;
  if (pj) *pj = j;
}

double lmvn_interpolate(const lmvn_data* r, int domain, double x, int method) {
  if (!lmvn_hasdata(r)) return 0.0;
  const int n = r->n_samples;
  const double first = lmvn_x_raw(r, 0);
  const double last = lmvn_x_raw(r, n - 1);
  const int dir = last > first ? 1 : -1;
  const double v = domain == r->x_type ? x : LMVN_SPEED_OF_LIGHT / x;
  if (dir > 0) {
    if (v <= first) return r->y[0];
    if (v >= last) return r->y[n - 1];
  } else {
    if (v >= first) return r->y[0];
    if (v <= last) return r->y[n - 1];
  }
  int i = -1, j = -1;
  lmvn_bracket(r, v, dir, &i, &j);
  if (i < 0 || j < 0) return 0.0;
  const double xi = lmvn_x_raw(r, i);
  const double xj = lmvn_x_raw(r, j);
  if (lmvn_nearly_equal(xi, xj)) return (r->y[i] + r->y[j]) / 2;
  if (method == LMVN_INTERP_LINEAR) return r->y[i] + (r->y[j] - r->y[i]) / (xj - xi) * (v - xi);
  if (method != LMVN_INTERP_CUBIC) return 0.0;
  // Outside the record the outer points are the mirrors of the pair's far sample.
  lmvn_cubic w;
  if (i > 0) {
    w.x0 = lmvn_x_raw(r, i - 1);
    w.y0 = r->y[i - 1];
  } else {
    w.x0 = 2 * xi - xj;
    w.y0 = r->y[i];
  }
  w.x1 = xi;
  w.y1 = r->y[i];
  w.x2 = xj;
  w.y2 = r->y[j];
  if (j < n - 1) {
    w.x3 = lmvn_x_raw(r, j + 1);
    w.y3 = r->y[j + 1];
  } else {
    w.x3 = 2 * xj - xi;
    w.y3 = r->y[j];
  }
  CubicDifferences(w);
  return CubicEval(w, v);
}

int lmvn_resample(const lmvn_data* r, int domain, double x0, double step, int count, int method,
                  lmvn_point_callback fn, void* context) {
  if (!lmvn_hasdata(r) || r->n_samples < 2 || !ValidDomain(domain) || count <= 0 || !fn) return 0;
  // A grid that is not made of numbers cannot be walked; refuse it before any sample position is
  // computed from it.
  if (!std::isfinite(x0) || !std::isfinite(step)) return 0;
  const bool own = domain == r->x_type;
  const int n = r->n_samples;
  const double first = lmvn_x_raw(r, 0);
  const double last = lmvn_x_raw(r, n - 1);
  if (!own) {
    if (step == 0.0) return 0;
    if (NearZeroOrAcross(std::min(first, last), std::max(first, last))) return 0;
    const double end = x0 + step * (count - 1);
    if (NearZeroOrAcross(std::min(x0, end), std::max(x0, end))) return 0;
  }
  const int walk = ((step > 0 && own) || (step < 0 && !own)) ? 1 : -1;
  const bool linear_axis = r->x_mode == LMVN_XMODE_LINEAR;
  const double* y = r->y;

  int i = -1;                  // current bracket [x(i), x(i+1)]; -1 before the first
  double xi = 0, xj = 0;       // x(i), x(i+1)
  double slope = 0, offset = 0;  // linear method: y = v * slope + offset
  lmvn_cubic w{};
  int table_i = walk < 0 ? n - 2 : 0;  // where a table search starts from

  double xk = x0;
  for (int k = 0; k < count; ++k, xk += step) {
    const double v = own ? xk : LMVN_SPEED_OF_LIGHT / xk;
    double value;
    if (v <= first) {
      value = y[0];
    } else if (v >= last) {
      value = y[n - 1];
    } else {
      if (method != LMVN_INTERP_LINEAR && method != LMVN_INTERP_CUBIC) return 0;
      if (i < 0 || v < xi || v > xj) {
        int ni;
        if (linear_axis) {
          ni = LinearBracket(r, v);
        } else {
          // Step from the previous position; a monotonic grid needs one step per sample. Both
          // ways are bounded, so a grid that turns back cannot leave the table.
          ni = table_i;
          while (ni > 0 && v < r->x_scale.x[ni]) --ni;
          while (ni < n - 2 && v > r->x_scale.x[ni + 1]) ++ni;
          table_i = ni;
        }
        const int moved = ni - i;
        const int old_i = i;
        i = ni;
        if (linear_axis) {
          xi = i * r->x_scale.c.a + r->x_scale.c.b;
          xj = xi + r->x_scale.c.a;
        } else {
          xi = r->x_scale.x[i];
          xj = r->x_scale.x[i + 1];
        }
        if (method == LMVN_INTERP_LINEAR) {
          slope = (y[i + 1] - y[i]) / (xj - xi);
          offset = y[i] - xi * slope;
        } else if (old_i >= 0 && moved == walk) {
          // The window holds the points in walking order; its new far point lies two samples
          // beyond the bracket's far end in walking direction.
          double fx, fy;
          OuterPoint(r, walk > 0 ? i + 2 : i - 1, i, xi, xj, fx, fy);
          CubicSlide(w, fx, fy);
        } else {
          double bx, by, ax, ay;  // before x(i) and after x(i+1)
          OuterPoint(r, i - 1, i, xi, xj, bx, by);
          OuterPoint(r, i + 2, i, xi, xj, ax, ay);
          if (walk > 0) {
            w.x0 = bx; w.y0 = by; w.x1 = xi; w.y1 = y[i]; w.x2 = xj; w.y2 = y[i + 1]; w.x3 = ax; w.y3 = ay;
          } else {
            w.x0 = ax; w.y0 = ay; w.x1 = xj; w.y1 = y[i + 1]; w.x2 = xi; w.y2 = y[i]; w.x3 = bx; w.y3 = by;
          }
          CubicDifferences(w);
        }
      }
      value = method == LMVN_INTERP_LINEAR ? v * slope + offset : CubicEval(w, v);
    }
    if (!fn(k, xk, value, context)) break;
  }
  return 1;
}

int lmvn_minmax_index(const lmvn_data* r, int start, int end, int* imin, int* imax) {
  if (!lmvn_hasdata(r) || (!imin && !imax) || end < start) return 0;
  const int n = r->n_samples;
  start = std::clamp(start, 0, n - 1);
  end = std::clamp(end, 0, n - 1);
  const double* y = r->y;
  int lo = start, hi = start;
  for (int i = start + 1; i <= end; ++i) {
    if (y[i] < y[lo]) lo = i;
    if (y[i] > y[hi]) hi = i;
  }
  // The peak is the middle of the first run of maximal values: two separate equal maxima must not
  // put it in the valley between them.
  int run_end = hi;
  while (run_end < end && y[run_end + 1] == y[hi]) ++run_end;
  if (imin) *imin = lo;
  if (imax) *imax = (hi + run_end) / 2;
  return 1;
}

int lmvn_level_span(const lmvn_data* r, double level, int start, int end, int* first, int* last) {
  if (!lmvn_hasdata(r) || (!first && !last)) return 0;
  const int n = r->n_samples;
  if (start < 0 || start >= n || end < 0 || end >= n || end < start) return 0;
  int f = -1, l = -1;
  for (int i = start; i <= end; ++i) {
    if (r->y[i] >= level) {
      if (f < 0) f = i;
      l = i;
    }
  }
  // No sample at or above the level is no span, also when the range holds one sample.
  if (f < 0) return 0;
  if (first) *first = f;
  if (last) *last = l;
  return 1;
}

int lmvn_level_edges(const lmvn_data* r, double level, int domain, double xa, double xb, double* lo,
                     double* hi) {
  if (!lmvn_hasdata(r) || (!lo && !hi) || !ValidDomain(domain) || !(xa < xb)) return 0;
  const int own = r->x_type;
  if (domain != own) {
    if (std::fabs(xa) <= 1e-20 || std::fabs(xb) <= 1e-20) return 0;
    const double a = LMVN_SPEED_OF_LIGHT / xa, b = LMVN_SPEED_OF_LIGHT / xb;
    xa = std::min(a, b);
    xb = std::max(a, b);
  }
  double rlo = 0, rhi = 0;
  lmvn_xrange(r, own, &rlo, &rhi);
  xa = std::clamp(xa, rlo, rhi);
  xb = std::clamp(xb, rlo, rhi);
  const int n = r->n_samples;
  int i1 = lmvn_index_of(r, own, 0, xa);
  int i2 = lmvn_index_of(r, own, 1, xb);
  if (i1 > i2) std::swap(i1, i2);
  i1 = std::clamp(i1, 0, n - 1);
  i2 = std::clamp(i2, 0, n - 1);
  int first = 0, last = 0;
  if (!lmvn_level_span(r, level, i1, i2, &first, &last)) return 0;
  const double* y = r->y;
  auto X = [&](int k) { return XIn(r, domain, k); };
  // The crossing between the span's end sample and its outer neighbour. Where the span reaches the
  // window's end, that neighbour lies outside the window and may itself be above the level; the
  // line through the two would then cross the level beyond both samples, so the span's end sample
  // is taken instead.
  auto crossing = [&](int inner, int outer) {
    if (y[outer] > level) return X(inner);
    const double dy = y[inner] - y[outer];
    if (std::fabs(dy) < 1e-100) return (X(inner) + X(outer)) / 2;
    return X(outer) + (level - y[outer]) * (X(inner) - X(outer)) / dy;
  };
  double left = first == 0 ? X(0) : crossing(first, first - 1);
  double right = last == n - 1 ? X(n - 1) : crossing(last, last + 1);
  if (right < left) std::swap(left, right);
  if (lo) *lo = left;
  if (hi) *hi = right;
  return 1;
}

int lmvn_centroid(const lmvn_data* r, int domain, double xa, double xb, double* c) {
  if (!c || !lmvn_hasdata(r) || !ValidDomain(domain) || !(xa < xb)) return 0;
  const bool own = domain == r->x_type;
  if (!own && (std::fabs(xa) <= 1e-20 || std::fabs(xb) <= 1e-20)) return 0;
  double rlo = 0, rhi = 0;
  lmvn_xrange(r, domain, &rlo, &rhi);
  xa = std::max(xa, rlo);
  xb = std::min(xb, rhi);
  if (xa > xb) return 0;
  int first, last;
  if (own) {
    first = lmvn_index_of(r, domain, 0, xa);
    last = lmvn_index_of(r, domain, 1, xb);
  } else {
    first = lmvn_index_of(r, domain, 1, xb);
    last = lmvn_index_of(r, domain, 0, xa);
  }
  if (first < 0 || last < 0) return 0;
  if (first > last) std::swap(first, last);
  double sum_y = 0, sum_yx = 0;
  for (int i = first; i <= last; ++i) {
    sum_y += r->y[i];
    sum_yx += r->y[i] * XIn(r, domain, i);
  }
  if (!(sum_y >= 1e-100)) return 0;
  *c = sum_yx / sum_y;
  return 1;
}
