// What the user sets in a channel window is in the profile on disk as soon as it is set, while
// the program runs: markers added, moved, hidden and removed, a calibration fitted to the markers,
// stored in the hot list or loaded from a file, the equalisation switched, the chart's units, the
// alias and the accumulation count chosen. A change that changes nothing leaves the file as it is.
#include "NextTurn.h"
#include "AcqChannelWnd.h"
#include "CalibrationSetupDlg.h"
#include "CalibrationsListDlg.h"
#include "ChannelFixture.h"
#include "ChannelsList.h"
#include "Chart.h"
#include "IniFile.h"
#include "KNumInput.h"
#include "MarkerPropertiesDlg.h"
#include "NumInputDlg.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

std::vector<double> ramp(int n, double top)
{
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = top * i / (n - 1);
    return v;
}

// Runs `act` on the dialog once the command has opened it; `answered` tells that it was open.
template <class Dialog>
void WhenOpen(Dialog*& global, bool& answered, std::function<void(Dialog*)> act)
{
    answered = false;
    QTimer::singleShot(0, [&global, &answered, act] {
        if (global && global->isVisible()) {
            answered = true;
            act(global);
        }
    });
}

class StoredAtOnce : public ::testing::Test {
protected:
    StoredAtOnce()
    {
        path = dir.filePath("morva.ini").toStdString();
        profile = std::make_unique<TIniFile>(path);
        module = std::make_unique<QueueModule>(profile.get());
        ChannelsList = &channels;
        wnd = std::make_unique<TAcqChannelWnd>(module.get(), 0, "Simulator", skDevice);
        wnd->resize(659, 344);
        wnd->show();
        module->queue.push_back(ramp(1024, 100));
        wnd->Refresh(true);
        wnd->Chart1->replot();
    }
    ~StoredAtOnce() override
    {
        wnd.reset();
        ChannelsList = nullptr;
    }
    TAcqChannel& data() { return wnd->Data(); }
    // A command as the menu offers it: enabled by the window's rules first.
    void trigger(const char* name)
    {
        wnd->UpdateActions();
        ASSERT_TRUE(wnd->Action(name)->isEnabled()) << name;
        wnd->Action(name)->trigger();
    }
    std::string section() { return data().GetTitle(false); }
    // The value as the file on disk holds it now.
    std::string onDisk(const std::string& key) { return TIniFile(path).ReadString(section(), key, "<none>"); }
    // A second name of the file as it is now: a replacement of the file leaves it behind.
    void witness()
    {
        const std::string w = dir.filePath("witness").toStdString();
        std::filesystem::remove(w);
        std::filesystem::create_hard_link(path, w);
    }
    bool replaced() { return std::filesystem::hard_link_count(path) != 2; }
    QPoint pixelOf(double index)
    {
        return QPoint(static_cast<int>(std::lround(wnd->Chart1->BottomAxis()->CalcPosValue(index))),
                      wnd->Chart1->PlotRect().center().y());
    }
    // A marker placed by a click, with its value in nm given in the marker dialog.
    void clickMarker(double index, double nm)
    {
        trigger("MarkerAddAction");
        ASSERT_EQ(wnd->MouseMode, 1);
        wnd->ChartMouseMove(pixelOf(index));
        bool answered = false;
        WhenOpen<TMarkerPropertiesDlg>(MarkerPropertiesDlg, answered, [nm](TMarkerPropertiesDlg* d) {
            d->SetUnits(2);
            d->ValueEdit->SetValue(nm);
            d->OKBtn->click();
        });
        wnd->ChartMouseRelease(pixelOf(index), Qt::LeftButton);
        ASSERT_TRUE(answered);
    }
    std::string markerText(int i)
    {
        const VyrSpecMarker& m = *data().Markers[i];
        return m.Name + "," + std::to_string(m.Position) + "," + std::to_string(std::lround(m.Value)) + "," +
               (m.Visible ? "1" : "0") + ",2";
    }

    QTemporaryDir dir;
    std::string path;
    ScriptedDialogs dialogs;
    TChannelsList channels;
    std::unique_ptr<TIniFile> profile;
    std::unique_ptr<QueueModule> module;
    std::unique_ptr<TAcqChannelWnd> wnd;
};

} // namespace

