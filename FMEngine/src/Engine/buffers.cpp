// The three FFT work buffer sets. A set is made for its lengths and kept until a length changes;
// a new set is built completely before the old one is released, so a failed allocation leaves the
// old set usable.

#include <cstddef>
#include <initializer_list>
#include <limits>

#include "fme_internal.h"

// Main set arrays, owned by this file from a successful fme_alloc_main_set until fme_free_main_set
// releases them; each is null while no main set exists.
double* fme_work_real = nullptr;
fme_complex* fme_work_a = nullptr;
fme_complex* fme_work_b = nullptr;
double* fme_ref_hc = nullptr;
double* fme_ref_fourier = nullptr;
double* fme_ref_phase_diffs = nullptr;
double* fme_sig_hc = nullptr;
double* fme_sig_fourier = nullptr;
double* fme_sig_phase_diffs = nullptr;
double* fme_cplx_amplitude = nullptr;
double* fme_cplx_phase = nullptr;
double* fme_spectral_intensity = nullptr;
double* fme_spectral_phase = nullptr;
double* fme_time_intensity = nullptr;
double* fme_time_phase = nullptr;
double* fme_time_tl_intensity = nullptr;

// fme_acf_work is allocated as complex values, but the autocorrelation real plans use it as
// doubles, so it holds twice the transform length in doubles.
fme_complex* fme_acf_work = nullptr;
double* fme_acf = nullptr;
fme_complex* fme_acf_z = nullptr;
fme_complex* fme_acf_zf = nullptr;
double* fme_acf_r = nullptr;
fme_complex* fme_acf_rf = nullptr;
fme_complex* fme_acf_chirp = nullptr;
fme_complex* fme_acf_chirp_f = nullptr;
// Zeroed on every fme_alloc_acf_set call that gets past the unchanged-N check, whether or not the
// call succeeds, and by fme_free_acf_set.
int fme_acf_chirp_n = 0;
int fme_acf_chirp_m = 0;

double* fme_refs_real = nullptr;
fme_complex* fme_refs_a = nullptr;
fme_complex* fme_refs_b = nullptr;
double* fme_refs_power = nullptr;
double* fme_refs_hc = nullptr;

// Each plan belongs to the set whose arrays it was made on and is destroyed together with that
// set.
fftw_plan fme_plan_real_fwd = nullptr;
fftw_plan fme_plan_real_bwd = nullptr;
fftw_plan fme_plan_cplx_fwd = nullptr;
fftw_plan fme_plan_cplx_bwd = nullptr;
fftw_plan fme_plan_coarse_bwd = nullptr;
fftw_plan fme_acf_plan_real_fwd = nullptr;
fftw_plan fme_acf_plan_real_bwd = nullptr;
fftw_plan fme_acf_plan_cplx_fwd = nullptr;
fftw_plan fme_acf_plan_cplx_bwd = nullptr;
fftw_plan fme_acf_plan_r2c = nullptr;
fftw_plan fme_acf_plan_c2r = nullptr;
fftw_plan fme_refs_plan_real_fwd = nullptr;
fftw_plan fme_refs_plan_cplx_bwd = nullptr;

namespace {

// Lengths of the current main set, 0 while none exists; an allocation with equal lengths returns
// at once and builds nothing.
int main_n = 0;
int main_m = 0;
// The requested N, as distinct from the transform length derived from it. For example, N = 101
// gives 2N = 202, which has the prime factor 101, so the transform length is 210 = 2·3·5·7.
int acf_n = 0;
int acf_len = 0;       // transform length of the autocorrelation set
int acf_capacity = 0;  // the length its arrays were made for
int refs_n = 0;

// Estimate planning never touches the arrays; the input is preserved so that a transform never
// destroys what a step still needs (FFTW may otherwise overwrite the input of a backward real
// transform).
constexpr unsigned kPlanFlags = FFTW_ESTIMATE | FFTW_PRESERVE_INPUT;

// Guard against lengths whose byte counts do not fit: every array is at most a few times the
// length, so this leaves ample room.
constexpr int kMaxLength = std::numeric_limits<int>::max() / 64;

// Collects what a new set allocates so that a failure releases exactly that.
class Builder {
 public:
  // Unless commit() was called, destroys every plan and frees every array recorded so far; a
  // partly built set thus leaves nothing behind.
  ~Builder() {
    if (committed_) return;
    for (int i = 0; i < n_plans_; ++i) fftw_destroy_plan(plans_[i]);
    for (int i = 0; i < n_arrays_; ++i) fftw_free(arrays_[i]);
  }
  bool failed() const { return failed_; }
  // Hands ownership to the caller; after this the destructor frees nothing, so the caller must
  // store every pointer it was given.
  void commit() { committed_ = true; }

