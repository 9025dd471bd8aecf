/*
 * Holds a calibration's knots in Hz with the fitted C0, C1 and C2, and turns curves into ".DDB"
 * bytes and back. Each knot edit converts its frequency from display units, changes a copy of both
 * arrays and hands the copy to SetPoints. SetPoints swaps the copy in, refits, and swaps the old
 * arrays back when the fit fails, so the knots and the coefficients only ever change together.
 */
#include "DelayCalibrData.h"

#include "DbStream.h"
#include "Fits.h"
#include "lmvn.h"

#include <algorithm>
#include <cmath>

TDelayCalibrData::TDelayCalibrData() : X_{kDefaultX}, Y_{kDefaultY}
{
    // Fitting here makes the coefficients describe the default knot from the start; they stay zero
    // only if that fit fails.
    Fit();
}

bool TDelayCalibrData::Fit()
{
    double c0, c1, c2;
    // The fit writes into locals, so a failure leaves C0, C1 and C2 as they were.
    if (X_.empty() || !FitUpToQuadratic(FNPoints(), X_.data(), Y_.data(), &c0, &c1, &c2)) return false;
    C0 = c0;
    C1 = c1;
    C2 = c2;
    return true;
}

bool TDelayCalibrData::SetPoints(std::vector<double> x, std::vector<double> y)
{
    if (x.empty() || x.size() != y.size()) return false;
    // Swapping rather than assigning parks the old knots in x and y, so they can be put back
    // below.
    std::swap(X_, x);
    std::swap(Y_, y);
    if (Fit()) return true;
    std::swap(X_, x);
    std::swap(Y_, y);
    return false;
}

bool TDelayCalibrData::InsertPoint(double x, double y, int units)
{
    if (!lmvn_units_to_hz(&x, units)) return false;
    std::vector<double> nx = X_, ny = Y_;
    nx.push_back(x);
    ny.push_back(y);
    return SetPoints(std::move(nx), std::move(ny));
}

bool TDelayCalibrData::ChangePoint(int i, double x, double y, int units)
{
    if (i < 0 || i >= FNPoints() || !lmvn_units_to_hz(&x, units)) return false;
    std::vector<double> nx = X_, ny = Y_;
    nx[i] = x;
    ny[i] = y;
    return SetPoints(std::move(nx), std::move(ny));
}

bool TDelayCalibrData::DeletePoint(int i)
{
    // With a single knot every index is refused; for example i = 0 on a one-knot curve returns
    // false.
    if (i < 0 || i >= FNPoints() || FNPoints() <= 1) return false;
    std::vector<double> nx = X_, ny = Y_;
    nx.erase(nx.begin() + i);
    ny.erase(ny.begin() + i);
    return SetPoints(std::move(nx), std::move(ny));
}

bool TDelayCalibrData::GetPoint(int i, double& x, double& y, int units) const
{
    if (i < 0 || i >= FNPoints()) return false;
    double v = X_[i];
    if (!lmvn_hz_to_units(&v, units)) return false;
    x = v;
    y = Y_[i];
    return true;
}

bool TDelayCalibrData::GetRange(double& lo, double& hi, int units) const
{
    if (X_.empty()) return false;
    // The extremes are taken in Hz, and a wavelength unit reverses their order after conversion,
    // which is why min and max are taken again below.
    auto [mn, mx] = std::minmax_element(X_.begin(), X_.end());
    double a = *mn, b = *mx;
    if (!lmvn_hz_to_units(&a, units) || !lmvn_hz_to_units(&b, units)) return false;
    lo = std::min(a, b);
    hi = std::max(a, b);
    return true;
}

double TDelayCalibrData::Evaluate(double x, int units) const
{
    if (!lmvn_units_to_hz(&x, units)) return 1.0;
    // Example: C0 = 10, C1 = 2e-14, C2 = 0 and x = 500 in unit 0 (5e14 Hz) give 10 + 10 = 20 fs.
    return C0 + C1 * x + C2 * x * x;
}

// ---------------------------------------------------------------------------------------------
// The file

bool WriteDelayDatabase(const std::vector<TNamedDelayCurve>& curves, std::string& bytes)
{
    std::vector<TCurveRecord> records;
    for (const TNamedDelayCurve& c : curves) records.push_back({c.name, c.curve->X(), c.curve->Y()});
    return WriteCurveDatabase(DelayDBFormat::kMagic, records, bytes);
}

bool ReadDelayDatabase(std::string_view bytes, const DelayCurveSink& add)
{
    return ReadCurveDatabase(bytes, DelayDBFormat::kMagic, [&](std::string name, std::vector<double> x, std::vector<double> y) {
        auto curve = std::make_unique<TDelayCalibrData>();
        // A record without knots keeps the default knot.
        if (!x.empty() && !curve->SetPoints(std::move(x), std::move(y))) return TRecordVerdict::Damaged;
        return add(std::move(name), std::move(curve)) ? TRecordVerdict::Next : TRecordVerdict::Stop;
    });
}