TEST_F(StoredAtOnce, MarkersAreOnDiskAsTheyAreAddedMovedHiddenAndRemoved)
{
    clickMarker(300, 500);
    ASSERT_EQ(data().Markers.Count(), 1);
    EXPECT_NEAR(data().Markers[0]->Position, 300, 2);
    EXPECT_EQ(onDisk("MarkersCount"), "1");
    EXPECT_EQ(onDisk("Marker0"), markerText(0));
    EXPECT_EQ(onDisk("ChannelElements"), "1024");

    clickMarker(700, 700);
    EXPECT_EQ(onDisk("MarkersCount"), "2");
    EXPECT_EQ(onDisk("Marker1"), markerText(1));

    // Dragged from where it stands to about 600.
    const int from = data().Markers[1]->Position;
    wnd->ChartMousePress(pixelOf(from), Qt::LeftButton);
    ASSERT_EQ(wnd->MouseMode, 2);
    wnd->ChartMouseMove(pixelOf(600));
    wnd->ChartMouseRelease(pixelOf(600), Qt::LeftButton);
    EXPECT_NEAR(data().Markers[1]->Position, 600, 2);
    EXPECT_EQ(onDisk("Marker1"), markerText(1));
    const std::string position = std::to_string(data().Markers[1]->Position);
    EXPECT_NE(onDisk("Marker1").find(std::string(",").append(position).append(",")), std::string::npos);

    trigger("MarkersHideAllAction");
    EXPECT_EQ(onDisk("Marker0"), markerText(0));
    EXPECT_EQ(onDisk("Marker0").substr(onDisk("Marker0").size() - 4), ",0,2");
    trigger("MarkersShowAllAction");
    EXPECT_EQ(onDisk("Marker0"), markerText(0));

    // Showing what is shown already changes nothing: the file stays.
    witness();
    trigger("MarkersShowAllAction");
    EXPECT_FALSE(replaced());

    // Removed through the marker's menu.
    wnd->ChartMouseRelease(pixelOf(data().Markers[0]->Position), Qt::RightButton);
    ASSERT_TRUE(wnd->MarkerPopupMenu->isVisible());
    wnd->MarkerPopupMenu->hide();
    const std::string second = markerText(1);
    trigger("MarkerDeleteAction");
    ASSERT_EQ(data().Markers.Count(), 1);
    EXPECT_EQ(onDisk("MarkersCount"), "1");
    EXPECT_EQ(onDisk("Marker0"), second);
    EXPECT_TRUE(replaced());

    trigger("MarkersDeleteAllAction");  // the question is answered Yes
    EXPECT_EQ(onDisk("MarkersCount"), "0");
}

