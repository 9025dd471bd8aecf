#pragma once
// A spectral sensitivity curve: knots (frequency in Hz, relative sensitivity) joined by a cubic
// spline, and the spline routines it is built on.
#include <vector>

// Spline routines. Arrays are of doubles with the knots X strictly ascending.
//
// spline_init: the slopes S (n values) of the cubic spline through (X, Y). B, C, A, R hold the
// diagonal, upper, lower and right-hand side of the linear system, W1..W5 are the solver's work
// arrays; each holds at least n + 1 values. End conditions: 1 first derivatives d0, dn at the ends,
// 2 second derivatives d0, dn at the ends (0, 0: the natural spline), 3 periodic (Y[0] and Y[n-1]
// are taken as equal), 4 not-a-knot. 0 (nothing done) when n < 4, an array is missing or the end
// condition is unknown; 1 otherwise. Floating-point trouble shows as non-finite slopes.
int spline_init(int n, const double* X, const double* Y, double* B, double* C, double* A, double* R, double* W1,
                double* W2, double* W3, double* W4, double* W5, double* S, int endCondition, double d0, double dn);
// The cyclic tridiagonal system A[i]·x[i-1] + B[i]·x[i] + C[i]·x[i+1] = R[i], i = 0..d-1, with x[-1]
// standing for x[d-1] and x[d] for x[0]. P, Q, W, U, V: work arrays of d + 1 values. Nothing when
// d <= 3 or an array is missing.
void spline_solve(const double* B, const double* C, const double* A, const double* R, double* P, double* Q, double* W,
                  double* U, double* V, double* x, int d);
// Value, first and second derivative at x (each output may be null). Outside the knots the first
// and the last cubic are extended. 0 when n < 4 or S, X or Y is missing; 1 otherwise.
int spline_eval(int n, const double* S, const double* X, const double* Y, double* value, double* d1, double* d2,
                double x);

// Every value handed in or out is in a display unit (0 THz, 1 cm-1, 2 nm, 3 micrometres); the knots
// are held in Hz.
class KSpecSensData {
public:
    // Four knots of sensitivity 1 from 394.46 to 749.48 THz.
    KSpecSensData();

    // Takes the knots (Hz). Refused (false, curve unchanged) for fewer than four knots, arrays of
    // different lengths, or knots that are not finite with strictly ascending frequencies: such knots
    // have no spline.
    bool SetPoints(std::vector<double> x, std::vector<double> y);

    bool IsNewX(double x, int except, int units) const;
    bool InsertPoint(double x, double y, int units);
    bool ChangePoint(int i, double x, double y, int units);
    bool DeletePoint(int i);
    bool GetPoint(int i, double& x, double& y, int units) const;
    bool GetRange(double& lo, double& hi, int units) const;
    // The spline at x; 1.0 when x cannot be converted or the value is not a finite number.
    double Evaluate(double x, int units) const;
    // Recomputes the slopes. False when they cannot be computed; the curve then keeps flat slopes
    // (zero) at every knot, so it still evaluates through its knots.
    bool UpdateSpline();
    void SortKnots();

    int NPoints() const { return static_cast<int>(X.size()); }
    const std::vector<double>& Frequencies() const { return X; }
    const std::vector<double>& Values() const { return Y; }
    const std::vector<double>& Slopes() const { return S; }

private:
    std::vector<double> X, Y, S;
};
