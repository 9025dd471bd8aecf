// A message box under a real window manager: the reconstruction preferences stay on top, and a box
// that their Apply brings up opens in front of them, also when the main window raises it and is the
// active window of the moment, as it is while the window manager has not yet given the focus back
// to the preferences after an earlier box closed.
#include "FramedDisplay.h"
#include "NextTurn.h"

#include "Dialogs.h"
#include "KNumInput.h"
#include "ReconsPrefsDlg.h"
#include "fme.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class MessageOwnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_FRAMED_DISPLAY();
        fme_init();
    }
    void TearDown() override
    {
        if (FramedDisplay::Missing().empty()) fme_done();
    }
};

} // namespace

TEST_F(MessageOwnerTest, ABoxThePreferencesApplyBringsUpOpensInFrontOfThem)
{
    QWidget mainWindow;
    mainWindow.setWindowTitle("Morva");
    mainWindow.setGeometry(100, 100, 800, 600);
    mainWindow.show();
    ASSERT_TRUE(FramedDisplay::WaitFor([&] { return FramedDisplay::Framed(mainWindow); }));

    // As the program wires them: the main window's parent, the main window's recompute telling
    // the engine's failure from the main window.
    TReconsPrefsDlg prefs(&mainWindow);
    TReconsPrefsDlg::Hooks hooks;
    hooks.ComputeShear = [] { return false; };
    hooks.ComputeDelay = [] { return false; };
    hooks.Recompute = [&] { ShowError("Undefined main spectrum.", &mainWindow); };
    prefs.SetHooks(hooks);
    prefs.show();
    ASSERT_TRUE(FramedDisplay::WaitFor([&] { return FramedDisplay::Framed(prefs); }));
    mainWindow.activateWindow();
    ASSERT_TRUE(FramedDisplay::WaitFor([&] { return QApplication::activeWindow() == &mainWindow; }));
    // The window manager opens the preferences over the middle of the main window, where a box of
    // the main window opens, and keeps them in front of it while the main window is active.
    ASSERT_TRUE(FramedDisplay::WaitFor([&] { return QApplication::topLevelAt(mainWindow.geometry().center()) == &prefs; }));

    bool boxSeen = false, boxInFront = false;
    QString boxText;
    const NextTurn whenShown([&] {
        QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        boxSeen = true;
        boxText = box->text();
        ASSERT_TRUE(FramedDisplay::WaitFor([&] { return box && FramedDisplay::Framed(*box); }));
        // In front: at its own middle the screen shows the box, not the preferences.
        boxInFront = FramedDisplay::WaitFor(
            [&] { return box && QApplication::topLevelAt(box->mapToGlobal(box->rect().center())) == box; });
        if (box) box->button(QMessageBox::Ok)->click();
    });
    prefs.PhaseTruncThreshNI->setText("0.3");
    emit prefs.PhaseTruncThreshNI->textEdited("0.3");
    prefs.ApplyBtn->click();
    EXPECT_TRUE(boxSeen);
    EXPECT_EQ(boxText, "Undefined main spectrum.");
    EXPECT_TRUE(boxInFront);
    EXPECT_DOUBLE_EQ(fme_get_trunc_level(), 0.3);
    prefs.hide();
}
