/*
 * Tests the curve fits: counting distinct abscissas, linear and quadratic least squares, and
 * FitUpToQuadratic, which picks its degree from the number of distinct abscissas. The expected
 * coefficients are worked by hand in the comments beside each case. Tolerances are mostly relative
 * to the coefficient, because the coefficients range from about 1e-27 to 1e3 when frequencies are
 * given in raw hertz. A fit that fails, or that has fewer coefficients to produce, must leave the
 * rest of its outputs as they were.
 */
#include "Fits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct Coeffs {
    // -7 marks an output the fit has not written.
    double b0 = -7, b1 = -7, b2 = -7;
};

// Evaluates the fitted polynomial at x in the same units the fit was given.
double Eval(const Coeffs& c, double x) { return c.b0 + c.b1 * x + c.b2 * x * x; }

} // namespace

TEST(Fits, CountDistinctTreatsNearEqualAbscissasAsOne)
{
    const double a[] = {5e14, 5e14, 6e14, 6e14 + 1e-7, 4e14};
    // 5e14 twice, 6e14 and its near neighbour once, and 4e14: three distinct values.
    EXPECT_EQ(Fits::CountDistinct(5, a), 3);
    const double pixels[] = {100, 100.0000005, 100.000001};
    // Differences of 5e-7 around 100 are distinct doubles, but they still count as a single
    // abscissa.
    EXPECT_EQ(Fits::CountDistinct(3, pixels), 1);
    const double bad[] = {1, std::numeric_limits<double>::quiet_NaN()};
    // One NaN makes the whole count 0, not 1.
    EXPECT_EQ(Fits::CountDistinct(2, bad), 0);
    EXPECT_EQ(Fits::CountDistinct(0, a), 0);
    // A zero count or a null array both give 0 instead of failing.
    EXPECT_EQ(Fits::CountDistinct(3, nullptr), 0);
}

// Worked by hand: the parabola through (400, 1000), (500, 1100), (600, 1300) THz/fs is
// 1600 - 3.5e-12 nu + 5e-27 nu^2, which gives 1187.5 fs at 550 THz.
TEST(Fits, QuadraticThroughThreeKnotsInHertz)
{
    const double x[] = {400e12, 500e12, 600e12};
    const double y[] = {1000, 1100, 1300};
    Coeffs c;
    ASSERT_TRUE(FitQuadratic(3, x, y, &c.b0, &c.b1, &c.b2));
    // A tolerance of one part in 1e9 of each coefficient.
    EXPECT_NEAR(c.b2, 5e-27, 5e-27 * 1e-9);
    EXPECT_NEAR(c.b1, -3.5e-12, 3.5e-12 * 1e-9);
    EXPECT_NEAR(c.b0, 1600, 1600 * 1e-9);
    EXPECT_NEAR(Eval(c, 550e12), 1187.5, 1e-6);
}

TEST(Fits, LinearLeastSquaresOverFourPoints)
{
    // y = 1 + 2x with residuals +1, -1, -1, +1 around it: the symmetric noise leaves the line.
    const double x[] = {0, 1, 2, 3};
    // The line gives 1, 3, 5, 7. The residuals sum to 0 and their products with x (0, -1, -2, +3)
    // do too, so least squares returns the line exactly.
    const double y[] = {2, 2, 4, 8};
    Coeffs c;
    ASSERT_TRUE(FitLinear(4, x, y, &c.b0, &c.b1));
    EXPECT_NEAR(c.b1, 2.0, 1e-12);
    EXPECT_NEAR(c.b0, 1.0, 1e-12);
    // FitLinear writes only b0 and b1.
    EXPECT_DOUBLE_EQ(c.b2, -7); // untouched
}

TEST(Fits, ChannelCalibrationLineFromTwoMarkers)
{
    // Pixels 100 and 900 at 500 nm and 700 nm: 2.5e-10 m per pixel from 475 nm at pixel 0.
    const double x[] = {100, 900};
    const double y[] = {500e-9, 700e-9};
    Coeffs c;
    ASSERT_TRUE(FitLinear(2, x, y, &c.b0, &c.b1));
    // Slope (700-500)e-9 / (900-100) = 2.5e-10; intercept 500e-9 - 100 x 2.5e-10 = 475e-9.
    EXPECT_NEAR(c.b1, 2.5e-10, 1e-22);
    EXPECT_NEAR(c.b0, 4.75e-7, 1e-18);
}

