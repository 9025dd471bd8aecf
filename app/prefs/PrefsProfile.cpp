#include "PrefsProfile.h"

#include "IniFile.h"
#include "NumText.h"

#include <charconv>

double ReadFloatAnySeparator(const TIniFile& profile, const std::string& section, const std::string& key, double def)
{
    std::string text = profile.ReadString(section, key, "");
    if (text.empty()) return def;
    char sep = DecimalSeparator();
    double v = 0;
    if (ParseFloat(text, v, sep)) return v;
    if (ParseFloat(text, v, sep == '.' ? ',' : '.')) return v;
    return def;
}

std::string FormatProfileFloat(double value)
{
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return FormatFloat(value);
    std::string s(buf, end);
    char sep = DecimalSeparator();
    for (char& c : s)
        if (c == '.') c = sep;
    return s;
}

bool WriteProfileFloat(TIniFile& profile, const std::string& section, const std::string& key, double value)
{
    return profile.WriteString(section, key, FormatProfileFloat(value));
}
