#pragma once
#include <QDialog>

class KNumInput;
class QLabel;
class QPushButton;

// "Edit Function": the coefficients of a calibration function Y = b0 + b1*X (+ b2*X^2), typed by
// the user. The caller sets the type and the three values (KNumInput::SetValue), shows the dialog
// modally and on OK reads the values back (KNumInput::GetValue).
class TEditFuncDlg : public QDialog {
    Q_OBJECT
public:
    explicit TEditFuncDlg(QWidget* parent = nullptr);

    // 0: linear, b2 hidden; 1: quadratic, b2 shown; any other value changes nothing.
    void SetFunctionType(int type);

    QLabel* FuncFormLbl = nullptr;
    QLabel* B0Lbl = nullptr;
    QLabel* B1Lbl = nullptr;
    QLabel* B2Lbl = nullptr;
    KNumInput* B0NI = nullptr;
    KNumInput* B1NI = nullptr;
    KNumInput* B2NI = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    // OK checks b0, b1, b2 in that order, the hidden b2 included; the first invalid field gets the
    // focus and the dialog stays open. Any other way of closing is allowed.
    bool FormCloseQuery(int result);
    void done(int result) override;
};

// Created at start-up, lives until the program ends.
extern TEditFuncDlg* EditFuncDlg;
