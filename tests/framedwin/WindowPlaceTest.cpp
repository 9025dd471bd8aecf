// The windows come back where they were at every start, under a window manager's frame: the
// place written at the exit is the place restored at the next start, start after start.
#include "FramedDisplay.h"
#include "MainForm.h"

#include "AcqChannelWnd.h"
#include "AcqModule.h"
#include "ChannelsList.h"

#include "CurveDBWindow.h"
#include "HelpWindow.h"
#include "ImportASCII.h"

#include "Dialogs.h"
#include "IniFile.h"
#include "SafeFile.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QListWidget>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QWindow>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <tuple>

namespace {

class WindowPlace : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_FRAMED_DISPLAY();
        ASSERT_TRUE(dir.isValid());
    }
    std::string ProfilePath() const { return (dir.path() + "/morva.ini").toStdString(); }
    // Left, Top, Width and Height as the file holds them.
    std::array<int, 4> Place() const
    {
        TIniFile ini(ProfilePath());
        return {ini.ReadInteger("MainWindow", "Left", -1), ini.ReadInteger("MainWindow", "Top", -1),
                ini.ReadInteger("MainWindow", "Width", -1), ini.ReadInteger("MainWindow", "Height", -1)};
    }
    // One run of the program: start, show, wait until the window manager framed the window, exit.
    // `whileFramed` sees the window framed and placed.
    void Run(const std::function<void(TMainForm&)>& whileFramed = {})
    {
        TMainForm::Params p;
        p.programPath = (dir.path() + "/morva").toStdString();
        TMainForm form(p);
        form.show();
        ASSERT_TRUE(FramedDisplay::WaitFor([&] { return FramedDisplay::Framed(form); }));
        if (whileFramed) whileFramed(form);
        ASSERT_TRUE(form.close());
    }

    QTemporaryDir dir;
    ScriptedDialogs dialogs;
};

} // namespace

TEST_F(WindowPlace, ThePlaceWrittenAtTheExitIsThePlaceRestoredAtTheNextStart)
{
    ASSERT_TRUE(WriteFileAtomically(ProfilePath(), "[Morva Profile]\nVersion=1\n[MainWindow]\nLeft=100\nTop=202\n"
                                                   "Width=900\nHeight=640\n"));
    for (int start = 0; start < 4; ++start) {
        SCOPED_TRACE(start);
        Run([&](TMainForm& form) {
            // The frame's corner stands where the profile said, once the window manager placed it.
            FramedDisplay::WaitFor([&] { return form.pos() == QPoint(100, 202); });
            EXPECT_EQ(form.pos(), QPoint(100, 202));
            EXPECT_EQ(form.size(), QSize(900, 640));
        });
        EXPECT_EQ(Place(), (std::array<int, 4>{100, 202, 900, 640}));
    }
}

namespace {

class SilentModule : public KAcquisitionModule {
public:
    explicit SilentModule(TIniFile* profile) : KAcquisitionModule("Driver.Silent", profile, "") {}
    bool GetChannelData(int, lmvn_data*) override { return false; }
};

} // namespace

// A shown channel window, as the program restores it: its place and size, then shown.
TEST_F(WindowPlace, AChannelWindowComesBackWhereItWas)
{
    TIniFile profile(ProfilePath());
    SilentModule module(&profile);
    const std::string section = "Device:Silent<0>";
    ASSERT_TRUE(WriteFileAtomically(ProfilePath(), "[Morva Profile]\nVersion=1\n[" + section +
                                                       "]\nVisible=1\nLeft=300\nTop=222\nWidth=640\nHeight=360\n"));
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        TAcqChannelWnd wnd(&module, 0, "Silent", skDevice);
        ASSERT_EQ(wnd.Data().GetTitle(false), section);
        wnd.LoadProfile(&profile);
        ASSERT_TRUE(wnd.isVisible());
        ASSERT_TRUE(FramedDisplay::WaitFor([&] { return FramedDisplay::Framed(wnd); }));
        FramedDisplay::WaitFor([&] { return wnd.pos() == QPoint(300, 222); });
        wnd.SaveProfile(&profile);
        TIniFile file(ProfilePath());
        EXPECT_EQ(file.ReadInteger(section, "Left", -1), 300);
        EXPECT_EQ(file.ReadInteger(section, "Top", -1), 222);
        EXPECT_EQ(file.ReadInteger(section, "Width", -1), 640);
        EXPECT_EQ(file.ReadInteger(section, "Height", -1), 360);
    }
}

