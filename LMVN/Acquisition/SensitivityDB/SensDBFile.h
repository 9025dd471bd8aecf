#pragma once
// The ".SDB" file of the spectral sensitivity database: a counted magic string, the number of
// curves guarded by its byte sum, then per curve its counted name, the knot count guarded by its
// byte sum, the knot frequencies (Hz) and sensitivities as doubles, and one byte sum over both
// arrays. Little-endian throughout.
#include "SensitivityCurve.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace SensDBFormat {
inline constexpr std::string_view kMagic = "LMVN Sensitivity Database 1.0";
inline constexpr char kFileName[] = "SpecSens.SDB";
inline constexpr char kFilter[] = "Sensitivity data files (*.sdb *.SDB);;All files (*)";
inline constexpr char kDefaultExtension[] = "SDB";
} // namespace SensDBFormat

struct TNamedSensCurve {
    std::string name; // UTF-8
    const KSpecSensData* curve;
};

// The whole file for the curves in the order given. False when a name is too long to be counted.
bool WriteSensDatabase(const std::vector<TNamedSensCurve>& curves, std::string& bytes);

// Reads a file, handing each curve to `add` as soon as it is complete; `add` returns false to stop
// reading (the result is then true). False for any damage: another magic, a byte sum that does not
// match, a negative count or one larger than what the file still holds, knots that are not finite
// or not ascending, or a file cut short. Curves handed over before the damage stay with the caller.
// A record with fewer than four knots keeps the four default knots.
using SensCurveSink = std::function<bool(std::string name, std::unique_ptr<KSpecSensData> curve)>;
bool ReadSensDatabase(std::string_view bytes, const SensCurveSink& add);
