/*
 * Builds the two-number dialog: two labelled fields in a grid above the shared OK/Cancel box. The
 * done override lets OK through only after FormCloseQuery has run ValidateInOrder on both fields.
 * The fields start with very wide limits, which callers are expected to replace before showing the
 * dialog.
 */
#include "NumInput2Dlg.h"

#include "KNumInput.h"
#include "NumInputDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TNumInput2Dlg* NumInput2Dlg = nullptr;

TNumInput2Dlg::TNumInput2Dlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("NumInput2Dlg"));
    setWindowTitle(QStringLiteral("Enter two numbers"));
    Num1Lbl = new QLabel(QStringLiteral("Number one:"), this);
    Num2Lbl = new QLabel(QStringLiteral("Number two:"), this);
    NumInput1 = new KNumInput(this);
    NumInput2 = new KNumInput(this);
    NumInput1->setObjectName(QStringLiteral("NumInput1"));
    NumInput2->setObjectName(QStringLiteral("NumInput2"));
    // Both label and field pairs get the same defaults: limits of ±1e300, the label tied to the
    // field, and a buddy link so the label's mnemonic focuses the field.
    for (auto [label, ni] : {std::pair{Num1Lbl, NumInput1}, std::pair{Num2Lbl, NumInput2}}) {
        ni->SetParams(-1e300, 1e300, 0, false, 1, false, 1, 5, QString());
        ni->SetLabel(label);
        label->setBuddy(ni);
    }

    auto* grid = new QGridLayout;
    grid->addWidget(Num1Lbl, 0, 0);
    grid->addWidget(NumInput1, 0, 1, Qt::AlignRight);
    grid->addWidget(Num2Lbl, 1, 0);
    grid->addWidget(NumInput2, 1, 1, Qt::AlignRight);
    // Column 1 takes all the extra width, and together with AlignRight this keeps both fields
    // flush with the right edge.
    grid->setColumnStretch(1, 1);

    auto* buttons = AddOkCancelButtons(this, OKBtn, CancelBtn);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setSizeGripEnabled(false);
}

bool TNumInput2Dlg::FormCloseQuery(int result)
{
    if (result != Accepted) return true;
    return ValidateInOrder({NumInput1, NumInput2});
}

void TNumInput2Dlg::done(int result)
{
    // Skipping QDialog::done keeps the dialog open after a failed check.
    if (!FormCloseQuery(result)) return;
    QDialog::done(result);
}
