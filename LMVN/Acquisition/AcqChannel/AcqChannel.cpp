/*
 * Carries each batch of samples through the channel's data path. Refresh fetches a spectrum from
 * the module into a separate record and refuses a failed or non-finite fetch. It hands good data
 * to ProcessNewData, which accumulates and averages, applies the custom calibration, rebuilds and
 * applies the equalisation factors, subtracts the baseline and finds the half-maximum width. Only
 * then does it redraw and raise NewData. ElementCountChanged resets the per-sample state when the
 * sample count changes. One sensitivity resolver is shared by every channel behind a mutex.
 */
#include "AcqChannel.h"

#include "ChannelsList.h"
#include "Dialogs.h"
#include "SensitivityCurve.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>

namespace {

// Guards the shared resolver: every read and swap of it goes through this lock, so a lookup never
// sees a half-moved std::function.
std::mutex resolverMutex;
SpecSensResolver& resolver()
{
    static SpecSensResolver r;
    return r;
}

int message(const std::string& text, MsgType type, int buttons)
{
    return MessageDlg(QString::fromStdString(text), type, buttons);
}

// Inside [1e-100, 1e100]; NaN is not.
bool inCalibrationRange(double v)
{
    return v >= 1e-100 && v <= 1e100;
}

} // namespace

// Equal names share one stored string. The set is node-based, so a returned pointer stays valid
// while later inserts go on for the rest of the run.
const char* StableSpectrumName(const std::string& name)
{
    static std::mutex m;
    static std::set<std::string> names;
    std::lock_guard lock(m);
    // insert returns the existing element for a duplicate, so asking twice for "X" yields the same
    // pointer both times.
    return names.insert(name).first->c_str();
}

// Moves the old resolver out before moving the new one in, all under the lock, so the caller can
// restore exactly what was installed before.
SpecSensResolver TAcqChannel::SetSensitivityResolver(SpecSensResolver r)
{
    std::lock_guard lock(resolverMutex);
    SpecSensResolver previous = std::move(resolver());
    resolver() = std::move(r);
    return previous;
}

SpecSensResolver TAcqChannel::SensitivityResolver()
{
    std::lock_guard lock(resolverMutex);
    // Returns a copy, so BuildEqualization can call it after the lock is released without racing a
    // later swap.
    return resolver();
}

TAcqChannel::TAcqChannel(KAcquisitionModule* module, int channel, std::string sourceName, ChannelSourceKind kind)
    : SourceKind(kind), SourceName(std::move(sourceName)), ChannelIndex(channel), Module(module)
{
    // Creates the empty spectrum record before registering with the channels list, so a list that
    // reads the channel at once sees a valid record.
    lmvn_init(&SpData, 1);
    if (ChannelsList) ChannelsList->AddChannel(this);
}

TAcqChannel::~TAcqChannel()
{
    if (ChannelsList) ChannelsList->RemoveChannel(this);
    lmvn_free(&SpData, 1);
}

std::string TAcqChannel::GetTitle(bool useAlias) const
{
    if (useAlias && !Alias.empty()) return Alias;
    const char* prefix = SourceKind == skDevice ? "Device:" : SourceKind == skFile ? "File:"
                         : SourceKind == skPreprocessor                          ? "Preprocessor:"
                                                                                  : "???:";
    // With no alias, a device source named "Spec" on channel 2 gets the title "Device:Spec<2>";
    // this alias-free form is also what names the profile section.
    return prefix + SourceName + "<" + std::to_string(ChannelIndex) + ">";
}

void TAcqChannel::UpdateTitle()
{
    if (view_) view_->TitleChanged(GetTitle(true));
    if (ChannelsList) ChannelsList->UpdateChannelTitle(this);
}

