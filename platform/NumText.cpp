#include "NumText.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstring>

namespace {

std::atomic<char> g_separator{'.'};

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

} // namespace

char DecimalSeparator() { return g_separator.load(std::memory_order_relaxed); }
void SetDecimalSeparator(char sep) { g_separator.store(sep, std::memory_order_relaxed); }

std::string FormatFloat(double value, char sep)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", value);
    // snprintf follows LC_NUMERIC; the program keeps it at "C", but be safe either way.
    for (char* p = buf; *p; ++p)
        if (*p == '.' || *p == ',') *p = sep;
    return buf;
}

bool ParseFloat(std::string_view text, double& value, char sep)
{
    text = trim(text);
    if (text.empty() || text.size() > 64) return false;
    char buf[80];
    size_t n = 0;
    size_t start = 0;
    if (text[0] == '+') start = 1;
    for (size_t i = start; i < text.size(); ++i) {
        char c = text[i];
        if (c == sep) c = '.';
        else if (c == '.') return false;  // the other separator is not a decimal point here
        buf[n++] = c;
    }
    buf[n] = 0;
    double v = 0;
    auto [ptr, ec] = std::from_chars(buf, buf + n, v, std::chars_format::general);
    if (ec != std::errc() || ptr != buf + n) return false;
    value = v;
    return true;
}

bool ParseInt(std::string_view text, int& value)
{
    text = trim(text);
    if (text.empty()) return false;
    bool neg = false;
    if (text[0] == '-' || text[0] == '+') {
        neg = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '$') {
        base = 16;
        text.remove_prefix(1);
    }
    // Only digits from here: from_chars would take a second sign ("--5", "0x-1").
    auto isDigit = [base](char c) {
        return (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    if (text.empty() || !isDigit(text[0])) return false;
    // Magnitude in 64 bits: from_chars reports anything longer as out of range, and no 32-bit
    // value is near the end of that range, so negating it is always defined.
    unsigned long long v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc() || ptr != text.data() + text.size()) return false;
    if (neg) {
        if (v > 0x80000000ULL) return false;
        value = static_cast<int>(-static_cast<long long>(v));
        return true;
    }
    if (v <= static_cast<unsigned long long>(INT32_MAX)) {
        value = static_cast<int>(v);
        return true;
    }
    // Hexadecimal words such as 0xFFFFFFFF stand for their 32-bit pattern.
    if (base == 16 && v <= 0xFFFFFFFFULL) {
        value = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    return false;
}
