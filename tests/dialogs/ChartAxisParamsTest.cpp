#include "ChartAxisParams.h"

#include "DialogTestUtil.h"
#include "Dialogs.h"
#include "KNumInput.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

TEST(ChartAxisParams, RoundTripThroughAChartAxis)
{
    TChart chart;
    TChartAxis* left = chart.LeftAxis();

    TAxisParams manual{-2, 5, 0.5, false};
    SetAxisParams(left, manual);
    TAxisParams back;
    GetAxisParams(left, back);
    EXPECT_FALSE(back.automatic);
    EXPECT_EQ(back.minimum, -2);
    EXPECT_EQ(back.maximum, 5);
    EXPECT_EQ(back.increment, 0.5);
    EXPECT_TRUE(left->IsManualRange());

    // An automatic record keeps its increment on the axis.
    SetAxisParams(left, TAxisParams{0, 0, 2, true});
    EXPECT_TRUE(left->Automatic());
    EXPECT_TRUE(left->AutomaticMinimum());
    EXPECT_TRUE(left->AutomaticMaximum());
    EXPECT_EQ(left->Increment(), 2);

    // Null axes are ignored.
    TAxisParams untouched{1, 2, 3, false};
    GetAxisParams(static_cast<TChartAxis*>(nullptr), untouched);
    SetAxisParams(static_cast<TChartAxis*>(nullptr), untouched);
    EXPECT_EQ(untouched.minimum, 1);
}

TEST(ChartAxisParams, DialogOnAnAutomaticAxis)
{
    TAxisParamsDlg dlg;
    AxisParamsDlg = &dlg;
    TChart chart;
    TChartAxis* bottom = chart.BottomAxis();
    SetAxisParams(bottom, TAxisParams{0, 0, 4, true});

    bool autoShown = false;
    WhenShown(&dlg, [&] {
        autoShown = dlg.AutoCbx->isChecked();
        dlg.OKBtn->click();
    });
    EXPECT_TRUE(UserSelectAxisParams(bottom, QStringLiteral("Bottom axis scale")));
    EXPECT_TRUE(autoShown);
    EXPECT_TRUE(bottom->Automatic());
    EXPECT_EQ(bottom->Increment(), 0);

    WhenShown(&dlg, [&] {
        dlg.MinValueNI->selectAll();
        QTest::keyClicks(dlg.MinValueNI, QStringLiteral("370"));
        dlg.MaxValueNI->selectAll();
        QTest::keyClicks(dlg.MaxValueNI, QStringLiteral("380"));
        dlg.OKBtn->click();
    });
    EXPECT_TRUE(UserSelectAxisParams(bottom, QStringLiteral("Bottom axis scale")));
    AxisParamsDlg = nullptr;
    EXPECT_FALSE(bottom->Automatic());
    EXPECT_EQ(bottom->Minimum(), 370);
    EXPECT_EQ(bottom->Maximum(), 380);
}

// A manual scale is taken as typed or told: a number written with a decimal comma is a format
// error, the dialog stays open with the text for mending, and the axis changes only when OK takes
// numbers it can read.
TEST(ChartAxisParams, AFieldItCannotReadIsToldAndTheDialogStaysOpen)
{
    ScriptedDialogs dialogs;
    TAxisParamsDlg dlg;
    AxisParamsDlg = &dlg;
    TChart chart;
    TChartAxis* bottom = chart.BottomAxis();
    SetAxisParams(bottom, TAxisParams{300, 400, 0, false});

    bool stayedOpen = false;
    WhenShown(&dlg, [&] {
        TypeInto(dlg.MaxValueNI, QStringLiteral("350,5"));
        dialogs.answers.push_back(mrNo);  // keep the text
        dlg.OKBtn->click();
        stayedOpen = dlg.isVisible();
        EXPECT_EQ(dlg.MaxValueNI->text(), QStringLiteral("350,5"));
        TypeInto(dlg.MaxValueNI, QStringLiteral("350.5"));
        dlg.OKBtn->click();
    });
    EXPECT_TRUE(UserSelectAxisParams(bottom, QStringLiteral("Bottom axis scale")));
    AxisParamsDlg = nullptr;
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("&Maximum:\nInvalid input format of a number.\nRevert to previous value?"));
    EXPECT_EQ(bottom->Maximum(), 350.5);
    EXPECT_EQ(bottom->Minimum(), 300);

    // An automatic axis takes nothing from the fields: OK asks nothing of them.
    AxisParamsDlg = &dlg;
    WhenShown(&dlg, [&] {
        TypeInto(dlg.MaxValueNI, QStringLiteral("350,5"));
        dlg.AutoCbx->setChecked(true);
        dlg.OKBtn->click();
    });
    EXPECT_TRUE(UserSelectAxisParams(bottom, QStringLiteral("Bottom axis scale")));
    AxisParamsDlg = nullptr;
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(bottom->Automatic());
}