#if defined(SIMULATOR_PLUGIN) && defined(CAMSOURCE_PLUGIN)

// ---------------------------------------------------------------------------------------------
// A channel window's first opening, as a new user meets it: the channels acquired once, the
// program ended without a channel window on the screen (by File > Exit, or killed, leaving the
// profile as the run had written it), then started again and a channel opened through View >
// "Acquisition channel...". A window that was never shown has no place to keep; its first opening
// lies inside the main window's client area, below the menu bar and both rows of tool bars.

namespace {

// Runs `act` on the modal dialog titled `title` once it is shown.
class WhenShown {
public:
    WhenShown(const QString& title, std::function<void(QDialog*)> act) : answered_(std::make_shared<bool>(false))
    {
        timer_ = new QTimer;
        timer_->setInterval(2);
        auto answered = answered_;
        QTimer* timer = timer_;
        QObject::connect(timer, &QTimer::timeout, [timer, title, act, answered] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!d || !d->isVisible() || d->windowTitle() != title) return;
            timer->stop();
            *answered = true;
            const QPointer<QDialog> open = d;
            act(d);
            if (::testing::Test::HasFatalFailure() && open && open->isVisible()) open->reject();
        });
        timer_->start();
    }
    ~WhenShown() { delete timer_.data(); }
    WhenShown(const WhenShown&) = delete;
    WhenShown& operator=(const WhenShown&) = delete;
    bool Answered() const { return *answered_; }

private:
    std::shared_ptr<bool> answered_;
    QPointer<QTimer> timer_;
};

QPushButton* ButtonOf(QWidget* parent, const QString& text)
{
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisible()) return b;
    return nullptr;
}

