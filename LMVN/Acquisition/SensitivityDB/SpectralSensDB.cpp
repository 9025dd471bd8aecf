#include "SpectralSensDB.h"

#include "Dialogs.h"
#include "lmvn.h"

#include <QAction>
#include <QMenu>

TSpectralSensDB* SpectralSensDB = nullptr;

namespace {

const TCurveDBLook kLook = {
    .objectName = "SpectralSensDB",
    .section = "SpectralSensDB",
    .title = QStringLiteral("Spectral Sensitivity Database"),
    .minimumWidth = 513,
    .titleColour = QStringLiteral("teal"),
    .curvesCaption = QStringLiteral("  Sensitivity curve:"),
    .knotsCaption = QStringLiteral("  Knot points:"),
    .valueHeader = QStringLiteral("Rel. Sensit. (a.u.)"),
    .addPointText = QStringLiteral("Add..."),
    .addPointTip = QString(),
    .changePointTip = QString(),
    .deletePointTip = QString(),
    .valueAxisTitle = QStringLiteral("Relative Sensitivity (a.u.)"),
    .valueAxisFromZero = true,
    .mergeText = QStringLiteral("&Merge database..."),
    .importText = QStringLiteral("&Import from ASCII..."),
    .storeText = QStringLiteral("Store &all curves..."),
    .clearText = QStringLiteral("&Clear database..."),
    .addTitle = QStringLiteral("Add Sensitivity Curve"),
    .renameTitle = QStringLiteral("Rename Sensitivity Curve"),
    .valueLabel = QStringLiteral("Relative Sensitivity:"),
    .valueMaximum = 1,
    .valueUnit = QStringLiteral("a.u."),
    // The significant digits stay as the dialog last had them.
    .xDigits = 0,
    .valueDigits = 0,
    .valueListDigits = 5,
    // A curve keeps at least the four knots its spline needs.
    .minimumKnots = 4,
    .writeFailedTail = QStringLiteral("\nProbably disk full."),
    .unreadableHead = QStringLiteral("The sensitivity curves could not all be read from\n"),
    .unreadableTail = QStringLiteral("\nReplace that file with the curves held now?"),
    .filter = SensDBFormat::kFilter,
    .defaultExtension = SensDBFormat::kDefaultExtension,
    .importRecordName = "Sensitivity",
};

} // namespace

TSpectralSensDB::TSpectralSensDB(QWidget* parent) : TSpectralSensDBBase(parent, kLook)
{
    Build();
    connect(Storecurrentcurve1, &QAction::triggered, this, &TSpectralSensDB::Storecurrentcurve1Click);
}

TSpectralSensDB::~TSpectralSensDB()
{
    if (SpectralSensDB == this) SpectralSensDB = nullptr;
}

void TSpectralSensDB::AddOwnStoreActions(QMenu* menu)
{
    Storecurrentcurve1 = menu->addAction(QStringLiteral("&Store current curve..."));
}

void TSpectralSensDB::UpdateOwnActions(bool hasCurve) { Storecurrentcurve1->setEnabled(hasCurve); }

// A knot may not share its frequency with another: the spline needs them apart. (A new curve
// starts with the four default knots, edited afterwards.)
bool TSpectralSensDB::PutCurveKnot(KSpecSensData& curve, int row, double x, double y)
{
    if (!curve.IsNewX(x, row, GetUnits())) {
        ShowError(QString::fromUtf8(lmvn_domain_name(GetUnits())) +
                      QStringLiteral(" value must be\ndifferent for each point!"),
                  this);
        return false;
    }
    if (row < 0)
        curve.InsertPoint(x, y, GetUnits());
    else
        curve.ChangePoint(row, x, y, GetUnits());
    return true;
}

// Fewer than four knots, or knots without a spline, leave the default curve.
bool TSpectralSensDB::SetImportedKnots(KSpecSensData& curve, std::vector<double> x, std::vector<double> y)
{
    curve.SetPoints(std::move(x), std::move(y));
    return true;
}

void TSpectralSensDB::Storecurrentcurve1Click()
{
    // Without a current curve the file would claim a curve it does not hold.
    if (!Curve(CurrentIndex())) {
        ShowError(QStringLiteral("There is no current curve to store."), this);
        return;
    }
    QString path = PromptStorePath();
    if (!path.isEmpty()) SaveCurves(path, false);
}
