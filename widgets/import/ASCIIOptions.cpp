/*
 * Edits an lmvn_ascii_import_format: comment and data-start rows, the Y column, the X scale type
 * and unit with its multiplier, and where X values come from. X can come from a formula with A and
 * B read from file rows, from typed A and B values, or from an explicit column. The A and B fields
 * serve all three modes; UpdateXControls saves their contents into per-mode members according to
 * aKind_ and bShown_, then reconfigures the fields and restores the new mode's saved values.
 * SetFormat loads a record with updating_ set and recognises the unit from its multiplier;
 * GetFormat writes the controls back and zeroes the parts of other modes. OK runs ValidateInput
 * before accepting.
 */
#include "ASCIIOptions.h"

#include "Dialogs.h"
#include "KNumInput.h"
#include "lmvn.h"
#include "RadioGroup.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <charconv>
#include <cmath>

// The help callback is shared by every instance; while it is empty, the Help button does nothing.
std::function<void(int)> TASCIIOptions::ShowHelpTopic;

namespace {

// Each table is indexed by XUnitsRG items 0 and 1 for its scale type; item 2, Custom, has no entry
// and uses CustomMultiplier instead.
constexpr double kFreqMultipliers[2] = {LMVN_UNIT_SCALE[LMVN_UNIT_THZ], LMVN_UNIT_SCALE[LMVN_UNIT_CM1]};
constexpr double kWaveMultipliers[2] = {LMVN_UNIT_SCALE[LMVN_UNIT_NM], LMVN_UNIT_SCALE[LMVN_UNIT_MICROMETRE]};
const char* const kMicro = "\xC2\xB5";

// Integer row or column field: 1 ... 32767, step 1.
void AsRowField(KNumInput* f, double minValue = 1)
{
    // The field keeps its current number of decimals; CommentRowInput is the only caller that
    // passes 0 as its minimum.
    f->SetParams(minValue, 32767, 0, true, 1, false, 1, f->NumberDecs(), QString());
    f->SetUseSpinner(suAuto);
}

// The multiplier as the field shows it (five significant digits), which is what is stored and what
// a stored multiplier is compared with: a unit's multiplier then survives the profile's six digits.
double ShownValue(KNumInput* f)
{
    const double v = f->GetValue();
    // The value is formatted exactly as the field displays it, then parsed back. For example,
    // 123456.7 shown with five significant digits comes back as 123460.
    const QByteArray text = f->FormatValue(v).trimmed().toLatin1();
    double shown = 0;
    const auto r = std::from_chars(text.constData(), text.constData() + text.size(), shown, std::chars_format::general);
    // from_chars succeeds as soon as a leading number parses, so any text after it is ignored;
    // when nothing parses, the raw value is returned.
    return r.ec == std::errc() ? shown : v;
}

}  // namespace

