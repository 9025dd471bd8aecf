#pragma once
// The camera driver's dialogs: choosing the controllers, and their settings.
#include "CamSource.h"

#include <QDialog>

#include <vector>

class KNumInput;
class QButtonGroup;
class QCheckBox;
class QListWidget;
class QPushButton;
class QTabWidget;
class QToolButton;

// "TervilCCD Configuration": which of the controllers found make up the installation, in order.
class TConfigDialog : public QDialog {
    Q_OBJECT
public:
    explicit TConfigDialog(QWidget* parent = nullptr);

    // Lists the candidates, all checked; on OK the candidates become the checked ones in list
    // order and `count` their number (possibly 0). False (nothing changed) when cancelled or when
    // there is nothing to list.
    static bool Execute(std::vector<ControllerRecord>& candidates, int& count);

    QListWidget* CtrlrsLB = nullptr;
    QToolButton* MoveUpBtn = nullptr;
    QToolButton* MoveDownBtn = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    void MoveUpBtnClick();
    void MoveDownBtnClick();

private:
    void move(int by);
};

// "CCD Parameters": exposure, synchronisation mode and high sensitivity of each controller.
class TSetupDialog : public QDialog {
    Q_OBJECT
public:
    explicit TSetupDialog(QWidget* parent);

    // Shows pages 1..count for the controllers; bit k of `highSensitivityMask` shows controller
    // k's high-sensitivity box. Modal; the settings reach the table on Apply or OK.
    bool Execute(ControllerRecord* controllers, int count, unsigned highSensitivityMask);
    // Fills the dialog as Execute does, without showing it (Execute and tests).
    void Load(ControllerRecord* controllers, int count, unsigned highSensitivityMask);

    QTabWidget* PageControl = nullptr;
    KNumInput* ExpoTimeNI[MaxControllers] = {};
    QButtonGroup* SyncModeRG[MaxControllers] = {};
    QCheckBox* HiSensCB[MaxControllers] = {};
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* ApplyBtn = nullptr;

    bool HasPendingChange() const { return pending_; }

    void ControlChange();
    void ApplyBtnClick();
    bool PageControlChanging();
    // The three exposure fields in page order; the first invalid one gets the focus.
    bool Validate();
    bool FormCloseQuery(int result);
    void done(int result) override;

private:
    void setPending(bool pending);
    void apply();

    ControllerRecord* controllers_ = nullptr;
    int count_ = 0;
    bool pending_ = false;
    int shownPage_ = 0;
};
