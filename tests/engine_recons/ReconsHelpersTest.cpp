#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fme_recons.h"

namespace {

TEST(ConcatPhase, SumsMidIntervalDifferencesWithTheSignOfTheShear) {
  // Constant differences c give t·c with a positive shear and -t·c with a negative one, the first
  // increment included.
  const int k = 4, n = 20;
  std::vector<double> d(n, 0.5), out(n / k, 99.0);
  fme_concat_phase(d.data(), out.data(), k, k / 2, 1, n);
  for (int t = 0; t < n / k; ++t) EXPECT_DOUBLE_EQ(out[t], 0.5 * t);
  fme_concat_phase(d.data(), out.data(), k, k / 2, 0, n);
  for (int t = 0; t < n / k; ++t) EXPECT_DOUBLE_EQ(out[t], -0.5 * t);

  // The differences are read at j_t = k - h + t·k: the middle of each interval.
  std::vector<double> ramp(n);
  for (int i = 0; i < n; ++i) ramp[i] = i;
  fme_concat_phase(ramp.data(), out.data(), k, k / 2, 1, n);
  EXPECT_DOUBLE_EQ(out[1], 2);
  EXPECT_DOUBLE_EQ(out[2], 2 + 6);
  EXPECT_DOUBLE_EQ(out[4], 2 + 6 + 10 + 14);
}

TEST(Lowpass, KeepsLowComponentsAndLeavesTheSpectrumAloneWhenTheCutIsAtNyquist) {
  const int n = 16;
  std::vector<double> hc(n);
  for (int i = 0; i < n; ++i) hc[i] = i + 1;
  std::vector<double> out = hc;
  fme_lowpass(hc.data(), out.data(), 3, n);
  for (int i = 0; i < n; ++i) {
    const bool kept = i <= 3 || i >= n - 3;
    EXPECT_EQ(out[i], kept ? hc[i] : 0.0) << i;
  }
  std::vector<double> same = hc;
  fme_lowpass(same.data(), same.data(), n / 2, n);
  EXPECT_EQ(same, hc);
}

TEST(Rotate, LeftAndRightByAnyAmount) {
  struct Case { int k; int count; };
  for (const Case c : {Case{3, 10}, Case{-3, 10}, Case{7, 10}, Case{13, 10}, Case{-17, 11}, Case{5, 11}}) {
    std::vector<double> a(c.count), scratch(c.count);
    for (int i = 0; i < c.count; ++i) a[i] = i;
    fme_rotate_real(a.data(), scratch.data(), c.k, c.count);
    const int left = ((c.k % c.count) + c.count) % c.count;
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(a[i], (i + left) % c.count) << c.k << " " << c.count;
  }
  std::vector<double> a = {1, 2, 3, 4}, s(4);
  fme_rotate_real(a.data(), s.data(), 8, 4);  // a multiple of the count: nothing moves
  EXPECT_EQ(a, (std::vector<double>{1, 2, 3, 4}));
}

TEST(LevelIndicesAndCrossings, HalfMaximumOfASampledPeak) {
  const std::vector<double> a = {0, 0.1, 0.4, 0.8, 1.0, 0.6, 0.2, 0};
  int first = 0, last = 0;
  fme_level_indices(a.data(), 0, 7, 0.5, &first, &last);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(last, 5);
  double x1 = 0, x2 = 0;
  fme_level_crossings(a.data(), 0.5, first, last, &x1, &x2, 8);
  EXPECT_DOUBLE_EQ(x1, 2.25);
  EXPECT_DOUBLE_EQ(x2, 5.25);
  // A level never exceeded gives the middle of the interval.
  fme_level_indices(a.data(), 0, 7, 2.0, &first, &last);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(last, 3);
}

TEST(HcProduct, MatchesTheComplexProductOfTheSpectra) {
  for (int n : {8, 9}) {
    std::vector<double> a(n), b(n), out(n);
    for (int i = 0; i < n; ++i) {
      a[i] = std::sin(i + 1.0);
      b[i] = std::cos(2.0 * i);
    }
    auto at = [n](const std::vector<double>& h, int k) {
      if (k == 0 || 2 * k == n) return std::pair<double, double>(h[k], 0.0);
      return std::pair<double, double>(h[k], h[n - k]);
    };
    fme_hc_product(a.data(), 0, b.data(), 1, out.data(), n);
    for (int k = 0; k <= n / 2; ++k) {
      auto [ar, ai] = at(a, k);
      auto [br, bi] = at(b, k);
      bi = -bi;
      auto [orr, oi] = at(out, k);
      EXPECT_NEAR(orr, ar * br - ai * bi, 1e-12) << n << " " << k;
      if (k != 0 && 2 * k != n) {
        EXPECT_NEAR(oi, ar * bi + ai * br, 1e-12);
      }
    }
  }
}

class IacTest : public ::testing::TestWithParam<int> {};

TEST_P(IacTest, TransformEvaluationAgreesWithTheDirectSum) {
  const int N = GetParam();
  std::mt19937 gen(N);
  std::uniform_real_distribution<double> u(-1, 1);
  // A chirped carrier under a Gaussian envelope, plus some noise so that no symmetry helps.
  std::vector<double> field(2 * N);
  for (int j = 0; j < N; ++j) {
    const double t = (j - N / 2.0) / (N / 8.0);
    const double env = std::exp(-t * t);
    field[2 * j] = env * std::cos(0.7 * j + 0.002 * j * j) + 0.05 * u(gen);
    field[2 * j + 1] = u(gen);  // the imaginary parts play no role
  }
  std::vector<double> direct(2 * N + 1), fast(2 * N + 1);
  fme_iac_direct(reinterpret_cast<const fme_complex*>(field.data()), direct.data(), N);
  ASSERT_EQ(fme_iac_compute(reinterpret_cast<const fme_complex*>(field.data()), fast.data(), N), 1);

  double peak = 0;
  for (double v : direct) peak = std::max(peak, std::fabs(v));
  double worst = 0;
  for (int i = 0; i <= 2 * N; ++i) worst = std::max(worst, std::fabs(fast[i] - direct[i]));
  EXPECT_LE(worst, 1e-9 * peak);
  // The trace has its peak at zero lag, sixteen times Σx⁴, and twice Σx⁴ at the ends.
  double s4 = 0;
  for (int j = 0; j < N; ++j) s4 += std::pow(field[2 * j], 4);
  EXPECT_NEAR(fast[N], 16 * s4, 1e-9 * peak);
  EXPECT_NEAR(fast[0], 2 * s4, 1e-9 * peak);
  EXPECT_NEAR(fast[2 * N], 2 * s4, 1e-9 * peak);
}

INSTANTIATE_TEST_SUITE_P(Lengths, IacTest, ::testing::Values(1, 2, 3, 17, 256, 1001, 2048, 4099));

// The field in time from the shear grid, evaluated through transforms of the autocorrelation set's
// length, against the plain transform of length N; N with large prime factors and small ones, m odd
// and even.
struct ToTimeCase {
  int N, m;
};

class AcfToTimeTest : public ::testing::TestWithParam<ToTimeCase> {
 protected:
  void SetUp() override { fme_init(); }
  void TearDown() override { fme_done(); }
};

TEST_P(AcfToTimeTest, AgreesWithTheTransformOfLengthN) {
  const auto [N, m] = GetParam();
  ASSERT_EQ(fme_alloc_acf_set(N), 1);
  const int L = fme_acf_transform_length();
  EXPECT_GE(L, 2 * N);
  int rest = L;
  for (int p : {2, 3, 5, 7})
    while (rest % p == 0) rest /= p;
  EXPECT_EQ(rest, 1) << "length " << L;

  std::mt19937 gen(N + m);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> b(2 * m);
  for (double& v : b) v = u(gen);
  fftw_complex* zeroed = fftw_alloc_complex(N);
  fftw_complex* out = fftw_alloc_complex(N);
  fftw_plan plan = fftw_plan_dft_1d(N, zeroed, out, FFTW_BACKWARD, FFTW_ESTIMATE);
  fme_to_time(reinterpret_cast<const fme_complex*>(b.data()), m, zeroed, out, plan, N);
  std::vector<double> fast(2 * N);
  // Twice, the second time with the chirp made by the first.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(fme_acf_to_time(reinterpret_cast<const fme_complex*>(b.data()), m,
                              reinterpret_cast<fme_complex*>(fast.data()), N),
              1);
    double worst = 0;
    for (int i = 0; i < N; ++i)
      worst = std::max({worst, std::fabs(fast[2 * i] - out[i][0]), std::fabs(fast[2 * i + 1] - out[i][1])});
    EXPECT_LE(worst, 1e-11 * m) << "pass " << pass;
  }
  fftw_destroy_plan(plan);
  fftw_free(zeroed);
  fftw_free(out);
}

