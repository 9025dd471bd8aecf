#include "NextTurn.h"
#include "BadConfig.h"
#include "DockData.h"
#include "MainForm.h"
#include "ReconsEngine.h"

#include "Dialogs.h"
#include "IniFile.h"
#include "Annotation.h"
#include "Spectra.h"
#include "ProjectFile.h"
#include "SafeFile.h"

#include "Chart.h"
#include "ChannelsList.h"
#include "DriversList.h"
#include "SpectraLinks.h"
#include "DelayDB.h"
#include "AcqChannel.h"
#include "ResponseEQDlg.h"
#include "SpectralSensDB.h"
#include "SensitivityCurve.h"
#include "DelayCalibrData.h"
#include <filesystem>
#include "EnvPrefsDlg.h"
#include <QCheckBox>
#include <QPushButton>

#include "Help.h"
#include "HelpContext.h"
#include "HelpTopics.h"
#include "HelpWindow.h"
#include "ASCIIOptions.h"
#include "ImportASCII.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QTimer>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>

#include <gtest/gtest.h>

#include <cfenv>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "FileWatch.h"
#include "ProfileSeams.h"
#include "SimulatorSetup.h"
#include "Waiting.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Request = TReconsEngine::Request;

// An engine whose answers the test sets: a failure text or a floating-point fault per request.
class FakeEngine : public TReconsEngine {
public:
    std::vector<Request> calls;
    std::map<Request, std::string> failures;
    std::set<Request> fpFaults;
    std::function<void()> during;
    bool shearFromReplicas = false, delayFromRef = true, useReference = true, delayFromCalibr = false;
    bool refuse = false;
    int inits = 0, dones = 0;
    // The presentation requests among the calls (the preferences' own delay and shear requests
    // at start-up left out).
    std::vector<Request> made() const
    {
        std::vector<Request> m;
        for (Request r : calls)
            if (r == Request::TimeDomain || r == Request::SpectralDomain || r == Request::Acf || r == Request::All)
                m.push_back(r);
        return m;
    }
    std::vector<std::pair<int, std::vector<double>>> received; // slot and x values, as the engine got them

    void Init() override { ++inits; }
    void Done() override { ++dones; }
    void Reset() override { held.clear(); }
    const char* Make(Request r, int) override
    {
        calls.push_back(r);
        if (during) during();
        if (fpFaults.count(r)) std::feraiseexcept(FE_DIVBYZERO);
        auto it = failures.find(r);
        if (it == failures.end()) return nullptr;
        buffer = it->second;
        return buffer.c_str();
    }
    bool ShearFromReplicas() const override { return shearFromReplicas; }
    bool DelayFromRef() const override { return delayFromRef; }
    bool UseReference() const override { return useReference; }
    bool DelayFromCalibr() const override { return delayFromCalibr; }
    void SetDelayCalibr(double c0, double c1, double c2) override { delayCalibr.push_back({c0, c1, c2}); }
    std::vector<std::vector<double>> delayCalibr;
    bool SetSpec(void* record, int slot) override
    {
        auto* r = static_cast<lmvn_data*>(record);
        if (refuse || !lmvn_isascending(r)) return false;
        std::vector<double> xs;
        for (int i = 0; i < r->n_samples; ++i) xs.push_back(lmvn_x_raw(r, i));
        received.emplace_back(slot, xs);
        held.insert(slot);
        lmvn_free(r, 1); // the engine takes the data over
        return true;
    }
    bool HasSpec(int slot) const override { return held.count(slot) > 0; }
    std::set<int> held; // the slots that hold a spectrum

private:
    std::string buffer;
};

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    std::string ProgramPath() const { return (dir.path() + "/morva").toStdString(); }
    std::string ProfilePath() const { return (dir.path() + "/morva.ini").toStdString(); }

    void WriteProfile(const std::string& body)
    {
        ASSERT_TRUE(WriteFileAtomically(ProfilePath(), "[Morva Profile]\nVersion=1\n" + body));
    }

    std::unique_ptr<TMainForm> Start(QStringList args = {}, TReconsEngine* withEngine = nullptr,
                                     std::function<bool(const QString&, bool)> reader = {})
    {
        TMainForm::Params p;
        p.programPath = ProgramPath();
        p.arguments = args;
        p.engine = withEngine ? withEngine : &engine;
        p.readProjectFile = std::move(reader);
        return std::make_unique<TMainForm>(p);
    }

    std::string Read(const char* section, const char* key)
    {
        TIniFile ini(ProfilePath());
        return ini.ReadString(section, key, "<missing>");
    }

    // A sensitivity curve "Flat" and a delay calibration "Stretcher" in the main window's databases.
    static void AddACurveToEachDatabase()
    {
        auto sens = std::make_unique<KSpecSensData>();
        ASSERT_TRUE(sens->SetPoints({300e12, 350e12, 400e12, 450e12}, {1, 2, 2, 1}));
        ASSERT_TRUE(SpectralSensDB->AddCurve("Flat", std::move(sens), true));
        auto delay = std::make_unique<TDelayCalibrData>();
        ASSERT_TRUE(delay->SetPoints({350e12, 375e12, 400e12}, {1400, 1500, 1600}));
        ASSERT_TRUE(DelayDB->AddCurve("Stretcher", std::move(delay), true));
    }

    QTemporaryDir dir;
    FakeEngine engine;
    ScriptedDialogs dialogs;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Start-up and shut-down

TEST_F(MainFormTest, FirstStartUsesDefaultsAndWritesTheProfile)
{
    auto form = Start();
    EXPECT_EQ(Read("Morva Profile", "Version"), "1");
    EXPECT_EQ(form->SpecUnits, 2);
    EXPECT_TRUE(form->Action("nmItem")->isChecked());
    EXPECT_EQ(form->CurrentView(), 1);
    EXPECT_TRUE(form->CreateBackup);
    EXPECT_FALSE(form->AutoMakeAll);
    EXPECT_TRUE(form->ShowMakeErrorDlg);
    EXPECT_TRUE(form->Action("ShowFWHMAction")->isChecked());
    EXPECT_FALSE(form->Action("LegendAction")->isChecked());
    EXPECT_EQ(form->windowTitle(), "Morva");
    EXPECT_EQ(form->ModifiedText(), "");
    EXPECT_EQ(engine.inits, 1);
    EXPECT_TRUE(dialogs.shown.empty());

    form->show();
    const QRect placed = form->geometry();
    ASSERT_TRUE(form->close());
    // The window's place and the places of the bars and panels are new; the defaults nobody
    // changed stay unwritten, so that a change another instance stores for them meanwhile is not
    // undone.
    EXPECT_EQ(Read("MainWindow", "Width"), std::to_string(placed.width()));
    EXPECT_EQ(Read("MainWindow", "StandardToolBar").substr(0, 4), "1 1 ");
    EXPECT_EQ(Read("MainWindow", "LeftPanelClients"), "");
    for (const auto& [section, key] : {std::pair{"MainWindow", "Maximized"}, {"MainWindow", "SpecUnits"},
                                       {"MainWindow", "CurrentView"}, {"MainWindow", "CreateBackup"},
                                       {"MainForm", "ShowFWHM"}})
        EXPECT_EQ(Read(section, key), "<missing>") << key;
    form.reset();
    EXPECT_EQ(engine.dones, 1);

    auto again = Start();
    EXPECT_EQ(again->SpecUnits, 2);
    EXPECT_EQ(again->CurrentView(), 1);
    EXPECT_TRUE(again->CreateBackup);
    EXPECT_TRUE(again->Action("ShowFWHMAction")->isChecked());
}

TEST_F(MainFormTest, ShutDownWritesTheProfileOnce)
{
    auto form = Start();
    const unsigned long writes = form->Profile()->WriteCount();
    // Settings changed in this run without being stored yet.
    form->AutoMakeAll = true;
    form->CreateBackup = false;
    form->Action("ShowFWHMAction")->setChecked(false);
    ASSERT_TRUE(form->close());
    EXPECT_EQ(form->Profile()->WriteCount(), writes + 1);
    EXPECT_EQ(Read("MainWindow", "AutoMakeAll"), "1");
    EXPECT_EQ(Read("MainWindow", "CreateBackup"), "0");
    EXPECT_EQ(Read("MainForm", "ShowFWHM"), "0");
    EXPECT_EQ(form->ExitStatus(), 0);
}

TEST_F(MainFormTest, AnUnwritableProfileIsToldOnceAndFailsTheRun)
{
    // A folder where the profile should be: nothing can replace it, whoever runs the program.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ProfilePath())));
    auto form = Start();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].text.contains(QString::fromStdString(ProfilePath()))) << dialogs.lastText().toStdString();
    EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
    ASSERT_TRUE(form->close());
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(form->ExitStatus(), 0);
}

// The settings' stores fail for a while (the program's folder is away for a moment): the box says
// what becomes of the changes, once while the stores fail; a store that succeeds makes them, and
// a failure after it is told again.
TEST_F(MainFormTest, AFailedStoreOfTheSettingsSaysTheChangesAreKeptAndIsToldAgainAfterASuccess)
{
    auto form = Start();
    QAction* legend = form->Action("LegendAction");
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        {
            profile_seams::FolderAway away(dir.path().toStdString());
            ASSERT_TRUE(away.Moved());
            legend->trigger();
            legend->trigger();
            legend->trigger();
        }
        ASSERT_EQ(dialogs.shown.size(), static_cast<size_t>(run)) << dialogs.lastText().toStdString();
        EXPECT_EQ(dialogs.shown.back().type, MsgType::Error);
        EXPECT_EQ(dialogs.lastText(), "The settings cannot be saved to\n  " + QString::fromStdString(ProfilePath()) +
                                          "\ncannot open the folder to lock it: No such file or directory\n"
                                          "The changes are kept and saved the next time settings are saved, at the "
                                          "latest when Morva ends, if the file can be written by then; otherwise "
                                          "they are lost.");
        // Back: the next setting's store makes the one that failed too, without a word.
        form->Action("PhaseInDegAction")->trigger();
        EXPECT_EQ(dialogs.shown.size(), static_cast<size_t>(run));
        EXPECT_EQ(Read("MainForm", "Legend"), legend->isChecked() ? "1" : "0");
        EXPECT_EQ(Read("MainForm", "PhaseInDeg"), form->Action("PhaseInDegAction")->isChecked() ? "1" : "0");
    }
    // Every change made it to the file in the end: the run lost nothing.
    ASSERT_TRUE(form->close());
    EXPECT_EQ(dialogs.shown.size(), 2u) << dialogs.lastText().toStdString();
    EXPECT_EQ(form->ExitStatus(), 0);
}

