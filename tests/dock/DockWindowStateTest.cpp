#include "DockWindowState.h"

#include "IniFile.h"
#include "SafeFile.h"

#include <QDockWidget>
#include <QMainWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A tool window in a dock widget of a main window, with the state following it.
struct DockedWindow {
    QMainWindow main;
    QDockWidget* dock = new QDockWidget(&main);
    QWidget* window = new QWidget;
    TDockWindowState state;
    int closedWhileDocked = 0, shown = 0, docked = 0;

    DockedWindow()
    {
        state.Follow(window);
        state.ClosedWhileDocked = [this] { ++closedWhileDocked; };
        state.Shown = [this] { ++shown; };
        state.Docked = [this] { ++docked; };
        main.addDockWidget(Qt::LeftDockWidgetArea, dock);
        dock->setWidget(window);
        main.show();
    }
};

TEST(DockWindowState, FollowsTheDockWidgetThatHoldsTheWindow)
{
    DockedWindow w;
    EXPECT_EQ(w.state.Dock, w.dock);
    EXPECT_EQ(w.docked, 1);

    // Put into another dock widget, the window takes the state along; the old one is not heard.
    auto* other = new QDockWidget(&w.main);
    w.main.addDockWidget(Qt::RightDockWidgetArea, other);
    other->setWidget(w.window);
    EXPECT_EQ(w.state.Dock, other);
    EXPECT_EQ(w.docked, 2);
    w.dock->setFloating(false);
    w.dock->close();
    EXPECT_EQ(w.closedWhileDocked, 0);
    other->close();
    EXPECT_EQ(w.closedWhileDocked, 1);
}

TEST(DockWindowState, TracksTheFloatingPlaceAndHearsClosingAndShowing)
{
    DockedWindow w;
    w.dock->setFloating(true);
    w.dock->resize(333, 222);
    w.dock->move(40, 50);
    EXPECT_EQ(w.state.UndockedSize, QSize(333, 222));
    EXPECT_EQ(w.state.UndockedPos, w.dock->pos());

    // Closing a floating window is no closing of a dock panel.
    w.dock->close();
    EXPECT_EQ(w.closedWhileDocked, 0);
    const int shownBefore = w.shown;
    w.dock->show();
    EXPECT_EQ(w.shown, shownBefore + 1);

    w.dock->setFloating(false);
    w.dock->close();
    EXPECT_EQ(w.closedWhileDocked, 1);

    // The undocked place and size survive the profile while the window is docked.
    QTemporaryDir dir;
    TIniFile profile(dir.filePath("p.ini").toStdString());
    w.state.Save(profile, "Tool", true);
    EXPECT_EQ(profile.ReadInteger("Tool", "UndockWidth", -1), 333);
    EXPECT_EQ(profile.ReadInteger("Tool", "UndockHeight", -1), 222);
    EXPECT_EQ(profile.ReadInteger("Tool", "Left", -1), w.state.UndockedPos.x());
}

// A second instance of the program stores its own place of the tool window while this one runs:
// this one's save stores only what changed here, the rest of the other's place stays.
TEST(DockWindowState, ASaveStoresOnlyWhatChangedInThisInstance)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("p.ini").toStdString();
    TIniFile profile(path);
    ASSERT_TRUE(WriteFileAtomically(path, "[Tool]\nWindowState=0\nVisible=1\nLeft=40\nTop=50\nWidth=333\n"
                                          "Height=222\nUndockWidth=333\nUndockHeight=222\n"));
    DockedWindow w;
    EXPECT_TRUE(w.state.Load(profile, "Tool"));
    ASSERT_EQ(w.state.UndockedSize, QSize(333, 222));
    {
        TIniFile other(path);
        ASSERT_TRUE(other.WriteString("Tool", "Top", "77"));
        ASSERT_TRUE(other.WriteString("Tool", "Visible", "0"));
    }
    w.state.UndockedSize = QSize(300, 222);  // this one's user made the floating window narrower
    w.state.Save(profile, "Tool", true);
    const TIniFile reader(path);
    EXPECT_EQ(reader.ReadString("Tool", "Top", ""), "77");
    EXPECT_EQ(reader.ReadString("Tool", "Visible", ""), "0");
    EXPECT_EQ(reader.ReadString("Tool", "Width", ""), "300");
    EXPECT_EQ(reader.ReadString("Tool", "UndockWidth", ""), "300");
    EXPECT_EQ(reader.ReadString("Tool", "Height", ""), "222");
}

} // namespace
