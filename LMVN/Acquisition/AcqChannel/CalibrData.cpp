/*
 * Reads and writes calibration records and the hot list in an INI profile section, and parses and
 * checks stored marker lines. Saving builds every key of one record, prefixed by "SpecCalibr" and
 * its index, as one entry list and hands it to StoreSetting. StoreSetting writes the list through
 * `known` only when some key differs from what `known` holds, then deletes the section keys that a
 * predicate marks as left over. Loading reads from a TIniSection, caps stored counts with
 * PossibleEntries, and reports damaged parts in message boxes while keeping the rest.
 * TCalibrationsList stores its count before its entries and keeps them sorted by name, letter case
 * aside.
 */
#include "CalibrData.h"

#include "CommaText.h"
#include "Dialogs.h"
#include "IniChanges.h"
#include "IniFile.h"
#include "NumText.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

namespace {

void error(const std::string& text)
{
    MessageDlg(QString::fromStdString(text), MsgType::Error, mbOK);
}

// Falls back to `def` when ParseInt rejects the text, e.g. "abc" with def 2 gives 2.
int intOr(const std::string& text, int def)
{
    int v = 0;
    return ParseInt(text, v) ? v : def;
}

bool lessNoCase(const std::string& a, const std::string& b)
{
    // Compared through QString, so "abc" sorts before "ABD".
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
}

// A key made of a prefix, an index as the program writes one (decimal, no leading zero) and what
// follows it.
struct IndexedKey {
    long long index = 0;  // an index longer than any int reads as beyond every count
    std::string rest;
};

// What follows `prefix` in the key, letter case aside as in every key; none when the key does not
// begin so.
std::optional<std::string> keyAfter(const std::string& key, const std::string& prefix)
{
    if (key.size() < prefix.size()) return std::nullopt;
    // Each byte is cast to unsigned char before tolower, because tolower on a negative char value
    // is undefined.
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(key[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return std::nullopt;
    // The rest may be empty: key "calibrname" after prefix "CalibrName" gives "".
    return key.substr(prefix.size());
}

bool oneOf(const std::string& key, std::span<const char* const> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char* name) {
        const std::optional<std::string> rest = keyAfter(key, name);
        // Only an exact match counts: "calibrb0" is one of kCoefficientKeys, but "CalibrB01" is
        // not, because its rest is "1".
        return rest && rest->empty();
    });
}

// The key read as `prefix` (letter case aside, as in every key), an index and the rest; none when
// it is not made so.
std::optional<IndexedKey> indexedKey(const std::string& key, const std::string& prefix)
{
    if (!keyAfter(key, prefix)) return std::nullopt;
    size_t end = prefix.size();
    while (end < key.size() && key[end] >= '0' && key[end] <= '9') ++end;
    const std::string index = key.substr(prefix.size(), end - prefix.size());
    // Digits with a leading zero are not an index the program writes: "Marker07" gives none, while
    // "Marker0" gives index 0 and rest "".
    if (index.empty() || (index.size() > 1 && index[0] == '0')) return std::nullopt;
    // Capping long digit runs keeps std::stoll from throwing out_of_range. For example,
    // "SpecCalibr12CalibrName" gives index 12 and rest "CalibrName".
    return IndexedKey{index.size() > 10 ? std::numeric_limits<long long>::max() : std::stoll(index), key.substr(end)};
}

// The keys of a stored record after its prefix, besides its markers': the calibration's, and the rest.
constexpr const char* kCoefficientKeys[] = {"CalibrXType", "CalibrB0", "CalibrB1", "CalibrB2"};
constexpr const char* kRecordKeys[] = {"CalibrName",   "ChannelElements", "CustomCalibration",
                                       "MarkersCount", "EQNames",         "DelayCalibr"};

} // namespace

bool GoneMarkerKey(const std::string& key, int count)
{
    const std::optional<IndexedKey> k = indexedKey(key, "Marker");
    // With count 3, "Marker3" is gone, "Marker2" is not, and neither is "Marker3x", because its
    // rest is not empty.
    return k && k->rest.empty() && k->index >= count;
}

bool StoreSetting(TIniFile& profile, TIniChanges& known, const std::string& section,
                  const TIniChanges::Entries& entries, const std::function<bool(const std::string&)>& gone)
{
    // When no entry differs from what `known` holds, nothing is written and nothing is deleted,
    // and the call counts as a success.
    if (std::none_of(entries.begin(), entries.end(),
                     [&](const auto& e) { return known.Changed(section, e.key, e.value, e.form); }))
        return true;
    bool ok = known.WriteTogether(profile, section, entries);
    // The section is listed after the write, so the scan sees the keys as they stand now.
    for (const std::string& key : profile.ReadSection(section)) {
        if (!gone(key)) continue;
        known.ReadString(profile, section, key, "");  // known as the file holds it: it is deleted
        // DeleteKey comes first in the expression so that it still runs after an earlier failure
        // has made `ok` false.
        ok = known.DeleteKey(profile, section, key) && ok;
    }
    return ok;
}

