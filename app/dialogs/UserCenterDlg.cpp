/*
 * Provides the modeless dialog that shows and edits the spectrum centres of three engine slots in
 * the spectra window's unit, and the unit conversions it uses. Edits pass through ValueChanged,
 * which clears the row's Automatic box and, through ControlsChanged, applies at once under
 * automatic tracking or enables Apply. ApplyChanges stores every row through the link, runs the
 * callbacks and refills the fields; updating_ is false during a refill so the fields' change
 * signals are not taken for edits. Closing goes through closeEvent and FormCloseQuery, where
 * okPressed_ tells OK from any other close.
 */
#include "UserCenterDlg.h"

#include "Dialogs.h"
#include "KNumInput.h"
#include "fme.h"
#include "lmvn.h"
#include "vyrLabel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TUserCenterDlg* UserCenterDlg = nullptr;

// Any unit code other than 0, 1 and 3 falls to nanometres, as in the conversions below.
QString CenterUnitsText(int unit)
{
    switch (unit) {
    case 0: return QStringLiteral("THz");
    case 1: return QStringLiteral("cm-1");
    case 3: return QString(QChar(0x00B5));
    default: return QStringLiteral("nm");
    }
}

double CenterIncrement(int unit)
{
    switch (unit) {
    case 1: return 10;
    case 3: return 0.001;
    default: return 1;
    }
}

// Frequency units (0, 1) index the scale table by the unit itself; wavelength units first divide
// the speed of light by the frequency.
double CenterToShown(int unit, double hz)
{
    switch (unit) {
    case 0:
    case 1: return hz * LMVN_UNIT_INVERSE_SCALE[unit];
    case 3: return hz > 0 ? LMVN_SPEED_OF_LIGHT / hz * LMVN_UNIT_INVERSE_SCALE[LMVN_UNIT_MICROMETRE] : 0;
    default: return hz > 0 ? LMVN_SPEED_OF_LIGHT / hz * LMVN_UNIT_INVERSE_SCALE[LMVN_UNIT_NM] : 0;
    }
}

// Reverses CenterToShown: frequency units scale back, wavelength units divide the speed of light
// by the shown wavelength.
double ShownToCenter(int unit, double v)
{
    switch (unit) {
    case 0:
    case 1: return v * LMVN_UNIT_SCALE[unit];
    case 3: return LMVN_SPEED_OF_LIGHT / v * LMVN_UNIT_INVERSE_SCALE[LMVN_UNIT_MICROMETRE];
    default: return LMVN_SPEED_OF_LIGHT / v * LMVN_UNIT_INVERSE_SCALE[LMVN_UNIT_NM];
    }
}

double TEngineCenterLink::SpecCenter(int slot) const { return fme_slot_params[slot].center; }

bool TEngineCenterLink::ManualCenter(int slot) const { return fme_manual_center[slot] != 0; }

void TEngineCenterLink::SetSpecCenter(int slot, double hz, bool automatic)
{
    fme_set_spec_center(slot, hz, automatic ? 1 : 0);
}

