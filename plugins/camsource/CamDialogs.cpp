/*
 * Shows two modal dialogs for the camera driver. TConfigDialog::Execute lists candidate
 * controllers as checkable rows, each tagged with its index in the candidate vector, and on OK
 * rebuilds the vector from the checked rows in their current order. TSetupDialog builds one tab
 * per possible controller; Load fills the tabs from a record array and hides those past the count.
 * User edits mark a pending change, which enables OK and Apply. Apply or OK validates the exposure
 * fields, then writes the widgets back into the records. done() routes every close through
 * FormCloseQuery.
 */
#include "CamDialogs.h"

#include "KNumInput.h"
#include "LumivaneFrame.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

// ---- TConfigDialog ---------------------------------------------------------------------------

TConfigDialog::TConfigDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("TervilCCD Configuration");
    setModal(true);

    auto* label = new QLabel("CCD-USB Controllers:", this);
    CtrlrsLB = new QListWidget(this);
    label->setBuddy(CtrlrsLB);
    MoveUpBtn = new QToolButton(this);
    MoveUpBtn->setArrowType(Qt::UpArrow);
    MoveDownBtn = new QToolButton(this);
    MoveDownBtn->setArrowType(Qt::DownArrow);
    auto* hint = new QLabel("Set or clear check marks to specify controllers used in the configuration. Use up or "
                            "down arrow buttons to modify ordering of the controllers.",
                            this);
    hint->setWordWrap(true);
    OKBtn = new QPushButton("OK", this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);

    auto* arrows = new QVBoxLayout;
    arrows->addWidget(MoveUpBtn);
    arrows->addWidget(MoveDownBtn);
    arrows->addStretch();
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(CtrlrsLB);
    listRow->addLayout(arrows);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(listRow);
    layout->addWidget(hint);
    layout->addLayout(buttons);

    connect(MoveUpBtn, &QToolButton::clicked, this, [this] { MoveUpBtnClick(); });
    connect(MoveDownBtn, &QToolButton::clicked, this, [this] { MoveDownBtnClick(); });
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

// Moves the current row by `by` through take and insert; a row with no current item or a target
// outside the list is left alone (row 0 moved by -1 gives -1 and returns).
void TConfigDialog::move(int by)
{
    int row = CtrlrsLB->currentRow();
    int to = row + by;
    if (row < 0 || to < 0 || to >= CtrlrsLB->count()) return;
    QListWidgetItem* item = CtrlrsLB->takeItem(row);
    CtrlrsLB->insertItem(to, item);
    // Keeps the moved row current, so repeated clicks keep moving the same controller.
    CtrlrsLB->setCurrentRow(to);
}

void TConfigDialog::MoveUpBtnClick()
{
    move(-1);
}

void TConfigDialog::MoveDownBtnClick()
{
    move(+1);
}

// Lists at most count candidates: with count 3 and five candidates only the first three rows
// appear, and on OK the other two are dropped.
bool TConfigDialog::Execute(std::vector<ControllerRecord>& candidates, int& count)
{
    if (count <= 0 || candidates.empty()) return false;
    const int n = std::min(count, static_cast<int>(candidates.size()));
    TConfigDialog dialog;
    for (int i = 0; i < n; ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString("Serial No: " + candidates[static_cast<size_t>(i)].id));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        // The candidate index survives reordering, so each row can find its record again after the
        // user moves it.
        item->setData(Qt::UserRole, i);
        dialog.CtrlrsLB->addItem(item);
    }
    // Selects the first row so the arrow buttons act at once.
    dialog.CtrlrsLB->setCurrentRow(0);
    // Cameras differ only at the end of their identifications: every line is shown whole.
    QListWidget* list = dialog.CtrlrsLB;
    // The widest line plus the frame on both sides and a scroll bar's width, so a vertical scroll
    // bar never covers the end of an identification.
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                          list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list));
    if (dialog.exec() != QDialog::Accepted) return false;
    // Built apart from candidates, because the stored indices point into the vector as it was
    // before this loop.
    std::vector<ControllerRecord> chosen;
    for (int row = 0; row < dialog.CtrlrsLB->count(); ++row) {
        QListWidgetItem* item = dialog.CtrlrsLB->item(row);
        if (item->checkState() == Qt::Checked) chosen.push_back(candidates[static_cast<size_t>(item->data(Qt::UserRole).toInt())]);
    }
    candidates = std::move(chosen);
    count = static_cast<int>(candidates.size());
    return true;
}