TASCIIOptions::TASCIIOptions(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Spectrum ASCII Import Format"));
    // The plain title is saved so that SetCaptionPrefix always builds the title from it and
    // prefixes never pile up.
    BaseCaption = windowTitle();
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);

    auto* general = new QLabel(QStringLiteral("General specification of file format"), this);
    auto* commentLab = new QLabel(QStringLiteral("Comment line row No. :"), this);
    CommentRowInput = new KNumInput(this);
    auto* dataLab = new QLabel(QStringLiteral("Data block start row No. :"), this);
    DBlockStartInput = new KNumInput(this);
    auto* yLab = new QLabel(QStringLiteral("Y values column No. :"), this);
    YValColumnInput = new KNumInput(this);
    CommentRowInput->SetLabel(commentLab);
    DBlockStartInput->SetLabel(dataLab);
    YValColumnInput->SetLabel(yLab);
    AsRowField(CommentRowInput, 0);
    CommentRowInput->SetValue(0);
    AsRowField(DBlockStartInput);
    DBlockStartInput->SetValue(1);
    AsRowField(YValColumnInput);
    YValColumnInput->SetValue(1);

    XTypeRG = new TRadioGroup(QStringLiteral(" X Scale Type "), {QStringLiteral("&Frequency"), QStringLiteral("&Wavelength")}, 1, this);
    XUnitsRG = new TRadioGroup(QStringLiteral(" X Scale Units "), {QStringLiteral("THz"), QStringLiteral("cm-1"), QStringLiteral("Custom")}, 1, this);
    MetricMultLab = new QLabel(QStringLiteral("Metric units conversion multiplier :"), this);
    MetricMultInput = new KNumInput(this);
    MetricMultInput->SetLabel(MetricMultLab);
    // The lower limit of 1e-100 keeps the multiplier positive, which MultipliersMatch needs
    // because it treats 0 as never matching.
    MetricMultInput->SetParams(1e-100, 1e100, 0, false, 0, false, 1, 5, QString());
    MetricMultInput->SetUseSpinner(suNever);
    MetricMultInput->SetValue(1e12);
    MetricMultInput->setEnabled(false);

    XValuesSourceRG = new TRadioGroup(QStringLiteral(" X Values Source "),
                                      {QStringLiteral("Formula ( X = A n + B )"), QStringLiteral("Explicit data column")}, 1, this);
    XDataInputRG = new TRadioGroup(QStringLiteral(" X Data Input "), {QStringLiteral("From file"), QStringLiteral("Manual")}, 1, this);
    ARowLab = new QLabel(QStringLiteral("Coefficient A row No. :"), this);
    AInput = new KNumInput(this);
    BRowLab = new QLabel(QStringLiteral("Coefficient B row No. :"), this);
    BInput = new KNumInput(this);
    AInput->SetLabel(ARowLab);
    BInput->SetLabel(BRowLab);
    ApplyToAllCB = new QCheckBox(QStringLiteral("Apply to all"), this);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    HelpBtn = new QPushButton(QStringLiteral("&Help"), this);
    OKButton->setDefault(true);

    auto* grid = new QGridLayout(this);
    grid->addWidget(general, 0, 0, 1, 4);
    grid->addWidget(commentLab, 1, 0);
    grid->addWidget(CommentRowInput, 1, 1);
    grid->addWidget(dataLab, 2, 0);
    grid->addWidget(DBlockStartInput, 2, 1);
    grid->addWidget(yLab, 3, 0);
    grid->addWidget(YValColumnInput, 3, 1);
    grid->addWidget(XTypeRG, 4, 0);
    grid->addWidget(XUnitsRG, 4, 1);
    grid->addWidget(MetricMultLab, 5, 0);
    grid->addWidget(MetricMultInput, 5, 1);
    grid->addWidget(XValuesSourceRG, 6, 0);
    grid->addWidget(XDataInputRG, 6, 1);
    grid->addWidget(ARowLab, 7, 0);
    grid->addWidget(AInput, 7, 1);
    grid->addWidget(BRowLab, 8, 0);
    grid->addWidget(BInput, 8, 1);
    grid->addWidget(ApplyToAllCB, 9, 0);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    buttons->addWidget(HelpBtn);
    buttons->addStretch();
    grid->addLayout(buttons, 1, 3, 9, 1);

    connect(XTypeRG, &TRadioGroup::Click, this, &TASCIIOptions::XTypeRGClick);
    connect(XUnitsRG, &TRadioGroup::Click, this, &TASCIIOptions::XUnitsRGClick);
    connect(XValuesSourceRG, &TRadioGroup::Click, this, &TASCIIOptions::XValuesSourceRGClick);
    connect(XDataInputRG, &TRadioGroup::Click, this, &TASCIIOptions::XDataInputRGClick);
    connect(MetricMultInput, &KNumInput::OnExit, this, &TASCIIOptions::MetricMultInputExit);
    connect(AInput, &KNumInput::OnExit, this, &TASCIIOptions::AInputExit);
    connect(BInput, &KNumInput::OnExit, this, &TASCIIOptions::BInputExit);
    connect(OKButton, &QPushButton::clicked, this, &TASCIIOptions::accept);
    connect(CancelButton, &QPushButton::clicked, this, &TASCIIOptions::reject);
    connect(HelpBtn, &QPushButton::clicked, this, &TASCIIOptions::HelpBtnClick);

    // rememberA, rememberB and UpdateUnits save nothing while updating_ is set, so choosing the
    // starting items cannot overwrite the remembered values.
    updating_ = true;
    XTypeRG->SetItemIndex(0);
    XUnitsRG->SetItemIndex(0);
    XValuesSourceRG->SetItemIndex(0);
    XDataInputRG->SetItemIndex(0);
    updating_ = false;
    // Row mode with B shown matches the "Formula" and "From file" items selected just above.
    aKind_ = AKind::Row;
    bShown_ = true;
}

