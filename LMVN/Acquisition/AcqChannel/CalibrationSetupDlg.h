#pragma once
// "Calibration Setup": the scale type and function of a channel's calibration, fitted to its
// visible markers or typed, with the curve and the markers on a chart. The dialog never writes
// into the record it is bound to: an accepted calibration reaches the channel only through the
// record's OnValidate.
#include <QDialog>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class TChart;
class TChartSeries;
class VyrCalibrData;

class TCalibrationSetupDlg : public QDialog {
    Q_OBJECT
public:
    explicit TCalibrationSetupDlg(QWidget* parent = nullptr);

    // Attaches a record with ChannelElements > 0 (anything else detaches) and shows its calibration.
    void Bind(VyrCalibrData* record);
    VyrCalibrData* Bound() const { return bound_; }
    void FitToMarkers();
    void EditFunction();
    // Whether the dialog may close with `result`: OK with a defined function asks the record's
    // OnValidate, which installs the calibration or refuses it.
    bool FormCloseQuery(int result);
    void done(int result) override;

    // 0 THz, 1 cm-1, 2 nm, 3 micrometre, from the scale type and the unit chosen.
    int DisplayUnits() const;
    bool Wavelength() const;
    bool Quadratic() const;

    bool Defined = false;
    double B0 = 0, B1 = 0, B2 = 0;

    QRadioButton* FrequencyRB = nullptr;
    QRadioButton* WavelengthRB = nullptr;
    QRadioButton* Unit1RB = nullptr;
    QRadioButton* Unit2RB = nullptr;
    QComboBox* FunctionCombo = nullptr;
    QPushButton* FitBtn = nullptr;
    QPushButton* EditBtn = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    TChart* Chart = nullptr;
    TChartSeries* CurveSeries = nullptr;
    TChartSeries* MarkerSeries = nullptr;

private:
    void RefreshMarkers();
    void RefreshCurve();
    void UpdateButtons();
    void UpdateAxisTitle();
    void scaleTypeChanged();

    VyrCalibrData* bound_ = nullptr;
    bool updating_ = false;
};

// Created at start-up, lives until the program ends.
extern TCalibrationSetupDlg* CalibrationSetupDlg;
