/*
 * Formats a double by a picture pattern. The pattern is read into the minimum and maximum
 * decimals, the minimum integer digits, a grouping flag and the position of a literal blank. The
 * value is then written fixed at the maximum decimals, its trailing zeros are trimmed down to the
 * minimum and its leading zeros down to the minimum integer digits. Finally the digits are grouped
 * and a sign is added unless the result rounded to zero. The two-argument overload uses the user's
 * DecimalSeparator.
 */
#include "NumFormat.h"

#include "NumText.h"

#include <charconv>
#include <cmath>

std::string FormatNumberPattern(double value, std::string_view pattern)
{
    return FormatNumberPattern(value, pattern, DecimalSeparator());
}

std::string FormatNumberPattern(double value, std::string_view pattern, char decimalSep)
{
    // NaN and infinities are spelled out before to_chars is reached.
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";

    const size_t dot = pattern.find('.');
    const std::string_view intPart = pattern.substr(0, dot);
    const std::string_view fracPart = dot == std::string_view::npos ? std::string_view() : pattern.substr(dot + 1);

    // Example: ".0###" gives minDecimals 1 and maxDecimals 4.
    int minDecimals = 0, maxDecimals = 0;
    for (char c : fracPart) {
        if (c == '0') ++minDecimals, ++maxDecimals;
        else if (c == '#') ++maxDecimals;
    }
    int minIntDigits = 0;
    bool grouping = false;
    // A literal blank among the integer placeholders stands that many placeholders from the right.
    int literalBlankPos = -1;
    int placeholdersRight = 0;
    // Scans from the right, counting placeholders. In "# ##0" the blank comes after 3
    // placeholders, so literalBlankPos is 3. Only the rightmost blank counts.
    for (size_t k = intPart.size(); k-- > 0;) {
        const char c = intPart[k];
        if (c == '0' || c == '#') {
            if (c == '0') ++minIntDigits;
            ++placeholdersRight;
        } else if (c == ',') {
            grouping = true;
        } else if (c == ' ' && literalBlankPos < 0) {
            literalBlankPos = placeholdersRight;
        }
    }

    char buf[400];
    // The magnitude is written here and the sign is added at the end. 400 characters hold the
    // fixed form of the largest double.
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, maxDecimals);
    if (res.ec != std::errc()) return "?";
    std::string digits(buf, res.ptr);
    std::string intDigits = digits.substr(0, digits.find('.'));
    std::string frac = digits.find('.') == std::string::npos ? std::string() : digits.substr(digits.find('.') + 1);
    while (static_cast<int>(frac.size()) > minDecimals && frac.back() == '0') frac.pop_back();

    // Leading zeros only as far as the pattern asks for them ("#" alone writes no "0").
    {
        size_t first = intDigits.find_first_not_of('0');
        std::string significant = first == std::string::npos ? std::string() : intDigits.substr(first);
        const size_t want = static_cast<size_t>(minIntDigits);
        // Example: 7.0 with "# ##0" keeps "7". 0.4 with "#" alone leaves no digits, and the final
        // check below turns that into "0".
        intDigits = significant.size() < want ? std::string(want - significant.size(), '0') + significant : significant;
    }

    // True when the rounded digits are all zero. -0.001 at two decimals then prints "0", not "-0".
    const bool zero = intDigits.find_first_not_of('0') == std::string::npos &&
                      frac.find_first_not_of('0') == std::string::npos;

    std::string grouped;
    if (grouping) {
        const char groupSep = decimalSep == ',' ? '.' : ',';
        const int len = static_cast<int>(intDigits.size());
        for (int k = 0; k < len; ++k) {
            // Example: 1234567 gives "1,234,567". When the decimal separator is ',', it gives
            // "1.234.567".
            if (k > 0 && (len - k) % 3 == 0) grouped += groupSep;
            grouped += intDigits[k];
        }
    } else if (literalBlankPos > 0 && static_cast<int>(intDigits.size()) > literalBlankPos) {
        const size_t cut = intDigits.size() - static_cast<size_t>(literalBlankPos);
        grouped = intDigits.substr(0, cut) + ' ' + intDigits.substr(cut);
    } else {
        grouped = intDigits;
    }

    std::string out;
    if (value < 0 && !zero) out += '-';
    out += grouped;
    if (!frac.empty()) {
        out += decimalSep;
        out += frac;
    }
    // An empty result, or a lone minus, becomes "0".
    if (out.empty() || out == "-") return std::string(1, '0');
    return out;
}