// ---- TSetupDialog ----------------------------------------------------------------------------

TSetupDialog::TSetupDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("CCD Parameters");
    setModal(true);

    PageControl = new QTabWidget(this);
    // All pages are built once; Load hides the ones past the controller count.
    for (int k = 0; k < MaxControllers; ++k) {
        auto* page = new QWidget;
        auto* label = new QLabel("&Exposition time:", page);
        KNumInput* ni = new KNumInput(page);
        // Shown with the input's own number of significant digits, so that a typed fraction stays
        // readable (the stored exposure is cut to whole milliseconds only when applied).
        ni->SetParams(MinExposure, MaxExposure, 0.0, false, 10.0, false, 1, ni->NumberDecs(), "ms");
        ni->SetValue(DefaultExposure);
        ni->SetLabel(label);
        label->setBuddy(ni);
        ExpoTimeNI[k] = ni;

        auto* group = new QGroupBox(" Sync mode ", page);
        auto* groupLayout = new QVBoxLayout(group);
        // Button ids 0, 1 and 2 are the mode numbers apply() reads: 1 is external, 2 is output
        // sync, and anything else is internal.
        SyncModeRG[k] = new QButtonGroup(this);
        const char* items[] = {"Internal triggering", "External triggering", "Internal with output sync"};
        for (int i = 0; i < 3; ++i) {
            auto* rb = new QRadioButton(items[i], group);
            SyncModeRG[k]->addButton(rb, i);
            groupLayout->addWidget(rb);
        }
        SyncModeRG[k]->button(0)->setChecked(true);

        HiSensCB[k] = new QCheckBox("High sensitivity", page);
        // Stays hidden until Load finds the controller's bit set in the mask.
        HiSensCB[k]->setVisible(false);

        auto* row = new QHBoxLayout;
        row->addWidget(label);
        row->addWidget(ni);
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->addLayout(row);
        pageLayout->addWidget(group);
        pageLayout->addWidget(HiSensCB[k]);
        pageLayout->addStretch();
        PageControl->addTab(page, QString("Controller %1").arg(k + 1));

        // textEdited fires only for typing by the user, not for text set by code.
        connect(ni, &QLineEdit::textEdited, this, [this](const QString&) { ControlChange(); });
        connect(ni, &KNumInput::Stepped, this, [this] { ControlChange(); });
        connect(SyncModeRG[k], &QButtonGroup::idClicked, this, [this](int) { ControlChange(); });
        connect(HiSensCB[k], &QCheckBox::clicked, this, [this](bool) { ControlChange(); });
    }

    OKBtn = new QPushButton("OK", this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    ApplyBtn = new QPushButton("Apply", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    buttons->addWidget(ApplyBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(buttons);

    // A page may be left only with valid fields: a failed check goes back to the page.
    connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == shownPage_) return;
        if (!PageControlChanging()) {
            // Blocked so that switching back does not re-enter this handler.
            QSignalBlocker block(PageControl);
            PageControl->setCurrentIndex(shownPage_);
            return;
        }
        shownPage_ = index;
    });
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(ApplyBtn, &QPushButton::clicked, this, [this] { ApplyBtnClick(); });
    // With nothing pending, OK and Apply are disabled and Cancel reads Close.
    setPending(false);
}