// A copy of the program in a folder that takes no files (here /proc, which refuses new files to
// everyone) starts with one clear message, runs, and tries to store nothing there: no profile,
// no database file, no second message, and a clean exit.
TEST_F(MainFormTest, AFolderThatTakesNoFilesIsToldAtTheStartAndNothingIsWritten)
{
    TMainForm::Params p;
    p.programPath = "/proc/morva";
    p.engine = &engine;
    auto form = std::make_unique<TMainForm>(p);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
    EXPECT_TRUE(dialogs.shown[0].text.startsWith("Morva keeps its settings, its sensitivity and delay databases and "
                                                 "its list of plug-ins beside the program, in\n\n/proc\n\nwhere no file can be written ("))
        << dialogs.lastText().toStdString();
    EXPECT_TRUE(dialogs.shown[0].text.endsWith("). This run keeps nothing of them. Start the program from a folder "
                                               "you can write to keep them."))
        << dialogs.lastText().toStdString();
    form->UpdateActions();
    form->Action("SpecSensDBAction")->setEnabled(true);
    QTimer::singleShot(0, [] {
        if (SpectralSensDB) SpectralSensDB->reject();
    });
    form->Action("SpecSensDBAction")->trigger();
    ASSERT_TRUE(form->close());
    EXPECT_EQ(dialogs.shown.size(), 1u) << dialogs.lastText().toStdString();
    EXPECT_FALSE(form->Profile()->WriteFailed()) << "a write was tried";
    EXPECT_EQ(form->ExitStatus(), 0);
}

TEST_F(MainFormTest, StoredSettingsApplyAndValuesOutOfRangeAreIgnored)
{
    WriteProfile("[MainWindow]\nSpecUnits=0\nCurrentView=3\nAutoMakeAll=1\nCreateBackup=0\nWidth=640\n"
                 "[MainForm]\nShowFWHM=0\nLegend=1\n");
    {
        auto form = Start();
        EXPECT_EQ(form->SpecUnits, 0);
        EXPECT_TRUE(form->Action("THzItem")->isChecked());
        EXPECT_EQ(form->CurrentView(), 3);
        EXPECT_TRUE(form->AutoMakeAll);
        EXPECT_FALSE(form->CreateBackup);
        EXPECT_FALSE(form->Action("ShowFWHMAction")->isChecked());
        EXPECT_TRUE(form->Action("LegendAction")->isChecked());
        EXPECT_EQ(form->width(), 640);
        // Start-up draws the stored view without recomputing it.
        EXPECT_TRUE(engine.made().empty());
    }
    WriteProfile("[MainWindow]\nSpecUnits=7\nCurrentView=0\n");
    auto form = Start();
    EXPECT_EQ(form->SpecUnits, 2);
    EXPECT_EQ(form->CurrentView(), 1);
}

// The project's title is the caption and the application's title. The window system appends the
// application's title to a caption that does not already end with it, so with both the same the
// caption reads "Morva - x.MVX" once, and message boxes carry the same title.
TEST_F(MainFormTest, ProjectTitleIsCaptionAndApplicationTitle)
{
    auto form = Start();
    EXPECT_EQ(form->windowTitle(), "Morva");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Morva");
    form->Project->SetProjectFileName(dir.path() + "/x.MVX");
    EXPECT_EQ(form->windowTitle(), "Morva - x.MVX");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Morva - x.MVX");

    // A real message box without a caption of its own.
    DialogProvider* scripted = SetDialogProvider(nullptr);
    QString boxTitle;
    const NextTurn whenShown([&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        boxTitle = box->windowTitle();
        box->close();
    });
    ShowInformation("Done.", form.get());
    SetDialogProvider(scripted);
    EXPECT_EQ(boxTitle, "Morva - x.MVX");

    form->Project->NewProject();
    EXPECT_EQ(form->windowTitle(), "Morva");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Morva");
}

TEST_F(MainFormTest, WrongProfileVersionStopsBeforeAnyWindow)
{
    ASSERT_TRUE(WriteFileAtomically(ProfilePath(), "[Morva Profile]\nVersion=2\n"));
    int before = QApplication::topLevelWidgets().size();
    try {
        Start();
        FAIL() << "started with a profile of version 2";
    } catch (const EBadConfig& e) {
        EXPECT_EQ(std::string(e.what()), "Configuration file error!\nFatal! Invalid version of configuration file. "
                                         "Delete the file: \n" + ProfilePath() + "\nand start the program again.");
    }
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
    EXPECT_EQ(engine.inits, 0);
}

TEST_F(MainFormTest, ClosingWhileMaximisedKeepsTheStoredBounds)
{
    WriteProfile("[MainWindow]\nLeft=10\nTop=20\nWidth=700\nHeight=500\nMaximized=1\n");
    auto form = Start();
    form->show();
    form->close();
    EXPECT_EQ(Read("MainWindow", "Maximized"), "1");
    EXPECT_EQ(Read("MainWindow", "Width"), "700");
    EXPECT_EQ(Read("MainWindow", "Left"), "10");
}

