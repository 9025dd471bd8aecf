/*
 * Builds the "Edit Function" dialog: a sunken frame holds the formula text and three labelled
 * coefficient fields, and the OK/Cancel box from AddOkCancelButtons sits below it. SetFunctionType
 * switches between the linear and the quadratic form by changing the formula text and hiding or
 * showing the b2 row. The done override asks FormCloseQuery first, which passes the three fields
 * to ValidateInOrder on OK. A new dialog shows the quadratic form with b2 visible until
 * SetFunctionType is called.
 */
#include "EditFuncDlg.h"

#include "KNumInput.h"
#include "NumInputDlg.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TEditFuncDlg* EditFuncDlg = nullptr;

namespace {

// Creates one coefficient field and ties it to its label; the buddy link lets the label's mnemonic
// (&0, &1, &2) move focus to the field.
KNumInput* CoefficientField(QWidget* parent, QLabel* label)
{
    auto* ni = new KNumInput(parent);
    // Enough significant digits that opening a fitted calibration and pressing OK gives it back.
    ni->SetParams(-1e100, 1e100, 0, false, 1, false, 1, 12, QString());
    ni->SetLabel(label);
    label->setBuddy(ni);
    return ni;
}

} // namespace

TEditFuncDlg::TEditFuncDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("EditFuncDlg"));
    setWindowTitle(QStringLiteral("Edit Function"));

    auto* bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::StyledPanel);
    bevel->setFrameShadow(QFrame::Sunken);
    auto* formLbl = new QLabel(QStringLiteral("The function is of form:"), bevel);
    // The starting text matches the quadratic layout, in which b2 is visible, so a dialog that
    // never receives a type is still consistent.
    FuncFormLbl = new QLabel(QStringLiteral("Y = b0 + b1*X + b2*X^2;"), bevel);
    FuncFormLbl->setObjectName(QStringLiteral("FuncFormLbl"));
    B0Lbl = new QLabel(QStringLiteral("b&0 = "), bevel);
    B1Lbl = new QLabel(QStringLiteral("b&1 = "), bevel);
    B2Lbl = new QLabel(QStringLiteral("b&2 = "), bevel);
    B0NI = CoefficientField(bevel, B0Lbl);
    B1NI = CoefficientField(bevel, B1Lbl);
    B2NI = CoefficientField(bevel, B2Lbl);
    B0NI->setObjectName(QStringLiteral("B0NI"));
    B1NI->setObjectName(QStringLiteral("B1NI"));
    B2NI->setObjectName(QStringLiteral("B2NI"));

    auto* grid = new QGridLayout(bevel);
    grid->addWidget(formLbl, 0, 0, 1, 2);
    grid->addWidget(FuncFormLbl, 1, 0, 1, 2);
    grid->addWidget(B0Lbl, 2, 0);
    grid->addWidget(B0NI, 2, 1);
    grid->addWidget(B1Lbl, 3, 0);
    grid->addWidget(B1NI, 3, 1);
    grid->addWidget(B2Lbl, 4, 0);
    grid->addWidget(B2NI, 4, 1);

    auto* buttons = AddOkCancelButtons(this, OKBtn, CancelBtn);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(bevel);
    layout->addWidget(buttons);
    // With SetFixedSize the dialog follows its layout's preferred size, so hiding the b2 row also
    // changes the dialog's size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setSizeGripEnabled(false);
}

void TEditFuncDlg::SetFunctionType(int type)
{
    // Any type other than 0 or 1 returns before anything changes, so the previous formula text and
    // b2 visibility stay as they were.
    if (type != 0 && type != 1) return;
    bool quadratic = type == 1;
    FuncFormLbl->setText(quadratic ? QStringLiteral("Y = b0 + b1*X + b2*X^2;") : QStringLiteral("Y = b0 + b1*X;"));
    B2Lbl->setVisible(quadratic);
    B2NI->setVisible(quadratic);
}

bool TEditFuncDlg::FormCloseQuery(int result)
{
    if (result != Accepted) return true;
    return ValidateInOrder({B0NI, B1NI, B2NI});
}

void TEditFuncDlg::done(int result)
{
    // A refused OK returns here without calling QDialog::done, so the modal loop goes on and the
    // user can correct the field.
    if (!FormCloseQuery(result)) return;
    QDialog::done(result);
}