TEST_F(StoredAtOnce, ACalibrationFittedOrLoadedAndTheEqualisationAreOnDiskAtOnce)
{
    clickMarker(300, 500);
    clickMarker(700, 700);
    const double p0 = data().Markers[0]->Position, p1 = data().Markers[1]->Position;
    const double f0 = 299792458.0 / 500e-9, f1 = 299792458.0 / 700e-9;
    const double b1 = (f1 - f0) / (p1 - p0), b0 = f0 - p0 * b1;

    // Setup..., then Cancel: nothing changed, nothing written.
    witness();
    bool answered = false;
    WhenOpen<TCalibrationSetupDlg>(CalibrationSetupDlg, answered, [](TCalibrationSetupDlg* d) { d->CancelBtn->click(); });
    trigger("CalibrSetupAction");
    ASSERT_TRUE(answered);
    EXPECT_FALSE(replaced());
    EXPECT_EQ(onDisk("CustomCalibration"), "0");

    // Setup..., Fit to Markers, OK.
    WhenOpen<TCalibrationSetupDlg>(CalibrationSetupDlg, answered, [](TCalibrationSetupDlg* d) {
        d->FitBtn->click();
        d->OKBtn->click();
    });
    trigger("CalibrSetupAction");
    ASSERT_TRUE(answered);
    ASSERT_EQ(data().CustomCalibration, 1);
    EXPECT_EQ(onDisk("CustomCalibration"), "1");
    EXPECT_EQ(onDisk("CalibrXType"), "0");
    EXPECT_NEAR(std::stod(onDisk("CalibrB0")), b0, std::fabs(b0) * 1e-9);
    EXPECT_NEAR(std::stod(onDisk("CalibrB1")), b1, std::fabs(b1) * 1e-9);

    // The fitted calibration stored in the hot list under a name of the user's.
    bool listed = false;
    const NextTurn whenShown([&] {
        auto* list = wnd->findChild<TCalibrationsListDlg*>();
        if (!list || !list->isVisible()) return;
        listed = true;
        dialogs.queryAnswers.push_back(QString("Lamp"));
        list->AddBtn->click();
        list->CloseBtn->click();
    });
    trigger("CalibrHotListEditAction");
    ASSERT_TRUE(listed);
    EXPECT_EQ(onDisk("SpecCalibrCount"), "1");
    EXPECT_EQ(onDisk("SpecCalibr0CalibrName"), "Lamp");
    EXPECT_EQ(onDisk("SpecCalibr0CustomCalibration"), "1");

    // Load... of a calibration file with a quadratic wavelength calibration and one marker.
    const std::string file = dir.filePath("lamp.scl").toStdString();
    std::ofstream(file) << "[Calibration]\nChannelElements=1024\nCustomCalibration=2\nCalibrXType=1\n"
                           "CalibrB0=4e-07\nCalibrB1=3.5e-10\nCalibrB2=-1.25e-14\nMarkersCount=1\n"
                           "Marker0=Hg,400,546.0746,1,2\n";
    dialogs.fileAnswers.push_back({QString::fromStdString(file)});
    trigger("CalibrLoadAction");
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    ASSERT_EQ(data().CustomCalibration, 2);
    EXPECT_EQ(onDisk("CustomCalibration"), "2");
    EXPECT_EQ(onDisk("CalibrXType"), "1");
    EXPECT_EQ(onDisk("CalibrB0"), "4e-07");
    EXPECT_EQ(onDisk("CalibrB1"), "3.5e-10");
    EXPECT_EQ(onDisk("CalibrB2"), "-1.25e-14");
    EXPECT_EQ(onDisk("MarkersCount"), "1");
    EXPECT_EQ(onDisk("Marker0"), "Hg,400,546.0746,1,2");

    // The equalisation bypassed, and on again.
    EXPECT_EQ(onDisk("BypassEQ"), "0");
    trigger("BypassEQAction");
    ASSERT_TRUE(data().Bypass);
    EXPECT_EQ(onDisk("BypassEQ"), "1");
    trigger("BypassEQAction");
    EXPECT_EQ(onDisk("BypassEQ"), "0");

    // Another window on the same section, as at the next start, reads it all back.
    wnd.reset();
    QueueModule next;
    TIniFile reread(path);
    TAcqChannel again(&next, 0, "Simulator", skDevice);
    again.LoadProfile(&reread);
    EXPECT_EQ(again.CustomCalibration, 2);
    EXPECT_EQ(again.CalibrB1, 3.5e-10);
    ASSERT_EQ(again.Markers.Count(), 1);
    EXPECT_EQ(again.Markers[0]->Name, "Hg");
}

TEST_F(StoredAtOnce, TheUnitsTheAliasAndTheAccumulationCountAreOnDiskAsTheyAreChosen)
{
    // The file as a fresh start leaves it: the channel's settings are written only when set.
    data().SaveProfile(profile.get());
    ASSERT_EQ(onDisk("ChartXUnits"), "4");
    ASSERT_EQ(onDisk("NAccumulations"), "1");

    trigger("Units2Action");
    EXPECT_EQ(onDisk("ChartXUnits"), "2");

    dialogs.queryAnswers.push_back(QString("Main arm"));
    trigger("AliasAction");
    ASSERT_EQ(dialogs.queries.size(), 1u);
    EXPECT_EQ(onDisk("Alias"), "Main arm");

    bool answered = false;
    WhenOpen<TNumInputDlg>(NumInputDlg, answered, [](TNumInputDlg* d) {
        d->InputNI->SetValue(25);
        d->OKBtn->click();
    });
    trigger("SetAccumCountAction");
    ASSERT_TRUE(answered);
    EXPECT_EQ(data().NAccumulations, 25);
    EXPECT_EQ(onDisk("NAccumulations"), "25");

    // The same units again change nothing, and the file stays as it is.
    witness();
    trigger("Units2Action");
    EXPECT_FALSE(replaced());

    // A window made on the same profile reads them back without writing over them.
    wnd.reset();
    QueueModule next;
    TIniFile reread(path);
    TAcqChannel again(&next, 0, "Simulator", skDevice);
    again.LoadProfile(&reread);
    EXPECT_EQ(again.ChartXUnits, 2);
    EXPECT_EQ(again.Alias, "Main arm");
    EXPECT_EQ(again.NAccumulations, 25);
}