// The windows a run never showed (the dockable windows, the databases' windows) keep no place: a
// window manager puts a window that was never shown wherever it likes, and a place stored from
// there would replace the profile at every exit and be taken for the user's at the next start. An
// exit with nothing changed leaves the profile as it was, the same file byte for byte, however the
// window manager moved those windows meanwhile.
TEST_F(MainFormTest, WindowsNeverShownKeepNoPlaceAndAnExitWithNothingChangedLeavesTheProfileAsItWas)
{
    const char* const sections[] = {"Annotation", "Spectra", "Engineering", "SpectralSensDB", "DelayDB"};
    const auto run = [&](bool movedMeanwhile) {
        auto form = Start();
        form->show();
        if (movedMeanwhile) {
            int k = 0;
            for (QWidget* w : std::initializer_list<QWidget*>{form->DockClient("Annotation"), form->DockClient("Spectra"),
                                                              form->DockClient("Engineering"), SpectralSensDB, DelayDB}) {
                ASSERT_FALSE(w->isVisible());
                w->move(215 + 20 * k, 374 + 10 * k);
                ++k;
            }
        }
        ASSERT_TRUE(form->close());
    };
    ASSERT_NO_FATAL_FAILURE(run(false));
    for (const char* section : sections)
        for (const char* key : {"Left", "Top", "Width", "Height", "UndockWidth", "UndockHeight"})
            EXPECT_EQ(Read(section, key), "<missing>") << section << " " << key;

    std::string before, after;
    ASSERT_TRUE(ReadWholeFile(ProfilePath(), before));
    struct stat first = {}, second = {};
    ASSERT_EQ(::stat(ProfilePath().c_str(), &first), 0);
    FileWatch watch(dir.path().toStdString());
    ASSERT_TRUE(watch.Watching());
    ASSERT_NO_FATAL_FAILURE(run(true));
    EXPECT_EQ(watch.Changes("morva.ini"), 0);
    ASSERT_EQ(::stat(ProfilePath().c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino);
    ASSERT_TRUE(ReadWholeFile(ProfilePath(), after));
    EXPECT_EQ(after, before);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

// ---------------------------------------------------------------------------------------------
// Command line

// A run that the command line ends before the window is shown (a failed "-P" run) never placed
// the bars, panels or windows: the stored layout stays as it was, the other settings are written.
TEST_F(MainFormTest, WindowNeverShownKeepsTheStoredLayout)
{
    const std::string layout = "[MainWindow]\nLeft=30\nTop=40\nWidth=800\nHeight=600\nMaximized=0\n"
                               "StandardToolBar=1 1 0 0\nViewToolBar=1 1 180 0\nProjectToolBar=1 1 0 30\n"
                               "AcquisitionToolBar=1 1 240 30\nHelpToolBar=1 2 0 0\n"
                               "RightPanelSize=250\nRightPanelClients=Spectra\n"
                               "[Spectra]\nVisible=1\n";
    WriteProfile(layout);
    QString project = dir.path() + "/broken.mvx";
    ASSERT_TRUE(WriteFileAtomically(project.toStdString(), "x"));
    {
        auto form = Start({"-P", project}, nullptr, [](const QString&, bool) { return false; });
        ASSERT_TRUE(form->EndRequested());
        form->AutoMakeAll = true;
        form->ShutDown(); // as the program's entry does
    }
    const std::pair<const char*, const char*> kept[] = {
        {"Left", "30"}, {"Top", "40"}, {"Width", "800"}, {"Height", "600"}, {"Maximized", "0"},
        {"StandardToolBar", "1 1 0 0"}, {"ViewToolBar", "1 1 180 0"}, {"ProjectToolBar", "1 1 0 30"},
        {"AcquisitionToolBar", "1 1 240 30"}, {"HelpToolBar", "1 2 0 0"}, {"RightPanelSize", "250"},
        {"RightPanelClients", "Spectra"}};
    for (const auto& [key, value] : kept) EXPECT_EQ(Read("MainWindow", key), value) << key;
    for (const char* key : {"TopPanelClients", "LeftPanelData", "BottomPanelSize"})
        EXPECT_EQ(Read("MainWindow", key), "<missing>") << key;
    EXPECT_EQ(Read("Spectra", "Visible"), "1");
    EXPECT_EQ(Read("Annotation", "Visible"), "<missing>");
    EXPECT_EQ(Read("MainWindow", "AutoMakeAll"), "1") << "settings other than the layout are still kept";
}

TEST_F(MainFormTest, CommandLineProjectAndBatchRun)
{
    QString project = dir.path() + "/pulse.mvx";
    ASSERT_TRUE(WriteFileAtomically(project.toStdString(), "x"));
    QStringList readNames;
    auto reader = [&](const QString& name, bool resetFirst) {
        EXPECT_TRUE(resetFirst);
        readNames << name;
        return true;
    };
    {
        // A name of no file is ignored: an empty project, nothing read.
        auto form = Start({dir.path() + "/missing.mvx"}, nullptr, reader);
        EXPECT_FALSE(form->EndRequested());
        EXPECT_TRUE(readNames.isEmpty());
    }
    {
        // The project before "-P": read and the view recomputed, no batch run.
        engine.calls.clear();
        auto form = Start({project, "-P"}, nullptr, reader);
        EXPECT_FALSE(form->EndRequested());
        EXPECT_EQ(readNames, QStringList{project});
        EXPECT_EQ(engine.made(), std::vector<Request>{Request::TimeDomain});
    }
    {
        // Batch: make all; a success leaves the program running.
        engine.calls.clear();
        auto form = Start({"-P", project}, nullptr, reader);
        EXPECT_FALSE(form->EndRequested());
        EXPECT_EQ(engine.made(), std::vector<Request>{Request::All});
    }
    {
        // A failed batch run ends the program with a failure status after the make-all's message.
        engine.failures[Request::All] = "Undefined main spectrum.";
        auto form = Start({"-P", project}, nullptr, reader);
        EXPECT_TRUE(form->EndRequested());
        EXPECT_NE(form->ExitStatus(), 0);
        EXPECT_EQ(dialogs.lastText(), "Undefined main spectrum.");
    }
}

TEST_F(MainFormTest, UnreadableProjectEndsTheProgram)
{
    QString project = dir.path() + "/broken.mvx";
    ASSERT_TRUE(WriteFileAtomically(project.toStdString(), "x"));
    for (bool batch : {false, true}) {
        QStringList args = batch ? QStringList{"-P", project} : QStringList{project};
        auto form = Start(args, nullptr, [](const QString&, bool) { return false; });
        EXPECT_TRUE(form->EndRequested());
        EXPECT_NE(form->ExitStatus(), 0);
        EXPECT_TRUE(engine.made().empty()) << "nothing is made from a project that was not read";
    }
}

// File > Open of a file that is no project says why once the loading is over: neither "Loading
// ..." nor the hourglass stands over the message, nor stays after it.
TEST_F(MainFormTest, AProjectThatFailsToOpenIsToldAfterTheLoadingEnded)
{
    auto form = Start();
    // The status and the cursor as each box comes up.
    struct Watching : ScriptedDialogs {
        std::function<void()> atMessage;
        int message(const QString& text, MsgType type, int buttons, QWidget* parent, const QString& caption) override
        {
            if (atMessage) atMessage();
            return ScriptedDialogs::message(text, type, buttons, parent, caption);
        }
    } watching;
    QStringList statusAtBox;
    int busyAtBox = 0;
    watching.atMessage = [&] {
        statusAtBox << form->StatusText();
        if (QApplication::overrideCursor()) ++busyAtBox;
    };
    const QString broken = dir.path() + "/broken.mvx";
    ASSERT_TRUE(WriteFileAtomically(broken.toStdString(), "not a project at all"));
    // A project's heading over a state that cannot be read.
    const QString damaged = dir.path() + "/damaged.mvx";
    std::string bytes(ProjectFormat::kSignature, sizeof ProjectFormat::kSignature);
    bytes += std::string("\x02\0\0\0", 4) + std::string(300, '\x7f');
    ASSERT_TRUE(WriteFileAtomically(damaged.toStdString(), bytes));
    for (const QString& path : {broken, dir.path() + "/missing.mvx", damaged}) {
        watching.shown.clear();
        statusAtBox.clear();
        watching.fileAnswers.push_back({path});
        form->UpdateActions();
        form->Action("FileOpenAction")->trigger();
        ASSERT_EQ(watching.shown.size(), 1u) << path.toStdString();
        EXPECT_EQ(watching.shown[0].type, MsgType::Error);
        EXPECT_EQ(statusAtBox, QStringList{""}) << path.toStdString();
        EXPECT_EQ(form->StatusText(), "");
    }
    EXPECT_EQ(busyAtBox, 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Tool bars

TEST_F(MainFormTest, ToolBarsRestoreFromTheProfile)
{
    WriteProfile("[MainWindow]\n"
                 "StandardToolBar=1 2 15 0\n"  // bottom site, visible
                 "ViewToolBar=0 1 0 0\n"       // top site, hidden
                 "ProjectToolBar=1 7 0 40\n"   // an unknown site counts as the top site
                 "AcquisitionToolBar=1 2\n"    // malformed: top site as designed
                 "HelpToolBar=1 0 120 140\n"); // floating at its screen place
    auto form = Start();
    QToolBar* standard = form->ToolBar("StandardToolBar");
    EXPECT_EQ(form->toolBarArea(standard), Qt::BottomToolBarArea);
    EXPECT_FALSE(standard->isHidden());
    EXPECT_EQ(form->toolBarArea(form->ToolBar("ViewToolBar")), Qt::TopToolBarArea);
    EXPECT_TRUE(form->ToolBar("ViewToolBar")->isHidden());
    EXPECT_EQ(form->toolBarArea(form->ToolBar("ProjectToolBar")), Qt::TopToolBarArea);
    EXPECT_EQ(form->toolBarArea(form->ToolBar("AcquisitionToolBar")), Qt::TopToolBarArea);
    QToolBar* help = form->ToolBar("HelpToolBar");
    EXPECT_TRUE(help->isWindow());
    EXPECT_EQ(help->pos(), QPoint(120, 140));

    form->UpdateActions();
    EXPECT_TRUE(form->Action("ViewStandardToolBarAction")->isChecked());
    EXPECT_FALSE(form->Action("ViewViewToolBarAction")->isChecked());
    form->Action("ViewViewToolBarAction")->trigger();
    EXPECT_FALSE(form->ToolBar("ViewToolBar")->isHidden());
    EXPECT_TRUE(form->Action("ViewViewToolBarAction")->isChecked());
}

TEST_F(MainFormTest, ToolBarPlacesSurviveARestart)
{
    WriteProfile("[MainWindow]\nStandardToolBar=1 2 0 0\nHelpToolBar=0 1 0 0\n");
    std::map<std::string, std::string> first;
    const char* keys[] = {"StandardToolBar", "ViewToolBar", "ProjectToolBar", "AcquisitionToolBar", "HelpToolBar"};
    {
        auto form = Start();
        form->show();
        QApplication::processEvents();
        form->close();
        for (const char* k : keys) first[k] = Read("MainWindow", k);
    }
    EXPECT_EQ(first["StandardToolBar"].substr(0, 4), "1 2 ");
    EXPECT_EQ(first["HelpToolBar"].substr(0, 4), "0 1 ");
    auto form = Start();
    form->show();
    QApplication::processEvents();
    // Design: the project and acquisition bars share the second row of the top site.
    EXPECT_TRUE(form->toolBarBreak(form->ToolBar("ProjectToolBar")) ||
                form->toolBarBreak(form->ToolBar("AcquisitionToolBar")));
    form->close();
    for (const char* k : keys) EXPECT_EQ(Read("MainWindow", k), first[k]) << k;
}

// A tool bar's place written otherwise than the program writes it (a sign, more blanks, a leading
// zero) holds the same numbers: an exit with the bars where they were leaves every text as it
// stands, and the file as it was. A bar that moved is stored.
TEST_F(MainFormTest, ToolBarPlacesStoredAnotherWayStayUntilTheBarsMove)
{
    WriteProfile("[MainWindow]\nStandardToolBar=1 2 0 0\nHelpToolBar=0 1 0 0\n");
    const char* keys[] = {"StandardToolBar", "ViewToolBar", "ProjectToolBar", "AcquisitionToolBar", "HelpToolBar"};
    auto run = [this](const std::function<void(TMainForm&)>& act) {
        auto form = Start();
        form->show();
        QApplication::processEvents();
        if (act) act(*form);
        form->close();
    };
    run({});
    std::map<std::string, std::string> spelt;
    {
        TIniFile ini(ProfilePath());
        for (const char* k : keys) {
            std::string text = "+" + ini.ReadString("MainWindow", k, "");
            for (size_t at = 0; (at = text.find(' ', at)) != std::string::npos; at += 3) text.replace(at, 1, "  0");
            ASSERT_TRUE(ini.WriteString("MainWindow", k, text));
            spelt[k] = text;
        }
    }
    EXPECT_EQ(spelt["StandardToolBar"].substr(0, 7), "+1  02 ");
    std::ifstream file(ProfilePath(), std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    run({});
    std::ifstream again(ProfilePath(), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), before);

    run([](TMainForm& form) { form.Action("ViewStandardToolBarAction")->trigger(); });
    EXPECT_EQ(Read("MainWindow", "StandardToolBar").substr(0, 4), "0 2 ");
    for (const char* k : keys) {
        if (std::string(k) == "StandardToolBar") continue;
        EXPECT_EQ(Read("MainWindow", k), spelt[k]) << k;
    }
}

// ---------------------------------------------------------------------------------------------
// Dock panels

TEST_F(MainFormTest, DockPanelsRestoreTheirClientsAndSize)
{
    WriteProfile("[MainWindow]\nWidth=900\nHeight=700\nLeftPanelClients=Annotation,Spectra\nLeftPanelSize=250\n"
                 "BottomPanelClients=Engineering\nBottomPanelSize=5000\n"
                 "[Annotation]\nVisible=0\n[Spectra]\nVisible=1\n[Engineering]\nVisible=1\n");
    auto form = Start();
    form->show();
    QApplication::processEvents();
    EXPECT_EQ(form->DockPanelClients(Qt::LeftDockWidgetArea), (QStringList{"Annotation", "Spectra"}));
    EXPECT_TRUE(form->DockPanelOpen(Qt::LeftDockWidgetArea));
    EXPECT_TRUE(form->DockClient("Annotation")->isHidden());
    EXPECT_EQ(form->DockPanelSize(Qt::LeftDockWidgetArea), 250);
    // A size beyond the window is ignored: the panel keeps its third.
    EXPECT_EQ(form->DockPanelClients(Qt::BottomDockWidgetArea), QStringList{"Engineering"});
    EXPECT_LT(form->DockPanelSize(Qt::BottomDockWidgetArea), 700);
    EXPECT_GT(form->DockPanelSize(Qt::BottomDockWidgetArea), 150);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MainFormTest, DockConfigurationErrorsEndOnlyThatPanel)
{
    std::string badData = EncodeDockPanelText(WriteDockLayout({{"Spectra", 100}}));
    badData[0] = badData[0] == '0' ? '1' : '0';
    struct Case {
        std::string panels;
        const char* message;
        QStringList left;
    } cases[] = {
        {"LeftPanelClients=Spectra,MainForm\n", "Configuration file error!\nUnknown dock client `MainForm'\nin the configuration file.",
         {"Spectra"}},
        {"LeftPanelClients=Spectra,Spectra\n", "Configuration file error!\nUnknown dock client `Spectra'\nin the configuration file.",
         {"Spectra"}},
        {"LeftPanelClients=Spectra\nLeftPanelData=" + badData + "\n", "Configuration file error!\nBad dock panel data.",
         {"Spectra"}},
        {"LeftPanelClients=Spectra\nLeftPanelData=0A\n", "Configuration file error!\nBad dock panel data.", {"Spectra"}},
    };
    for (const Case& c : cases) {
        dialogs.shown.clear();
        // The right panel comes after the left one and is still restored.
        WriteProfile("[MainWindow]\n" + c.panels + "RightPanelClients=Engineering\n[Spectra]\nVisible=1\n"
                     "[Engineering]\nVisible=1\n");
        auto form = Start();
        ASSERT_EQ(dialogs.shown.size(), 1u) << c.panels;
        EXPECT_EQ(dialogs.shown[0].text.toStdString(), c.message);
        EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
        EXPECT_EQ(dialogs.shown[0].buttons, mbOK);
        EXPECT_EQ(form->DockPanelClients(Qt::LeftDockWidgetArea), c.left);
        EXPECT_EQ(form->DockPanelClients(Qt::RightDockWidgetArea), QStringList{"Engineering"});
        EXPECT_FALSE(form->RestoringDocks);
    }
}

TEST_F(MainFormTest, DockingLayoutSurvivesARestart)
{
    WriteProfile("[MainWindow]\nWidth=1000\nHeight=750\n");
    {
        auto form = Start();
        form->show();
        QApplication::processEvents();
        QDockWidget* spectra = form->DockClient("Spectra");
        QDockWidget* eng = form->DockClient("Engineering");
        form->Action("ViewSpectraAction")->trigger();
        spectra->setFloating(false);
        form->addDockWidget(Qt::RightDockWidgetArea, spectra);
        form->Action("ViewEngAction")->trigger();
        eng->setFloating(false);
        form->addDockWidget(Qt::TopDockWidgetArea, eng);
        QApplication::processEvents();
        // Docking into a collapsed panel opens it to a third of the window.
        EXPECT_NEAR(form->DockPanelSize(Qt::RightDockWidgetArea), 1000 / 3, 20);
        form->resizeDocks({spectra}, {280}, Qt::Horizontal);
        QApplication::processEvents();
        form->close();
    }
    EXPECT_EQ(Read("MainWindow", "RightPanelClients"), "Spectra");
    EXPECT_EQ(Read("MainWindow", "TopPanelClients"), "Engineering");
    EXPECT_EQ(Read("MainWindow", "RightPanelSize"), "280");
    EXPECT_EQ(Read("MainWindow", "LeftPanelSize"), "1");
    EXPECT_EQ(Read("Spectra", "Visible"), "1");
    auto form = Start();
    form->show();
    QApplication::processEvents();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(form->DockPanelClients(Qt::RightDockWidgetArea), QStringList{"Spectra"});
    EXPECT_EQ(form->DockPanelClients(Qt::TopDockWidgetArea), QStringList{"Engineering"});
    EXPECT_EQ(form->DockPanelSize(Qt::RightDockWidgetArea), 280);
    EXPECT_FALSE(form->DockClient("Annotation")->isVisibleTo(form.get()));
}

TEST_F(MainFormTest, ShowingADockedWindowOpensItsCollapsedPanel)
{
    WriteProfile("[MainWindow]\nWidth=900\nHeight=600\nLeftPanelClients=Spectra\n[Spectra]\nVisible=0\n");
    auto form = Start();
    form->show();
    QApplication::processEvents();
    EXPECT_FALSE(form->DockPanelOpen(Qt::LeftDockWidgetArea));
    form->Action("ViewSpectraAction")->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(form->DockPanelOpen(Qt::LeftDockWidgetArea));
    EXPECT_NEAR(form->DockPanelSize(Qt::LeftDockWidgetArea), 300, 20);
    // Undocking the last window collapses the panel.
    form->DockClient("Spectra")->setFloating(true);
    QApplication::processEvents();
    EXPECT_FALSE(form->DockPanelOpen(Qt::LeftDockWidgetArea));
    EXPECT_EQ(form->DockPanelSize(Qt::LeftDockWidgetArea), 1);
}

// ---------------------------------------------------------------------------------------------
// Commands

TEST_F(MainFormTest, EnableRules)
{
    auto form = Start({}, nullptr, [](const QString&, bool) { return true; });
    form->UpdateActions();
    EXPECT_TRUE(form->Action("FileNewAction")->isEnabled());
    EXPECT_FALSE(form->Action("FileSaveAction")->isEnabled()) << "unnamed and unmodified";
    EXPECT_FALSE(form->Action("FileSaveAsAction")->isEnabled());
    form->MarkProjectModified();
    form->UpdateActions();
    EXPECT_TRUE(form->Action("FileSaveAction")->isEnabled());
    form->SetModified(false, false);
    form->Project->SetProjectFileName("/tmp/a.mvx");
    form->UpdateActions();
    EXPECT_TRUE(form->Action("FileSaveAsAction")->isEnabled());

    EXPECT_TRUE(form->Action("ReconsProcessAction")->isEnabled());
    EXPECT_TRUE(form->Action("FileExitAction")->isEnabled());
    EXPECT_TRUE(form->Action("ViewEngAction")->isVisible());
    EXPECT_FALSE(form->Action("ViewProjectAction")->isVisible());
    // No channel windows and nothing running: nothing to start, stop, view or take from links.
    for (const char* n : {"ViewChannelAction", "AcqStartAction", "AcqAutorunAction", "AcqStopAction",
                          "ReconsUpdateLinksAction"})
        EXPECT_FALSE(form->Action(n)->isEnabled()) << n;
    // An idle acquisition can be configured and reset.
    for (const char* n : {"AcqResetAllAction", "DriversListAction", "ReconsSetupLinksAction"})
        EXPECT_TRUE(form->Action(n)->isEnabled()) << n;
    // An empty chart cannot be printed, copied or exported.
    for (const char* n : {"FilePrintAction", "EditCopyAction", "ExportASCIIAction"})
        EXPECT_FALSE(form->Action(n)->isEnabled()) << n;
}

TEST_F(MainFormTest, WithoutEngineNothingIsMade)
{
    TMainForm::Params p;
    p.programPath = ProgramPath();
    TMainForm form(p);
    form.UpdateActions();
    EXPECT_FALSE(form.Action("ReconsProcessAction")->isEnabled());
    EXPECT_FALSE(form.MakeAll());
    EXPECT_FALSE(form.ComputeDelay());
}

TEST_F(MainFormTest, CaptionsShortCutsAndHints)
{
    auto form = Start();
    struct Case {
        const char* action;
        const char* caption;
        const char* shortcut;
        const char* tip;
        const char* status;
    } cases[] = {
        {"FileNewAction", "&New", "Ctrl+N", "New", "Start new reconstruction project"},
        {"FileExitAction", "&Exit", "Ctrl+X", "Exit Morva", "Exit Morva"},
        {"EditCopyAction", "&Copy", "Ctrl+Ins", "Copy chart", "Copy chart to clipboard"},
        {"FilePrintSetupAction", "P&rint Setup...", "", "Set ptinting options", "Set ptinting options"},
        {"ReconsProcessAction", "&Make all", "", "Make all", "Make all reconstruction data"},
        {"HelpAboutAction", "&About...", "", "About", "DIsplay application version information"},
        {"ViewProjectToolBarAction", "&Project Toolbar", "", "Show/hide poject toolbar", "Show/hide poject toolbar"},
    };
    for (const Case& c : cases) {
        QAction* a = form->Action(c.action);
        ASSERT_NE(a, nullptr) << c.action;
        EXPECT_EQ(a->text(), c.caption);
        EXPECT_EQ(a->shortcut().toString(), c.shortcut);
        EXPECT_EQ(a->toolTip(), c.tip);
        EXPECT_EQ(a->statusTip(), c.status);
    }
    EXPECT_EQ(form->Action("MkmItem")->text(), QString::fromUtf8("\u00B5"));
}

TEST_F(MainFormTest, ExitShortCutLeavesCutToAFocusedEditor)
{
    auto form = Start();
    QTextEdit* editor = form->Annotation->RichEdit1;
    editor->setPlainText("pulse");
    form->show();
    form->Action("ViewAnnotationAction")->trigger();
    // Docked, the editor shares the main window with the Exit command.
    QDockWidget* dock = form->DockClient("Annotation");
    dock->setFloating(false);
    form->addDockWidget(Qt::BottomDockWidgetArea, dock);
    QApplication::processEvents();
    form->activateWindow();
    editor->setFocus();
    editor->selectAll();
    QApplication::processEvents();
    QTest::keyClick(editor, Qt::Key_X, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_TRUE(form->isVisible()) << "Ctrl+X in the editor closed the program";
    EXPECT_EQ(editor->toPlainText(), "");
    // Anywhere else it is Exit (the cut changed the project: leave it unsaved).
    dialogs.answers.push_back(mrNo);
    form->activateWindow();
    QApplication::processEvents();
    form->centralWidget()->setFocusPolicy(Qt::StrongFocus);
    form->centralWidget()->setFocus();
    QApplication::processEvents();
    QTest::keyClick(form->centralWidget(), Qt::Key_X, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
}

// ---------------------------------------------------------------------------------------------
// Reconstruction commands

TEST_F(MainFormTest, MakeAllReportsThroughStatusAndErrorBox)
{
    auto form = Start();
    QStringList statusDuring;
    bool busyCursor = false;
    engine.during = [&] {
        statusDuring << form->StatusText();
        busyCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    };

    // Success: the command, the busy text while it runs, then "Done".
    form->Action("ReconsProcessAction")->trigger();
    EXPECT_EQ(engine.calls.back(), Request::All);
    EXPECT_EQ(statusDuring, QStringList{"Making all presentations"});
    EXPECT_TRUE(busyCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(form->StatusText(), "Done");
    EXPECT_TRUE(dialogs.shown.empty());

    struct Case {
        bool fp;
        std::string failure;
        bool showBox;
        const char* expected;
    } cases[] = {
        {false, "Undefined main spectrum.", true, "Undefined main spectrum."},
        {true, "", true, "Floating point error"},
        {true, "Undefined main spectrum.", true, "Floating point error"},
        {false, "Unable to determine spectral shear. Spectral shear is too small.", false,
         "Unable to determine spectral shear. Spectral shear is too small."},
    };
    for (const Case& c : cases) {
        engine.failures.clear();
        engine.fpFaults.clear();
        if (!c.failure.empty()) engine.failures[Request::All] = c.failure;
        if (c.fp) engine.fpFaults.insert(Request::All);
        form->ShowMakeErrorDlg = c.showBox;
        dialogs.shown.clear();
        EXPECT_FALSE(form->MakeAll());
        EXPECT_EQ(form->StatusText(), c.expected);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO)) << "the fault must not outlive the command";
        if (c.showBox) {
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].text, c.expected);
            EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
        } else {
            EXPECT_TRUE(dialogs.shown.empty());
        }
    }
}

TEST_F(MainFormTest, SwitchingTheViewRecomputesOnlyThatPresentation)
{
    auto form = Start();
    struct Case {
        const char* action;
        Request request;
        const char* fpText;
    } cases[] = {
        {"ViewSpectralAction", Request::SpectralDomain, "Floating point error while making spectral-domain reconstruction."},
        {"ViewACFAction", Request::Acf, "Floating point error while making autocorrelation function."},
        {"ViewTimeAction", Request::TimeDomain, "Floating point error while making time-domain reconstruction."},
    };
    engine.held = {0};  // a main spectrum to make the views from
    for (const Case& c : cases) {
        engine.calls.clear();
        engine.fpFaults = {c.request};
        dialogs.shown.clear();
        form->Action(c.action)->trigger();
        EXPECT_EQ(engine.calls, std::vector<Request>{c.request});
        EXPECT_EQ(form->StatusText(), c.fpText);
        EXPECT_EQ(dialogs.lastText(), c.fpText);
    }
}

// Whichever slot holds a spectrum, a switch makes the view; with none, nothing is asked of the
// engine and the view is empty.
TEST_F(MainFormTest, SwitchingTheViewMakesItOnlyFromSpectra)
{
    auto form = Start();
    const struct {
        std::set<int> held;
        std::vector<Request> made;
    } cases[] = {
        {{}, {}},
        {{0}, {Request::SpectralDomain}},
        {{3}, {Request::SpectralDomain}},
        {{4}, {Request::SpectralDomain}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held.size());
        form->Action("ViewTimeAction")->trigger();
        engine.held = c.held;
        engine.calls.clear();
        engine.failures[Request::SpectralDomain] = "Undefined main spectrum.";
        dialogs.shown.clear();
        form->Action("ViewSpectralAction")->trigger();
        EXPECT_EQ(engine.made(), c.made);
        EXPECT_EQ(dialogs.shown.size(), c.made.size());
        EXPECT_FALSE(form->ChartHasData());
    }
}

TEST_F(MainFormTest, StepWrappersSwallowFaultsAndShowNothing)
{
    auto form = Start();
    engine.fpFaults = {Request::Shear};
    EXPECT_FALSE(form->ComputeShear());
    EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO));
    EXPECT_TRUE(form->ComputeDelay());
    engine.failures[Request::SpecParams] = "Invalid spectrum ID.";
    EXPECT_FALSE(form->ComputeSpectrumParams(5));
    EXPECT_TRUE(form->ComputeReferencePhaseDiffs());
    engine.useReference = false;
    EXPECT_FALSE(form->ComputeReferencePhaseDiffs()) << "reference phase differences unused";
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(form->StatusText(), "");
}

TEST_F(MainFormTest, SlotNamesFollowTheReconstructionMode)
{
    auto form = Start();
    engine.shearFromReplicas = false;
    engine.delayFromRef = false;
    engine.useReference = false;
    EXPECT_EQ(form->GetSlotNames(), (QStringList{"Main", "", "", "", "Signal"}));
    engine.shearFromReplicas = true;
    engine.useReference = true;
    EXPECT_EQ(form->GetSlotNames(), (QStringList{"Main", "Non-delayed replica", "Delayed replica", "Reference", "Signal"}));
}

TEST_F(MainFormTest, ModifiedIndicator)
{
    auto form = Start();
    form->MarkProjectModified();
    EXPECT_EQ(form->ModifiedText(), "Modified");
    form->MarkSpectraModified();
    EXPECT_EQ(form->ModifiedText(), "Modified*");
    form->SetModified(false, false);
    EXPECT_EQ(form->ModifiedText(), "");
}

namespace {

// A table spectrum with the given x values (Hz) and y = 1.
struct Spectrum {
    lmvn_data rec;
    explicit Spectrum(std::vector<double> xs, const char* name = "Channel 1")
    {
        lmvn_init(&rec, 1);
        rec.name = name;
        if (xs.empty()) return;
        rec.x_mode = 1;
        rec.n_samples = static_cast<int>(xs.size());
        rec.x_scale.x = static_cast<double*>(std::malloc(xs.size() * sizeof(double)));
        rec.y = static_cast<double*>(std::malloc(xs.size() * sizeof(double)));
        for (size_t i = 0; i < xs.size(); ++i) {
            rec.x_scale.x[i] = xs[i];
            rec.y[i] = 1.0;
        }
    }
    ~Spectrum() { lmvn_free(&rec, 1); }
};

} // namespace

TEST_F(MainFormTest, ReceivedSpectrumIsSortedUploadedAndRecomputed)
{
    auto form = Start();
    Spectrum s({3e14, 1e14, 2e14});
    form->ReceiveSpectrum(&s.rec, 4);
    ASSERT_EQ(engine.received.size(), 1u);
    EXPECT_EQ(engine.received[0].first, 4);
    EXPECT_EQ(engine.received[0].second, (std::vector<double>{1e14, 2e14, 3e14}));
    EXPECT_EQ(s.rec.n_samples, 3) << "the caller keeps its record";
    EXPECT_STREQ(s.rec.name, "Channel 1");
    EXPECT_EQ(form->ModifiedText(), "Modified*");
    // Without automatic make-all only the current view is made.
    EXPECT_EQ(engine.made(), std::vector<Request>{Request::TimeDomain});
    for (int i = 0; i < TMainForm::SlotCount; ++i) {
        EXPECT_FALSE(lmvn_hasdata(&form->SourceSpectra[i]));
        EXPECT_STREQ(form->SourceSpectra[i].name, TMainForm::SlotNames[i]);
    }

    engine.calls.clear();
    form->AutoMakeAll = true;
    form->ReceiveSpectrum(&s.rec, 0);
    EXPECT_EQ(engine.calls, std::vector<Request>{Request::All});
}

TEST_F(MainFormTest, EmptyOrRefusedSpectraAreNotUploaded)
{
    auto form = Start();
    Spectrum empty({});
    form->ReceiveSpectrum(&empty.rec, 0);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(form->SpectraModified());
    EXPECT_TRUE(engine.made().empty());

    // The message names the slot, never the record's own (possibly borrowed) name.
    engine.refuse = true;
    Spectrum s({1e14, 2e14}, "DelayCal-7");
    form->ReceiveSpectrum(&s.rec, 4);
    EXPECT_EQ(dialogs.lastText(), "Unable to upload Signal spectrum to reconstructor.");
    EXPECT_FALSE(form->SpectraModified());
    form->ReceiveSpectrum(&s.rec, 1);
    EXPECT_EQ(dialogs.lastText(), "Unable to upload Non-delayed replica spectrum to reconstructor.");
}

TEST_F(MainFormTest, DelayCalibrationsLoadAtStartUpReachTheEngineByTheSignalNameAndAreSavedAtTheEnd)
{
    std::string golden;
    ASSERT_TRUE(ReadWholeFile(MORVA_TEST_DATA "/delaydb/OneCurveA.DDB", golden));
    const std::string file = (dir.path() + "/DelayCalibr.DDB").toStdString();
    ASSERT_TRUE(WriteFileAtomically(file, golden));
    auto form = Start();
    ASSERT_NE(DelayDB, nullptr);
    ASSERT_EQ(DelayDB->Count(), 1);
    form->UpdateActions();
    EXPECT_TRUE(form->Action("DelayDBAction")->isEnabled());

    // Only while the delay comes from calibration data, only for the signal slot, only for a
    // name the database holds (case ignored).
    Spectrum s({1e14, 2e14}, "a");
    form->ReceiveSpectrum(&s.rec, 4);
    EXPECT_TRUE(engine.delayCalibr.empty());
    engine.delayFromCalibr = true;
    form->ReceiveSpectrum(&s.rec, 3);
    Spectrum other({1e14, 2e14}, "B");
    form->ReceiveSpectrum(&other.rec, 4);
    EXPECT_TRUE(engine.delayCalibr.empty());
    form->ReceiveSpectrum(&s.rec, 4);
    ASSERT_EQ(engine.delayCalibr.size(), 1u);
    EXPECT_NEAR(engine.delayCalibr[0][0], 0, 1e-9);
    EXPECT_DOUBLE_EQ(engine.delayCalibr[0][1], 2e-12);
    EXPECT_EQ(engine.delayCalibr[0][2], 0);

    // The database and its window settings are written at the end.
    DelayDB->SetUnits(0);
    form->SetModified(false, false);
    ASSERT_TRUE(form->close());
    EXPECT_EQ(Read("DelayDB", "XUnits"), "0");
    std::string saved;
    ASSERT_TRUE(ReadWholeFile(file, saved));
    EXPECT_EQ(saved, golden);
    form.reset();
    EXPECT_EQ(DelayDB, nullptr);
}

// The store at the end takes in the curves another instance stored meanwhile, and the current
// curve the window keeps in the profile is counted among them: the next start shows the same one.
TEST_F(MainFormTest, TheCurrentCurveKeptAtTheEndCountsTheCurvesAnotherInstanceStored)
{
    const QString file = dir.path() + "/DelayCalibr.DDB";
    {
        TDelayDB first;
        ASSERT_TRUE(first.LoadDefaultFile(file));
        ASSERT_TRUE(first.AddCurve("B", std::make_unique<TDelayCalibrData>(), true));
        ASSERT_TRUE(first.SaveDefaultFile());
    }
    auto form = Start();
    ASSERT_EQ(DelayDB->Count(), 1);
    DelayDB->SetCurrentIndex(0);
    {
        TDelayDB other;
        ASSERT_TRUE(other.LoadDefaultFile(file));
        ASSERT_TRUE(other.AddCurve("A", std::make_unique<TDelayCalibrData>(), true));
        ASSERT_TRUE(other.SaveDefaultFile());
    }
    form->SetModified(false, false);
    ASSERT_TRUE(form->close());
    EXPECT_EQ(Read("DelayDB", "Current"), "1");
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

TEST_F(MainFormTest, ADamagedDelayDatabaseIsReportedAndNotOverwrittenWithoutConsent)
{
    const std::string file = (dir.path() + "/DelayCalibr.DDB").toStdString();
    ASSERT_TRUE(WriteFileAtomically(file, "not a database"));
    dialogs.answers = {mrOk, mrNo};
    auto form = Start();
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown[0].text,
              "Can't read file:\n" + dir.path() + "/DelayCalibr.DDB\nProbably file has invalid format.");
    ASSERT_TRUE(form->close());
    std::string kept;
    ASSERT_TRUE(ReadWholeFile(file, kept));
    EXPECT_EQ(kept, "not a database");
}

TEST_F(MainFormTest, EachViewKeepsItsOwnAxisScales)
{
    auto form = Start();
    TChartAxis* bottom = form->Chart1->BottomAxis();
    bottom->SetMinMax(-150, 150); // a zoomed time axis
    form->Action("ViewSpectralAction")->trigger();
    EXPECT_TRUE(bottom->Automatic()) << "the spectral view starts with automatic axes";
    form->Action("ViewTimeAction")->trigger();
    EXPECT_FALSE(bottom->Automatic());
    EXPECT_DOUBLE_EQ(bottom->Minimum(), -150);
    EXPECT_DOUBLE_EQ(bottom->Maximum(), 150);
}

TEST_F(MainFormTest, ChartPopupOffersWhatTheViewShows)
{
    auto form = Start();
    auto* popup = form->findChild<QMenu*>("ChartPopupMenu");
    ASSERT_NE(popup, nullptr);
    struct Case {
        const char* view;
        bool phase, transformLimited, units;
    } cases[] = {
        {"ViewTimeAction", true, true, false},
        {"ViewSpectralAction", true, false, true},
        {"ViewACFAction", false, false, false},
    };
    for (const Case& c : cases) {
        form->Action(c.view)->trigger();
        emit form->Chart1->customContextMenuRequested(QPoint(20, 20));
        for (const char* n : {"TruncPhaseItem", "RemoveSlopeAction", "RightGridAction", "RightAxisItem", "PhaseInDegAction"})
            EXPECT_EQ(form->Action(n)->isVisible(), c.phase) << c.view << " " << n;
        EXPECT_EQ(form->Action("ShowTransformLimitedAction")->isVisible(), c.transformLimited) << c.view;
        for (const char* n : {"THzItem", "cm1Item", "nmItem", "MkmItem"})
            EXPECT_EQ(form->Action(n)->isVisible(), c.units) << c.view << " " << n;
        EXPECT_TRUE(form->Action("nmItem")->isChecked());
        EXPECT_EQ(form->Action("TruncPhaseItem")->isChecked(), form->TruncPhase);
        popup->hide();
    }
}

TEST_F(MainFormTest, EnvironmentPreferencesChangeTheFlagsOnlyOnOK)
{
    auto form = Start();
    TEnvPrefsDlg dlg;
    EnvPrefsDlg = &dlg;
    form->UpdateActions();
    EXPECT_TRUE(form->Action("EnvPrefsAction")->isEnabled());
    for (bool ok : {false, true}) {
        const NextTurn whenShown([&] {
            EXPECT_FALSE(dlg.AutoMakeAllCB->isChecked()) << "the boxes start from the flags";
            EXPECT_TRUE(dlg.CreateBackupCB->isChecked());
            dlg.AutoMakeAllCB->setChecked(true);
            dlg.CreateBackupCB->setChecked(false);
            (ok ? dlg.OKBtn : dlg.CancelBtn)->click();
        });
        form->Action("EnvPrefsAction")->trigger();
        EXPECT_EQ(form->AutoMakeAll, ok);
        EXPECT_EQ(form->CreateBackup, !ok);
        // On disk as the dialog is confirmed, while the program runs; nothing after Cancel.
        EXPECT_EQ(Read("MainWindow", "AutoMakeAll"), ok ? "1" : "<missing>");
        EXPECT_EQ(Read("MainWindow", "CreateBackup"), ok ? "0" : "<missing>");
    }
    EnvPrefsDlg = nullptr;
}

// The units, the view and the chart options chosen from the menus are in the profile on disk at
// once, as a second reader of the file finds them while the program runs.
TEST_F(MainFormTest, TheMenusSettingsAreOnDiskAsTheyAreChosen)
{
    auto form = Start();
    const struct {
        const char* action;
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"ViewSpectralAction", "MainWindow", "CurrentView", "2"},
        {"THzItem", "MainWindow", "SpecUnits", "0"},
        {"MkmItem", "MainWindow", "SpecUnits", "3"},
        {"TruncPhaseItem", "MainWindow", "TruncPhase", "0"},
        {"LegendAction", "MainForm", "Legend", "1"},
        {"ShowFWHMAction", "MainForm", "ShowFWHM", "0"},
        {"PhaseInDegAction", "MainForm", "PhaseInDeg", "1"},
        {"RemoveSlopeAction", "MainForm", "RemoveSlope", "1"},
        {"BottomGridAction", "MainForm", "BottomGrid", "1"},
        {"ViewACFAction", "MainWindow", "CurrentView", "3"},
    };
    auto* popup = form->findChild<QMenu*>("ChartPopupMenu");
    ASSERT_NE(popup, nullptr);
    for (const auto& c : cases) {
        // Each from the chart's menu, which shows the settings in force as it opens.
        emit form->Chart1->customContextMenuRequested(QPoint(20, 20));
        popup->hide();
        form->UpdateActions();
        ASSERT_TRUE(form->Action(c.action)->isEnabled()) << c.action;
        ASSERT_TRUE(form->Action(c.action)->isVisible()) << c.action;
        form->Action(c.action)->trigger();
        EXPECT_EQ(Read(c.section, c.key), c.value) << c.action;
    }
    // The first choice stays where the later ones left it.
    EXPECT_EQ(Read("MainWindow", "SpecUnits"), "3");
    EXPECT_EQ(Read("MainWindow", "CurrentView"), "3");
}

