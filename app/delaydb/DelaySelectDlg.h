#pragma once
#include <QDialog>

class QCheckBox;
class QListWidget;
class QPushButton;
class TDelayDB;

// "Select Delay Calibration": a channel window chooses the delay calibration its spectra carry,
// from every calibration of the database or only those whose knots cover the channel's range.
class TDelaySelectDlg : public QDialog {
    Q_OBJECT
public:
    // The database it lists; null: the global DelayDB.
    explicit TDelaySelectDlg(QWidget* parent = nullptr, TDelayDB* database = nullptr);

    // With the channel's calibration name and its spectrum's lowest and highest frequency (Hz).
    // True when the name was changed: set to the chosen calibration (OK), or cleared ("Clear").
    // False for Cancel, closing the window, or OK with nothing chosen; the name is then unchanged.
    bool Execute(QString& name, double minHz, double maxHz);

    void SetRange(double minHz, double maxHz);
    void FillList();

    double RangeMin = 3.9446e14;
    double RangeMax = 7.4948e14;

    QListWidget* AvailListBox = nullptr;
    QCheckBox* RangeCompatCB = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* ClearBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    // The result of the "Clear" button.
    static constexpr int ClearResult = 7;

private:
    TDelayDB* Database() const;
    TDelayDB* database_;
};

// Created at start-up, lives until the program ends.
extern TDelaySelectDlg* DelaySelectDlg;
