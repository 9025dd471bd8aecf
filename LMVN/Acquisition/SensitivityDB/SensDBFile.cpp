/*
 * Converts between KSpecSensData curves and the database bytes by handing the format's magic
 * string and each curve's knot arrays to the shared curve-database reader and writer.
 */
#include "SensDBFile.h"

#include "DbStream.h"

bool WriteSensDatabase(const std::vector<TNamedSensCurve>& curves, std::string& bytes)
{
    std::vector<TCurveRecord> records;
    for (const TNamedSensCurve& c : curves) records.push_back({c.name, c.curve->Frequencies(), c.curve->Values()});
    return WriteCurveDatabase(SensDBFormat::kMagic, records, bytes);
}

bool ReadSensDatabase(std::string_view bytes, const SensCurveSink& add)
{
    return ReadCurveDatabase(bytes, SensDBFormat::kMagic, [&](std::string name, std::vector<double> x, std::vector<double> y) {
        auto curve = std::make_unique<KSpecSensData>();
        // Fewer than four knots make no spline: the record keeps the default curve.
        if (x.size() > 3 && !curve->SetPoints(std::move(x), std::move(y))) return TRecordVerdict::Damaged;
        // The sink answering false stops the read after this curve.
        return add(std::move(name), std::move(curve)) ? TRecordVerdict::Next : TRecordVerdict::Stop;
    });
}
