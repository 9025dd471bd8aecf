#pragma once
// A plug-in's user settings in the host's profile as this instance knows them.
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

    // Nothing is known any more.
    void Clear();
    // Knows the key as the section holds it now (at most `size` characters of it), or that it is
    // missing there.
    void Read(const std::string& key, size_t size);
    // The entries whose text is not the one known for their key; every entry of a key not known.
    Entries Changed(const Entries& entries) const;
    // These entries are in the profile now.
    void Stored(const Entries& entries);

private:
    std::map<std::string, std::string> texts_;  // "\n": known to be missing
};

} // namespace LumivaneFrame
