// The windows come back where they were at every start, under a window manager's frame: the
// place written at the exit is the place restored at the next start, start after start.
#include "FramedDisplay.h"
#include "MainForm.h"

#include "AcqChannelWnd.h"
#include "AcqModule.h"

#include "Dialogs.h"
#include "IniFile.h"
#include "SafeFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>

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
