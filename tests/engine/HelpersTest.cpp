// Numeric helpers of the reconstruction steps, and the guarded double-to-int conversions.

#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "EngineFixture.h"

namespace {

using namespace enginetest;

class HelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { fme_init(); }
  void TearDown() override { fme_done(); }
};

struct ChangeCase {
  double a, b;
  int changed;
};

TEST_F(HelpersTest, ChangedUsesRelativeToleranceAndSign) {
  const ChangeCase cases[] = {
      {0, 0, 0},         {-1e-30, 1e-30, 1}, {1000, 1000.4, 0}, {1000, 1001.5, 1},
      {-1000, -1000.4, 0}, {-1000, -1001.5, 1}, {0, 1e-300, 1},   {5, 5, 0},
  };
  for (const ChangeCase& c : cases) {
    EXPECT_EQ(fme_changed(c.a, c.b), c.changed) << c.a << " vs " << c.b;
    EXPECT_EQ(fme_changed(c.b, c.a), c.changed) << c.b << " vs " << c.a;
  }
}

TEST_F(HelpersTest, ChangedRelUsesScaleOrExactComparison) {
  EXPECT_EQ(fme_changed_rel(5, 5.001, 10), 0);
  EXPECT_EQ(fme_changed_rel(5, 5.02, 10), 1);
  EXPECT_EQ(fme_changed_rel(5, 5.0000001, 0), 1);
  EXPECT_EQ(fme_changed_rel(5, 5, 0), 0);
}

TEST_F(HelpersTest, ToleranceFollowsTheParameter) {
  fme_change_tolerance = 0.01;
  EXPECT_EQ(fme_changed(1000, 1005), 0);
  EXPECT_EQ(fme_changed_rel(5, 5.05, 10), 0);
}

TEST_F(HelpersTest, LinearSlope) {
  const double ramp[] = {0, 2, 4, 6};
  EXPECT_DOUBLE_EQ(fme_linear_slope(ramp, 4), 2);
  EXPECT_EQ(fme_linear_slope(ramp, 1), 0);
  const double noisy[] = {1, 0.5, 3, 2.5, 5};  // least squares: slope 1
  EXPECT_NEAR(fme_linear_slope(noisy, 5), 1.0, 1e-12);
  EXPECT_EQ(fme_linear_slope(nullptr, 4), 0);
}

TEST_F(HelpersTest, NormalisePeak) {
  std::vector<double> v = {1, 4, 2, 4};
  int index = -1;
  fme_normalise_peak(v.data(), 2.0, &index, 4);
  EXPECT_EQ(index, 1);  // first occurrence of the maximum
  EXPECT_EQ(v, (std::vector<double>{0.5, 2, 1, 2}));

  std::vector<double> zeros(5, 0.0);
  index = -1;
  fme_normalise_peak(zeros.data(), 1.0, &index, 5);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(zeros, std::vector<double>(5, 0.0));
}

TEST_F(HelpersTest, HalfComplexPowerForEvenAndOddLengths) {
  // Even n = 6: r0 r1 r2 r3 i2 i1.
  std::vector<double> even = {1, 2, 3, 4, 5, 6};
  std::vector<double> out(6, -1);
  fme_hc_power(even.data(), out.data(), 1, 6);
  EXPECT_EQ(out, (std::vector<double>{1, 4 + 36, 9 + 25, 16, 0, 0}));
  // In place, without clearing the rest.
  fme_hc_power(even.data(), even.data(), 0, 6);
  EXPECT_EQ(even, (std::vector<double>{1, 40, 34, 16, 5, 6}));
  // Odd n = 5: r0 r1 r2 i2 i1.
  std::vector<double> odd = {1, 2, 3, 4, 5};
  fme_hc_power(odd.data(), odd.data(), 1, 5);
  EXPECT_EQ(odd, (std::vector<double>{1, 4 + 25, 9 + 16, 0, 0}));
}

TEST_F(HelpersTest, PhaseOfZeroIsZero) {
  fme_complex c[3] = {{0, 0}, {0, 1}, {-1, 0}};
  double out[3];
  fme_phase(c, out, 3);
  EXPECT_EQ(out[0], 0);
  EXPECT_DOUBLE_EQ(out[1], M_PI / 2);
  EXPECT_DOUBLE_EQ(out[2], M_PI);
}

TEST_F(HelpersTest, UnwrapAddsTwoPiAtWrapsOnly) {
  std::vector<double> p = {3.0, 3.1, -3.1, -3.0};
  fme_unwrap_phase(p.data(), 0, 0.9, 4);
  EXPECT_NEAR(p[0], 0, 1e-12);
  EXPECT_NEAR(p[1], 0.1, 1e-12);
  EXPECT_NEAR(p[2], -3.1 + 6.28318530717959 - 3.0, 1e-12);
  EXPECT_NEAR(p[3], -3.0 + 6.28318530717959 - 3.0, 1e-12);

  // A jump below 0.9·2π stays a jump.
  std::vector<double> q = {0, 5.0, 5.0};
  fme_unwrap_phase(q.data(), 0, 0.9, 3);
  EXPECT_NEAR(q[1], 5.0, 1e-12);

  // Backwards from a start in the middle, zero at the start.
  std::vector<double> r = {-3.1, 3.1, 3.0};
  fme_unwrap_phase(r.data(), 2, 0.9, 3);
  EXPECT_NEAR(r[2], 0, 1e-12);
  EXPECT_NEAR(r[1], 0.1, 1e-12);
  EXPECT_NEAR(r[0], -3.1 - 3.0 + 6.28318530717959, 1e-12);

  // A start beyond the end is clamped to the last sample.
  std::vector<double> s = {1, 2};
  fme_unwrap_phase(s.data(), 7, 0.9, 2);
  EXPECT_NEAR(s[1], 0, 1e-12);
  EXPECT_NEAR(s[0], -1, 1e-12);
}

