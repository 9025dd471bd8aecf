// The channel window: its chart, markers and mouse modes, its commands and their enabling rules,
// and the dialogs it opens (calibration setup, hot list, equalisation).
#include "AcqChannelWnd.h"
#include "CalibrationSetupDlg.h"
#include "CalibrationsListDlg.h"
#include "ChannelFixture.h"
#include "ChannelsList.h"
#include "FullDisk.h"
#include "IniFile.h"
#include "MarkerPropertiesDlg.h"
#include "Chart.h"
#include "SensitivityCurve.h"
#include "ReplaceQuestion.h"
#include "ResponseEQDlg.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

// Builds n samples rising evenly from 0 to top, so v[i] = top*i/(n-1); ramp(101, 100) gives each
// sample the value of its own index, and most tests below rely on that.
std::vector<double> ramp(int n, double top)
{
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = top * i / (n - 1);
    return v;
}

// Fixture for one channel window fed through a queued module: deliver() pushes a spectrum and
// refreshes, and data() gives access to the channel record behind the window.
class WindowTest : public ::testing::Test {
protected:
    WindowTest()
    {
        // The global channel list is set before the window is built, so the window's construction
        // can use it.
        ChannelsList = &channels;
        wnd = std::make_unique<TAcqChannelWnd>(&module, 0, "Simulator", skDevice);
        wnd->resize(659, 344);
        wnd->show();
    }
    // The window is destroyed first, while the global channel list still points at the fixture's
    // list; only then is the global cleared.
    ~WindowTest() override
    {
        wnd.reset();
        ChannelsList = nullptr;
    }
    // Queues a spectrum on the module, then asks the window to refresh with true so that it takes
    // the queued spectrum and redraws.
    void deliver(const std::vector<double>& y)
    {
        module.queue.push_back(y);
        wnd->Refresh(true);
    }
    TAcqChannel& data() { return wnd->Data(); }

    ScriptedDialogs dialogs;
    TChannelsList channels;
    QueueModule module;
    std::unique_ptr<TAcqChannelWnd> wnd;
};

TEST_F(WindowTest, DrawsTheSpectrumInRawPixelsWithRoomAboveAndBelow)
{
    // With ramp(101, 100) the sample at index i has the value i, so both its x in pixels and its y
    // equal i.
    deliver(ramp(101, 100));
    EXPECT_EQ(wnd->SpDataSeries->Count(), 101);
    EXPECT_EQ(wnd->SpDataSeries->XValue(100), 100);
    EXPECT_EQ(wnd->SpDataSeries->YValue(50), 50);
    EXPECT_EQ(wnd->Chart1->BottomAxis()->Title(), "Raw (pixels)");
    EXPECT_EQ(wnd->Chart1->LeftAxis()->Title(), "S (a.u.)");
    EXPECT_TRUE(wnd->Chart1->TitleVisible());
    wnd->Chart1->Prepare();
    // The data span 0..100 and get 5 units of room on each side, which is 5% of the 100-unit span.
    EXPECT_DOUBLE_EQ(wnd->Chart1->LeftAxis()->Minimum(), -5);
    EXPECT_DOUBLE_EQ(wnd->Chart1->LeftAxis()->Maximum(), 105);

    // Calibrated units: x from the record's axis (400 nm at the first sample).
    wnd->SetChartXUnits(2);
    // In wavelength units (2) the record's axis runs from 400 nm at index 0 to 760 nm at index
    // 100, 3.6 nm per sample, so index 50 sits at 400 + 50*3.6 = 580.
    EXPECT_DOUBLE_EQ(wnd->SpDataSeries->XValue(0), 400);
    EXPECT_DOUBLE_EQ(wnd->SpDataSeries->XValue(100), 760);
    EXPECT_EQ(wnd->Chart1->BottomAxis()->Title(), "Wavelength (nm)");
    // Both conversions are checked at 580 nm, in each direction between chart x and sample index.
    EXPECT_EQ(wnd->ChartXToIndex(580), 50);
    EXPECT_DOUBLE_EQ(wnd->IndexToChartX(50), 580);
}

TEST_F(WindowTest, NormalizationScalesByTheMaximumAndLeavesAnAllZeroSpectrumAlone)
{
    wnd->Action("NormalizationAction")->trigger();
    deliver(ramp(11, 40));
    // ramp(11, 40) climbs by 4 per sample up to 40, so after normalisation the last sample is
    // 40/40 = 1 and sample 5 is 20/40 = 0.5.
    EXPECT_DOUBLE_EQ(wnd->SpDataSeries->YValue(10), 1.0);
    EXPECT_DOUBLE_EQ(wnd->SpDataSeries->YValue(5), 0.5);
    // An all-zero spectrum has a maximum of 0; it is shown unscaled as zeros and is not divided.
    deliver(Filled(11, 0.0));
    EXPECT_EQ(wnd->SpDataSeries->YValue(10), 0.0);
}

TEST_F(WindowTest, SwitchingUnitsConvertsAManualRangeExceptToPixels)
{
    deliver(ramp(101, 100));
    wnd->SetChartXUnits(2);
    // A manual range of 600..700 nm is set, then the axis is switched to frequency (units 0).
    wnd->Chart1->BottomAxis()->SetMinMax(600, 700);
    wnd->SetChartXUnits(0);
    // Frequency is c/λ in THz, so a longer wavelength gives a lower frequency: the new minimum
    // comes from 700 nm and the new maximum from 600 nm.
    EXPECT_NEAR(wnd->Chart1->BottomAxis()->Minimum(), 299792458.0 / 700e-9 * 1e-12, 1e-9);
    EXPECT_NEAR(wnd->Chart1->BottomAxis()->Maximum(), 299792458.0 / 600e-9 * 1e-12, 1e-9);
    const double lo = wnd->Chart1->BottomAxis()->Minimum();
    // Switching to pixels (4) keeps the range as it stands and does not convert it.
    wnd->SetChartXUnits(4);
    EXPECT_DOUBLE_EQ(wnd->Chart1->BottomAxis()->Minimum(), lo);
}