void TASCIIOptions::SetCaptionPrefix(const QString& prefix) { setWindowTitle(prefix + BaseCaption); }

bool TASCIIOptions::ApplyToAll() const { return ApplyToAllCB->isChecked(); }

bool TASCIIOptions::MultipliersMatch(double a, double b)
{
    // A zero on either side returns false rather than dividing by a sum that may be zero.
    if (a == 0 || b == 0) return false;
    // The test uses relative difference. Example: 1e12 against 1.00000000001e12 gives 2·1e1/2e12 =
    // 1e-11, which is below 1e-10, so they match.
    return 2 * std::fabs(a - b) / (a + b) < 1e-10;
}

void TASCIIOptions::UpdateUnits()
{
    const bool wavelength = XTypeRG->ItemIndex() == 1;
    // Leaving "Custom": its multiplier is kept for the next time.
    if (!updating_ && MetricMultInput->isEnabled()) CustomMultiplier = MetricMultInput->GetValue();
    // Items 0 and 1 are renamed to suit the scale type, while item 2 stays "Custom".
    XUnitsRG->SetItem(0, wavelength ? QStringLiteral("nm") : QStringLiteral("THz"));
    XUnitsRG->SetItem(1, wavelength ? QString::fromUtf8(kMicro) : QStringLiteral("cm-1"));
    const int unit = XUnitsRG->ItemIndex();
    // Example: a wavelength scale with item 0 loads kWaveMultipliers[0] and locks the field;
    // Custom restores the last saved custom multiplier and unlocks it.
    if (unit == 0 || unit == 1) {
        MetricMultInput->SetValue(wavelength ? kWaveMultipliers[unit] : kFreqMultipliers[unit]);
        MetricMultInput->setEnabled(false);
    } else {
        MetricMultInput->SetValue(CustomMultiplier);
        MetricMultInput->setEnabled(true);
    }
}

void TASCIIOptions::rememberA()
{
    // The field is saved under aKind_, the mode it was last set up for, not under the radio choice
    // that has just changed; that is why this runs before reconfiguration.
    if (updating_) return;
    const double v = AInput->GetValue();
    switch (aKind_) {
    case AKind::Column:
        XColumn = static_cast<int>(v);
        break;
    case AKind::Row:
        ARow = static_cast<int>(v);
        break;
    case AKind::Value:
        AValue = v;
        break;
    }
}

void TASCIIOptions::rememberB()
{
    // While B is hidden in column mode, its contents belong to no mode, so nothing is saved.
    if (updating_ || !bShown_) return;
    const double v = BInput->GetValue();
    if (aKind_ == AKind::Row) BRow = static_cast<int>(v);
    else if (aKind_ == AKind::Value) BValue = v;
}

