/*
 * Checks the Help buttons of two preference dialogs against the help window. Each case installs
 * the help handler first and releases the window after, so no window carries over between cases. A
 * click on Help should leave the help window showing a page and anchor, which `Shown` returns as a
 * short string. The environment case also checks that the help window comes up over a waiting
 * modal dialog. The reconstruction case checks that the anchor follows whichever tab is in front.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>

#include "EnvPrefsDlg.h"
#include "Help.h"
#include "HelpContext.h"
#include "HelpTopics.h"
#include "HelpWindow.h"
#include "ReconsPrefsDlg.h"
#include "fme.h"

// The Help buttons of the program's dialogs, answered by the help window once it is installed.

namespace {

class HelpButtonsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetHelpDirectory({});
        InstallHelpHandler();
    }
    void TearDown() override
    {
        ReleaseHelpWindow();
        SetHelpContextHandler({});
    }
    // Empty when no help window is open or it is hidden. Otherwise it is the page's file name and
    // fragment: a source ending in envprefs.html with fragment envprefs gives
    // "envprefs.html#envprefs".
    static QString Shown()
    {
        THelpWindow* window = HelpWindowIfOpen();
        if (!window || !window->isVisible()) return {};
        const QUrl source = window->Browser()->source();
        return source.fileName() + "#" + source.fragment();
    }
};

}  // namespace

TEST_F(HelpButtonsTest, EnvironmentPreferencesHelpComesUpOverTheWaitingDialog)
{
    TEnvPrefsDlg dlg;
    // Application-modal, so the help window must come up over a dialog that blocks the others.
    dlg.setWindowModality(Qt::ApplicationModal);
    dlg.show();
    QApplication::processEvents();
    dlg.HelpBtn->click();
    EXPECT_EQ(Shown(), "envprefs.html#envprefs");
    EXPECT_EQ(QApplication::activeModalWidget(), HelpWindowIfOpen());
    HelpWindowIfOpen()->close();
    dlg.close();
}

TEST_F(HelpButtonsTest, ReconstructionPreferencesHelpFollowsThePageInFront)
{
    fme_init();
    fme_reset();
    {
        TReconsPrefsDlg dlg;
        TReconsPrefsDlg::Hooks hooks;
        hooks.ComputeShear = [] { return false; };
        hooks.ComputeDelay = [] { return false; };
        hooks.Recompute = [] {};
        hooks.MarkProjectModified = [] {};
        dlg.SetHooks(hooks);
        dlg.SetEngineeringMode(true);
        dlg.show();
        QApplication::processEvents();
        const std::pair<QWidget*, const char*> pages[] = {{dlg.AnalysisPage, "reconsprefs.html#analysis"},
                                                          {dlg.ProcessingPage, "reconsprefs.html#processing"},
                                                          {dlg.PresentationPage, "reconsprefs.html#presentation"},
                                                          {dlg.AdvancedPage, "reconsprefs.html#advanced"}};
        // Each page is brought to the front before Help is clicked, so the expected anchor must
        // follow the current tab.
        for (const auto& [page, shown] : pages) {
            dlg.PageControl1->setCurrentWidget(page);
            ASSERT_EQ(dlg.PageControl1->currentWidget(), page);
            dlg.HelpBtn->click();
            EXPECT_EQ(Shown(), shown);
        }
        dlg.close();
    }
    // Called after the block closes, so the dialog is destroyed before the engine is shut down.
    fme_done();
}
