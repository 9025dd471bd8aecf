#pragma once
#include <QDialog>

class QCheckBox;
class QPushButton;

// The six environment flags of the main window, which hold the preferences.
struct TEnvFlags {
    bool CreateBackup = true;
    bool QueryRename = true;
    bool ShowMakeErrorDlg = true;
    bool AutoMakeAll = false;
    bool ScreenResPrint = true;
    bool CopyChartAsBitmap = false;
};

// Edits the environment flags; the boxes are set from the flags each time the dialog opens.
class TEnvPrefsDlg : public QDialog {
    Q_OBJECT
public:
    explicit TEnvPrefsDlg(QWidget* parent = nullptr);

    // The round trip: boxes from `flags`, modal, and only on OK `flags` from the boxes.
    bool Execute(TEnvFlags& flags);

    void SetFlags(const TEnvFlags& flags);
    TEnvFlags Flags() const;

    // Opens the help page of this dialog.
    void HelpBtnClick();

    QCheckBox* CreateBackupCB = nullptr;
    QCheckBox* QueryRenameCB = nullptr;
    QCheckBox* ShowMakeErrCB = nullptr;
    QCheckBox* AutoMakeAllCB = nullptr;
    QCheckBox* ScreenResPrintCB = nullptr;
    QCheckBox* CopyChartAsBitmapCB = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* HelpBtn = nullptr;
};

// Created at start-up, lives until the program ends.
extern TEnvPrefsDlg* EnvPrefsDlg;
