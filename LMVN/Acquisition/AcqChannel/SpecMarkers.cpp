/*
 * Deletes and copies markers by index, and converts a marker value between units through Hz,
 * changing nothing on failure.
 */
#include "SpecMarkers.h"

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
    // Copying into itself would clear the source first.
    if (!dest || dest == this) return;
    dest->Clear();
    for (const auto& m : items_)
        if (m) dest->Add(std::make_unique<VyrSpecMarker>(*m));
}

bool ConvertMarkerValue(double& value, int from, int to)
{
    double v = value;
    if (!std::isfinite(v) || !lmvn_units_to_hz(&v, from) || !lmvn_hz_to_units(&v, to)) return false;
    value = v;
    return true;
}
