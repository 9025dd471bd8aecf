/*
 * Holds the one-number dialog together with helpers that the other small dialogs share.
 * AddOkCancelButtons connects OK to accept and Cancel to reject, so each dialog's done override
 * sees the result and can veto an OK through ValidateInOrder. Execute sets the caption, prompt,
 * range, integer mode, units and starting value on every call, runs the dialog modally, and writes
 * the value back only on OK. SetNumInputRange chooses the order of the two limit setters.
 */
#include "NumInputDlg.h"

#include "KNumInput.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TNumInputDlg* NumInputDlg = nullptr;

QDialogButtonBox* AddOkCancelButtons(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel)
{
    auto* buttons = new QDialogButtonBox(dialog);
    ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    // Routing through QDialog::accept and reject means every close passes through the dialog's
    // done override.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

bool ValidateInOrder(std::initializer_list<KNumInput*> fields)
{
    for (KNumInput* ni : fields) {
        // Checking stops at the first failing field, so fields after it are not examined at all.
        if (!ni->IsValid(true)) {
            ni->setFocus();
            return false;
        }
    }
    return true;
}

void SetNumInputRange(KNumInput* field, double min, double max)
{
    // Example: going from [0, 10] to [20, 30], the old maximum 10 is below 20, so the maximum
    // becomes 30 first; setting the minimum first would put 20 above 10. Going from [0, 10] to
    // [-5, -1], the minimum goes first.
    if (field->MaxValue() >= min) {
        field->SetMinValue(min);
        field->SetMaxValue(max);
    } else {
        field->SetMaxValue(max);
        field->SetMinValue(min);
    }
}

TNumInputDlg::TNumInputDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("NumInputDlg"));
    PromptLabel = new QLabel(QStringLiteral("Enter a number"), this);
    InputNI = new KNumInput(this);
    // The zero range set here is provisional, because Execute replaces both limits before every
    // showing.
    InputNI->SetParams(0, 0, 0, false, 1, true, 1, 5, QString());
    PromptLabel->setBuddy(InputNI);

    auto* buttons = AddOkCancelButtons(this, OKBtn, CancelBtn);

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
    SetNumInputRange(InputNI, min, max);
    InputNI->SetIntOnly(intOnly);
    InputNI->SetUnitsName(units);
    InputNI->SetValue(value);
    InputNI->setFocus();
    InputNI->selectAll();
    // Each showing starts undecided: closing the window any other way than OK is a cancel.
    setResult(Rejected);
    if (exec() != Accepted) return false;
    // The value is read only after done has accepted, and done accepts only once the field has
    // passed validation.
    value = InputNI->GetValue();
    return true;
}

bool TNumInputDlg::FormCloseQuery(int result)
{
    if (result != Accepted) return true;
    return ValidateInOrder({InputNI});
}

void TNumInputDlg::done(int result)
{
    if (!FormCloseQuery(result)) return;
    QDialog::done(result);
}
