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

namespace {

void PutCount(TByteWriter& w, std::int32_t n)
{
    TByteWriter count;
    count.PutInt32(n);
    w.PutBytes(count.Bytes().data(), 4);
    w.PutUInt32(ByteSum(count.Bytes().data(), 4));
}

// A count and the byte sum of its four bytes; a negative count is damage, as is one larger than
// `maxCount`.
bool GetCount(TByteReader& r, std::int32_t& n, std::size_t maxCount)
{
    std::string_view bytes;
    std::uint32_t sum;
    if (!r.GetBytes(4, bytes) || !r.GetUInt32(sum)) return false;
    if (sum != ByteSum(bytes.data(), 4)) return false;
    TByteReader(bytes).GetInt32(n);
    return n >= 0 && static_cast<std::size_t>(n) <= maxCount;
}

} // namespace

bool WriteDelayDatabase(const std::vector<TNamedDelayCurve>& curves, std::string& bytes)
{
    TByteWriter w;
    WriteCountedString(w, DelayDBFormat::kMagic);
    PutCount(w, static_cast<std::int32_t>(curves.size()));
    for (const TNamedDelayCurve& c : curves) {
        if (!WriteCountedString(w, c.name)) return false;
        PutCount(w, c.curve->FNPoints());
        std::size_t start = w.Bytes().size();
        for (double x : c.curve->X()) w.PutDouble(x);
        for (double y : c.curve->Y()) w.PutDouble(y);
        w.PutUInt32(ByteSum(w.Bytes().data() + start, w.Bytes().size() - start));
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
    if (!GetCount(r, count, r.Remaining() / 14)) return false;
    for (std::int32_t c = 0; c < count; ++c) {
        std::string name;
        if (!ReadCountedString(r, name)) return false;
        auto curve = std::make_unique<TDelayCalibrData>();
        std::int32_t n;
        if (!GetCount(r, n, r.Remaining() / 16)) return false;
        std::string_view data;
        std::uint32_t sum;
        if (!r.GetBytes(16 * static_cast<std::size_t>(n), data) || !r.GetUInt32(sum)) return false;
        if (sum != ByteSum(data.data(), data.size())) return false;
        if (n > 0) {
            TByteReader knots(data);
            std::vector<double> x, y;
            knots.GetDoubles(n, x);
            knots.GetDoubles(n, y);
            for (std::int32_t i = 0; i < n; ++i)
                if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return false;
            if (!curve->SetPoints(std::move(x), std::move(y))) return false;
        }
        if (!add(std::move(name), std::move(curve))) return true;
    }
    return true;
}