TEST_F(WindowTest, NewMarkerNamesFillTheFirstGap)
{
    // With Marker0 and Marker2 present, the lowest free number is 1, so the new name fills the gap
    // and is not Marker3.
    data().Markers.Add(marker("Marker0", 1, 600));
    data().Markers.Add(marker("Marker2", 2, 600));
    EXPECT_EQ(wnd->NewMarkerName(), "Marker1");
}

TEST_F(WindowTest, MarkersAreFoundUnderTheMouseAndDraggedOnlyInsideTheData)
{
    deliver(ramp(101, 100));
    // This marker, passed false as its last argument, is the one the mouse must not find.
    data().Markers.Add(marker("Hidden", 30, 600, 2, false));
    data().Markers.Add(marker("M", 40, 600));
    wnd->Chart1->replot();
    // Screen x of sample 40, which is where marker "M" (index 1 in the list) is drawn after the
    // replot.
    const int px = static_cast<int>(std::lround(wnd->Chart1->BottomAxis()->CalcPosValue(40)));
    const int py = wnd->Chart1->PlotRect().center().y();
    // One pixel off the marker still hits it; three pixels off misses and gives -1.
    EXPECT_EQ(wnd->MarkerAtScreenX(px + 1), 1);
    EXPECT_EQ(wnd->MarkerAtScreenX(px + 3), -1);
    EXPECT_EQ(wnd->MarkerAtScreenX(static_cast<int>(std::lround(wnd->Chart1->BottomAxis()->CalcPosValue(30)))), -1);

    // Pressing on a marker starts a drag (mouse mode 2); releasing returns to mode 0 and moves the
    // marker to the sample under the pointer, 60.
    wnd->ChartMousePress(QPoint(px, py), Qt::LeftButton);
    EXPECT_EQ(wnd->MouseMode, 2);
    const int to = static_cast<int>(std::lround(wnd->Chart1->BottomAxis()->CalcPosValue(60)));
    wnd->ChartMouseMove(QPoint(to, py));
    wnd->ChartMouseRelease(QPoint(to, py), Qt::LeftButton);
    EXPECT_EQ(wnd->MouseMode, 0);
    EXPECT_EQ(data().Markers[1]->Position, 60);

    // Dragged beyond the last sample: it stays where it was.
    wnd->ChartMousePress(QPoint(to, py), Qt::LeftButton);
    const int outside = wnd->Chart1->PlotRect().right() - 1;
    // The axis is widened to 0..200 after the press, so the plot's right edge now maps to about
    // 200, well past the last sample at 100.
    wnd->Chart1->BottomAxis()->SetMinMax(0, 200);
    wnd->ChartMouseMove(QPoint(outside, py));
    wnd->ChartMouseRelease(QPoint(outside, py), Qt::LeftButton);
    // The move ends outside the data, so the release keeps the marker at 60.
    EXPECT_EQ(data().Markers[1]->Position, 60);
}

// The index under the mouse is the sample nearest to the chart's x, which the status bar shows:
// not the one below it, in pixels as in calibrated units (400 nm to 760 nm, 3.6 nm a sample).
TEST_F(WindowTest, TheIndexUnderTheMouseIsTheNearestSample)
{
    deliver(ramp(101, 100));
    // Each case gives units, chart x and expected index. Pixels: 21.547 and 21.4 round to 22 and
    // 21; 100.7 and -0.7 lie more than half a sample outside 0..100, so they give -1. Nanometres:
    // (583-400)/3.6 = 50.8 gives 51, and (581-400)/3.6 = 50.3 gives 50. The THz case is 583 nm
    // turned into frequency, so it also gives 51.
    const struct {
        int units;
        double x;
        int index;
    } cases[] = {
        {4, 21.547, 22}, {4, 21.4, 21}, {4, 0.3, 0}, {4, 99.6, 100}, {4, 100.7, -1}, {4, -0.7, -1},
        {2, 583.0, 51},  {2, 581.0, 50}, {2, 759.9, 100}, {0, 299792458.0 / 583.0e-9 * 1e-12, 51},
    };
    // Units are switched before every case, so each case's x is read in its own units.
    for (const auto& c : cases) {
        wnd->SetChartXUnits(c.units);
        EXPECT_EQ(wnd->ChartXToIndex(c.x), c.index) << c.units << " " << c.x;
    }
}

// A marker placed by a click goes where the status bar said the mouse was: 21.7 pixels is pixel 22.
TEST_F(WindowTest, AClickedMarkerGoesToTheNearestPixel)
{
    deliver(ramp(101, 100));
    wnd->Chart1->replot();
    TChartAxis* bottom = wnd->Chart1->BottomAxis();
    // The pointer is put on the integer pixel nearest to x = 21.7; the asserts below check that
    // this pixel still reads between 21.5 and 22.
    const QPoint at(static_cast<int>(std::lround(bottom->CalcPosValue(21.7))), wnd->Chart1->PlotRect().center().y());
    const double shown = bottom->CalcPosPoint(at.x());
    ASSERT_GT(shown, 21.5);
    ASSERT_LT(shown, 22.0);
    // Arms add-marker mode (1); the marker is placed on the following release.
    wnd->Action("MarkerAddAction")->trigger();
    ASSERT_EQ(wnd->MouseMode, 1);
    wnd->ChartMouseMove(at);
    EXPECT_TRUE(wnd->MousePositionText().startsWith("21.")) << wnd->MousePositionText().toStdString();
    bool answered = false;
    // The zero-delay timer fires inside the event loop of the modal properties dialog that the
    // release opens; it confirms with OK and records that the dialog was seen.
    QTimer::singleShot(0, wnd.get(), [&] {
        if (MarkerPropertiesDlg && MarkerPropertiesDlg->isVisible()) {
            answered = true;
            MarkerPropertiesDlg->OKBtn->click();
        }
    });
    // The release opens the dialog and returns only once the timer has closed it.
    wnd->ChartMouseRelease(at, Qt::LeftButton);
    EXPECT_TRUE(answered);
    ASSERT_EQ(data().Markers.Count(), 1);
    // The marker goes to the sample nearest the reading shown in the status bar, 22, and not to
    // the 21 below it.
    EXPECT_EQ(data().Markers[0]->Position, 22);
}

