#pragma once
#include <QDialog>

class KNumInput;
class QLabel;
class QPushButton;

// "Enter two numbers": callers set the caption, both labels and both fields (limits, significant
// digits, units, values) before showing it modally, and read the two values after OK.
class TNumInput2Dlg : public QDialog {
    Q_OBJECT
public:
    explicit TNumInput2Dlg(QWidget* parent = nullptr);

    QLabel* Num1Lbl = nullptr;
    QLabel* Num2Lbl = nullptr;
    KNumInput* NumInput1 = nullptr;
    KNumInput* NumInput2 = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    // OK checks the two fields in order; the first invalid one gets the focus and the dialog stays
    // open. Any other way of closing is allowed.
    bool FormCloseQuery(int result);
    void done(int result) override;
};

// Created at start-up, lives until the program ends.
extern TNumInput2Dlg* NumInput2Dlg;