class FirstOpening : public WindowPlace {
protected:
    // The program started in `folder`, its main window framed on the screen.
    void Start(const std::string& folder)
    {
        TMainForm::Params p;
        p.programPath = folder + "/morva";
        form = std::make_unique<TMainForm>(p);
        form->show();
        ASSERT_TRUE(FramedDisplay::WaitFor([&] { return FramedDisplay::Framed(*form); }));
    }
    void Trigger(const char* action)
    {
        form->UpdateActions();
        ASSERT_TRUE(form->Action(action)->isEnabled()) << action;
        form->Action(action)->trigger();
    }
    // Acquisition > Start, until the cycle is over.
    void AcquireOnce()
    {
        ASSERT_NO_FATAL_FAILURE(Trigger("AcqStartAction"));
        ASSERT_TRUE(FramedDisplay::WaitFor([] { return ChannelsList && ChannelsList->IsIdle(); }));
    }
    void Exit()
    {
        ASSERT_NO_FATAL_FAILURE(Trigger("FileExitAction"));
        ASSERT_TRUE(FramedDisplay::WaitFor([&] { return !form->isVisible(); }));
        form.reset();
    }
    // View > "Acquisition channel...": the channel `title` chosen, OK; its window once framed.
    TAcqChannelWnd* OpenChannel(const std::string& title)
    {
        WhenShown pick("View channel(s)", [title](QDialog* d) {
            auto* list = d->findChild<QListWidget*>();
            ASSERT_NE(list, nullptr);
            const auto rows = list->findItems(QString::fromStdString(title), Qt::MatchExactly);
            ASSERT_EQ(rows.size(), 1) << title;
            list->clearSelection();
            list->setCurrentItem(rows.front());
            rows.front()->setSelected(true);
            ButtonOf(d, "OK")->click();
        });
        Trigger("ViewChannelAction");
        EXPECT_TRUE(pick.Answered());
        TAcqChannelWnd* shown = Shown(title);
        if (shown) {
            EXPECT_TRUE(FramedDisplay::WaitFor([&] { return FramedDisplay::Framed(*shown); })) << title;
        }
        return shown;
    }
    // The channel window of `title`, as it is on the screen.
    static TAcqChannelWnd* Shown(const std::string& title)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = qobject_cast<TAcqChannelWnd*>(w); c && c->isVisible() && c->windowTitle().toStdString() == title)
                return c;
        return nullptr;
    }
    // The main window's client area, and where the menu bar and the tool bars at its top end.
    struct ClientArea {
        QRect area;
        int barsBottom = 0;
        bool Holds(const QRect& frame) const { return area.contains(frame.topLeft()) && frame.top() >= barsBottom; }
    };
    ClientArea Client() const
    {
        const QWidget* client = form->centralWidget();
        ClientArea c{QRect(client->mapToGlobal(QPoint(0, 0)), client->size()),
                     form->menuBar()->mapToGlobal(QPoint(0, form->menuBar()->height())).y()};
        for (QToolBar* bar : form->findChildren<QToolBar*>()) {
            if (bar->isHidden() || form->toolBarArea(bar) != Qt::TopToolBarArea) continue;
            c.barsBottom = std::max(c.barsBottom, bar->mapToGlobal(QPoint(0, bar->height())).y());
        }
        return c;
    }
    // The frame of `w` comes to stand inside the main window's client area, below the menu bar
    // and every tool bar at its top, and whole on the screen. The window manager may show the
    // window elsewhere for a moment while it frames it: where it settles is what counts.
    void ExpectOverTheClientArea(const QWidget& w)
    {
        const ClientArea c = Client();
        ASSERT_GT(c.barsBottom, form->menuBar()->mapToGlobal(QPoint(0, form->menuBar()->height())).y());
        const auto settled = [&] {
            const QRect frame = FramedDisplay::FrameOf(w);
            return c.Holds(frame) && w.screen()->availableGeometry().contains(frame);
        };
        FramedDisplay::WaitFor(settled);
        const QRect frame = FramedDisplay::FrameOf(w);
        EXPECT_TRUE(settled()) << QString("frame %1,%2 %3x%4; client %5,%6 %7x%8; bars end at %9")
                                      .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                                      .arg(c.area.x()).arg(c.area.y()).arg(c.area.width()).arg(c.area.height())
                                      .arg(c.barsBottom)
                                      .toStdString();
    }
    // The channel sections of the profile at `path` hold no place.
    static void ExpectNoPlaceKept(const std::string& path, const std::vector<std::string>& sections)
    {
        TIniFile ini(path);
        for (const std::string& s : sections)
            for (const char* key : {"Left", "Top", "Width", "Height"})
                EXPECT_EQ(ini.ReadString(s, key, "<none>"), "<none>") << s << " " << key;
    }

    std::unique_ptr<TMainForm> form;
};

std::string Folder(const QTemporaryDir& d) { return d.path().toStdString(); }

}  // namespace

TEST_F(FirstOpening, AChannelWindowNeverShownOpensOverTheClientAreaAfterAnExitOrAKill)
{
    std::vector<std::string> sections;
    for (int c = 0; c < 5; ++c) sections.push_back("Device:Simulator<" + std::to_string(c) + ">");
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "File > Exit");
        QTemporaryDir first, again;
        ASSERT_TRUE(first.isValid() && again.isValid());
        for (const QTemporaryDir* d : {&first, &again})
            std::filesystem::copy_file(SIMULATOR_PLUGIN, Folder(*d) + "/libsimulator.so");
        ASSERT_NO_FATAL_FAILURE(Start(Folder(first)));
        ASSERT_NO_FATAL_FAILURE(AcquireOnce());
        if (killed) {
            // What the run has written by now is what a kill leaves.
            std::string kept;
            ASSERT_TRUE(ReadWholeFile(Folder(first) + "/morva.ini", kept));
            ASSERT_TRUE(WriteFileAtomically(Folder(again) + "/morva.ini", kept));
        }
        ASSERT_NO_FATAL_FAILURE(Exit());
        if (!killed) std::filesystem::copy_file(Folder(first) + "/morva.ini", Folder(again) + "/morva.ini");
        ExpectNoPlaceKept(Folder(again) + "/morva.ini", sections);

        ASSERT_NO_FATAL_FAILURE(Start(Folder(again)));
        for (int c : {0, 3}) {
            TAcqChannelWnd* w = OpenChannel(sections[static_cast<size_t>(c)]);
            ASSERT_NE(w, nullptr) << c;
            ExpectOverTheClientArea(*w);
        }
        const ClientArea client = Client();
        ASSERT_NO_FATAL_FAILURE(Exit());
        // Once shown, each keeps the place of its frame there, for the next start.
        TIniFile kept(Folder(again) + "/morva.ini");
        for (int c : {0, 3}) {
            const std::string& s = sections[static_cast<size_t>(c)];
            const QPoint place(kept.ReadInteger(s, "Left", -1), kept.ReadInteger(s, "Top", -1));
            EXPECT_TRUE(client.Holds(QRect(place, QSize(1, 1)))) << s << ": " << place.x() << "," << place.y();
            EXPECT_TRUE(kept.ReadBool(s, "Visible", false)) << s;
        }
        EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
    }
}

