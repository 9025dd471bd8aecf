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

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <numbers>

#include "fme_recons.h"

namespace {

// The transforms' arrays and plans: the autocorrelation set's when it is made for N, else arrays of
// this call's own (a direct caller without the engine's set).
struct IacScratch {
  int len = 0;
  fftw_complex* z = nullptr;   // L: x + i·x³
  fftw_complex* zf = nullptr;  // L: its transform
  double* r = nullptr;         // L: x², later the inverse transform
  fftw_complex* rf = nullptr;  // L/2+1: transform of x², then the combined spectrum
  fftw_plan plan_z = nullptr, plan_r = nullptr, plan_inv = nullptr;
  bool owned = false;

  bool borrow(int N) {
    if (fme_acf_size() != N || fme_acf_transform_length() <= 0) return false;
    len = fme_acf_transform_length();
    z = fme_acf_z;
    zf = fme_acf_zf;
    r = fme_acf_r;
    rf = fme_acf_rf;
    plan_z = fme_acf_plan_cplx_fwd;
    plan_r = fme_acf_plan_r2c;
    plan_inv = fme_acf_plan_c2r;
    return true;
  }
  bool make(int N) {
    owned = true;
    len = fme_acf_length_for(N);
    if (len <= 0) return false;
    const std::size_t ul = static_cast<std::size_t>(len);
    z = fftw_alloc_complex(ul);
    zf = fftw_alloc_complex(ul);
    r = fftw_alloc_real(ul);
    rf = fftw_alloc_complex(ul / 2 + 1);
    if (!z || !zf || !r || !rf) return false;
    plan_z = fftw_plan_dft_1d(len, z, zf, FFTW_FORWARD, FFTW_ESTIMATE);
    plan_r = fftw_plan_dft_r2c_1d(len, r, rf, FFTW_ESTIMATE);
    plan_inv = fftw_plan_dft_c2r_1d(len, rf, r, FFTW_ESTIMATE);
    return plan_z && plan_r && plan_inv;
  }
  ~IacScratch() {
    if (!owned) return;
    for (fftw_plan p : {plan_z, plan_r, plan_inv})
      if (p) fftw_destroy_plan(p);
    fftw_free(z);
    fftw_free(zf);
    fftw_free(r);
    fftw_free(rf);
  }
};

}  // namespace

int fme_iac_compute(const fme_complex* field, double* acf, int N) {
  if (!field || !acf || N <= 0) return 1;
  IacScratch scratch;
  if (!scratch.borrow(N) && !scratch.make(N)) return 0;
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
  fftw_execute_dft(scratch.plan_z, scratch.z, scratch.zf);
  fftw_execute_dft_r2c(scratch.plan_r, scratch.r, scratch.rf);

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
  fftw_execute_dft_c2r(scratch.plan_inv, scratch.rf, scratch.r);

  // r[0 ... N] holds the correlations at lags 0 ... N times L, mirrored about the middle.
  const double inv = 1.0 / L;
  for (int k = 0; k <= N; ++k) acf[N + k] = 2 * s4 + scratch.r[k] * inv;
  for (int k = 1; k <= N; ++k) acf[N - k] = acf[N + k];
  return 1;
}

// The field at N times from m shear-grid values: with u = t - h (h = m/2) the grid point's offset
// from the grid's middle, W = exp(2πi/N) and s = N/2, fme_to_time of length N gives
//   out[i] = Σ_u b[u+h]·W^(u·(i+s)),  i = 0 ... N-1.
// Writing u·i = (u² + i² - (i-u)²)/2 turns the sum into a convolution with the chirp
// c(k) = exp(iπk²/N) (Bluestein's algorithm):
//   out[i] = c(i) · Σ_v a_v · conj(c(i - v + h)),  a_v = b[v]·W^(u·s)·c(u), u = v - h,
// which circular transforms of any length L >= N + m - 1 evaluate exactly; the set's length is
// one of small prime factors. c(k) has period 2N in k, so its phase is taken from k² mod 2N.
namespace {

double chirp_phase(long long k, long long N) {
  const long long period = 2 * N;
  long long kk = k % period;
  if (kk < 0) kk += period;
  return std::numbers::pi * static_cast<double>((kk * kk) % period) / static_cast<double>(N);
}

}  // namespace

int fme_acf_to_time(const fme_complex* b, int m, fme_complex* out, int N) {
  const int L = fme_acf_transform_length();
  if (!b || !out || m <= 0 || N <= 1 || fme_acf_size() != N || L < N + m - 1) return 0;
  const int h = m / 2;
  const std::size_t ul = static_cast<std::size_t>(L);
  if (fme_acf_chirp_n != N || fme_acf_chirp_m != m) {
    // The chirp at the output times, and the transform of the filter conj(c(t + h)) over the
    // differences t = i - v from 1 - m to N - 1, laid out modulo L for the circular convolution.
    for (int i = 0; i < N; ++i) {
      const double ph = chirp_phase(i, N);
      fme_acf_chirp[i][0] = std::cos(ph);
      fme_acf_chirp[i][1] = std::sin(ph);
    }
    std::memset(fme_acf_z, 0, sizeof(fme_complex) * ul);
    for (long long t = 1 - m; t <= N - 1; ++t) {
      const double ph = chirp_phase(t + h, N);
      const long long at = t < 0 ? t + L : t;
      fme_acf_z[at][0] = std::cos(ph) / L;  // the inverse transform's 1/L goes in here
      fme_acf_z[at][1] = -std::sin(ph) / L;
    }
    fftw_execute_dft(fme_acf_plan_cplx_fwd, fme_acf_z, fme_acf_chirp_f);
    fme_acf_chirp_n = N;
    fme_acf_chirp_m = m;
  }
  const long long s = N / 2;
  std::memset(fme_acf_z, 0, sizeof(fme_complex) * ul);
  for (int v = 0; v < m; ++v) {
    const long long u = v - h;
    // W^(u·s)·c(u), one phase: 2π·(u·s mod N)/N + π·(u² mod 2N)/N.
    long long us = (u * s) % N;
    if (us < 0) us += N;
    const double ph = 2 * std::numbers::pi * static_cast<double>(us) / N + chirp_phase(u, N);
    const double c = std::cos(ph), sn = std::sin(ph);
    fme_acf_z[v][0] = b[v][0] * c - b[v][1] * sn;
    fme_acf_z[v][1] = b[v][0] * sn + b[v][1] * c;
  }
  fftw_execute_dft(fme_acf_plan_cplx_fwd, fme_acf_z, fme_acf_zf);
  for (int k = 0; k < L; ++k) {
    const double ar = fme_acf_zf[k][0], ai = fme_acf_zf[k][1];
    const double gr = fme_acf_chirp_f[k][0], gi = fme_acf_chirp_f[k][1];
    fme_acf_zf[k][0] = ar * gr - ai * gi;
    fme_acf_zf[k][1] = ar * gi + ai * gr;
  }
  fftw_execute_dft(fme_acf_plan_cplx_bwd, fme_acf_zf, fme_acf_z);
  for (int i = 0; i < N; ++i) {
    const double zr = fme_acf_z[i][0], zi = fme_acf_z[i][1];
    const double cr = fme_acf_chirp[i][0], ci = fme_acf_chirp[i][1];
    out[i][0] = zr * cr - zi * ci;
    out[i][1] = zr * ci + zi * cr;
  }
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
