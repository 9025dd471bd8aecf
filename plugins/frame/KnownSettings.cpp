/*
 * Keeps each user-setting key's text as last read from or written to the profile, so Changed
 * filters entries down to those that differ before writing and Stored records them afterwards. A
 * key never read or stored always counts as changed.
 */
#include "KnownSettings.h"

#include "LumivaneFrame.h"

namespace LumivaneFrame {

namespace {

// No value read from a profile holds a line end.
constexpr char kMissing[] = "\n";

} // namespace

void KnownUserSettings::Clear()
{
    texts_.clear();
}

void KnownUserSettings::Read(const std::string& key, size_t size, const ValueOf& valueOf)
{
    std::string text = UserReadString(key.c_str(), size, kMissing);
    // A missing key keeps the line-end marker unconverted, so it never equals a value valueOf
    // makes.
    texts_[key] = valueOf && text != kMissing ? valueOf(text) : std::move(text);
}

bool KnownUserSettings::Differs(const std::string& key, const std::string& text) const
{
    const auto it = texts_.find(key);
    // Unknown keys differ, so they get written.
    return it == texts_.end() || it->second != text;
}

KnownUserSettings::Entries KnownUserSettings::Changed(const Entries& entries) const
{
    Entries changed;
    for (const auto& entry : entries)
        if (Differs(entry.first, entry.second)) changed.push_back(entry);
    return changed;
}

void KnownUserSettings::Stored(const Entries& entries)
{
    for (const auto& [key, text] : entries) texts_[key] = text;
}

} // namespace LumivaneFrame
