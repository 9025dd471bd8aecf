/*
 * Builds and evaluates a cubic spline that gives sensitivity as a function of frequency.
 * spline_init sets up one equation per knot for the slopes at the knots; spline_solve solves that
 * tridiagonal system, whose corners may wrap round; spline_eval evaluates the piece that holds x
 * from the knots and slopes. KSpecSensData keeps its knots in Hz with strictly ascending
 * frequencies. Every edit validates the knots, converts the given units, sorts, and calls
 * UpdateSpline to recompute the slopes S.
 */
#include "SensitivityCurve.h"

#include "lmvn.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <numeric>

int spline_init(int n, const double* X, const double* Y, double* B, double* C, double* A, double* R, double* W1,
                double* W2, double* W3, double* W4, double* W5, double* S, int endCondition, double d0, double dn)
{
    // Four knots are the fewest any end condition works with.
    if (n < 4 || !X || !Y || !B || !C || !A || !R || !W1 || !W2 || !W3 || !W4 || !W5 || !S) return 0;
    if (endCondition < 1 || endCondition > 4) return 0;
    auto h = [X](int i) { return X[i + 1] - X[i]; };
    auto slope = [X, Y](int i) { return (Y[i + 1] - Y[i]) / (X[i + 1] - X[i]); };
    // Interior rows make the second derivative continuous. With equal spacing, mu = lambda = 0.5,
    // and the row reads 0.5 s[i-1] + 2 s[i] + 0.5 s[i+1] = 1.5 (slope(i) + slope(i-1)).
    for (int i = 1; i <= n - 2; ++i) {
        const double mu = h(i - 1) / (h(i - 1) + h(i));
        const double lambda = 1.0 - mu;
        A[i] = lambda;
        B[i] = 2.0;
        C[i] = mu;
        R[i] = 3.0 * (mu * slope(i) + lambda * slope(i - 1));
    }
    int size = n;
    switch (endCondition) {
    case 1:  // the slopes themselves are given
        A[0] = 0.0, B[0] = 1.0, C[0] = 0.0, R[0] = d0;
        A[n - 1] = 0.0, B[n - 1] = 1.0, C[n - 1] = 0.0, R[n - 1] = dn;
        break;
    case 2:
        // End condition 2 takes the second derivatives at the two ends as d0 and dn.
        A[0] = 0.0, B[0] = 2.0, C[0] = 1.0, R[0] = 3.0 * slope(0) - d0 * h(0) / 2.0;
        A[n - 1] = 1.0, B[n - 1] = 2.0, C[n - 1] = 0.0, R[n - 1] = 3.0 * slope(n - 2) + dn * h(n - 2) / 2.0;
        break;
    case 3: {
        // S[n-1] equals S[0]: n-1 unknowns, the first row wrapping round to S[n-2].
        const double hl = h(n - 2), h0 = h(0);
        const double mu = hl / (hl + h0);
        const double lambda = 1.0 - mu;
        A[0] = lambda, B[0] = 2.0, C[0] = mu;
        R[0] = 3.0 * (mu * slope(0) + lambda * (Y[0] - Y[n - 2]) / hl);
        size = n - 1;
        break;
    }
    case 4: {
        // The third derivative is continuous across the second and the second-to-last knot.
        const double h0 = h(0), h1 = h(1);
        A[0] = 0.0, B[0] = h1, C[0] = h0 + h1;
        R[0] = ((h0 + 2.0 * (h0 + h1)) * h1 * slope(0) + h0 * h0 * slope(1)) / (h0 + h1);
        const double ha = h(n - 3), hb = h(n - 2);
        A[n - 1] = ha + hb, B[n - 1] = ha, C[n - 1] = 0.0;
        R[n - 1] = (hb * hb * slope(n - 3) + (2.0 * (ha + hb) + hb) * ha * slope(n - 2)) / (ha + hb);
        break;
    }
    }
    // Only the periodic case can get here with four knots, since every other case keeps size = n.
    if (size < 4) {
        // A periodic curve of four knots has three unknowns, which the solver does not take.
        return 0;
    }
    spline_solve(B, C, A, R, W1, W2, W3, W4, W5, S, size);
    // The periodic solve leaves out the last knot, so its slope is copied from the first.
    if (endCondition == 3) S[n - 1] = S[0];
    return 1;
}