std::string MarkerLine(const VyrSpecMarker& m)
{
    return CommaTextJoin({m.Name, std::to_string(m.Position), FormatFloat(m.Value), m.Visible ? "1" : "0",
                          std::to_string(m.Units)});
}

std::string MarkerLineForm(const std::string& text)
{
    std::vector<std::string> items = CommaTextSplit(text);
    // The name in item 0 is left as written; only the four numbers are respelt.
    if (items.size() != 5) return text;
    items[1] = TIniChanges::IntegerForm(items[1]);
    items[2] = TIniChanges::FloatForm(items[2]);
    items[3] = TIniChanges::BoolForm(items[3]);
    items[4] = TIniChanges::IntegerForm(items[4]);
    return CommaTextJoin(items);
}

MarkerLineStatus ParseMarkerLine(const std::string& text, int maxPosition, double ratio, VyrSpecMarker& m)
{
    const std::vector<std::string> items = CommaTextSplit(text);
    if (items.size() != 5) return MarkerLineStatus::NotFiveItems;
    // The name is taken before any check, so a rejected marker can still be named in
    // MarkerLineMessage.
    m.Name = items[0];
    // Compared as a double: a rescaled position far outside would not fit an integer.
    double position = intOr(items[1], 0);
    // For example, 401 with ratio 0.5 gives 200.5, which is truncated to 200.
    if (ratio != 1.0) position = std::trunc(position * ratio);
    // The check is written negated so that a NaN position also fails.
    if (!(position >= 0 && position <= maxPosition)) return MarkerLineStatus::PositionOutOfRange;
    m.Position = static_cast<int>(position);
    double value = 0;
    const char sep = DecimalSeparator();
    // The other separator is tried second. An unreadable value becomes 0, which the range check
    // below then rejects as InvalidValue.
    if (!ParseFloat(items[2], value, sep) && !ParseFloat(items[2], value, sep == '.' ? ',' : '.')) value = 0;
    // Zero, negative values and NaN all fall outside this range.
    if (!(value >= 1e-100 && value <= 1e100)) return MarkerLineStatus::InvalidValue;
    m.Value = value;
    // A missing or unreadable visibility flag leaves the marker visible.
    m.Visible = intOr(items[3], 1) != 0;
    const int units = intOr(items[4], 2);
    // Units outside 0..3, or unreadable, become 2.
    m.Units = units >= 0 && units <= 3 ? units : 2;
    return MarkerLineStatus::Ok;
}

std::string MarkerLineMessage(MarkerLineStatus status, const std::string& name)
{
    if (status == MarkerLineStatus::PositionOutOfRange)
        return "Position of marker '" + name + "' is out of range!\nThe marker will be deleted.";
    if (status == MarkerLineStatus::InvalidValue)
        return "Value of marker '" + name + "' is invalid!\nThe marker will be deleted.";
    // Ok and NotFiveItems get no message; Load words the NotFiveItems case itself.
    return {};
}

bool ParseFloatAnySeparator(const std::string& text, double& value)
{
    const char sep = DecimalSeparator();
    // With '.' current, "546,07" fails the first parse and is then read with ','.
    return ParseFloat(text, value, sep) || ParseFloat(text, value, sep == '.' ? ',' : '.');
}

namespace {

double FloatAnySeparator(const std::string& text, double def)
{
    double v = 0;
    // Empty text gives the default without being parsed.
    return !text.empty() && ParseFloatAnySeparator(text, v) ? v : def;
}

}  // namespace

double ReadFloatAnySeparator(const TIniFile* profile, const std::string& section, const std::string& key, double def)
{
    return profile ? FloatAnySeparator(profile->ReadString(section, key, ""), def) : def;
}

double ReadFloatAnySeparator(const TIniSection& values, const std::string& key, double def)
{
    return FloatAnySeparator(values.ReadString(key, ""), def);
}

int PossibleEntries(const TIniSection& values, int count)
{
    // A count of 50 in a section of 12 keys gives 12; a count of -3 gives 0.
    return count <= 0 ? 0 : std::min(count, values.Count());
}

// ---------------------------------------------------------------------------------------------
// VyrCalibrData

void VyrCalibrData::Save(TIniFile* profile, const std::string& section, int index) const
{
    if (!profile) return;
    // A fresh TIniChanges, so nothing that earlier calls recorded is taken into account.
    TIniChanges nothingKnown;
    Save(*profile, nothingKnown, section, index);
}

