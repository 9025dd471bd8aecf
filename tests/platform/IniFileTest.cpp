#include "IniFile.h"
#include "NumText.h"
#include "SafeFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/morva-ini-XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/morva.ini";
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string fileText() const
    {
        std::ifstream f(path_, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    void writeText(const std::string& text) const
    {
        std::ofstream f(path_, std::ios::binary);
        f << text;
    }

    std::string dir_;
    std::string path_;
};

TEST_F(IniFileTest, WritesThroughInFileOrderWithoutQuoting)
{
    TIniFile ini(path_);
    EXPECT_FALSE(ini.FileExists());
    ASSERT_TRUE(ini.WriteInteger("Main", "Version", 1));
    ASSERT_TRUE(ini.WriteString("Main", "Zeta", "a b, \"c\" <d>"));
    ASSERT_TRUE(ini.WriteBool("Main", "Alpha", true));
    ASSERT_TRUE(ini.WriteBool("Other", "Flag", false));
    EXPECT_EQ(fileText(), "[Main]\nVersion=1\nZeta=a b, \"c\" <d>\nAlpha=1\n[Other]\nFlag=0\n");
}

TEST_F(IniFileTest, NamesAreCaseInsensitiveAndOverwriteInPlace)
{
    TIniFile ini(path_);
    ini.WriteString("Window", "Left", "10");
    ini.WriteString("Window", "Top", "20");
    ini.WriteString("WINDOW", "left", "15");
    EXPECT_EQ(ini.ReadString("window", "LEFT", ""), "15");
    EXPECT_EQ(ini.ReadSection("Window"), (std::vector<std::string>{"Left", "Top"}));
    EXPECT_TRUE(ini.SectionExists("wInDoW"));
    EXPECT_TRUE(ini.ValueExists("window", "top"));
    EXPECT_FALSE(ini.ValueExists("window", "width"));
}

TEST_F(IniFileTest, DefaultsOnMissingOrBadValues)
{
    writeText("[S]\nI=12x\nH=0x1F\nD=$10\nB=2\nF=1.5\nE=\n");
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadInteger("S", "I", 7), 7);
    EXPECT_EQ(ini.ReadInteger("S", "H", 0), 31);
    EXPECT_EQ(ini.ReadInteger("S", "D", 0), 16);
    EXPECT_EQ(ini.ReadInteger("S", "Missing", -3), -3);
    EXPECT_TRUE(ini.ReadBool("S", "B", false));
    EXPECT_TRUE(ini.ReadBool("S", "Missing", true));
    EXPECT_EQ(ini.ReadString("S", "E", "dflt"), "");
    EXPECT_EQ(ini.ReadString("Nope", "E", "dflt"), "dflt");
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "F", 0), 1.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "I", 2.5), 2.5);
}

TEST_F(IniFileTest, FloatsFollowTheDecimalSeparator)
{
    TIniFile ini(path_);
    SetDecimalSeparator(',');
    ini.WriteFloat("S", "X", 0.663655);
    EXPECT_EQ(ini.ReadString("S", "X", ""), "0,663655");
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "X", 0), 0.663655);
    SetDecimalSeparator('.');
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "X", -1), -1);  // "," is no decimal point now
}

TEST_F(IniFileTest, KeepsCommentsAndWindowsLineEnds)
{
    writeText("; made by hand\r\n[A]\r\nK = v \r\n\r\n[B]\r\nX=1\r\n");
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadString("A", "K", ""), "v");
    ini.WriteString("A", "New", "n");
    EXPECT_EQ(fileText(), "; made by hand\n[A]\nK = v \nNew=n\n\n[B]\nX=1\n");
}

TEST_F(IniFileTest, SeesOtherWritersAndErases)
{
    TIniFile a(path_), b(path_);
    a.WriteString("Dev", "Name", "one");
    EXPECT_EQ(b.ReadString("Dev", "Name", ""), "one");
    b.WriteString("Dev", "Name", "two");
    EXPECT_EQ(a.ReadString("Dev", "Name", ""), "two");
    a.WriteString("Dev", "Other", "x");
    a.DeleteKey("dev", "name");
    EXPECT_EQ(b.ReadSectionValues("Dev"), (std::vector<std::pair<std::string, std::string>>{{"Other", "x"}}));
    b.EraseSection("DEV");
    EXPECT_FALSE(a.SectionExists("Dev"));
    EXPECT_TRUE(a.ReadSections().empty());
}

TEST_F(IniFileTest, FailedWriteLeavesTheFileAndSaysWhy)
{
    TIniFile ini(dir_ + "/missing-folder/morva.ini");
    EXPECT_FALSE(ini.WriteString("S", "K", "v"));
    EXPECT_FALSE(ini.LastError().empty());
    EXPECT_FALSE(ini.UpdateFile());
    EXPECT_EQ(ini.ReadString("S", "K", "none"), "none");
}

TEST_F(IniFileTest, AtomicWriteReplacesWholeFileOnly)
{
    writeText("old");
    ASSERT_TRUE(WriteFileAtomically(path_, "new contents"));
    EXPECT_EQ(fileText(), "new contents");
    std::string err;
    EXPECT_FALSE(WriteFileAtomically(dir_ + "/no/such", "x", &err));
    EXPECT_FALSE(err.empty());
    int files = 0;
    for (auto& e : fs::directory_iterator(dir_)) (void)e, ++files;
    EXPECT_EQ(files, 1);  // no temporary file left behind
}

} // namespace
