/*
 * Builds the axis-scale dialog and runs it on a TAxisParams record. The constructor lays out three
 * number fields and an "Automatic" check box, and typing in any field unchecks the box. The done
 * override closes only after FormCloseQuery agrees, and that check validates the fields only for
 * OK on a manual axis. UserSelectAxisParams fills the fields first and sets the check box
 * afterwards, then runs the dialog modally; on OK it copies back either the automatic choice or
 * all three values.
 */
#include "AxisParamsDlg.h"

#include "KNumInput.h"
#include "NumInputDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include <memory>

TAxisParamsDlg* AxisParamsDlg = nullptr;

TAxisParamsDlg::TAxisParamsDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AxisParamsDlg"));
    auto* grid = new QGridLayout(this);
    auto field = [&](const char* caption, int row) {
        auto* label = new QLabel(QString::fromLatin1(caption), this);
        auto* ni = new KNumInput(this);
        ni->SetParams(-1e100, 1e100, 0, false, 1, false, 1, 5, QString());
        ni->SetLabel(label);
        label->setBuddy(ni);
        grid->addWidget(label, row, 0);
        grid->addWidget(ni, row, 1);
        // All three fields are connected to MaxValueNIChange, not only the maximum, so typing in
        // any of them turns "Automatic" off.
        connect(ni, &QLineEdit::textChanged, this, &TAxisParamsDlg::MaxValueNIChange);
        return ni;
    };
    MaxValueNI = field("&Maximum:", 0);
    MinValueNI = field("Mi&nimum:", 1);
    IncrementNI = field("&Increment:", 2);
    AutoCbx = new QCheckBox(QStringLiteral("&Automatic"), this);
    grid->addWidget(AutoCbx, 3, 1);

    auto* buttons = AddOkCancelButtons(this, OKBtn, CancelBtn);
    grid->addWidget(buttons, 4, 0, 1, 2);
    // SetFixedSize keeps the dialog at its layout's preferred size, so the user cannot resize it.
    grid->setSizeConstraint(QLayout::SetFixedSize);
}

void TAxisParamsDlg::MaxValueNIChange() { AutoCbx->setChecked(false); }

bool TAxisParamsDlg::FormCloseQuery(int result)
{
    // Cancel, closing the window and OK on an automatic axis all close without validation, because
    // an automatic axis ignores the field values.
    if (result != Accepted || AutoCbx->isChecked()) return true;
    return ValidateInOrder({MaxValueNI, MinValueNI, IncrementNI});
}

void TAxisParamsDlg::done(int result)
{
    // Returning without calling QDialog::done keeps the dialog open, and its exec loop keeps
    // running.
    if (!FormCloseQuery(result)) return;
    QDialog::done(result);
}

bool UserSelectAxisParams(TAxisParams& params, const QString& title)
{
    TAxisParamsDlg* dlg = AxisParamsDlg;
    // `own` holds a dialog only when the global one is null, and that dialog is destroyed when the
    // function returns.
    std::unique_ptr<TAxisParamsDlg> own;
    if (!dlg) {
        own = std::make_unique<TAxisParamsDlg>();
        dlg = own.get();
    }
    dlg->setWindowTitle(title);
    // Filling the fields clears "Automatic"; the axis' own flag is set after them.
    dlg->MaxValueNI->SetValue(params.maximum);
    dlg->MinValueNI->SetValue(params.minimum);
    dlg->IncrementNI->SetValue(params.increment);
    dlg->AutoCbx->setChecked(params.automatic);
    dlg->setResult(QDialog::Rejected);
    if (dlg->exec() != QDialog::Accepted) return false;
    if (dlg->AutoCbx->isChecked()) {
        params.automatic = true;
        // An automatic result ignores whatever was typed; only the increment is reset and minimum
        // and maximum keep their old values.
        params.increment = 0;
    } else {
        params.automatic = false;
        params.minimum = dlg->MinValueNI->GetValue();
        params.maximum = dlg->MaxValueNI->GetValue();
        params.increment = dlg->IncrementNI->GetValue();
    }
    return true;
}
