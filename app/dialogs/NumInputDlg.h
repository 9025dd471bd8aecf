#pragma once
#include <QDialog>

class KNumInput;
class QLabel;
class QPushButton;

// Asks for one number within limits (the channel window's accumulation count, for one).
class TNumInputDlg : public QDialog {
    Q_OBJECT
public:
    explicit TNumInputDlg(QWidget* parent = nullptr);

    // Shows the dialog modally with the value clamped to [min, max]. OK: `value` takes the entered
    // number and the result is true; otherwise `value` is left as it was.
    bool Execute(const QString& caption, const QString& prompt, const QString& units, double min, double max,
                 double& value, bool intOnly);

    QLabel* PromptLabel = nullptr;
    KNumInput* InputNI = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    // Whether the dialog may close with `result`; an OK with invalid input stays open.
    bool FormCloseQuery(int result);

    void done(int result) override;
};

// Created at start-up, lives until the program ends.
extern TNumInputDlg* NumInputDlg;
