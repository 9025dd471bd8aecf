#pragma once
// Calibration markers: a pixel position of a channel tied to a known frequency or wavelength.
#include <memory>
#include <string>
#include <vector>

struct VyrSpecMarker {
    std::string Name;
    int Position = 0;    // pixel index, 0 .. element count - 1
    double Value = 0.0;  // true frequency or wavelength at Position, in Units; valid in [1e-100, 1e100]
    bool Visible = true; // drawn and used for fitting
    int Units = 2;       // 0 THz, 1 cm-1, 2 nm, 3 micrometre
};

// The owning list of a channel's markers. Entries may be null; every operation skips them.
class TSpecMarkersList {
public:
    TSpecMarkersList() = default;
    TSpecMarkersList(const TSpecMarkersList&) = delete;
    TSpecMarkersList& operator=(const TSpecMarkersList&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    VyrSpecMarker* operator[](int i) const { return items_[static_cast<size_t>(i)].get(); }
    VyrSpecMarker* Items(int i) const { return (i >= 0 && i < Count()) ? items_[static_cast<size_t>(i)].get() : nullptr; }

    void Add(std::unique_ptr<VyrSpecMarker> marker) { items_.push_back(std::move(marker)); }
    bool Delete(int i);
    // Deletes every marker.
    void Clear() { items_.clear(); }
    // Replaces dest's markers by independent copies of this list's, in order. Nothing for a null dest.
    void CopyTo(TSpecMarkersList* dest) const;

private:
    std::vector<std::unique_ptr<VyrSpecMarker>> items_;
};

// The marker dialog's unit switch: converts `value` from unit `from` to unit `to` through Hz.
// False (value unchanged) when either conversion fails.
bool ConvertMarkerValue(double& value, int from, int to);
