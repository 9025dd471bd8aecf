#pragma once
#include <QString>

// What the spectra and engineering windows draw, worked out apart from any chart or engine so that
// the rules can be checked as tables: units, plotting ranges and point counts, the centre and width
// marks, and the shifts that line the spectra up on the processing grid.


// The spectra window's units: 0 THz, 1 cm-1, 2 nm, 3 micrometres.
struct TSpectraUnit {
    int domain;      // 0 frequency (Hz), 1 wavelength (m)
    double k;        // display value = k * value in the domain
    QString title;   // "Frequency", "Wavelength"
    QString name;    // "THz", "cm-1", "nm", the micro sign
};
TSpectraUnit SpectraUnit(int units);
// "Wavelength (nm)" and the like.
QString SpectraAxisTitle(int units);

// Whether a slot's curve is drawn in the current reconstruction mode: the replicas only with the
// shear from them, the reference only when the delay comes from it or it is used.
bool SlotShown(int slot, bool shearFromReplicas, bool delayFromRef, bool useReference);

// The spectrum parameters a plan needs (all frequencies in Hz).
struct TSlotParams {
    double center = 0, yMax = 0, yMin = 0, rangeLo = 0, rangeHi = 0, halfLo = 0, halfHi = 0;
};

// How one slot's record is resampled for the spectra window: n points from `start` with `step`
// (in the unit's domain), each point added as (x * kx, y * ky). `draw` is false when nothing can
// be drawn: no samples, or a range that is empty or not finite.
struct TSpectraSlotPlan {
    bool draw = false;
    int domain = 0;
    double start = 0, step = 0;
    int n = 0;
    double kx = 1, ky = 1;
};
// lo, hi: the record's x range in the unit's domain; samples: its sample count; peak: its largest
// sample (for normalisation); params: null when they could not be computed.
TSpectraSlotPlan PlanSpectraSlot(int units, double lo, double hi, int samples, bool allSamples, bool normalise,
                                 double peak, const TSlotParams* params);

// The centre and half-level width marks of a slot, in display units: the centre at (xc, yc), the
// width from xa to xb at height yh. `yAtCentre` is the record's value at the centre frequency.
struct TSlotMarks {
    double xc = 0, yc = 0, xa = 0, xb = 0, yh = 0;
};
TSlotMarks PlanSlotMarks(int units, const TSlotParams& p, double yAtCentre, bool assumeNoBias, bool normalise);

// A width mark's line on screen between pixel columns a and b at row py inside the plot rectangle
// [left, right] x [top, bottom]: `draw` false when it lies outside; a clipped end loses its arrow.
struct TWidthMarkGeometry {
    bool draw = false;
    double a = 0, b = 0;
    bool arrowLeft = false, arrowRight = false;
};
TWidthMarkGeometry PlanWidthMark(double a, double b, double py, double left, double top, double right,
                                 double bottom);

// Number labels of the marks: "# ##0.##" (thousands grouped by a blank, at most two decimals),
// with a blank and the unit name after it when there is one.
QString MarkLabel(double value, const QString& unitName);

// The engineering window: the shift that puts the reference on the processing grid. c0, c3 and
// c4 are the centres of the main, reference and signal spectra.
double ReferenceAlignShift(double c0, double c3, double c4, bool refNotShg, bool alignNone, bool alignSmart);

// The margin that widens an axis around values from lo to hi: 10 % of the range, or `floor` when
// the range is smaller than `minRange`.
double AxisMargin(double lo, double hi, double minRange, double floor);
