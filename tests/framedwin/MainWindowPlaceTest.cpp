// The main window comes back where it was at every start, under a window manager's frame: the
// place written at the exit is the place restored at the next start, start after start.
#include "FramedDisplay.h"
#include "MainForm.h"

#include "Dialogs.h"
#include "IniFile.h"
#include "SafeFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>

namespace {

class MainWindowPlace : public ::testing::Test {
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

TEST_F(MainWindowPlace, ThePlaceWrittenAtTheExitIsThePlaceRestoredAtTheNextStart)
{
    ASSERT_TRUE(WriteFileAtomically(ProfilePath(), "[Morva Profile]\nVersion=1\n[MainWindow]\nLeft=100\nTop=202\n"
                                                   "Width=900\nHeight=640\n"));
    for (int start = 0; start < 4; ++start) {
        SCOPED_TRACE(start);
        Run([&](TMainForm& form) {
            // The frame's corner stands where the profile said, once the window manager placed it.
            FramedDisplay::WaitFor([&] { return form.pos() == QPoint(100, 202); }, std::chrono::seconds(5));
            EXPECT_EQ(form.pos(), QPoint(100, 202));
            EXPECT_EQ(form.size(), QSize(900, 640));
        });
        EXPECT_EQ(Place(), (std::array<int, 4>{100, 202, 900, 640}));
    }
}
