#include "SensDBFile.h"

#include "DbStream.h"

bool WriteSensDatabase(const std::vector<TNamedSensCurve>& curves, std::string& bytes)
{
    TByteWriter w;
    WriteCountedString(w, SensDBFormat::kMagic);
    WriteGuardedCount(w, static_cast<std::int32_t>(curves.size()));
    for (const TNamedSensCurve& c : curves) {
        if (!WriteCountedString(w, c.name)) return false;
        WriteGuardedCount(w, c.curve->NPoints());
        WriteKnots(w, c.curve->Frequencies(), c.curve->Values());
    }
    bytes = w.Take();
    return true;
}

bool ReadSensDatabase(std::string_view bytes, const SensCurveSink& add)
{
    TByteReader r(bytes);
    std::string magic;
    if (!ReadCountedString(r, magic) || magic != SensDBFormat::kMagic) return false;
    // The smallest curve record (empty name, no knots) takes 2 + 8 + 4 bytes.
    std::int32_t count;
    if (!ReadGuardedCount(r, count, r.Remaining() / 14)) return false;
    for (std::int32_t c = 0; c < count; ++c) {
        std::string name;
        if (!ReadCountedString(r, name)) return false;
        std::int32_t n;
        std::vector<double> x, y;
        if (!ReadGuardedCount(r, n, r.Remaining() / 16) || !ReadKnots(r, n, x, y)) return false;
        auto curve = std::make_unique<KSpecSensData>();
        // Fewer than four knots make no spline: the record keeps the default curve.
        if (n > 3 && !curve->SetPoints(std::move(x), std::move(y))) return false;
        if (!add(std::move(name), std::move(curve))) return true;
    }
    return true;
}
