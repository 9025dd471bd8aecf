/*
 * Turns the engine's sample arrays and axis records into a Presentation that uses no widgets: one
 * of three builders fills the five series, the titles, the phase bounds and the FWHM mark, and
 * BuildPresentation picks the builder by view. The time and spectral builders first compute one x
 * value per sample, NaN where a sample has no place on the axis, and then share BuildFieldView.
 * That function draws the intensity, pins the left axis with an invisible two-point series and
 * hands the phase to PhaseDisplay. PhaseDisplay references the phase to the peak and derives the
 * right-axis bounds through PhaseBounds. Small unit helpers map the spectral unit codes 0 to 3
 * onto names, scale factors and conversions from Hz.
 */
#include "Presentation.h"

#include "NumFormat.h"
#include "lmvn.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Marks a sample that gets no point; std::isfinite filters it out in every loop below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Factor from the engine's seconds to femtoseconds, used on the time and delay axes.
constexpr double kFemto = 1e15;

// Takes both vectors by value so callers can move them in or pass braced lists.
void SetPoints(PresSeries& s, std::vector<double> x, std::vector<double> y)
{
    s.x = std::move(x);
    s.y = std::move(y);
}

// First and last sample that has a place on the axis; false when none has.
bool DrawnEnds(const std::vector<double>& xs, double& first, double& last)
{
    // Scans from each end for the first finite value: xs = {NaN, 3, 5, NaN} yields first 3 and
    // last 5, which are end samples and not necessarily the minimum and maximum.
    auto f = std::find_if(xs.begin(), xs.end(), [](double v) { return std::isfinite(v); });
    if (f == xs.end()) return false;
    auto l = std::find_if(xs.rbegin(), xs.rend(), [](double v) { return std::isfinite(v); });
    first = *f;
    last = *l;
    return true;
}

// Intensity-like curve over every sample that has a place on the axis.
void FillCurve(PresSeries& s, const std::vector<double>& xs, const double* values, double scale = 1.0)
{
    // x and y stay the same length; a NaN x drops that sample from both, so values must cover
    // every index of xs.
    std::vector<double> x, y;
    x.reserve(xs.size());
    y.reserve(xs.size());
    for (size_t i = 0; i < xs.size(); ++i) {
        if (!std::isfinite(xs[i])) continue;
        x.push_back(xs[i]);
        // With the default scale the value is copied unchanged; the autocorrelation passes 8 for
        // IAC.
        y.push_back(scale == 1.0 ? values[i] : scale * values[i]);
    }
    SetPoints(s, std::move(x), std::move(y));
}

// Only the right-axis title follows the unit; the series title stays "Phase".
const char* PhaseTitle(const PresentationOptions& opt) { return opt.phaseInDeg ? "Phase (deg)" : "Phase (rad)"; }

// The part shared by the time and the spectral view once the x values are known.
// `phaseXs` are the x values the phase may use (NaN where it gets no point).
void BuildFieldView(Presentation& p, const PresentationInput& in, const PresentationOptions& opt,
                    const std::vector<double>& xs, const std::vector<double>& phaseXs, const double* intensity,
                    const double* phase, const PresAxis& axis)
{
    // Intensity uses xs, the phase uses phaseXs; in the spectral view phaseXs also drops
    // non-positive frequencies that xs may keep.
    p.series[kSeries1].title = "Intensity";
    p.series[kSeries2].title = "Phase";
    FillCurve(p.series[kSeries1], xs, intensity);

    double x0 = 0, xl = 0;
    const bool any = DrawnEnds(xs, x0, xl);
    // The two dummy points span the drawn x range at heights -0.05 and 1.05, which fixes the left
    // axis there.
    if (any) SetPoints(p.series[kDummyLeft], {x0, xl}, {-0.05, 1.05});

    // PhaseDisplay writes straight into the phase series' own x and y vectors and reports whether
    // any point was drawn.
    const PhaseResult ph = PhaseDisplay(phase, in.n, axis, opt, phaseXs, p.series[kSeries2].x, p.series[kSeries2].y);
    p.phaseDrawn = ph.drawn;
    // Bounds and the right dummy are set only when the phase has points and a drawn x range
    // exists; otherwise phaseLower and phaseUpper keep their zero defaults.
    if (ph.drawn && any) {
        p.phaseLower = ph.lower;
        p.phaseUpper = ph.upper;
        SetPoints(p.series[kDummyRight], {x0, xl}, {ph.upper, ph.lower});
    }
    // Activity is set regardless of how many points each series got; Draw uses these flags to
    // decide whether anything is shown.
    p.series[kSeries1].active = p.series[kSeries2].active = true;
    p.series[kDummyLeft].active = p.series[kDummyRight].active = true;
    p.rightTitle = PhaseTitle(opt);
}

}  // namespace