void TSetupDialog::Load(ControllerRecord* controllers, int count, unsigned mask)
{
    controllers_ = controllers;
    // controllers must hold at least count_ records, since pages 0..count_-1 read from and write
    // to it.
    count_ = std::clamp(count, 0, MaxControllers);
    for (int k = 0; k < MaxControllers; ++k) {
        const bool shown = k < count_;
        PageControl->setTabVisible(k, shown);
        if (!shown) continue;
        const ControllerRecord& c = controllers_[k];
        ExpoTimeNI[k]->SetValue(c.exposure);
        HiSensCB[k]->setChecked(c.highSensitivity != 0);
        // Bit k selects page k: mask 2 shows the box only on the second page.
        HiSensCB[k]->setVisible((mask >> k) & 1u);
        // When both flags are set, external triggering wins.
        SyncModeRG[k]->button(c.external ? 1 : c.outputSync ? 2 : 0)->setChecked(true);
    }
    {
        // Returning to the first page without the signal skips validation of the page that was
        // shown before.
        QSignalBlocker block(PageControl);
        PageControl->setCurrentIndex(0);
        shownPage_ = 0;
    }
    // The values set above are set by code, so they leave no pending change.
    setPending(false);
}

bool TSetupDialog::Execute(ControllerRecord* controllers, int count, unsigned mask)
{
    // Returns false without showing anything for a null table or a count of zero or less.
    if (!controllers || count <= 0) return false;
    Load(controllers, count, mask);
    return exec() == QDialog::Accepted;
}

void TSetupDialog::setPending(bool pending)
{
    pending_ = pending;
    OKBtn->setEnabled(pending);
    ApplyBtn->setEnabled(pending);
    CancelBtn->setText(pending ? "Cancel" : "Close");
}

void TSetupDialog::ControlChange()
{
    setPending(true);
}

bool TSetupDialog::Validate()
{
    for (int k = 0; k < MaxControllers; ++k) {
        // The first invalid field's page is brought to the front without firing currentChanged, so
        // the page guard does not validate a second time.
        if (!ExpoTimeNI[k]->IsValid(true)) {
            QSignalBlocker block(PageControl);
            PageControl->setCurrentIndex(k);
            shownPage_ = k;
            ExpoTimeNI[k]->setFocus();
            return false;
        }
    }
    return true;
}

bool TSetupDialog::PageControlChanging()
{
    return Validate();
}

void TSetupDialog::apply()
{
    // Nothing is written while the device is uninitialized or no table is loaded, and the change
    // stays pending.
    if (LumivaneFrame::Status() == LMVNDEV_STATUS_NOT_INITIALIZED || !controllers_) return;
    for (int k = 0; k < count_; ++k) {
        ControllerRecord& c = controllers_[k];
        const double v = ExpoTimeNI[k]->GetValue();
        // Clamping before the cast keeps the conversion in int range; the fraction is then cut
        // (12.7 gives 12) and ClampExposure applies the limits. A non-finite value keeps the old
        // exposure.
        c.exposure = std::isfinite(v) ? ClampExposure(static_cast<int>(std::clamp(v, 0.0, 1e9))) : c.exposure;
        c.highSensitivity = HiSensCB[k]->isChecked() ? 1 : 0;
        // checkedId is -1 when no button is checked, which gives internal triggering.
        const int mode = SyncModeRG[k]->checkedId();
        c.external = mode == 1 ? 1 : 0;
        c.outputSync = mode == 2 ? 1 : 0;
    }
    setPending(false);
    // Makes the next start send these settings to the controllers.
    LumivaneFrame::SetApplyBeforeStart(true);
    // The driver's own settings are on disk as the user confirms them, not only at the next start
    // or when the driver ends: a program that is killed or crashes keeps them.
    if (controllers_ == Controllers()) WriteControllerSettings();
}

void TSetupDialog::ApplyBtnClick()
{
    if (Validate()) apply();
}

// OK closes only after validation succeeds and the settings are applied; any other close drops the
// pending edits, which never reached the records.
bool TSetupDialog::FormCloseQuery(int result)
{
    if (result == QDialog::Accepted) {
        if (!Validate()) return false;
        apply();
        return true;
    }
    setPending(false);
    return true;
}

void TSetupDialog::done(int result)
{
    // Overriding done() puts Escape, the window's close button and the buttons through the same
    // check.
    if (FormCloseQuery(result)) QDialog::done(result);
}
