#pragma once
// The "Drivers list" window over the drivers list.
#include <QDialog>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;
class TDriversList;

class TDriversListForm : public QDialog {
    Q_OBJECT
public:
    // The list is not owned; it must outlive the window.
    TDriversListForm(TDriversList* list, QWidget* parent = nullptr);
    ~TDriversListForm() override;

    QListWidget* DriversLB = nullptr;
    QToolButton* MoveUpBtn = nullptr;
    QToolButton* MoveDownBtn = nullptr;
    QPushButton* LoadBtn = nullptr;
    QPushButton* UnloadBtn = nullptr;
    QPushButton* SetupBtn = nullptr;
    QPushButton* ResetBtn = nullptr;
    QPushButton* ReconfigBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    QLabel* DrvDescription = nullptr;

    void DriversLBClick();
    void DriversLBClickCheck(QListWidgetItem* item);
    void MoveUpBtnClick();
    void MoveDownBtnClick();
    void LoadBtnClick();
    void UnloadBtnClick();
    void SetupBtnClick();
    void ResetBtnClick();
    void ReconfigBtnClick();

    // Rebuilds the rows and the status line from the list.
    void Sync();

private:
    TDriversList* list_;
    QWidget* previousParent_ = nullptr;
    bool syncing_ = false;
};
