#include "PluginProfile.h"

#include "FileWatch.h"
#include "ProfileSeams.h"
#include "IniFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class PluginProfile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/plugprofXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        file = dir + "/morva.ini";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void put(const char* key, const char* value) { TIniFile(file).WriteString("Sec", key, value); }
    std::string dir, file;
};

} // namespace

TEST_F(PluginProfile, BoolWordsAndTheirDefaults)
{
    struct Case {
        const char* value;
        bool def;
        bool expected;
    } cases[] = {
        {"1", false, true},     {"on", false, true},   {"Yes", false, true},  {"TRUE", false, true},
        {"0", true, false},     {"Off", true, false},  {"no", true, false},   {"false", true, false},
        {"2", true, true},      {"2", false, false},   {"maybe", true, true}, {"", true, true},
        {"FALSEhood", true, false},  // only the first five characters count
        {"TRUEly", false, false},
    };
    for (const Case& c : cases) {
        put("B", c.value);
        EXPECT_EQ(ProfileReadBool(file.c_str(), "Sec", "B", c.def), c.expected) << "'" << c.value << "'";
    }
    EXPECT_TRUE(ProfileReadBool(file.c_str(), "Sec", "Missing", true));
}

TEST_F(PluginProfile, IntegersTakeTheirBaseFromTheText)
{
    struct Case {
        const char* value;
        int expected;
    } cases[] = {
        {"12", 12}, {"-7", -7}, {"0x1F", 31}, {"010", 8}, {"12abc", -99}, {"", -99}, {"abc", -99},
        {"99999999999", -99}, {"0xffffffff", -1},
    };
    for (const Case& c : cases) {
        put("I", c.value);
        EXPECT_EQ(ProfileReadInt(file.c_str(), "Sec", "I", -99), c.expected) << "'" << c.value << "'";
    }
}

