#pragma once

// Least-squares polynomial fits of y against x, shared by the delay calibrations (delay in fs
// against frequency in Hz) and the channel calibrations (frequency or wavelength against pixel).
//
// The sums are taken in centred and scaled variables, t = (x - mean) / spread with spread the largest
// |x - mean|, so that abscissas like 5e14 Hz lying close together keep their precision and the
// normal equations stay well conditioned; the coefficients are then given back in x itself:
//   y(x) = b0 + b1*x + b2*x*x.
// Two abscissas count as one when they differ by no more than kSameAbscissa. A fit needs as many
// distinct abscissas as it has coefficients, and fails (false, outputs untouched) when it has fewer
// or when a coefficient comes out infinite or NaN: it never reports a non-finite result as success.

namespace Fits {

// Abscissas closer than this are the same point (Hz for the delay curves, pixels for channels).
inline constexpr double kSameAbscissa = 1e-6;

// The number of distinct abscissas among x[0..n-1] (0 for n <= 0 or a null array; a NaN or an
// infinite abscissa makes the count 0, so that no fit takes it).
int CountDistinct(int n, const double* x);

} // namespace Fits

// The least-squares line through n points: b0 + b1*x. False for fewer than two distinct abscissas.
bool FitLinear(int n, const double* x, const double* y, double* b0, double* b1);

// The least-squares parabola through n points: b0 + b1*x + b2*x*x. False for fewer than three
// distinct abscissas.
bool FitQuadratic(int n, const double* x, const double* y, double* b0, double* b1, double* b2);

// The fit of degree at most two that the points support: one distinct abscissa gives the constant
// y[0] (b1 = b2 = 0), two give the least-squares line (b2 = 0), three or more the least-squares
// parabola. False for n <= 0 or a fit that fails.
bool FitUpToQuadratic(int n, const double* x, const double* y, double* b0, double* b1, double* b2);
