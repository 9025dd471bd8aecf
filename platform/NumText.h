#pragma once
#include <string>
#include <string_view>

// Numbers as text, independent of the C library's locale.
//
// The profile writes floating-point values with the user's decimal separator, which the program
// sets once at start (`SetDecimalSeparator`) and some readers switch for a moment (the tolerant
// readers that try "." and ",").

char DecimalSeparator();
void SetDecimalSeparator(char sep);

// Shortest general form with up to 15 significant digits, using `sep` as the decimal separator.
std::string FormatFloat(double value, char sep);
inline std::string FormatFloat(double value) { return FormatFloat(value, DecimalSeparator()); }

// Parses the whole text (surrounding blanks allowed) as a finite or infinite double with `sep` as
// the decimal separator; false on anything else.
bool ParseFloat(std::string_view text, double& value, char sep);
inline bool ParseFloat(std::string_view text, double& value) { return ParseFloat(text, value, DecimalSeparator()); }

// Parses the whole text as a 32-bit integer: decimal with an optional sign, or hexadecimal written
// "0x1F" or "$1F"; false on anything else or on overflow.
bool ParseInt(std::string_view text, int& value);
