#include "SpectrumMarkers.h"

#include "lmvn.h"

#include <cmath>

bool TSpecMarkersList::Delete(int i)
{
    if (i < 0 || i >= Count()) return false;
    items_.erase(items_.begin() + i);
    return true;
}

void TSpecMarkersList::CopyTo(TSpecMarkersList* dest) const
{
    if (!dest || dest == this) return;
    dest->Clear();
    for (const auto& m : items_)
        if (m) dest->Add(std::make_unique<VyrSpecMarker>(*m));
}

namespace {

// Inside the open range a marker value may take; NaN is not.
bool inRange(double v)
{
    return v > 1e-100 && v < 1e100;
}

} // namespace

bool ConvertMarkerValue(double& value, int from, int to)
{
    double v = value;
    // The conversions check only the bound a quotient or a product can cross; a marker value must
    // stay inside both, in Hz as well as in the new unit.
    if (!inRange(v) || !lmvn_units_to_hz(&v, from) || !inRange(v)) return false;
    if (!lmvn_hz_to_units(&v, to) || !inRange(v)) return false;
    value = v;
    return true;
}
