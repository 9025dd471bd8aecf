// The collinear interferometric autocorrelation.
//
// For lags k = 0 ... N the autocorrelation is the sum over all times of (x_j + x_{j-k})⁴ with x zero
// outside 0 ... N-1. Expanding the fourth power,
//   (a + b)⁴ = a⁴ + b⁴ + 4a³b + 6a²b² + 4ab³,
// each term summed over j is either Σx⁴ (the first two) or a linear correlation of x, x² and x³ at
// lag ±k. With X, X2, X3 the transforms of x, x², x³ zero-padded to a length L >= 2N (so that no lag
// up to N wraps around),
//   4·(c_{x³,x}(k) + c_{x³,x}(-k)) + 6·c_{x²,x²}(k)  <->  8·Re(X3·conj X) + 6·|X2|²,
// a real, even spectrum: one inverse transform gives all lags. x and x³ share one complex transform
// (z = x + i·x³, whence 8·Re(X3·conj X) = 4·Im(Z_k·Z_{L-k})), x² takes a real one, and the inverse is
// a real one, all of a length with small prime factors only. The engine's autocorrelation length N
// itself often has a large prime factor, on which a transform is many times slower.

#include <fftw3.h>

#include <cstring>
#include <initializer_list>

#include "fme_recons.h"

namespace {


// Buffers and plans kept between runs and remade only when the length changes, so that a live
// acquisition allocates nothing per update.
struct IacScratch {
  int n = 0;
  int len = 0;
  fftw_complex* z = nullptr;  // L: x + i·x³
  fftw_complex* zf = nullptr; // L: its transform
  double* r = nullptr;        // L: x², later the inverse transform
  fftw_complex* rf = nullptr; // L/2+1: transform of x², then the combined spectrum
  fftw_plan plan_z = nullptr, plan_r = nullptr, plan_inv = nullptr;

  bool ensure(int N) {
    if (N == n) return true;
    release();
    const int L = fme_iac_transform_length(N);
    const std::size_t ul = static_cast<std::size_t>(L);
    z = fftw_alloc_complex(ul);
    zf = fftw_alloc_complex(ul);
    r = fftw_alloc_real(ul);
    rf = fftw_alloc_complex(ul / 2 + 1);
    if (z && zf && r && rf) {
      plan_z = fftw_plan_dft_1d(L, z, zf, FFTW_FORWARD, FFTW_ESTIMATE);
      plan_r = fftw_plan_dft_r2c_1d(L, r, rf, FFTW_ESTIMATE);
      plan_inv = fftw_plan_dft_c2r_1d(L, rf, r, FFTW_ESTIMATE);
    }
    if (!plan_z || !plan_r || !plan_inv) {
      release();
      return false;
    }
    n = N;
    len = L;
    return true;
  }
  void release() {
    for (fftw_plan* p : {&plan_z, &plan_r, &plan_inv}) {
      if (*p) fftw_destroy_plan(*p);
      *p = nullptr;
    }
    fftw_free(z);
    fftw_free(zf);
    fftw_free(r);
    fftw_free(rf);
    z = zf = rf = nullptr;
    r = nullptr;
    n = len = 0;
  }
  ~IacScratch() { release(); }
};

IacScratch scratch;

}  // namespace

int fme_iac_transform_length(int N) {
  // The smallest length >= 2N whose prime factors are 2, 3, 5 and 7.
  for (long long m = 2LL * N;; ++m) {
    long long r = m;
    for (int p : {2, 3, 5, 7})
      while (r % p == 0) r /= p;
    if (r == 1) return static_cast<int>(m);
  }
}

int fme_iac_compute(const fme_complex* field, double* acf, int N) {
  if (!field || !acf || N <= 0) return 1;
  if (!scratch.ensure(N)) return 0;
  const int L = scratch.len;
  const std::size_t pad = static_cast<std::size_t>(L - N);
  double s4 = 0;
  for (int j = 0; j < N; ++j) {
    const double x = field[j][0], x2 = x * x;
    scratch.z[j][0] = x;
    scratch.z[j][1] = x2 * x;
    scratch.r[j] = x2;
    s4 += x2 * x2;
  }
  std::memset(scratch.z + N, 0, sizeof(fftw_complex) * pad);
  std::memset(scratch.r + N, 0, sizeof(double) * pad);
  fftw_execute(scratch.plan_z);
  fftw_execute(scratch.plan_r);

  const fftw_complex* Z = scratch.zf;
  fftw_complex* q = scratch.rf;
  for (int k = 0; k <= L / 2; ++k) {
    const int mk = k == 0 ? 0 : L - k;
    // Im(Z_k · Z_{L-k})
    const double im = Z[k][0] * Z[mk][1] + Z[k][1] * Z[mk][0];
    const double br = q[k][0], bi = q[k][1];
    q[k][0] = 4 * im + 6 * (br * br + bi * bi);
    q[k][1] = 0;
  }
  fftw_execute(scratch.plan_inv);

  // r[0 ... N] holds the correlations at lags 0 ... N times L, mirrored about the middle.
  const double inv = 1.0 / L;
  for (int k = 0; k <= N; ++k) acf[N + k] = 2 * s4 + scratch.r[k] * inv;
  for (int k = 1; k <= N; ++k) acf[N - k] = acf[N + k];
  return 1;
}

void fme_iac_direct(const fme_complex* field, double* acf, int N) {
  if (!field || !acf || N <= 0) return;
  auto x = [field](int j) { return field[j][0]; };
  auto p4 = [](double v) { return v * v * v * v; };
  double s = 0;
  for (int j = 0; j < N; ++j) s += p4(2 * x(j));
  acf[N] = s;
  for (int k = 1; k <= N; ++k) {
    double sum = 0;
    for (int j = 0; j < k; ++j) sum += p4(x(j));
    for (int j = N - k; j < N; ++j) sum += p4(x(j));
    for (int j = k; j < N; ++j) sum += p4(x(j) + x(j - k));
    acf[N + k] = sum;
    acf[N - k] = sum;
  }
}
