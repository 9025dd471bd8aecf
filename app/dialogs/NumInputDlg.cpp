/*
 * Shows a modal prompt for one number. Execute sets the caption, prompt, limits, units and
 * starting value, then runs the dialog. done passes through FormCloseQuery, so OK with an invalid
 * entry keeps the window open.
 */
#include "NumInputDlg.h"

#include "KNumInput.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TNumInputDlg* NumInputDlg = nullptr;

TNumInputDlg::TNumInputDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("NumInputDlg"));
    PromptLabel = new QLabel(QStringLiteral("Enter a number"), this);
    InputNI = new KNumInput(this);
    InputNI->SetParams(0, 0, 0, false, 1, true, 1, 5, QString());
    PromptLabel->setBuddy(InputNI);

    auto* buttons = new QDialogButtonBox(this);
    OKBtn = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    CancelBtn = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    OKBtn->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PromptLabel);
    layout->addWidget(InputNI);
    layout->addWidget(buttons);
    setSizeGripEnabled(false);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool TNumInputDlg::Execute(const QString& caption, const QString& prompt, const QString& units, double min,
                           double max, double& value, bool intOnly)
{
    setWindowTitle(caption);
    PromptLabel->setText(prompt);
    // Never let the minimum pass the maximum in between, or the field would swap them.
    if (InputNI->MaxValue() >= min) {
        InputNI->SetMinValue(min);
        InputNI->SetMaxValue(max);
    } else {
        InputNI->SetMaxValue(max);
        InputNI->SetMinValue(min);
    }
    InputNI->SetIntOnly(intOnly);
    InputNI->SetUnitsName(units);
    // The caller's value is the starting value and is written back only on OK.
    InputNI->SetValue(value);
    InputNI->setFocus();
    // The whole entry is selected, so typing replaces it.
    InputNI->selectAll();
    // Each showing starts undecided: closing the window any other way than OK is a cancel.
    setResult(Rejected);
    if (exec() != Accepted) return false;
    value = InputNI->GetValue();
    return true;
}

// Only OK is checked; Cancel and closing always pass. An invalid entry gets the focus back and
// blocks closing.
bool TNumInputDlg::FormCloseQuery(int result)
{
    if (result != Accepted) return true;
    if (InputNI->IsValid(true)) return true;
    InputNI->setFocus();
    return false;
}

void TNumInputDlg::done(int result)
{
    // Every way of ending the dialog, including accept and reject, passes this check.
    if (!FormCloseQuery(result)) return;
    QDialog::done(result);
}
