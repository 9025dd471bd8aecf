/*
 * Keeps real profile values as text in the user's decimal separator. Reading falls back to the
 * other one of "." and ","; writing swaps whichever separator snprintf produced for the user's.
 */
#include "PrefsProfile.h"

#include "IniFile.h"
#include "NumText.h"

#include <cstdio>

double ReadFloatAnySeparator(const TIniFile& profile, const std::string& section, const std::string& key, double def)
{
    std::string text = profile.ReadString(section, key, "");
    if (text.empty()) return def;
    char sep = DecimalSeparator();
    double v = 0;
    if (ParseFloat(text, v, sep)) return v;
    // Under a "," separator, a stored "2.5" fails the first parse and reads here as 2.5.
    if (ParseFloat(text, v, sep == '.' ? ',' : '.')) return v;
    return def;
}

std::string FormatProfileFloat(double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.18g", value);
    // snprintf follows LC_NUMERIC; whatever it used, the user's separator is written.
    char sep = DecimalSeparator();
    for (char* p = buf; *p; ++p)
        if (*p == '.' || *p == ',') *p = sep;
    return buf;
}

bool WriteProfileFloat(TIniFile& profile, const std::string& section, const std::string& key, double value)
{
    return profile.WriteString(section, key, FormatProfileFloat(value));
}