void VyrCalibrData::Save(TIniFile& profile, TIniChanges& known, const std::string& section, int index) const
{
    // An entry is stored whole or not at all: entries of two instances mixed would be a
    // calibration neither of them made.
    const std::string p = index >= 0 ? "SpecCalibr" + std::to_string(index) : std::string();
    const TIniChanges::Form integer = TIniChanges::IntegerForm, number = TIniChanges::FloatForm;
    TIniChanges::Entries entry{{p + "CalibrName", CalibrName},
                               {p + "ChannelElements", std::to_string(ChannelElements), integer},
                               {p + "CustomCalibration", std::to_string(CustomCalibration), integer}};
    // The coefficients are stored only for a custom calibration; otherwise the predicate below
    // removes any old ones.
    if (CustomCalibration != 0) {
        entry.push_back({p + "CalibrXType", std::to_string(CalibrXType), integer});
        entry.push_back({p + "CalibrB0", FormatFloat(CalibrB0), number});
        entry.push_back({p + "CalibrB1", FormatFloat(CalibrB1), number});
        entry.push_back({p + "CalibrB2", FormatFloat(CalibrB2), number});
    }
    entry.push_back({p + "MarkersCount", std::to_string(Markers.Count()), integer});
    for (int j = 0; j < Markers.Count(); ++j)
        if (const VyrSpecMarker* m = Markers[j])
            entry.push_back({p + "Marker" + std::to_string(j), MarkerLine(*m), MarkerLineForm});
    entry.push_back({p + "EQNames", CommaTextJoin(EQNames)});
    entry.push_back({p + "DelayCalibr", DelayCalibr});
    // What an entry stored before under this index has beyond these keys goes with it: markers
    // beyond these, and a calibration where this one has none.
    const int markers = Markers.Count();
    const bool calibrated = CustomCalibration != 0;
    // With index 1 the prefix is "SpecCalibr1", so "SpecCalibr12Marker0" leaves the rest
    // "2Marker0". That is no marker key, and entry 12 survives. With a negative index every key in
    // the section is tested whole.
    StoreSetting(profile, known, section, entry, [&](const std::string& key) {
        const std::optional<std::string> rest = keyAfter(key, p);
        return rest && (GoneMarkerKey(*rest, markers) || (!calibrated && oneOf(*rest, kCoefficientKeys)));
    });
}

void VyrCalibrData::Load(const TIniFile* profile, const std::string& section, int index)
{
    if (profile) Load(TIniSection(*profile, section), index);
}

void VyrCalibrData::Load(const TIniSection& values, int index)
{
    // Same prefix as Save, so a record reads back the keys it wrote.
    const std::string p = index >= 0 ? "SpecCalibr" + std::to_string(index) : std::string();
    CalibrName = values.ReadString(p + "CalibrName", "");
    ChannelElements = values.ReadInteger(p + "ChannelElements", 0);
    // A non-positive element count marks an empty record; the fields not yet read keep their
    // earlier values.
    if (ChannelElements <= 0) return;

    // Only the low byte is kept, e.g. 257 reads as 1. The raw type is stored even when it is
    // unknown.
    const int type = values.ReadInteger(p + "CustomCalibration", 0) & 0xFF;
    CustomCalibration = type;
    if (type == 1 || type == 2) {
        // The default of -1 makes a missing x-axis type fail the check.
        const int xType = values.ReadInteger(p + "CalibrXType", -1);
        if (xType != 0 && xType != 1) {
            error("Unknown x-axis type.\nCannot setup calibration!");
        } else {
            CalibrXType = xType;
            // The coefficients are zeroed first, so a linear calibration keeps CalibrB2 at 0.
            CalibrB0 = CalibrB1 = CalibrB2 = 0;
            if (type == 2) CalibrB2 = ReadFloatAnySeparator(values, p + "CalibrB2", 0);
            CalibrB1 = ReadFloatAnySeparator(values, p + "CalibrB1", 0);
            CalibrB0 = ReadFloatAnySeparator(values, p + "CalibrB0", 0);
            // A rejected calibration is reported, but the coefficients read stay in the record.
            if (OnValidate && !OnValidate(type, xType, true, CalibrB0, CalibrB1, CalibrB2))
                error("Improper calibration coefficients.\nCannot setup calibration!");
        }
    } else if (type != 0) {
        error("Unknown calibration type.\nCannot setup calibration!");
    }

    const int stored = values.ReadInteger(p + "MarkersCount", 0);
    const int count = PossibleEntries(values, stored);
    // Markers are cleared only here, so a record with an empty element count keeps its old
    // markers.
    Markers.Clear();
    for (int j = 0; j < count; ++j) {
        auto m = std::make_unique<VyrSpecMarker>();
        const std::string line = values.ReadString(p + "Marker" + std::to_string(j), "");
        // Positions must lie within 0..ChannelElements-1 and are not rescaled.
        const MarkerLineStatus status = ParseMarkerLine(line, ChannelElements - 1, 1.0, *m);
        if (status == MarkerLineStatus::Ok) {
            Markers.Add(std::move(m));
        } else if (status == MarkerLineStatus::NotFiveItems) {
            error("Invalid profile record for marker #" + std::to_string(j) + " !\nSkipped.");
        } else {
            error(MarkerLineMessage(status, m->Name));
        }
    }
    // A count that the section cannot hold is a damaged entry of its own.
    if (stored > count) error("Invalid profile record for marker #" + std::to_string(count) + " !\nSkipped.");

    EQNames = CommaTextSplit(values.ReadString(p + "EQNames", ""));
    DelayCalibr = values.ReadString(p + "DelayCalibr", "");
}