void spline_solve(const double* B, const double* C, const double* A, const double* R, double* P, double* Q, double* W,
                  double* U, double* V, double* x, int d)
{
    // Sizes of three or less return without writing x.
    if (d <= 3 || !B || !C || !A || !R || !P || !Q || !W || !U || !V || !x) return;
    Q[0] = 0.0;
    P[0] = 0.0;
    W[0] = 1.0;
    // The loop writes index d, so P, Q and W need d + 1 entries. The recurrence writes each
    // unknown as x[i] = U[i] x[d-1] + V[i], which takes in the corner coefficients A[0] and
    // C[d-1].
    for (int i = 0; i < d; ++i) {
        const double e = 1.0 / (A[i] * Q[i] + B[i]);
        Q[i + 1] = -C[i] * e;
        P[i + 1] = (R[i] - A[i] * P[i]) * e;
        W[i + 1] = -A[i] * W[i] * e;
    }
    U[d - 1] = 1.0;
    V[d - 1] = 0.0;
    for (int i = d - 2; i >= 0; --i) {
        U[i] = Q[i + 1] * U[i + 1] + W[i + 1];
        V[i] = Q[i + 1] * V[i + 1] + P[i + 1];
    }
    // The last row, with x[0] and x[d-2] put in through U and V, gives x[d-1] directly.
    x[d - 1] = (R[d - 1] - C[d - 1] * V[0] - A[d - 1] * V[d - 2]) / (C[d - 1] * U[0] + B[d - 1] + A[d - 1] * U[d - 2]);
    for (int i = 0; i <= d - 2; ++i) x[i] = U[i] * x[d - 1] + V[i];
}

int spline_eval(int n, const double* S, const double* X, const double* Y, double* value, double* d1, double* d2,
                double x)
{
    if (n < 4 || !S || !X || !Y) return 0;
    if (!value && !d1 && !d2) return 1;
    // k is the piece whose left knot is the last knot not above x. For X = {0,1,2,3} and x = 1.5,
    // k = 1 and t = 0.5. Below X[1] the first piece is used, and from X[n-1] on the last, so the
    // end cubics extrapolate outside the knots.
    int k = n - 2;
    for (int i = 1; i < n; ++i)
        if (X[i] > x) {
            k = i - 1;
            break;
        }
    const double h = X[k + 1] - X[k];
    const double t = (x - X[k]) / h;
    const double d = (Y[k + 1] - Y[k]) / h;
    const double c = S[k] + S[k + 1] - 2.0 * d;
    const double b = d - S[k] - c;
    // At t = 1 this gives Y[k] + h (S[k] + b + c) = Y[k+1], so each piece meets both of its knots.
    if (value) *value = Y[k] + (x - X[k]) * (S[k] + t * (b + t * c));
    if (d1) *d1 = S[k] + t * (2.0 * b + 3.0 * c * t);
    if (d2) *d2 = (2.0 * b + 6.0 * c * t) / h;
    return 1;
}

namespace {

// Knots the spline can be built on: finite, and frequencies strictly ascending.
bool validKnots(const std::vector<double>& x, const std::vector<double>& y)
{
    if (x.size() < 4 || x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return false;
        // A NaN fails the > comparison, as do equal frequencies.
        if (i > 0 && !(x[i] > x[i - 1])) return false;
    }
    return true;
}

bool toHz(double& v, int units)
{
    // The value must be finite both before and after conversion.
    return std::isfinite(v) && lmvn_units_to_hz(&v, units) != 0 && std::isfinite(v);
}

} // namespace

KSpecSensData::KSpecSensData()
{
    // Four evenly spaced knots, each of sensitivity 1. The slopes come out zero, so Evaluate
    // answers 1 at every frequency.
    for (int i = 0; i < 4; ++i) {
        const long double f = static_cast<long double>(i) * 3.5502e14L * (1.0L / 3.0L) + 3.9446e14L;
        X.push_back(static_cast<double>(f));
        Y.push_back(1.0);
    }
    UpdateSpline();
}

