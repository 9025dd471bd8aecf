/*
 * Checks KSpecSensData and the spline routines beneath it. A new curve is flat at 1 over four
 * default knots. SetPoints and the knot edits refuse fewer than four knots, a duplicate frequency
 * or a non-finite number, and a refused call leaves the curve as it was. Knots are stored in Hz,
 * while GetPoint, Evaluate and the edits take a unit. spline_init turns knots, values, an end
 * condition and nine work rows into one slope per knot, and spline_eval uses those slopes for
 * value and derivatives.
 */
#include "SensitivityCurve.h"
#include "lmvn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Takes THz and scales to Hz for SetPoints; a refusal fails the test, yet the default curve is
// still returned.
KSpecSensData Curve(std::vector<double> thz, std::vector<double> y)
{
    for (double& f : thz) f *= 1e12;
    KSpecSensData c;
    EXPECT_TRUE(c.SetPoints(std::move(thz), std::move(y)));
    return c;
}

} // namespace

TEST(SpecSens, NewCurveIsFlatOverItsDefaultKnots)
{
    KSpecSensData c;
    ASSERT_EQ(c.NPoints(), 4);
    const double expected[] = {394.46, 512.80, 631.14, 749.48};
    for (int i = 0; i < 4; ++i) {
        double x = 0, y = 0;
        ASSERT_TRUE(c.GetPoint(i, x, y, LMVN_UNIT_THZ));
        EXPECT_NEAR(x, expected[i], 1e-9);
        EXPECT_EQ(y, 1.0);
    }
    for (double f : {100.0, 394.46, 600.0, 749.48, 2000.0}) EXPECT_DOUBLE_EQ(c.Evaluate(f, LMVN_UNIT_THZ), 1.0);
    double lo = 0, hi = 0;
    // The range in nm runs from 299792458 / 749.48e12 ≈ 400.0 to 299792458 / 394.46e12 ≈ 760.0,
    // because the highest frequency is the shortest wavelength.
    ASSERT_TRUE(c.GetRange(lo, hi, LMVN_UNIT_NM));
    EXPECT_NEAR(lo, 400.0, 0.1);
    EXPECT_NEAR(hi, 760.0, 0.1);
}

TEST(SpecSens, NaturalSplinePassesThroughItsKnotsWithZeroCurvatureAtTheEnds)
{
    KSpecSensData c = Curve({400, 500, 600, 700}, {1, 2, 2, 1});
    const auto& X = c.Frequencies();
    const auto& Y = c.Values();
    const auto& S = c.Slopes();
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(c.Evaluate(X[i] * 1e-12, LMVN_UNIT_THZ), Y[i], 1e-12);
    double v, d1, d2;
    ASSERT_EQ(spline_eval(4, S.data(), X.data(), Y.data(), &v, &d1, &d2, X[0]), 1);
    // d2 is per Hz²; multiplied by (1e12)² it is per THz², of order one, so the tolerance means
    // something.
    EXPECT_NEAR(d2 * 1e24, 0.0, 1e-9);
    ASSERT_EQ(spline_eval(4, S.data(), X.data(), Y.data(), &v, &d1, &d2, X[3]), 1);
    EXPECT_NEAR(d2 * 1e24, 0.0, 1e-9);
    // Curvature is continuous across the inner knots (the system's whole point).
    for (int k = 1; k <= 2; ++k) {
        double left, right;
        // A step of 1e-3 Hz is nothing beside a knot spacing of 1e14 Hz, so the two curvatures
        // differ only if there is a jump at the knot.
        spline_eval(4, S.data(), X.data(), Y.data(), nullptr, nullptr, &left, X[k] - 1e-3);
        spline_eval(4, S.data(), X.data(), Y.data(), nullptr, nullptr, &right, X[k]);
        EXPECT_NEAR(left * 1e24, right * 1e24, 1e-6) << k;
    }
    // Below the first knot the first cubic goes on.
    double below, cubic;
    spline_eval(4, S.data(), X.data(), Y.data(), &below, nullptr, nullptr, 350e12);
    // Here t = (350 - 400) / 100 = -0.5; the cubic is rebuilt from the secant slope d and the end
    // slopes S[0] and S[1], and spline_eval must agree to the last bits.
    const double h = X[1] - X[0], t = (350e12 - X[0]) / h, d = (Y[1] - Y[0]) / h;
    const double cc = S[0] + S[1] - 2 * d, b = d - S[0] - cc;
    cubic = Y[0] + (350e12 - X[0]) * (S[0] + t * (b + t * cc));
    EXPECT_DOUBLE_EQ(below, cubic);
    EXPECT_NEAR(c.Evaluate(350, LMVN_UNIT_THZ), cubic, 1e-12);
    // Symmetric knots, symmetric curve.
    EXPECT_NEAR(c.Evaluate(450, LMVN_UNIT_THZ), c.Evaluate(650, LMVN_UNIT_THZ), 1e-12);
}