// A second instance of the program on the same folder changes the channel's settings while this
// one runs: this one's changes, stored at once or at the end, store only what its user changed, so
// the other's choices stay.
TEST_F(StoredAtOnce, AChangeHereUndoesNoChoiceOfAnotherInstance)
{
    // The channel as an earlier run left it, read back at this run's start.
    data().SaveProfile(profile.get());
    wnd = std::make_unique<TAcqChannelWnd>(module.get(), 0, "Simulator", skDevice);
    wnd->LoadProfile(profile.get());
    wnd->show();
    const bool leftGrid = wnd->Action("LeftGridAction")->isChecked();
    const struct {
        const char* key;
        std::string value;
    } theirs[] = {
        {"NAccumulations", "7"},
        {"ChartXUnits", std::to_string((data().ChartXUnits + 1) % 4)},
        {"DelayCalibr", "Stretcher"},
        {"LeftGrid", leftGrid ? "0" : "1"},
        {"Marker0", "Hg,400,546.0746,1,2"},
        {"MarkersCount", "1"},
    };
    {
        TIniFile other(path);
        for (const auto& t : theirs) ASSERT_TRUE(other.WriteString(section(), t.key, t.value)) << t.key;
    }

    trigger("BypassEQAction");
    EXPECT_EQ(onDisk("BypassEQ"), "1");
    for (const auto& t : theirs) EXPECT_EQ(onDisk(t.key), t.value) << t.key << ", stored at once";

    trigger("NormalizationAction");  // kept until the end
    const std::string normalization = wnd->Action("NormalizationAction")->isChecked() ? "1" : "0";
    data().SaveProfile(profile.get());
    for (const auto& t : theirs) EXPECT_EQ(onDisk(t.key), t.value) << t.key << ", at the end";
    EXPECT_EQ(onDisk("BypassEQ"), "1");
    EXPECT_EQ(onDisk("Normalization"), normalization);
}