bool KSpecSensData::SetPoints(std::vector<double> x, std::vector<double> y)
{
    if (!validKnots(x, y)) return false;
    X = std::move(x);
    Y = std::move(y);
    UpdateSpline();
    return true;
}

bool KSpecSensData::IsNewX(double x, int except, int units) const
{
    if (!toHz(x, units)) return false;
    for (int i = 0; i < NPoints(); ++i)
        if (i != except && std::fabs(x - X[i]) < 1e-100) return false;
    return true;
}

bool KSpecSensData::InsertPoint(double x, double y, int units)
{
    if (!std::isfinite(y) || !IsNewX(x, -1, units)) return false;
    toHz(x, units);
    X.push_back(x);
    Y.push_back(y);
    // Sorting restores the ascending order that validKnots and spline_eval need.
    SortKnots();
    // On failure the knot stays, and UpdateSpline has zeroed the slopes.
    return UpdateSpline();
}

bool KSpecSensData::ChangePoint(int i, double x, double y, int units)
{
    if (i < 0 || i >= NPoints() || !std::isfinite(y) || !IsNewX(x, i, units)) return false;
    toHz(x, units);
    X[i] = x;
    Y[i] = y;
    SortKnots();
    return UpdateSpline();
}

bool KSpecSensData::DeletePoint(int i)
{
    // Four knots are the fewest a spline is built on.
    if (i < 0 || i >= NPoints() || NPoints() <= 4) return false;
    X.erase(X.begin() + i);
    Y.erase(Y.begin() + i);
    return UpdateSpline();
}

bool KSpecSensData::GetPoint(int i, double& x, double& y, int units) const
{
    if (i < 0 || i >= NPoints()) return false;
    double v = X[i];
    if (!lmvn_hz_to_units(&v, units)) return false;
    x = v;
    y = Y[i];
    return true;
}

bool KSpecSensData::GetRange(double& lo, double& hi, int units) const
{
    double a = X.front(), b = X.back();
    if (!lmvn_hz_to_units(&a, units) || !lmvn_hz_to_units(&b, units)) return false;
    // Unit conversion may reverse the order of the ends, so they are ordered again.
    lo = std::min(a, b);
    hi = std::max(a, b);
    return true;
}

double KSpecSensData::Evaluate(double x, int units) const
{
    // An unconvertible frequency or a failed evaluation answers a neutral sensitivity of 1.
    if (!toHz(x, units)) return 1.0;
    double v = 0.0;
    if (!spline_eval(NPoints(), S.data(), X.data(), Y.data(), &v, nullptr, nullptr, x) || !std::isfinite(v)) return 1.0;
    return v;
}

bool KSpecSensData::UpdateSpline()
{
    const int n = NPoints();
    const size_t m = static_cast<size_t>(n) + 1;
    // Nine arrays of n + 1 entries each, passed in order as B, C, A, R and the five work arrays;
    // spline_solve writes one past n.
    std::vector<double> work(9 * m), slopes(m, 0.0);
    double* w = work.data();
    // The flags are cleared first, so the test below sees only this solve.
    std::feclearexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID);
    bool ok = validKnots(X, Y) &&
              spline_init(n, X.data(), Y.data(), w, w + m, w + 2 * m, w + 3 * m, w + 4 * m, w + 5 * m, w + 6 * m,
                          w + 7 * m, w + 8 * m, slopes.data(), 2, 0.0, 0.0) == 1;
    ok = ok && !std::fetestexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID);
    for (int i = 0; ok && i < n; ++i) ok = std::isfinite(slopes[static_cast<size_t>(i)]);
    std::feclearexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID);
    slopes.resize(static_cast<size_t>(n));
    // With zero slopes every piece still passes through its two knots.
    if (!ok) std::fill(slopes.begin(), slopes.end(), 0.0);
    S = std::move(slopes);
    return ok;
}

void KSpecSensData::SortKnots()
{
    std::vector<size_t> order(X.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Indices are sorted so that each Y follows its X; equal frequencies keep their order.
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) { return X[a] < X[b]; });
    std::vector<double> x, y;
    for (size_t i : order) {
        x.push_back(X[i]);
        y.push_back(Y[i]);
    }
    X = std::move(x);
    Y = std::move(y);
}