std::string FwhmMark::Label() const
{
    // FormatPosition may pad with blanks; both ends are trimmed, and an all-blank result becomes
    // empty, leaving just a blank and the unit.
    std::string s = FormatPosition(upper - lower);
    const auto b = s.find_first_not_of(' ');
    const auto e = s.find_last_not_of(' ');
    s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    return s + " " + unit;
}

const char* SpecAxisName(int unit)
{
    // Codes follow PresentationOptions::specUnits: 0 and 1 are frequency units, 2 and 3 wavelength
    // units, anything else gives "?".
    switch (unit) {
    case 0:
    case 1:
        return "Frequency";
    case 2:
    case 3:
        return "Wavelength";
    default:
        return "?";
    }
}

const char* SpecUnitName(int unit)
{
    switch (unit) {
    case 0:
        return "THz";
    case 1:
        return "cm-1";
    case 2:
        return "nm";
    case 3:
        return "\xC2\xB5";  // the micro sign alone
    default:
        return "?";
    }
}

double AxisScale(bool spectral, int specUnits, bool* wavelength)
{
    // Wavelength is reported only for a spectral axis in unit 2 or 3; a null pointer skips the
    // report.
    if (wavelength) *wavelength = spectral && (specUnits == 2 || specUnits == 3);
    // A time axis uses the femtosecond factor whatever the unit; on a spectral axis any code other
    // than 0, 1 or 2 falls to the factor for unit 3.
    if (!spectral) return kFemto;
    switch (specUnits) {
    case 0:
        return 1e-12;
    case 1:
        return 3.33564095198152e-11;
    case 2:
        return 1e9;
    default:
        return 1e6;
    }
}

bool FrequencyToUnits(double hz, int unit, double& out)
{
    // A non-positive frequency has no place on a spectral axis (and no wavelength at all).
    if (!(hz > 0) || !std::isfinite(hz)) return false;
    // Units 0 and 1 scale the frequency directly, units 2 and 3 first divide the speed of light by
    // it; both then apply the unit's factor from LMVN_UNIT_INVERSE_SCALE, and out is written only
    // when true is returned.
    switch (unit) {
    case 0:
    case 1:
        out = hz * LMVN_UNIT_INVERSE_SCALE[unit];
        return true;
    case 2:
    case 3:
        out = (LMVN_SPEED_OF_LIGHT / hz) * LMVN_UNIT_INVERSE_SCALE[unit];
        return true;
    default:
        return false;
    }
}

void PhaseBounds(double vmin, double vmax, bool degrees, double& lower, double& upper)
{
    double mx = vmax, mn = vmin;
    double span = mx - mn;
    // A narrow span is widened to 1.5 rad about its centre: vmin 0.2 and vmax 0.6 give mx 0.9 and
    // mn -0.1, then mx 1.4 and span 1.5, and the 5 % margin yields -0.175 to 1.475.
    if (span < 1.0) {
        mx = (mx + mn + 1.0) / 2;
        mn = mx - 1.0;
        mx = mx + 0.5;
        span = mx - mn;
    }
    mx += 0.05 * span;
    mn -= 0.05 * span;
    // The degree factor is applied after the margin, so the margin is 5 % of the span in either
    // unit.
    if (degrees) {
        mx *= kRadToDeg;
        mn *= kRadToDeg;
    }
    lower = mn;
    upper = mx;
}