  // A failed allocation only sets the flag and returns null, so the caller can request all arrays
  // first and check failed() once.
  double* reals(std::size_t count) { return static_cast<double*>(keep(fftw_alloc_real(count))); }
  fme_complex* complexes(std::size_t count) {
    return reinterpret_cast<fme_complex*>(keep(fftw_alloc_complex(count)));
  }
  // A null plan sets the flag but earlier plans stay recorded and are destroyed with the arrays.
  fftw_plan plan(fftw_plan p) {
    if (!p) {
      failed_ = true;
      return nullptr;
    }
    plans_[n_plans_++] = p;
    return p;
  }

 private:
  void* keep(void* p) {
    if (!p) {
      failed_ = true;
      return nullptr;
    }
    arrays_[n_arrays_++] = p;
    return p;
  }
  // The largest set here records 16 arrays and 6 plans, within these capacities.
  fftw_plan plans_[8] = {};
  void* arrays_[24] = {};
  int n_plans_ = 0;
  int n_arrays_ = 0;
  bool failed_ = false;
  bool committed_ = false;
};

// Frees and nulls, so releasing an already empty set does nothing and a second release cannot free
// twice.
template <typename T>
void release(T*& p) {
  if (p) fftw_free(p);
  p = nullptr;
}

void release(fftw_plan& p) {
  if (p) fftw_destroy_plan(p);
  p = nullptr;
}

}  // namespace

// Each size reads 0 while its set does not exist.
int fme_spec_size() { return main_n; }
int fme_coarse_size() { return main_m; }
int fme_acf_size() { return acf_n; }
int fme_refs_size() { return refs_n; }

