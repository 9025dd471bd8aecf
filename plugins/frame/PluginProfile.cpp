/*
 * Every profile read and write of a plug-in goes through one cached TIniFile per file name. Each
 * object is created on first use and kept for the library's life in a map guarded by a mutex.
 * Readers fetch the raw text with readRaw and convert it with the ProfileBoolOf, ProfileIntOf or
 * ProfileDoubleOf parsers, giving the default when the file or section is null or the text does
 * not convert. Writers format the value as text and go through ProfileWriteString. Every TIniFile
 * reports a failed store to the shared Failures list; the host drains it with
 * ProfileTakeStoreFailure and retries with ProfileStoreUnstored.
 */
#include "PluginProfile.h"

#include "IniFile.h"
#include "NumText.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>

namespace {

// The failed stores not told yet, each with the system's reason, the oldest first: at most one
// for each file, so that they never pile up for a host that does not ask.
struct Failures {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> untold;

    // A file that is already waiting has its reason replaced rather than a second entry added, so
    // that entry keeps its place in the oldest-first order.
    void Add(const std::string& file, const std::string& reason)
    {
        std::lock_guard lock(mutex);
        for (auto& [f, r] : untold)
            if (f == file) {
                r = reason;
                return;
            }
        untold.emplace_back(file, reason);
    }
};

// One profile object per file for the life of the library: it reads its file again only when the
// file changed on disk (another writer replaced it), so a plug-in that looks at its settings at
// every start of an acquisition costs a look at the file's size, inode and time, not a read. Each
// tells a failed store of its own as the program's profile does: once while its stores fail, and
// again after one succeeded.
struct Profiles {
    Failures failures;  // before the objects: they go first, whatever they still report
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<TIniFile>> files;
};

Profiles& profiles()
{
    // Built on the first call from any thread, since the language initialises local statics once
    // and thread-safely.
    static Profiles p;
    return p;
}

TIniFile& profileOf(const char* file)
{
    Profiles& p = profiles();
    std::lock_guard lock(p.mutex);
    // operator[] inserts an empty pointer for a new name, so only the first call for a file
    // creates its TIniFile below. The returned reference stays valid after the lock is released,
    // because map nodes never move.
    std::unique_ptr<TIniFile>& ini = p.files[file];
    if (!ini) {
        ini = std::make_unique<TIniFile>(file);
        // Failures has its own mutex, so a store that ProfileStoreUnstored runs under the map lock
        // can report through this handler without waiting on that lock.
        ini->SetFailureHandler([](const std::string& name, const std::string& reason) {
            profiles().failures.Add(name, reason);
        });
    }
    return *ini;
}

bool usable(const char* file, const char* section)
{
    return file && section;
}

std::string readRaw(const char* file, const char* section, const char* key, const std::string& def)
{
    // A null key is read as the empty key rather than passed on.
    return profileOf(file).ReadString(section, key ? key : "", def);
}

bool equalsNoCase(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

} // namespace

bool ProfileEraseSection(const char* file, const char* section)
{
    if (!usable(file, section)) return false;
    return profileOf(file).EraseSection(section);
}

bool ProfileBoolOf(std::string text, bool& value)
{
    // "FALSEHOOD" is cut to "FALSE" and reads as false, while "YESNO" keeps all five characters
    // and matches nothing.
    if (text.size() > 5) text.resize(5);
    for (const char* t : {"1", "ON", "YES", "TRUE"})
        if (equalsNoCase(text, t)) {
            value = true;
            return true;
        }
    for (const char* f : {"0", "OFF", "NO", "FALSE"})
        if (equalsNoCase(text, f)) {
            value = false;
            return true;
        }
    return false;
}

bool ProfileIntOf(std::string text, int& value)
{
    if (text.size() > 30) text.resize(30);
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 lets strtoll pick the base from the prefix: "0x1F" is 31, "017" is 15 and "42" is 42.
    // The whole text must convert, so "12abc" gives false, and errno catches values beyond the
    // range of long long.
    long long n = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0') return false;
    // Only a text containing x or X may wrap. "0xFFFFFFFF" parses to 4294967295, which is above
    // INT_MAX, and becomes the bit pattern -1, while the decimal "4294967295" is rejected.
    bool hex = text.find_first_of("xX") != std::string::npos;
    if (n >= INT_MIN && n <= INT_MAX) {
        value = static_cast<int>(n);
        return true;
    }
    if (hex && n > INT_MAX && n <= static_cast<long long>(UINT32_MAX)) {
        value = static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(n)));
        return true;
    }
    return false;
}

bool ProfileDoubleOf(std::string text, double& value)
{
    if (text.size() > 63) text.resize(63);
    double d = 0;
    // value is assigned only after a successful parse, so the caller's default survives a failed
    // one.
    if (!ParseFloat(text, d, '.')) return false;
    value = d;
    return true;
}

bool ProfileReadBool(const char* file, const char* section, const char* key, bool def)
{
    if (!usable(file, section)) return def;
    bool v = def;
    // A missing key reads as the empty text, which the bool and int parsers reject, so it yields
    // def.
    return ProfileBoolOf(readRaw(file, section, key, ""), v) ? v : def;
}