TEST_F(PluginProfile, WrittenValuesReadBackInAnyLocale)
{
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_TRUE(ProfileWriteDouble(file.c_str(), "Sec", "D", 1234.5));
    EXPECT_TRUE(ProfileWriteInt(file.c_str(), "Sec", "H", 255, true));
    EXPECT_TRUE(ProfileWriteInt(file.c_str(), "Sec", "N", -3, false));
    EXPECT_TRUE(ProfileWriteBool(file.c_str(), "Sec", "B", true));
    EXPECT_EQ(TIniFile(file).ReadString("Sec", "D", ""), "1234.5");
    EXPECT_EQ(TIniFile(file).ReadString("Sec", "H", ""), "0xff");
    EXPECT_EQ(TIniFile(file).ReadString("Sec", "B", ""), "1");
    EXPECT_DOUBLE_EQ(ProfileReadDouble(file.c_str(), "Sec", "D", 0), 1234.5);
    EXPECT_EQ(ProfileReadInt(file.c_str(), "Sec", "H", 0), 255);
    EXPECT_EQ(ProfileReadInt(file.c_str(), "Sec", "N", 0), -3);
    put("D", "1.5e3x");
    EXPECT_DOUBLE_EQ(ProfileReadDouble(file.c_str(), "Sec", "D", 7), 7);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(PluginProfile, StringsAreCutToTheirSize)
{
    put("S", "abcdef");
    EXPECT_EQ(ProfileReadString(file.c_str(), "Sec", "S", 4, "d"), "abcd");
    EXPECT_EQ(ProfileReadString(file.c_str(), "Sec", "Missing", 10, "dflt"), "dflt");
    EXPECT_EQ(ProfileReadString(nullptr, "Sec", "S", 3, "default"), "def");
}

TEST_F(PluginProfile, WithoutFileOrSectionNothingIsReadOrWritten)
{
    put("I", "5");
    EXPECT_EQ(ProfileReadInt(nullptr, "Sec", "I", 1), 1);
    EXPECT_EQ(ProfileReadInt(file.c_str(), nullptr, "I", 1), 1);
    EXPECT_FALSE(ProfileWriteInt(nullptr, "Sec", "I", 9, false));
    EXPECT_FALSE(ProfileWriteString(file.c_str(), nullptr, "I", "9"));
    EXPECT_FALSE(ProfileEraseSection(nullptr, "Sec"));
    EXPECT_EQ(ProfileReadInt(file.c_str(), "Sec", "I", 1), 5);
    std::string other = dir + "/never.ini";
    EXPECT_FALSE(ProfileWriteBool(other.c_str(), nullptr, "B", true));
    EXPECT_FALSE(std::filesystem::exists(other));

    EXPECT_TRUE(ProfileEraseSection(file.c_str(), "Sec"));
    EXPECT_FALSE(TIniFile(file).SectionExists("Sec"));
}

// A section written whole: once, when what it holds differs in any key, value or order; not at all
// when it holds the same (the file stays, as the witness, a second name of it, shows).
TEST_F(PluginProfile, ASectionIsWrittenWholeOnlyWhenItChanged)
{
    put("Old", "x");
    TIniFile(file).WriteString("Host", "Keep", "1");
    const ProfileEntries entries{{"NCtrlrs", "2"}, {"Ctrlr0", "100,0,0,0"}, {"Ctrlr1", "7,1,0,1"}};
    ASSERT_TRUE(ProfileWriteSection(file.c_str(), "Sec", entries));
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadSectionValues("Sec"), entries);
    EXPECT_EQ(ini.ReadString("Host", "Keep", ""), "1");

    const std::string witness = dir + "/witness";
    auto replacedBy = [&](const ProfileEntries& e) {
        std::filesystem::remove(witness);
        std::filesystem::create_hard_link(file, witness);
        EXPECT_TRUE(ProfileWriteSection(file.c_str(), "Sec", e));
        return std::filesystem::hard_link_count(file) != 2;
    };
    EXPECT_FALSE(replacedBy(entries));
    // Names compare as the profile compares them: the file keeps its spelling.
    EXPECT_FALSE(replacedBy({{"nctrlrs", "2"}, {"CTRLR0", "100,0,0,0"}, {"Ctrlr1", "7,1,0,1"}}));
    EXPECT_EQ(TIniFile(file).ReadSectionValues("Sec"), entries);
    auto replacedAndHeld = [&](const ProfileEntries& e) {
        const bool replaced = replacedBy(e);
        EXPECT_EQ(TIniFile(file).ReadSectionValues("Sec"), e);
        return replaced;
    };
    EXPECT_TRUE(replacedAndHeld({{"NCtrlrs", "2"}, {"Ctrlr0", "100,0,0,0"}, {"Ctrlr1", "7,1,0,0"}}));
    EXPECT_TRUE(replacedAndHeld({{"NCtrlrs", "2"}, {"Ctrlr1", "7,1,0,0"}, {"Ctrlr0", "100,0,0,0"}}));
    EXPECT_TRUE(replacedAndHeld({{"NCtrlrs", "1"}, {"Ctrlr1", "7,1,0,0"}}));
    EXPECT_TRUE(replacedAndHeld({}));  // nothing to hold: the section goes
    EXPECT_FALSE(TIniFile(file).SectionExists("Sec"));
    EXPECT_FALSE(replacedBy({}));
    EXPECT_EQ(TIniFile(file).ReadString("Host", "Keep", ""), "1");
    EXPECT_FALSE(ProfileWriteSection(nullptr, "Sec", entries));
    EXPECT_FALSE(ProfileWriteSection(file.c_str(), nullptr, entries));
}

// A plug-in that looks at its settings over and over (the camera driver at every start of an
// acquisition) reads the file once; it reads it again only when another writer changed it, and
// then sees the change, also when its own next write follows.
TEST_F(PluginProfile, TheFileIsReadAgainOnlyWhenAnotherWriterChangedIt)
{
    put("N", "1");
    const ProfileEntries entries{{"N", "1"}, {"Ctrlr0", "100,0,0,0"}};
    ASSERT_TRUE(ProfileWriteSection(file.c_str(), "Sec", entries));
    // An hour after the file's last change, its stamp alone tells that the file stays as read.
    const profile_seams::ReadingsLater later(3600);
    FileWatch watch(dir);
    ASSERT_TRUE(watch.Watching());
    EXPECT_EQ(ProfileReadInt(file.c_str(), "Sec", "N", 0), 1);
    EXPECT_LE(watch.Opens("morva.ini"), 1);
    watch.Forget();
    for (int start = 0; start < 25; ++start) {
        EXPECT_EQ(ProfileReadInt(file.c_str(), "Sec", "N", 0), 1);
        EXPECT_EQ(ProfileReadString(file.c_str(), "Sec", "Ctrlr0", 128, ""), "100,0,0,0");
        EXPECT_TRUE(ProfileWriteSection(file.c_str(), "Sec", entries));
    }
    EXPECT_EQ(watch.Opens("morva.ini"), 0);
    EXPECT_EQ(watch.Changes("morva.ini"), 0);

    // The program writes a section of its own, then changes the plug-in's.
    TIniFile(file).WriteString("Host", "Left", "40");
    EXPECT_TRUE(ProfileWriteSection(file.c_str(), "Sec", {{"N", "1"}, {"Ctrlr0", "120,0,0,0"}}));
    EXPECT_EQ(TIniFile(file).ReadString("Host", "Left", ""), "40");
    put("N", "2");
    EXPECT_EQ(ProfileReadInt(file.c_str(), "Sec", "N", 0), 2);
    EXPECT_EQ(ProfileReadString(file.c_str(), "Sec", "Ctrlr0", 128, ""), "120,0,0,0");
}