// Two instances of the program on one folder: another one (here a second object on the profile)
// stores the user's choices there while this one runs. This one's option changes store only the
// option changed, so the other's choices stay, in its sections and in the other windows'.
TEST_F(MainFormTest, AnOptionChangeUndoesNoChoiceOfAnotherInstance)
{
    WriteProfile("[MainWindow]\nSpecUnits=2\n");
    auto form = Start();
    const std::pair<const char*, const char*> theirs[] = {
        {"Legend", "1"}, {"BottomGrid", "1"}, {"ShowFWHM", "0"}, {"PhaseInDeg", "1"}};
    TIniFile other(ProfilePath());
    for (const auto& [key, value] : theirs) ASSERT_TRUE(other.WriteString("MainForm", key, value));
    ASSERT_TRUE(other.WriteString("MainWindow", "SpecUnits", "0"));
    ASSERT_TRUE(other.WriteString("MainWindow", "AutoMakeAll", "1"));

    form->Action("ViewSpectralAction")->trigger();
    EXPECT_EQ(Read("MainWindow", "CurrentView"), "2");
    form->Action("LeftGridAction")->trigger();
    EXPECT_EQ(Read("MainForm", "LeftGrid"), "1");
    for (const auto& [key, value] : theirs) EXPECT_EQ(Read("MainForm", key), value) << key;
    EXPECT_EQ(Read("MainWindow", "SpecUnits"), "0");
    EXPECT_EQ(Read("MainWindow", "AutoMakeAll"), "1");
    // This one's own state is as its user left it.
    EXPECT_FALSE(form->Action("LegendAction")->isChecked());
    EXPECT_EQ(form->SpecUnits, 2);
}

