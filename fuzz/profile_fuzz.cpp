// The settings profile. The input is a profile file; its first byte picks an entry to change.
// Whatever the file holds, it reads, and a write changes what that one key reads and nothing else.
#include "FuzzSupport.h"
#include "IniFile.h"


namespace {

using Values = std::vector<std::pair<std::string, std::string>>;
using Snapshot = std::vector<std::pair<std::string, Values>>;

Snapshot snapshot(const TIniFile& ini)
{
    Snapshot s;
    for (const std::string& name : ini.ReadSections()) s.emplace_back(name, ini.ReadSectionValues(name));
    // Every value read as the program reads integers: an error or a number, never undefined.
    for (const auto& [name, values] : s)
        for (const auto& kv : values) ini.ReadInteger(name, kv.first, 0);
    return s;
}

// Names compare without regard to ASCII case, every byte of them (a NUL included).
bool same(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    static const std::string path = fuzz::ScratchPath("morva.ini");
    if (!fuzz::WriteScratch(path, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1)))
        fuzz::Fail("scratch file");
    Snapshot before;
    std::string section = "Fuzz", key = "Key";
    {
        TIniFile ini(path);
        before = snapshot(ini);
        // The entry to change: one of the file's own keys, or a new one.
        std::vector<std::pair<std::string, std::string>> keys;
        for (const auto& [name, values] : before)
            for (const auto& kv : values) keys.emplace_back(name, kv.first);
        if (!keys.empty() && data[0] < 0xF0) {
            section = keys[data[0] % keys.size()].first;
            key = keys[data[0] % keys.size()].second;
        }
        fuzz::Check(ini.WriteString(section, key, "written"), "the write succeeds");
    }
    // What a reader opening the file now finds: the same entries, but for the one written.
    Snapshot expected = before;
    bool found = false;
    for (auto& [name, values] : expected) {
        if (!same(name, section)) continue;
        for (auto& kv : values)
            if (!found && same(kv.first, key)) {
                kv.second = "written";
                found = true;
            }
        if (!found) {
            values.emplace_back(key, "written");
            found = true;
        }
    }
    if (!found) expected.emplace_back(section, Values{{key, "written"}});
    // Sections of one name read as their first: each of them shows what it shows.
    for (auto& [name, values] : expected)
        for (const auto& [first, firstValues] : expected)
            if (same(first, name)) {
                values = firstValues;
                break;
            }
    TIniFile reader(path);
    fuzz::Check(snapshot(reader) == expected, "a write changes one key and no other");
    return 0;
}
