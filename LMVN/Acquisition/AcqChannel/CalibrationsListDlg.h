#pragma once
// The channel's calibrations hot list: named copies of the channel's calibration, kept in its
// profile section and recalled from the window's calibration button.
#include "CalibrData.h"

#include <QDialog>

class QListWidget;
class QPushButton;

class TCalibrationsListDlg : public QDialog {
    Q_OBJECT
public:
    // The list belongs to the channel; the dialog edits it.
    TCalibrationsListDlg(TCalibrationsList* list, QWidget* parent = nullptr);

    // Copies the current record into a new entry named as it is ("Current") and lets the user
    // rename it at once.
    void AddCurrent();
    // Asks for a new name; Cancel keeps the old one.
    void RenameEntry(int index);
    // Asks, then deletes the selected entry.
    void DeleteSelected();
    void DeleteEntry(int index);
    void UpdateButtons();
    // The list box follows the entries.
    void RefreshList(int select = -1);

    QListWidget* ListBox1 = nullptr;
    QPushButton* AddBtn = nullptr;
    QPushButton* RenameBtn = nullptr;
    QPushButton* DeleteBtn = nullptr;
    QPushButton* CloseBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TCalibrationsList* list_;
};