#ifdef OTHER_INSTANCE
namespace {

// A second instance of the program with its main window on the same folder, in a process of its
// own, as a user starts one: it does what it is told, one command at a time, and answers each.
class OtherInstance {
public:
    explicit OtherInstance(const std::string& programPath)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        const char* argv[] = {OTHER_INSTANCE, programPath.c_str(), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execv(OTHER_INSTANCE, const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toIt_ = in[1];
        fromIt_ = out[0];
    }
    ~OtherInstance()
    {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (toIt_ >= 0) ::close(toIt_);
        if (fromIt_ >= 0) ::close(fromIt_);
    }
    OtherInstance(const OtherInstance&) = delete;
    OtherInstance& operator=(const OtherInstance&) = delete;

    // Its next answer; empty when it ended without one.
    std::string Answer()
    {
        std::string line;
        bool ended = false;
        const bool got = waiting::Until([&] {
            pollfd p{fromIt_, POLLIN, 0};
            if (::poll(&p, 1, 0) != 1) return false;
            char c = 0;
            if (::read(fromIt_, &c, 1) != 1) return ended = true;
            if (c == '\n') return true;
            line += c;
            return false;
        });
        return got && !ended ? line : std::string();
    }
    // Tells it one command and waits for its answer: true when it did it.
    bool Do(const std::string& command)
    {
        const std::string line = command + "\n";
        if (pid_ <= 0 || ::write(toIt_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
        return Answer() == "done";
    }
    // Closes its main window and waits for its end: true when it ended well.
    bool Close()
    {
        if (!Do("close")) return false;
        int status = 0;
        ended_ = ::waitpid(pid_, &status, 0) == pid_;
        return ended_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int toIt_ = -1, fromIt_ = -1;
    bool ended_ = false;
};

} // namespace

// Two instances of the program, each a process with its main window on one folder: the other
// one shows the legend, then this one changes its view. Each one's writes, at the change and at
// its end, store what its own user changed and nothing else, so neither undoes the other.
TEST_F(MainFormTest, TwoInstancesOnOneFolderKeepEachOthersChoices)
{
    OtherInstance other(ProgramPath());
    ASSERT_EQ(other.Answer(), "ready");
    auto form = Start();
    ASSERT_FALSE(form->Action("LegendAction")->isChecked());
    ASSERT_TRUE(other.Do("trigger LegendAction"));
    EXPECT_EQ(Read("MainForm", "Legend"), "1");

    form->Action("ViewSpectralAction")->trigger();
    EXPECT_EQ(Read("MainWindow", "CurrentView"), "2");
    EXPECT_EQ(Read("MainForm", "Legend"), "1");

    ASSERT_TRUE(other.Close());
    EXPECT_EQ(Read("MainWindow", "CurrentView"), "2");
    ASSERT_TRUE(form->close());
    EXPECT_EQ(Read("MainForm", "Legend"), "1");
    EXPECT_EQ(Read("MainWindow", "CurrentView"), "2");
}

// The same for the two databases beside the program: this instance adds a curve to each and closes
// each window (which stores its file); the other one, which changed nothing, ends, and the curves
// stay in the files it stored at its end.
TEST_F(MainFormTest, AnotherInstanceEndingKeepsTheCurvesThisOneStored)
{
    OtherInstance other(ProgramPath());
    ASSERT_EQ(other.Answer(), "ready");
    auto form = Start();
    ASSERT_NO_FATAL_FAILURE(AddACurveToEachDatabase());
    QTimer close;
    QObject::connect(&close, &QTimer::timeout, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    close.start(5);
    for (const char* action : {"SpecSensDBAction", "DelayDBAction"}) form->Action(action)->trigger();
    close.stop();
    const auto curves = [this] {
        TSpectralSensDB sensRead;
        TDelayDB delayRead;
        EXPECT_TRUE(sensRead.LoadDefaultFile(dir.path() + "/SpecSens.SDB"));
        EXPECT_TRUE(delayRead.LoadDefaultFile(dir.path() + "/DelayCalibr.DDB"));
        return (sensRead.CurveName(0) + " " + delayRead.CurveName(0)).toStdString();
    };
    EXPECT_EQ(curves(), "Flat Stretcher");

    ASSERT_TRUE(other.Close());
    EXPECT_EQ(curves(), "Flat Stretcher");
    ASSERT_TRUE(form->close());
    EXPECT_EQ(curves(), "Flat Stretcher");
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}
#endif

// Curves a database could not store by the end of the run (a folder stands where its file would
// be) are lost, and the run fails; where the last store could make them, the run lost nothing,
// whatever failed before. The profile is stored all the while.
TEST_F(MainFormTest, CurvesADatabaseCouldNotStoreByTheEndFailTheRunAndCurvesStoredInTheEndDoNot)
{
    for (const char* file : {"SpecSens.SDB", "DelayCalibr.DDB"}) {
        for (const bool lost : {true, false}) {
            SCOPED_TRACE(std::string(file) + (lost ? ": in the way at the end" : ": out of the way by the end"));
            std::filesystem::remove(dir.path().toStdString() + "/SpecSens.SDB");
            std::filesystem::remove(dir.path().toStdString() + "/DelayCalibr.DDB");
            dialogs.shown.clear();
            auto form = Start();
            ASSERT_NO_FATAL_FAILURE(AddACurveToEachDatabase());
            const std::string inTheWay = dir.path().toStdString() + "/" + file;
            ASSERT_TRUE(std::filesystem::create_directory(inTheWay));
            // The store after the window is shown fails, and the curve is kept for the next one.
            QTimer close;
            QObject::connect(&close, &QTimer::timeout, [] {
                if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
            });
            close.start(5);
            form->Action(std::string(file) == "SpecSens.SDB" ? "SpecSensDBAction" : "DelayDBAction")->trigger();
            close.stop();
            EXPECT_EQ(dialogs.shown.size(), 1u) << dialogs.lastText().toStdString();
            if (!lost) {
                ASSERT_TRUE(std::filesystem::remove(inTheWay));
            }
            ASSERT_TRUE(form->close());
            EXPECT_EQ(form->ExitStatus(), lost ? 1 : 0);
            EXPECT_EQ(std::filesystem::is_regular_file(inTheWay), !lost);
            EXPECT_EQ(Read("Morva Profile", "Version"), "1");
            std::filesystem::remove(inTheWay);
        }
    }
}

// The same at the end of the run, for every window that writes its settings as the program ends:
// what another instance stored for a setting this one's user left alone stays; what this one's
// user changed is stored.
TEST_F(MainFormTest, AnExitUndoesNoChoiceOfAnotherInstance)
{
    WriteProfile("[MainWindow]\nLeft=30\nTop=40\nWidth=800\nHeight=600\n");
    auto form = Start();
    form->show();
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } theirs[] = {
        {"MainWindow", "Top", "44"},          {"MainWindow", "SpecUnits", "0"},
        {"MainWindow", "CurrentView", "3"},   {"MainWindow", "CopyChartAsBitmap", "1"},
        {"MainForm", "Legend", "1"},          {"MainForm", "RemoveSlope", "1"},
        {"Spectra", "Units", "0"},            {"Spectra", "Legend", "1"},
        {"Spectra", "ShowAllSamples", "1"},   {"Engineering", "ActivePage", "3"},
        {"Engineering", "AlLegend", "1"},     {"Annotation", "Ruler", "0"},
        {"SpectraLinks.Classic", "Main", "Device:Theirs<0>"}, {"SpectraLinks.Classic", "AutoUpdate", "1"},
        {"SpectralSensDB", "XUnits", "0"},    {"DelayDB", "XUnits", "0"},
    };
    {
        TIniFile other(ProfilePath());
        for (const auto& t : theirs) ASSERT_TRUE(other.WriteString(t.section, t.key, t.value)) << t.key;
    }
    // Changed by this one's user, not stored yet.
    form->QueryRename = false;
    form->Spectra->NormalizationItem->setChecked(!form->Spectra->NormalizationItem->isChecked());
    const std::string normalization = form->Spectra->NormalizationItem->isChecked() ? "1" : "0";
    form->Spectra->Normalization = form->Spectra->NormalizationItem->isChecked();
    ASSERT_TRUE(form->close());
    for (const auto& t : theirs) EXPECT_EQ(Read(t.section, t.key), t.value) << t.section << "." << t.key;
    EXPECT_EQ(Read("MainWindow", "QueryRename"), "0");
    EXPECT_EQ(Read("Spectra", "Normalization"), normalization);
    EXPECT_EQ(Read("MainWindow", "Left"), "30");
}

namespace {

// Answers every box, and while the first one is open asks the window to update the links again,
// as its timer may do.
class ReenteringDialogs : public ScriptedDialogs {
public:
    std::function<void()> whileOpen;
    int message(const QString& text, MsgType type, int buttons, QWidget* parent, const QString& caption) override
    {
        if (whileOpen) {
            auto f = std::move(whileOpen);
            whileOpen = nullptr;
            f();
        }
        return ScriptedDialogs::message(text, type, buttons, parent, caption);
    }
};

} // namespace

TEST_F(MainFormTest, FailedLinksFetchSwitchesAutomaticUpdateOff)
{
    auto form = Start();
    ReenteringDialogs boxes;
    ASSERT_NE(SpectraLinks, nullptr);
    SpectraLinks->AutoUpdate = true;
    boxes.whileOpen = [&] { form->UpdateLinks(); };
    form->UpdateLinks();
    ASSERT_EQ(boxes.shown.size(), 1u) << "a second update while the box is open returns at once";
    EXPECT_EQ(boxes.shown[0].text, "Unable to get spectra from acquisition subsystem!\nSpectraLinks Auto Update was disabled.");
    EXPECT_FALSE(SpectraLinks->AutoUpdate);
    form->UpdateLinks();
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].text, "Unable to get spectra from acquisition subsystem!");
    EXPECT_FALSE(form->SpectraModified());
    EXPECT_TRUE(engine.made().empty());
}

// A reconstruction that fails is told once, when the spectra arrive. Commands that bring no new
// spectrum (the import window closed without "Done", a spectrum without data sent, one the engine
// refuses, a failed links fetch) make nothing and so do not show that failure again; an import
// that does upload makes again and tells its own failure.
TEST_F(MainFormTest, AFailedReconstructionIsToldOnceAndNotAgainByCommandsThatUploadNothing)
{
    TImportASCII importWindow;  // made before the main window, which goes first
    auto form = Start();
    form->ImportASCII = &importWindow;
    form->ShowMakeErrorDlg = true;
    const QString failure = "Undefined main spectrum.";
    engine.failures[Request::TimeDomain] = failure.toStdString();
    Spectrum s({1e14, 2e14});
    form->ReceiveSpectrum(&s.rec, 4);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, failure);
    EXPECT_EQ(form->StatusText(), failure);