TUserCenterDlg::TUserCenterDlg(QWidget* parent, TSpecCenterLink* link) : QDialog(parent), link_(link)
{
    // Without a given link the dialog makes its own, freed in the destructor; a given link is
    // never deleted here.
    if (!link_) link_ = ownLink_ = new TEngineCenterLink;
    setObjectName(QStringLiteral("UserCenterDlg"));
    setWindowTitle(QStringLiteral("Spectra Align Control"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setModal(false);

    vyrLabel1 = new TvyrLabel(QStringLiteral(" Spectrum Center"), this);
    QFont bold = vyrLabel1->font();
    bold.setBold(true);
    vyrLabel1->setFont(bold);
    vyrLabel1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    vyrLabel1->SetGradDirection(gdVertical);
    vyrLabel1->SetGradStyle(gsDouble);
    vyrLabel1->setMinimumHeight(vyrLabel1->fontMetrics().height() + 8);

    auto* grid = new QGridLayout;
    // row builds one grid line and fills rows_[index]; index is also what the handlers receive.
    auto row = [&](int index, const char* caption, QLabel*& label, KNumInput*& ni, QCheckBox*& cb, int slot,
                   double value) {
        label = new QLabel(QString::fromLatin1(caption), this);
        label->setFont(bold);
        ni = new KNumInput(this);
        ni->SetParams(0.1, 1e100, 0, false, 1, false, 1, 5, QStringLiteral("nm"));
        ni->SetValue(value);
        cb = new QCheckBox(QStringLiteral("Automatic"), this);
        grid->addWidget(label, index, 0);
        grid->addWidget(ni, index, 1);
        grid->addWidget(cb, index, 2);
        rows_[index] = Row{ni, cb, slot, false, 0, 0};
        // Typed text applies at each keystroke like a step, but the refill that follows leaves the
        // text being typed alone; the field is refilled when the entry is finished.
        connect(ni, &KNumInput::Stepped, this, [this, index] { ValueChanged(index, false); });
        connect(ni, &QLineEdit::textEdited, this, [this, index] { ValueChanged(index, true); });
        connect(ni, &KNumInput::OnExit, this, [this, index] { EntryFinished(index); });
        connect(ni, &QLineEdit::returnPressed, this, [this, index] { EntryFinished(index); });
    };
    row(0, "Main", MainLabel, MainNI, AutoMainCB, MainSlot, 800);
    row(1, "Signal", SignalLabel, SignalNI, AutoSignalCB, SignalSlot, 400);
    row(2, "Reference", ReferenceLabel, ReferenceNI, AutoReferenceCB, ReferenceSlot, 400);
    connect(AutoMainCB, &QCheckBox::clicked, this, &TUserCenterDlg::AutoMainCBClick);
    connect(AutoSignalCB, &QCheckBox::clicked, this, &TUserCenterDlg::AutoSignalCBClick);
    connect(AutoReferenceCB, &QCheckBox::clicked, this, &TUserCenterDlg::AutoReferenceCBClick);

    AutoTrackCB = new QCheckBox(QStringLiteral("Automatic tracking"), this);
    // Tracking starts on, so edits apply as they are made.
    AutoTrackCB->setChecked(true);

    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setDefault(true);
    ApplyBtn = new QPushButton(QStringLiteral("Apply"), this);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    // Nothing is pending until an edit is made with tracking off.
    ApplyBtn->setEnabled(false);
    connect(OKBtn, &QPushButton::clicked, this, &TUserCenterDlg::OKBtnClick);
    connect(ApplyBtn, &QPushButton::clicked, this, &TUserCenterDlg::ApplyBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TUserCenterDlg::CancelBtnClick);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(ApplyBtn);
    buttons->addWidget(CancelBtn);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(vyrLabel1);
    layout->addLayout(grid);
    layout->addWidget(AutoTrackCB);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

TUserCenterDlg::~TUserCenterDlg() { delete ownLink_; }

void TUserCenterDlg::FormShow() { LoadFromEngine(); }

void TUserCenterDlg::LoadFromEngine()
{
    // updating_ stays false while the fields are filled, so their change signals are ignored by
    // ValueChanged.
    updating_ = false;
    // No unit callback: unit 2, nanometres.
    shownUnit_ = GetSpecUnits ? GetSpecUnits() : 2;
    for (Row& r : rows_) {
        // keepTypedText_ is set only during ValueChanged's apply, so only that refill skips the
        // row being typed in; its checkbox is refilled all the same.
        if (!(r.typed && keepTypedText_)) {
            r.loadedHz = link_->SpecCenter(r.slot);
            r.ni->SetUnitsName(CenterUnitsText(shownUnit_));
            r.ni->SetValue(CenterToShown(shownUnit_, r.loadedHz));
            r.ni->SetIncrement(CenterIncrement(shownUnit_));
            // Read back from the field rather than computed, so it equals what GetValue returns
            // while the field is untouched.
            r.loadedShown = r.ni->GetValue();
            r.typed = false;
        }
        // The Automatic box shows the reverse of the engine's manual flag.
        r.cb->setChecked(!link_->ManualCenter(r.slot));
    }
    updating_ = true;
}

void TUserCenterDlg::StoreToEngine()
{
    for (Row& r : rows_) {
        // A field still holding what it was filled with sends that centre back unchanged: no drift
        // through the unit conversion, and a slot not analysed yet (centre 0, which the field
        // cannot show) keeps 0 instead of the field's minimum.
        const double v = r.ni->GetValue();
        const double hz = v == r.loadedShown ? r.loadedHz : ShownToCenter(shownUnit_, v);
        link_->SetSpecCenter(r.slot, hz, r.cb->isChecked());
    }
}

bool TUserCenterDlg::Validate()
{
    for (Row& r : rows_) {
        // Rows are checked Main, Signal, Reference; the first invalid one takes the focus.
        if (!r.ni->IsValid(true)) {
            r.ni->setFocus();
            return false;
        }
    }
    return true;
}

void TUserCenterDlg::ApplyChanges()
{
    // Store, recompute, mark, then refill, so the fields show what the engine holds after the
    // recompute.
    StoreToEngine();
    if (Recompute) Recompute();
    if (MarkProjectModified) MarkProjectModified();
    LoadFromEngine();
    ApplyBtn->setEnabled(false);
    // Closing does not undo what is now in the engine, so Cancel becomes Close.
    CancelBtn->setText(QStringLiteral("Close"));
}

void TUserCenterDlg::ControlsChanged()
{
    // The dialog stays on top: what its actions tell, wherever in the program, opens in front of it.
    const MessageOwner owner(this);
    // Under tracking the change applies at once without validation; otherwise it waits for Apply
    // or OK, both of which validate.
    if (AutoTrackCB->isChecked())
        ApplyChanges();
    else
        ApplyBtn->setEnabled(true);
}

void TUserCenterDlg::ValueChanged(int row, bool typing)
{
    if (!updating_) return;
    Row& r = rows_[row];
    // A value edited by hand makes that centre manual.
    r.cb->setChecked(false);
    // Only under tracking does the apply, with its refill, happen mid-typing, so only then is the
    // text held back.
    if (typing && AutoTrackCB->isChecked()) r.typed = true;
    // Reset right after the apply, so refills from anywhere else refill every row.
    keepTypedText_ = true;
    ControlsChanged();
    keepTypedText_ = false;
}

void TUserCenterDlg::EntryFinished(int row)
{
    Row& r = rows_[row];
    // Only a row whose typed text was held back needs a refill; finishing any other entry does
    // nothing.
    if (!updating_ || !r.typed) return;
    // The typed value is in the engine already; now show it as the engine holds it.
    r.typed = false;
    LoadFromEngine();
}

void TUserCenterDlg::MainNIChange() { ValueChanged(0, false); }
void TUserCenterDlg::SignalNIChange() { ValueChanged(1, false); }
void TUserCenterDlg::ReferenceNIChange() { ValueChanged(2, false); }

void TUserCenterDlg::AutoMainCBClick()
{
    // A click while the controls are being filled is ignored.
    if (updating_) ControlsChanged();
}
void TUserCenterDlg::AutoSignalCBClick()
{
    if (updating_) ControlsChanged();
}
void TUserCenterDlg::AutoReferenceCBClick()
{
    if (updating_) ControlsChanged();
}

void TUserCenterDlg::ApplyBtnClick()
{
    const MessageOwner owner(this);
    if (updating_ && Validate()) ApplyChanges();
}

void TUserCenterDlg::OKBtnClick()
{
    // close() runs closeEvent before it returns, and closeEvent reads this flag.
    okPressed_ = true;
    close();
    // Only this button's own close counts as OK; the window's close box later is a cancel.
    okPressed_ = false;
}

void TUserCenterDlg::CancelBtnClick()
{
    okPressed_ = false;
    close();
}

// Escape and other rejects take the Cancel path, so the close query drops pending edits.
void TUserCenterDlg::reject() { CancelBtnClick(); }

bool TUserCenterDlg::FormCloseQuery()
{
    const MessageOwner owner(this);
    if (okPressed_) {
        // Invalid input keeps the dialog open with the focus on the bad field.
        if (!Validate()) return false;
        ApplyChanges();
        return true;
    }
    // Any other close refills the fields from the engine, dropping pending edits.
    LoadFromEngine();
    return true;
}

void TUserCenterDlg::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Each showing starts with no OK pending before FormShow refills the fields.
    okPressed_ = false;
    FormShow();
}

void TUserCenterDlg::closeEvent(QCloseEvent* e)
{
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    // Here closeEvent, not done, ends the dialog, so the result is set directly.
    setResult(okPressed_ ? Accepted : Rejected);
    e->accept();
}