// "Marker Properties" opens over the channel window whose marker it edits, wherever on the screen
// that window stands: for a marker's "Properties..." and for a marker being added.
TEST_F(WindowTest, MarkerPropertiesOpenOverTheirChannelWindow)
{
    deliver(ramp(101, 100));
    data().Markers.Add(marker("M", 40, 600));
    // Each command opens the properties dialog in its own way: Properties works on picked marker
    // 0, while Add places a new marker at sample 60 through add mode and a click.
    const struct {
        const char* what;
        std::function<void()> open;
    } commands[] = {
        {"Properties", [&] {
             wnd->PickedMarker = 0;
             wnd->UpdateActions();
             wnd->Action("MarkerPropertiesAction")->trigger();
         }},
        {"Add", [&] {
             wnd->Chart1->replot();
             const QPoint atSample(static_cast<int>(std::lround(wnd->Chart1->BottomAxis()->CalcPosValue(60))),
                                   wnd->Chart1->PlotRect().center().y());
             wnd->UpdateActions();
             wnd->Action("MarkerAddAction")->trigger();
             wnd->ChartMouseMove(atSample);
             wnd->ChartMouseRelease(atSample, Qt::LeftButton);
         }},
    };
    // The window is tried near the screen's top-left corner and near its bottom-right; the 430x310
    // offset leaves room for the 420x300 window and its frame.
    const QRect screen = wnd->screen()->availableGeometry();
    wnd->resize(420, 300);
    for (const QPoint corner : {screen.topLeft(), screen.bottomRight() - QPoint(430, 310)}) {
        wnd->move(corner);
        QCoreApplication::processEvents();
        const QRect window = wnd->frameGeometry();
        for (const auto& c : commands) {
            QRect dialog;
            // Captures the dialog's frame while it is shown, then cancels it; an empty rectangle
            // means the dialog never appeared.
            QTimer::singleShot(0, wnd.get(), [&] {
                if (!MarkerPropertiesDlg || !MarkerPropertiesDlg->isVisible()) return;
                dialog = MarkerPropertiesDlg->frameGeometry();
                MarkerPropertiesDlg->CancelBtn->click();
            });
            c.open();
            ASSERT_FALSE(dialog.isNull()) << c.what;
            EXPECT_TRUE(window.contains(dialog)) << c.what << " at " << corner.x() << "," << corner.y();
            // The dialog must lie inside the window's frame and be centred on it to within 24
            // pixels, measured as a Manhattan distance.
            EXPECT_LE((dialog.center() - window.center()).manhattanLength(), 24) << c.what;
        }
    }
    // Both Add runs were cancelled, so only the marker added at the start is left.
    EXPECT_EQ(data().Markers.Count(), 1);  // both cancelled
}

TEST_F(WindowTest, MeasuringShowsPositionAndDistanceAndARightClickCancelsWithoutAMenu)
{
    deliver(ramp(101, 100));
    wnd->Chart1->replot();
    // A pixel a little to the right of the sample: the index under it is the sample's.
    auto at = [&](int index) {
        return QPoint(static_cast<int>(std::lround(wnd->Chart1->BottomAxis()->CalcPosValue(index + 0.3))),
                      wnd->Chart1->PlotRect().center().y());
    };
    wnd->Action("MeasurePositionAction")->trigger();
    EXPECT_EQ(wnd->MouseMode, 3);
    wnd->ChartMouseMove(at(20));
    EXPECT_EQ(wnd->CursorIndex, 20);
    EXPECT_TRUE(wnd->MousePositionText().contains(" pixels : ")) << wnd->MousePositionText().toStdString();
    wnd->ChartMouseRelease(at(20), Qt::LeftButton);
    // In measure-position mode (3) a left release reports the index and the value there; both are
    // 20 because each ramp sample equals its index.
    EXPECT_EQ(dialogs.lastText(), "Position is: 20 pixels\nValue is: 20");

    wnd->Action("MeasureDistanceAction")->trigger();
    wnd->ChartMouseMove(at(10));
    // In measure-distance mode the press fixes the start and switches to mode 5; the release at 35
    // reports 35 - 10 = 25 pixels.
    wnd->ChartMousePress(at(10), Qt::LeftButton);
    EXPECT_EQ(wnd->MouseMode, 5);
    wnd->ChartMouseMove(at(35));
    wnd->ChartMouseRelease(at(35), Qt::LeftButton);
    EXPECT_EQ(dialogs.lastText(), "Distance is: 25 pixels");

    wnd->Action("MeasurePositionAction")->trigger();
    // A right release while a measuring mode is armed returns to mode 0, and neither popup menu is
    // opened.
    wnd->ChartMouseRelease(at(20), Qt::RightButton);
    EXPECT_EQ(wnd->MouseMode, 0);
    EXPECT_FALSE(wnd->ChartPopupMenu->isVisible());
    EXPECT_FALSE(wnd->MarkerPopupMenu->isVisible());
}

