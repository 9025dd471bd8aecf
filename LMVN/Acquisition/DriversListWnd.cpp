/*
 * A dialog that mirrors a TDriversList and passes the user's actions to it. The constructor builds
 * the widgets, makes itself the parent of the plug-ins' dialogs and sets the list's OnChanged to
 * Sync. Each button or list event calls one list method; the list then ends in UpdateStatusLine,
 * which calls back into Sync to redraw the rows, the status line and the buttons. The syncing_
 * flag keeps Sync's own widget changes from being taken as user clicks. The destructor clears the
 * hook and restores the former dialog parent.
 */
#include "DriversListWnd.h"

#include "Dialogs.h"
#include "DriversList.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TDriversListForm::TDriversListForm(TDriversList* list, QWidget* parent) : QDialog(parent), list_(list)
{
    setObjectName("DriversList");
    setWindowTitle("Drivers list");
    setMinimumSize(316, 280);
    setSizeGripEnabled(true);

    auto* label = new QLabel("Loaded drivers:", this);
    DriversLB = new QListWidget(this);
    MoveUpBtn = new QToolButton(this);
    MoveUpBtn->setArrowType(Qt::UpArrow);
    MoveUpBtn->setToolTip("Move list item up");
    MoveDownBtn = new QToolButton(this);
    MoveDownBtn->setArrowType(Qt::DownArrow);
    MoveDownBtn->setToolTip("Move list item down");
    LoadBtn = new QPushButton("Add...", this);
    UnloadBtn = new QPushButton("Remove", this);
    SetupBtn = new QPushButton("Setup...", this);
    ResetBtn = new QPushButton("Reset", this);
    ReconfigBtn = new QPushButton("Reconfigure...", this);
    CloseBtn = new QPushButton("Close", this);
    DrvDescription = new QLabel(this);
    DrvDescription->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    auto* moves = new QVBoxLayout;
    moves->addStretch();
    moves->addWidget(MoveUpBtn);
    moves->addWidget(MoveDownBtn);
    moves->addStretch();
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {LoadBtn, UnloadBtn, SetupBtn, ResetBtn, ReconfigBtn}) buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(CloseBtn);
    auto* row = new QHBoxLayout;
    row->addLayout(moves);
    row->addWidget(DriversLB, 1);
    row->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(row, 1);
    layout->addWidget(DrvDescription);

    // setCurrentRow inside Sync also fires this signal, hence the syncing_ guard.
    connect(DriversLB, &QListWidget::currentRowChanged, this, [this](int) {
        if (!syncing_) DriversLBClick();
    });
    // A click on the row that is already selected changes no row, yet shows its driver's state anew.
    connect(DriversLB, &QListWidget::itemClicked, this, [this](QListWidgetItem*) {
        if (!syncing_) DriversLBClick();
    });
    // setText and setCheckState inside Sync fire itemChanged too, so only changes made outside
    // Sync reach SetChecked.
    connect(DriversLB, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!syncing_) DriversLBClickCheck(item);
    });
    connect(MoveUpBtn, &QToolButton::clicked, this, [this] { MoveUpBtnClick(); });
    connect(MoveDownBtn, &QToolButton::clicked, this, [this] { MoveDownBtnClick(); });
    connect(LoadBtn, &QPushButton::clicked, this, [this] { LoadBtnClick(); });
    connect(UnloadBtn, &QPushButton::clicked, this, [this] { UnloadBtnClick(); });
    connect(SetupBtn, &QPushButton::clicked, this, [this] { SetupBtnClick(); });
    connect(ResetBtn, &QPushButton::clicked, this, [this] { ResetBtnClick(); });
    connect(ReconfigBtn, &QPushButton::clicked, this, [this] { ReconfigBtnClick(); });
    connect(CloseBtn, &QPushButton::clicked, this, [this] { done(mrYes); });

    // The former parent is kept so that the destructor can hand dialogs back to it.
    previousParent_ = list_->DialogParent();
    list_->SetDialogParent(this);
    // Any earlier OnChanged is replaced, and the destructor leaves it empty rather than restoring
    // it.
    list_->OnChanged = [this] { Sync(); };
    // Fills the rows once, before any change in the list.
    Sync();
}

TDriversListForm::~TDriversListForm()
{
    list_->OnChanged = nullptr;
    list_->SetDialogParent(previousParent_);
}

void TDriversListForm::Sync()
{
    syncing_ = true;
    // Rows are rebuilt only when the count differs. After a move or a check the existing rows are
    // relabelled in place, so row i always shows list item i.
    if (DriversLB->count() != list_->Count()) DriversLB->clear();
    for (int i = 0; i < list_->Count(); ++i) {
        QListWidgetItem* item = DriversLB->item(i);
        if (!item) {
            item = new QListWidgetItem(DriversLB);
            // New rows get a check box, which the user can toggle.
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        }
        item->setText(QString::fromStdString(list_->ItemPath(i)));
        item->setCheckState(list_->IsChecked(i) ? Qt::Checked : Qt::Unchecked);
    }
    // A selection of -1 clears the widget's current row.
    DriversLB->setCurrentRow(list_->Selection());
    DrvDescription->setText(QString::fromStdString(list_->StatusLine()));
    UnloadBtn->setEnabled(list_->RemoveEnabled());
    ResetBtn->setEnabled(list_->ResetEnabled());
    SetupBtn->setEnabled(list_->SetupEnabled());
    ReconfigBtn->setEnabled(list_->ReconfigureEnabled());
    syncing_ = false;
}

void TDriversListForm::DriversLBClick()
{
    // No current row gives -1, which Select turns into no selection.
    list_->Select(DriversLB->currentRow());
}

void TDriversListForm::DriversLBClickCheck(QListWidgetItem* item)
{
    // The row comes from the item, so the check goes to the list item at that row.
    list_->SetChecked(DriversLB->row(item), item->checkState() == Qt::Checked);
}

void TDriversListForm::MoveUpBtnClick()
{
    list_->MoveUp();
}

void TDriversListForm::MoveDownBtnClick()
{
    list_->MoveDown();
}

void TDriversListForm::LoadBtnClick()
{
    // Plug-ins are shared libraries here; the other patterns keep the familiar choices.
    QString file = PromptOpenFile(this, "Add driver", QString(),
                                  "Drivers (*.so *.dll *.drv *.DLL *.DRV);;All files (*)");
    if (file.isEmpty()) return;
    // A file added here starts checked, and the profile is saved only when the load succeeded.
    if (list_->LoadDriver(file.toStdString(), true)) list_->SaveProfile();
}

void TDriversListForm::UnloadBtnClick()
{
    // With no selection, UnloadDriver ignores the call, but the profile is still written.
    list_->UnloadDriver(list_->Selection(), true);
    list_->SaveProfile();
}

void TDriversListForm::SetupBtnClick()
{
    list_->SetupModule(list_->Selection());
}

void TDriversListForm::ResetBtnClick()
{
    list_->ResetModule(list_->Selection());
}

void TDriversListForm::ReconfigBtnClick()
{
    list_->ReconfigureModule(list_->Selection());
}