// The camera plug-in's channels, on an emulated camera, the same way: added through Acquisition >
// "Configure drivers...", acquired once, the program ended (or killed) and started again.
TEST_F(FirstOpening, ACameraChannelNeverShownOpensOverTheClientArea)
{
    const std::string folder = dir.path().toStdString();
    {
        std::ofstream emu(folder + "/cameras.emu");
        emu << "[camera]\nsensor = 1\ngeneration = 2\nserial = 00001\npattern = constant 1234\n";
    }
    // The camera library takes its cameras from the environment as the plug-in loads it; the
    // environment is put back however the test ends.
    ASSERT_EQ(::setenv("CAMLINK_EMULATE", (folder + "/cameras.emu").c_str(), 1), 0);
    struct Unset {
        ~Unset() { ::unsetenv("CAMLINK_EMULATE"); }
    } unset;
    const std::string driver = folder + "/libcamsource.so";
    std::filesystem::copy_file(CAMSOURCE_PLUGIN, driver);
    // The plug-in finds the camera library beside it, as in the program's folder.
    std::filesystem::copy_file(CAMLINK_LIBRARY, folder + "/" + std::filesystem::path(CAMLINK_LIBRARY).filename().string());
    ASSERT_NO_FATAL_FAILURE(Start(folder));
    WhenShown drivers("Drivers list", [this, &driver](QDialog* d) {
        WhenShown configuration("TervilCCD Configuration", [](QDialog* c) { ButtonOf(c, "OK")->click(); });
        dialogs.fileAnswers.push_back({QString::fromStdString(driver)});
        ButtonOf(d, "Add...")->click();
        EXPECT_TRUE(configuration.Answered());
        ButtonOf(d, "Close")->click();
    });
    ASSERT_NO_FATAL_FAILURE(Trigger("DriversListAction"));
    ASSERT_TRUE(drivers.Answered());
    for (const auto& shown : dialogs.shown) ADD_FAILURE() << shown.text.toStdString();
    ASSERT_NO_FATAL_FAILURE(AcquireOnce());
    // What the run has written by now is what a kill leaves.
    std::string killed;
    ASSERT_TRUE(ReadWholeFile(ProfilePath(), killed));
    ASSERT_NO_FATAL_FAILURE(Exit());
    const std::string section = "Device:TervilCCD<0>";
    for (const bool afterKill : {false, true}) {
        SCOPED_TRACE(afterKill ? "killed" : "File > Exit");
        if (afterKill) {
            ASSERT_TRUE(WriteFileAtomically(ProfilePath(), killed));
        }
        ExpectNoPlaceKept(ProfilePath(), {section});
        ASSERT_NO_FATAL_FAILURE(Start(folder));
        TAcqChannelWnd* w = OpenChannel(section);
        ASSERT_NE(w, nullptr);
        ExpectOverTheClientArea(*w);
        ASSERT_NO_FATAL_FAILURE(Exit());
    }
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

// The other windows of the program keep the channel windows' rule: the databases' windows (modal
// dialogs), the import window opened from one of them, the dockable windows and the help window,
// never shown before in a fresh profile, first open over the main window's client area below the
// tool bars, and the place they had is the one kept at the exit. The main window stands at the screen's right
// edge, away from where the window system would put a window of its own accord.
TEST_F(FirstOpening, EveryWindowNeverShownOpensOverTheClientArea)
{
    ASSERT_TRUE(WriteFileAtomically(ProfilePath(), "[Morva Profile]\nVersion=1\n[MainWindow]\nLeft=380\nTop=40\n"
                                                   "Width=900\nHeight=650\n"));
    ASSERT_NO_FATAL_FAILURE(Start(Folder(dir)));
    ASSERT_TRUE(FramedDisplay::WaitFor([this] { return form->pos() == QPoint(380, 40); }));
    TImportASCII importWindow;
    form->ImportASCII = &importWindow;
    // However the test ends, the main window is not left with the import window gone.
    struct Unset {
        std::unique_ptr<TMainForm>& form;
        ~Unset()
        {
            if (form) form->ImportASCII = nullptr;
        }
    } unset{form};
    const auto expectOpenedOverTheClientArea = [this](QDialog* d) {
        EXPECT_TRUE(FramedDisplay::WaitFor([d] { return FramedDisplay::Framed(*d); }));
        ExpectOverTheClientArea(*d);
    };
    for (const auto& [action, title, section] :
         {std::tuple{"SpecSensDBAction", "Spectral Sensitivity Database", "SpectralSensDB"},
          std::tuple{"DelayDBAction", "Delay Calibration Database", "DelayDB"}}) {
        SCOPED_TRACE(section);
        const bool importToo = std::string(section) == "SpectralSensDB";
        WhenShown opened(title, [&](QDialog* d) {
            expectOpenedOverTheClientArea(d);
            if (importToo) {
                // File > "Import ASCII...", as the user opens it from the database's window.
                WhenShown imported("ASCII file import", [&](QDialog* i) {
                    expectOpenedOverTheClientArea(i);
                    i->reject();
                });
                qobject_cast<TCurveDBWindow*>(d)->ImportASCII1->trigger();
                EXPECT_TRUE(imported.Answered());
            }
            d->reject();
        });
        ASSERT_NO_FATAL_FAILURE(Trigger(action));
        EXPECT_TRUE(opened.Answered());
    }
    const char* const dockable[][2] = {{"ViewSpectraAction", "Spectra"}, {"ViewAnnotationAction", "Annotation"},
                                       {"ViewEngAction", "Engineering"}};
    for (const auto& [action, name] : dockable) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(Trigger(action));
        QDockWidget* dock = form->DockClient(name);
        ASSERT_NE(dock, nullptr);
        ASSERT_TRUE(dock->isFloating());
        // A floating dock window draws its own title bar on X: the window manager puts no frame
        // around it, and it is there once it is shown on the screen.
        ASSERT_TRUE(FramedDisplay::WaitFor([dock] {
            return dock->isVisible() && dock->windowHandle() && dock->windowHandle()->isExposed();
        }));
        ExpectOverTheClientArea(*dock);
    }
    // The help window, which keeps no place, opens there too, whichever window the window system
    // holds active as it is asked for (here another one, away from the main window).
    QWidget elsewhere;
    elsewhere.setWindowTitle("Another program");
    elsewhere.setGeometry(20, 700, 300, 200);
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(FramedDisplay::WaitFor([&] { return QApplication::activeWindow() == &elsewhere; }));
    ASSERT_NO_FATAL_FAILURE(Trigger("HelpContentsAction"));
    THelpWindow* help = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* h = qobject_cast<THelpWindow*>(w); h && h->isVisible()) help = h;
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(FramedDisplay::WaitFor([help] { return FramedDisplay::Framed(*help); }));
    ExpectOverTheClientArea(*help);
    help->close();

    const ClientArea client = Client();
    ASSERT_NO_FATAL_FAILURE(Exit());
    // Once shown, each keeps the place of its frame there, for the next start.
    TIniFile kept(ProfilePath());
    for (const char* section :
         {"SpectralSensDB", "DelayDB", "Lumivane.ASCII.Import.Window", "Spectra", "Annotation", "Engineering"}) {
        const QPoint place(kept.ReadInteger(section, "Left", -1), kept.ReadInteger(section, "Top", -1));
        EXPECT_TRUE(client.Holds(QRect(place, QSize(1, 1)))) << section << ": " << place.x() << "," << place.y();
    }
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.lastText().toStdString();
}

#endif
