#include "DelayCalibrData.h"

#include "DbStream.h"
#include "Fits.h"
#include "lmvn.h"

#include <algorithm>
#include <cmath>

TDelayCalibrData::TDelayCalibrData() : X_{kDefaultX}, Y_{kDefaultY}
{
    Fit();
}

bool TDelayCalibrData::Fit()
{
    double c0, c1, c2;
    if (X_.empty() || !FitUpToQuadratic(FNPoints(), X_.data(), Y_.data(), &c0, &c1, &c2)) return false;
    C0 = c0;
    C1 = c1;
    C2 = c2;
    return true;
}

bool TDelayCalibrData::SetPoints(std::vector<double> x, std::vector<double> y)
{
    if (x.empty() || x.size() != y.size()) return false;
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
    return C0 + C1 * x + C2 * x * x;
}

// ---------------------------------------------------------------------------------------------
// The file

bool WriteDelayDatabase(const std::vector<TNamedDelayCurve>& curves, std::string& bytes)
{
    TByteWriter w;
    WriteCountedString(w, DelayDBFormat::kMagic);
    WriteGuardedCount(w, static_cast<std::int32_t>(curves.size()));
    for (const TNamedDelayCurve& c : curves) {
        if (!WriteCountedString(w, c.name)) return false;
        WriteGuardedCount(w, c.curve->FNPoints());
        WriteKnots(w, c.curve->X(), c.curve->Y());
    }
    bytes = w.Take();
    return true;
}

bool ReadDelayDatabase(std::string_view bytes, const DelayCurveSink& add)
{
    TByteReader r(bytes);
    std::string magic;
    if (!ReadCountedString(r, magic) || magic != DelayDBFormat::kMagic) return false;
    // The smallest curve record (empty name, no knots) takes 2 + 8 + 4 bytes.
    std::int32_t count;
    if (!ReadGuardedCount(r, count, r.Remaining() / 14)) return false;
    for (std::int32_t c = 0; c < count; ++c) {
        std::string name;
        if (!ReadCountedString(r, name)) return false;
        auto curve = std::make_unique<TDelayCalibrData>();
        std::int32_t n;
        std::vector<double> x, y;
        if (!ReadGuardedCount(r, n, r.Remaining() / 16) || !ReadKnots(r, n, x, y)) return false;
        if (n > 0 && !curve->SetPoints(std::move(x), std::move(y))) return false;
        if (!add(std::move(name), std::move(curve))) return true;
    }
    return true;
}
