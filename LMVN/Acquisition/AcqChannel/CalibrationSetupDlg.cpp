/*
 * Edits the calibration of a bound VyrCalibrData. The calibration is a scale type, display units
 * and a linear or quadratic function of the pixel index. Its coefficients B0..B2 are held in Hz or
 * metres and divided by LMVN_UNIT_SCALE only for showing. Bind loads the record into the widgets
 * and coefficients, and later changes run through RefreshMarkers, RefreshCurve, UpdateAxisTitle
 * and UpdateButtons to redraw the chart and gate OK and Fit. Coefficients come from FitToMarkers
 * or EditFunction and set Defined, while changing the scale type or function clears it; closing
 * goes through done and FormCloseQuery, which hands the coefficients to the record's OnValidate.
 */
#include "CalibrationSetupDlg.h"

#include "CalibrData.h"
#include "Chart.h"
#include "Dialogs.h"
#include "EditFuncDlg.h"
#include "Fits.h"
#include "KNumInput.h"
#include "lmvn.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>
#include <vector>

TCalibrationSetupDlg* CalibrationSetupDlg = nullptr;

namespace {

// A value in Hz or m divided by this is in the display unit.

} // namespace

// Builds the widgets and connections, then calls Bind(nullptr) so the dialog starts detached, with
// OK and Fit disabled and the pixel axis automatic.
TCalibrationSetupDlg::TCalibrationSetupDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("CalibrationSetupDlg");
    setWindowTitle("Calibration Setup");
    resize(511, 350);
    setMinimumSize(511, 350);

    auto* typeBox = new QGroupBox(" Scale Type ", this);
    FrequencyRB = new QRadioButton("&Frequency", typeBox);
    WavelengthRB = new QRadioButton("&Wavelength", typeBox);
    auto* typeLayout = new QVBoxLayout(typeBox);
    typeLayout->addWidget(FrequencyRB);
    typeLayout->addWidget(WavelengthRB);
    auto* typeGroup = new QButtonGroup(this);
    typeGroup->addButton(FrequencyRB, 0);
    typeGroup->addButton(WavelengthRB, 1);
    FrequencyRB->setChecked(true);

    auto* unitsBox = new QGroupBox(" Scale Units ", this);
    Unit1RB = new QRadioButton("&THz", unitsBox);
    Unit2RB = new QRadioButton("&cm-1", unitsBox);
    auto* unitsLayout = new QVBoxLayout(unitsBox);
    unitsLayout->addWidget(Unit1RB);
    unitsLayout->addWidget(Unit2RB);
    auto* unitsGroup = new QButtonGroup(this);
    unitsGroup->addButton(Unit1RB, 0);
    unitsGroup->addButton(Unit2RB, 1);
    Unit1RB->setChecked(true);

    auto* funcFrame = new QGroupBox(this);
    auto* funcLabel = new QLabel("Calibration fu&nction:", funcFrame);
    FunctionCombo = new QComboBox(funcFrame);
    FunctionCombo->addItems({"Linear", "2nd order polynomial"});
    funcLabel->setBuddy(FunctionCombo);
    FitBtn = new QPushButton("Fit to Markers", funcFrame);
    EditBtn = new QPushButton("&Edit...", funcFrame);
    auto* funcLayout = new QVBoxLayout(funcFrame);
    funcLayout->addWidget(funcLabel);
    funcLayout->addWidget(FunctionCombo);
    funcLayout->addWidget(FitBtn);
    funcLayout->addWidget(EditBtn);

    Chart = new TChart(this);
    Chart->SetTitleText("Calibration curve");
    Chart->SetTitleVisible(true);
    Chart->RightAxis()->SetVisible(false);
    Chart->BottomAxis()->SetTitle("Pixel index");
    CurveSeries = Chart->AddSeries(TSeriesKind::FastLine, Qt::blue);
    CurveSeries->SetTitle("Calibration");
    MarkerSeries = Chart->AddSeries(TSeriesKind::Points, Qt::yellow);
    MarkerSeries->SetTitle("Markers");
    MarkerSeries->Graph()->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssSquare, Qt::black, Qt::yellow, 7));

    OKBtn = new QPushButton("OK", this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);

    auto* left = new QVBoxLayout;
    left->addWidget(typeBox);
    left->addWidget(unitsBox);
    left->addWidget(funcFrame);
    left->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* right = new QVBoxLayout;
    right->addWidget(Chart, 1);
    right->addLayout(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(right, 1);

    // idClicked fires only on user clicks, so the setChecked calls in Bind never reach these
    // handlers.
    connect(typeGroup, &QButtonGroup::idClicked, this, [this] { scaleTypeChanged(); });
    // A unit change keeps Defined: the coefficients stay in Hz or metres and only their display
    // scale changes.
    connect(unitsGroup, &QButtonGroup::idClicked, this, [this] {
        RefreshMarkers();
        RefreshCurve();
        UpdateAxisTitle();
    });
    // Linear and quadratic coefficients are not interchangeable, so a new function type drops the
    // current ones; updating_ keeps Bind's own setCurrentIndex from doing this, and from
    // redrawing, while it is still loading the record.
    connect(FunctionCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (updating_) return;
        Defined = false;
        RefreshCurve();
        UpdateButtons();
    });
    connect(FitBtn, &QPushButton::clicked, this, &TCalibrationSetupDlg::FitToMarkers);
    connect(EditBtn, &QPushButton::clicked, this, &TCalibrationSetupDlg::EditFunction);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    Bind(nullptr);
}

