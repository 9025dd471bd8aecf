#pragma once
// The ".SDB" file of the spectral sensitivity database: a counted magic string, the number of
// curves guarded by its byte sum, then per curve its counted name, the knot count guarded by its
// byte sum, the knot frequencies (Hz) and sensitivities as doubles, and one byte sum over both
// arrays. Little-endian throughout.
#include "DbStream.h"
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

using TNamedSensCurve = TNamedCurve<KSpecSensData>;

// The whole file for the curves in the order given. False when a name is too long to be counted.
bool WriteSensDatabase(const std::vector<TNamedSensCurve>& curves, std::string& bytes);

// Reads a file (see TCurveSink), with knots that are not strictly ascending as damage
// too; a record with fewer than four knots keeps the four default knots.
using SensCurveSink = TCurveSink<KSpecSensData>;
bool ReadSensDatabase(std::string_view bytes, const SensCurveSink& add);
