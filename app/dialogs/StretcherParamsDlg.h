#pragma once
#include <QDialog>

#include <vector>

class KNumInput;
class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

// The geometry of the pulse stretcher from which the engine computes the spectral shear: a grating
// pair or a glass slab. Holds no state beyond its controls: the reconstruction preferences fill it
// from the engine, show it and read the values back.
class TStretcherParamsDlg : public QDialog {
    Q_OBJECT
public:
    explicit TStretcherParamsDlg(QWidget* parent = nullptr);

    // Selects the stretcher type (0 grating, 1 slab), clamped to the items; the fields follow.
    void SetStretcherType(int type);
    int GetStretcherType() const;
    // Shows the fields of the selected type and hides the others. While the dialog is shown, the
    // fields of the type left are checked first, as OK checks them; one that stays invalid keeps
    // its type selected.
    void StretcherTypeRGClick();

    // OK checks the fields of the selected type in order (the others were checked when their type
    // was left); the first invalid one gets the focus and the dialog stays open. Cancel puts back
    // what the dialog showed when it opened. So the dialog never shows a value that is not in use.
    bool Validate();
    void done(int result) override;

    QGroupBox* StretcherTypeRG = nullptr;
    QRadioButton* GratingRB = nullptr;
    QRadioButton* SlabRB = nullptr;
    QLabel* GrmmLabel = nullptr;
    KNumInput* GrmmNI = nullptr;
    QLabel* SpacingLabel = nullptr;
    KNumInput* SpacingNI = nullptr;
    QLabel* InAngleLabel = nullptr;
    KNumInput* InAngleNI = nullptr;
    QLabel* SlabMaterLabel = nullptr;
    QComboBox* SlabMaterCombo = nullptr;
    QLabel* SlabLengthLabel = nullptr;
    KNumInput* SlabLengthNI = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    // What the dialog showed when it opened.
    struct Shown {
        int type = 0;
        double grmm = 0, spacing = 0, inAngle = 0, slabLength = 0;
        int material = 0;
    };
    std::vector<KNumInput*> FieldsOf(int type) const;
    // Each field of the type valid, or told (IsValid with the question); false at the first the
    // user keeps invalid, which gets the focus.
    bool ValidateFields(int type);

    QButtonGroup* typeGroup_ = nullptr;
    int shownType_ = 0;  // the type whose fields are shown
    Shown opened_;
};

// Created by the main window at start-up and freed at shut-down.
extern TStretcherParamsDlg* StretcherParamsDlg;
