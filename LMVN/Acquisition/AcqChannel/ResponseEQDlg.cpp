/*
 * Builds the two-list picker for sensitivity curves. The available list is filled from the shared
 * catalog, optionally only with curves whose range covers the channel's. The selected list holds
 * the names the user moves across with four actions. Execute runs Prepare, which sets the range
 * and refills both lists, then shows the dialog modally and, on OK only, hands back the selected
 * names in list order.
 */
#include "ResponseEQDlg.h"

#include "SensitivityCurve.h"

#include <cmath>

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TSpecResponseEQDlg* SpecResponseEQDlg = nullptr;

namespace {

QLabel* titleBar(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setStyleSheet("QLabel { background: teal; color: white; font-weight: bold; }");
    return l;
}

} // namespace

TSpecSensCatalog& TSpecResponseEQDlg::Catalog()
{
    // A function-local static, created on first call and shared by every dialog; its three
    // functions start empty, and FillList treats that as an empty database.
    static TSpecSensCatalog catalog;
    return catalog;
}

TSpecResponseEQDlg::TSpecResponseEQDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("SpecResponseEQDlg");
    setWindowTitle("Spectral Response Equalization");

    AvailableListBox = new QListWidget(this);
    AvailableListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    SelectedListBox = new QListWidget(this);
    SelectedListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);

    auto action = [this](const char* name, const char* text, const char* hint) {
        auto* a = new QAction(text, this);
        a->setObjectName(name);
        a->setToolTip(hint);
        return a;
    };
    AddThisAction = action("AddThisAction", ">", "Add");
    RemoveThisAction = action("RemoveThisAction", "<", "Remove");
    AddAllAction = action("AddAllAction", ">>", "Add all");
    RemoveAllAction = action("RemoveAllAction", "<<", "Remove all");
    // Copies the text of each selected available item; the available list keeps its items, and a
    // name already selected is added again.
    connect(AddThisAction, &QAction::triggered, this, [this] {
        if (!AddThisAction->isEnabled()) return;
        for (int i = 0; i < AvailableListBox->count(); ++i)
            if (AvailableListBox->item(i)->isSelected()) SelectedListBox->addItem(AvailableListBox->item(i)->text());
        UpdateActions();
    });
    connect(RemoveThisAction, &QAction::triggered, this, [this] {
        // Walks backwards so that taking an item out does not shift the indices still to be
        // visited.
        for (int i = SelectedListBox->count() - 1; i >= 0; --i)
            if (SelectedListBox->item(i)->isSelected()) delete SelectedListBox->takeItem(i);
        UpdateActions();
    });
    connect(AddAllAction, &QAction::triggered, this, [this] {
        for (int i = 0; i < AvailableListBox->count(); ++i) SelectedListBox->addItem(AvailableListBox->item(i)->text());
        UpdateActions();
    });
    connect(RemoveAllAction, &QAction::triggered, this, [this] {
        SelectedListBox->clear();
        UpdateActions();
    });
    // A change of selection alone can enable or disable the single-item actions, so both lists
    // report it.
    connect(AvailableListBox, &QListWidget::itemSelectionChanged, this, &TSpecResponseEQDlg::UpdateActions);
    connect(SelectedListBox, &QListWidget::itemSelectionChanged, this, &TSpecResponseEQDlg::UpdateActions);

    RangeCompatCB = new QCheckBox("Show only range compatible curves", this);
    RangeCompatCB->setChecked(true);
    connect(RangeCompatCB, &QCheckBox::clicked, this, &TSpecResponseEQDlg::FillList);
    OKBtn = new QPushButton("OK", this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QVBoxLayout;
    buttons->addStretch(1);
    for (QAction* a : {AddThisAction, RemoveThisAction, AddAllAction, RemoveAllAction}) {
        auto* b = new QToolButton(this);
        b->setDefaultAction(a);
        b->setMinimumWidth(32);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    auto* grid = new QGridLayout;
    grid->addWidget(titleBar("  Available sensitivity curves", this), 0, 0);
    grid->addWidget(titleBar("  Selected sensitivity curves", this), 0, 2);
    grid->addWidget(AvailableListBox, 1, 0);
    grid->addLayout(buttons, 1, 1);
    grid->addWidget(SelectedListBox, 1, 2);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(RangeCompatCB);
    bottom->addStretch(1);
    bottom->addWidget(OKBtn);
    bottom->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(bottom);
    UpdateActions();
}

bool TSpecResponseEQDlg::Covers(double lo, double hi, double rangeMin, double rangeMax)
{
    // Example with the default range: a rangeMin of 3.9446e14 Hz allows lo up to 3.9446e14 +
    // 3.9446e9, so a curve starting at 3.94462e14 still counts as covering it.
    const double tol = 1e-5;
    return lo <= rangeMin + tol * std::fabs(rangeMin) && hi >= rangeMax - tol * std::fabs(rangeMax);
}

void TSpecResponseEQDlg::FillList()
{
    AvailableListBox->clear();
    const TSpecSensCatalog& db = Catalog();
    // Each catalog function is checked before use, so a catalog that was never installed yields an
    // empty list rather than a call to an empty std::function.
    const int count = db.Count ? db.Count() : 0;
    for (int i = 0; i < count; ++i) {
        const KSpecSensData* curve = db.Curve ? db.Curve(i) : nullptr;
        if (!curve) continue;
        if (RangeCompatCB->isChecked()) {
            double lo = 0, hi = 0;
            // The curve's range is multiplied by 1e12 before the comparison, since RangeMin and
            // RangeMax are in Hz; while the filter is on, a curve whose range cannot be read is
            // left out.
            if (!curve->GetRange(lo, hi, 0) || !Covers(lo * 1e12, hi * 1e12, RangeMin, RangeMax)) continue;
        }
        auto* item = new QListWidgetItem(QString::fromStdString(db.CurveName ? db.CurveName(i) : std::string()));
        // Keeps the curve's catalog index with the item, since filtering makes list rows differ
        // from catalog indices.
        item->setData(Qt::UserRole, i);
        AvailableListBox->addItem(item);
    }
    UpdateActions();
}

void TSpecResponseEQDlg::UpdateActions()
{
    AddThisAction->setEnabled(AvailableListBox->count() > 0 && !AvailableListBox->selectedItems().isEmpty());
    RemoveThisAction->setEnabled(SelectedListBox->count() > 0 && !SelectedListBox->selectedItems().isEmpty());
    AddAllAction->setEnabled(AvailableListBox->count() > 0);
    RemoveAllAction->setEnabled(SelectedListBox->count() > 0);
}

void TSpecResponseEQDlg::Prepare(const std::vector<std::string>& names, double minHz, double maxHz)
{
    RangeMin = minHz;
    RangeMax = maxHz;
    // FillList runs first, so the available list reflects the new range before the selected names
    // are put back.
    FillList();
    SelectedListBox->clear();
    // The names are put back as given, whether or not the current catalog or filter still lists
    // them.
    for (const std::string& n : names) SelectedListBox->addItem(QString::fromStdString(n));
    UpdateActions();
}

std::vector<std::string> TSpecResponseEQDlg::SelectedNames() const
{
    std::vector<std::string> out;
    for (int i = 0; i < SelectedListBox->count(); ++i) out.push_back(SelectedListBox->item(i)->text().toStdString());
    return out;
}

bool TSpecResponseEQDlg::Execute(std::vector<std::string>& names, double minHz, double maxHz)
{
    Prepare(names, minHz, maxHz);
    // Anything but OK, including Cancel and closing the window, leaves names untouched.
    if (exec() != QDialog::Accepted) return false;
    names = SelectedNames();
    return true;
}