namespace {

// A zeroed array of n values; empty when there is no memory for it (the step that needs it is
// then skipped).
std::vector<double> zeroed(size_t n)
{
    try {
        return std::vector<double>(n, 0.0);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace

void TAcqChannel::StartAccumulation()
{
    // A count below 1 still runs a one-spectrum cycle. For example, NAccumulations 0 gives
    // AccumLeft 1.
    AccumLeft = std::max(1, NAccumulations);
    // The sum is sized only once the element count is known; before the first data,
    // ChannelElements is 0 and AccumSum stays empty.
    if (AccumSum.empty() && ChannelElements > 0) AccumSum = zeroed(static_cast<size_t>(ChannelElements));
    std::fill(AccumSum.begin(), AccumSum.end(), 0.0);
    summed_ = 0;
}

void TAcqChannel::EndAccumulation()
{
    AccumLeft = 0;
}

void TAcqChannel::Refresh(bool fetchData)
{
    if (view_ && Module) view_->StatusTextChanged(Module->GetStatusText());
    if (!fetchData || !Module || !Module->CanDo(aoGetData)) return;
    // The flag is cleared only for fetches actually tried; a module that cannot give data leaves
    // the earlier result in place.
    fetchFailed_ = false;
    // Fetched beside the current spectrum, so that a refused one leaves the last good spectrum in
    // place for the links and the chart.
    lmvn_data fresh;
    lmvn_init(&fresh, 1);
    if (!Module->GetChannelData(ChannelIndex, &fresh)) {
        lmvn_free(&fresh, 1);
        // Without its data this channel's cycle cannot complete; waiting for more would only ask
        // the source again and again.
        fetchFailed_ = true;
        AccumLeft = 0;
        message(GetTitle(true) + ": Unable to get channel data!", MsgType::Error, mbOK);
        return;
    }
    if (!AllFinite(fresh)) {
        lmvn_free(&fresh, 1);
        // Not a fault of the loop: this cycle of this channel yields nothing and the next one may
        // be fine. Nothing downstream could make sense of such values.
        AccumLeft = 0;
        const std::string text = GetTitle(true) + ": Data refused: the spectrum holds values that are not finite numbers.";
        if (view_) view_->StatusTextChanged(text);
        if (ChannelsList && ChannelsList->OnStatusText) ChannelsList->OnStatusText(text);
        return;
    }
    const char* name = SpData.name;
    // The fetched samples replace the current ones, but the record keeps its own name pointer,
    // which may point at a stable name given out earlier.
    lmvn_move(&SpData, &fresh);
    SpData.name = name;
    lmvn_free(&fresh, 1);
    ProcessNewData();
}

bool TAcqChannel::AllFinite(const lmvn_data& data)
{
    for (int i = 0; i < data.n_samples; ++i)
        if (!std::isfinite(data.y[i])) return false;
    return true;
}

void TAcqChannel::ProcessNewData()
{
    if (!HasData()) return;
    // Runs before the sum is used, because ElementCountChanged reallocates AccumSum to the new
    // size and resets the count of summed spectra.
    if (ChannelElements != SpData.n_samples) ElementCountChanged();

    if (!AccumSum.empty()) {
        const size_t n = std::min(AccumSum.size(), static_cast<size_t>(SpData.n_samples));
        // With NAccumulations 3, the first two spectra only add to the sum and return early. The
        // third one drops AccumLeft to 0, and the spectrum becomes the sum divided by 3.
        if (AccumLeft > 0) {
            for (size_t i = 0; i < n; ++i) AccumSum[i] += SpData.y[i];
            ++summed_;
            if (--AccumLeft > 0) return;
        }
        // The mean of what the sum holds: after a change of the element count in the middle of a
        // cycle that is fewer spectra than the cycle asked for. With nothing summed at this size,
        // the spectrum stays as delivered.
        if (summed_ > 0)
            for (size_t i = 0; i < n; ++i) SpData.y[i] = AccumSum[i] / summed_;
    } else {
        // Without a sum there is nothing to accumulate into, so the cycle counts as finished on
        // this spectrum.
        AccumLeft = 0;
    }

    // The steps run in this order: the calibrated axis first, because equalisation factors are
    // evaluated on its frequencies. The baseline comes after equalisation because it is a baseline
    // of the equalised spectrum. The width is found on the final values.
    ApplyCalibration();
    if (equalizationStale_) BuildEqualization();
    if (!Bypass) ApplyEqualization(false);
    SubtractBaseline();
    FWHMValid = ComputeFWHM();
    Redraw();
    NewData = true;
}

void TAcqChannel::ElementCountChanged()
{
    const int oldCount = ChannelElements;
    const int newCount = SpData.n_samples;
    if (oldCount != 0) {
        if (!Baseline.empty()) {
            message(GetTitle(true) + ":\n" +
                        "The number of channel elements has changed!\nBaseline for this channel is invalid and will "
                        "be cleared.",
                    MsgType::Warning, mbOK);
            Baseline.clear();
        }
        if (CustomCalibration != 0) {
            const int answer = message(GetTitle(true) + ":\n" +
                                           "The number of channel elements has changed!\nCustom calibration for this "
                                           "channel is invalid.\nPress YES to remove calibration, or NO to rescale.",
                                       MsgType::Warning, mbYesNo);
            if (answer == mrYes) {
                CustomCalibration = 0;
                Markers.Clear();
            } else {
                // Rescaling keeps the physical axis. Going from 1024 to 2048 elements gives r = 2,
                // so B1 is halved, B2 is quartered and a marker at 300 moves to 600. Element 600
                // then maps to the x that 300 had.
                const double r = static_cast<double>(newCount) / oldCount;
                CalibrB1 /= r;
                CalibrB2 /= r * r;
                for (int i = 0; i < Markers.Count(); ++i)
                    if (VyrSpecMarker* m = Markers[i]) m->Position = static_cast<int>(m->Position * r);
            }
        }
    }
    ChannelElements = newCount;
    // The sum restarts at the new size; spectra summed at the old size cannot be mixed with these.
    AccumSum = zeroed(static_cast<size_t>(newCount));
    summed_ = 0;
    // The factors belong to the old element count; they are rebuilt once this data has its
    // calibrated axis.
    EQFactors.clear();
    equalizationStale_ = true;
}

void TAcqChannel::ApplyCalibration()
{
    if (!HasData()) return;
    if (CustomCalibration == 1) {
        // A linear calibration replaces a table axis, so the table buffer is released first and
        // the pointer is cleared.
        if (SpData.x_mode == LMVN_XMODE_TABLE) {
            std::free(SpData.x_scale.x);
            SpData.x_scale.x = nullptr;
        }
        SpData.x_mode = LMVN_XMODE_LINEAR;
        SpData.x_type = CalibrXType;
        SpData.x_scale.c.a = CalibrB1;
        SpData.x_scale.c.b = CalibrB0;
    } else if (CustomCalibration == 2) {
        const int n = SpData.n_samples;
        if (SpData.x_mode != LMVN_XMODE_TABLE) {
            // A table is allocated only when the record has none. On allocation failure the record
            // keeps its axis as delivered.
            auto* x = static_cast<double*>(std::malloc(static_cast<size_t>(n) * sizeof(double)));
            if (!x) return;
            SpData.x_scale.x = x;
            SpData.x_mode = LMVN_XMODE_TABLE;
        }
        SpData.x_type = CalibrXType;
        // x(i) = B0 + B1·i + B2·i². For example, B0 = 100, B1 = 2, B2 = 0.01 gives x(10) = 100 +
        // 20 + 1 = 121.
        for (int i = 0; i < n; ++i) SpData.x_scale.x[i] = CalibrB0 + i * (CalibrB1 + i * CalibrB2);
    }
}

bool TAcqChannel::CalibrationAcceptable(int type, int xType, double b0, double b1, double b2) const
{
    const int n = ChannelElements;
    // The element count must be known and the type and x type must be in range; otherwise it is
    // refused before any arithmetic.
    if (n <= 0 || (type != 1 && type != 2) || (xType != 0 && xType != 1)) return false;
    if (type == 1) b2 = 0.0;
    if (!std::isfinite(b0) || !std::isfinite(b1) || !std::isfinite(b2)) return false;
    const double last = n - 1.0;
    // e is the axis value at the last element. Together with b0 it must lie in [1e-100, 1e100],
    // and the two must differ, so the axis is positive and not flat.
    const double e = type == 1 ? b0 + b1 * last : b0 + (b1 + last * b2) * last;
    if (!inCalibrationRange(b0) || !inCalibrationRange(e) || !(std::fabs(e - b0) >= 1e-100)) return false;
    if (type == 2 && std::fabs(b2) > 1e-100) {
        // The axis must not turn inside the channel or next to it. Compared as a double: a vertex
        // far outside would not fit an integer.
        const double h = -b1 / (2.0 * b2);
        // The parabola's vertex h must stay outside [-2, n+1]. With n = 100, b1 = 2 and b2 =
        // -0.01, h = 100, so it is refused; with b2 = 0.001, h = -1000, so it is accepted.
        if (h > -2.0 && h < n + 1.0) return false;
    }
    return true;
}

bool TAcqChannel::SetCalibration(int type, int xType, double b0, double b1, double b2)
{
    if (!CalibrationAcceptable(type, xType, b0, b1, b2)) return false;
    // A linear calibration is stored with B2 at zero, so a rescale or a profile write never
    // carries a stale quadratic term.
    if (type == 1) b2 = 0.0;
    CustomCalibration = type;
    CalibrXType = xType;
    CalibrB0 = b0;
    CalibrB1 = b1;
    CalibrB2 = b2;
    ApplyCalibration();
    if (view_) view_->PlotSpectrum();
    NewData = true;
    return true;
}

void TAcqChannel::ApplyEqualization(bool undo)
{
    if (EQFactors.empty() || !HasData() || ChannelElements == 0) return;
    // Factors built for another sample count are left unapplied rather than applied to the wrong
    // samples.
    if (EQFactors.size() != static_cast<size_t>(SpData.n_samples)) return;
    double* y = SpData.y;
    const size_t n = EQFactors.size();
    if (undo)
        for (size_t i = 0; i < n; ++i) y[i] /= EQFactors[i];
    else
        for (size_t i = 0; i < n; ++i) y[i] *= EQFactors[i];
}

void TAcqChannel::BuildEqualization()
{
    EQFactors.clear();
    // With no names or no known element count there is nothing to build, and the empty factor list
    // counts as up to date.
    if (ChannelElements == 0 || EQNames.empty()) {
        equalizationStale_ = false;
        return;
    }
    // Factors are per sample of the spectrum they are applied to. Without that spectrum (or the
    // memory for them) they stay to be built on the next data.
    equalizationStale_ = true;
    if (ChannelElements != SpData.n_samples) return;
    const SpecSensResolver find = SensitivityResolver();
    const size_t n = static_cast<size_t>(ChannelElements);
    std::vector<double> factors = zeroed(n), thz = zeroed(n);
    if (factors.size() != n || thz.size() != n) return;
    std::fill(factors.begin(), factors.end(), 1.0);
    // The frequencies are converted from Hz to THz once, because each curve is evaluated in THz
    // for every name.
    for (size_t k = 0; k < n; ++k) thz[k] = lmvn_getx(&SpData, LMVN_DOMAIN_FREQUENCY, static_cast<int>(k)) * 1e-12;
    for (const std::string& name : EQNames) {
        const KSpecSensData* curve = find ? find(name) : nullptr;
        if (!curve) continue;
        for (size_t k = 0; k < n; ++k) {
            double s = curve->Evaluate(thz[k], LMVN_UNIT_THZ);
            // Each curve divides the factor. Sensitivities below 1e-10 (NaN included) are clamped,
            // and so are the resulting factors, so no factor is zero, infinite or NaN.
            if (!(s >= 1e-10)) s = 1e-10;
            factors[k] /= s;
            if (!(factors[k] >= 1e-10)) factors[k] = 1e-10;
        }
    }
    // Factors are installed only when fully built; a skipped curve leaves its samples at factor 1.
    EQFactors = std::move(factors);
    equalizationStale_ = false;
}

bool TAcqChannel::SetBaseline(std::vector<double> baseline)
{
    // Refused unless it matches the known element count exactly, so SubtractBaseline never indexes
    // past the record.
    if (ChannelElements <= 0 || baseline.size() != static_cast<size_t>(ChannelElements)) return false;
    Baseline = std::move(baseline);
    return true;
}

void TAcqChannel::SubtractBaseline()
{
    if (Baseline.empty() || !HasData() || ChannelElements == 0) return;
    if (Baseline.size() != static_cast<size_t>(SpData.n_samples)) return;
    double* y = SpData.y;
    for (size_t i = 0; i < Baseline.size(); ++i) y[i] -= Baseline[i];
}

bool TAcqChannel::ComputeFWHM()
{
    if (!HasData()) return false;
    const int n = SpData.n_samples;
    int imin = 0, imax = 0;
    if (!lmvn_minmax_index(&SpData, 0, n - 1, &imin, &imax)) return false;
    const double lo = SpData.y[imin], hi = SpData.y[imax];
    const double xa = lmvn_getx(&SpData, LMVN_DOMAIN_FREQUENCY, 0);
    const double xb = lmvn_getx(&SpData, LMVN_DOMAIN_FREQUENCY, n - 1);
    // The half-maximum level lies midway between the minimum and the maximum. For example, min 10
    // and max 110 give level 60, and the edges are where the spectrum crosses 60.
    const double level = lo + (hi - lo) * 0.5;
    double ea = 0, eb = 0;
    // The frequency search range is ordered low to high, because a wavelength-based axis can run
    // downward in frequency.
    if (!lmvn_level_edges(&SpData, level, LMVN_DOMAIN_FREQUENCY, std::min(xa, xb), std::max(xa, xb), &ea, &eb))
        return false;
    // Results are stored only on success; on failure the old values stay and FWHMValid goes false.
    PeakIndex = imax;
    PeakValue = hi;
    BaseLevel = lo;
    EdgeA = ea;
    EdgeB = eb;
    PeakX = lmvn_getx(&SpData, LMVN_DOMAIN_FREQUENCY, imax);
    return true;
}

void TAcqChannel::Redraw()
{
    if (view_) view_->Redraw();
}

bool TAcqChannel::CopySpectrum(lmvn_data* dest) const
{
    if (!dest || !HasData() || !lmvn_copy(dest, &SpData)) return false;
    const int n = dest->n_samples;
    // A copy whose raw x falls from first to last sample is reversed, so receivers get an
    // ascending axis.
    if (!(lmvn_x_raw(dest, n - 1) - lmvn_x_raw(dest, 0) >= 0)) lmvn_reverse(dest);
    // The copy's name points at the stable string, because the copy may outlive this channel and
    // its DelayCalibr value.
    dest->name = StableSpectrumName(DelayCalibr);
    return true;
}
