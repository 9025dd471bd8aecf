// Spectral shear (from the replicas, from the stretcher, or by hand), the processing range of whole
// shear intervals around the main spectrum's centre, and the processing resolution.

#include <cmath>
#include <numbers>

#include "fme_internal.h"

namespace {

constexpr double kSpeedOfLightSquared = 89875517873681760.0;  // m²/s²

int fail(int code) {
  fme_error = code;
  return FME_STEP_FAILED;
}

double fwhm_of(const fme_spec_params& p) { return std::fabs(p.half_hi - p.half_lo); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Stretcher formulas

double fme_material_dispersion(double l) {
  // Schott formula n² = B0 + B1·λ² + B2·λ⁻² + B3·λ⁻⁴ + B4·λ⁻⁶ + B5·λ⁻⁸, λ in micrometres.
  constexpr double b0 = 2.958, b1 = -0.0082687, b2 = 0.0393834, b3 = 0.00122198, b4 = 3.1433e-5, b5 = 8.65079e-6;
  const double l2 = l * l;
  const double m1 = 1 / l, m2 = m1 * m1, m3 = m2 * m1, m4 = m2 * m2, m5 = m4 * m1, m6 = m4 * m2, m7 = m6 * m1,
               m8 = m4 * m4, m9 = m8 * m1, m10 = m8 * m2;
  const double n2 = b0 + b1 * l2 + b2 * m2 + b3 * m4 + b4 * m6 + b5 * m8;
  const double d1 = 2 * b1 * l - 2 * b2 * m3 - 4 * b3 * m5 - 6 * b4 * m7 - 8 * b5 * m9;  // dn²/dλ
  const double d2 = 2 * b1 + 6 * b2 * m4 + 20 * b3 * m6 + 42 * b4 * m8 + 72 * b5 * m10;  // d²n²/dλ²
  const double n = std::sqrt(n2);
  // n = √(n²): n'' = (n²)''/(2n) − ((n²)')²/(4n³)
  return d2 / (2 * n) - d1 * d1 / (4 * n * n2);
}

double fme_grating_shear(double lambda, double tau) {
  const double d = 0.001 / fme_grooves_per_mm;
  const double s = lambda / d - std::sin(fme_in_angle);
  const double e = 1 - s * s;
  if (e < 0) {
    fme_error = FME_ERROR_INVALID_INPUT;
    return 0;
  }
  return -kSpeedOfLightSquared * d * d * tau * std::sqrt(e * e * e) /
         (2 * lambda * lambda * lambda * fme_grating_spacing);
}

double fme_slab_shear(double lambda, double tau) {
  // An unknown material has no dispersion to work with: treat it like a setting without solution.
  if (fme_slab_material < 0 || fme_slab_material >= FME_MATERIAL_COUNT) {
    fme_error = FME_ERROR_INVALID_INPUT;
    return 0;
  }
  const double l = lambda * 1e6;
  const double dispersion = fme_materials[fme_slab_material](l);
  return (tau * 1e15) * 1e3 / (dispersion * l * l * l * fme_slab_length * 1768) * (1 / (2 * std::numbers::pi)) * 1e12;
}

// ---------------------------------------------------------------------------------------------
// Shear steps

int fme_step_shear_from_replicas() {
  const fme_spec_params& nondel = fme_slot_params[FME_SPEC_SRC_NONDEL];
  const fme_spec_params& del = fme_slot_params[FME_SPEC_SRC_DEL];
  const double shear = del.center - nondel.center;
  const double narrower = std::fmin(fwhm_of(nondel), fwhm_of(del));
  if (std::fabs(shear) < 0.001 * narrower) return fail(FME_ERROR_SHEAR_TOO_SMALL);
  if (!fme_afresh(FME_NODE_SHEAR_FROM_REPLICAS) && !fme_changed(shear, fme_shear_replicas)) return FME_STEP_UNCHANGED;
  fme_shear_replicas = shear;
  return FME_STEP_CHANGED;
}

int fme_step_shear_from_stretcher() {
  const double sig_center = fme_slot_params[FME_SPEC_SRC_SIG].center;
  const double main_center = fme_slot_params[FME_SPEC_SRC_MAIN].center;
  // The component of the chirped pulse that upconverts the pulse lies at the difference of the
  // signal's and the pulse's centre frequencies.
  const double lambda = 299792458.0 / std::fabs(sig_center - main_center);
  fme_error = FME_ERROR_NONE;
  const double shear = fme_stretcher_type == 1 ? fme_slab_shear(lambda, fme_delay) : fme_grating_shear(lambda, fme_delay);
  if (shear == 0) return fail(FME_ERROR_INVALID_INPUT);
  fme_shear_stretcher = sig_center >= main_center ? shear : -shear;
  return FME_STEP_CHANGED;
}

int fme_step_shear() {
  double shear = fme_shear_manual;
  if (fme_shear_from_replicas == 1)
    shear = fme_shear_replicas;
  else if (fme_shear_from_stretcher == 1)
    shear = fme_shear_stretcher;
  // A shear of 0 (a manual shear never set, or one kept in a project) lays no grid of shear
  // intervals: the range would divide by it and stop with a floating-point error that does not
  // name the shear.
  if (shear == 0) return fail(FME_ERROR_SHEAR_TOO_SMALL);
  if (shear == fme_shear_interval) return FME_STEP_UNCHANGED;
  fme_shear_interval = shear;
  return FME_STEP_CHANGED;
}

// ---------------------------------------------------------------------------------------------
// Processing range and resolution
//
// A live acquisition hands the engine the same pulse again and again with fresh noise. The edges of
// the range, the shear, the widths and the delay move by a fraction of the tolerance from one update
// to the next, and the layout made from them by floor and ceiling (the range's whole shear intervals,
// m = ceil(W/e), r = ceil(n'/m)) would flip whenever a quotient crosses a whole number: the time step
// would jump by a fifth, the charts' axes with it, and the buffer sets would be remade. So each whole
// number of the layout stays as it was while the values it was made from stay within the tolerance;
// a first computation, or a change beyond the tolerance, lays it out afresh.

namespace {

// The range's interval indices (whole numbers held in doubles, as the range may span more intervals
// than an int counts before the resolution step refuses it) and the shear they were made with.
struct RangeBasis {
  bool valid = false;
  double k_lo = 0, k_hi = 0;
  double shear = 0;
};

// The grid and the values it was made from.
struct GridBasis {
  int n = 0, m = 0, r = 0;
  int min_resolution = 0;
  double width = 0, shear = 0;
  double wanted = 0;  // the wanted transform length before rounding
};

RangeBasis range_basis;
GridBasis grid_basis;

// A boundary index computed afresh from x (in shear intervals) keeps its previous value `kept` when
// x lies within `slack` intervals of the boundary that `kept` stands for.
double hold_boundary(double fresh, double kept, double x, double slack, bool lower) {
  if (fresh == kept) return fresh;
  if (lower) {
    // The lower edge belongs to [kept, kept + 1).
    if (fresh == kept - 1 && x >= kept - slack) return kept;
    if (fresh == kept + 1 && x < kept + 1 + slack) return kept;
  } else {
    // The upper edge belongs to (kept - 1, kept].
    if (fresh == kept + 1 && x <= kept + slack) return kept;
    if (fresh == kept - 1 && x > kept - 1 - slack) return kept;
  }
  return fresh;
}

}  // namespace

int fme_step_range() {
  const double e = std::fabs(fme_shear_interval);
  const fme_spec_params& mp = fme_slot_params[FME_SPEC_SRC_MAIN];
  const double x_lo = (mp.range_lo - mp.center) / e;
  const double x_hi = (mp.range_hi - mp.center) / e;
  double k_lo = std::floor(x_lo);
  double k_hi = std::ceil(x_hi);
  const bool afresh = fme_afresh(FME_NODE_RANGE);
  const RangeBasis b = afresh ? RangeBasis{} : range_basis;
  if (b.valid && fme_range_width != 0 && !fme_changed(e, b.shear)) {
    // An edge within the tolerance of the range's width of where it was keeps its interval.
    const double slack = fme_change_tolerance * (b.k_hi - b.k_lo);
    k_lo = hold_boundary(k_lo, b.k_lo, x_lo, slack, true);
    k_hi = hold_boundary(k_hi, b.k_hi, x_hi, slack, false);
  }
  const double start = e * k_lo;
  const double width = e * k_hi - start;
  if (!afresh && !fme_changed(width, fme_range_width) &&
      !fme_changed_rel(start, fme_range_start, fme_range_width)) {
    if (!b.valid || fme_range_width == 0) range_basis = RangeBasis{true, k_lo, k_hi, e};
    return FME_STEP_UNCHANGED;
  }
  fme_range_start = start;
  fme_range_width = width;
  range_basis = RangeBasis{true, k_lo, k_hi, e};
  return FME_STEP_CHANGED;
}

int fme_step_resolution() {
  const double w = fme_range_width;
  const double f = fwhm_of(fme_slot_params[FME_SPEC_SRC_MAIN]);
  const double tau = fme_delay;
  const double e = std::fabs(fme_shear_interval);

  // Enough samples for the spectrum's envelope and for the fringes at the delay; in doubles until
  // the size is known to fit. `wanted` is the length before its final truncation.
  double wanted = (2.5 / f + tau) * 2 * w;
  if (5 * w * tau > std::trunc(wanted)) wanted = 5 * w * tau;
  if (wanted < 256) wanted = 256;
  // At least two samples per shear interval.
  if (w / std::trunc(wanted) > 0.5 * e) wanted = 2 * w / e;
  if (wanted < fme_min_resolution) wanted = fme_min_resolution;
  const double size = std::trunc(wanted);
  if (size > FME_MAX_RESOLUTION) return fail(FME_ERROR_TOO_MANY_SAMPLES);

  int n_min = 0, m = 0;
  if (!fme_to_int(size, &n_min)) return FME_STEP_FAILED;
  const bool afresh = fme_afresh(FME_NODE_RESOLUTION);
  const GridBasis g = grid_basis;
  const bool have_grid =
      !afresh && g.n > 0 && g.n == fme_spec_size() && g.m == fme_coarse_size() && g.r == fme_shear_samples;
  // m follows the range and the shear only; r follows the wanted length as well.
  const bool hold_m = have_grid && !fme_changed(w, g.width) && !fme_changed(e, g.shear);
  const bool hold_r = hold_m && g.min_resolution == fme_min_resolution && !fme_changed(wanted, g.wanted);
  // The step the grid was made with is within the tolerance of e/r as well: the output is unchanged.
  if (hold_r) return FME_STEP_UNCHANGED;

  if (hold_m) {
    m = g.m;
  } else {
    // The plain ceiling of W/e. Where W/e rounds a hair above the whole count of the range's
    // intervals the grid holds one interval more, beyond the range, where the spectrum has already
    // fallen off; the reconstruction agrees within its sampling.
    if (!fme_ceil_int(w / e, &m)) return FME_STEP_FAILED;
  }
  // A range of no width would make no grid at all (and a division by zero below); one narrower
  // than two shear intervals cannot be concatenated, and the buffer request below refuses it.
  if (m <= 0) return fail(FME_ERROR_INVALID_INPUT);
  const int r = (n_min + m - 1) / m;
  const int n = m * r;

  bool remade = false;
  if (n != fme_spec_size() || m != fme_coarse_size()) {
    grid_basis = GridBasis{};
    if (!fme_alloc_main_set(n, m)) return fail(FME_ERROR_NO_MEMORY);
    remade = true;
  }
  const double step = e / r;
  int result = FME_STEP_UNCHANGED;
  if (afresh || fme_changed(fme_freq_step, step) || r != fme_shear_samples || remade) {
    fme_freq_step = step;
    fme_shear_samples = r;
    result = FME_STEP_CHANGED;
  }
  // The shear that the grid's step stands for (a step kept within the tolerance stands for the
  // shear it was made with).
  grid_basis = GridBasis{n, m, r, fme_min_resolution, hold_m ? g.width : w, hold_m ? g.shear : fme_freq_step * r,
                         wanted};
  return result;
}
