#pragma once
#include "DbStream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One delay calibration: a curve of delay (fs) against frequency (Hz) given by knots and fitted by
// a polynomial of degree at most two, delay(nu) = C0 + C1*nu + C2*nu^2. The engine takes the three
// coefficients. Knots are kept in the order they were added. A curve always has at least one knot:
// a new one starts with the default knot, and no operation removes the last one.
//
// The `units` arguments are display units: 0 THz, 1 cm-1, 2 nm, 3 micrometres.
class TDelayCalibrData {
public:
    // The default knot: 600 nm, 1500 fs.
    static constexpr double kDefaultX = 299792458.0 / 600e-9;
    static constexpr double kDefaultY = 1500.0;

    TDelayCalibrData();

    const std::vector<double>& X() const { return X_; }
    const std::vector<double>& Y() const { return Y_; }
    int FNPoints() const { return static_cast<int>(X_.size()); }
    int NPoints() const { return FNPoints(); } // as the database window counts knots of every kind
    double C0 = 0, C1 = 0, C2 = 0;

    // Takes n knots (Hz, fs) and fits. Ignored (false) for n <= 0 or a missing array; false with
    // the old knots kept when the new ones cannot be fitted.
    bool SetPoints(std::vector<double> x, std::vector<double> y);
    // Appends a knot given in `units`; false (nothing changed) when x does not convert or the
    // curve with it cannot be fitted.
    bool InsertPoint(double x, double y, int units);
    bool ChangePoint(int i, double x, double y, int units);
    // Never removes the last knot.
    bool DeletePoint(int i);
    bool GetPoint(int i, double& x, double& y, int units) const;
    // The lowest and highest knot frequency in `units`, ascending (a wavelength unit swaps them).
    bool GetRange(double& lo, double& hi, int units) const;
    // C0 + C1*nu + C2*nu^2 with nu = x converted to Hz; 1.0 when x does not convert.
    double Evaluate(double x, int units) const;
    // Refits the coefficients: one distinct frequency gives the first knot's delay, two a line,
    // three or more the least-squares parabola. False (coefficients unchanged) when there is no
    // knot or the fit is not finite.
    bool Fit();

private:
    std::vector<double> X_, Y_;
};

// The ".DDB" file: a counted magic string, the number of curves guarded by its byte sum, then per
// curve its counted name, the knot count guarded by its byte sum, the knot frequencies and delays
// as doubles, and one byte sum over both arrays. Little-endian throughout.
namespace DelayDBFormat {
inline constexpr std::string_view kMagic = "Delay Calibration Database 1.0";
inline constexpr char kFileName[] = "DelayCalibr.DDB";
inline constexpr char kFilter[] = "Delay calibration files (*.ddb *.DDB);;All files (*)";
inline constexpr char kDefaultExtension[] = "DDB";
} // namespace DelayDBFormat

using TNamedDelayCurve = TNamedCurve<TDelayCalibrData>;

// The whole file for the curves in the order given. False when a name is too long to be counted.
bool WriteDelayDatabase(const std::vector<TNamedDelayCurve>& curves, std::string& bytes);

// Reads a file (see TCurveSink), with knots that cannot be fitted as damage too; a
// record with no knots keeps the default knot.
using DelayCurveSink = TCurveSink<TDelayCalibrData>;
bool ReadDelayDatabase(std::string_view bytes, const DelayCurveSink& add);
