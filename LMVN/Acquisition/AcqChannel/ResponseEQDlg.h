#pragma once
// "Spectral Response Equalization": picks the sensitivity curves a channel divides its spectrum by.
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QListWidget;
class QPushButton;
class QToolButton;
class KSpecSensData;

// What the dialog reads of the sensitivity database.
struct TSpecSensCatalog {
    std::function<int()> Count;
    std::function<const KSpecSensData*(int i)> Curve;
    std::function<std::string(int i)> CurveName;
};

class TSpecResponseEQDlg : public QDialog {
    Q_OBJECT
public:
    explicit TSpecResponseEQDlg(QWidget* parent = nullptr);

    // The database the program installs; without it the available list stays empty.
    static TSpecSensCatalog& Catalog();

    // Shows the curves covering minHz .. maxHz (when the filter is on) beside `names`. OK: names
    // become the selected list, true; otherwise names are left alone.
    bool Execute(std::vector<std::string>& names, double minHz, double maxHz);
    // Sets the range and fills both lists as Execute does, without showing the dialog.
    void Prepare(const std::vector<std::string>& names, double minHz, double maxHz);
    std::vector<std::string> SelectedNames() const;
    void FillList();
    void UpdateActions();

    // Whether a curve from lo to hi Hz covers the range. The ends are compared with a relative
    // tolerance of 10 ppm: the default curve's knots are given to five digits, and it must still
    // cover the 400 to 760 nm of an uncalibrated channel.
    static bool Covers(double lo, double hi, double rangeMin, double rangeMax);

    double RangeMin = 3.9446e14;
    double RangeMax = 7.4948e14;

    QListWidget* AvailableListBox = nullptr;
    QListWidget* SelectedListBox = nullptr;
    QAction* AddThisAction = nullptr;
    QAction* RemoveThisAction = nullptr;
    QAction* AddAllAction = nullptr;
    QAction* RemoveAllAction = nullptr;
    QCheckBox* RangeCompatCB = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
};

// Created at start-up, lives until the program ends.
extern TSpecResponseEQDlg* SpecResponseEQDlg;
