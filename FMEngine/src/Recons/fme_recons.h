#pragma once
// Numeric routines of the reconstruction steps that follow the processing resolution: sideband
// filter and phase differences, phase concatenation, complex spectrum, the time and spectral
// presentations and the autocorrelation.

#include "fme_internal.h"

// Stops the program when a step is entered in a state that the earlier steps exclude; names the
// violated condition.
#define FME_RECONS_ASSERT(cond) ((cond) ? (void)0 : fme_recons_assert_failed(#cond, __FILE__, __LINE__))
[[noreturn]] void fme_recons_assert_failed(const char* condition, const char* file, int line);

// Largest autocorrelation length the engine makes. N grows with the carrier frequency over the
// shear (samples per optical period times ν0/Ω); the presentation draws 2N+1 points, and at this
// length (half a million points, a hundred times more than any screen's width in pixels) the
// fringes of the trace are resolved for every shear a measurement uses. Beyond it the step fails
// with the too-many-samples error rather than working for seconds on what no display shows.
inline constexpr int FME_ACF_MAX_SIZE = 1 << 18;

// Spectral phase at the shear grid from phase differences: the differences d are sampled at
// j_t = k - h + t·k (outside 0 ... n-1 counts as 0); out[0] = 0 and out[t] = out[t-1] ± d[j_(t-1)]
// for t = 1 ... n/k - 1, + when `positive`. Nothing for k <= 0 or n <= 1.
void fme_concat_phase(const double* d, double* out, int k, int h, int positive, int n);

// Keeps the half-complex components 0 ... k (and their mirrors) of a spectrum of n and clears the
// rest. Only for n > 2 and k < n/2; otherwise nothing happens. out may be hc.
void fme_lowpass(const double* hc, double* out, int k, int n);

// Indices of the first maximum and (when no new maximum) the first minimum over a[lo ... hi].
void fme_minmax(const double* a, int lo, int hi, int* imax, int* imin);

// out[i] = √a[i]·(cos(φ[i] + c), sin(φ[i] + c)), √a taken as 0 for a <= 0; c starts at offset mod 2π
// and advances by slope (mod 2π) per sample.
void fme_complex_from_polar(const double* a, const double* phi, fme_complex* out, double slope, double offset,
                            int count);
// out[i] = (√a[i] or 0, 0).
void fme_amp_to_complex(const double* a, fme_complex* out, int count);
// out[i] = re² + im².
void fme_abs2(const fme_complex* c, double* out, int count);

// Left rotation by k (right by -k) for count > 2 and k not a multiple of count; scratch holds the
// moved part (|k| mod count values).
void fme_rotate_real(double* a, double* scratch, int k, int count);
void fme_rotate_complex(fme_complex* a, fme_complex* scratch, int k, int count);

// Places m shear-grid values b in transform order around the grid's middle into a zeroed array of
// `len`, transforms it backward with `plan` into `out` and rotates the result left by len/2, so that
// time 0 lies in the middle. `zeroed` (len values, then the rotation's scratch) and `out` are
// distinct arrays of the plan's set; b may be `out`.
void fme_to_time(const fme_complex* b, int m, fme_complex* zeroed, fme_complex* out, fftw_plan plan, int len);

// first / last index in [lo, hi] whose value is above level (hi / lo when none); both the middle of
// lo and hi when last < first.
void fme_level_indices(const double* a, int lo, int hi, double level, int* first, int* last);
// Fractional indices where the curve crosses level just outside i1 and i2. Requires count > 2.
void fme_level_crossings(const double* a, double level, int i1, int i2, double* x1, double* x2, int count);

// Widths, truncation indices and phase slope of an intensity (peak 1) and phase of count values on
// the axis start + i·step, into `axis` (whose peak_index the caller sets).
void fme_present(const double* intensity, const double* phase, int count, double start, double step,
                 fme_presentation* axis);

// Product of two half-complex spectra of n, either conjugated on request.
void fme_hc_product(const double* a, int conj_a, const double* b, int conj_b, double* out, int n);
// Circular correlation of x with y (autocorrelation when y is null) through real transforms of count:
// forward into the scratches, product (or power), backward into out, unnormalised.
void fme_correlate(const double* x, const double* y, double* out, double* scratch_x, double* scratch_y, int count,
                   fftw_plan forward, fftw_plan backward);

// Collinear interferometric autocorrelation of the real parts x of `field` (N values) into acf
// (2N+1 values, lag k at index N ± k, not normalised):
//   acf[N] = Σ (2x_j)⁴;  acf[N+k] = acf[N-k] = Σ_{j<k} x_j⁴ + Σ_{j>=N-k} x_j⁴ + Σ_{j=k}^{N-1} (x_j + x_{j-k})⁴.
// fme_iac_compute expands the fourth power into correlations of x, x² and x³ and evaluates them with
// transforms of a little over 2N, O(N log N), in the autocorrelation set when that is made for N and
// otherwise in arrays of its own; 0 when those cannot be made. field may be fme_acf_work.
// fme_iac_direct evaluates the double sum as written, O(N²).
int fme_iac_compute(const fme_complex* field, double* acf, int N);
// The field in time at N samples from m shear-grid values b, as fme_to_time with length N gives it,
// through transforms of the autocorrelation set's length (which must be made for N, with m <= N).
// 0 when it is not.
int fme_acf_to_time(const fme_complex* b, int m, fme_complex* out, int N);
void fme_iac_direct(const fme_complex* field, double* acf, int N);
