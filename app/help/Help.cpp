#include "Help.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

#include "HelpContext.h"
#include "HelpTopics.h"
#include "HelpWindow.h"

namespace {
QPointer<THelpWindow>& Window()
{
    static QPointer<THelpWindow> window;
    return window;
}

THelpWindow* TheWindow()
{
    if (!Window()) Window() = new THelpWindow;
    return Window();
}
}  // namespace

void ShowHelpContents() { TheWindow()->ShowContents(); }

void ShowHelpOnHelp() { TheWindow()->ShowTarget({HelpOnHelpPage, {}}); }

void ShowHelpTopic(int topic)
{
    // The map is read at each request: it is a few lines, and a request is a click of the user.
    THelpTopicMap map;
    map.Load(QDir(HelpDirectory()).absoluteFilePath(HelpContextMapFile));
    if (const HelpTarget* target = map.Find(topic))
        TheWindow()->ShowTarget(*target);
    else
        ShowHelpContents();
}

void InstallHelpHandler()
{
    SetHelpContextHandler([](int topic) { ShowHelpTopic(topic); });
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { ReleaseHelpWindow(); });
}

THelpWindow* HelpWindowIfOpen() { return Window(); }

void ReleaseHelpWindow() { delete Window().data(); }