INSTANTIATE_TEST_SUITE_P(Lengths, AcfToTimeTest,
                         ::testing::Values(ToTimeCase{16303, 66}, ToTimeCase{16304, 67}, ToTimeCase{4099, 41},
                                           ToTimeCase{1000, 1000}, ToTimeCase{257, 2}));

// The autocorrelation's buffers belong to its set: a reset or the end of the engine frees them all,
// and a length a few samples longer reuses them.
TEST(AcfSet, OnlyGrowsAndGoesWithTheEngine) {
  fme_init();
  ASSERT_EQ(fme_alloc_acf_set(16303), 1);
  const int L = fme_acf_transform_length();
  fme_complex* const z = fme_acf_z;
  double* const acf = fme_acf;
  ASSERT_EQ(fme_alloc_acf_set(16310), 1);
  EXPECT_EQ(fme_acf_size(), 16310);
  EXPECT_EQ(fme_acf_transform_length(), L);
  EXPECT_EQ(fme_acf_z, z);
  EXPECT_EQ(fme_acf, acf);
  ASSERT_EQ(fme_alloc_acf_set(9000), 1);  // shorter: the same arrays under shorter transforms
  EXPECT_EQ(fme_acf_z, z);
  fme_reset();
  EXPECT_EQ(fme_acf_size(), 0);
  EXPECT_EQ(fme_acf_transform_length(), 0);
  for (const void* p : {static_cast<const void*>(fme_acf), static_cast<const void*>(fme_acf_work),
                        static_cast<const void*>(fme_acf_z), static_cast<const void*>(fme_acf_zf),
                        static_cast<const void*>(fme_acf_r), static_cast<const void*>(fme_acf_rf),
                        static_cast<const void*>(fme_acf_chirp), static_cast<const void*>(fme_acf_chirp_f)})
    EXPECT_EQ(p, nullptr);
  fme_done();
}

}  // namespace
