/*
 * Adapts the generic curve database window to delay calibrations. kLook supplies its captions,
 * digits and file settings, and the constructor fills hooks_ with lambdas that read and set engine
 * globals. The overrides add a "Get" knot button and a "Set" bar button: "Get" appends the
 * reconstructed knot to the current curve, and "Set" hands that curve's coefficients to the
 * engine.
 */
#include "DelayDB.h"

#include "Dialogs.h"
#include "fme.h"

#include <QPushButton>

// Points at the main window's instance; the destructor clears it.
TDelayDB* DelayDB = nullptr;

namespace {

const TCurveDBLook kLook = {
    .objectName = "DelayDB",
    .section = "DelayDB",
    .title = QStringLiteral("Delay Calibration Database"),
    .minimumWidth = 556,
    .titleColour = QStringLiteral("navy"),
    .curvesCaption = QStringLiteral("  Delay calibration:"),
    .knotsCaption = QStringLiteral("  Data points:"),
    .valueHeader = QStringLiteral("Delay (fs)"),
    .addPointText = QStringLiteral("New..."),
    .addPointTip = QStringLiteral("Add new point to the list"),
    .changePointTip = QStringLiteral("Change point in the list"),
    .deletePointTip = QStringLiteral("Delete point from the list "),
    .valueAxisTitle = QStringLiteral("Delay (fs)"),
    .valueAxisFromZero = false,
    .mergeText = QStringLiteral("&Merge..."),
    .importText = QStringLiteral("&Import ASCII..."),
    .storeText = QStringLiteral("&Store..."),
    .clearText = QStringLiteral("&Clear..."),
    .addTitle = QStringLiteral("Add Delay Calibration"),
    .renameTitle = QStringLiteral("Rename Delay Calibration"),
    .valueLabel = QStringLiteral("Delay:"),
    .valueMaximum = 1e100,
    .valueUnit = QStringLiteral("fs"),
    .xDigits = 5,
    .valueDigits = 8,
    .valueListDigits = 8,
    .minimumKnots = 1,
    .writeFailedTail = QStringLiteral("\nProbably file system full."),
    .unreadableHead = QStringLiteral("The delay calibrations could not all be read from\n"),
    .unreadableTail = QStringLiteral("\nReplace that file with the calibrations held now?"),
    .filter = DelayDBFormat::kFilter,
    .defaultExtension = DelayDBFormat::kDefaultExtension,
    .importRecordName = "Delay",
};

} // namespace

TDelayDB::TDelayDB(QWidget* parent) : TDelayDBBase(parent, kLook)
{
    hooks_.DelayFromRef = [] { return fme_delay_from_ref != 0; };
    // By default no delay can be computed, so "Get" reports failure until this hook is replaced
    // through GetHooks.
    hooks_.ComputeDelay = [] { return false; };
    hooks_.ReconstructedPoint = [](double& hz, double& fs) {
        hz = fme_slot_params[FME_SPEC_SRC_REF].center;
        // Halved when fme_ref_not_shg is zero; for example a 7.5e14 Hz centre gives a 3.75e14 Hz
        // knot.
        if (!fme_ref_not_shg) hz *= 0.5;
        fs = fme_delay * 1e15;
    };
    hooks_.SetDelayCalibr = [](double c0, double c1, double c2) { fme_set_delay_calibr(c0, c1, c2); };
    hooks_.MarkSpectraModified = [] {};

    // GetPointBtn and SetBtn are made by the MakeOwn...Buttons overrides, so they are connected
    // only after Build.
    Build();
    connect(GetPointBtn, &QPushButton::clicked, this, &TDelayDB::GetPointActionExecute);
    connect(SetBtn, &QPushButton::clicked, this, &TDelayDB::SetCalibrActionExecute);
}

TDelayDB::~TDelayDB()
{
    // Clears the global only while it still points at this window, so destroying another instance
    // leaves the global as it is.
    if (DelayDB == this) DelayDB = nullptr;
}

QList<QPushButton*> TDelayDB::MakeOwnPointButtons(QWidget* box)
{
    GetPointBtn = new QPushButton(QStringLiteral("Get"), box);
    GetPointBtn->setToolTip(QStringLiteral("Get point from reconstruction"));
    return {GetPointBtn};
}

QList<QPushButton*> TDelayDB::MakeOwnBarButtons()
{
    SetBtn = new QPushButton(QStringLiteral("Set"), this);
    return {SetBtn};
}

void TDelayDB::UpdateOwnActions(bool hasCurve)
{
    SetBtn->setEnabled(hasCurve);
    // An empty DelayFromRef hook disables "Get" instead of being called.
    GetPointBtn->setEnabled(hooks_.DelayFromRef && hooks_.DelayFromRef());
}

void TDelayDB::PrepareNewCurve(TDelayCalibrData& curve)
{
    double point[2];
    // The default knot is offered in display units; when EditPoint returns false, the default knot
    // stays where it is.
    if (curve.GetPoint(0, point[0], point[1], GetUnits()) && EditPoint(QStringLiteral("Initial Point"), point))
        curve.ChangePoint(0, point[0], point[1], GetUnits());
}

bool TDelayDB::PutCurveKnot(TDelayCalibrData& curve, int row, double x, double y)
{
    // A negative row appends a knot; otherwise the knot in that row is replaced. A failed fit
    // leaves the curve unchanged and shows an error, yet true is still returned.
    bool fitted = row < 0 ? curve.InsertPoint(x, y, GetUnits()) : curve.ChangePoint(row, x, y, GetUnits());
    if (!fitted) ShowError(QStringLiteral("Fitting failed!"), this);
    return true;
}

bool TDelayDB::SetImportedKnots(TDelayCalibrData& curve, std::vector<double> x, std::vector<double> y)
{
    // On a failed fit the curve keeps its previous knots, and false is returned.
    if (curve.SetPoints(std::move(x), std::move(y))) return true;
    ShowError(QStringLiteral("Fitting failed!"), this);
    return false;
}

void TDelayDB::GetPointActionExecute()
{
    if (!hooks_.DelayFromRef()) {
        ShowError(QStringLiteral("You must use 'Reference spectrum' mode for delay determination\n"
                                 "to get data points from reconstructor!"),
                  this);
        return;
    }
    if (!hooks_.ComputeDelay()) {
        ShowError(QStringLiteral("Unable to get delay time from reconstruction!"), this);
        return;
    }
    TDelayCalibrData* c = Curve(CurrentIndex());
    if (!c) return;
    double hz = 0, fs = 0;
    hooks_.ReconstructedPoint(hz, fs);
    // Multiplying Hz by 1e-12 gives THz, display unit 0, which InsertPoint turns back into Hz; for
    // example 3.75e14 Hz becomes 375.
    if (!c->InsertPoint(hz * 1e-12, fs, 0)) ShowError(QStringLiteral("Fitting failed!"), this);
    Refresh();
}

void TDelayDB::SetCalibrActionExecute()
{
    TDelayCalibrData* c = Curve(CurrentIndex());
    if (!c) return;
    // The coefficients act on frequency in Hz, the unit in which the knots are stored.
    hooks_.SetDelayCalibr(c->C0, c->C1, c->C2);
    hooks_.MarkSpectraModified();
}
