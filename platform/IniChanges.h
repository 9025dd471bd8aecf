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
//
// A key that holds a number is changed when its number changed, not its text: "1.50", "1,5" (as
// another locale writes it) and "1.5" hold one number, and a window that read one of them and
// writes 1.5 leaves the key as it stands, so that nothing another instance stored meanwhile is
// written over by a value nobody changed. The writers of numbers compare so; a key of text that
// holds numbers (a record of several) names its form.
class TIniChanges {
public:
    // What a key's text holds, spelt one way: texts that hold one value have one form. A text
    // that holds no such value is its own form. Null where the text is the value (a name).
    using Form = std::string (*)(const std::string& text);
    // An integer as the profile reads one ("+2", "0x10", "$10"), in decimal.
    static std::string IntegerForm(const std::string& text);
    // A floating-point number read with either decimal separator, to the 15 significant digits
    // that the profile keeps of it: "1,5", "1.50" and "15e-1" are "1.5".
    static std::string FloatForm(const std::string& text);
    // A bool as the profile reads one, any integer but 0 being true: "1" or "0".
    static std::string BoolForm(const std::string& text);

    std::string ReadString(const TIniFile& profile, const std::string& section, const std::string& key,
                           const std::string& def);
    int ReadInteger(const TIniFile& profile, const std::string& section, const std::string& key, int def);
    bool ReadBool(const TIniFile& profile, const std::string& section, const std::string& key, bool def);
    // Knows every key of the section as it stands now, and that no other key is there: for a
    // window that reads its section at once (TIniSection) or by other readers.
    void KnowSection(const TIniFile& profile, const std::string& section);

    // Write the value unless it is the one known for the key (of the same form); either way it is
    // known from then on. True unless a write was due and failed.
    bool WriteString(TIniFile& profile, const std::string& section, const std::string& key, const std::string& value,
                     Form form = nullptr);
    bool WriteInteger(TIniFile& profile, const std::string& section, const std::string& key, int value);
    bool WriteBool(TIniFile& profile, const std::string& section, const std::string& key, bool value);
    bool WriteFloat(TIniFile& profile, const std::string& section, const std::string& key, double value);
    // Keys that hold one setting together (a dock panel's clients, size and layout; a calibration's
    // coefficients): all of them written, in one store (TIniFile::WriteKeys), when any of them
    // differs from the one known, else none, so that no mix of this instance's values and another's
    // stands in the profile, also when the other stores the same keys while a group is open.
    struct Entry {
        std::string key;
        std::string value;
        Form form = nullptr;
    };
    using Entries = std::vector<Entry>;
    bool WriteTogether(TIniFile& profile, const std::string& section, const Entries& entries);
    // Deletes the key unless it is known to be missing.
    bool DeleteKey(TIniFile& profile, const std::string& section, const std::string& key);

    // Whether the value would be written (it differs from the known one, in the form given).
    bool Changed(const std::string& section, const std::string& key, const std::string& value,
                 Form form = nullptr) const;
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
