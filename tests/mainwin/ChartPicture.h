#pragma once
// What the main window's result chart shows, taken bit for bit, and the round of File > Save As,
// File > New and File > Open that must bring it back.
#include "Chart.h"
#include "Dialogs.h"
#include "MainForm.h"
#include "ResultChart.h"

#include <QAction>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Every series' points, the title and the FWHM mark with its label.
struct ChartPicture {
    QStringList title;
    std::vector<std::vector<double>> x, y;
    std::string fwhm;
    double lower = 0, upper = 0;
};

inline ChartPicture Picture(const TMainForm& form)
{
    ChartPicture p;
    const TChart* chart = form.Chart1;
    p.title = chart->TitleLines();
    for (int i = 0; i < chart->SeriesCount(); ++i) {
        const TChartSeries* s = chart->Series(i);
        p.x.push_back(s->Active() ? s->XValues() : std::vector<double>{});
        p.y.push_back(s->Active() ? s->YValues() : std::vector<double>{});
    }
    const FwhmMark& m = form.ResultChart->Shown().fwhm;
    if (m.valid) {
        p.fwhm = m.Label();
        p.lower = m.lower;
        p.upper = m.upper;
    }
    return p;
}

inline bool SameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

inline void ExpectSamePicture(const ChartPicture& shown, const ChartPicture& again)
{
    EXPECT_EQ(again.title, shown.title);
    EXPECT_EQ(again.fwhm, shown.fwhm);
    EXPECT_TRUE(std::memcmp(&again.lower, &shown.lower, sizeof(double)) == 0) << again.lower << " " << shown.lower;
    EXPECT_TRUE(std::memcmp(&again.upper, &shown.upper, sizeof(double)) == 0) << again.upper << " " << shown.upper;
    ASSERT_EQ(again.x.size(), shown.x.size());
    for (size_t i = 0; i < shown.x.size(); ++i) {
        EXPECT_TRUE(SameBits(again.x[i], shown.x[i])) << "series " << i << " x";
        EXPECT_TRUE(SameBits(again.y[i], shown.y[i])) << "series " << i << " y";
    }
}

// File > Save As to `project`, File > New (the chart empties), File > Open of the project: the
// chart shows again, point for point, what it showed once the project was saved.
inline void ExpectSavedPictureReopens(TMainForm& form, ScriptedDialogs& dialogs, const QString& project)
{
    const auto command = [&form](const char* action) {
        form.UpdateActions();
        ASSERT_TRUE(form.Action(action)->isEnabled()) << action;
        form.Action(action)->trigger();
    };
    dialogs.shown.clear();
    dialogs.fileAnswers.push_back({project});
    ASSERT_NO_FATAL_FAILURE(command("FileSaveAsAction"));
    ASSERT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    ASSERT_EQ(form.ProjectFileName(), project);
    ASSERT_TRUE(form.ChartHasData());
    const ChartPicture shown = Picture(form);
    ASSERT_FALSE(shown.fwhm.empty());

    ASSERT_NO_FATAL_FAILURE(command("FileNewAction"));
    ASSERT_FALSE(form.ChartHasData());
    dialogs.fileAnswers.push_back({project});
    ASSERT_NO_FATAL_FAILURE(command("FileOpenAction"));
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    EXPECT_EQ(form.ProjectFileName(), project);
    ExpectSamePicture(shown, Picture(form));
}
