#pragma once
#include <string>
#include <string_view>

// Number labels on charts, written with Delphi-style picture patterns:
//   "# ##0.##"     positions and widths: at most two decimals, a blank before the last three
//                  integer digits from 1000 on ("1 234.5")
//   "# ##0.###"    read-outs, the same with three decimals
//   "#,##0.#####"  axis labels: ',' asks for a group separator every three digits
//   "#,##0.0###"   axis labels with at least one decimal
// In the fraction, '0' is a digit always shown and '#' one shown only when it is not a trailing
// zero. The decimal separator is the user's (NumText.h); the group separator for ',' is the other
// of '.' and ','.
std::string FormatNumberPattern(double value, std::string_view pattern);
std::string FormatNumberPattern(double value, std::string_view pattern, char decimalSep);

inline constexpr std::string_view kPositionFormat = "# ##0.##";
inline constexpr std::string_view kReadoutFormat = "# ##0.###";

inline std::string FormatPosition(double value) { return FormatNumberPattern(value, kPositionFormat); }
inline std::string FormatReadout(double value) { return FormatNumberPattern(value, kReadoutFormat); }
