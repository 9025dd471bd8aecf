// A callback armed with NextTurn that fails ends its test, closing what the test opened, instead of
// leaving a dialog to wait for a click until CTest's time-out. A test that fails on purpose cannot
// run among the others: each case runs as a test of its own, in a child process of this program,
// which must end by itself with the failure.
#include "NextTurn.h"
#include "Waiting.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

namespace {

// Set in the child process: the number of the case it runs.
const char* const kCaseVariable = "MORVA_NEXTTURN_FAILING_CASE";

const struct {
    const char* what;
    std::function<void()> run;  // the code under test, with a callback that fails
} kCases[] = {
    {"an assertion returns from the callback of a modal dialog",
     [] {
         QDialog dialog;
         const NextTurn whenShown([] { ASSERT_TRUE(false) << "failed on purpose"; });
         dialog.exec();
     }},
    {"a failed expectation, and the callback leaves the message box open",
     [] {
         QMessageBox box(QMessageBox::Question, "Morva", "Replace it?", QMessageBox::Yes | QMessageBox::No);
         const NextTurn whenShown([] { EXPECT_TRUE(false) << "failed on purpose"; });
         box.exec();
     }},
    {"an assertion returns from the callback of a popup menu",
     [] {
         QMenu menu;
         menu.addAction("Add");
         const NextTurn whenShown([] { ASSERT_TRUE(false) << "failed on purpose"; });
         menu.exec(QPoint(20, 20));
     }},
    {"the program answers the closed dialog with a box",
     [] {
         QDialog dialog;
         const NextTurn whenShown([] { ASSERT_TRUE(false) << "failed on purpose"; });
         if (dialog.exec() == QDialog::Rejected)
             QMessageBox::question(nullptr, "Morva", "Discard the changes?", QMessageBox::Yes | QMessageBox::No);
     }},
    {"a dialog opened from the callback of another one fails its own callback",
     [] {
         QDialog outer;
         const NextTurn whenShown([&] {
             QDialog inner(&outer);
             const NextTurn whenInnerShown([] { ASSERT_TRUE(false) << "failed on purpose"; });
             inner.exec();
         });
         outer.exec();
     }},
};

TEST(NextTurn, AFailingCallbackEndsItsTestClosingWhatItOpened)
{
    if (const char* chosen = std::getenv(kCaseVariable)) {
        kCases[std::atoi(chosen)].run();
        std::cout << "the code under test went on" << std::endl;
        return;
    }
    const std::string self = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                             std::string(".") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(kCases[i].what);
        QProcess child;  // killed, should it still run, when it goes
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kCaseVariable, QString::number(i));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromStdString("--gtest_filter=" + self)});
        ASSERT_TRUE(child.waitForStarted());
        const int deadline = static_cast<int>(std::chrono::milliseconds(waiting::kDeadline).count());
        ASSERT_TRUE(child.waitForFinished(deadline)) << "still waiting for a click after its callback failed";
        const std::string output = child.readAll().toStdString();
        // Its own failure, and nothing else: a report of the sanitizers ends a run otherwise.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
        EXPECT_EQ(child.exitCode(), 1) << output;
        EXPECT_NE(output.find("failed on purpose"), std::string::npos) << output;
        EXPECT_NE(output.find("the code under test went on"), std::string::npos) << output;
        EXPECT_NE(output.find("[  FAILED  ] " + self), std::string::npos) << output;
    }
}

// A callback that passes leaves the dialog to the test: only a failure closes what is open.
TEST(NextTurn, APassingCallbackLeavesTheDialogToTheTest)
{
    QDialog dialog;
    int turns = 0;
    const NextTurn whenShown([&] {
        ++turns;
        // Closed a turn later, by the test's own hand.
        QTimer::singleShot(0, &dialog, [&] {
            EXPECT_TRUE(dialog.isVisible());
            dialog.accept();
        });
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(turns, 1);
}

} // namespace
