#pragma once
#include "lmvn.h"

#include <string>

class TIniFile;

// Profile values of the reconstruction preferences, independent of any window.

// A real value kept as text: read with the current decimal separator and, when that fails, with
// the other one of "." and ","; an empty, missing or unreadable value gives `def`. So profiles
// written under either separator read back. The current separator is never changed.
double ReadFloatAnySeparator(const TIniFile& profile, const std::string& section, const std::string& key, double def);

// A value kept as text: general format with up to 18 significant digits (enough for every double
// to read back exactly), with the user's decimal separator. Values the profile keeps as its own
// floats go through TIniFile::WriteFloat instead.
std::string FormatProfileFloat(double value);
bool WriteProfileFloat(TIniFile& profile, const std::string& section, const std::string& key, double value);

// Display units of the spectral shear and of the delay, and their conversions.
namespace PrefsUnits {
inline constexpr double kHzToTHz = LMVN_UNIT_INVERSE_SCALE[LMVN_UNIT_THZ];
inline constexpr double kTHzToHz = LMVN_UNIT_SCALE[LMVN_UNIT_THZ];
inline constexpr double kHzToCm1 = LMVN_UNIT_INVERSE_SCALE[LMVN_UNIT_CM1];
inline constexpr double kCm1ToHz = LMVN_UNIT_SCALE[LMVN_UNIT_CM1];
inline constexpr double kSToFs = 1e15;
inline constexpr double kFsToS = 1e-15;
inline constexpr double kSToPs = 1e12;
inline constexpr double kPsToS = 1e-12;

// unit 0 THz, 1 cm-1
inline double ShearShown(double hz, int unit) { return hz * (unit == 1 ? kHzToCm1 : kHzToTHz); }
inline double ShearHz(double shown, int unit) { return shown * (unit == 1 ? kCm1ToHz : kTHzToHz); }
// unit 0 fs, 1 ps
inline double DelayShown(double s, int unit) { return s * (unit == 1 ? kSToPs : kSToFs); }
inline double DelaySeconds(double shown, int unit) { return shown * (unit == 1 ? kPsToS : kFsToS); }
} // namespace PrefsUnits