// The result indexes LMVN_UNIT_SCALE and is passed to lmvn_hz_to_units and lmvn_unit_name; e.g.
// Wavelength with the second unit chosen gives 2 + 1 = 3.
int TCalibrationSetupDlg::DisplayUnits() const
{
    return (Wavelength() ? 2 : 0) + (Unit2RB->isChecked() ? 1 : 0);
}

bool TCalibrationSetupDlg::Wavelength() const { return WavelengthRB->isChecked(); }
bool TCalibrationSetupDlg::Quadratic() const { return FunctionCombo->currentIndex() == 1; }

// Coefficients in Hz mean nothing in metres, so switching the scale type clears Defined; the unit
// labels switch between THz/cm-1 and nm/µ while the chosen unit button stays checked.
void TCalibrationSetupDlg::scaleTypeChanged()
{
    const bool wl = Wavelength();
    Unit1RB->setText(wl ? "nm" : "THz");
    Unit2RB->setText(QString::fromUtf8(wl ? "\u00b5" : "cm-1"));
    Defined = false;
    RefreshMarkers();
    RefreshCurve();
    UpdateAxisTitle();
    UpdateButtons();
}

void TCalibrationSetupDlg::Bind(VyrCalibrData* record)
{
    // A record with no channel elements is treated as none, so later code can rely on
    // bound_->ChannelElements > 0 whenever bound_ is set.
    bound_ = record && record->ChannelElements > 0 ? record : nullptr;
    updating_ = true;
    const bool calibrated = bound_ && bound_->CustomCalibration != 0;
    const bool wl = calibrated && bound_->CalibrXType != 0;
    (wl ? WavelengthRB : FrequencyRB)->setChecked(true);
    Unit1RB->setText(wl ? "nm" : "THz");
    Unit2RB->setText(QString::fromUtf8(wl ? "\u00b5" : "cm-1"));
    // CustomCalibration 0 is uncalibrated and 1 linear; any other nonzero value selects the
    // quadratic entry, e.g. 2 gives index 1.
    FunctionCombo->setCurrentIndex(calibrated && bound_->CustomCalibration != 1 ? 1 : 0);
    updating_ = false;
    if (calibrated) {
        B0 = bound_->CalibrB0;
        B1 = bound_->CalibrB1;
        B2 = bound_->CalibrB2;
        Defined = true;
    } else {
        Defined = false;
    }
    // With 1024 elements the pixel axis spans 0..1023.
    if (bound_) Chart->BottomAxis()->SetMinMax(0, bound_->ChannelElements - 1);
    else Chart->BottomAxis()->SetAutomatic(true);
    RefreshMarkers();
    RefreshCurve();
    UpdateButtons();
    UpdateAxisTitle();
}

