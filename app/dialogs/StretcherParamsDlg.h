#pragma once
#include <QDialog>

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
    // Shows the fields of the selected type and hides the others.
    void StretcherTypeRGClick();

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

private:
    QButtonGroup* typeGroup_ = nullptr;
};

// Created by the main window at start-up and freed at shut-down.
extern TStretcherParamsDlg* StretcherParamsDlg;