TEST_F(WindowTest, PanningStaysInsideTheData)
{
    deliver(ramp(101, 100));
    TChartAxis* bottom = wnd->Chart1->BottomAxis();
    bottom->SetMinMax(20, 60);
    wnd->Chart1->replot();
    // perUnit is the number of screen pixels per data unit at the current zoom, so a drag of
    // n*perUnit pixels pans the axis by n units.
    const double perUnit = bottom->CalcPosValue(21) - bottom->CalcPosValue(20);
    const QPoint start = wnd->Chart1->PlotRect().center();
    // Sends raw Qt mouse events to the chart, with Shift held as the modifier; the release carries
    // no pressed buttons.
    auto send = [&](QEvent::Type type, QPoint at) {
        QMouseEvent e(type, at, wnd->Chart1->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(wnd->Chart1, &e);
    };
    send(QEvent::MouseButtonPress, start);
    // Dragging 10 units to the right shifts the view left, from 20..60 to 10..50.
    send(QEvent::MouseMove, start + QPoint(static_cast<int>(std::lround(10 * perUnit)), 0));
    EXPECT_NEAR(bottom->Minimum(), 10, 0.5);
    EXPECT_NEAR(bottom->Maximum(), 50, 0.5);
    // Twenty more to the right would start the range below the first sample: it stays.
    send(QEvent::MouseMove, start + QPoint(static_cast<int>(std::lround(30 * perUnit)), 0));
    EXPECT_NEAR(bottom->Minimum(), 10, 0.5);
    send(QEvent::MouseButtonRelease, start + QPoint(static_cast<int>(std::lround(30 * perUnit)), 0));
}

TEST(ChannelCommands, EnablingRulesFollowTheStateOfTheChannelAndTheLoop)
{
    // A baseline state with everything available: idle, with a module, data of 2048 elements and 5
    // channels. Each case changes a copy of it.
    TChannelCommandState idle;
    idle.module = idle.moduleEnabled = idle.canStart = idle.listCanStart = idle.canReset = idle.canSetup = true;
    idle.idle = true;
    idle.elements = 2048;
    idle.chartHasData = true;
    idle.channels = 5;
    struct Case {
        const char* what;
        std::function<void(TChannelCommandState&)> change;
        std::map<std::string, bool> expected;
    } cases[] = {
        {"idle, uncalibrated, no markers", [](TChannelCommandState&) {},
         {{"StartAction", true}, {"StopAction", false}, {"ResetAction", true}, {"CalibrationAction", true},
          {"CalibrStoreAction", false}, {"CalibrRemoveAction", false}, {"BaselineClearAction", false},
          {"MarkerAddAction", true}, {"MarkersShowAllAction", false}, {"MarkerPropertiesAction", false},
          {"MeasurePositionAction", true}, {"OtherChannelAction", true}}},
        {"calibrated with a baseline and markers",
         [](TChannelCommandState& s) {
             s.calibrated = s.baseline = true;
             s.markers = 2;
             s.pickedMarker = true;
         },
         {{"CalibrStoreAction", true}, {"CalibrRemoveAction", true}, {"BaselineClearAction", true},
          {"MarkersDeleteAllAction", true}, {"MarkerDeleteAction", true}}},
        {"running",
         [](TChannelCommandState& s) {
             s.idle = false;
             s.running = true;
             s.listCanStart = false;
             s.calibrated = true;
         },
         {{"StartAction", false}, {"AutorunAction", false}, {"StopAction", true}, {"ResetAction", false},
          {"SetupAction", false}, {"CalibrationAction", false}, {"CalibrStoreAction", false},
          {"BaselineAction", false}, {"EQSetupAction", false}, {"MarkerAddAction", false},
          {"MeasurePositionAction", false}, {"SetAccumCountAction", true}, {"BypassEQAction", true},
          {"SetupDelayCalibrAction", true}, {"CalibrHotListEditAction", true}}},
        {"no data yet",
         [](TChannelCommandState& s) {
             s.elements = 0;
             s.chartHasData = false;
         },
         {{"CalibrationAction", false}, {"CalibrLoadAction", false}, {"BaselineSetupAction", false},
          {"EqualizationAction", false}, {"MarkerAddAction", false}, {"ExportASCIIAction", false},
          {"PrintAction", false}, {"StartAction", true}}},
        {"module disabled, one channel",
         [](TChannelCommandState& s) {
             s.moduleEnabled = false;
             s.channels = 1;
         },
         {{"StartAction", false}, {"AutorunAction", false}, {"OtherChannelAction", false}}},
        {"a mouse mode armed",
         [](TChannelCommandState& s) {
             s.mouseMode = 3;
             s.markers = 1;
         },
         {{"MarkerAddAction", false}, {"MarkersToggleAction", false}, {"MeasureDistanceAction", false}}},
    };
    // Each case starts from a fresh copy of idle, so changes never carry over from one case to the
    // next, and only the actions a case lists are checked.
    for (const Case& c : cases) {
        TChannelCommandState s = idle;
        c.change(s);
        const auto rules = ChannelCommandRules(s);
        for (const auto& [name, enabled] : c.expected) {
            // Every listed action must be present in the rules map; a missing name fails here
            // before its value is compared.
            ASSERT_TRUE(rules.count(name)) << name;
            EXPECT_EQ(rules.at(name), enabled) << c.what << ": " << name;
        }
    }
}

TEST_F(WindowTest, CommandsAskAndActOnTheChannel)
{
    deliver(ramp(101, 100));
    // "Calibration..." without hot-list entries and markers opens the file dialog of "Load...".
    wnd->CalibrationActionExecute();
    ASSERT_EQ(dialogs.fileTitles.size(), 1u);
    EXPECT_EQ(dialogs.fileTitles[0], "Load calibration");

    // Installs a calibration so that the remove and store commands become enabled after
    // UpdateActions.
    ASSERT_TRUE(data().SetCalibration(1, 0, 3e14, 1e11, 0));
    data().Markers.Add(marker("M", 5, 600));
    wnd->UpdateActions();
    EXPECT_TRUE(wnd->Action("CalibrRemoveAction")->isEnabled());
    dialogs.answers = {mrYes};
    // Answered Yes, the removal sets CustomCalibration back to 0 but keeps the channel's markers.
    wnd->RemoveCalibration();
    EXPECT_EQ(data().CustomCalibration, 0);
    EXPECT_EQ(data().Markers.Count(), 1);
    EXPECT_EQ(dialogs.lastText(),
              "Calibration has been removed.\nThis will take effect only after\nthe next acquisition.");

    // Baseline set twice stores the spectrum before subtraction both times.
    dialogs.answers = {mrYes};
    // The first baseline is the current ramp, so index 50 stores 50 and the shown value there
    // drops to 50 - 50 = 0.
    wnd->SetupBaseline();
    ASSERT_EQ(data().GetBaseline().size(), 101u);
    EXPECT_DOUBLE_EQ(data().GetBaseline()[50], 50);
    EXPECT_DOUBLE_EQ(data().SpData.y[50], 0);
    dialogs.answers = {mrYes};
    // Taking the baseline again stores the spectrum before subtraction, 50 again, and not the 0
    // that is shown.
    wnd->SetupBaseline();
    EXPECT_DOUBLE_EQ(data().GetBaseline()[50], 50);

    dialogs.answers = {mrYes};
    // Answered Yes, clearing the baseline leaves it empty.
    wnd->ClearBaseline();
    EXPECT_TRUE(data().GetBaseline().empty());
}

// A name typed without its extension still asks before an existing file is replaced: No keeps the
// file and asks for another name, Yes writes it.
TEST_F(WindowTest, StoreAndExportAskBeforeReplacingAFileNamedWithoutItsExtension)
{
    deliver(ramp(101, 100));
    ASSERT_TRUE(data().SetCalibration(1, 0, 3e14, 1e11, 0));
    wnd->UpdateActions();
    QTemporaryDir dir;
    const struct {
        const char* extension;
        std::function<void()> run;
    } commands[] = {
        {"SCL", [&] { wnd->StoreCalibration(); }},
        {"DAT", [&] { wnd->Action("ExportASCIIAction")->trigger(); }},
    };
    // Both Store (SCL) and Export (DAT) are run with the base name "keep", typed without its
    // extension.
    for (const auto& c : commands) ExpectAskedBeforeReplacing(dialogs, dir.filePath("keep"), c.extension, c.run);
}

// "Export ASCII..." of a channel window tells an export it cannot write whole, with the system's
// reason, and leaves the good export of that name as it was.
TEST_F(WindowTest, AnExportItCannotWriteWholeIsToldAndLeavesTheFileAsItWas)
{
    deliver(ramp(101, 100));
    wnd->UpdateActions();
    QTemporaryDir dir;
    const QString name = dir.filePath("channel.dat");
    const auto bytes = [&] {
        std::ifstream f(name.toStdString(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    // Queues the file name for the next save dialog; the first export must succeed without showing
    // any message.
    dialogs.fileAnswers.push_back({name});
    wnd->Action("ExportASCIIAction")->trigger();
    ASSERT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    const std::string before = bytes();
    ASSERT_EQ(before.rfind("Source: " + wnd->windowTitle().toStdString() + "\n", 0), 0u) << before.substr(0, 60);
    dialogs.fileAnswers.push_back({name});
    {
        // Writes fail while the scope lasts, at the flush; the scope closes right after the second
        // export.
        const full_disk::FullDisk disk(full_disk::FullAt::Flush);
        wnd->Action("ExportASCIIAction")->trigger();
    }
    ASSERT_EQ(dialogs.shown.size(), 1u);
    // Exactly one message is shown, holding the path and the system's reason, and the file from
    // the first export stays byte for byte as it was.
    EXPECT_EQ(dialogs.shown[0].text, "File write error:\n" + name + "\nNo space left on device");
    EXPECT_EQ(bytes(), before);
}

// A window the user did not move comes back where it was: the place read back is the place
// written, frame for frame (the offscreen platform gives top-level windows a frame too).
TEST_F(WindowTest, PlaceSavedAndRestoredIsSavedAgainUnchanged)
{
    QTemporaryDir dir;
    TIniFile profile(dir.filePath("morva.ini").toStdString());
    const std::string section = data().GetTitle(false);
    wnd->move(40, 60);
    wnd->resize(700, 380);
    // Saving records left, top, width and height under the channel's title as its section.
    data().SaveProfile(&profile);
    const int saved[4] = {profile.ReadInteger(section, "Left", -1), profile.ReadInteger(section, "Top", -1),
                          profile.ReadInteger(section, "Width", -1), profile.ReadInteger(section, "Height", -1)};
    EXPECT_EQ(saved[0], 40);
    EXPECT_EQ(saved[1], 60);
    EXPECT_EQ(saved[2], 700);
    EXPECT_EQ(saved[3], 380);
    // Three rounds of move, load and save: if the frame were added each round the numbers would
    // drift, so every round must write back exactly the first save.
    for (int start = 0; start < 3; ++start) {
        wnd->move(300, 200);
        data().LoadProfile(&profile);
        EXPECT_EQ(wnd->pos(), QPoint(40, 60)) << start;
        EXPECT_EQ(wnd->size(), QSize(700, 380)) << start;
        data().SaveProfile(&profile);
        EXPECT_EQ(profile.ReadInteger(section, "Left", -1), saved[0]) << start;
        EXPECT_EQ(profile.ReadInteger(section, "Top", -1), saved[1]) << start;
        EXPECT_EQ(profile.ReadInteger(section, "Width", -1), saved[2]) << start;
        EXPECT_EQ(profile.ReadInteger(section, "Height", -1), saved[3]) << start;
    }
}

TEST_F(WindowTest, HotListEntryForAnotherElementCountInstallsItsCoefficientsAndMarkersAsStored)
{
    // The channel has 1024 samples while the hot-list entry below was stored for 2048.
    deliver(ramp(1024, 100));
    auto e = std::make_unique<VyrCalibrData>();
    e->CalibrName = "Wide";
    e->ChannelElements = 2048;
    e->CustomCalibration = 1;
    e->CalibrB0 = 3e14;
    e->CalibrB1 = 5e10;
    e->Markers.Add(marker("Far", 1500, 600));
    data().HotList.Add(std::move(e));

    // Answered No, the element count mismatch aborts the apply, and the channel stays
    // uncalibrated.
    dialogs.answers = {mrNo};
    EXPECT_FALSE(data().ApplyHotListEntry(*data().HotList.Entry(0)));
    EXPECT_EQ(dialogs.lastText(), "The number of channel elements in calibration is different\nfrom current! Continue?");
    EXPECT_EQ(data().CustomCalibration, 0);

    // Answered Yes, the entry's coefficients and markers are installed as stored; the marker stays
    // at 1500 even though it lies beyond this channel's 1024 samples.
    dialogs.answers = {mrYes};
    EXPECT_TRUE(data().ApplyHotListEntry(*data().HotList.Entry(0)));
    EXPECT_EQ(data().CalibrB1, 5e10);
    ASSERT_EQ(data().Markers.Count(), 1);
    EXPECT_EQ(data().Markers[0]->Position, 1500);

    // An entry without calibration is refused.
    VyrCalibrData none;
    none.ChannelElements = 1024;
    EXPECT_FALSE(data().ApplyHotListEntry(none));
    EXPECT_EQ(dialogs.lastText(), "Improper calibration coefficients.\nCannot setup calibration!");
}

// ---------------------------------------------------------------------------------------------
// Equalisation, bypass and baseline on the shown spectrum

TEST_F(ChannelTest, BypassAndNewCurvesOnABaselineSubtractedSpectrumUseOnlyTheCurrentFactors)
{
    KSpecSensData half;
    ASSERT_TRUE(half.SetPoints({1e14, 2e14, 3e14, 2e15}, {0.5, 0.5, 0.5, 0.5}));
    KSpecSensData quarter;
    ASSERT_TRUE(quarter.SetPoints({1e14, 2e14, 3e14, 2e15}, {0.25, 0.25, 0.25, 0.25}));
    // Maps names to the two flat curves, 0.5 and 0.25, and keeps the previous resolver so it can
    // be put back at the end.
    auto previous = TAcqChannel::SetSensitivityResolver([&](const std::string& n) -> const KSpecSensData* {
        return n == "half" ? &half : n == "quarter" ? &quarter : nullptr;
    });
    channel.EQNames = {"half"};
    // A flat sensitivity of 0.5 turns each raw 10 into 10/0.5 = 20.
    deliver(Filled(8, 10.0)); // equalised: 20
    ASSERT_DOUBLE_EQ(y()[3], 20.0);
    ASSERT_TRUE(channel.RecordBaseline()); // baseline 20, shown 0
    deliver(Filled(8, 12.0));              // 24 - 20
    ASSERT_DOUBLE_EQ(y()[3], 4.0);

    channel.SetBypass(true);
    // With bypass on, the raw 12 is shown less the stored baseline of 20: the baseline is not
    // taken out of equalisation again.
    EXPECT_DOUBLE_EQ(y()[3], 12.0 - 20.0);
    channel.SetBypass(false);
    EXPECT_DOUBLE_EQ(y()[3], 4.0);

    channel.ChangeEqualization({"quarter"});
    // Switching to the quarter curve rescales the current raw 12 to 12/0.25 = 48, while the
    // baseline stays 20, so 28 is shown; a new delivery gives the same value.
    EXPECT_DOUBLE_EQ(y()[3], 48.0 - 20.0);
    deliver(Filled(8, 12.0));
    EXPECT_DOUBLE_EQ(y()[3], 48.0 - 20.0);
    TAcqChannel::SetSensitivityResolver(previous);
}

TEST_F(ChannelTest, ChangingTheAccumulationCountDropsTheBaselineOnlyWhenItChanges)
{
    deliver(Filled(8, 3.0));
    // The baseline is recorded while the count is 5.
    channel.NAccumulations = 5;
    ASSERT_TRUE(channel.RecordBaseline());
    // Setting the same count returns false and keeps the baseline; a different count returns true
    // and drops it.
    EXPECT_FALSE(channel.SetAccumulationCount(5));
    EXPECT_FALSE(channel.GetBaseline().empty());
    EXPECT_TRUE(channel.SetAccumulationCount(6));
    EXPECT_TRUE(channel.GetBaseline().empty());
    EXPECT_EQ(channel.NAccumulations, 6);
}

// ---------------------------------------------------------------------------------------------
// Calibration setup dialog

class SetupDialogTest : public ::testing::Test {
protected:
    SetupDialogTest()
    {
        record.ChannelElements = 1024;
        record.Markers.Add(marker("A", 100, 500));
        record.Markers.Add(marker("B", 900, 700));
        record.Markers.Add(marker("Off", 500, 1000, 2, false));
        // Records each validation call as type, x type, B0, B1, B2, and answers with accept so the
        // tests can force a refusal.
        record.OnValidate = [this](int type, int xType, bool, double b0, double b1, double b2) {
            calls.push_back({double(type), double(xType), b0, b1, b2});
            return accept;
        };
    }
    ScriptedDialogs dialogs;
    VyrCalibrData record;
    TCalibrationSetupDlg dlg;
    std::vector<std::vector<double>> calls;
    bool accept = true;
};

TEST_F(SetupDialogTest, LinearFitToTheVisibleMarkersInWavelength)
{
    dlg.Bind(&record);
    EXPECT_FALSE(dlg.OKBtn->isEnabled());
    dlg.WavelengthRB->click();
    // Only A and B are visible, so two points are plotted; "Off" is left out.
    EXPECT_EQ(dlg.MarkerSeries->Count(), 2);
    EXPECT_TRUE(dlg.FitBtn->isEnabled());
    dlg.FitToMarkers();
    EXPECT_TRUE(dlg.Defined);
    // Linear in wavelength through A (100, 500 nm) and B (900, 700 nm): B1 = 200 nm / 800 = 0.25
    // nm = 2.5e-10 m per sample, B0 = 500 nm - 100*0.25 nm = 475 nm, which is the curve's value at
    // index 0.
    EXPECT_NEAR(dlg.B1, 2.5e-10, 1e-24);
    EXPECT_NEAR(dlg.B0, 4.75e-7, 1e-20);
    EXPECT_NEAR(dlg.CurveSeries->YValue(0), 475, 1e-9);
    EXPECT_EQ(dlg.Chart->LeftAxis()->Title(), "Wavelength (nm)");
    EXPECT_TRUE(dlg.OKBtn->isEnabled());

    // Accepting validates once, passing type 1 and x type 1 with the fitted coefficients.
    EXPECT_TRUE(dlg.FormCloseQuery(QDialog::Accepted));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][0], 1);
    EXPECT_EQ(calls[0][1], 1);
    EXPECT_EQ(calls[0][3], dlg.B1);

    // A new scale type leaves nothing to apply.
    dlg.FrequencyRB->click();
    EXPECT_FALSE(dlg.OKBtn->isEnabled());
}

TEST_F(SetupDialogTest, FrequencyFitIsLinearInFrequency)
{
    dlg.Bind(&record);
    dlg.FitToMarkers();
    const double fa = 299792458.0 / 500e-9, fb = 299792458.0 / 700e-9;
    // The fit is linear in frequency: the slope is the frequency difference between B and A over
    // 800 samples, and at sample 500, halfway between 100 and 900, the fit gives the mean of the
    // two frequencies.
    EXPECT_NEAR(dlg.B1, (fb - fa) / 800, 1);
    EXPECT_NEAR(dlg.B0 + 500 * dlg.B1, (fa + fb) / 2, 1e3);
    EXPECT_EQ(dlg.Chart->LeftAxis()->Title(), "Frequency (THz)");
}

TEST_F(SetupDialogTest, RefusalsAndDegenerateFitsAreReported)
{
    // Both visible markers sit at 100, so no line can pass through them and the fit fails.
    record.Markers[1]->Position = 100;
    dlg.Bind(&record);
    dlg.FitToMarkers();
    EXPECT_EQ(dialogs.lastText(), "Fitting failed!");
    EXPECT_FALSE(dlg.Defined);

    // Accepting with no defined function shows a message and does not call validation, though the
    // query still returns true.
    EXPECT_TRUE(dlg.FormCloseQuery(QDialog::Accepted));
    EXPECT_EQ(dialogs.lastText(), "Undefined calibration function.");
    EXPECT_TRUE(calls.empty());

    record.Markers[1]->Position = 900;
    dlg.Bind(&record);
    dlg.FitToMarkers();
    // After a good fit the validator refuses, so accepting is blocked with a message; Rejected
    // still closes.
    accept = false;
    EXPECT_FALSE(dlg.FormCloseQuery(QDialog::Accepted));
    EXPECT_TRUE(dialogs.lastText().startsWith("Illegal calibration!\nThe calibration function must satisfy"));
    EXPECT_TRUE(dlg.FormCloseQuery(QDialog::Rejected));
}

TEST_F(SetupDialogTest, BindingACalibratedRecordShowsItAndAnEmptyOneDetaches)
{
    record.CustomCalibration = 2;
    record.CalibrXType = 1;
    record.CalibrB0 = 4e-7;
    record.CalibrB1 = 3e-10;
    record.CalibrB2 = -1e-14;
    dlg.Bind(&record);
    EXPECT_TRUE(dlg.Wavelength());
    EXPECT_TRUE(dlg.Quadratic());
    EXPECT_TRUE(dlg.Defined);
    EXPECT_EQ(dlg.CurveSeries->Count(), 1024);
    // Quadratic needs three visible markers.
    EXPECT_FALSE(dlg.FitBtn->isEnabled());

    VyrCalibrData empty;
    // A record without calibration is not bound: Bound() gives null and both OK and Fit are
    // disabled.
    dlg.Bind(&empty);
    EXPECT_EQ(dlg.Bound(), nullptr);
    EXPECT_FALSE(dlg.OKBtn->isEnabled());
    EXPECT_FALSE(dlg.FitBtn->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// Hot list dialog

TEST(HotListDialog, AddCurrentCopiesTheCurrentRecordAndOffersARename)
{
    ScriptedDialogs dialogs;
    TCalibrationsList list;
    TCalibrationsListDlg dlg(&list);
    // Add stays disabled until the current record has a calibration; UpdateButtons has to be
    // called to re-check it.
    EXPECT_FALSE(dlg.AddBtn->isEnabled());
    list.Current.CalibrName = "Current";
    list.Current.ChannelElements = 10;
    list.Current.CustomCalibration = 1;
    dlg.UpdateButtons();
    EXPECT_TRUE(dlg.AddBtn->isEnabled());
    // Each AddCurrent appends a copy and offers a rename prefilled with the current name; no
    // answer is queued, so both copies keep "Current".
    dlg.AddCurrent();
    dlg.AddCurrent();
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Entry(0)->CalibrName, "Current");
    EXPECT_EQ(list.Entry(1)->CalibrName, "Current");
    ASSERT_EQ(dialogs.queries.size(), 2u);
    EXPECT_EQ(dialogs.queries[0].caption, "Rename Calibration");
    EXPECT_EQ(dialogs.queries[0].offered, "Current");

    // The queued answer renames entry 1 in the list and in the list box.
    dialogs.queryAnswers = {QString("Lamp")};
    dlg.RenameEntry(1);
    EXPECT_EQ(list.Entry(1)->CalibrName, "Lamp");
    EXPECT_EQ(dlg.ListBox1->item(1)->text(), "Lamp");

    dlg.ListBox1->setCurrentRow(0);
    // Answered Yes, deleting the selected row asks by name and removes entry 0; DeleteEntry then
    // removes the last remaining one.
    dialogs.answers = {mrYes};
    dlg.DeleteSelected();
    EXPECT_EQ(dialogs.lastText(), "Delete \"Current\"?");
    dlg.DeleteEntry(0);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(dlg.RenameBtn->isEnabled());
    EXPECT_FALSE(dlg.DeleteBtn->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// Equalisation dialog

class EQDialogTest : public ::testing::Test {
protected:
    EQDialogTest()
    {
        EXPECT_TRUE(wide.SetPoints({380e12, 500e12, 600e12, 760e12}, {1, 1, 1, 1}));
        EXPECT_TRUE(narrow.SetPoints({400e12, 500e12, 600e12, 700e12}, {1, 1, 1, 1}));
        // The dialog's shared catalog is saved and then replaced by three curves: 0 Default (with
        // no points), 1 Narrow (400..700 THz) and 2 Wide (380..760 THz).
        TSpecSensCatalog& c = TSpecResponseEQDlg::Catalog();
        saved = c;
        c.Count = [] { return 3; };
        c.Curve = [this](int i) -> const KSpecSensData* { return i == 0 ? &def : i == 1 ? &narrow : &wide; };
        c.CurveName = [](int i) { return std::string(i == 0 ? "Default" : i == 1 ? "Narrow" : "Wide"); };
    }
    // Puts back the catalog that was saved, so the fake curves do not reach other tests.
    ~EQDialogTest() override { TSpecResponseEQDlg::Catalog() = saved; }
    QStringList available() const
    {
        QStringList out;
        for (int i = 0; i < dlg.AvailableListBox->count(); ++i) out << dlg.AvailableListBox->item(i)->text();
        return out;
    }
    KSpecSensData def, wide, narrow;
    TSpecSensCatalog saved;
    TSpecResponseEQDlg dlg;
};

TEST_F(EQDialogTest, RangeFilterOffersCurvesCoveringAnUncalibratedChannel)
{
    // An uncalibrated channel: 400 to 760 nm.
    const double lo = 299792458.0 / 760e-9, hi = 299792458.0 / 400e-9;
    // The channel spans about 394.46..749.48 THz. With the filter on, Narrow is hidden because it
    // does not cover the span, while Wide and Default are offered.
    dlg.Prepare({"Gone"}, lo, hi);
    EXPECT_EQ(available(), (QStringList{"Default", "Wide"}));
    // Clicking the check box turns the filter off, so all three curves are listed.
    dlg.RangeCompatCB->click();
    EXPECT_EQ(available(), (QStringList{"Default", "Narrow", "Wide"}));
    // A selected name missing from the catalog is kept as it is.
    EXPECT_EQ(dlg.SelectedNames(), std::vector<std::string>{"Gone"});
}

TEST_F(EQDialogTest, NamesAreAddedAsOftenAsAskedAndRemovedBySelection)
{
    // No item is selected yet, so AddThis is disabled; with the filter on, item 1 is Wide.
    dlg.Prepare({}, 394.46e12, 749.48e12);
    EXPECT_FALSE(dlg.AddThisAction->isEnabled());
    dlg.AvailableListBox->item(1)->setSelected(true);
    dlg.AddThisAction->trigger();
    dlg.AddThisAction->trigger();
    EXPECT_EQ(dlg.SelectedNames(), (std::vector<std::string>{"Wide", "Wide"}));
    // AddAll appends every available name, even ones already selected, so duplicates build up.
    dlg.AddAllAction->trigger();
    EXPECT_EQ(dlg.SelectedNames(), (std::vector<std::string>{"Wide", "Wide", "Default", "Wide"}));
    // Selecting items 1 and 2 (Wide and Default) and removing them leaves Wide, Wide.
    dlg.SelectedListBox->item(1)->setSelected(true);
    dlg.SelectedListBox->item(2)->setSelected(true);
    dlg.RemoveThisAction->trigger();
    EXPECT_EQ(dlg.SelectedNames(), (std::vector<std::string>{"Wide", "Wide"}));
    dlg.RemoveAllAction->trigger();
    EXPECT_TRUE(dlg.SelectedNames().empty());
}

TEST_F(EQDialogTest, CancelLeavesTheNamesAlone)
{
    std::vector<std::string> names{"A"};
    // Empties the selection inside Execute's modal loop and then cancels; the caller's names must
    // stay unchanged.
    QTimer::singleShot(0, &dlg, [this] {
        dlg.RemoveAllAction->trigger();
        dlg.reject();
    });
    EXPECT_FALSE(dlg.Execute(names, 394.46e12, 749.48e12));
    EXPECT_EQ(names, std::vector<std::string>{"A"});
    QTimer::singleShot(0, &dlg, [this] {
        dlg.RemoveAllAction->trigger();
        dlg.accept();
    });
    // The same edit followed by accept writes the empty selection back into names.
    EXPECT_TRUE(dlg.Execute(names, 394.46e12, 749.48e12));
    EXPECT_TRUE(names.empty());
}

} // namespace
