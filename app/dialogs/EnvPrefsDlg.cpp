/*
 * Presents one check box for each TEnvFlags field. SetFlags and Flags copy between the boxes and
 * the struct field by field, and Execute wraps them around a modal run. A new flag therefore needs
 * a box here and a line in both methods.
 */
#include "EnvPrefsDlg.h"

#include "HelpContext.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QPushButton>
#include <QVBoxLayout>

TEnvPrefsDlg* EnvPrefsDlg = nullptr;

TEnvPrefsDlg::TEnvPrefsDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("EnvPrefsDlg"));
    setWindowTitle(QStringLiteral("Environment preferences"));

    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* boxes = new QVBoxLayout(frame);
    // The boxes appear top to bottom in the order in which these calls make them.
    auto box = [&](const char* caption) {
        auto* cb = new QCheckBox(QString::fromLatin1(caption), frame);
        boxes->addWidget(cb);
        return cb;
    };
    CreateBackupCB = box("Create backup files");
    QueryRenameCB = box("Query file rename if source spectra changed");
    ShowMakeErrCB = box("Show reconstruction error message box");
    AutoMakeAllCB = box("Make all presentations automatically");
    ScreenResPrintCB = box("Screen proportional printing");
    CopyChartAsBitmapCB = box("Copy charts to clipboard as bitmap");

    auto* buttons = new QDialogButtonBox(this);
    OKBtn = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    CancelBtn = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    HelpBtn = buttons->addButton(QStringLiteral("&Help"), QDialogButtonBox::HelpRole);
    OKBtn->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Help does not close the dialog; it only asks the installed help handler for this dialog's
    // topic.
    connect(HelpBtn, &QPushButton::clicked, this, &TEnvPrefsDlg::HelpBtnClick);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addWidget(buttons);
    // The dialog takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Only sets the boxes; nothing goes back to the caller until Flags is read.
void TEnvPrefsDlg::SetFlags(const TEnvFlags& f)
{
    CreateBackupCB->setChecked(f.CreateBackup);
    QueryRenameCB->setChecked(f.QueryRename);
    ShowMakeErrCB->setChecked(f.ShowMakeErrorDlg);
    AutoMakeAllCB->setChecked(f.AutoMakeAll);
    ScreenResPrintCB->setChecked(f.ScreenResPrint);
    CopyChartAsBitmapCB->setChecked(f.CopyChartAsBitmap);
}

TEnvFlags TEnvPrefsDlg::Flags() const
{
    TEnvFlags f;
    f.CreateBackup = CreateBackupCB->isChecked();
    f.QueryRename = QueryRenameCB->isChecked();
    f.ShowMakeErrorDlg = ShowMakeErrCB->isChecked();
    f.AutoMakeAll = AutoMakeAllCB->isChecked();
    f.ScreenResPrint = ScreenResPrintCB->isChecked();
    f.CopyChartAsBitmap = CopyChartAsBitmapCB->isChecked();
    return f;
}

bool TEnvPrefsDlg::Execute(TEnvFlags& flags)
{
    SetFlags(flags);
    // Each run starts as rejected, so closing the window leaves the flags untouched.
    setResult(Rejected);
    if (exec() != Accepted) return false;
    flags = Flags();
    return true;
}

// Does nothing when no help handler is installed.
void TEnvPrefsDlg::HelpBtnClick() { ShowHelpContext(HelpTopicEnvPrefs); }
