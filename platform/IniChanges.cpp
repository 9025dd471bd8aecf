/*
 * Remembers, per section and key folded to lower case, the value a caller last read or wrote, so
 * that writes reach the profile only when they differ from it. Reads record what the caller got,
 * defaults included. KnowSection records a whole section, so that a key absent from it counts as
 * known missing. Writes compare through Changed, optionally putting both texts into one Form
 * first. They record the new value before writing and forget it when the write fails, so the next
 * write is tried again.
 */
#include "IniChanges.h"

#include "IniFile.h"
#include "NumText.h"

namespace {

// As the profile keeps a value: its first line, without surrounding blanks.
std::string stored(const std::string& value)
{
    // Without a line feed, find gives npos and substr keeps the whole text.
    std::string v = value.substr(0, value.find('\n'));
    size_t b = 0, e = v.size();
    while (b < e && (v[b] == ' ' || v[b] == '\t')) ++b;
    while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t' || v[e - 1] == '\r')) --e;
    return v.substr(b, e - b);
}

} // namespace

std::string TIniChanges::IntegerForm(const std::string& text)
{
    int v = 0;
    // "+2" parses to 2 and becomes "2". Text that does not parse is its own form, so two different
    // unparsable texts still compare unequal.
    return ParseInt(text, v) ? std::to_string(v) : text;
}

std::string TIniChanges::FloatForm(const std::string& text)
{
    // A text reads alike with either separator first: one that holds a separator holds one kind.
    const char sep = DecimalSeparator();
    double v = 0;
    // The locale's separator is tried first, then the other one. A parsed number is always written
    // back with '.', so texts using either separator meet in one form.
    if (!ParseFloat(text, v, sep) && !ParseFloat(text, v, sep == '.' ? ',' : '.')) return text;
    return FormatFloat(v, '.');
}

std::string TIniChanges::BoolForm(const std::string& text)
{
    int v = 0;
    // Any nonzero integer, such as "7", becomes "1".
    return ParseInt(text, v) ? (v != 0 ? "1" : "0") : text;
}

TIniChanges::Name TIniChanges::nameOf(const std::string& section, const std::string& key)
{
    return {IniFoldedName(section), IniFoldedName(key)};
}

bool TIniChanges::known(const Name& name, std::optional<std::string>& value) const
{
    if (auto it = values_.find(name); it != values_.end()) {
        value = it->second;
        return true;
    }
    value.reset();
    // A key missing from values_ counts as known missing only when KnowSection has read its whole
    // section; otherwise it is not known at all.
    return sections_.count(name.first) > 0;
}

std::string TIniChanges::ReadString(const TIniFile& profile, const std::string& section, const std::string& key,
                                    const std::string& def)
{
    std::string v = profile.ReadString(section, key, def);
    // Kept in the same trimmed first-line shape that Changed compares against.
    values_[nameOf(section, key)] = stored(v);
    return v;
}

int TIniChanges::ReadInteger(const TIniFile& profile, const std::string& section, const std::string& key, int def)
{
    const int v = profile.ReadInteger(section, key, def);
    values_[nameOf(section, key)] = std::to_string(v);
    return v;
}

bool TIniChanges::ReadBool(const TIniFile& profile, const std::string& section, const std::string& key, bool def)
{
    const bool v = profile.ReadBool(section, key, def);
    values_[nameOf(section, key)] = std::string(v ? "1" : "0");
    return v;
}

void TIniChanges::KnowSection(const TIniFile& profile, const std::string& section)
{
    const std::string s = IniFoldedName(section);
    // Earlier knowledge of this section goes first, so keys since removed from the file are not
    // remembered as present.
    for (auto it = values_.begin(); it != values_.end();)
        it = it->first.first == s ? values_.erase(it) : std::next(it);
    // A key that stands twice reads as its first line.
    for (const auto& [key, value] : profile.ReadSectionValues(section)) values_.emplace(Name{s, IniFoldedName(key)}, value);
    sections_.insert(s);
}

bool TIniChanges::Changed(const std::string& section, const std::string& key, const std::string& value,
                          Form form) const
{
    std::optional<std::string> v;
    // A key that is not known, or known to be missing, is always written.
    if (!known(nameOf(section, key), v) || !v) return true;
    const std::string text = stored(value);
    // With FloatForm, known "1,5" and new "1.5" differ as text, but both become "1.5", so nothing
    // is written.
    return *v != text && (!form || form(*v) != form(text));
}

std::optional<std::string> TIniChanges::Known(const std::string& section, const std::string& key) const
{
    std::optional<std::string> v;
    known(nameOf(section, key), v);
    return v;
}

bool TIniChanges::WriteString(TIniFile& profile, const std::string& section, const std::string& key,
                              const std::string& value, Form form)
{
    // An unchanged value counts as success without touching the file.
    if (!Changed(section, key, value, form)) return true;
    const Name name = nameOf(section, key);
    values_[name] = stored(value);
    if (profile.WriteString(section, key, value)) return true;
    values_.erase(name);  // the next write tries again
    return false;
}

bool TIniChanges::WriteInteger(TIniFile& profile, const std::string& section, const std::string& key, int value)
{
    return WriteString(profile, section, key, std::to_string(value), IntegerForm);
}

bool TIniChanges::WriteBool(TIniFile& profile, const std::string& section, const std::string& key, bool value)
{
    return WriteString(profile, section, key, value ? "1" : "0", BoolForm);
}

bool TIniChanges::WriteFloat(TIniFile& profile, const std::string& section, const std::string& key, double value)
{
    return WriteString(profile, section, key, FormatFloat(value), FloatForm);
}

bool TIniChanges::WriteTogether(TIniFile& profile, const std::string& section, const Entries& entries)
{
    bool any = false;
    // Checking stops at the first changed entry; one change is enough to write the whole group.
    for (const Entry& e : entries) any = any || Changed(section, e.key, e.value, e.form);
    if (!any) return true;
    std::vector<std::pair<std::string, std::string>> keys;
    keys.reserve(entries.size());
    for (const Entry& e : entries) {
        // Every entry is recorded, unchanged ones too, since all of them go to the file in the
        // single store.
        values_[nameOf(section, e.key)] = stored(e.value);
        keys.emplace_back(e.key, e.value);
    }
    if (profile.WriteKeys(section, keys)) return true;
    for (const Entry& e : entries) values_.erase(nameOf(section, e.key));  // the next write tries again
    return false;
}

bool TIniChanges::DeleteKey(TIniFile& profile, const std::string& section, const std::string& key)
{
    std::optional<std::string> v;
    const Name name = nameOf(section, key);
    // A key already known to be missing needs no deletion, so the file is not touched.
    if (known(name, v) && !v) return true;
    // nullopt marks the key as known missing: a second DeleteKey is skipped, and a later write of
    // any value counts as changed.
    values_[name] = std::nullopt;
    if (profile.DeleteKey(section, key)) return true;
    // After a failed delete the key is not known at all, so the next DeleteKey tries again.
    values_.erase(name);
    return false;
}