namespace {

std::string bytesOf(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A calibration file offered to "Load...": its text, and the messages it gets ("{file}" stands for
// its full path). Empty messages: it is taken without a word.
struct LoadCase {
    const char* name;
    std::string text;
    std::vector<std::string> messages;
};

const std::string kLamp = "[Calibration]\nChannelElements=1024\nCustomCalibration=2\nCalibrXType=1\n"
                          "CalibrB0=4e-07\nCalibrB1=3.5e-10\nCalibrB2=-1.25e-14\nMarkersCount=2\n"
                          "Marker0=Hg,400,546.0746,1,2\nMarker1=Ne,700,640.2248,1,2\n";
const std::string kNotACalibration = "{file} is not a calibration file.";
const std::string kDamaged = "The calibration file {file} is damaged or incomplete.\nCannot setup calibration!";
const std::string kImproper = "Improper calibration coefficients.\nCannot setup calibration!";

const LoadCase kRefused[] = {
    // The coefficients all 0, for another element count: asked, then refused.
    {"zero coefficients",
     "[Calibration]\nChannelElements=2048\nCustomCalibration=1\nCalibrXType=0\nCalibrB0=0\nCalibrB1=0\nCalibrB2=0\n"
     "MarkersCount=0\n",
     {"Calibration:\nThe calibration and/or markers data in file:\n{file}\nis for different number of channel "
      "elements.\nThe data will be rescaled. Do you want to continue?",
      kImproper}},
    {"zero coefficients, same element count",
     "[Calibration]\nChannelElements=1024\nCustomCalibration=1\nCalibrXType=0\nCalibrB0=0\nCalibrB1=0\nMarkersCount=1\n"
     "Marker0=Hg,400,546.0746,1,2\n",
     {kImproper}},
    {"a spectrum as text",
     "spidersynth: 800 nm, FWHM 12 nm\nMain, wavelength axis in nm\nindex\twavelength_nm\tintensity\n"
     "0\t760.095011876\t1.7763568394e-15\n1\t760.136160956\t1.91218039936e-15\n",
     {kNotACalibration}},
    {"an empty file", "", {kNotACalibration}},
    {"a profile without a calibration section", "[Main]\nChannelElements=1024\nMarkersCount=0\n", {kNotACalibration}},
    {"no element count", "[Calibration]\nCustomCalibration=0\nMarkersCount=0\n", {kNotACalibration}},
    {"cut before the markers", kLamp.substr(0, kLamp.find("MarkersCount")), {kDamaged}},
    {"cut before the last coefficient", kLamp.substr(0, kLamp.find("CalibrB2")), {kDamaged}},
    {"cut inside the last marker", kLamp.substr(0, kLamp.find("640")), {kDamaged}},
    {"a marker key missing", kLamp.substr(0, kLamp.find("Marker1=")), {kDamaged}},
    {"a coefficient that is no number",
     "[Calibration]\nChannelElements=1024\nCustomCalibration=1\nCalibrXType=0\nCalibrB0=3e14\nCalibrB1=1e1x\n"
     "MarkersCount=0\n",
     {kDamaged}},
    {"a count that is no number",
     "[Calibration]\nChannelElements=1024\nCustomCalibration=0\nMarkersCount=two\n", {kDamaged}},
    {"an unknown calibration type", "[Calibration]\nChannelElements=1024\nCustomCalibration=3\nMarkersCount=0\n",
     {"Unknown calibration type.\nCannot setup calibration!"}},
    {"an unknown x-axis type",
     "[Calibration]\nChannelElements=1024\nCustomCalibration=1\nCalibrXType=2\nCalibrB0=3e14\nCalibrB1=1e11\n"
     "MarkersCount=0\n",
     {"Unknown x-axis type.\nCannot setup calibration!"}},
};

std::string withFile(std::string text, const std::string& file)
{
    for (size_t at; (at = text.find("{file}")) != std::string::npos;) text.replace(at, 6, file);
    return text;
}

} // namespace

// "Load..." takes a calibration file whole or not at all: a file it refuses, or one that is no
// calibration at all, is told and leaves the window's markers and calibration, and the profile,
// as they were.
TEST_F(StoredAtOnce, ARefusedCalibrationFileChangesNothing)
{
    // The window as the user left it before each try: calibrated, with two markers, on disk.
    std::string before;
    auto calibrated = [&] {
        ASSERT_TRUE(data().SetCalibration(1, 0, 3e14, 1e11, 0));
        data().Markers.Clear();
        data().Markers.Add(marker("Kr", 300, 587.09));
        data().Markers.Add(marker("Xe", 800, 823.16, 2, false));
        data().StoreUserSettings();
        before = bytesOf(path);
        ASSERT_NE(before.find("Marker1=Xe,800,823.16,0,2\n"), std::string::npos) << before;
    };
    auto unchanged = [&] {
        EXPECT_EQ(data().CustomCalibration, 1);
        EXPECT_EQ(data().CalibrXType, 0);
        EXPECT_EQ(data().CalibrB0, 3e14);
        EXPECT_EQ(data().CalibrB1, 1e11);
        EXPECT_EQ(data().SpData.x_type, LMVN_DOMAIN_FREQUENCY);
        EXPECT_EQ(data().SpData.x_scale.c.a, 1e11);
        std::vector<std::string> markers;
        for (int i = 0; i < data().Markers.Count(); ++i) markers.push_back(MarkerLine(*data().Markers[i]));
        EXPECT_EQ(markers, (std::vector<std::string>{"Kr,300,587.09,1,2", "Xe,800,823.16,0,2"}));
        EXPECT_EQ(bytesOf(path), before);
    };

    for (const LoadCase& c : kRefused) {
        SCOPED_TRACE(c.name);
        calibrated();
        const std::string file = dir.filePath("offered.scl").toStdString();
        std::ofstream(file, std::ios::trunc) << c.text;
        const std::string full = QFileInfo(QString::fromStdString(file)).absoluteFilePath().toStdString();
        dialogs.shown.clear();
        dialogs.fileAnswers.push_back({QString::fromStdString(file)});
        trigger("CalibrLoadAction");  // the element count's question is answered Yes

        std::vector<std::string> texts;
        for (const auto& m : dialogs.shown) texts.push_back(m.text.toStdString());
        std::vector<std::string> expected;
        for (const std::string& m : c.messages) expected.push_back(withFile(m, full));
        EXPECT_EQ(texts, expected);
        EXPECT_TRUE(!dialogs.shown.empty() && dialogs.shown.back().type == MsgType::Error);
        unchanged();
    }

    // A file that cannot be read at all is told as such: a folder, and a file whose reading fails.
    const std::string folder = dir.filePath("folder.scl").toStdString();
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string missing = dir.filePath("missing.scl").toStdString();
    for (const auto& [unreadable, why] : {std::pair{folder, EISDIR}, std::pair{std::string("/proc/self/mem"), EIO},
                                          std::pair{missing, ENOENT}}) {
        SCOPED_TRACE(unreadable);
        calibrated();
        dialogs.shown.clear();
        dialogs.fileAnswers.push_back({QString::fromStdString(unreadable)});
        trigger("CalibrLoadAction");
        std::vector<std::string> texts;
        for (const auto& m : dialogs.shown) texts.push_back(m.text.toStdString());
        EXPECT_EQ(texts, std::vector<std::string>{"Unable to open:\n  " + unreadable + "\n  " + std::strerror(why)});
        EXPECT_TRUE(!dialogs.shown.empty() && dialogs.shown.back().type == MsgType::Error);
        unchanged();
    }

    // Declined at the element count's question: nothing changes either.
    const std::string wide = dir.filePath("wide.scl").toStdString();
    std::ofstream(wide) << "[Calibration]\nChannelElements=2048\nCustomCalibration=1\nCalibrXType=0\n"
                           "CalibrB0=3e14\nCalibrB1=5e10\nMarkersCount=0\n";
    dialogs.shown.clear();
    dialogs.answers = {mrNo};
    dialogs.fileAnswers.push_back({QString::fromStdString(wide)});
    trigger("CalibrLoadAction");
    EXPECT_EQ(dialogs.shown.size(), 1u);
    unchanged();

    // A whole calibration file is taken whole: its coefficients and markers replace the window's,
    // in the profile too.
    const std::string lamp = dir.filePath("lamp.scl").toStdString();
    std::ofstream(lamp) << kLamp;
    dialogs.shown.clear();
    dialogs.fileAnswers.push_back({QString::fromStdString(lamp)});
    trigger("CalibrLoadAction");
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    EXPECT_EQ(data().CustomCalibration, 2);
    EXPECT_EQ(data().CalibrXType, 1);
    EXPECT_EQ(data().CalibrB2, -1.25e-14);
    ASSERT_EQ(data().Markers.Count(), 2);
    EXPECT_EQ(MarkerLine(*data().Markers[1]), "Ne,700,640.2248,1,2");
    const std::string after = bytesOf(path);
    for (const char* line : {"CustomCalibration=2\n", "CalibrXType=1\n", "CalibrB0=4e-07\n", "CalibrB2=-1.25e-14\n",
                             "MarkersCount=2\n", "Marker0=Hg,400,546.0746,1,2\n", "Marker1=Ne,700,640.2248,1,2\n"})
        EXPECT_NE(after.find(line), std::string::npos) << line << " in\n" << after;
}

namespace {

// The lines of one section of a profile's text whose keys begin with `prefix`, in file order.
std::vector<std::string> keyLines(const std::string& text, const std::string& section, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[') inside = line == "[" + section + "]";
        else if (inside && line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> markerLines(const std::string& text, const std::string& section)
{
    return keyLines(text, section, "Marker");
}

} // namespace

// The stored markers' keys are exactly those of the markers there are: a marker deleted takes its
// key along, however many there were.
TEST_F(StoredAtOnce, ADeletedMarkerLeavesNoKeyBehind)
{
    data().Markers.Add(marker("Kr", 300, 587.09));
    data().Markers.Add(marker("Ne", 500, 640.22));
    data().Markers.Add(marker("Xe", 800, 823.16));
    data().StoreUserSettings();
    ASSERT_EQ(markerLines(bytesOf(path), section()),
              (std::vector<std::string>{"MarkersCount=3", "Marker0=Kr,300,587.09,1,2", "Marker1=Ne,500,640.22,1,2",
                                        "Marker2=Xe,800,823.16,1,2"}));

    // The middle one, through its menu.
    wnd->ChartMouseRelease(pixelOf(500), Qt::RightButton);
    ASSERT_EQ(wnd->PickedMarker, 1);
    wnd->MarkerPopupMenu->hide();
    trigger("MarkerDeleteAction");
    EXPECT_EQ(markerLines(bytesOf(path), section()),
              (std::vector<std::string>{"MarkersCount=2", "Marker0=Kr,300,587.09,1,2", "Marker1=Xe,800,823.16,1,2"}));

    trigger("MarkersDeleteAllAction");  // the question is answered Yes
    EXPECT_EQ(markerLines(bytesOf(path), section()), std::vector<std::string>{"MarkersCount=0"});
}

// Markers changed here are stored as this instance has them, count and lines together, over those
// another instance stored meanwhile: never its count with these lines.
TEST_F(StoredAtOnce, ChangedMarkersAreStoredAsOneSetOverAnotherInstances)
{
    data().Markers.Add(marker("Kr", 300, 587.09));
    data().Markers.Add(marker("Xe", 800, 823.16));
    data().StoreUserSettings();
    {
        TIniFile other(path);
        ASSERT_TRUE(other.WriteString(section(), "Marker0", "Ar,100,420.07,1,2"));
        ASSERT_TRUE(other.WriteString(section(), "Marker2", "He,900,667.82,1,2"));
        ASSERT_TRUE(other.WriteString(section(), "Marker3", "H,1000,656.28,1,2"));
        ASSERT_TRUE(other.WriteString(section(), "MarkersCount", "4"));
    }
    trigger("MarkersHideAllAction");
    EXPECT_EQ(markerLines(bytesOf(path), section()),
              (std::vector<std::string>{"MarkersCount=2", "Marker0=Kr,300,587.09,0,2", "Marker1=Xe,800,823.16,0,2"}));
}

namespace {

// A hot-list entry as it is stored: its name, whether it holds a calibration, its markers' lines.
struct EntrySpec {
    std::string name;
    bool calibrated;
    std::vector<std::string> markers;
};

const EntrySpec kArgon{"Argon", true, {"Ar1,100,696.54,1,2", "Ar2,500,763.51,1,2", "Ar3,900,811.53,1,2"}};
const EntrySpec kMercury{"Mercury", true, {"Hg,400,546.07,1,2"}};
// As a profile written without its calibration reads back.
const EntrySpec kNeon{"Neon", false, {}};

std::unique_ptr<VyrCalibrData> entryOf(const EntrySpec& s)
{
    auto e = std::make_unique<VyrCalibrData>();
    e->CalibrName = s.name;
    e->ChannelElements = 1024;
    if (s.calibrated) {
        e->CustomCalibration = 1;
        e->CalibrXType = 1;
        e->CalibrB0 = 4e-7;
        e->CalibrB1 = 3.5e-10;
    }
    for (const std::string& line : s.markers) {
        auto m = std::make_unique<VyrSpecMarker>();
        EXPECT_EQ(ParseMarkerLine(line, 1023, 1.0, *m), MarkerLineStatus::Ok) << line;
        e->Markers.Add(std::move(m));
    }
    return e;
}

// The lines of entry i, in the order an entry's keys are written.
std::vector<std::string> entryLines(int i, const EntrySpec& s)
{
    const std::string p = "SpecCalibr" + std::to_string(i);
    std::vector<std::string> lines{p + "CalibrName=" + s.name, p + "ChannelElements=1024",
                                   p + "CustomCalibration=" + (s.calibrated ? "1" : "0")};
    if (s.calibrated)
        for (const char* c : {"CalibrXType=1", "CalibrB0=4e-07", "CalibrB1=3.5e-10", "CalibrB2=0"})
            lines.push_back(p + c);
    lines.push_back(p + "MarkersCount=" + std::to_string(s.markers.size()));
    for (size_t j = 0; j < s.markers.size(); ++j)
        lines.push_back(p + "Marker" + std::to_string(j) + "=" + s.markers[j]);
    lines.push_back(p + "EQNames=");
    lines.push_back(p + "DelayCalibr=");
    return lines;
}

// The hot list's lines as one store of these entries into a fresh section writes them.
std::vector<std::string> listLines(const std::vector<EntrySpec>& entries)
{
    std::vector<std::string> lines{"SpecCalibrCount=" + std::to_string(entries.size())};
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::vector<std::string> e = entryLines(static_cast<int>(i), entries[i]);
        lines.insert(lines.end(), e.begin(), e.end());
    }
    return lines;
}

// A channel on a profile of its own, started as on an empty folder, that stored a hot list of
// Argon, Mercury and Neon.
struct StoredHotList {
    explicit StoredHotList(std::string file) : path(std::move(file))
    {
        channel.LoadProfile(&profile);
        for (const EntrySpec& e : {kArgon, kMercury, kNeon}) channel.HotList.Add(entryOf(e));
        channel.StoreUserSettings();
    }
    // The hot list's lines in the file on disk.
    std::vector<std::string> stored() const { return keyLines(bytesOf(path), channel.GetTitle(false), "SpecCalibr"); }

    std::string path;
    TIniFile profile{path};
    QueueModule module{&profile};
    TAcqChannel channel{&module, 0, "Simulator", skDevice};
};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

// After a store, the hot list's keys are exactly those of the entries there are and of their
// markers: an entry deleted, or a marker of one, takes its keys along, and an entry that takes the
// place of another leaves none of the other's behind.
TEST(HotListStore, GoneEntriesAndMarkersLeaveNoKeyBehind)
{
    ScriptedDialogs dialogs;
    QTemporaryDir dir;
    const EntrySpec argonWithoutAr2{"Argon", true, {"Ar1,100,696.54,1,2", "Ar3,900,811.53,1,2"}};
    const struct {
        const char* name;
        std::function<void(TCalibrationsList&)> change;
        std::vector<EntrySpec> left;
    } cases[] = {
        {"the last entry deleted", [](TCalibrationsList& l) { l.Delete(2); }, {kArgon, kMercury}},
        {"an entry in the middle deleted", [](TCalibrationsList& l) { l.Delete(1); }, {kArgon, kNeon}},
        // Entries with fewer markers, and one without a calibration, move into the places of others.
        {"the first entry deleted", [](TCalibrationsList& l) { l.Delete(0); }, {kMercury, kNeon}},
        {"every entry deleted", [](TCalibrationsList& l) { l.Clear(); }, {}},
        {"a marker of an entry deleted", [](TCalibrationsList& l) { l.Entry(0)->Markers.Delete(1); },
         {argonWithoutAr2, kMercury, kNeon}},
        {"every marker of an entry deleted", [](TCalibrationsList& l) { l.Entry(0)->Markers.Clear(); },
         {{"Argon", true, {}}, kMercury, kNeon}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoredHotList here(dir.filePath(QString("case%1.ini").arg(n++)).toStdString());
        ASSERT_EQ(here.stored(), listLines({kArgon, kMercury, kNeon}));
        c.change(here.channel.HotList);
        here.channel.StoreUserSettings();
        EXPECT_EQ(here.stored(), listLines(c.left));
    }
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

// Another instance on the same folder adds a marker to an entry and an entry to the list. An entry
// this instance did not change keeps the other's keys, and so does the list while its count is not
// changed here; what this instance changed is stored as it has it.
TEST(HotListStore, AnotherInstancesEntriesAndMarkersStayWhereThisOneChangedNothing)
{
    ScriptedDialogs dialogs;
    QTemporaryDir dir;
    StoredHotList here(dir.filePath("morva.ini").toStdString());
    const std::string section = here.channel.GetTitle(false);
    const std::vector<std::string> theirs = {"SpecCalibr0Marker3=Ar4,950,826.45,1,2", "SpecCalibr3CalibrName=Xenon",
                                             "SpecCalibr3ChannelElements=1024", "SpecCalibr3CustomCalibration=0",
                                             "SpecCalibr3MarkersCount=0"};
    {
        TIniFile other(here.path);
        ASSERT_TRUE(other.WriteString(section, "SpecCalibrCount", "4"));
        ASSERT_TRUE(other.WriteString(section, "SpecCalibr0MarkersCount", "4"));
        for (const std::string& line : theirs) {
            const size_t eq = line.find('=');
            ASSERT_TRUE(other.WriteString(section, line.substr(0, eq), line.substr(eq + 1)));
        }
    }
    std::vector<std::string> argonOfTheirs = entryLines(0, kArgon);
    std::replace(argonOfTheirs.begin(), argonOfTheirs.end(), std::string("SpecCalibr0MarkersCount=3"),
                 std::string("SpecCalibr0MarkersCount=4"));

    // An entry renamed here: only that entry is stored.
    const EntrySpec neonLamp{"Neon lamp", false, {}};
    ASSERT_TRUE(here.channel.HotList.Rename(2, neonLamp.name));
    here.channel.StoreUserSettings();
    EXPECT_EQ(here.stored(), joined({{"SpecCalibrCount=4"}, argonOfTheirs, entryLines(1, kMercury),
                                     entryLines(2, neonLamp), theirs}));

    // An entry deleted here: the list is stored as this instance has it, and the entry left as it
    // was here stays as the other stored it.
    ASSERT_TRUE(here.channel.HotList.Delete(1));
    here.channel.StoreUserSettings();
    EXPECT_EQ(here.stored(), joined({{"SpecCalibrCount=2"}, argonOfTheirs, entryLines(1, neonLamp), {theirs[0]}}));
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}