TEST(Fits, QuadraticLeastSquaresRecoversAnExactParabolaOverManyClosePoints)
{
    // Knots 1 THz apart near 500 THz: raw-hertz sums of x^4 (~6e58) would swamp the differences.
    std::vector<double> x, y;
    for (int i = 0; i < 7; ++i) {
        double nu = 500e12 + i * 1e12;
        x.push_back(nu);
        y.push_back(1200 + 3e-12 * (nu - 500e12) + 4e-25 * (nu - 500e12) * (nu - 500e12));
    }
    Coeffs c;
    ASSERT_TRUE(FitQuadratic(7, x.data(), y.data(), &c.b0, &c.b1, &c.b2));
    // About zero hertz the parabola has b0 = 1200 - 1500 + 4e-25 x 2.5e29 = 99700. The fit is
    // therefore checked by its values at the knots and by b2, which does not depend on where it is
    // centred.
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(Eval(c, x[i]), y[i], 1e-6) << i;
    EXPECT_NEAR(c.b2, 4e-25, 4e-25 * 1e-6);
}

TEST(Fits, TooFewDistinctAbscissasFailAndLeaveTheOutputs)
{
    const double same[] = {5e14, 5e14, 5e14};
    const double two[] = {5e14, 6e14, 5e14};
    const double y[] = {1, 2, 3};
    Coeffs c;
    // A line needs two distinct abscissas; three equal ones and a single point both fail.
    EXPECT_FALSE(FitLinear(3, same, y, &c.b0, &c.b1));
    EXPECT_FALSE(FitLinear(1, same, y, &c.b0, &c.b1));
    // A parabola needs three distinct abscissas; {5e14, 6e14, 5e14} has two.
    EXPECT_FALSE(FitQuadratic(3, two, y, &c.b0, &c.b1, &c.b2));
    EXPECT_FALSE(FitQuadratic(2, two, y, &c.b0, &c.b1, &c.b2));
    EXPECT_DOUBLE_EQ(c.b0, -7);
    EXPECT_DOUBLE_EQ(c.b1, -7);
    EXPECT_DOUBLE_EQ(c.b2, -7);
}

TEST(Fits, NonFiniteDataFails)
{
    const double x[] = {1, 2, 3};
    const double yInf[] = {1, std::numeric_limits<double>::infinity(), 3};
    // Every value here is finite, yet the fit is expected to fail.
    const double yHuge[] = {1e308, -1e308, 1e308};
    const double xNaN[] = {1, std::numeric_limits<double>::quiet_NaN(), 3};
    const double y[] = {1, 2, 3};
    Coeffs c;
    EXPECT_FALSE(FitQuadratic(3, x, yInf, &c.b0, &c.b1, &c.b2));
    EXPECT_FALSE(FitQuadratic(3, x, yHuge, &c.b0, &c.b1, &c.b2));
    EXPECT_FALSE(FitLinear(3, x, yInf, &c.b0, &c.b1));
    EXPECT_FALSE(FitUpToQuadratic(3, xNaN, y, &c.b0, &c.b1, &c.b2));
    // yInf + 1 starts at the infinity, so the single knot has an infinite delay.
    EXPECT_FALSE(FitUpToQuadratic(1, x, yInf + 1, &c.b0, &c.b1, &c.b2));
}

// The degree follows the number of distinct abscissas.
TEST(Fits, UpToQuadraticChoosesTheDegreeByDistinctAbscissas)
{
    struct Case {
        const char* what;
        std::vector<double> x, y;
        double b0, b1, b2;
    };
    // With a single frequency the result is the constant of the first delay, not the mean. Two
    // frequencies give a least-squares line: the mean of 1000 at 500 THz and 1200 at 600 THz gives
    // slope 2e-12 and intercept 0.
    const Case cases[] = {
        {"one knot", {4.996540966666667e14}, {1500}, 1500, 0, 0},
        {"two knots at one frequency: the first delay", {5e14, 5e14}, {1000, 1200}, 1000, 0, 0},
        {"three knots at one frequency", {5e14, 5e14, 5e14}, {900, 1000, 1100}, 900, 0, 0},
        {"two knots: the line through them", {500e12, 600e12}, {1000, 1200}, 0, 2e-12, 0},
        {"three knots at two frequencies: least-squares line", {500e12, 500e12, 600e12}, {900, 1100, 1200}, 0, 2e-12, 0},
        {"three distinct: the parabola", {400e12, 500e12, 600e12}, {1000, 1100, 1300}, 1600, -3.5e-12, 5e-27},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Coeffs c;
        ASSERT_TRUE(FitUpToQuadratic(int(k.x.size()), k.x.data(), k.y.data(), &c.b0, &c.b1, &c.b2));
        // The absolute floors keep expected zeros testable; for b1 and b2 they lie far below the
        // smallest nonzero coefficient.
        EXPECT_NEAR(c.b0, k.b0, 1e-9 * std::max(1.0, std::fabs(k.b0)));
        EXPECT_NEAR(c.b1, k.b1, 1e-9 * std::fabs(k.b1) + 1e-30);
        EXPECT_NEAR(c.b2, k.b2, 1e-9 * std::fabs(k.b2) + 1e-45);
    }
    Coeffs c;
    // No knots, with null arrays, fails.
    EXPECT_FALSE(FitUpToQuadratic(0, nullptr, nullptr, &c.b0, &c.b1, &c.b2));
}
