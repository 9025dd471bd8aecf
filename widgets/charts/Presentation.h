#pragma once
#include <string>
#include <vector>

// The numbers of the result presentations, made without any widget: which series get which
// points, the titles, the axis titles, the phase bounds and the FWHM mark. The result chart
// (ResultCharts.h) only copies what this builds onto the chart, so everything a user reads off the
// chart is decided (and tested) here.

// The engine's presentation records, as the windows read them.
struct PresAxis {
    double start = 0;  // x of sample 0 (Hz or s)
    double step = 0;   // sample step (Hz or s)
    double fwhm_lo = 0, fwhm_hi = 0;
    int peak_index = 0;
    int half_first = 0, half_last = 0;
    int trunc_first = 0, trunc_last = 0;
    double phase_slope = 0;  // radians per sample
};

struct PresAcfAxis {
    double start = 0, step = 0;  // s
    double fwhm_lo = 0, fwhm_hi = 0;
    int half_first = 0, half_last = 0;
};

// What a presentation reads from the engine after a successful make. Arrays are not owned.
struct PresentationInput {
    int n = 0;  // time and spectral samples
    const double* time_intensity = nullptr;
    const double* time_phase = nullptr;
    const double* time_tl_intensity = nullptr;
    PresAxis time_axis;
    const double* spectral_intensity = nullptr;
    const double* spectral_phase = nullptr;
    PresAxis spectral_axis;
    int m = 0;  // autocorrelation half size: the curve has 2m+1 values
    const double* acf = nullptr;
    PresAcfAxis acf_axis;
    bool iac_enabled = false;
};

enum class ResultView { None, Time, Spectral, Autocorrelation };

// The window's options that shape a presentation.
struct PresentationOptions {
    int specUnits = 0;  // 0 THz, 1 cm-1, 2 nm, 3 micrometres
    bool truncPhase = false;
    bool removeSlope = false;
    bool phaseInDeg = false;
    bool showFWHM = true;
    bool showTransformLimited = false;
};

inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kDegToRad = 0.017453292519943295;

// Indices of the five series of the result chart, in their order on the chart.
enum ResultSeries { kSeries3 = 0, kSeries1, kSeries2, kDummyLeft, kDummyRight, kResultSeriesCount };

struct PresSeries {
    std::string title;
    bool active = false;
    std::vector<double> x, y;
};

struct FwhmMark {
    bool valid = false;
    double lower = 0, upper = 0;  // edges on the bottom axis, display units, lower < upper
    double level = 0;             // on the left axis
    std::string unit;             // "fs" or the spectral unit's name
    std::string Label() const;    // the width as "# ##0.##" plus a blank and the unit
};

struct Presentation {
    ResultView view = ResultView::None;
    PresSeries series[kResultSeriesCount];
    std::string title;  // empty: title hidden
    std::string bottomTitle, leftTitle, rightTitle;
    FwhmMark fwhm;      // where the FWHM mark goes (valid only with "FWHM" on and a width to show)
    bool phaseDrawn = false;
    double phaseLower = 0, phaseUpper = 0;  // right axis bounds in display units, when phase drawn
};

// Spectral unit table: axis name, unit name (UTF-8, micro sign for micrometres) and the factor from
// engine units to display units (1e15 for times).
const char* SpecAxisName(int unit);
const char* SpecUnitName(int unit);
double AxisScale(bool spectral, int specUnits, bool* wavelength = nullptr);
// A frequency in Hz shown in the unit; false (nothing written) for f <= 0 in a wavelength unit or a
// unit outside 0 ... 3.
bool FrequencyToUnits(double hz, int unit, double& out);

// Phase reference and bounds for one presentation's phase (see PhaseDisplay in the .cpp).
struct PhaseResult {
    bool drawn = false;        // at least one point
    int first = 0, last = -1;  // index range used, clamped into the data
    double lower = 0, upper = 0;  // right axis bounds in display units
};
// Fills x/y of the phase series over the presentation's index range; `xs` are the x values of all n
// samples (NaN marks a sample that has no place on the axis and gets no point).
PhaseResult PhaseDisplay(const double* phase, int n, const PresAxis& axis, const PresentationOptions& opt,
                         const std::vector<double>& xs, std::vector<double>& px, std::vector<double>& py);
// The right-axis bounds from the extremes of the drawn phase (radians): a span under 1 rad becomes
// 1.5 rad around the centre, then 5 % on each side; degrees scale both.
void PhaseBounds(double vmin, double vmax, bool degrees, double& lower, double& upper);

Presentation BuildTimeDomain(const PresentationInput& in, const PresentationOptions& opt);
Presentation BuildSpectralDomain(const PresentationInput& in, const PresentationOptions& opt);
Presentation BuildAutocorrelation(const PresentationInput& in, const PresentationOptions& opt);
Presentation BuildPresentation(ResultView view, const PresentationInput& in, const PresentationOptions& opt);

// FWHM edges of a view in display units; invalid when "FWHM" is off or there is nothing to mark.
FwhmMark BuildFwhmMark(ResultView view, const PresentationInput& in, const PresentationOptions& opt);

// A manual bottom-axis range moved to another spectral unit; false (limits untouched) when any of
// the four conversions fails. The result is ordered.
bool ConvertSpectralRange(double& lo, double& hi, int fromUnit, int toUnit);