void TASCIIOptions::UpdateXControls()
{
    // A call made while another is running returns at once, so radio and field changes below
    // cannot re-enter and save fields that are only half set up.
    static thread_local bool inside = false;
    if (inside) return;
    inside = true;
    // Both fields are saved while aKind_ and bShown_ still describe the old layout, before the
    // branches below change them.
    rememberB();
    rememberA();
    if (XValuesSourceRG->ItemIndex() != 1) {
        XDataInputRG->setEnabled(true);
        if (XDataInputRG->ItemIndex() != 1) {
            ARowLab->setText(QStringLiteral("Coefficient A row No. :"));
            BRowLab->setText(QStringLiteral("Coefficient B row No. :"));
            AsRowField(AInput);
            AsRowField(BInput);
            AInput->SetValue(ARow);
            BInput->SetValue(BRow);
            aKind_ = AKind::Row;
        } else {
            ARowLab->setText(QStringLiteral("Coefficient A value :"));
            BRowLab->setText(QStringLiteral("Coefficient B value :"));
            // A multiplies the sample index and may not be 0; B = 0 is a plain offset.
            AInput->SetParams(-1e100, 1e100, 1e-100, false, 0, AInput->AdjustIncrement(), 1, AInput->NumberDecs(), QString());
            BInput->SetParams(-1e100, 1e100, 0, false, 0, BInput->AdjustIncrement(), 1, BInput->NumberDecs(), QString());
            AInput->SetUseSpinner(suAuto);
            BInput->SetUseSpinner(suAuto);
            AInput->SetValue(AValue);
            BInput->SetValue(BValue);
            aKind_ = AKind::Value;
        }
        BRowLab->setVisible(true);
        BInput->setVisible(true);
        bShown_ = true;
    } else {
        // Column mode takes no A or B, so the input choice is reset to "From file" and disabled.
        XDataInputRG->SetItemIndex(0);
        XDataInputRG->setEnabled(false);
        ARowLab->setText(QStringLiteral("X values column No. :"));
        AsRowField(AInput);
        AInput->SetValue(XColumn);
        aKind_ = AKind::Column;
        BRowLab->setVisible(false);
        BInput->setVisible(false);
        bShown_ = false;
    }
    inside = false;
}

bool TASCIIOptions::SetFormat(lmvn_ascii_import_format* format)
{
    // A null or invalid record returns false, and the controls are left untouched.
    if (!format || !lmvn_import_format_isvalid(format)) return false;
    updating_ = true;
    CommentRowInput->SetValue(format->comment_row);
    DBlockStartInput->SetValue(format->data_row);
    YValColumnInput->SetValue(format->y_column);
    XTypeRG->SetItemIndex(format->x_type != 0 ? 1 : 0);

    // The unit is recognised by the multiplier as the field would show it.
    const double* table = format->x_type != 0 ? kWaveMultipliers : kFreqMultipliers;
    int unit = 2;
    for (int k = 0; k < 2 && unit == 2; ++k) {
        MetricMultInput->SetValue(table[k]);
        if (MultipliersMatch(format->multiplier, ShownValue(MetricMultInput))) unit = k;
    }
    XUnitsRG->SetItemIndex(unit);
    // Because updating_ is set, UpdateUnits does not overwrite CustomMultiplier; in the Custom
    // case the next line replaces the field value with the record's multiplier.
    UpdateUnits();
    if (unit == 2) MetricMultInput->SetValue(format->multiplier);

    // The mode is decoded in order: a positive x_column means column mode, then nonzero a_row and
    // b_row mean rows, and anything else means typed values.
    if (format->x_column > 0) {
        XValuesSourceRG->SetItemIndex(1);
        // UpdateXControls sets up the fields first, and the record's values then go into the
        // fields only; with updating_ set, the per-mode members keep their earlier contents.
        UpdateXControls();
        AInput->SetValue(format->x_column);
    } else {
        XValuesSourceRG->SetItemIndex(0);
        if (format->a_row != 0 && format->b_row != 0) {
            XDataInputRG->SetItemIndex(0);
            UpdateXControls();
            AInput->SetValue(format->a_row);
            BInput->SetValue(format->b_row);
        } else {
            XDataInputRG->SetItemIndex(1);
            UpdateXControls();
            AInput->SetValue(format->a);
            BInput->SetValue(format->b);
        }
    }
    // Clearing the flag lets user edits be remembered again.
    updating_ = false;
    return true;
}