// Returns 1 when the set for (n, m) exists afterwards and 0 otherwise; on 0 the previous set and
// its sizes stay in place.
int fme_alloc_main_set(int n, int m) {
  if (!fme_initialized || n <= 1 || m <= 1 || n > kMaxLength || m > kMaxLength) return 0;
  if (n == main_n && m == main_m) return 1;
  const std::size_t un = static_cast<std::size_t>(n), um = static_cast<std::size_t>(m);
  Builder b;
  double* work_real = b.reals(un);
  fme_complex* work_a = b.complexes(un);
  fme_complex* work_b = b.complexes(un);
  double* ref_hc = b.reals(un);
  // The spectrum of n real samples has n/2 + 1 values; for example, n = 8 gives 5.
  double* ref_fourier = b.reals(un / 2 + 1);
  double* ref_phase_diffs = b.reals(un);
  double* sig_hc = b.reals(un);
  double* sig_fourier = b.reals(un / 2 + 1);
  double* sig_phase_diffs = b.reals(un);
  double* cplx_amplitude = b.reals(um);
  double* cplx_phase = b.reals(um);
  double* spectral_intensity = b.reals(un);
  double* spectral_phase = b.reals(un);
  double* time_intensity = b.reals(un);
  double* time_phase = b.reals(un);
  double* time_tl_intensity = b.reals(un);
  // The plans below are made only once every array exists, so no plan is made on a null array.
  if (b.failed()) return 0;
  // The coarse transform works within the complex work arrays, which are at least m long.
  fftw_plan real_fwd = b.plan(fftw_plan_r2r_1d(n, work_real, sig_hc, FFTW_R2HC, kPlanFlags));
  fftw_plan real_bwd = b.plan(fftw_plan_r2r_1d(n, sig_hc, work_real, FFTW_HC2R, kPlanFlags));
  fftw_plan cplx_fwd = b.plan(fftw_plan_dft_1d(n, work_a, work_b, FFTW_FORWARD, kPlanFlags));
  fftw_plan cplx_bwd = b.plan(fftw_plan_dft_1d(n, work_a, work_b, FFTW_BACKWARD, kPlanFlags));
  fftw_plan coarse_bwd = b.plan(fftw_plan_dft_1d(m, work_a, work_b, FFTW_BACKWARD, kPlanFlags));
  if (b.failed()) return 0;
  b.commit();

  // The old set is released only now, after the new one is complete. This call also zeroes main_n
  // and main_m, so the new lengths must be stored after it.
  fme_free_main_set();
  fme_work_real = work_real;
  fme_work_a = work_a;
  fme_work_b = work_b;
  fme_ref_hc = ref_hc;
  fme_ref_fourier = ref_fourier;
  fme_ref_phase_diffs = ref_phase_diffs;
  fme_sig_hc = sig_hc;
  fme_sig_fourier = sig_fourier;
  fme_sig_phase_diffs = sig_phase_diffs;
  fme_cplx_amplitude = cplx_amplitude;
  fme_cplx_phase = cplx_phase;
  fme_spectral_intensity = spectral_intensity;
  fme_spectral_phase = spectral_phase;
  fme_time_intensity = time_intensity;
  fme_time_phase = time_phase;
  fme_time_tl_intensity = time_tl_intensity;
  fme_plan_real_fwd = real_fwd;
  fme_plan_real_bwd = real_bwd;
  fme_plan_cplx_fwd = cplx_fwd;
  fme_plan_cplx_bwd = cplx_bwd;
  fme_plan_coarse_bwd = coarse_bwd;
  main_n = n;
  main_m = m;
  return 1;
}

int fme_acf_transform_length() { return acf_len; }

// Counts upward from n and strips the factors 2, 3, 5 and 7; the first m reduced to 1 is returned.
// For example, 11 gives 12, 202 gives 210, and 1 gives 1.
int fme_fast_length(long long n) {
  if (n <= 0) return 0;
  for (long long m = n;; ++m) {
    if (m > std::numeric_limits<int>::max()) return 0;
    long long r = m;
    for (int p : {2, 3, 5, 7})
      while (r % p == 0) r /= p;
    if (r == 1) return static_cast<int>(m);
  }
}

// The doubling is done in long long so that n near the int limit cannot overflow.
int fme_acf_length_for(int n) { return n <= 0 ? 0 : fme_fast_length(2LL * n); }

namespace {

// The autocorrelation set's plans for transform length `len` on its current arrays.
bool plan_acf(Builder& b, int len, fftw_plan* plans) {
  // The plans are made on whatever arrays the globals hold when this is called, so the caller must
  // install the arrays that the plans will run on first.
  double* work_real = reinterpret_cast<double*>(fme_acf_work);
  plans[0] = b.plan(fftw_plan_r2r_1d(len, fme_acf, work_real, FFTW_R2HC, kPlanFlags));
  plans[1] = b.plan(fftw_plan_r2r_1d(len, work_real, fme_acf, FFTW_HC2R, kPlanFlags));
  plans[2] = b.plan(fftw_plan_dft_1d(len, fme_acf_z, fme_acf_zf, FFTW_FORWARD, kPlanFlags));
  plans[3] = b.plan(fftw_plan_dft_1d(len, fme_acf_zf, fme_acf_z, FFTW_BACKWARD, kPlanFlags));
  plans[4] = b.plan(fftw_plan_dft_r2c_1d(len, fme_acf_r, fme_acf_rf, kPlanFlags));
  // The complex-to-real transform may overwrite its input, which is scratch.
  plans[5] = b.plan(fftw_plan_dft_c2r_1d(len, fme_acf_rf, fme_acf_r, FFTW_ESTIMATE));
  // Plans made before a failure stay in the Builder and are destroyed with it unless the caller
  // commits.
  return !b.failed();
}

// Plans must go before the arrays they were made on are freed.
void release_acf_plans() {
  release(fme_acf_plan_real_fwd);
  release(fme_acf_plan_real_bwd);
  release(fme_acf_plan_cplx_fwd);
  release(fme_acf_plan_cplx_bwd);
  release(fme_acf_plan_r2c);
  release(fme_acf_plan_c2r);
}

void release_acf_arrays() {
  release(fme_acf_work);
  release(fme_acf);
  release(fme_acf_z);
  release(fme_acf_zf);
  release(fme_acf_r);
  release(fme_acf_rf);
  release(fme_acf_chirp);
  release(fme_acf_chirp_f);
}

}  // namespace