    // Project > "Import spectra...": `act` runs in the import window once it is open.
    const auto importing = [&](std::function<void()> act) {
        bool open = false;
        QTimer::singleShot(0, &importWindow, [&] {
            open = importWindow.isVisible();
            act();
        });
        form->UpdateActions();
        form->Action("ReconsGetSpectraAction")->trigger();
        EXPECT_TRUE(open);
    };
    Spectrum empty({});
    const struct {
        const char* what;
        std::function<void()> command;
        QStringList told;  // the boxes the command shows of its own
    } cases[] = {
        {"import closed", [&] { importing([&] { importWindow.CloseButton->click(); }); }, {}},
        {"import closed after loading", [&] {
             importing([&] {
                 dialogs.fileAnswers.push_back({dir.filePath("main.txt")});
                 importWindow.LoadButtonClick();
                 importWindow.CloseButton->click();
             });
         }, {}},
        {"empty spectrum", [&] { form->ReceiveSpectrum(&empty.rec, 0); }, {}},
        {"refused spectrum", [&] {
             engine.refuse = true;
             form->ReceiveSpectrum(&s.rec, 0);
             engine.refuse = false;
         }, {"Unable to upload Main spectrum to reconstructor."}},
        {"links fetch failed", [&] { form->UpdateLinks(); }, {"Unable to get spectra from acquisition subsystem!"}},
    };
    ASSERT_TRUE(WriteFileAtomically(dir.filePath("main.txt").toStdString(), "c\nh\nh\n1 800 1\n2 801 2\n"));
    for (const auto& c : cases) {
        dialogs.shown.clear();
        engine.calls.clear();
        c.command();
        QStringList shown;
        for (const auto& d : dialogs.shown) shown << d.text;
        EXPECT_EQ(shown.join(" | ").toStdString(), c.told.join(" | ").toStdString()) << c.what;
        EXPECT_TRUE(engine.made().empty()) << c.what;
        EXPECT_EQ(form->StatusText(), failure) << c.what;
    }

