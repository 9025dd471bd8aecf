/*
 * Shows the links as a read-only five-row table of slot names and source titles. Its buttons and
 * check box pass each edit to the links object and then rewrite the table through Sync. The
 * current table row is kept in the links' SelectedRow, 1-based, and each show hides the rows the
 * reconstruction settings do not use.
 */
#include "SpectraLinksForm.h"

#include "SpectraLinks.h"
#include "fme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TSpectraLinksForm::TSpectraLinksForm(TSpectraLinks* links, QWidget* parent) : QDialog(parent), links_(links)
{
    setObjectName("SpectraLinks");
    setWindowTitle("Spectra links");
    StringGrid1 = new QTableWidget(TSpectraLinks::SlotCount, 2, this);
    StringGrid1->setHorizontalHeaderLabels({"Spectrum", "Source"});
    StringGrid1->verticalHeader()->hide();
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are never edited in place; changes go through Connect and Disconnect only.
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setColumnWidth(0, 103);
    StringGrid1->setColumnWidth(1, 168);
    for (int r = 0; r < TSpectraLinks::SlotCount; ++r) {
        StringGrid1->setRowHeight(r, 17);
        StringGrid1->setItem(r, 0, new QTableWidgetItem(TSpectraLinks::SlotNames[static_cast<size_t>(r)]));
        // Sync later writes into these source cells, so each of them must exist.
        StringGrid1->setItem(r, 1, new QTableWidgetItem);
    }
    ConnectBtn = new QPushButton("Connect...", this);
    DisconnectBtn = new QPushButton("Disconnect", this);
    CloseBtn = new QPushButton("Close", this);
    AutoUpdateCB = new QCheckBox("Auto update", this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(AutoUpdateCB);
    buttons->addStretch(1);
    buttons->addWidget(ConnectBtn);
    buttons->addWidget(DisconnectBtn);
    buttons->addWidget(CloseBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(StringGrid1, 1);
    layout->addLayout(buttons);
    connect(ConnectBtn, &QPushButton::clicked, this, [this] { ConnectBtnClick(); });
    connect(DisconnectBtn, &QPushButton::clicked, this, [this] { DisconnectBtnClick(); });
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(AutoUpdateCB, &QCheckBox::toggled, this, [this](bool on) {
        // Sync also sets the box from code; comparing first keeps that from writing the profile
        // again.
        if (on != links_->AutoUpdate) links_->SetAutoUpdate(on);
    });
    connect(StringGrid1, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { links_->SelectedRow = row + 1; });
    // Starts on the first row so that Connect works before the user clicks a row.
    StringGrid1->setCurrentCell(0, 0);
    Sync();
}

void TSpectraLinksForm::Sync()
{
    for (int row = 1; row <= TSpectraLinks::SlotCount; ++row)
        StringGrid1->item(row - 1, 1)->setText(QString::fromStdString(links_->SourceText(row)));
    AutoUpdateCB->setChecked(links_->AutoUpdate);
}

void TSpectraLinksForm::ConnectBtnClick()
{
    links_->SelectedRow = StringGrid1->currentRow() + 1;
    links_->ConnectBtnClick();
    Sync();
}

void TSpectraLinksForm::DisconnectBtnClick()
{
    links_->SelectedRow = StringGrid1->currentRow() + 1;
    links_->DisconnectBtnClick();
    Sync();
}

void TSpectraLinksForm::FormShow()
{
    // The settings are read at every show, so a change to them takes effect the next time the
    // window opens.
    const auto shown = TSpectraLinks::RowsShown(fme_shear_from_replicas != 0, fme_delay_from_ref != 0,
                                                fme_use_reference != 0);
    for (int r = 0; r < TSpectraLinks::SlotCount; ++r) StringGrid1->setRowHidden(r, !shown[static_cast<size_t>(r)]);
    Sync();
}

void TSpectraLinksForm::showEvent(QShowEvent* event)
{
    // Rows are hidden and refreshed before the base class makes the window visible.
    FormShow();
    QDialog::showEvent(event);
}