PhaseResult PhaseDisplay(const double* phase, int n, const PresAxis& axis, const PresentationOptions& opt,
                         const std::vector<double>& xs, std::vector<double>& px, std::vector<double>& py)
{
    PhaseResult r;
    px.clear();
    py.clear();
    // No phase, no samples or fewer x values than samples leave r at its defaults: nothing drawn,
    // first 0, last -1.
    if (!phase || n <= 0 || xs.size() < static_cast<size_t>(n)) return r;

    // The engine's truncation indices are clamped into the data; an empty range draws nothing.
    int first = 0, last = n - 1;
    // Without truncation the range is 0 ... n-1; with it, a trunc_first of -3 becomes 0 and a
    // trunc_last past the end becomes n-1.
    if (opt.truncPhase) {
        first = std::max(axis.trunc_first, 0);
        last = std::min(axis.trunc_last, n - 1);
    }
    r.first = first;
    r.last = last;
    // r.first and r.last are reported even when the range turns out empty.
    if (first > last) return r;

    // Zero at the peak, optionally without the linear slope; a peak at either end is not a
    // reference, and the phase is drawn as the engine gives it.
    double s = 0, o = 0;
    const int p = axis.peak_index;
    // The offset makes the peak sample exactly zero: with p 10, phase[p] 2 and slope 0.1, s is
    // -0.1 and o is -1, so 2 + 10 * -0.1 - 1 = 0.
    if (p > 0 && p < n - 1) {
        if (opt.removeSlope) {
            s = -axis.phase_slope;
            o = -phase[p] - p * s;
        } else {
            o = -phase[p];
        }
    }

    // k applies only to the stored points; vmin and vmax stay in radians because PhaseBounds takes
    // radians and applies the degree factor itself.
    const double k = opt.phaseInDeg ? kRadToDeg : 1.0;
    px.reserve(static_cast<size_t>(last - first + 1));
    py.reserve(static_cast<size_t>(last - first + 1));
    double vmin = 0, vmax = 0;
    for (int i = first; i <= last; ++i) {
        const double x = xs[static_cast<size_t>(i)];
        // A skipped sample still counts in i, so the slope term keeps each sample's true index.
        if (!std::isfinite(x)) continue;
        const double v = phase[i] + i * s + o;
        if (!r.drawn) {
            vmin = vmax = v;
            r.drawn = true;
        } else {
            vmin = std::min(vmin, v);
            vmax = std::max(vmax, v);
        }
        px.push_back(x);
        py.push_back(v * k);
    }
    // Bounds are computed only when a point exists; otherwise r.lower and r.upper stay 0.
    if (r.drawn) PhaseBounds(vmin, vmax, opt.phaseInDeg, r.lower, r.upper);
    return r;
}

Presentation BuildTimeDomain(const PresentationInput& in, const PresentationOptions& opt)
{
    Presentation p;
    p.view = ResultView::Time;
    if (in.n <= 0 || !in.time_intensity) return p;
    const int n = in.n;
    // Each x is start + i * step in seconds, turned into femtoseconds.
    std::vector<double> xs(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) xs[static_cast<size_t>(i)] = (i * in.time_axis.step + in.time_axis.start) * kFemto;

    // The time view passes xs twice, because every time sample gets a finite x and may carry
    // phase.
    BuildFieldView(p, in, opt, xs, xs, in.time_intensity, in.time_phase, in.time_axis);
    p.series[kSeries3].title = "Transform limited";
    // The transform-limited curve is filled only when asked for and present, but its series is
    // activated either way, so it can be active without points.
    if (opt.showTransformLimited && in.time_tl_intensity) FillCurve(p.series[kSeries3], xs, in.time_tl_intensity);
    p.series[kSeries3].active = true;

    p.title = "Time-domain E-Field Reconstruction";
    p.bottomTitle = "Time (fs)";
    p.leftTitle = "I (a.u.)";
    p.fwhm = BuildFwhmMark(ResultView::Time, in, opt);
    return p;
}

Presentation BuildSpectralDomain(const PresentationInput& in, const PresentationOptions& opt)
{
    Presentation p;
    p.view = ResultView::Spectral;
    if (in.n <= 0 || !in.spectral_intensity) return p;
    const int n = in.n;
    // Codes outside 0 ... 3 fall back to THz, the same fallback BuildFwhmMark uses, so axis and
    // mark agree on the unit.
    const int unit = (opt.specUnits >= 0 && opt.specUnits <= 3) ? opt.specUnits : 0;
    const bool wavelength = unit == 2 || unit == 3;
    // A frequency at or below 0 has no wavelength, and its phase no meaning: such a sample gets no
    // phase point in any unit, and no point at all in a wavelength unit. On a frequency axis the
    // intensity is still drawn over every sample.
    std::vector<double> xs(static_cast<size_t>(n), kNaN), phaseXs(static_cast<size_t>(n), kNaN);
    for (int i = 0; i < n; ++i) {
        // The engine's spectral axis is in Hz.
        const double f = i * in.spectral_axis.step + in.spectral_axis.start;
        double x;
        if (FrequencyToUnits(f, unit, x)) {
            xs[static_cast<size_t>(i)] = phaseXs[static_cast<size_t>(i)] = x;
        } else if (!wavelength && std::isfinite(f)) {
            xs[static_cast<size_t>(i)] = f * AxisScale(true, unit);
        }
    }

    BuildFieldView(p, in, opt, xs, phaseXs, in.spectral_intensity, in.spectral_phase, in.spectral_axis);
    p.title = "Spectral-domain E-Field Reconstruction";
    // For example "Wavelength (nm)".
    p.bottomTitle = std::string(SpecAxisName(unit)) + " (" + SpecUnitName(unit) + ")";
    p.leftTitle = "S (a.u.)";
    p.fwhm = BuildFwhmMark(ResultView::Spectral, in, opt);
    return p;
}