void TASCIIOptions::GetFormat(lmvn_ascii_import_format* format)
{
    if (!format) return;
    // The casts truncate, but the row and column fields allow only integers.
    format->comment_row = static_cast<std::int32_t>(CommentRowInput->GetValue());
    format->data_row = static_cast<std::int32_t>(DBlockStartInput->GetValue());
    format->y_column = static_cast<std::int32_t>(YValColumnInput->GetValue());
    format->x_type = XTypeRG->ItemIndex() == 1 ? 1 : 0;
    // The rounded shown value is stored, so SetFormat can later match it exactly against a unit's
    // multiplier.
    format->multiplier = ShownValue(MetricMultInput);
    if (XValuesSourceRG->ItemIndex() == 1) {
        format->x_column = static_cast<std::int32_t>(AInput->GetValue());
        // Zeroing the other modes' parts makes SetFormat decode the same mode again; for example,
        // typed values leave a_row and b_row at 0, so they load back as Manual.
        format->a_row = format->b_row = 0;
        format->a = format->b = 0;
    } else if (XDataInputRG->ItemIndex() == 1) {
        format->a = AInput->GetValue();
        format->b = BInput->GetValue();
        format->x_column = format->a_row = format->b_row = 0;
    } else {
        format->a_row = static_cast<std::int32_t>(AInput->GetValue());
        format->b_row = static_cast<std::int32_t>(BInput->GetValue());
        format->x_column = 0;
        format->a = format->b = 0;
    }
}

bool TASCIIOptions::ValidateInput()
{
    // Each field's own validity comes first, in this fixed order, and BInput is included even when
    // it is hidden.
    for (KNumInput* f : {CommentRowInput, DBlockStartInput, YValColumnInput, MetricMultInput, AInput, BInput}) {
        if (!f->IsValid(true)) {
            f->setFocus();
            return false;
        }
    }
    auto fail = [this](const char* text, QWidget* focus) {
        ShowError(QString::fromUtf8(text), this);
        focus->setFocus();
        return false;
    };
    const int comment = static_cast<int>(CommentRowInput->GetValue());
    const int data = static_cast<int>(DBlockStartInput->GetValue());
    const int y = static_cast<int>(YValColumnInput->GetValue());
    // Example: a comment row of 0 with data at row 1 passes, but a comment row of 3 with data at
    // row 3 fails.
    if (data <= comment) return fail("Comment line row must be lesser than data block start row.", CommentRowInput);
    if (XValuesSourceRG->ItemIndex() == 1) {
        // Column mode only requires the X column to differ from the Y column.
        if (static_cast<int>(AInput->GetValue()) == y) return fail("Columns for X and Y values must be different.", AInput);
    } else if (XDataInputRG->ItemIndex() != 1) {
        const int a = static_cast<int>(AInput->GetValue());
        const int b = static_cast<int>(BInput->GetValue());
        if (a >= data) return fail("Coefficient A row must be lesser than data block start row.", AInput);
        if (b >= data) return fail("Coefficient B row must be lesser than data block start row.", BInput);
        if (a == b) return fail("Coefficient A and B must be in different rows.", AInput);
        if (a == comment) return fail("Coefficient A and comment line must be in different rows.", AInput);
        if (b == comment) return fail("Coefficient B and comment line must be in different rows.", BInput);
    }
    return true;
}

void TASCIIOptions::accept()
{
    // A failed check leaves the dialog open, with focus already moved to the field that failed.
    if (ValidateInput()) QDialog::accept();
}

void TASCIIOptions::MetricMultInputExit()
{
    // The custom multiplier is saved on leaving the field, but only while Custom is selected and
    // the field is enabled.
    if (MetricMultInput->isEnabled() && XUnitsRG->ItemIndex() == 2) CustomMultiplier = MetricMultInput->GetValue();
}

void TASCIIOptions::AInputExit()
{
    // The storage slot is chosen from the current radio items, not from aKind_.
    if (XValuesSourceRG->ItemIndex() == 1) XColumn = static_cast<int>(AInput->GetValue());
    else if (XDataInputRG->ItemIndex() == 1) AValue = AInput->GetValue();
    else ARow = static_cast<int>(AInput->GetValue());
}

void TASCIIOptions::BInputExit()
{
    // In column mode B is hidden and holds no value worth keeping.
    if (XValuesSourceRG->ItemIndex() == 1) return;
    if (XDataInputRG->ItemIndex() == 1) BValue = BInput->GetValue();
    else BRow = static_cast<int>(BInput->GetValue());
}

void TASCIIOptions::HelpBtnClick()
{
    // The topic number is passed to the callback unchanged.
    if (ShowHelpTopic) ShowHelpTopic(18);
}
