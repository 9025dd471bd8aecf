/*
 * Shows the names of a TCalibrationsList's entries, one row per entry, with row i standing for
 * entry i. It edits the list through Add, Rename and Delete, then rebuilds or patches the rows to
 * keep that correspondence. UpdateButtons enables Add only while the current calibration is
 * custom, and Rename and Delete only with a valid row selected. The list is held by raw pointer
 * and must outlive the dialog.
 */
#include "CalibrationsListDlg.h"

#include "Dialogs.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TCalibrationsListDlg::TCalibrationsListDlg(TCalibrationsList* list, QWidget* parent) : QDialog(parent), list_(list)
{
    setObjectName("CalibrationsListDlg");
    setWindowTitle("Calibrations Hot List");
    resize(343, 184);

    ListBox1 = new QListWidget(this);
    AddBtn = new QPushButton("Add current...", this);
    RenameBtn = new QPushButton("Rename...", this);
    DeleteBtn = new QPushButton("Delete", this);
    CloseBtn = new QPushButton("Close", this);
    CloseBtn->setDefault(true);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {AddBtn, RenameBtn, DeleteBtn}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(CloseBtn);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(ListBox1, 1);
    layout->addLayout(buttons);

    connect(AddBtn, &QPushButton::clicked, this, &TCalibrationsListDlg::AddCurrent);
    // Rename acts on the current row, which is -1 with no selection; RenameEntry returns whenever
    // Entry gives no record for the row.
    connect(RenameBtn, &QPushButton::clicked, this, [this] { RenameEntry(ListBox1->currentRow()); });
    connect(DeleteBtn, &QPushButton::clicked, this, &TCalibrationsListDlg::DeleteSelected);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
    RefreshList();
}

// Rebuilds the rows on every show, so they match the list as it is at that moment.
void TCalibrationsListDlg::showEvent(QShowEvent* event)
{
    RefreshList();
    QDialog::showEvent(event);
}

void TCalibrationsListDlg::RefreshList(int select)
{
    ListBox1->clear();
    for (int i = 0; i < list_->Count(); ++i) ListBox1->addItem(QString::fromStdString(list_->Entry(i)->CalibrName));
    // A select outside the rows, such as the default -1, leaves nothing selected.
    if (select >= 0 && select < ListBox1->count()) ListBox1->setCurrentRow(select);
    UpdateButtons();
}

void TCalibrationsListDlg::UpdateButtons()
{
    AddBtn->setEnabled(list_->Current.CustomCalibration != 0);
    // The row must also be an index into the list, so a list box out of step with the list never
    // enables Rename or Delete.
    const bool selected = ListBox1->currentRow() >= 0 && ListBox1->currentRow() < list_->Count();
    RenameBtn->setEnabled(selected);
    DeleteBtn->setEnabled(selected);
}

void TCalibrationsListDlg::AddCurrent()
{
    if (list_->Current.CustomCalibration == 0) return;
    auto entry = std::make_unique<VyrCalibrData>();
    entry->Assign(list_->Current);
    // Stored entries check nothing when they are read back.
    entry->OnValidate = nullptr;
    // Add returns the new entry's index, which is used both to select its row and to rename it;
    // cancelling the rename keeps the copied name.
    const int index = list_->Add(std::move(entry));
    RefreshList(index);
    RenameEntry(index);
    UpdateButtons();
}

void TCalibrationsListDlg::RenameEntry(int index)
{
    VyrCalibrData* e = list_->Entry(index);
    if (!e) return;
    QString name = QString::fromStdString(e->CalibrName);
    if (!InputQuery("Rename Calibration", "Name:", name, this)) return;
    list_->Rename(index, name.toStdString());
    // Only the one row is patched, after the list itself is renamed.
    if (QListWidgetItem* item = ListBox1->item(index)) item->setText(name);
}

void TCalibrationsListDlg::DeleteSelected()
{
    const int index = ListBox1->currentRow();
    VyrCalibrData* e = list_->Entry(index);
    if (!e) return;
    if (MessageDlg("Delete \"" + QString::fromStdString(e->CalibrName) + "\"?", MsgType::Confirmation, mbYesNo, this) !=
        mrYes)
        return;
    DeleteEntry(index);
}

void TCalibrationsListDlg::DeleteEntry(int index)
{
    if (!list_->Delete(index)) return;
    // takeItem hands the removed item to the caller, so it is deleted here.
    delete ListBox1->takeItem(index);
    // Clearing the selection disables Rename and Delete until a row is chosen again.
    ListBox1->setCurrentRow(-1);
    UpdateButtons();
}
