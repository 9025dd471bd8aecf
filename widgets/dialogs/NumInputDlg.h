#pragma once
#include <QDialog>

#include <initializer_list>

class KNumInput;
class QDialogButtonBox;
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

// The "OK" (default, accepts) and "Cancel" (rejects) buttons of the program's small dialogs.
QDialogButtonBox* AddOkCancelButtons(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel);

// The close check of a dialog's OK: each field in turn is checked (asking whether to revert an
// invalid entry); the first one that stays invalid takes the focus and the result is false.
bool ValidateInOrder(std::initializer_list<KNumInput*> fields);

// Sets a field's limits without ever letting the minimum pass the maximum on the way (the field
// would swap them).
void SetNumInputRange(KNumInput* field, double min, double max);

// Created at start-up, lives until the program ends.
extern TNumInputDlg* NumInputDlg;
