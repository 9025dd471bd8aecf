#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "SpectrumTestUtil.h"

namespace {

constexpr double kC = 299792458.0;

// ---------------------------------------------------------------------------------------------
// Order and duplicates

TEST(SpectrumOrder, ReverseMirrorsLinearAndTableAxes) {
  Spectrum lin;
  SetLinear(lin.get(), 2.0, 10.0, {1, 2, 3, 4});
  const std::vector<double> x_before = Xs(lin.get());
  lmvn_reverse(lin.get());
  EXPECT_EQ(lin->x_scale.c.a, -2.0);
  EXPECT_EQ(lin->x_scale.c.b, 16.0);
  EXPECT_EQ(Ys(lin.get()), (std::vector<double>{4, 3, 2, 1}));
  EXPECT_EQ(Xs(lin.get()), (std::vector<double>(x_before.rbegin(), x_before.rend())));

  Spectrum tab;
  SetTable(tab.get(), {1, 2, 5}, {7, 8, 9});
  lmvn_reverse(tab.get());
  EXPECT_EQ(Xs(tab.get()), (std::vector<double>{5, 2, 1}));
  EXPECT_EQ(Ys(tab.get()), (std::vector<double>{9, 8, 7}));

  Spectrum empty;
  lmvn_reverse(empty.get());
  EXPECT_EQ(empty->x_scale.c.a, 1.0);
  lmvn_reverse(nullptr);
}

TEST(SpectrumOrder, SortMonotonicRecordsByReversing) {
  Spectrum lin;
  SetLinear(lin.get(), 2.0, 10.0, {1, 2, 3});
  ASSERT_EQ(lmvn_sort(lin.get(), 1), 1);  // already ascending: nothing changes
  EXPECT_EQ(lin->x_scale.c.a, 2.0);
  EXPECT_EQ(lin->x_scale.c.b, 10.0);
  EXPECT_EQ(Ys(lin.get()), (std::vector<double>{1, 2, 3}));
  ASSERT_EQ(lmvn_sort(lin.get(), -1), 1);
  EXPECT_EQ(lin->x_scale.c.a, -2.0);
  EXPECT_EQ(lin->x_scale.c.b, 14.0);
  EXPECT_EQ(Ys(lin.get()), (std::vector<double>{3, 2, 1}));

  Spectrum tab;
  SetTable(tab.get(), {4, 3, 1}, {1, 2, 3});
  ASSERT_EQ(lmvn_sort(tab.get(), 1), 1);
  EXPECT_EQ(Xs(tab.get()), (std::vector<double>{1, 3, 4}));
  EXPECT_EQ(Ys(tab.get()), (std::vector<double>{3, 2, 1}));
}

TEST(SpectrumOrder, SortUnorderedTablesMovesYWithX) {
  struct {
    std::vector<double> x, y;
    int dir;
    std::vector<double> sx, sy;
  } cases[] = {
      {{3, 1, 2}, {30, 10, 20}, 1, {1, 2, 3}, {10, 20, 30}},
      {{3, 1, 2}, {30, 10, 20}, -1, {3, 2, 1}, {30, 20, 10}},
      {{2, 5, 1, 4, 3}, {2, 5, 1, 4, 3}, 1, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
      {{1, 3, 3, 2}, {1, 3, 3, 2}, 1, {1, 2, 3, 3}, {1, 2, 3, 3}},
  };
  for (const auto& c : cases) {
    Spectrum s;
    SetTable(s.get(), c.x, c.y);
    ASSERT_EQ(lmvn_sort(s.get(), c.dir), 1);
    EXPECT_EQ(Xs(s.get()), c.sx);
    EXPECT_EQ(Ys(s.get()), c.sy);
  }
}

TEST(SpectrumOrder, SortOfAReversedRecordRestoresIt) {
  std::vector<double> x, y;
  for (int i = 0; i < 50; ++i) {
    x.push_back(1e14 + 3e11 * i + (i % 3) * 1e9);
    y.push_back(std::sin(0.3 * i));
  }
  Spectrum s;
  SetTable(s.get(), x, y);
  lmvn_reverse(s.get());
  std::swap(s->x_scale.x[10], s->x_scale.x[11]);  // and no longer monotonic
  std::swap(s->y[10], s->y[11]);
  ASSERT_EQ(lmvn_direction(s.get()), 0);
  ASSERT_EQ(lmvn_sort(s.get(), 1), 1);
  EXPECT_EQ(Xs(s.get()), x);
  EXPECT_EQ(Ys(s.get()), y);
  EXPECT_EQ(lmvn_isascending(s.get()), 1);
}

TEST(SpectrumOrder, SortFailures) {
  Spectrum s;
  EXPECT_EQ(lmvn_sort(s.get(), 1), 0);  // no data
  SetTable(s.get(), {3, 1, 2}, {3, 1, 2});
  EXPECT_EQ(lmvn_sort(s.get(), 0), 0);
  {
    FailAllocation fail(0);
    EXPECT_EQ(lmvn_sort(s.get(), 1), 0);
  }
  EXPECT_EQ(Xs(s.get()), (std::vector<double>{3, 1, 2}));
  EXPECT_EQ(lmvn_sort(nullptr, 1), 0);
}

TEST(SpectrumOrder, MergeDuplicates) {
  const double e = std::numeric_limits<double>::epsilon();
  struct {
    std::vector<double> x, y, mx, my;
  } cases[] = {
      {{1, 1, 1, 2}, {1, 2, 3, 4}, {1, 2}, {2, 4}},
      {{1, 2, 2}, {1, 2, 4}, {1, 2}, {1, 3}},
      {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
      {{5, 5}, {1, 3}, {5}, {2}},
      // A chain: each close to its neighbour, the third not close to the first.
      {{1, 1 + 2 * e, 1 + 4 * e}, {1, 3, 5}, {1, 1 + 4 * e}, {2, 5}},
  };
  for (const auto& c : cases) {
    Spectrum s;
    SetTable(s.get(), c.x, c.y);
    double* y = s->y;
    lmvn_merge_duplicates(s.get());
    EXPECT_EQ(Xs(s.get()), c.mx) << ::testing::PrintToString(c.x);
    EXPECT_EQ(Ys(s.get()), c.my) << ::testing::PrintToString(c.x);
    EXPECT_EQ(s->y, y);  // merged in place
  }
  Spectrum lin;
  SetLinear(lin.get(), 1, 0, {1, 1});
  lmvn_merge_duplicates(lin.get());
  EXPECT_EQ(lin->n_samples, 2);
  lmvn_merge_duplicates(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Locating x

TEST(SpectrumLocate, XRangeInBothDomains) {
  Spectrum s;
  SetLinear(s.get(), 1e-9, 7e-7, {1, 2, 3}, 1);
  double lo = 0, hi = 0;
  ASSERT_EQ(lmvn_xrange(s.get(), 1, &lo, &hi), 1);
  EXPECT_DOUBLE_EQ(lo, 7e-7);
  EXPECT_DOUBLE_EQ(hi, 7.02e-7);
  ASSERT_EQ(lmvn_xrange(s.get(), 0, &lo, &hi), 1);
  EXPECT_DOUBLE_EQ(lo, kC / 7.02e-7);
  EXPECT_DOUBLE_EQ(hi, kC / 7e-7);
  ASSERT_EQ(lmvn_xrange(s.get(), 0, nullptr, &hi), 1);
  EXPECT_EQ(lmvn_xrange(s.get(), 0, nullptr, nullptr), 0);
  EXPECT_EQ(lmvn_xrange(s.get(), 2, &lo, &hi), 0);
  Spectrum empty;
  EXPECT_EQ(lmvn_xrange(empty.get(), 0, &lo, &hi), 0);
}

struct IndexCase {
  int domain;
  int side;
  double x;
  int index;
};

void CheckIndexCases(const lmvn_data* r, const std::vector<IndexCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(lmvn_index_of(r, c.domain, c.side, c.x), c.index)
        << "domain " << c.domain << " side " << c.side << " x " << c.x;
  }
}

TEST(SpectrumLocate, IndexOfLinearAxis) {
  Spectrum s;
  // Steps of 0.1 from 0.3: (x - b)/a is not a whole number for several samples that x sits on.
  SetLinear(s.get(), 0.1, 0.3, std::vector<double>(10, 1.0));
  for (int i = 0; i < 10; ++i) {
    const double x = lmvn_x_raw(s.get(), i);
    EXPECT_EQ(lmvn_index_of(s.get(), 0, 0, x), i);
    EXPECT_EQ(lmvn_index_of(s.get(), 0, 1, x), i);
  }
  CheckIndexCases(s.get(), {
                               {0, 0, 0.55, 2},
                               {0, 1, 0.55, 3},
                               {0, 0, 0.2999, -2},
                               {0, 1, 1.3, -2},
                               {2, 0, 0.5, -2},
                               {0, 0, NAN, -2},
                           });
  // In the other domain the order turns round: the smallest wavelength >= x is the highest
  // frequency sample below it.
  const double x_between = kC / 0.55;
  CheckIndexCases(s.get(), {{1, 1, x_between, 2}, {1, 0, x_between, 3}});
  for (int i = 0; i < 10; ++i) {
    const double x = lmvn_getx(s.get(), 1, i);
    EXPECT_EQ(lmvn_index_of(s.get(), 1, 0, x), i);
    EXPECT_EQ(lmvn_index_of(s.get(), 1, 1, x), i);
  }
  Spectrum empty;
  EXPECT_EQ(lmvn_index_of(empty.get(), 0, 0, 0.0), -2);
}

TEST(SpectrumLocate, IndexOfTableAndDescendingAxes) {
  Spectrum s;
  SetTable(s.get(), {1, 2, 4, 8}, {1, 1, 1, 1});
  CheckIndexCases(s.get(), {
                               {0, 0, 1, 0}, {0, 1, 1, 0}, {0, 0, 4, 2}, {0, 1, 4, 2},
                               {0, 0, 3, 1}, {0, 1, 3, 2}, {0, 0, 8, 3}, {0, 1, 8, 3},
                               {0, 1, 8.5, -2}, {0, 0, 0.5, -2},
                               {1, 1, kC / 3, 1}, {1, 0, kC / 3, 2},
                           });
  SetLinear(s.get(), -1.0, 8.0, {1, 1, 1, 1});  // 8, 7, 6, 5
  CheckIndexCases(s.get(), {{0, 0, 6.5, 2}, {0, 1, 6.5, 1}, {0, 0, 5, 3}, {0, 1, 8, 0}});
}

TEST(SpectrumLocate, BracketStaysInsideTheRecord) {
  Spectrum s;
  SetTable(s.get(), {1, 2, 4}, {1, 1, 1});
  const struct {
    double x;
    int dir, i, j;
  } table_cases[] = {
      {0.5, 1, 0, 1}, {1, 1, 0, 1}, {3, 1, 1, 2}, {4, 1, -1, -1},
  };
  for (const auto& c : table_cases) {
    int i = 7, j = 7;
    lmvn_bracket(s.get(), c.x, c.dir, &i, &j);
    EXPECT_EQ(i, c.i) << c.x;
    EXPECT_EQ(j, c.j) << c.x;
  }
  SetTable(s.get(), {4, 2, 1}, {1, 1, 1});
  int i = 7, j = 7;
  lmvn_bracket(s.get(), 3, -1, &i, &j);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(j, 1);
  lmvn_bracket(s.get(), 5, -1, &i, &j);
  EXPECT_EQ(i, -1);
  EXPECT_EQ(j, -1);

  // Linear axis: at and beyond the last sample the bracket is the last pair, never past it.
  SetLinear(s.get(), 0.1, 0.0, std::vector<double>(10, 1.0));
  const double last = lmvn_x_raw(s.get(), 9);
  for (double x : {last, std::nextafter(last, 0.0), last + 5.0}) {
    lmvn_bracket(s.get(), x, 1, &i, &j);
    EXPECT_EQ(i, 8) << x;
    EXPECT_EQ(j, 9) << x;
  }
  lmvn_bracket(s.get(), -3.0, 1, &i, &j);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(j, 1);
  Spectrum empty;
  lmvn_bracket(empty.get(), 0.0, 1, &i, &j);
  EXPECT_EQ(i, -1);
}

// ---------------------------------------------------------------------------------------------
// Interpolation

TEST(SpectrumInterpolate, EndsAndOutsideGiveTheEndSamples) {
  Spectrum s;
  SetTable(s.get(), {1, 2, 4, 5}, {10, 20, 40, 55});
  for (int method : {0, 1}) {
    EXPECT_EQ(lmvn_interpolate(s.get(), 0, 1.0, method), 10);
    EXPECT_EQ(lmvn_interpolate(s.get(), 0, 5.0, method), 55);
    EXPECT_EQ(lmvn_interpolate(s.get(), 0, -100.0, method), 10);
    EXPECT_EQ(lmvn_interpolate(s.get(), 0, 100.0, method), 55);
  }
  EXPECT_DOUBLE_EQ(lmvn_interpolate(s.get(), 0, 3.0, 0), 30);
  EXPECT_DOUBLE_EQ(lmvn_interpolate(s.get(), 0, 4.5, 0), 47.5);
  EXPECT_EQ(lmvn_interpolate(s.get(), 0, 3.0, 2), 0.0);  // no such method
  // Descending table: the first sample stays the one at the high x.
  SetTable(s.get(), {5, 4, 2, 1}, {55, 40, 20, 10});
  EXPECT_EQ(lmvn_interpolate(s.get(), 0, 9.0, 0), 55);
  EXPECT_EQ(lmvn_interpolate(s.get(), 0, 0.0, 0), 10);
  EXPECT_DOUBLE_EQ(lmvn_interpolate(s.get(), 0, 3.0, 0), 30);
  Spectrum empty;
  EXPECT_EQ(lmvn_interpolate(empty.get(), 0, 1.0, 0), 0.0);
}

TEST(SpectrumInterpolate, CubicReproducesCubicsInsideTheRecord) {
  // Away from the end intervals the cubic through four samples is exact for polynomials up to
  // degree three, on uneven tables and on linear axes alike.
  auto poly = [](double x) { return 2.0 - 0.5 * x + 0.25 * x * x - 0.01 * x * x * x; };
  auto line = [](double x) { return 3.0 * x - 7.0; };
  std::vector<double> tx = {0, 0.7, 1.5, 2.0, 3.1, 4.0, 5.2, 6.0};
  for (auto f : {+poly, +line}) {
    std::vector<double> ty;
    for (double x : tx) ty.push_back(f(x));
    Spectrum tab;
    SetTable(tab.get(), tx, ty);
    Spectrum lin;
    std::vector<double> ly;
    for (int i = 0; i < 8; ++i) ly.push_back(f(0.5 + 0.75 * i));
    SetLinear(lin.get(), 0.75, 0.5, ly);
    for (double x = 0.8; x < 5.1; x += 0.13) EXPECT_NEAR(lmvn_interpolate(tab.get(), 0, x, 1), f(x), 1e-12) << x;
    for (double x = 1.3; x < 4.95; x += 0.11) EXPECT_NEAR(lmvn_interpolate(lin.get(), 0, x, 1), f(x), 1e-12) << x;
  }
}

TEST(SpectrumInterpolate, InTheOtherDomain) {
  Spectrum s;
  SetTable(s.get(), {7e-7, 8e-7, 9e-7}, {1, 3, 2}, 1);
  EXPECT_DOUBLE_EQ(lmvn_interpolate(s.get(), 0, kC / 7.5e-7, 0), 2.0);
  EXPECT_EQ(lmvn_interpolate(s.get(), 0, kC / 8e-7, 0), 3.0);
  EXPECT_EQ(lmvn_interpolate(s.get(), 0, kC / 1e-6, 0), 2.0);
}

TEST(SpectrumInterpolate, NearlyEqualNeighboursGiveTheirMean) {
  Spectrum s;
  const double x1 = std::nextafter(2.0, 3.0);
  SetTable(s.get(), {1, 2, x1, 3}, {0, 4, 6, 0});
  for (int method : {0, 1}) EXPECT_EQ(lmvn_interpolate(s.get(), 0, 2.0, method), 5.0);
}

// ---------------------------------------------------------------------------------------------
// Resampling

struct Point {
  int k;
  double x, y;
};

int Collect(int k, double x, double y, void* ctx) {
  static_cast<std::vector<Point>*>(ctx)->push_back({k, x, y});
  return 1;
}

std::vector<Point> Resample(const lmvn_data* r, int domain, double x0, double step, int count, int method,
                            int* result = nullptr) {
  std::vector<Point> pts;
  const int res = lmvn_resample(r, domain, x0, step, count, method, Collect, &pts);
  if (result) *result = res;
  return pts;
}

TEST(SpectrumResample, StraightLineOnEveryAxisAndDomain) {
  // y = 5 + 2e-14 * f in hertz, sampled on a linear and an uneven table axis.
  auto line = [](double f) { return 5.0 + 2e-14 * f; };
  std::vector<double> fx, fy;
  for (int i = 0; i < 40; ++i) {
    fx.push_back(3e14 + 2.5e12 * i + (i % 2) * 7e11);
    fy.push_back(line(fx.back()));
  }
  Spectrum tab, lin;
  SetTable(tab.get(), fx, fy);
  std::vector<double> ly;
  for (int i = 0; i < 40; ++i) ly.push_back(line(3e14 + 2.5e12 * i));
  SetLinear(lin.get(), 2.5e12, 3e14, ly);
  for (lmvn_data* r : {tab.get(), lin.get()}) {
    for (int method : {0, 1}) {
      for (double step : {1.1e12, -1.1e12}) {
        const double x0 = step > 0 ? 3.05e14 : 3.95e14;
        int res = 0;
        auto pts = Resample(r, 0, x0, step, 70, method, &res);
        ASSERT_EQ(res, 1);
        ASSERT_EQ(pts.size(), 70u);
        double x = x0;
        for (const auto& p : pts) {
          EXPECT_EQ(p.x, x);  // accumulated by adding the step
          // Cubic windows flatten at the record's ends, so only the inner intervals are exact.
          const bool inner = p.x > lmvn_x_raw(r, 1) && p.x < lmvn_x_raw(r, r->n_samples - 2);
          if (method == 0 || inner) {
            EXPECT_NEAR(p.y, line(p.x), 1e-12) << p.k;
          }
          x += step;
        }
      }
    }
    // Walking the same grid in wavelength: y follows the line in the converted x.
    for (double step : {2e-9, -2e-9}) {
      const double x0 = step > 0 ? 7.7e-7 : 9.7e-7;
      auto pts = Resample(r, 1, x0, step, 100, 0);
      ASSERT_EQ(pts.size(), 100u);
      for (const auto& p : pts) EXPECT_NEAR(p.y, line(kC / p.x), 1e-12) << p.k;
    }
  }
}

// Newton's form of the cubic through four points, evaluated as the library documents it.
double NewtonCubic(const double (&x)[4], const double (&y)[4], double at) {
  const double d01 = (y[1] - y[0]) / (x[1] - x[0]), d12 = (y[2] - y[1]) / (x[2] - x[1]),
               d23 = (y[3] - y[2]) / (x[3] - x[2]);
  const double d012 = (d12 - d01) / (x[2] - x[0]), d123 = (d23 - d12) / (x[3] - x[1]);
  const double d0123 = (d123 - d012) / (x[3] - x[0]);
  const double u0 = at - x[0], u1 = at - x[1], u2 = at - x[2];
  return y[0] + d01 * u0 + d012 * u0 * u1 + d0123 * u0 * u1 * u2;
}

TEST(SpectrumInterpolate, CubicEndPointsAreMirroredExactly) {
  // Single values mirror the pair's far sample: 2 x(j) - x(i) past the last sample. The values
  // below are ones where other ways of writing the mirror round differently.
  Spectrum t;
  const double x0 = 0.10583036051269731, x1 = 0.24973777166232383, x2 = 0.72671805254814281;
  const double y0 = 0.19871295428669669, y1 = 0.72819516935480455, y2 = 0.019221037351727716;
  SetTable(t.get(), {x0, x1, x2}, {y0, y1, y2});
  const double at = 0.328218289706736;
  EXPECT_EQ(lmvn_interpolate(t.get(), 0, at, 1), NewtonCubic({x0, x1, x2, 2 * x2 - x1}, {y0, y1, y2, y2}, at));

  // The resampler's outer point before the first sample of a linear axis is x(0) - c.a.
  Spectrum l;
  const double a = 140878723478.46548, b = 563085585813864;
  const double y[4] = {0.77782180682693047, 0.49525473496826378, 0.4410808294367336, 0.23869115812614158};
  SetLinear(l.get(), a, b, {y[0], y[1], y[2], y[3]});
  const double x = 563221524817191.25;
  auto pts = Resample(l.get(), 0, x, 1.0, 1, 1);
  ASSERT_EQ(pts.size(), 1u);
  EXPECT_EQ(pts[0].y, NewtonCubic({b - a, b, b + a, 2 * a + b}, {y[0], y[0], y[1], y[2]}, x));
}

TEST(SpectrumResample, AgreesWithSinglePointInterpolation) {
  // The walk keeps its bracket and cubic window from point to point; every value must still be
  // the one a fresh interpolation gives.
  std::vector<double> x, y;
  for (int i = 0; i < 64; ++i) {
    x.push_back(7e-7 + 3e-9 * i + 1e-9 * std::sin(i));
    y.push_back(std::exp(-0.01 * (i - 30) * (i - 30)) + 0.1 * std::cos(i));
  }
  Spectrum s;
  SetTable(s.get(), x, y, 1);
  struct Grid {
    int domain;
    double x0, step;
    int count;
  } grids[] = {
      {1, 6.9e-7, 1.3e-9, 200}, {1, 9.0e-7, -0.7e-9, 300}, {1, 7.5e-7, 17e-9, 8},
      {0, 3.2e14, 1.5e11, 400}, {0, 4.3e14, -2.2e11, 300},
  };
  for (const auto& g : grids) {
    for (int method : {0, 1}) {
      auto pts = Resample(s.get(), g.domain, g.x0, g.step, g.count, method);
      ASSERT_EQ(pts.size(), static_cast<size_t>(g.count));
      for (const auto& p : pts) {
        const double expect = lmvn_interpolate(s.get(), g.domain, p.x, method);
        EXPECT_NEAR(p.y, expect, 1e-9 * (1 + std::fabs(expect))) << "grid " << g.x0 << " method " << method << " k " << p.k;
      }
    }
  }
}

TEST(SpectrumResample, LinearAxisNeverReadsPastTheLastSample) {
  // Axes where the point just below the last sample gives (x - b)/a = n - 1 after rounding, so a
  // bracket taken by formula alone would start at the last sample and read one past the end.
  const struct {
    double a, b;
    int n;
  } axes[] = {
      {1.4636393891096744, 0.14843357068885116, 11},
      {0.018854877130118578, -0.28074296459427178, 14},
      {14888832001.782038, 3.8500883624217261e-12, 35},
  };
  for (const auto& ax : axes) {
    Spectrum s;
    std::vector<double> y(ax.n);
    for (int i = 0; i < ax.n; ++i) y[i] = i;
    SetLinear(s.get(), ax.a, ax.b, y);
    const double last = lmvn_x_raw(s.get(), ax.n - 1);
    const double below = std::nextafter(last, -INFINITY);
    ASSERT_EQ((below - ax.b) / ax.a, ax.n - 1.0);
    for (int method : {0, 1}) {
      auto pts = Resample(s.get(), 0, below, last - below, 2, method);
      ASSERT_EQ(pts.size(), 2u);
      EXPECT_NEAR(pts[0].y, ax.n - 1.0, 1e-6);
      EXPECT_EQ(pts[1].y, ax.n - 1.0);
      EXPECT_NEAR(lmvn_interpolate(s.get(), 0, below, method), ax.n - 1.0, 1e-6);
    }
    int i = -1, j = -1;
    lmvn_bracket(s.get(), below, 1, &i, &j);
    EXPECT_EQ(i, ax.n - 2);
    EXPECT_EQ(j, ax.n - 1);
  }
}

int StopAtOnce(int, double, double, void* ctx) {
  ++*static_cast<int*>(ctx);
  return 0;
}

TEST(SpectrumResample, CountAndStopping) {
  Spectrum s;
  SetLinear(s.get(), 1.0, 0.0, {0, 1, 2, 3});
  auto pts = Resample(s.get(), 0, 1.5, 1.0, 1, 0);
  ASSERT_EQ(pts.size(), 1u);
  EXPECT_EQ(pts[0].k, 0);
  EXPECT_DOUBLE_EQ(pts[0].y, 1.5);
  int calls = 0;
  EXPECT_EQ(lmvn_resample(s.get(), 0, 0.0, 0.5, 10, 0, StopAtOnce, &calls), 1);
  EXPECT_EQ(calls, 1);
}

TEST(SpectrumResample, RefusedWalks) {
  Spectrum s;
  SetLinear(s.get(), 1e12, 3e14, {0, 1, 2, 3});  // 300 ... 303 THz
  Spectrum one;
  SetLinear(one.get(), 1e12, 3e14, {1});
  Spectrum crossing;
  SetLinear(crossing.get(), 1.0, -1.0, {0, 1, 2});  // -1 ... 1
  Spectrum empty;
  int calls = 0;
  struct {
    const char* what;
    const lmvn_data* r;
    int domain;
    double x0, step;
    int count;
    lmvn_point_callback fn;
  } cases[] = {
      {"no data", empty.get(), 0, 3e14, 1e11, 5, StopAtOnce},
      {"one sample", one.get(), 0, 3e14, 1e11, 5, StopAtOnce},
      {"domain 2", s.get(), 2, 3e14, 1e11, 5, StopAtOnce},
      {"count 0", s.get(), 0, 3e14, 1e11, 0, StopAtOnce},
      {"no callback", s.get(), 0, 3e14, 1e11, 5, nullptr},
      {"zero step across domains", s.get(), 1, 1e-6, 0.0, 5, StopAtOnce},
      {"record across zero", crossing.get(), 1, 1e-6, 1e-9, 5, StopAtOnce},
      {"walk across zero", s.get(), 1, -1e-6, 1e-7, 30, StopAtOnce},
      {"walk ending near zero", s.get(), 1, 1e-6, -1e-6, 2, StopAtOnce},
      {"start not a number", s.get(), 0, NAN, 1e11, 5, StopAtOnce},
      {"infinite step", s.get(), 0, 3e14, INFINITY, 5, StopAtOnce},
      {"null record", nullptr, 0, 3e14, 1e11, 5, StopAtOnce},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lmvn_resample(c.r, c.domain, c.x0, c.step, c.count, 0, c.fn, &calls), 0) << c.what;
  }
  EXPECT_EQ(calls, 0);
  // A zero step in the record's own domain is a walk on one spot.
  auto pts = Resample(s.get(), 0, 3.015e14, 0.0, 3, 0);
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_DOUBLE_EQ(pts[2].y, 1.5);
}

TEST(SpectrumResample, UnknownMethodStopsAtTheFirstPointInside) {
  Spectrum s;
  SetLinear(s.get(), 1.0, 0.0, {5, 6, 7});
  int res = -1;
  auto pts = Resample(s.get(), 0, -2.0, 1.0, 6, 2, &res);
  EXPECT_EQ(res, 0);
  ASSERT_EQ(pts.size(), 3u);  // x = -2, -1 and 0 lie at or before the first sample
  EXPECT_EQ(pts[2].y, 5);
}

// ---------------------------------------------------------------------------------------------
// Searches

TEST(SpectrumSearch, MinMaxIndex) {
  std::vector<double> y(20, 0.0);
  for (int i = 10; i <= 13; ++i) y[i] = 5.0;  // a flat top
  y[3] = -1.0;
  y[15] = -1.0;
  Spectrum s;
  SetLinear(s.get(), 1, 0, y);
  int imin = -9, imax = -9;
  ASSERT_EQ(lmvn_minmax_index(s.get(), 0, 19, &imin, &imax), 1);
  EXPECT_EQ(imin, 3);
  EXPECT_EQ(imax, 11);
  ASSERT_EQ(lmvn_minmax_index(s.get(), 12, 100, &imin, &imax), 1);  // end clamped
  EXPECT_EQ(imin, 15);
  EXPECT_EQ(imax, 12);
  ASSERT_EQ(lmvn_minmax_index(s.get(), -5, 2, &imin, nullptr), 1);
  EXPECT_EQ(imin, 0);

  // Two separate equal maxima: the peak is the first, not the valley between them.
  SetLinear(s.get(), 1, 0, {0, 9, 9, 9, 1, 0, 9, 0});
  ASSERT_EQ(lmvn_minmax_index(s.get(), 0, 7, nullptr, &imax), 1);
  EXPECT_EQ(imax, 2);
  SetLinear(s.get(), 1, 0, {0, 9, 1, 9, 0});
  ASSERT_EQ(lmvn_minmax_index(s.get(), 0, 4, nullptr, &imax), 1);
  EXPECT_EQ(imax, 1);

  imin = imax = -9;
  EXPECT_EQ(lmvn_minmax_index(s.get(), 3, 2, &imin, &imax), 0);
  EXPECT_EQ(lmvn_minmax_index(s.get(), 0, 4, nullptr, nullptr), 0);
  EXPECT_EQ(imin, -9);
  Spectrum empty;
  EXPECT_EQ(lmvn_minmax_index(empty.get(), 0, 4, &imin, &imax), 0);
}

TEST(SpectrumSearch, LevelSpan) {
  Spectrum s;
  SetLinear(s.get(), 1, 0, {0, 1, 3, 1, 4, 0});
  const struct {
    double level;
    int start, end, ok, first, last;
  } cases[] = {
      {2, 0, 5, 1, 2, 4}, {2, 3, 5, 1, 4, 4}, {1, 0, 5, 1, 1, 4}, {5, 0, 5, 0, 0, 0},
      {2, 0, 0, 0, 0, 0},  // one sample below the level is no span
      {0, 0, 0, 1, 0, 0},  {2, -1, 5, 0, 0, 0}, {2, 0, 6, 0, 0, 0}, {2, 4, 3, 0, 0, 0},
  };
  for (const auto& c : cases) {
    int first = -9, last = -9;
    EXPECT_EQ(lmvn_level_span(s.get(), c.level, c.start, c.end, &first, &last), c.ok)
        << c.level << " " << c.start << " " << c.end;
    if (c.ok) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(last, c.last);
    }
  }
  int first;
  EXPECT_EQ(lmvn_level_span(s.get(), 2, 0, 5, nullptr, nullptr), 0);
  ASSERT_EQ(lmvn_level_span(s.get(), 2, 0, 5, &first, nullptr), 1);
  EXPECT_EQ(first, 2);
}

TEST(SpectrumSearch, LevelEdgesOfATriangle) {
  // A triangle peak 0 0 2 4 2 0 0 on x = 10 ... 16: at level 1 it crosses at 11.5 and 14.5.
  Spectrum s;
  SetLinear(s.get(), 1.0, 10.0, {0, 0, 2, 4, 2, 0, 0});
  double lo = 0, hi = 0;
  ASSERT_EQ(lmvn_level_edges(s.get(), 1.0, 0, 10, 16, &lo, &hi), 1);
  EXPECT_DOUBLE_EQ(lo, 11.5);
  EXPECT_DOUBLE_EQ(hi, 14.5);
  ASSERT_EQ(lmvn_level_edges(s.get(), 1.0, 0, -100, 100, &lo, &hi), 1);  // window clamped
  EXPECT_DOUBLE_EQ(lo, 11.5);
  EXPECT_DOUBLE_EQ(hi, 14.5);
  // In the other domain the crossings are interpolated between the converted sample positions.
  ASSERT_EQ(lmvn_level_edges(s.get(), 1.0, 1, kC / 16, kC / 10, &lo, &hi), 1);
  EXPECT_DOUBLE_EQ(lo, kC / 15 + 0.5 * (kC / 14 - kC / 15));
  EXPECT_DOUBLE_EQ(hi, kC / 11 + 0.5 * (kC / 12 - kC / 11));
  EXPECT_EQ(lmvn_level_edges(s.get(), 5.0, 0, 10, 16, &lo, &hi), 0);  // nothing reaches 5
}

TEST(SpectrumSearch, LevelEdgesWhereThePeakTouchesTheWindow) {
  Spectrum s;
  SetLinear(s.get(), 1.0, 10.0, {4, 3, 2, 0, 0, 2, 4, 4, 1});
  double lo = 0, hi = 0;
  // The record's first sample is above the level: the left crossing is that sample.
  ASSERT_EQ(lmvn_level_edges(s.get(), 1.0, 0, 10, 12.5, &lo, &hi), 1);
  EXPECT_EQ(lo, 10.0);
  EXPECT_DOUBLE_EQ(hi, 12.5);
  // A window that starts on the rising flank: the left crossing is still interpolated between the
  // span's first sample and the one before it, outside the window.
  ASSERT_EQ(lmvn_level_edges(s.get(), 1.0, 0, 15, 18, &lo, &hi), 1);
  EXPECT_EQ(lo, 14.5);
  EXPECT_EQ(hi, 18.0);
  // Where that outer sample is above the level too, the line through the two would cross the level
  // beyond both samples: the span's end sample is the crossing.
  ASSERT_EQ(lmvn_level_edges(s.get(), 1.0, 0, 11, 13, &lo, &hi), 1);
  EXPECT_EQ(lo, 11.0);
  EXPECT_DOUBLE_EQ(hi, 12.5);
  ASSERT_EQ(lmvn_level_edges(s.get(), 0.5, 0, 15, 17, &lo, &hi), 1);
  EXPECT_DOUBLE_EQ(lo, 14.25);
  EXPECT_EQ(hi, 17.0);
  // A peak that reaches the record's last sample.
  SetLinear(s.get(), 1.0, 10.0, {0, 0, 2, 4});
  ASSERT_EQ(lmvn_level_edges(s.get(), 1.0, 0, 10, 13, &lo, &hi), 1);
  EXPECT_DOUBLE_EQ(lo, 11.5);
  EXPECT_EQ(hi, 13.0);
}

TEST(SpectrumSearch, LevelEdgesRefusals) {
  Spectrum s;
  SetLinear(s.get(), 1.0, 10.0, {0, 2, 0});
  double lo = 0;
  EXPECT_EQ(lmvn_level_edges(s.get(), 1, 0, 12, 10, &lo, nullptr), 0);
  EXPECT_EQ(lmvn_level_edges(s.get(), 1, 0, 11, 11, &lo, nullptr), 0);
  EXPECT_EQ(lmvn_level_edges(s.get(), 1, 0, 10, 12, nullptr, nullptr), 0);
  EXPECT_EQ(lmvn_level_edges(s.get(), 1, 1, 0.0, 12, &lo, nullptr), 0);
  EXPECT_EQ(lmvn_level_edges(s.get(), 1, 1, 1e-21, 12, &lo, nullptr), 0);
  EXPECT_EQ(lmvn_level_edges(s.get(), 1, 2, 10, 12, &lo, nullptr), 0);
  ASSERT_EQ(lmvn_level_edges(s.get(), 1, 0, 10, 12, &lo, nullptr), 1);
  EXPECT_DOUBLE_EQ(lo, 10.5);
}

TEST(SpectrumSearch, Centroid) {
  Spectrum s;
  SetLinear(s.get(), 1.0, 10.0, {0, 1, 2, 1, 0, 0, 6});
  double c = 0;
  ASSERT_EQ(lmvn_centroid(s.get(), 0, 10, 14, &c), 1);
  EXPECT_DOUBLE_EQ(c, 12.0);
  ASSERT_EQ(lmvn_centroid(s.get(), 0, 10.5, 13.5, &c), 1);  // covers samples 10 ... 14
  EXPECT_DOUBLE_EQ(c, 12.0);
  ASSERT_EQ(lmvn_centroid(s.get(), 0, -50, 50, &c), 1);
  EXPECT_DOUBLE_EQ(c, (11 + 24 + 13 + 96) / 10.0);
  // In the other domain the weights sit at the converted positions.
  ASSERT_EQ(lmvn_centroid(s.get(), 1, kC / 13.5, kC / 10.5, &c), 1);
  EXPECT_DOUBLE_EQ(c, (kC / 11 + 2 * kC / 12 + kC / 13) / 4);

  EXPECT_EQ(lmvn_centroid(s.get(), 0, 14, 10, &c), 0);
  EXPECT_EQ(lmvn_centroid(s.get(), 0, 10, 14, nullptr), 0);
  EXPECT_EQ(lmvn_centroid(s.get(), 0, 20, 30, &c), 0);  // outside the record
  EXPECT_EQ(lmvn_centroid(s.get(), 1, 0.0, 1.0, &c), 0);
  SetLinear(s.get(), 1.0, 10.0, {0, 0, 0, 0});
  EXPECT_EQ(lmvn_centroid(s.get(), 0, 10, 13, &c), 0);
}

}  // namespace
