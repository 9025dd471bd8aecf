/*
 * Builds the stretcher geometry dialog. A two-button type group switches between the three grating
 * fields and the slab material and length fields. Each toggle runs StretcherTypeRGClick, which
 * checks the fields of the type being left before it swaps visibility. showEvent records the type
 * and values at opening; done validates the selected type's fields on OK and restores the recorded
 * values on any other result. shownType_ names the type whose fields are visible and must stay in
 * step with the checked button.
 */
#include "StretcherParamsDlg.h"

#include "KNumInput.h"
#include "NumInputDlg.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

TStretcherParamsDlg* StretcherParamsDlg = nullptr;

TStretcherParamsDlg::TStretcherParamsDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("StretcherParamsDlg"));
    setWindowTitle(QStringLiteral("Stretcher Parameters"));

    StretcherTypeRG = new QGroupBox(QStringLiteral(" Stretcher type "), this);
    auto* rgLayout = new QGridLayout(StretcherTypeRG);
    GratingRB = new QRadioButton(QStringLiteral("Grating"), StretcherTypeRG);
    SlabRB = new QRadioButton(QStringLiteral("Slab"), StretcherTypeRG);
    rgLayout->addWidget(GratingRB, 0, 0);
    rgLayout->addWidget(SlabRB, 0, 1);
    typeGroup_ = new QButtonGroup(this);
    typeGroup_->addButton(GratingRB, 0);
    typeGroup_->addButton(SlabRB, 1);
    // idToggled fires for the button turned off and for the one turned on; acting only on the "on"
    // call runs the switch once per change.
    connect(typeGroup_, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on) StretcherTypeRGClick();
    });

    auto* fields = new QGridLayout;
    int row = 0;
    // numField puts a label and its number field on the next grid row and makes the label the
    // field's buddy; row counts up across calls.
    auto numField = [&](QLabel*& label, const char* caption, double lo, double hi, double inc, double value,
                        const char* units) {
        label = new QLabel(QString::fromLatin1(caption), this);
        auto* ni = new KNumInput(this);
        ni->SetParams(lo, hi, 0, false, inc, false, 1, 5, QString::fromUtf8(units));
        ni->SetValue(value);
        ni->SetLabel(label);
        label->setBuddy(ni);
        fields->addWidget(label, row, 0);
        fields->addWidget(ni, row, 1);
        ++row;
        return ni;
    };
    GrmmNI = numField(GrmmLabel, "Gratings groove &density:", 10, 100000, 100, 1200, "grooves/mm");
    SpacingNI = numField(SpacingLabel, "Gratings &separation:", 0.001, 100, 0.1, 0.8, "m");
    InAngleNI = numField(InAngleLabel, "Incidence &angle:", 0, 1.5708, 0.1, 0.66365, "rad");
    SlabMaterLabel = new QLabel(QStringLiteral("Slab material:"), this);
    SlabMaterCombo = new QComboBox(this);
    SlabMaterCombo->addItem(QStringLiteral("TF5 Glass"));
    SlabMaterCombo->setCurrentIndex(0);
    SlabMaterLabel->setBuddy(SlabMaterCombo);
    fields->addWidget(SlabMaterLabel, row, 0);
    fields->addWidget(SlabMaterCombo, row, 1);
    ++row;
    // The reconstruction takes no slab shorter than 0.01 mm: a shorter one would be shown here
    // while the engine kept the stretcher it had.
    SlabLengthNI = numField(SlabLengthLabel, "Slab length:", 0.01, 1000, 0.1, 75, "mm");

    auto* buttons = AddOkCancelButtons(this, OKBtn, CancelBtn);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(StretcherTypeRG);
    layout->addLayout(fields);
    layout->addWidget(buttons);

    // The dialog is not visible yet, so no field check can block this switch; the explicit call
    // sets the grating visibility even when the toggle already did.
    GratingRB->setChecked(true);
    StretcherTypeRGClick();
}

