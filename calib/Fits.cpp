/*
 * Fits a least-squares line or parabola to points, and FitUpToQuadratic picks the degree from the
 * number of distinct abscissas. The abscissas are centred on their mean and scaled by their
 * largest deviation, so t lies in [-1, 1], and the coefficients are then mapped back to x. Each
 * fit returns false, writing no output, when there are too few distinct or finite abscissas or
 * when a coefficient comes out non-finite; null output pointers are skipped.
 */
#include "Fits.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Fits {

// Counts runs in a sorted copy; with tolerance d, the values 0, 0.6d and 1.2d count as 2, because
// 1.2d is more than d past the run's first value 0. It returns 0 for empty or null input or any
// non-finite value.
int CountDistinct(int n, const double* x)
{
    if (n <= 0 || !x) return 0;
    std::vector<double> v(x, x + n);
    for (double a : v)
        if (!std::isfinite(a)) return 0;
    std::sort(v.begin(), v.end());
    int count = 1;
    double last = v[0]; // the first of the current run, so that a chain of near steps still counts
    for (double a : v) {
        if (a - last > kSameAbscissa) {
            ++count;
            last = a;
        }
    }
    return count;
}

} // namespace Fits

namespace {

// Mean and spread of the abscissas; false when they are not finite or all the same.
bool CentreAndScale(int n, const double* x, double& mean, double& spread)
{
    // For x = {1, 2, 6} the mean is 3 and the spread is 3, giving t = -2/3, -1/3 and 1.
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += x[i];
    mean = sum / n;
    spread = 0;
    for (int i = 0; i < n; ++i) spread = std::max(spread, std::fabs(x[i] - mean));
    return std::isfinite(mean) && std::isfinite(spread) && spread > 0;
}

bool AllFinite(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

} // namespace

bool FitLinear(int n, const double* x, const double* y, double* b0, double* b1)
{
    // Two distinct abscissas keep stt above zero. Example: (1,1) and (3,5) give m = 2, s = 1, stt
    // = 2, sty = 4, a1 = 2, so y = 2x - 1.
    if (n < 2 || !x || !y || Fits::CountDistinct(n, x) < 2) return false;
    double m, s;
    if (!CentreAndScale(n, x, m, s)) return false;
    double meanY = 0;
    for (int i = 0; i < n; ++i) meanY += y[i];
    meanY /= n;
    double stt = 0, sty = 0;
    for (int i = 0; i < n; ++i) {
        double t = (x[i] - m) / s;
        stt += t * t;
        sty += t * (y[i] - meanY);
    }
    // y = meanY + a1*t with t = (x - m)/s.
    double a1 = sty / stt;
    double c1 = a1 / s;
    double c0 = meanY - c1 * m;
    if (!AllFinite({c0, c1})) return false;
    if (b0) *b0 = c0;
    if (b1) *b1 = c1;
    return true;
}

bool FitQuadratic(int n, const double* x, const double* y, double* b0, double* b1, double* b2)
{
    if (n < 3 || !x || !y || Fits::CountDistinct(n, x) < 3) return false;
    double m, s;
    if (!CentreAndScale(n, x, m, s)) return false;

    // Normal equations in t, [S0 S1 S2; S1 S2 S3; S2 S3 S4] a = [Sy; Sty; Stty], solved by
    // elimination with partial pivoting.
    double S[5] = {0, 0, 0, 0, 0};
    double r[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        double t = (x[i] - m) / s;
        double p = 1;
        // p steps through t^0 ... t^4, summing powers into S and y-weighted powers t^0 ... t^2
        // into r.
        for (int k = 0; k < 5; ++k) {
            S[k] += p;
            if (k < 3) r[k] += p * y[i];
            p *= t;
        }
    }
    double A[3][4];
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) A[row][col] = S[row + col];
        A[row][3] = r[row];
    }
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int row = col + 1; row < 3; ++row)
            if (std::fabs(A[row][col]) > std::fabs(A[pivot][col])) pivot = row;
        // A pivot that is exactly zero means the system is singular, so the fit is refused rather
        // than divided by zero.
        if (A[pivot][col] == 0) return false;
        if (pivot != col)
            for (int k = 0; k < 4; ++k) std::swap(A[pivot][k], A[col][k]);
        for (int row = col + 1; row < 3; ++row) {
            double f = A[row][col] / A[col][col];
            for (int k = col; k < 4; ++k) A[row][k] -= f * A[col][k];
        }
    }
    double a[3];
    // Back substitution on the upper-triangular system, from the last row up.
    for (int row = 2; row >= 0; --row) {
        double v = A[row][3];
        for (int k = row + 1; k < 3; ++k) v -= A[row][k] * a[k];
        a[row] = v / A[row][row];
    }

    // Back from t = (x - m)/s to x: a0 + a1 t + a2 t^2.
    double c2 = a[2] / (s * s);
    // Expanding a0 + a1(x-m)/s + a2((x-m)/s)^2 gives the x term a1/s - 2m·a2/s^2 and the constant
    // a0 - a1·m/s + a2·(m/s)^2.
    double c1 = a[1] / s - 2 * m * c2;
    double c0 = a[0] - a[1] * (m / s) + a[2] * (m / s) * (m / s);
    if (!AllFinite({c0, c1, c2})) return false;
    if (b0) *b0 = c0;
    if (b1) *b1 = c1;
    if (b2) *b2 = c2;
    return true;
}

bool FitUpToQuadratic(int n, const double* x, const double* y, double* b0, double* b1, double* b2)
{
    if (n <= 0 || !x || !y) return false;
    // One distinct abscissa gives the constant y[0], using only the first y and not the mean; two
    // give a line with b2 = 0; three or more give the parabola.
    switch (Fits::CountDistinct(n, x)) {
    case 0:
        return false;
    case 1:
        if (!std::isfinite(y[0])) return false;
        if (b0) *b0 = y[0];
        if (b1) *b1 = 0;
        if (b2) *b2 = 0;
        return true;
    case 2: {
        double c0, c1;
        if (!FitLinear(n, x, y, &c0, &c1)) return false;
        if (b0) *b0 = c0;
        if (b1) *b1 = c1;
        if (b2) *b2 = 0;
        return true;
    }
    default:
        return FitQuadratic(n, x, y, b0, b1, b2);
    }
}