int ProfileReadInt(const char* file, const char* section, const char* key, int def)
{
    if (!usable(file, section)) return def;
    int v = def;
    return ProfileIntOf(readRaw(file, section, key, ""), v) ? v : def;
}

double ProfileReadDouble(const char* file, const char* section, const char* key, double def)
{
    if (!usable(file, section)) return def;
    double v = def;
    return ProfileDoubleOf(readRaw(file, section, key, ""), v) ? v : def;
}

std::string ProfileReadString(const char* file, const char* section, const char* key, size_t size, const char* def)
{
    std::string d = def ? def : "";
    // Unlike the other readers, this one also cuts the default to size, and it uses the default
    // both for an unusable file or section and for a missing key. A size of 0 always gives an
    // empty string.
    std::string v = usable(file, section) ? readRaw(file, section, key, d) : d;
    if (v.size() > size) v.resize(size);
    return v;
}

bool ProfileWriteBool(const char* file, const char* section, const char* key, bool value)
{
    return ProfileWriteString(file, section, key, value ? "1" : "0");
}

std::string ProfileIntText(int value, bool hex)
{
    char buf[32];
    // Hex prints the unsigned bit pattern, so -1 becomes "0xffffffff", which ProfileIntOf reads
    // back as -1.
    if (hex)
        std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(value));
    else
        std::snprintf(buf, sizeof buf, "%d", value);
    return buf;
}

std::string ProfileDoubleText(double value)
{
    char buf[64];
    // At most 63 characters are written, which leaves the last byte for the terminator. The
    // general format with precision 6 turns 0.1 into "0.1" and 1234567.0 into "1.23457e+06".
    auto r = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::general, 6);
    *r.ptr = '\0';
    return buf;
}

bool ProfileWriteInt(const char* file, const char* section, const char* key, int value, bool hex)
{
    return ProfileWriteString(file, section, key, ProfileIntText(value, hex).c_str());
}

bool ProfileWriteDouble(const char* file, const char* section, const char* key, double value)
{
    return ProfileWriteString(file, section, key, ProfileDoubleText(value).c_str());
}

bool ProfileWriteString(const char* file, const char* section, const char* key, const char* text)
{
    // The writers refuse a null key, unlike the readers; a null text is written as an empty value.
    if (!usable(file, section) || !key) return false;
    return profileOf(file).WriteString(section, key, text ? text : "");
}

bool ProfileWriteSection(const char* file, const char* section, const ProfileEntries& entries)
{
    if (!usable(file, section)) return false;
    TIniFile& ini = profileOf(file);
    const auto stored = ini.ReadSectionValues(section);
    // An absent section never counts as matching. The comparison is by position: keys equal
    // ignoring case and values equal in the same order, so reordered entries still cause a
    // rewrite.
    bool same = ini.SectionExists(section) && stored.size() == entries.size();
    for (size_t i = 0; same && i < entries.size(); ++i)
        same = equalsNoCase(stored[i].first, entries[i].first.c_str()) && stored[i].second == entries[i].second;
    if (same) return true;
    bool ok = true;
    {
        TIniFile::Batch batch(ini);
        ok = ini.EraseSection(section);
        // The write comes before && so that every entry is written even after a failure, while ok
        // stays false once any step failed.
        for (const auto& [key, value] : entries) ok = ini.WriteString(section, key, value) && ok;
    }
    // The file is updated even when a step failed, and either failure makes the result false.
    return ini.UpdateFile() && ok;
}

bool ProfileWriteKeys(const char* file, const char* section, const ProfileEntries& entries)
{
    if (!usable(file, section)) return false;
    TIniFile& ini = profileOf(file);
    bool ok = true;
    {
        TIniFile::Batch batch(ini);
        for (const auto& [key, value] : entries) ok = ini.WriteString(section, key, value) && ok;
    }
    return ini.UpdateFile() && ok;
}

bool ProfileTakeStoreFailure(std::string& file, std::string& reason)
{
    Failures& f = profiles().failures;
    std::lock_guard lock(f.mutex);
    if (f.untold.empty()) return false;
    file = f.untold.front().first;
    reason = f.untold.front().second;
    // The oldest entry is handed out and removed, so each failure is reported once.
    f.untold.erase(f.untold.begin());
    return true;
}

bool ProfileStoreUnstored()
{
    Profiles& p = profiles();
    std::lock_guard lock(p.mutex);
    bool all = true;
    for (auto& [name, ini] : p.files)
        if (ini->UnstoredChanges()) all = ini->UpdateFile() && all;
    return all;
}

bool ProfileHoldsUnstored()
{
    Profiles& p = profiles();
    std::lock_guard lock(p.mutex);
    for (const auto& [name, ini] : p.files)
        if (ini->UnstoredChanges()) return true;
    return false;
}

std::string ConfigPathFor(const std::string& modulePath)
{
    if (modulePath.empty()) return {};
    // "/opt/lib/libsim.so" becomes "/opt/lib/libsim.CFG". "/opt/plug.d/sim" becomes
    // "/opt/plug.d/sim.CFG", because its last "/" lies after the dot. "sim", with neither
    // character, becomes "sim.CFG".
    size_t at = modulePath.find_last_of("./");
    if (at != std::string::npos && modulePath[at] == '.') return modulePath.substr(0, at) + ".CFG";
    return modulePath + ".CFG";
}