TEST_F(HelpersTest, SidebandWindowShiftsTheBandToZero) {
  const int n = 64;
  std::vector<double> hc(n);
  for (int k = 0; k < n; ++k) hc[k] = k + 100;  // r_k = k+100 for k <= 32, i_k = hc[n-k]
  std::vector<fme_complex> out(n);
  for (auto& c : out) c[0] = c[1] = -1;
  fme_sideband_window(hc.data(), out.data(), 10, 4, n);
  auto component = [&](int k) { return std::pair<double, double>(hc[k], hc[n - k]); };
  EXPECT_EQ(std::make_pair(out[0][0], out[0][1]), component(10));
  EXPECT_EQ(std::make_pair(out[1][0], out[1][1]), component(11));
  EXPECT_EQ(std::make_pair(out[62][0], out[62][1]), component(8));
  EXPECT_EQ(std::make_pair(out[63][0], out[63][1]), component(9));
  for (int i = 2; i < 62; ++i) EXPECT_TRUE(out[i][0] == 0 && out[i][1] == 0) << i;
}

TEST_F(HelpersTest, SidebandWindowNeverTakesZeroOrNyquist) {
  const int n = 16;
  std::vector<double> hc(n, 1.0);
  std::vector<fme_complex> out(n);
  // Band 0 ... 3 around centre 2: lo is raised to 1, so the last slot holds component 1.
  fme_sideband_window(hc.data(), out.data(), 2, 4, n);
  EXPECT_EQ(out[0][0], 1.0);   // component 2
  EXPECT_EQ(out[1][0], 1.0);   // component 3
  EXPECT_EQ(out[15][0], 1.0);  // component 1
  EXPECT_EQ(out[14][0], 0.0);
  // Band around the Nyquist component 8: hi is limited to 7.
  fme_sideband_window(hc.data(), out.data(), 8, 4, n);
  EXPECT_EQ(out[0][0], 0.0);  // component 8 is not taken
  EXPECT_EQ(out[14][0], 1.0);  // component 6
  EXPECT_EQ(out[15][0], 1.0);  // component 7
}

TEST_F(HelpersTest, ResampleSpecScalesAndStretches) {
  // y = 1 + f/1THz on 0 ... 10 THz, analysed with y_min 1 and y_max 11.
  lmvn_data d = MakeSpectrum(0, 10 * kTHz, 11, [](double f) { return 1 + f / kTHz; });
  fme_spec_params p{};
  p.center = 5 * kTHz;
  p.y_min = 1;
  p.y_max = 11;
  std::vector<double> out(5);

  ASSERT_EQ(fme_resample_spec(&d, &p, out.data(), -4 * kTHz, 2 * kTHz, 0, 0, 0, 5), 1);
  EXPECT_NEAR(out[0], 2, 1e-9);
  EXPECT_NEAR(out[4], 10, 1e-9);

  // Normalised to y_max without offset removal.
  ASSERT_EQ(fme_resample_spec(&d, &p, out.data(), -4 * kTHz, 2 * kTHz, 0, 0, 1, 5), 1);
  EXPECT_NEAR(out[4], 10.0 / 11, 1e-9);

  // Offset removed and normalised: (y-1)/10 gives 0.1 ... 0.9, then stretched to 0 ... 1.
  ASSERT_EQ(fme_resample_spec(&d, &p, out.data(), -4 * kTHz, 2 * kTHz, 0, 1, 1, 5), 1);
  EXPECT_NEAR(out[0], 0, 1e-9);
  EXPECT_NEAR(out[2], 0.5, 1e-9);
  EXPECT_NEAR(out[4], 1, 1e-9);

  // A resampled minimum of exactly 0 is not stretched again.
  ASSERT_EQ(fme_resample_spec(&d, &p, out.data(), -5 * kTHz, 2 * kTHz, 0, 1, 1, 5), 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_NEAR(out[4], 0.8, 1e-9);

  EXPECT_EQ(fme_resample_spec(&d, &p, nullptr, 0, 1, 0, 0, 0, 5), 0);
  EXPECT_EQ(fme_resample_spec(&d, &p, out.data(), 0, 1, 0, 0, 0, 0), 0);
  lmvn_free(&d, 1);
}

TEST_F(HelpersTest, ConversionsRefuseWhatDoesNotFit) {
  struct Case {
    double value;
    int ok;
    int truncated;
  };
  const Case cases[] = {
      {2.9, 1, 2},
      {-2.9, 1, -2},
      {2147483647.0, 1, INT_MAX},
      {2147483648.0, 0, 0},
      {-2147483648.0, 1, INT_MIN},
      {-2147483649.5, 0, 0},
      {std::numeric_limits<double>::infinity(), 0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0},
  };
  for (const Case& c : cases) {
    std::feclearexcept(FE_ALL_EXCEPT);
    int out = 12345;
    EXPECT_EQ(fme_to_int(c.value, &out), c.ok) << c.value;
    EXPECT_EQ(out, c.truncated) << c.value;
    // A refused conversion raises the invalid flag so that the step's guard reports it.
    EXPECT_EQ(std::fetestexcept(FE_INVALID) != 0, c.ok == 0) << c.value;
  }
  std::feclearexcept(FE_ALL_EXCEPT);
  int out = 0;
  EXPECT_EQ(fme_ceil_int(2.1, &out), 1);
  EXPECT_EQ(out, 3);
  EXPECT_EQ(fme_ceil_int(2147483647.5, &out), 0);
  std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace
