#include "AboutBox.h"

#include "ProjectRCVersion.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TAboutBox* AboutBox = nullptr;

namespace {
QFrame* Panel(QWidget* parent, const QColor& colour)
{
    auto* panel = new QFrame(parent);
    // Without autofill, the Window colour set below would not be painted behind the panel's
    // children.
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, colour);
    panel->setPalette(pal);
    return panel;
}

QLabel* CentredLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignCenter);
    return l;
}
}  // namespace

TAboutBox::TAboutBox(QWidget* parent, const ProjectRCVersion* version) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));

    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* frameLayout = new QVBoxLayout(frame);

    ProgramIcon = new QLabel(frame);
    ProgramIcon->setFixedSize(32, 32);
    // The window icon is scaled into a fixed box of 32 by 32 pixels.
    ProgramIcon->setScaledContents(true);
    auto* iconRow = new QHBoxLayout;
    iconRow->addStretch();
    iconRow->addWidget(ProgramIcon);
    iconRow->addStretch();
    frameLayout->addLayout(iconRow);

    QFrame* white = Panel(frame, Qt::white);
    auto* whiteLayout = new QVBoxLayout(white);
    ProductName = CentredLabel(QStringLiteral("Name"), white);
    QFont big = ProductName->font();
    big.setBold(true);
    big.setPixelSize(24);
    ProductName->setFont(big);
    Version = CentredLabel(QStringLiteral("Version: "), white);
    QFont bold = Version->font();
    bold.setBold(true);
    Version->setFont(bold);
    // The text colour is fixed for each panel, so the labels stay readable on the fixed
    // backgrounds whatever the palette.
    for (QLabel* l : {ProductName, Version}) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        l->setPalette(pal);
        whiteLayout->addWidget(l);
    }
    frameLayout->addWidget(white);

    QFrame* teal = Panel(frame, QColor(0, 128, 128));
    auto* tealLayout = new QVBoxLayout(teal);
    Copyright = CentredLabel(QStringLiteral("Copyright"), teal);
    Comments = CentredLabel(QStringLiteral("Comments"), teal);
    Comments->setWordWrap(true);
    for (QLabel* l : {Copyright, Comments}) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        l->setPalette(pal);
        tealLayout->addWidget(l);
    }
    frameLayout->addWidget(teal);

    auto* buttons = new QDialogButtonBox(this);
    OKBtn = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    OKBtn->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addWidget(buttons);
    // The dialog takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    if (version) {
        FormCreate(*version);
    } else {
        // Without a given record, a default-constructed one is read instead; it lives only for
        // this call.
        ProjectRCVersion own;
        FormCreate(own);
    }
}

void TAboutBox::FormCreate(const ProjectRCVersion& version)
{
    // Appends to the current title, so each further call appends the name again.
    setWindowTitle(windowTitle() + QLatin1Char(' ') + QGuiApplication::applicationDisplayName());
    ProgramIcon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    // Without a version record every label keeps its design text.
    if (!version.HasData()) return;
    const char* name = nullptr;
    const char* productVersion = nullptr;
    const char* fileVersion = nullptr;
    // The name and version labels change only when all three strings are found; the file version,
    // not the product version, is shown after the design text.
    if (version.GetProductName(name) && version.GetProductVersion(productVersion) &&
        version.GetFileVersion(fileVersion)) {
        ProductName->setText(QString::fromUtf8(name));
        Version->setText(Version->text() + QLatin1Char(' ') + QString::fromUtf8(fileVersion));
    }
    const char* legal = nullptr;
    // Without a legal notice, the design text stays.
    if (version.GetLegalCopyright(legal)) Copyright->setText(QString::fromUtf8(legal));
    const char* special = nullptr;
    // Unlike the other labels, Comments is emptied rather than left with its design text when
    // there is no special-build string.
    Comments->setText(version.GetSpecialBuild(special) ? QString::fromUtf8(special) : QString());
}
