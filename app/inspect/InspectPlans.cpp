/*
 * Maps unit indices, record ranges and spectrum parameters to plain values that the inspector
 * windows then draw. SpectraUnit is the one table that the axis title, the resampling plan and the
 * marks all go through, so the three stay in step when units change. Callers test a plan's draw
 * flag before they use its numbers.
 */
#include "InspectPlans.h"

#include "NumFormat.h"
#include "lmvn.h"

#include <cmath>

TSpectraUnit SpectraUnit(int units)
{
    // Indices 0 and 1 are frequency units and 3 is a wavelength unit, each with its own scale.
    // Index 2 and every index out of range fall back to nanometres.
    switch (units) {
    case 0:
    case 1:
        return {0, LMVN_UNIT_INVERSE_SCALE[units], QStringLiteral("Frequency"), QString::fromUtf8(lmvn_unit_name(units))};
    case 3:
        return {1, LMVN_UNIT_INVERSE_SCALE[units], QStringLiteral("Wavelength"), QString::fromUtf8(lmvn_unit_name(units))};
    default:
        return {1, LMVN_UNIT_INVERSE_SCALE[LMVN_UNIT_NM], QStringLiteral("Wavelength"), QString::fromUtf8(lmvn_unit_name(LMVN_UNIT_NM))};
    }
}

QString SpectraAxisTitle(int units)
{
    TSpectraUnit u = SpectraUnit(units);
    return u.title + " (" + u.name + ")";
}

bool SlotShown(int slot, bool shearFromReplicas, bool delayFromRef, bool useReference)
{
    if (slot == 1 || slot == 2) return shearFromReplicas;
    if (slot == 3) return delayFromRef || useReference;
    return slot == 0 || slot == 4;
}

TSpectraSlotPlan PlanSpectraSlot(int units, double lo, double hi, int samples, bool allSamples, bool normalise,
                                 double peak, const TSlotParams* params)
{
    TSpectraSlotPlan plan;
    TSpectraUnit u = SpectraUnit(units);
    plan.domain = u.domain;
    plan.kx = u.k;
    plan.ky = 1;
    // A peak within 1e-100 of zero, as when no peak was found and 0 was passed, leaves y unscaled.
    if (normalise) plan.ky = std::fabs(peak) < 1e-100 ? 1 : 1 / peak;
    if (samples <= 0) return plan;
    double start = lo, end = hi;
    double n = samples;
    if (!allSamples && params) {
        if (u.domain == 0) {
            start = params->rangeLo;
            end = params->rangeHi;
        } else {
            // Wavelength is c over frequency, so the upper frequency bound gives the lower
            // wavelength bound.
            start = LMVN_SPEED_OF_LIGHT / params->rangeHi;
            end = LMVN_SPEED_OF_LIGHT / params->rangeLo;
        }
        // The effective range gets the record's density of samples. A record of one point, or a
        // range that is not finite, has no density: nothing is drawn.
        n = std::trunc((end - start) / (hi - lo) * samples);
    }
    if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(n) || n < 1 || n > 1e8 || !(end >= start))
        return plan;
    plan.start = start;
    plan.n = static_cast<int>(n);
    // For lo 100, hi 200, 1000 samples and an effective range of 120 ... 150, n is trunc(30 / 100
    // * 1000) = 300 and step is 0.1.
    plan.step = (end - start) / plan.n;
    plan.draw = true;
    return plan;
}

TSlotMarks PlanSlotMarks(int units, const TSlotParams& p, double yAtCentre, bool assumeNoBias, bool normalise)
{
    TSpectraUnit u = SpectraUnit(units);
    TSlotMarks m;
    if (u.domain == 0) {
        m.xc = u.k * p.center;
        m.xa = u.k * p.halfLo;
        m.xb = u.k * p.halfHi;
    } else {
        m.xc = u.k * LMVN_SPEED_OF_LIGHT / p.center;
        // In wavelength the half-level ends swap, for the same reason as the range bounds.
        m.xa = u.k * LMVN_SPEED_OF_LIGHT / p.halfHi;
        m.xb = u.k * LMVN_SPEED_OF_LIGHT / p.halfLo;
    }
    m.yc = yAtCentre;
    // With yMin 0.2 and yMax 1 the biased half level is 0.2 + 0.4 = 0.6; assuming no bias it is
    // 0.5.
    m.yh = assumeNoBias ? 0.5 * p.yMax : p.yMin + 0.5 * (p.yMax - p.yMin);
    if (normalise && p.yMax > 1e-100) {
        m.yc /= p.yMax;
        m.yh /= p.yMax;
    }
    return m;
}

TWidthMarkGeometry PlanWidthMark(double a, double b, double py, double left, double top, double right,
                                 double bottom)
{
    TWidthMarkGeometry g;
    // For a plot from column 50 to 400 with a = 30 and b = 200, a is clipped to 50 and loses its
    // arrow, while b keeps its arrow.
    if (!(py >= top && py <= bottom && a <= right && b >= left)) return g;
    g.arrowLeft = a >= left;
    g.arrowRight = b <= right;
    g.a = a < left ? left : a;
    g.b = b > right ? right : b;
    g.draw = g.a != g.b;
    return g;
}

QString MarkLabel(double value, const QString& unitName)
{
    QString text = QString::fromStdString(FormatPosition(value)).trimmed();
    if (!unitName.isEmpty()) text += " " + unitName;
    return text;
}

double ReferenceAlignShift(double c0, double c3, double c4, bool refNotShg, bool alignNone, bool alignSmart)
{
    // With refNotShg false, c3 = 10 and c0 = 4, h is 5 and the smart shift is -(4 - 5 + 10) = -9.
    double h = refNotShg ? c3 : 0.5 * c3;
    double v = c3;
    if (alignNone)
        v = refNotShg ? c0 : c4;
    else if (alignSmart)
        v = c0 - h + c3;
    return -v;
}

double AxisMargin(double lo, double hi, double minRange, double floor)
{
    double range = std::fabs(hi - lo);
    return range >= minRange ? 0.1 * range : floor;
}