// Returns 1 when the set for n exists afterwards and 0 otherwise. acf_n and acf_len change only on
// success.
int fme_alloc_acf_set(int n) {
  // The bound of kMaxLength / 2 keeps 2n within kMaxLength.
  if (!fme_initialized || n <= 1 || n > kMaxLength / 2) return 0;
  if (n == acf_n) return 1;
  const int len = fme_acf_length_for(n);
  fme_acf_chirp_n = fme_acf_chirp_m = 0;
  if (len <= 0 || len > kMaxLength) return 0;
  // A different N with the same transform length needs neither arrays nor plans; for example, N =
  // 102 gives 204, which rounds up to the 210 already in use for N = 101.
  if (len == acf_len) {
    acf_n = n;
    return 1;
  }
  // The arrays only grow. After growing to 210, a later N = 60 (length 120) keeps the 210-long
  // arrays and only replans.
  if (len > acf_capacity) {
    // New arrays for the longer transforms; the old set stays until all of them exist.
    const std::size_t ul = static_cast<std::size_t>(len);
    Builder b;
    fme_complex* work = b.complexes(ul);
    double* acf = b.reals(ul + 1);
    fme_complex* z = b.complexes(ul);
    fme_complex* zf = b.complexes(ul);
    double* r = b.reals(ul);
    fme_complex* rf = b.complexes(ul / 2 + 1);
    fme_complex* chirp = b.complexes(ul);
    fme_complex* chirp_f = b.complexes(ul);
    if (b.failed()) return 0;
    // Plan on the new arrays: swap them in, and back out again should planning fail.
    fme_complex* old_arrays[] = {fme_acf_work, fme_acf_z, fme_acf_zf, fme_acf_rf, fme_acf_chirp, fme_acf_chirp_f};
    double* old_reals[] = {fme_acf, fme_acf_r};
    fme_acf_work = work, fme_acf = acf, fme_acf_z = z, fme_acf_zf = zf, fme_acf_r = r, fme_acf_rf = rf;
    fme_acf_chirp = chirp, fme_acf_chirp_f = chirp_f;
    fftw_plan plans[6] = {};
    if (!plan_acf(b, len, plans)) {
      fme_acf_work = old_arrays[0], fme_acf_z = old_arrays[1], fme_acf_zf = old_arrays[2];
      fme_acf_rf = old_arrays[3], fme_acf_chirp = old_arrays[4], fme_acf_chirp_f = old_arrays[5];
      fme_acf = old_reals[0], fme_acf_r = old_reals[1];
      return 0;
    }
    b.commit();
    // The old plans are destroyed before their arrays are freed, and the new plans are installed
    // after.
    release_acf_plans();
    for (fme_complex* p : old_arrays) fftw_free(p);
    for (double* p : old_reals) fftw_free(p);
    fme_acf_plan_real_fwd = plans[0], fme_acf_plan_real_bwd = plans[1];
    fme_acf_plan_cplx_fwd = plans[2], fme_acf_plan_cplx_bwd = plans[3];
    fme_acf_plan_r2c = plans[4], fme_acf_plan_c2r = plans[5];
    // Capacity is recorded only on success, so a failed grow leaves the old capacity matching the
    // restored arrays.
    acf_capacity = len;
  } else {
    // The arrays are long enough: new plans only.
    Builder b;
    fftw_plan plans[6] = {};
    if (!plan_acf(b, len, plans)) return 0;
    b.commit();
    release_acf_plans();
    fme_acf_plan_real_fwd = plans[0], fme_acf_plan_real_bwd = plans[1];
    fme_acf_plan_cplx_fwd = plans[2], fme_acf_plan_cplx_bwd = plans[3];
    fme_acf_plan_r2c = plans[4], fme_acf_plan_c2r = plans[5];
  }
  acf_n = n;
  acf_len = len;
  return 1;
}