    // "Done" with a file loaded uploads it: the reconstruction is made again and its failure told.
    dialogs.shown.clear();
    engine.calls.clear();
    importing([&] {
        dialogs.fileAnswers.push_back({dir.filePath("main.txt")});
        importWindow.LoadButtonClick();
        importWindow.DoneButton->click();
    });
    EXPECT_EQ(engine.made(), std::vector<Request>{Request::TimeDomain});
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, failure);
}

TEST_F(MainFormTest, AcquisitionObjectsLiveFromStartUpToShutDown)
{
    auto form = Start();
    EXPECT_NE(ChannelsList, nullptr);
    EXPECT_NE(SpectraLinks, nullptr);
    EXPECT_NE(form->DriversList, nullptr);
    // The channel windows' "Send to" lists: the slots in use, empty entries for the others.
    std::vector<std::string> names;
    engine.shearFromReplicas = false;
    engine.delayFromRef = false;
    engine.useReference = false;
    ChannelsList->OnGetTargetNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Main", "", "", "", "Signal"}));
    SpectraLinks->AutoUpdate = true;
    form->close();
    EXPECT_EQ(ChannelsList, nullptr);
    EXPECT_EQ(SpectraLinks, nullptr);
    EXPECT_EQ(Read("SpectraLinks.Classic", "AutoUpdate"), "1");
}

TEST_F(MainFormTest, HelpCommandsOpenTheHelpWindowAndGoWithTheMainWindow)
{
    ReleaseHelpWindow();
    auto form = Start();
    form->UpdateActions();
    struct Case {
        const char* action;
        const char* page;
    } cases[] = {{"HelpContentsAction", HelpContentsPage}, {"HelpHowToUseAction", HelpOnHelpPage}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_TRUE(form->Action(c.action)->isEnabled());
        form->Action(c.action)->trigger();
        THelpWindow* help = HelpWindowIfOpen();
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(help->isVisible());
        EXPECT_EQ(help->Browser()->source().fileName(), c.page);
    }
    // A window's own help request reaches the same help window.
    ShowHelpContext(HelpTopicEnvPrefs);
    EXPECT_EQ(HelpWindowIfOpen()->Browser()->source().fileName(), "envprefs.html");
    ASSERT_TRUE(TImportASCII::ShowHelpTopic);
    ASSERT_TRUE(TASCIIOptions::ShowHelpTopic);
    TImportASCII::ShowHelpTopic(17);
    EXPECT_EQ(HelpWindowIfOpen()->Browser()->source().fileName(), "import.html");
    EXPECT_TRUE(dialogs.shown.empty());
    // Left open, the help window would keep the program running after the main window closed.
    ASSERT_TRUE(form->close());
    EXPECT_EQ(HelpWindowIfOpen(), nullptr);
}

#if defined(SIMULATOR_PLUGIN)
TEST_F(MainFormTest, FirstStartListsTheSimulatorOnlyInAProfileWithoutADriversList)
{
    ASSERT_TRUE(std::filesystem::copy_file(SIMULATOR_PLUGIN, (dir.path() + "/libsimulator.so").toStdString()));
    struct Case {
        const char* profile; // null: no profile file yet
        int drivers;
    } cases[] = {{nullptr, 1}, {"[DriversList]\nDriversCount=0\n", 0}, {"[DriversList]\n", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile ? c.profile : "new profile");
        std::filesystem::remove(ProfilePath());
        if (c.profile) WriteProfile(c.profile);
        auto form = Start();
        ASSERT_NE(form->DriversList, nullptr);
        EXPECT_EQ(form->DriversList->Count(), c.drivers);
        EXPECT_EQ(ChannelsList->Count(), 5 * c.drivers);
        EXPECT_EQ(Read("DriversList", "Driver0"), c.drivers ? "libsimulator.so,1" : "<missing>");
        if (c.drivers) {
            EXPECT_TRUE(form->DriversList->IsChecked(0));
        }
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
        form->close();
    }
}

