/*
 * Lists the database's calibration names for a channel and returns the one chosen. Execute stores
 * the channel's range through SetRange, which refills the list, then preselects the current name
 * and runs the dialog modally. OK, Clear and Cancel end the dialog with Accepted, ClearResult and
 * Rejected.
 */
#include "DelaySelectDlg.h"

#include "DelayDB.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TDelaySelectDlg* DelaySelectDlg = nullptr;

TDelaySelectDlg::TDelaySelectDlg(QWidget* parent, TDelayDB* database) : QDialog(parent), database_(database)
{
    setObjectName(QStringLiteral("DelaySelectDlg"));
    setWindowTitle(QStringLiteral("Select Delay Calibration"));
    auto* title = new QLabel(QStringLiteral("   Available delay calibrations"), this);
    title->setAutoFillBackground(true);
    title->setStyleSheet(QStringLiteral("QLabel { background: navy; color: white; font-weight: bold; }"));
    AvailListBox = new QListWidget(this);
    AvailListBox->setObjectName(QStringLiteral("AvailListBox"));
    AvailListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    RangeCompatCB = new QCheckBox(QStringLiteral("Show only range compatible calibrations"), this);
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setDefault(true);
    ClearBtn = new QPushButton(QStringLiteral("Clear"), this);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    // Clear ends the dialog with its own result code, so Execute can tell it apart from OK and
    // Cancel.
    connect(ClearBtn, &QPushButton::clicked, this, [this] { done(ClearResult); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(RangeCompatCB, &QCheckBox::toggled, this, &TDelaySelectDlg::FillList);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {OKBtn, ClearBtn, CancelBtn}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(AvailListBox, 1);
    layout->addWidget(RangeCompatCB);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The global is read at each call, so a dialog created before DelayDB still finds the database
// once it exists.
TDelayDB* TDelaySelectDlg::Database() const { return database_ ? database_ : DelayDB; }

void TDelaySelectDlg::SetRange(double minHz, double maxHz)
{
    RangeMin = minHz;
    RangeMax = maxHz;
    FillList();
}

void TDelaySelectDlg::FillList()
{
    // Refilling drops the current row, so toggling the range box also drops the preselection.
    AvailListBox->clear();
    TDelayDB* db = Database();
    if (!db) return;
    for (int i = 0; i < db->Count(); ++i) {
        TDelayCalibrData* c = db->Curve(i);
        if (!c) continue;
        if (RangeCompatCB->isChecked()) {
            double lo, hi;
            if (!c->GetRange(lo, hi, 0)) continue;
            // GetRange gives THz (unit 0), scaled here by 1e12 to Hz, and the knots must reach
            // both ends. For a channel range of 4.0e14 to 7.0e14 Hz, knots from 380 to 720 THz
            // pass, while knots from 420 to 720 THz do not.
            if (!(lo * 1e12 <= RangeMin && hi * 1e12 >= RangeMax)) continue;
        }
        auto* item = new QListWidgetItem(db->CurveName(i), AvailListBox);
        // Each item keeps its curve's database index.
        item->setData(Qt::UserRole, i);
    }
}

bool TDelaySelectDlg::Execute(QString& name, double minHz, double maxHz)
{
    SetRange(minHz, maxHz);
    AvailListBox->setCurrentRow(-1);
    for (int i = 0; i < AvailListBox->count(); ++i) {
        // The first listed name equal to the current one, ignoring case, is preselected.
        if (AvailListBox->item(i)->text().compare(name, Qt::CaseInsensitive) == 0) {
            AvailListBox->setCurrentRow(i);
            break;
        }
    }
    // Closing the window counts as Cancel.
    setResult(Rejected);
    int result = exec();
    if (result == Accepted) {
        QListWidgetItem* item = AvailListBox->currentItem();
        // An OK with no selected item leaves the name unchanged.
        if (!item || !item->isSelected()) return false;
        name = item->text();
        return true;
    }
    if (result == ClearResult) {
        name.clear();
        return true;
    }
    return false;
}
