#pragma once
#include <QMainWindow>
#include <QTextBrowser>

#include "HelpTopics.h"
#include "WindowPlace.h"

class QAction;
class QToolBar;

// The page view of the help window. A page that is not there becomes a short notice in its place,
// so that a help folder with missing pages never leaves the window blank.
class THelpBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit THelpBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
};

// The notice that stands in for a page that cannot be read.
QString MissingHelpPageHtml(const QString& path);

// The help window: the pages of the help folder in a browser with Contents, Back and Forward.
class THelpWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit THelpWindow(QWidget* parent = nullptr);

    // Shows a page of the help folder at an anchor (empty: at its top) and brings the window forward.
    void ShowTarget(const HelpTarget& target);
    void ShowContents() { ShowTarget({HelpContentsPage, {}}); }

    THelpBrowser* Browser() const { return Browser_; }
    QAction* ContentsAction() const { return ContentsAction_; }
    QAction* BackAction() const { return BackAction_; }
    QAction* ForwardAction() const { return ForwardAction_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Present();
    void UpdateTitle();

    THelpBrowser* Browser_;
    QToolBar* ToolBar_;
    QAction* ContentsAction_;
    QAction* BackAction_;
    QAction* ForwardAction_;
    // Its first opening lies over the client area of the main window it is asked for from.
    TWindowPlace place_;
};
