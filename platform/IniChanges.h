#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class TIniFile;

// What one window (or plug-in) knows of its keys in the profile: the value each key had when it
// read it, or last wrote it. A window that writes all its settings at once (at its close, or at
// the change of any one of them) writes them through this, and only a value that differs from the
// one it knows reaches the profile, because only that one was changed in this instance: what
// another instance of the program on the same folder stored meanwhile for a key this window's user
// left alone stays as it is.
//
// A read gives what the profile's read gives, and knows the value as the caller got it, the
// default included (so a setting that was never stored and was never changed is not stored
// either). Values are compared as the profile writes them ("1"/"0" for a bool).
class TIniChanges {
public:
    std::string ReadString(const TIniFile& profile, const std::string& section, const std::string& key,
                           const std::string& def);
    int ReadInteger(const TIniFile& profile, const std::string& section, const std::string& key, int def);
    bool ReadBool(const TIniFile& profile, const std::string& section, const std::string& key, bool def);
    // Knows every key of the section as it stands now, and that no other key is there: for a
    // window that reads its section at once (TIniSection) or by other readers.
    void KnowSection(const TIniFile& profile, const std::string& section);

    // Write the value unless it is the one known for the key; either way it is known from then on.
    // True unless a write was due and failed.
    bool WriteString(TIniFile& profile, const std::string& section, const std::string& key, const std::string& value);
    bool WriteInteger(TIniFile& profile, const std::string& section, const std::string& key, int value);
    bool WriteBool(TIniFile& profile, const std::string& section, const std::string& key, bool value);
    bool WriteFloat(TIniFile& profile, const std::string& section, const std::string& key, double value);
    // Keys that hold one setting together (a dock panel's clients, size and layout; a calibration's
    // coefficients): all of them written, in one store (TIniFile::WriteKeys), when any of them
    // differs from the one known, else none, so that no mix of this instance's values and another's
    // stands in the profile, also when the other stores the same keys while a group is open.
    using Entries = std::vector<std::pair<std::string, std::string>>;
    bool WriteTogether(TIniFile& profile, const std::string& section, const Entries& entries);
    // Deletes the key unless it is known to be missing.
    bool DeleteKey(TIniFile& profile, const std::string& section, const std::string& key);

    // Whether the value would be written (it differs from the known one).
    bool Changed(const std::string& section, const std::string& key, const std::string& value) const;
    // The value known for the key; none when it is known to be missing, or not known at all.
    std::optional<std::string> Known(const std::string& section, const std::string& key) const;

private:
    using Name = std::pair<std::string, std::string>;  // section and key, folded to lower case
    static Name nameOf(const std::string& section, const std::string& key);
    // The known value: a text, missing (nullopt), or not known at all (false).
    bool known(const Name& name, std::optional<std::string>& value) const;

    std::map<Name, std::optional<std::string>> values_;
    std::set<std::string> sections_;  // known whole: a key not in values_ is missing there
};
