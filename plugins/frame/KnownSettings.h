#pragma once
// A plug-in's user settings in the host's profile as this instance knows them.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace LumivaneFrame {

// The entries of the plug-in's section as this instance read them at its opening or last wrote
// them. Only an entry that differs from the known one is written: what another instance of the
// program on the same folder stored meanwhile for a setting this one's user left alone stays.
class KnownUserSettings {
public:
    using Entries = std::vector<std::pair<std::string, std::string>>;

    // What a setting's stored text holds, as a text to compare: the plug-in's value of it written
    // one way (the texts "5.0" and "5" hold one number), or the text itself when it holds none.
    using ValueOf = std::function<std::string(const std::string& text)>;

    // Nothing is known any more.
    void Clear();
    // Knows the key as the section holds it now (at most `size` characters of it), or that it is
    // missing there. With `valueOf`, what is known is the value the text holds, and what the
    // plug-in compares with it must be a value of the same form.
    void Read(const std::string& key, size_t size, const ValueOf& valueOf = {});
    // Whether the text (or value) differs from the one known for the key; true for a key not known.
    bool Differs(const std::string& key, const std::string& text) const;
    // The entries whose text is not the one known for their key; every entry of a key not known.
    Entries Changed(const Entries& entries) const;
    // These entries are in the profile now.
    void Stored(const Entries& entries);

private:
    std::map<std::string, std::string> texts_;  // "\n": known to be missing
};

} // namespace LumivaneFrame
