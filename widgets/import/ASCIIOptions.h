#pragma once
#include "lmvn.h"

#include <QDialog>
#include <QString>
#include <functional>

class KNumInput;
class QLabel;
class QCheckBox;
class QPushButton;
class TRadioGroup;

// The modal dialog "Spectrum ASCII Import Format" that edits one import format.
class TASCIIOptions : public QDialog {
    Q_OBJECT
public:
    explicit TASCIIOptions(QWidget* parent = nullptr);

    // Caption := prefix + "Spectrum ASCII Import Format".
    void SetCaptionPrefix(const QString& prefix);
    // Moves a format into the controls; false (controls unchanged) for null or an invalid format.
    bool SetFormat(lmvn_ascii_import_format* format);
    // Moves the controls into a format (its delimiters stay).
    void GetFormat(lmvn_ascii_import_format* format);
    // The checks made before the dialog closes with OK: the fields first, then the rows and columns.
    bool ValidateInput();
    void UpdateUnits();
    void UpdateXControls();
    bool ApplyToAll() const;

    // The multiplier as the field shows it equals a unit's when they agree to 1e-10 relatively.
    static bool MultipliersMatch(double a, double b);

    // Event handlers.
    void XTypeRGClick() { UpdateUnits(); }
    void XUnitsRGClick() { UpdateUnits(); }
    void XValuesSourceRGClick() { UpdateXControls(); }
    void XDataInputRGClick() { UpdateXControls(); }
    void MetricMultInputExit();
    void AInputExit();
    void BInputExit();
    void HelpBtnClick();

    // Shows a help topic (context 18 for this dialog); unset: nothing.
    static std::function<void(int)> ShowHelpTopic;

    // Controls, as the form names them.
    KNumInput* CommentRowInput;
    KNumInput* DBlockStartInput;
    KNumInput* YValColumnInput;
    TRadioGroup* XTypeRG;
    TRadioGroup* XUnitsRG;
    QLabel* MetricMultLab;
    KNumInput* MetricMultInput;
    TRadioGroup* XValuesSourceRG;
    TRadioGroup* XDataInputRG;
    QLabel* ARowLab;
    KNumInput* AInput;
    QLabel* BRowLab;
    KNumInput* BInput;
    QCheckBox* ApplyToAllCB;
    QPushButton* OKButton;
    QPushButton* CancelButton;
    QPushButton* HelpBtn;

public slots:
    void accept() override;

private:
    enum class AKind { Column, Row, Value };
    void rememberA();
    void rememberB();

    QString BaseCaption;
    double CustomMultiplier = 1.0;
    int XColumn = 1;
    int ARow = 1;
    int BRow = 1;
    double AValue = 1.0;
    double BValue = 1.0;
    // What AInput and BInput hold at present, so a change of the x source first keeps their values.
    AKind aKind_ = AKind::Column;
    bool bShown_ = false;
    bool updating_ = false;
};
