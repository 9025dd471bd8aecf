#include "HelpWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QTextDocument>
#include <QToolBar>

namespace {
const QString BaseTitle = QStringLiteral("Morva Help");
}

QString MissingHelpPageHtml(const QString& path)
{
    const QFileInfo info(path);
    return QStringLiteral("<html><body><h2>Help page not found</h2>"
                          "<p>The help page %1 is not in the folder %2.</p>"
                          "<p>The help files may be missing from the program's installation.</p>"
                          "</body></html>")
        .arg(info.fileName().toHtmlEscaped(), QDir::toNativeSeparators(info.absolutePath()).toHtmlEscaped());
}

THelpBrowser::THelpBrowser(QWidget* parent) : QTextBrowser(parent)
{
    // Every link leads to another page of the help folder; nothing is handed to other programs.
    setOpenExternalLinks(false);
    setOpenLinks(true);
}

QVariant THelpBrowser::loadResource(int type, const QUrl& name)
{
    if (type == QTextDocument::HtmlResource && name.isLocalFile()) {
        QFile file(name.toLocalFile());
        if (!file.open(QIODevice::ReadOnly)) return MissingHelpPageHtml(name.toLocalFile());
        // The pages are UTF-8 whatever they declare.
        return QString::fromUtf8(file.readAll());
    }
    return QTextBrowser::loadResource(type, name);
}

THelpWindow::THelpWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(BaseTitle);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // An open help window must not keep the program running once the main window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);

    Browser_ = new THelpBrowser(this);
    Browser_->document()->setDocumentMargin(12);
    setCentralWidget(Browser_);

    QStyle* st = style();
    ContentsAction_ = new QAction(st->standardIcon(QStyle::SP_DirHomeIcon), QStringLiteral("&Contents"), this);
    ContentsAction_->setToolTip(QStringLiteral("Help contents"));
    BackAction_ = new QAction(st->standardIcon(QStyle::SP_ArrowBack), QStringLiteral("&Back"), this);
    BackAction_->setShortcut(QKeySequence::Back);
    BackAction_->setToolTip(QStringLiteral("Back to the previous page"));
    BackAction_->setEnabled(false);
    ForwardAction_ = new QAction(st->standardIcon(QStyle::SP_ArrowForward), QStringLiteral("&Forward"), this);
    ForwardAction_->setShortcut(QKeySequence::Forward);
    ForwardAction_->setToolTip(QStringLiteral("Forward to the next page"));
    ForwardAction_->setEnabled(false);

    ToolBar_ = addToolBar(QStringLiteral("Help"));
    ToolBar_->setObjectName(QStringLiteral("HelpNavigationBar"));
    ToolBar_->setMovable(false);
    ToolBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ToolBar_->addAction(ContentsAction_);
    ToolBar_->addAction(BackAction_);
    ToolBar_->addAction(ForwardAction_);

    connect(ContentsAction_, &QAction::triggered, this, [this] { ShowContents(); });
    connect(BackAction_, &QAction::triggered, Browser_, &QTextBrowser::backward);
    connect(ForwardAction_, &QAction::triggered, Browser_, &QTextBrowser::forward);
    connect(Browser_, &QTextBrowser::backwardAvailable, BackAction_, &QAction::setEnabled);
    connect(Browser_, &QTextBrowser::forwardAvailable, ForwardAction_, &QAction::setEnabled);
    connect(Browser_, &QTextBrowser::sourceChanged, this, [this] { UpdateTitle(); });

    resize(760, 620);
}

void THelpWindow::ShowTarget(const HelpTarget& target)
{
    QUrl url = QUrl::fromLocalFile(QDir(HelpDirectory()).absoluteFilePath(target.page));
    if (!target.anchor.isEmpty()) url.setFragment(target.anchor);
    Present();
    if (url == Browser_->source()) {
        // The same page at the same place: the browser would not move, so scroll back to the anchor.
        if (!target.anchor.isEmpty())
            Browser_->scrollToAnchor(target.anchor);
        else
            Browser_->verticalScrollBar()->setValue(0);
    } else {
        Browser_->setSource(url);
    }
    UpdateTitle();
}

void THelpWindow::Present()
{
    // Help asked for from a dialog that waits for an answer must be usable while that dialog runs,
    // so the window then becomes modal itself and comes up over it; from a window that stays on top
    // it stays on top too. Both are decided anew at every request.
    QWidget* asker = QApplication::activeModalWidget();
    if (asker == this) asker = nullptr;
    const bool modal = asker != nullptr;
    if (!asker) asker = QApplication::activeWindow();
    if (asker == this) asker = nullptr;
    const bool onTop = asker && asker->windowFlags().testFlag(Qt::WindowStaysOnTopHint);

    const Qt::WindowModality modality = modal ? Qt::ApplicationModal : Qt::NonModal;
    if (modality != windowModality() || onTop != windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        // Modality and window flags change only on a hidden window.
        hide();
        setWindowModality(modality);
        setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    }
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void THelpWindow::showEvent(QShowEvent* event)
{
    place_.Showing(*this, *event);
    QMainWindow::showEvent(event);
}

void THelpWindow::UpdateTitle()
{
    const QString page = Browser_->documentTitle().trimmed();
    setWindowTitle(page.isEmpty() ? BaseTitle : BaseTitle + QStringLiteral(" - ") + page);
}