Presentation BuildAutocorrelation(const PresentationInput& in, const PresentationOptions& opt)
{
    Presentation p;
    p.view = ResultView::Autocorrelation;
    if (in.m <= 0 || !in.acf) return p;
    // For IAC both the curve and the left dummy are scaled by 8; BuildFwhmMark then puts the mark
    // at 4.5.
    const double k = in.iac_enabled ? 8.0 : 1.0;
    // The curve has 2m+1 values with finite delays, so the dummy can use the first and last delay
    // directly.
    const int count = 2 * in.m + 1;
    std::vector<double> xs(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) xs[static_cast<size_t>(i)] = (i * in.acf_axis.step + in.acf_axis.start) * kFemto;

    p.series[kSeries1].title = "Intensity";
    // No phase series or right title is shown in this view.
    p.series[kSeries2].title = "";
    FillCurve(p.series[kSeries1], xs, in.acf, k);
    SetPoints(p.series[kDummyLeft], {xs.front(), xs.back()}, {-0.05 * k, 1.05 * k});
    p.series[kSeries1].active = true;
    p.series[kDummyLeft].active = true;

    p.title = in.iac_enabled ? "Reconstructed Pulse IAC" : "Reconstructed Pulse Autocorrelation";
    p.bottomTitle = "Delay (fs)";
    p.leftTitle = "A (a.u.)";
    p.rightTitle = "";
    p.fwhm = BuildFwhmMark(ResultView::Autocorrelation, in, opt);
    return p;
}

Presentation BuildPresentation(ResultView view, const PresentationInput& in, const PresentationOptions& opt)
{
    // Any other view, including None, gives an empty Presentation whose view is None.
    switch (view) {
    case ResultView::Time:
        return BuildTimeDomain(in, opt);
    case ResultView::Spectral:
        return BuildSpectralDomain(in, opt);
    case ResultView::Autocorrelation:
        return BuildAutocorrelation(in, opt);
    default:
        return Presentation();
    }
}

FwhmMark BuildFwhmMark(ResultView view, const PresentationInput& in, const PresentationOptions& opt)
{
    FwhmMark m;
    // With FWHM off, or without samples below, the mark stays invalid with its defaults.
    if (!opt.showFWHM) return m;
    switch (view) {
    case ResultView::Time:
        if (in.n <= 0) return m;
        m.level = 0.5;
        m.lower = in.time_axis.fwhm_lo * kFemto;
        m.upper = in.time_axis.fwhm_hi * kFemto;
        m.unit = "fs";
        break;
    case ResultView::Spectral: {
        if (in.n <= 0) return m;
        const int unit = (opt.specUnits >= 0 && opt.specUnits <= 3) ? opt.specUnits : 0;
        double a, b;
        // An edge that cannot be shown in the unit (non-positive or not finite) leaves the mark
        // invalid.
        if (!FrequencyToUnits(in.spectral_axis.fwhm_lo, unit, a) || !FrequencyToUnits(in.spectral_axis.fwhm_hi, unit, b))
            return m;
        // Wavelength runs against frequency: the high-frequency edge is the lower wavelength.
        if (unit == 2 || unit == 3) std::swap(a, b);
        m.level = 0.5;
        m.lower = a;
        m.upper = b;
        m.unit = SpecUnitName(unit);
        break;
    }
    case ResultView::Autocorrelation:
        if (in.m <= 0) return m;
        m.level = in.iac_enabled ? 4.5 : 0.5;
        m.lower = in.acf_axis.fwhm_lo * kFemto;
        m.upper = in.acf_axis.fwhm_hi * kFemto;
        m.unit = "fs";
        break;
    default:
        return m;
    }
    // Non-finite edges make the mark invalid even though its level and unit were set.
    m.valid = std::isfinite(m.lower) && std::isfinite(m.upper);
    return m;
}

bool ConvertSpectralRange(double& lo, double& hi, int fromUnit, int toUnit)
{
    // Both ends pass through Hz, so any two units convert; working on copies leaves lo and hi
    // untouched when a step fails.
    double a = lo, b = hi;
    if (!lmvn_units_to_hz(&a, fromUnit) || !lmvn_units_to_hz(&b, fromUnit)) return false;
    if (!lmvn_hz_to_units(&a, toUnit) || !lmvn_hz_to_units(&b, toUnit)) return false;
    // Between frequency and wavelength the order reverses, so the larger value of one unit becomes
    // the smaller of the other; the swap keeps lo <= hi.
    if (a > b) std::swap(a, b);
    lo = a;
    hi = b;
    return true;
}
