/*
 * Builds the simulator's modal settings dialog, fills it from SimCurrentSettings, and tracks
 * whether the user changed anything, so that OK and Apply are enabled only while a change is
 * pending. Apply and OK validate the signal-to-noise field first, then pass a SimSettings to
 * SimApplySettings; a successful apply clears the pending state. Any close other than OK puts back
 * the stored kind of spectra and clears the pending flag.
 */
#include "SimSetupDlg.h"

#include "KNumInput.h"
#include "LumivaneFrame.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TDevSetupDlg::TDevSetupDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Simulator Setup");
    setModal(true);

    auto* group = new QGroupBox(" Type of spectra ", this);
    auto* groupLayout = new QVBoxLayout(group);
    SpecTypeRG = new QButtonGroup(this);
    const char* items[] = {"Bandwidth limited 50-fs Gaussian pulse", "Chirped 50-fs Gaussian pulse",
                           "Splectral calibration", "Baseline calibration"};
    for (int i = 0; i < 4; ++i) {
        auto* rb = new QRadioButton(items[i], group);
        SpecTypeRG->addButton(rb, i);
        groupLayout->addWidget(rb);
    }

    DescriptionMemo = new QPlainTextEdit(this);
    DescriptionMemo->setEnabled(false);
    DescriptionMemo->setFixedHeight(70);

    auto* snLabel = new QLabel("Signal to Noise ratio:", this);
    SNNI = new KNumInput(this);
    SNNI->SetParams(1.0, 1e100, 0.0, false, 1.0, false, 1, 5, QString());
    SNNI->SetValue(1000.0);
    SNNI->SetLabel(snLabel);

    BShiftsCB = new QCheckBox("Add baseline shifts to channels", this);

    OKBtn = new QPushButton("OK", this);
    OKBtn->setDefault(true);
    ApplyBtn = new QPushButton("Apply", this);
    CancelBtn = new QPushButton("Cancel", this);

    auto* snRow = new QHBoxLayout;
    snRow->addWidget(snLabel);
    snRow->addWidget(SNNI);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(ApplyBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(DescriptionMemo);
    layout->addLayout(snRow);
    layout->addWidget(BShiftsCB);
    layout->addLayout(buttons);

    // Loads the stored settings over the placeholder values above and leaves the dialog with
    // nothing pending: OK and Apply are disabled and Cancel reads Close.
    FormCreate();

    connect(SpecTypeRG, &QButtonGroup::idClicked, this, [this](int) { SpecTypeRGClick(); });
    // Typing and stepping both mark a change; Qt emits textEdited only for user edits, so the
    // SetValue calls made from code mark nothing.
    connect(SNNI, &QLineEdit::textEdited, this, [this](const QString&) { SNNIChange(); });
    connect(SNNI, &KNumInput::Stepped, this, [this] { SNNIChange(); });
    connect(BShiftsCB, &QCheckBox::clicked, this, [this](bool) { BShiftsCBClick(); });
    // accept goes through the overridden done, which validates and applies before the dialog
    // closes.
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(ApplyBtn, &QPushButton::clicked, this, [this] { ApplyBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

QString TDevSetupDlg::Description(int specType)
{
    switch (specType) {
    case 0:
        return "Simulated SPIDER spectra for bandwidth limited Gaussian pulse with pulse width of 50 fs. "
               "The spectral shear of upconverted replicas was 2 THz and the delay between replicas was 1.5 ps.";
    case 1:
        return "Simulated SPIDER spectra for Gaussian pulse with positivechirp of 4cm-1/fs. The pulse width was "
               "of 50 fs. The spectral shear of upconverted replicas was 2 THz and the delay between replicas "
               "was 1.5 ps.";
    case 2: return "The spectra constituted of a series of reference marks separated by 2 THz intervals.";
    case 3: return "Acquisition device baselines (no optical signals).";
    default: return {};
    }
}

void TDevSetupDlg::showType(int specType)
{
    // A stored kind outside the four shows no selection (and generates bare noise).
    shownType_ = specType;
    // button() returns null for an id outside 0 to 3. An exclusive group does not let its checked
    // button be unchecked, so exclusivity is switched off briefly to clear the check.
    if (QAbstractButton* b = SpecTypeRG->button(specType)) {
        b->setChecked(true);
    } else if (QAbstractButton* checked = SpecTypeRG->checkedButton()) {
        SpecTypeRG->setExclusive(false);
        checked->setChecked(false);
        SpecTypeRG->setExclusive(true);
    }
    // An unknown kind empties the description.
    DescriptionMemo->setPlainText(Description(specType));
}

void TDevSetupDlg::FormCreate()
{
    SimSettings s = SimCurrentSettings();
    showType(s.specType);
    SNNI->SetValue(s.s2nRatio);
    BShiftsCB->setChecked(s.doBaseline);
    setPending(false);
}

void TDevSetupDlg::setPending(bool pending)
{
    pending_ = pending;
    OKBtn->setEnabled(pending);
    ApplyBtn->setEnabled(pending);
    // With no change pending there is nothing to drop, so the button reads Close.
    CancelBtn->setText(pending ? "Cancel" : "Close");
}

void TDevSetupDlg::SpecTypeRGClick()
{
    showType(SpecTypeRG->checkedId());
    setPending(true);
}

void TDevSetupDlg::SNNIChange()
{
    setPending(true);
}

void TDevSetupDlg::BShiftsCBClick()
{
    setPending(true);
}

bool TDevSetupDlg::Validate()
{
    double value = 0;
    if (SNNI->Text2Value(value) == KNumInput::vcValid) {
        SNNI->IsValid(false);  // shows the number as it is taken
        return true;
    }
    // Told with the field's own texts. Either answer leaves the dialog open, so that nothing is
    // taken that the user did not see: Yes shows the value in force again, No keeps the text for
    // mending.
    SNNI->IsValid(true);
    SNNI->setFocus();
    SNNI->selectAll();
    return false;
}

void TDevSetupDlg::ApplyBtnClick()
{
    if (!Validate()) return;
    SimSettings s;
    // checkedId is -1 when no button is checked, as after showType with a stored kind outside the
    // four, so the stored kind is kept rather than replaced by -1.
    s.specType = SpecTypeRG->checkedId() >= 0 ? SpecTypeRG->checkedId() : SimCurrentSettings().specType;
    s.s2nRatio = SNNI->GetValue();
    s.doBaseline = BShiftsCB->isChecked();
    // When SimApplySettings fails the change stays pending, so OK and Apply remain enabled for
    // another try.
    if (SimApplySettings(s)) setPending(false);
}

void TDevSetupDlg::done(int result)
{
    if (result == QDialog::Accepted) {
        // A failed validation returns without calling QDialog::done, so the dialog stays open with
        // the field focused.
        if (!Validate()) return;
        ApplyBtnClick();
    } else {
        // Rejecting puts back the stored kind of spectra and clears the pending flag, so
        // HasPendingChange reads false after Cancel or Close.
        showType(SimCurrentSettings().specType);
        setPending(false);
    }
    QDialog::done(result);
}