void VyrCalibrData::Assign(const VyrCalibrData& s)
{
    // Guards self-assignment, since the markers are copied from `s` into Markers.
    if (&s == this) return;
    CalibrName = s.CalibrName;
    ChannelElements = s.ChannelElements;
    CustomCalibration = s.CustomCalibration;
    CalibrXType = s.CalibrXType;
    CalibrB0 = s.CalibrB0;
    CalibrB1 = s.CalibrB1;
    CalibrB2 = s.CalibrB2;
    s.Markers.CopyTo(&Markers);
    EQNames = s.EQNames;
    DelayCalibr = s.DelayCalibr;
    OnValidate = s.OnValidate;
}

// ---------------------------------------------------------------------------------------------
// TCalibrationsList

VyrCalibrData* TCalibrationsList::Entry(int i) const
{
    // An index out of range gives nullptr rather than throwing.
    return i >= 0 && i < Count() ? entries_[static_cast<size_t>(i)].get() : nullptr;
}

int TCalibrationsList::Add(std::unique_ptr<VyrCalibrData> entry)
{
    // upper_bound puts a new name after equal ones. For example, "b" added to "a","B","c" lands at
    // index 2.
    auto at = std::upper_bound(entries_.begin(), entries_.end(), entry->CalibrName,
                               [](const std::string& name, const std::unique_ptr<VyrCalibrData>& e) {
                                   return lessNoCase(name, e->CalibrName);
                               });
    const int index = static_cast<int>(at - entries_.begin());
    entries_.insert(at, std::move(entry));
    return index;
}

bool TCalibrationsList::Rename(int i, const std::string& name)
{
    VyrCalibrData* e = Entry(i);
    if (!e) return false;
    e->CalibrName = name;
    return true;
}

bool TCalibrationsList::Delete(int i)
{
    if (!Entry(i)) return false;
    // Entry(i) has already checked the index before erasing.
    entries_.erase(entries_.begin() + i);
    return true;
}

void TCalibrationsList::SaveToProfile(TIniFile* profile, const std::string& section) const
{
    if (!profile) return;
    TIniChanges nothingKnown;
    SaveToProfile(*profile, nothingKnown, section);
}

void TCalibrationsList::SaveToProfile(TIniFile& profile, TIniChanges& known, const std::string& section) const
{
    // A count changed here takes the keys of the entries beyond it along; while it is as it was,
    // entries another instance stored beyond it stay, as they are its change.
    const int count = Count();
    auto beyond = [count](const std::string& key) {
        const std::optional<IndexedKey> k = indexedKey(key, "SpecCalibr");
        // Every record, coefficient and marker key under an index at `count` or beyond matches.
        // With count 5, "SpecCalibr5CalibrName" and "SpecCalibr7Marker0" both go.
        return k && k->index >= count &&
               (oneOf(k->rest, kRecordKeys) || oneOf(k->rest, kCoefficientKeys) || GoneMarkerKey(k->rest, 0));
    };
    // The count is stored first. Keys of dropped entries are deleted only when the count itself
    // changed, because StoreSetting returns early otherwise.
    StoreSetting(profile, known, section, {{"SpecCalibrCount", std::to_string(count), TIniChanges::IntegerForm}},
                 beyond);
    // Each entry goes through its own StoreSetting, so an unchanged entry is not rewritten.
    for (int i = 0; i < count; ++i) entries_[static_cast<size_t>(i)]->Save(profile, known, section, i);
}

void TCalibrationsList::LoadFromProfile(const TIniFile* profile, const std::string& section)
{
    if (!profile) return;
    // The section is read once; every entry then finds its keys at once.
    const TIniSection values(*profile, section);
    // Every stored entry writes keys of its own; a count beyond the keys of the section is damaged.
    const int count = PossibleEntries(values, values.ReadInteger("SpecCalibrCount", 0));
    for (int i = 0; i < count; ++i) {
        auto e = std::make_unique<VyrCalibrData>();
        e->Load(values, i);
        // Add sorts the entries, so the list ends up in name order rather than stored index order,
        // after any entries it already had.
        Add(std::move(e));
    }
}
