#pragma once
#include "Simulator.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class KNumInput;
class QPlainTextEdit;
class QPushButton;

// "Simulator Setup": the kind of spectra, the signal-to-noise ratio and the baseline shifts.
class TDevSetupDlg : public QDialog {
    Q_OBJECT
public:
    explicit TDevSetupDlg(QWidget* parent);

    // The description shown for a kind of spectra (empty for an unknown kind).
    static QString Description(int specType);

    QButtonGroup* SpecTypeRG = nullptr;
    QPlainTextEdit* DescriptionMemo = nullptr;
    KNumInput* SNNI = nullptr;
    QCheckBox* BShiftsCB = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    bool HasPendingChange() const { return pending_; }

    void FormCreate();
    void SpecTypeRGClick();
    void SNNIChange();
    void BShiftsCBClick();
    void ApplyBtnClick();
    // The signal-to-noise ratio as typed: true when the dialog can take it; otherwise the user is
    // told, the field has the focus and false.
    bool Validate();

    void done(int result) override;  // the close query: OK applies, anything else drops the change

private:
    void setPending(bool pending);
    void showType(int specType);
    bool pending_ = false;
    int shownType_ = 0;
};