// A failed store of a file a plug-in keeps (its section of the profile, its hardware file) is told
// once while that file's stores fail, with the file's name and the system's reason, and again after
// one of its stores succeeded; the other file's stores go on meanwhile. The changes are kept, and
// the last try stores them once the file can be written.
TEST_F(PluginProfile, AFailedStoreIsToldOnceForEachFileAndItsChangesAreStoredLater)
{
    const std::string reason = "cannot open the folder to lock it: No such file or directory";
    const struct {
        const char* what;
        std::string folder, path;
        const char* section;
        const char* key;
        bool whole;  // written as a whole section, as a hardware configuration is
    } files[] = {
        {"the profile", dir + "/user", dir + "/user/morva.ini", "Driver.Plug", "K", false},
        {"the hardware file", dir + "/hw", dir + "/hw/plug.CFG", "Hardware", "N", true},
    };
    auto write = [](const auto& f, int value) {
        const ProfileEntries entries{{f.key, std::to_string(value)}};
        return f.whole ? ProfileWriteSection(f.path.c_str(), f.section, entries)
                       : ProfileWriteKeys(f.path.c_str(), f.section, entries);
    };
    for (const auto& f : files) ASSERT_TRUE(std::filesystem::create_directory(f.folder));
    std::string file, why;
    while (ProfileTakeStoreFailure(file, why)) {
    }  // what earlier cases of this process left
    for (size_t i = 0; i < 2; ++i)
        for (int run = 1; run <= 2; ++run) {
            const auto& f = files[i];
            const auto& other = files[1 - i];
            SCOPED_TRACE(std::string(f.what) + ", run " + std::to_string(run));
            {
                profile_seams::FolderAway away(f.folder);
                ASSERT_TRUE(away.Moved());
                EXPECT_FALSE(write(f, 10 * run));
                EXPECT_TRUE(write(other, 10 * run));
                EXPECT_FALSE(write(f, 10 * run + 1));
                ASSERT_TRUE(ProfileTakeStoreFailure(file, why));
                EXPECT_EQ(file, f.path);
                EXPECT_EQ(why, reason);
                EXPECT_TRUE(ProfileHoldsUnstored());
                EXPECT_FALSE(ProfileStoreUnstored());
                EXPECT_FALSE(ProfileTakeStoreFailure(file, why)) << file;
            }
            EXPECT_TRUE(ProfileHoldsUnstored());
            EXPECT_TRUE(ProfileStoreUnstored());
            EXPECT_FALSE(ProfileHoldsUnstored());
            EXPECT_FALSE(ProfileTakeStoreFailure(file, why)) << file;
            EXPECT_EQ(TIniFile(f.path).ReadString(f.section, f.key, ""), std::to_string(10 * run + 1));
            EXPECT_EQ(TIniFile(other.path).ReadString(other.section, other.key, ""), std::to_string(10 * run));
        }

    // A failure nobody took gives way to the next one of the same file: untaken, they never pile up.
    for (int run = 1; run <= 2; ++run) {
        profile_seams::FolderAway away(files[0].folder);
        ASSERT_TRUE(away.Moved());
        EXPECT_FALSE(write(files[0], run));
        away.Back();
        EXPECT_TRUE(ProfileStoreUnstored());
    }
    EXPECT_TRUE(ProfileTakeStoreFailure(file, why));
    EXPECT_FALSE(ProfileTakeStoreFailure(file, why));
}

TEST(PluginConfigPath, ExtensionIsReplacedOnlyInTheFileName)
{
    EXPECT_EQ(ConfigPathFor("/opt/drv/cam.dll"), "/opt/drv/cam.CFG");
    EXPECT_EQ(ConfigPathFor("/opt/drv.d/cam"), "/opt/drv.d/cam.CFG");
    EXPECT_EQ(ConfigPathFor("/opt/bin/libsimulator.so"), "/opt/bin/libsimulator.CFG");
    EXPECT_EQ(ConfigPathFor(""), "");
}