// Plots each visible marker at its pixel Position, its value converted from its own units to Hz
// and then to the display units; a marker whose conversion fails is left off, which also lowers
// the count that UpdateButtons and FitToMarkers rely on.
void TCalibrationSetupDlg::RefreshMarkers()
{
    MarkerSeries->Clear();
    if (bound_) {
        const int u = DisplayUnits();
        for (int i = 0; i < bound_->Markers.Count(); ++i) {
            const VyrSpecMarker* m = bound_->Markers[i];
            if (!m || !m->Visible) continue;
            double v = m->Value;
            if (lmvn_units_to_hz(&v, m->Units) && lmvn_hz_to_units(&v, u)) MarkerSeries->AddXY(m->Position, v);
        }
    }
    Chart->Refresh();
}

// Samples the function at every pixel index 0..ChannelElements-1 in Hz or metres and divides each
// value by the display scale; nothing is drawn until a function is Defined.
void TCalibrationSetupDlg::RefreshCurve()
{
    CurveSeries->Clear();
    if (bound_ && Defined) {
        const double divisor = LMVN_UNIT_SCALE[DisplayUnits()];
        const int n = bound_->ChannelElements;
        std::vector<double> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            // Horner form of B0 + B1·i + B2·i²; e.g. B0=2, B1=3, B2=0.5 at i=4 gives 2 + (3 + 2)·4
            // = 22.
            const double y = Quadratic() ? B0 + (B1 + i * B2) * i : B0 + B1 * i;
            xs[static_cast<size_t>(i)] = i;
            ys[static_cast<size_t>(i)] = y / divisor;
        }
        CurveSeries->SetData(std::move(xs), std::move(ys));
    }
    Chart->Refresh();
}

void TCalibrationSetupDlg::UpdateButtons()
{
    if (!bound_) {
        OKBtn->setEnabled(false);
        FitBtn->setEnabled(false);
        return;
    }
    OKBtn->setEnabled(Defined);
    // A line needs at least two plotted markers and a parabola three; only visible markers whose
    // value converted are counted.
    FitBtn->setEnabled(MarkerSeries->Count() >= (Quadratic() ? 3 : 2));
}

// Units 0 and 1 are frequency units, 2 and 3 wavelength units.
void TCalibrationSetupDlg::UpdateAxisTitle()
{
    const int u = DisplayUnits();
    Chart->LeftAxis()->SetTitle(QString(u < 2 ? "Frequency" : "Wavelength") + " (" + QString::fromUtf8(lmvn_unit_name(u)) +
                                ")");
    Chart->Refresh();
}

// The shared EditFuncDlg is created on first use and kept. Values are shown in the display units
// and multiplied back by the same divisor on OK, so B0..B2 stay in Hz or metres; Cancel leaves
// them and Defined untouched.
void TCalibrationSetupDlg::EditFunction()
{
    if (!bound_) return;
    if (!EditFuncDlg) EditFuncDlg = new TEditFuncDlg(nullptr);
    const double divisor = LMVN_UNIT_SCALE[DisplayUnits()];
    EditFuncDlg->SetFunctionType(Quadratic() ? 1 : 0);
    EditFuncDlg->B0NI->SetValue(Defined ? B0 / divisor : 0);
    EditFuncDlg->B1NI->SetValue(Defined ? B1 / divisor : 0);
    // An undefined function, or a linear one, opens with B2 at zero.
    EditFuncDlg->B2NI->SetValue(Defined && Quadratic() ? B2 / divisor : 0);
    if (EditFuncDlg->exec() != QDialog::Accepted) return;
    B0 = divisor * EditFuncDlg->B0NI->GetValue();
    B1 = divisor * EditFuncDlg->B1NI->GetValue();
    B2 = divisor * EditFuncDlg->B2NI->GetValue();
    Defined = true;
    RefreshCurve();
    UpdateButtons();
}

