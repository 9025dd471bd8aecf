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

void KnownUserSettings::Read(const std::string& key, size_t size)
{
    texts_[key] = UserReadString(key.c_str(), size, kMissing);
}

KnownUserSettings::Entries KnownUserSettings::Changed(const Entries& entries) const
{
    Entries changed;
    for (const auto& entry : entries)
        if (auto it = texts_.find(entry.first); it == texts_.end() || it->second != entry.second)
            changed.push_back(entry);
    return changed;
}

void KnownUserSettings::Stored(const Entries& entries)
{
    for (const auto& [key, text] : entries) texts_[key] = text;
}

} // namespace LumivaneFrame