TEST(SpecSens, EndConditionsReproduceWhatTheyShould)
{
    // A cubic is reproduced exactly by the not-a-knot spline and by the clamped one given its slopes.
    auto f = [](double x) { return 1 + x - 0.5 * x * x + 0.25 * x * x * x; };
    auto df = [](double x) { return 1 - x + 0.75 * x * x; };
    std::vector<double> X = {0, 0.5, 1.5, 2, 3, 4.5}, Y;
    for (double x : X) Y.push_back(f(x));
    const int n = static_cast<int>(X.size());
    // Twelve rows of n + 1 doubles; arr(0) to arr(8) go to spline_init, and S receives one slope
    // per knot.
    std::vector<double> w(12 * (n + 1)), S(n);
    auto arr = [&](int i) { return w.data() + i * (n + 1); };
    // Conditions 1 and 4 both get the true end slopes df(X[0]) and df(X[n - 1]), so either way the
    // cubic itself should come back.
    for (int cond : {1, 4}) {
        SCOPED_TRACE(cond);
        ASSERT_EQ(spline_init(n, X.data(), Y.data(), arr(0), arr(1), arr(2), arr(3), arr(4), arr(5), arr(6), arr(7),
                              arr(8), S.data(), cond, df(X[0]), df(X[n - 1])),
                  1);
        for (double x : {0.2, 1.0, 2.7, 4.0}) {
            double v;
            spline_eval(n, S.data(), X.data(), Y.data(), &v, nullptr, nullptr, x);
            EXPECT_NEAR(v, f(x), 1e-12) << x;
        }
    }
    // Periodic: the slope at both ends is one.
    std::vector<double> P = {0, 1, 2, 3, 4, 5, 6}, Q;
    // Seven knots span one period of sin(2πx/6); the exact slope at 0 is 2π/6 ≈ 1.047, which the
    // spline meets within 0.05.
    for (double x : P) Q.push_back(std::sin(x * 2 * M_PI / 6));
    std::vector<double> w2(12 * 8), S2(7);
    auto a2 = [&](int i) { return w2.data() + i * 8; };
    ASSERT_EQ(spline_init(7, P.data(), Q.data(), a2(0), a2(1), a2(2), a2(3), a2(4), a2(5), a2(6), a2(7), a2(8),
                          S2.data(), 3, 0, 0),
              1);
    EXPECT_DOUBLE_EQ(S2[0], S2[6]);
    EXPECT_NEAR(S2[0], 2 * M_PI / 6, 0.05);
    // Refusals.
    EXPECT_EQ(spline_init(3, X.data(), Y.data(), arr(0), arr(1), arr(2), arr(3), arr(4), arr(5), arr(6), arr(7),
                          arr(8), S.data(), 2, 0, 0),
              0);
    EXPECT_EQ(spline_init(n, X.data(), Y.data(), arr(0), arr(1), arr(2), arr(3), arr(4), arr(5), arr(6), arr(7),
                          arr(8), S.data(), 5, 0, 0),
              0);
    EXPECT_EQ(spline_init(n, X.data(), nullptr, arr(0), arr(1), arr(2), arr(3), arr(4), arr(5), arr(6), arr(7),
                          arr(8), S.data(), 2, 0, 0),
              0);
    // With three knots spline_eval refuses too; with enough knots it succeeds even when every
    // output pointer is null.
    EXPECT_EQ(spline_eval(3, S.data(), X.data(), Y.data(), nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(spline_eval(n, S.data(), X.data(), Y.data(), nullptr, nullptr, nullptr, 0), 1);
    // A system of three is not solved.
    double B[4] = {2, 2, 2}, C[4] = {1, 1, 0}, A[4] = {0, 1, 1}, R[4] = {1, 1, 1}, W[20], x[3] = {7, 8, 9};
    // W is cut into five slices of four; with size 3 nothing is solved, and the untouched 7 and 9
    // show x was never written.
    spline_solve(B, C, A, R, W, W + 4, W + 8, W + 12, W + 16, x, 3);
    EXPECT_EQ(x[0], 7);
    EXPECT_EQ(x[2], 9);
}

TEST(SpecSens, KnotEditsKeepTheKnotsDistinctAndAscending)
{
    KSpecSensData c = Curve({400, 500, 600, 700}, {1, 2, 2, 1});
    // 500 THz is already a knot; 450 fits between 400 and 500 at index 1.
    EXPECT_FALSE(c.InsertPoint(500, 5, LMVN_UNIT_THZ));
    EXPECT_TRUE(c.InsertPoint(450, 1.5, LMVN_UNIT_THZ));
    EXPECT_EQ(c.NPoints(), 5);
    double x, y;
    ASSERT_TRUE(c.GetPoint(1, x, y, LMVN_UNIT_THZ));
    EXPECT_DOUBLE_EQ(x, 450);
    EXPECT_TRUE(c.ChangePoint(1, 450, 3, LMVN_UNIT_THZ));   // its own frequency
    EXPECT_FALSE(c.ChangePoint(1, 600, 3, LMVN_UNIT_THZ));  // another knot's
    EXPECT_TRUE(c.ChangePoint(0, 800, 1, LMVN_UNIT_THZ));   // moved past the others: sorted again
    ASSERT_TRUE(c.GetPoint(4, x, y, LMVN_UNIT_THZ));
    EXPECT_DOUBLE_EQ(x, 800);
    // The knots are now 450, 500, 600, 700 and 800, so index 5 is past the end.
    EXPECT_FALSE(c.ChangePoint(5, 900, 1, LMVN_UNIT_THZ));
    EXPECT_FALSE(c.InsertPoint(0, 1, LMVN_UNIT_THZ));  // no frequency
    EXPECT_FALSE(c.InsertPoint(std::nan(""), 1, LMVN_UNIT_THZ));
    EXPECT_FALSE(c.InsertPoint(900, std::nan(""), LMVN_UNIT_THZ));
    EXPECT_TRUE(c.DeletePoint(0));
    EXPECT_FALSE(c.DeletePoint(0));  // four knots are the fewest
    EXPECT_FALSE(c.DeletePoint(-1));
    EXPECT_EQ(c.NPoints(), 4);
    // Knots given in nm land in Hz.
    EXPECT_TRUE(c.InsertPoint(1000, 1, LMVN_UNIT_NM));
    // 1000 nm is 299792458 / 1e-6 ≈ 2.998e14 Hz, below every other knot, so it becomes the first.
    EXPECT_NEAR(c.Frequencies().front(), LMVN_SPEED_OF_LIGHT / 1e-6, 1);
}

TEST(SpecSens, KnotsWithoutASplineAreRefused)
{
    struct Case {
        const char* name;
        std::vector<double> x, y;
    } cases[] = {
        {"three knots", {1e14, 2e14, 3e14}, {1, 1, 1}},
        {"duplicate", {1e14, 2e14, 2e14, 3e14}, {1, 2, 3, 4}},
        {"unsorted", {1e14, 3e14, 2e14, 4e14}, {1, 2, 3, 4}},
        {"NaN frequency", {1e14, std::nan(""), 3e14, 4e14}, {1, 2, 3, 4}},
        {"infinite value", {1e14, 2e14, 3e14, 4e14}, {1, INFINITY, 3, 4}},
        {"lengths differ", {1e14, 2e14, 3e14, 4e14}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KSpecSensData curve;
        EXPECT_FALSE(curve.SetPoints(c.x, c.y));
        EXPECT_EQ(curve.NPoints(), 4);
        EXPECT_DOUBLE_EQ(curve.Evaluate(500, LMVN_UNIT_THZ), 1.0);
    }
}

TEST(SpecSens, SlopesThatOverflowAreReportedAndTheCurveStillEvaluates)
{
    KSpecSensData c;
    EXPECT_TRUE(c.SetPoints({1e14, 2e14, 3e14, 4e14}, {1, 2, 3, 4}));
    // Neighbours this far apart make the differences, and so the slopes, overflow.
    EXPECT_TRUE(c.ChangePoint(2, 300, -1.7e308, LMVN_UNIT_THZ));
    // Knot 1 at 1.7e308 beside knot 2 at -1.7e308 gives a difference of 3.4e308, past the largest
    // double, so this edit is refused and the slopes stay finite.
    EXPECT_FALSE(c.ChangePoint(1, 200, 1.7e308, LMVN_UNIT_THZ));
    for (double s : c.Slopes()) EXPECT_TRUE(std::isfinite(s));
    const double v = c.Evaluate(350, LMVN_UNIT_THZ);
    EXPECT_TRUE(std::isfinite(v));
    // A NaN or negative frequency evaluates to 1.0, not to a spline value.
    EXPECT_DOUBLE_EQ(c.Evaluate(std::nan(""), LMVN_UNIT_THZ), 1.0);
    EXPECT_DOUBLE_EQ(c.Evaluate(-5, LMVN_UNIT_THZ), 1.0);
}