// Built in the same order as the main set: all arrays, then the plans, then commit, and only then
// the old set is released. A failure therefore keeps the previous reference set.
int fme_alloc_refs_set(int n) {
  if (!fme_initialized || n <= 1 || n > kMaxLength) return 0;
  if (n == refs_n) return 1;
  const std::size_t un = static_cast<std::size_t>(n);
  Builder b;
  double* real = b.reals(un);
  fme_complex* a = b.complexes(un);
  fme_complex* bb = b.complexes(un);
  double* power = b.reals(un / 2 + 1);
  double* hc = b.reals(un);
  if (b.failed()) return 0;
  fftw_plan real_fwd = b.plan(fftw_plan_r2r_1d(n, real, hc, FFTW_R2HC, kPlanFlags));
  fftw_plan cplx_bwd = b.plan(fftw_plan_dft_1d(n, a, bb, FFTW_BACKWARD, kPlanFlags));
  if (b.failed()) return 0;
  b.commit();

  // This call zeroes refs_n, so the new size is stored after it.
  fme_free_refs_set();
  fme_refs_real = real;
  fme_refs_a = a;
  fme_refs_b = bb;
  fme_refs_power = power;
  fme_refs_hc = hc;
  fme_refs_plan_real_fwd = real_fwd;
  fme_refs_plan_cplx_bwd = cplx_bwd;
  refs_n = n;
  return 1;
}

// Plans are destroyed before the arrays they were made on. Resetting the sizes to 0 makes the next
// allocation build a new set even for the same lengths.
void fme_free_main_set() {
  release(fme_plan_real_fwd);
  release(fme_plan_real_bwd);
  release(fme_plan_cplx_fwd);
  release(fme_plan_cplx_bwd);
  release(fme_plan_coarse_bwd);
  release(fme_work_real);
  release(fme_work_a);
  release(fme_work_b);
  release(fme_ref_hc);
  release(fme_ref_fourier);
  release(fme_ref_phase_diffs);
  release(fme_sig_hc);
  release(fme_sig_fourier);
  release(fme_sig_phase_diffs);
  release(fme_cplx_amplitude);
  release(fme_cplx_phase);
  release(fme_spectral_intensity);
  release(fme_spectral_phase);
  release(fme_time_intensity);
  release(fme_time_phase);
  release(fme_time_tl_intensity);
  main_n = 0;
  main_m = 0;
}

// Capacity goes back to 0, so the next allocation builds new arrays rather than replanning on
// freed ones.
void fme_free_acf_set() {
  release_acf_plans();
  release_acf_arrays();
  acf_n = 0;
  acf_len = 0;
  acf_capacity = 0;
  fme_acf_chirp_n = fme_acf_chirp_m = 0;
}

void fme_free_refs_set() {
  release(fme_refs_plan_real_fwd);
  release(fme_refs_plan_cplx_bwd);
  release(fme_refs_real);
  release(fme_refs_a);
  release(fme_refs_b);
  release(fme_refs_power);
  release(fme_refs_hc);
  refs_n = 0;
}

// Runs the plan on the arrays passed in through FFTW's new-array interface; the arrays must be
// aligned like the arrays the plan was made on.
void fme_fft_real(fftw_plan plan, const double* in, double* out) {
  // The plans preserve their input, so FFTW's non-const signature does not write through `in`.
  fftw_execute_r2r(plan, const_cast<double*>(in), out);
}

// Used with the complex plans made with kPlanFlags, which preserve their input.
void fme_fft_cplx(fftw_plan plan, const fme_complex* in, fme_complex* out) {
  fftw_execute_dft(plan, const_cast<fftw_complex*>(in), out);
}