void TCalibrationSetupDlg::FitToMarkers()
{
    const int points = MarkerSeries->Count();
    // The same minimum as UpdateButtons, rechecked here because the method is public.
    if (!bound_ || points < (Quadratic() ? 3 : 2)) return;
    std::vector<double> x, y;
    x.reserve(static_cast<size_t>(points));
    y.reserve(static_cast<size_t>(points));
    // Reads at most as many visible markers as were plotted, in Markers order. The values go to Hz
    // or metres rather than display units, so the fit yields base-unit coefficients.
    for (int i = 0; i < bound_->Markers.Count() && static_cast<int>(x.size()) < points; ++i) {
        const VyrSpecMarker* m = bound_->Markers[i];
        if (!m || !m->Visible) continue;
        double v = m->Value;
        // A value that cannot be converted aborts the whole fit with a message, and the old
        // coefficients remain.
        if (!(Wavelength() ? lmvn_units_to_m(&v, m->Units) : lmvn_units_to_hz(&v, m->Units))) {
            ShowError("Cannot complete fitting!\nIllegal marker value found.", this);
            return;
        }
        x.push_back(m->Position);
        y.push_back(v);
    }
    const int n = static_cast<int>(x.size());
    double b0 = 0, b1 = 0, b2 = 0;
    // The fits refuse markers that leave the curve undetermined (all at one pixel) and never
    // report a non-finite coefficient as a fit.
    const bool ok = Quadratic() ? FitQuadratic(n, x.data(), y.data(), &b0, &b1, &b2)
                                : FitLinear(n, x.data(), y.data(), &b0, &b1);
    if (!ok) {
        ShowError("Fitting failed!", this);
        return;
    }
    B0 = b0;
    B1 = b1;
    // A linear fit zeroes B2 so that no earlier quadratic term reaches OnValidate.
    B2 = Quadratic() ? b2 : 0.0;
    Defined = true;
    RefreshCurve();
    UpdateButtons();
}

bool TCalibrationSetupDlg::FormCloseQuery(int result)
{
    // Cancel, and any close while unbound, always pass.
    if (result != QDialog::Accepted || !bound_) return true;
    // OK without a defined function only informs the user and still closes, without calling
    // OnValidate.
    if (!Defined) {
        ShowInformation("Undefined calibration function.", this);
        return true;
    }
    // A record without OnValidate refuses every calibration. The arguments are the function type
    // (2 quadratic, 1 linear), the x type (1 wavelength, 0 frequency), and B0..B2 in Hz or metres.
    const bool ok = bound_->OnValidate &&
                    bound_->OnValidate(Quadratic() ? 2 : 1, Wavelength() ? 1 : 0, true, B0, B1, B2);
    if (!ok)
        ShowError("Illegal calibration!\nThe calibration function must satisfy the following\nrequirements:\n"
                  "  1. All resulting values must be positive numbers\n     in the range of [1e-100..1e100].\n"
                  "  2. The calibration must specify unambiguous relation\n     between pixel indices and physical "
                  "values (e.g. \n     minimum or maximum of 2nd order polynomial must lie\n     outside the range of "
                  "pixel indices).",
                  this);
    // A false result keeps the dialog open so the user can change the function.
    return ok;
}

void TCalibrationSetupDlg::done(int result)
{
    // accept and reject both end in done, so FormCloseQuery is consulted on every close; a false
    // answer leaves the dialog shown.
    if (FormCloseQuery(result)) QDialog::done(result);
}
