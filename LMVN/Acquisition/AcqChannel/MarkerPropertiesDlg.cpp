#include "MarkerPropertiesDlg.h"

#include "Dialogs.h"
#include "KNumInput.h"
#include "SpectrumMarkers.h"
#include "lmvn.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <cmath>

TMarkerPropertiesDlg* MarkerPropertiesDlg = nullptr;

TMarkerPropertiesDlg::TMarkerPropertiesDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("MarkerPropertiesDlg");
    setWindowTitle("Marker Properties");
    resize(298, 174);

    auto* nameLabel = new QLabel("&Name:", this);
    NameEdit = new QLineEdit(this);
    NameEdit->setToolTip("Name of the marker");
    nameLabel->setBuddy(NameEdit);

    auto* valueLabel = new QLabel("&Value:", this);
    ValueEdit = new KNumInput(this);
    // Ten significant digits: a value switched to another unit and back reads as it was.
    ValueEdit->SetParams(1e-100, 1e100, 0, false, 1, true, 1, 10, "nm");
    ValueEdit->SetValue(600);
    ValueEdit->setToolTip("True wavelengh or frequency at marker position");
    ValueEdit->SetLabel(valueLabel);
    valueLabel->setBuddy(ValueEdit);

    UnitsBtn = new QToolButton(this);
    UnitsBtn->setText("&Units");
    UnitsBtn->setToolTip("Select units of the marker value");
    UnitsBtn->setLayoutDirection(Qt::RightToLeft);  // the glyph on the right
    UnitsBtn->setArrowType(Qt::DownArrow);
    UnitsBtn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    UnitsMenu = new QMenu(this);
    unitGroup_ = new QActionGroup(this);
    const char* const itemTexts[4] = {"&THz", "&cm-1", "&nm", "\u00b5"};
    for (int u = 0; u < 4; ++u) {
        UnitItems[u] = UnitsMenu->addAction(QString::fromUtf8(itemTexts[u]));
        UnitItems[u]->setCheckable(true);
        unitGroup_->addAction(UnitItems[u]);
        connect(UnitItems[u], &QAction::triggered, this, [this, u] { SetUnits(u); });
    }
    UnitItems[2]->setChecked(true);
    shownUnits_ = 2;
    connect(UnitsBtn, &QToolButton::clicked, this,
            [this] { UnitsMenu->popup(UnitsBtn->mapToGlobal(QPoint(0, UnitsBtn->height()))); });

    auto* posLabel = new QLabel("&Position:", this);
    PosEdit = new KNumInput(this);
    PosEdit->SetIntOnly(true);
    PosEdit->SetIncrement(1);
    PosEdit->SetUnitsName("pix");
    PosEdit->SetMinValue(0);
    PosEdit->setToolTip("Index of array element to assign the marker");
    PosEdit->SetLabel(posLabel);
    posLabel->setBuddy(PosEdit);

    VisibleCB = new QCheckBox("Vi&sible", this);
    VisibleCB->setToolTip("Toggle marker visibility/activity");
    OKBtn = new QPushButton("OK", this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    auto* grid = new QGridLayout;
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(NameEdit, 0, 1, 1, 2);
    grid->addWidget(valueLabel, 1, 0);
    grid->addWidget(ValueEdit, 1, 1);
    grid->addWidget(UnitsBtn, 1, 2);
    grid->addWidget(posLabel, 2, 0);
    grid->addWidget(PosEdit, 2, 1);
    grid->addWidget(VisibleCB, 3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    SetUnits(2);
}

int TMarkerPropertiesDlg::GetUnits() const
{
    for (int u = 0; u < 4; ++u)
        if (UnitItems[u]->isChecked()) return u;
    return 0;
}

void TMarkerPropertiesDlg::SetUnits(int units)
{
    if (units < 0 || units > 3) return;
    double v = ValueEdit->GetValue();
    if (!ConvertMarkerValue(v, shownUnits_, units)) {
        // A menu item checks itself before it asks; the unit shown stays what it was.
        UnitItems[shownUnits_]->setChecked(true);
        return;
    }
    showUnits(units);
    ValueEdit->SetValue(v);
}

void TMarkerPropertiesDlg::showUnits(int units)
{
    shownUnits_ = units;
    UnitItems[units]->setChecked(true);
    ValueEdit->SetUnitsName(QString::fromUtf8(lmvn_unit_name(units)));
}

bool TMarkerPropertiesDlg::Execute(VyrSpecMarker* marker, int maxPosition, QWidget* opener)
{
    if (!marker || maxPosition <= 0) return false;
    NameEdit->setText(QString::fromStdString(marker->Name));
    // The marker's value replaces whatever the field showed, so the field takes the marker's unit
    // without converting the old value: that conversion can fail, and the marker's value would then
    // be read back in the wrong unit.
    if (marker->Units >= 0 && marker->Units <= 3)
        showUnits(marker->Units);
    else
        SetUnits(marker->Units);
    ValueEdit->SetValue(marker->Value);
    PosEdit->SetMaxValue(maxPosition);
    PosEdit->SetValue(marker->Position);
    VisibleCB->setChecked(marker->Visible);
    // The one dialog of the program serves every channel window: it opens over the one whose
    // marker it edits, not wherever the program's first window happens to be.
    if (ExecFrom(this, opener) != QDialog::Accepted) return false;
    marker->Name = NameEdit->text().toStdString();
    marker->Units = GetUnits();
    marker->Value = ValueEdit->GetValue();
    marker->Position = static_cast<int>(std::trunc(PosEdit->GetValue()));
    marker->Visible = VisibleCB->isChecked();
    return true;
}

void TMarkerPropertiesDlg::OKBtnClick()
{
    if (!ValueEdit->IsValid(true)) {
        ValueEdit->setFocus();
        return;
    }
    if (!PosEdit->IsValid(true)) {
        PosEdit->setFocus();
        return;
    }
    accept();
}
