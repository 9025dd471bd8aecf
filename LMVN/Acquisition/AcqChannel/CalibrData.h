#pragma once
// A channel's calibration as a record that can be kept and recalled: the polynomial from pixel
// index to frequency or wavelength, the markers it was fitted to, and the names of the channel's
// sensitivity curves and delay calibration. Also the stored form of a marker and the hot list of
// named records that each channel keeps in its profile section.
#include "IniChanges.h"
#include "SpectrumMarkers.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TIniFile;
class TIniSection;

// A stored marker: the comma text of name, position, value, visible (1/0) and units.
std::string MarkerLine(const VyrSpecMarker& marker);
// A marker's line spelt as MarkerLine spells the values it holds ("Hg,400,\"546,07460\",1,+2" is
// "Hg,400,546.0746,1,2"), for comparing a stored line with one about to be stored; a line of
// another kind stays as it is.
std::string MarkerLineForm(const std::string& text);

// Whether the key is that of a marker at `count` or beyond: "Marker" and its index as the markers
// are written, letter case aside as in every key.
bool GoneMarkerKey(const std::string& key, int count);

// Keys that hold one setting together (a set of markers, a hot-list entry), stored as this instance
// has them, and the keys of the section that are of it no more (`gone` tells them) deleted with
// them. Nothing is stored when none of the keys changed here, so what another instance stored
// meanwhile stays. True unless a store failed.
bool StoreSetting(TIniFile& profile, TIniChanges& known, const std::string& section,
                  const TIniChanges::Entries& entries, const std::function<bool(const std::string&)>& gone);

// Reading one stored marker line. `maxPosition` is the last valid pixel index; `ratio` (1 for
// none) rescales the position to another element count, truncated toward zero.
enum class MarkerLineStatus { Ok, NotFiveItems, PositionOutOfRange, InvalidValue };
MarkerLineStatus ParseMarkerLine(const std::string& text, int maxPosition, double ratio, VyrSpecMarker& marker);
// The message for a marker dropped for its position or value (names the marker).
std::string MarkerLineMessage(MarkerLineStatus status, const std::string& name);

// A float written with either decimal separator, the current one tried first; false when it is
// neither.
bool ParseFloatAnySeparator(const std::string& text, double& value);
// A float of the profile written with either decimal separator: the current one is tried first,
// then the other. The default for a missing, empty or unreadable value.
double ReadFloatAnySeparator(const TIniFile* profile, const std::string& section, const std::string& key, double def);
double ReadFloatAnySeparator(const TIniSection& values, const std::string& key, double def);

// Entries a section can hold at most: each one needs a key of its own. A count beyond that is
// damaged and is cut to it before anything is read.
int PossibleEntries(const TIniSection& values, int count);

class VyrCalibrData {
public:
    // Checks and installs a calibration: type 1 linear or 2 quadratic, xType 0 frequency (Hz) or
    // 1 wavelength (m), the flag is ignored. The channel's SetCalibration, for the setup dialog.
    using ValidateFn = std::function<bool(int type, int xType, bool flag, double b0, double b1, double b2)>;

    VyrCalibrData() = default;
    virtual ~VyrCalibrData() = default;
    VyrCalibrData(const VyrCalibrData&) = delete;
    VyrCalibrData& operator=(const VyrCalibrData&) = delete;

    // Keys prefixed by "SpecCalibr" + index, or by nothing for a negative index.
    void Save(TIniFile* profile, const std::string& section, int index) const;
    // The same, stored whole when any key differs from the one `known` holds, else not at all;
    // the keys that a record stored before under the index has beyond these go with it.
    void Save(TIniFile& profile, TIniChanges& known, const std::string& section, int index) const;
    // Reads them back; damaged entries are reported and skipped, the rest is read.
    void Load(const TIniFile* profile, const std::string& section, int index);
    // The same from a section read once (the hot list reads all its entries from one).
    void Load(const TIniSection& values, int index);
    // A deep copy of every field, OnValidate included.
    void Assign(const VyrCalibrData& source);

    std::string CalibrName;
    int ChannelElements = 0;   // <= 0: an empty record
    int CustomCalibration = 0; // 0 none, 1 linear, 2 quadratic
    int CalibrXType = 0;       // 0 frequency in Hz, 1 wavelength in m
    double CalibrB0 = 0, CalibrB1 = 0, CalibrB2 = 0;
    TSpecMarkersList Markers;
    std::vector<std::string> EQNames;
    std::string DelayCalibr;
    ValidateFn OnValidate;
};

// A channel's named calibrations, in the case-insensitive order of their names, and the record of
// the channel's current calibration that "Add current..." copies.
class TCalibrationsList {
public:
    TCalibrationsList() = default;
    TCalibrationsList(const TCalibrationsList&) = delete;
    TCalibrationsList& operator=(const TCalibrationsList&) = delete;

    int Count() const { return static_cast<int>(entries_.size()); }
    VyrCalibrData* Entry(int i) const;
    // Adds an entry at its sorted place; returns that index.
    int Add(std::unique_ptr<VyrCalibrData> entry);
    // Renames entry i; it keeps its place in the list, as a sorted list box keeps an edited item.
    bool Rename(int i, const std::string& name);
    bool Delete(int i);
    void Clear() { entries_.clear(); }

    // "SpecCalibrCount", then each entry under its index. Nothing for a null profile.
    void SaveToProfile(TIniFile* profile, const std::string& section) const;
    // The same, each entry and the count only when it differs from the one `known` holds; a count
    // stored takes the keys of the entries beyond it along.
    void SaveToProfile(TIniFile& profile, TIniChanges& known, const std::string& section) const;
    // Adds the stored entries (the list is not emptied first). Nothing for a null profile or a count <= 0.
    void LoadFromProfile(const TIniFile* profile, const std::string& section);

    VyrCalibrData Current;

private:
    std::vector<std::unique_ptr<VyrCalibrData>> entries_;
};