namespace {

// The simulator's Setup -> OK through the drivers list, as the user answers it
// (AnswerSimulatorSetup). True when OK was pressed.
bool SimulatorSetupOk(TMainForm& form, int kind, const char* ratio = nullptr)
{
    bool pressed = false;
    const NextTurn whenShown([&] { AnswerSimulatorSetup(kind, ratio, pressed); });
    EXPECT_TRUE(form.DriversList->SetupModule(0));
    return pressed;
}

}  // namespace

// The simulator's Setup -> OK while its settings cannot be stored (the program's folder away for a
// moment): the program's box of a failed store tells it, once however often the stores go on
// failing, with the file and the system's reason, over the main window. The choice is kept and
// stored at the next store that succeeds, and the run then lost nothing. It is lost, and the run
// fails, when the plug-in ends while the folder is away: removed from the drivers list then (the
// program's own changes are stored once the folder is back), unless it is added again, or at the
// end of the run (with the program's own changes).
TEST_F(MainFormTest, APlugInsFailedStoreIsToldAsTheProgramsOwnAndCountsOnlyWhenLost)
{
    const QString told = "The settings cannot be saved to\n  " + QString::fromStdString(ProfilePath()) +
                         "\ncannot open the folder to lock it: No such file or directory\n"
                         "The changes are kept and saved the next time settings are saved, at the latest when "
                         "Morva ends, if the file can be written by then; otherwise they are lost.";
    enum Next { AnotherSetup, TheEnd, Removed, RemovedAndAddedAgain, Never };
    const struct {
        const char* what;
        Next next;
    } cases[] = {
        {"stored by the next Setup -> OK", AnotherSetup},
        {"stored at the end", TheEnd},
        {"lost: the plug-in is removed while the folder is away", Removed},
        {"stored as the plug-in removed while the folder was away is added again", RemovedAndAddedAgain},
        {"lost: the folder is still away at the end", Never},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A library of its own in each case: one loaded stays loaded, with what its settings hold.
        const std::string plugIn = "simulator" + std::to_string(&c - cases) + ".so";
        ASSERT_TRUE(std::filesystem::copy_file(SIMULATOR_PLUGIN, (dir.path() + "/").toStdString() + plugIn));
        std::filesystem::remove(ProfilePath());
        WriteProfile("[DriversList]\nDriversCount=1\nDriver0=" + plugIn + ",1\n");
        dialogs.shown.clear();
        auto form = Start();
        ASSERT_EQ(form->DriversList->Count(), 1);
        std::optional<profile_seams::FolderAway> away(std::in_place, dir.path().toStdString());
        ASSERT_TRUE(away->Moved());
        ASSERT_TRUE(SimulatorSetupOk(*form, 2));
        ASSERT_TRUE(SimulatorSetupOk(*form, 3));
        ASSERT_EQ(dialogs.shown.size(), 1u) << dialogs.lastText().toStdString();
        EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
        EXPECT_EQ(dialogs.shown[0].text, told);
        EXPECT_EQ(dialogs.shown[0].parent, form.get());
        if (c.next == Removed || c.next == RemovedAndAddedAgain) {
            // As the drivers window's "Remove" does it.
            form->DriversList->UnloadDriver(0, true);
            form->DriversList->SaveProfile();
        }
        if (c.next != Never) away.reset();
        if (c.next == RemovedAndAddedAgain) {
            ASSERT_TRUE(form->DriversList->LoadDriver(plugIn, true));
            EXPECT_EQ(Read("Driver.Simulator", "SpecType"), "3");
        }
        if (c.next == AnotherSetup) {
            ASSERT_TRUE(SimulatorSetupOk(*form, 3, "500"));
            EXPECT_EQ(Read("Driver.Simulator", "SpecType"), "3");
            EXPECT_EQ(Read("Driver.Simulator", "S2N_ratio"), "500");
        }
        ASSERT_TRUE(form->close());
        away.reset();
        const bool lost = c.next == Removed || c.next == Never;
        EXPECT_EQ(Read("Driver.Simulator", "SpecType"), lost ? "<missing>" : "3");
        EXPECT_EQ(form->ExitStatus(), lost ? 1 : 0);
        // The program's own stores fail where the folder is away as it goes on (the drivers list
        // stored as the plug-in is removed; everything at the end), and say so in a box of their own.
        if (c.next != Never) {
            const bool removed = c.next == Removed || c.next == RemovedAndAddedAgain;
            EXPECT_EQ(dialogs.shown.size(), removed ? 2u : 1u) << dialogs.lastText().toStdString();
        }
        if (c.next == Removed) {
            EXPECT_EQ(Read("DriversList", "DriversCount"), "0");
        }
    }
}
#endif

TEST_F(MainFormTest, SensitivityCurvesLoadAtStartUpServeTheChannelsAndAreSavedAtTheEnd)
{
    KSpecSensData lamp;
    ASSERT_TRUE(lamp.SetPoints({3e14, 4e14, 5e14, 8e14}, {0.5, 1, 0.75, 0.25}));
    std::string bytes;
    ASSERT_TRUE(WriteSensDatabase({{"Lamp", &lamp}}, bytes));
    const std::string file = (dir.path() + "/SpecSens.SDB").toStdString();
    ASSERT_TRUE(WriteFileAtomically(file, bytes));
    auto form = Start();
    ASSERT_NE(SpectralSensDB, nullptr);
    ASSERT_EQ(SpectralSensDB->Count(), 1);
    form->UpdateActions();
    EXPECT_TRUE(form->Action("SpecSensDBAction")->isEnabled());
    // The channels find the curve by name, case ignored; the curve picker lists it.
    const SpecSensResolver find = TAcqChannel::SensitivityResolver();
    ASSERT_TRUE(find);
    EXPECT_EQ(find("LAMP"), SpectralSensDB->Curve(0));
    EXPECT_EQ(find("Other"), nullptr);
    ASSERT_TRUE(TSpecResponseEQDlg::Catalog().Count);
    EXPECT_EQ(TSpecResponseEQDlg::Catalog().Count(), 1);
    EXPECT_EQ(TSpecResponseEQDlg::Catalog().CurveName(0), "Lamp");

    SpectralSensDB->SetUnits(0);
    form->SetModified(false, false);
    ASSERT_TRUE(form->close());
    EXPECT_EQ(Read("SpectralSensDB", "XUnits"), "0");
    std::string saved;
    ASSERT_TRUE(ReadWholeFile(file, saved));
    EXPECT_EQ(saved, bytes);
    form.reset();
    EXPECT_EQ(SpectralSensDB, nullptr);
    EXPECT_FALSE(TAcqChannel::SensitivityResolver());
}

// The two database commands show their windows modally and save what the windows hold beside the
// program when they close; a new database reads each file back with its curve.
TEST_F(MainFormTest, DatabaseCommandsShowTheirWindowsAndSaveTheirFilesAfterwards)
{
    auto form = Start();
    ASSERT_NO_FATAL_FAILURE(AddACurveToEachDatabase());

    const struct {
        const char* action;
        const char* title;
        const char* file;
    } commands[] = {
        {"SpecSensDBAction", "Spectral Sensitivity Database", "SpecSens.SDB"},
        {"DelayDBAction", "Delay Calibration Database", "DelayCalibr.DDB"},
    };
    for (const auto& c : commands) {
        QString shown;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                shown = w->windowTitle();
                // The window's units, chosen from its menu: kept as soon as it closes.
                if (auto* db = qobject_cast<TCurveDBWindow*>(w)) db->MITHz1->trigger();
                if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
            }
        });
        poll.start(5);
        form->UpdateActions();
        ASSERT_TRUE(form->Action(c.action)->isEnabled()) << c.action;
        form->Action(c.action)->trigger();
        poll.stop();
        EXPECT_EQ(shown, c.title) << c.action;
    }
    EXPECT_EQ(Read("SpectralSensDB", "XUnits"), "0");
    EXPECT_EQ(Read("DelayDB", "XUnits"), "0");

    TSpectralSensDB sensRead;
    ASSERT_TRUE(sensRead.LoadDefaultFile(dir.path() + "/SpecSens.SDB"));
    ASSERT_GE(sensRead.IndexOf("Flat"), 0);
    const KSpecSensData* flat = sensRead.Curve(sensRead.IndexOf("Flat"));
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->NPoints(), 4);
    TDelayDB delayRead;
    ASSERT_TRUE(delayRead.LoadDefaultFile(dir.path() + "/DelayCalibr.DDB"));
    EXPECT_GE(delayRead.IndexOf("Stretcher"), 0);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

// A database window's File > "Import ASCII..." opens the program's import window in front of it,
// for one curve. Closed without an import, it adds no curve; the window keeps the place of its
// first opening, over the main window's client area.
TEST_F(MainFormTest, ADatabaseWindowsImportOpensTheImportWindowInFrontOfIt)
{
    TImportASCII importWindow;  // made before the main window, which goes first
    auto form = Start();
    form->ImportASCII = &importWindow;
    form->show();
    const struct {
        const char* action;
        const char* title;
        std::function<int()> curves;
    } commands[] = {
        {"SpecSensDBAction", "Spectral Sensitivity Database", [] { return SpectralSensDB->Count(); }},
        {"DelayDBAction", "Delay Calibration Database", [] { return DelayDB->Count(); }},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.title);
        const int before = c.curves();
        QString shown;
        int records = -1;
        bool inFront = false;
        // Two timers: one does not fire again while its own handler waits in the import window.
        QTimer importShown, databaseShown;
        QObject::connect(&importShown, &QTimer::timeout, [&] {
            if (!importWindow.isVisible()) return;
            importShown.stop();
            inFront = QApplication::activeModalWidget() == &importWindow;
            records = importWindow.RecordCount();
            importWindow.reject();
        });
        QObject::connect(&databaseShown, &QTimer::timeout, [&] {
            auto* db = qobject_cast<TCurveDBWindow*>(QApplication::activeModalWidget());
            if (!db) return;
            databaseShown.stop();
            shown = db->windowTitle();
            importShown.start(5);
            db->ImportASCII1->trigger();
            importShown.stop();
            db->reject();
        });
        databaseShown.start(5);
        form->UpdateActions();
        ASSERT_TRUE(form->Action(c.action)->isEnabled()) << c.action;
        form->Action(c.action)->trigger();
        databaseShown.stop();
        EXPECT_EQ(shown, c.title);
        EXPECT_TRUE(inFront);
        EXPECT_EQ(records, 1);
        EXPECT_FALSE(importWindow.isVisible());
        EXPECT_EQ(c.curves(), before);
    }
    const QWidget* client = form->centralWidget();
    const QRect area(client->mapToGlobal(QPoint(0, 0)), client->size());
    ASSERT_TRUE(form->close());
    const TIniFile kept(ProfilePath());
    const QPoint place(kept.ReadInteger("Lumivane.ASCII.Import.Window", "Left", -1),
                       kept.ReadInteger("Lumivane.ASCII.Import.Window", "Top", -1));
    EXPECT_TRUE(area.contains(place)) << place.x() << "," << place.y();
    form->ImportASCII = nullptr;
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}