void TStretcherParamsDlg::SetStretcherType(int type)
{
    // The group has two buttons, so the range is 0..1: 5 selects the slab, -3 the grating.
    type = std::clamp(type, 0, static_cast<int>(typeGroup_->buttons().size()) - 1);
    typeGroup_->button(type)->setChecked(true);
    // Checking a button that is already checked emits no toggle, so the fields are laid out here
    // directly.
    StretcherTypeRGClick();
}

// checkedId is -1 when no button is checked; that reads as grating.
int TStretcherParamsDlg::GetStretcherType() const { return std::max(0, typeGroup_->checkedId()); }

void TStretcherParamsDlg::StretcherTypeRGClick()
{
    const int type = GetStretcherType();
    // The fields of the type the user leaves are checked while they are still shown: hidden, a
    // value they could not take would be used by nobody and seen by nobody.
    if (type != shownType_ && isVisible() && !ValidateFields(shownType_)) {
        // Blocking the group keeps the re-check of the old button from re-entering this method;
        // the old fields stay shown and shownType_ keeps its value.
        const QSignalBlocker block(typeGroup_);
        typeGroup_->button(shownType_)->setChecked(true);
        return;
    }
    shownType_ = type;
    const bool grating = type == 0;
    for (QWidget* w : {static_cast<QWidget*>(GrmmLabel), static_cast<QWidget*>(GrmmNI),
                       static_cast<QWidget*>(SpacingLabel), static_cast<QWidget*>(SpacingNI),
                       static_cast<QWidget*>(InAngleLabel), static_cast<QWidget*>(InAngleNI)})
        w->setVisible(grating);
    for (QWidget* w : {static_cast<QWidget*>(SlabMaterLabel), static_cast<QWidget*>(SlabMaterCombo),
                       static_cast<QWidget*>(SlabLengthLabel), static_cast<QWidget*>(SlabLengthNI)})
        w->setVisible(!grating);
}

std::vector<KNumInput*> TStretcherParamsDlg::FieldsOf(int type) const
{
    // Any type but 1 gets the grating fields, the same fallback as GetStretcherType.
    if (type == 1) return {SlabLengthNI};
    return {GrmmNI, SpacingNI, InAngleNI};
}

bool TStretcherParamsDlg::ValidateFields(int type)
{
    for (KNumInput* ni : FieldsOf(type)) {
        if (!ni->IsValid(true)) {
            // The first invalid field takes the focus and stops the check, so the user sees which
            // one to fix.
            ni->setFocus();
            return false;
        }
    }
    return true;
}

bool TStretcherParamsDlg::Validate() { return ValidateFields(GetStretcherType()); }

void TStretcherParamsDlg::showEvent(QShowEvent* e)
{
    // Taken before the base show event, so any close but OK puts back exactly what was on screen
    // at opening.
    opened_ = Shown{GetStretcherType(),     GrmmNI->GetValue(),       SpacingNI->GetValue(), InAngleNI->GetValue(),
                    SlabLengthNI->GetValue(), SlabMaterCombo->currentIndex()};
    QDialog::showEvent(e);
}

void TStretcherParamsDlg::done(int result)
{
    if (result == Accepted) {
        // Returning without the base done leaves the dialog open on the invalid field.
        if (!Validate()) return;
    } else {
        // The values first: the type switch finds the fields it leaves valid.
        GrmmNI->SetValue(opened_.grmm);
        SpacingNI->SetValue(opened_.spacing);
        InAngleNI->SetValue(opened_.inAngle);
        SlabLengthNI->SetValue(opened_.slabLength);
        // An index outside the combo's items leaves the selection as it is.
        if (opened_.material >= 0 && opened_.material < SlabMaterCombo->count())
            SlabMaterCombo->setCurrentIndex(opened_.material);
        SetStretcherType(opened_.type);
    }
    QDialog::done(result);
}
