#include "BadConfig.h"
#include "IniFile.h"
#include "OtherUser.h"
#include "SafeFile.h"
#include "StartupRules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <sys/stat.h>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

TEST(ProfilePath, ReplacesOnlyTheProgramNamesExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/morva/bin/morva", "/opt/morva/bin/morva.ini"},
        {"/opt/morva-1.2/bin/morva", "/opt/morva-1.2/bin/morva.ini"}, // a dot in a folder is no extension
        {"/opt/x/morva.bin", "/opt/x/morva.ini"},
        {"/opt/x/morva.old.bin", "/opt/x/morva.old.ini"},
        {"/home/u/.local/bin/.morva", "/home/u/.local/bin/.morva.ini"}, // hidden file, no extension
        {"morva", "morva.ini"},
        {"C:\\Program Files\\morva", "C:\\Program Files\\morva.ini"}, // a backslash is no separator here
    };
    for (const auto& [program, profile] : cases) EXPECT_EQ(ProfilePathFor(program), profile) << program;
}

class ProfileStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/morva-profile-XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/morva.ini";
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir, path;
};

TEST_F(ProfileStart, FirstStartCreatesTheProfileWithVersionOne)
{
    auto profile = OpenProfile(path);
    ASSERT_TRUE(fs::exists(path));
    std::string text;
    ASSERT_TRUE(ReadWholeFile(path, text));
    EXPECT_EQ(text, "[Morva Profile]\nVersion=1\n");
}

TEST_F(ProfileStart, WrongOrMissingVersionStopsWithTheProfilesPath)
{
    const char* contents[] = {
        "[Morva Profile]\nVersion=2\n",
        "[Morva Profile]\nVersion=0\n",
        "[Morva Profile]\nVersion=one\n",
        "[MainWindow]\nLeft=10\n",          // no version at all
        "",                                // an empty file exists too
    };
    for (const char* c : contents) {
        ASSERT_TRUE(WriteFileAtomically(path, c));
        try {
            OpenProfile(path);
            ADD_FAILURE() << "accepted: " << c;
        } catch (const EBadConfig& e) {
            EXPECT_EQ(std::string(e.what()), "Configuration file error!\nFatal! Invalid version of configuration file. "
                                             "Delete the file: \n" + path + "\nand start the program again.");
        }
        std::string text;
        ASSERT_TRUE(ReadWholeFile(path, text));
        EXPECT_EQ(text, c) << "the refused profile must stay as it was";
    }
}

// Two users of one program folder: the profile of one of them, kept to themselves (0600, as a
// umask of 077 makes it), cannot be read by the other. The other's start stops, saying so and why,
// and does not call it a wrong version to delete: the file is left exactly as it is.
TEST_F(ProfileStart, AProfileThatCannotBeReadIsToldAsSuchAndLeftAsItIs)
{
    const std::string theirs = "[Morva Profile]\nVersion=1\n[MainWindow]\nSpecUnits=0\n";
    ASSERT_TRUE(WriteFileAtomically(path, theirs));
    ASSERT_EQ(::chmod(path.c_str(), other_user::Root() ? 0600 : 0), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);  // a folder the two share
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const auto told = other_user::AsAnotherUser([this] {
        try {
            OpenProfile(path);
            return std::string("started");
        } catch (const EBadConfig& e) {
            return std::string(e.what());
        }
    });
    ASSERT_TRUE(told);
    EXPECT_EQ(*told, "Configuration file error!\nFatal! The configuration file cannot be read: \n" + path +
                         "\n(Permission denied).\nIt is left as it is. Start the program again once it can be read.");
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    std::string text;
    ASSERT_TRUE(ReadWholeFile(path, text));
    EXPECT_EQ(text, theirs);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(ProfileStart, VersionOneIsKeptWithTheRestOfTheFile)
{
    ASSERT_TRUE(WriteFileAtomically(path, "[morva profile]\nversion=1\n[MainWindow]\nSpecUnits=0\n"));
    auto profile = OpenProfile(path);
    EXPECT_EQ(profile->ReadInteger("MainWindow", "SpecUnits", -1), 0);
    EXPECT_EQ(profile->ReadInteger("Morva Profile", "Version", -1), 1);
}

// The program's folder is probed by creating a file in it, which a read-only folder refuses to
// everyone (the superuser too, for whom the folder's mode tells nothing); the probe leaves nothing.
TEST_F(ProfileStart, AFolderTakesFilesOnlyWhenOneCanBeCreatedThere)
{
    std::string reason = "unchanged";
    EXPECT_TRUE(FolderTakesFiles(dir, &reason));
    EXPECT_EQ(reason, "unchanged");
    EXPECT_TRUE(fs::is_empty(dir));
    for (const std::string& folder : {std::string("/proc"), dir + "/missing"}) {
        reason.clear();
        EXPECT_FALSE(FolderTakesFiles(folder, &reason)) << folder;
        EXPECT_FALSE(reason.empty()) << folder;
    }
}

// A profile opened without writing is read but not created.
TEST_F(ProfileStart, OpeningWithoutWritingCreatesNothing)
{
    auto profile = OpenProfile(path, false);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(profile->WriteFailed());
}

TEST(CommandLineScan, BatchOnlyBeforeTheProjectAndTheFirstExistingFileWins)
{
    std::set<std::string> files = {"a.mvx", "b.mvx"};
    auto exists = [&](const std::string& f) { return files.count(f) > 0; };
    struct Case {
        std::vector<std::string> args;
        bool batch;
        const char* project;
    } cases[] = {
        {{}, false, ""},
        {{"-P"}, true, ""},                          // a lone -P: batch flag with nothing to run
        {{"-P", "a.mvx"}, true, "a.mvx"},
        {{"a.mvx", "-P"}, false, "a.mvx"},           // not seen behind the project
        {{"-p", "a.mvx"}, false, "a.mvx"},           // exact and case-sensitive
        {{"missing.mvx", "b.mvx"}, false, "b.mvx"},  // names of no file are skipped
        {{"a.mvx", "b.mvx"}, false, "a.mvx"},
        {{"--P", "missing"}, false, ""},
    };
    for (const Case& c : cases) {
        CommandLine cl = ScanCommandLine(c.args, exists);
        EXPECT_EQ(cl.batch, c.batch);
        EXPECT_EQ(cl.projectFile, c.project);
    }
}

TEST(ToolBarPlaceText, FourIntegersOrNothing)
{
    ToolBarPlace p;
    ASSERT_TRUE(ParseToolBarPlace("1 2 15 0", p));
    EXPECT_EQ(p.visible, 1);
    EXPECT_EQ(p.site, 2);
    EXPECT_EQ(p.left, 15);
    EXPECT_EQ(p.top, 0);
    ASSERT_TRUE(ParseToolBarPlace("0 0 -20 300", p));
    EXPECT_EQ(FormatToolBarPlace(p), "0 0 -20 300");
    for (const char* bad : {"", "1 2 15", "1 2 x 0", "a b c d", "1 2 99999999999 0"})
        EXPECT_FALSE(ParseToolBarPlace(bad, p)) << bad;
}
