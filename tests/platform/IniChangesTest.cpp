#include "IniChanges.h"
#include "IniFile.h"
#include "NumText.h"
#include "ProfileSeams.h"
#include "SafeFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class IniChangesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/morva-changes-XXXXXX";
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

    std::string dir_;
    std::string path_;
};

// A window reads its settings (what it gets, the default included, is what it knows), another
// instance changes some of them, and the window writes all of them back: only what differs from
// what it knows reaches the file, so the other instance's changes stay.
TEST_F(IniChangesTest, OnlyValuesThatDifferFromTheKnownOnesAreWritten)
{
    const struct {
        const char* what;
        std::function<void(TIniChanges&, const TIniFile&)> read;
        std::function<void(TIniChanges&, TIniFile&)> write;
        const char* after;
    } cases[] = {
        {"read and written unchanged", [](TIniChanges& k, const TIniFile& p) { k.ReadInteger(p, "W", "Left", -1); },
         [](TIniChanges& k, TIniFile& p) { k.WriteInteger(p, "W", "Left", 10); }, "[W]\nLeft=11\nTop=22\n"},
        {"read and written changed", [](TIniChanges& k, const TIniFile& p) { k.ReadInteger(p, "W", "Left", -1); },
         [](TIniChanges& k, TIniFile& p) { k.WriteInteger(p, "W", "Left", 15); }, "[W]\nLeft=15\nTop=22\n"},
        {"a missing key read as its default, written as the default",
         [](TIniChanges& k, const TIniFile& p) { k.ReadBool(p, "W", "Legend", true); },
         [](TIniChanges& k, TIniFile& p) { k.WriteBool(p, "W", "Legend", true); }, "[W]\nLeft=11\nTop=22\n"},
        {"a bool read from a number other than 1 and written unchanged",
         [](TIniChanges& k, const TIniFile& p) { k.ReadBool(p, "W", "Left", false); },
         [](TIniChanges& k, TIniFile& p) { k.WriteBool(p, "W", "Left", true); }, "[W]\nLeft=11\nTop=22\n"},
        {"a value never read is written", [](TIniChanges&, const TIniFile&) {},
         [](TIniChanges& k, TIniFile& p) { k.WriteInteger(p, "W", "Left", 10); }, "[W]\nLeft=10\nTop=22\n"},
        {"names compare without regard to case", [](TIniChanges& k, const TIniFile& p) { k.ReadString(p, "w", "LEFT", ""); },
         [](TIniChanges& k, TIniFile& p) { k.WriteString(p, "W", "Left", " 10 "); }, "[W]\nLeft=11\nTop=22\n"},
        {"a section known whole: its keys unchanged are not written, a key it lacked is",
         [](TIniChanges& k, const TIniFile& p) { k.KnowSection(p, "W"); },
         [](TIniChanges& k, TIniFile& p) {
             k.WriteInteger(p, "W", "Left", 10);
             k.WriteInteger(p, "W", "Width", 5);
         },
         "[W]\nLeft=11\nTop=22\nWidth=5\n"},
        {"a key known to be missing is not deleted (another instance wrote it since)",
         [](TIniChanges& k, const TIniFile& p) { k.KnowSection(p, "W"); },
         [](TIniChanges& k, TIniFile& p) { k.DeleteKey(p, "W", "Top"); }, "[W]\nLeft=11\nTop=22\n"},
        {"a key known to stand is deleted", [](TIniChanges& k, const TIniFile& p) { k.KnowSection(p, "W"); },
         [](TIniChanges& k, TIniFile& p) { k.DeleteKey(p, "W", "Left"); }, "[W]\nTop=22\n"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteFileAtomically(path_, "[W]\nLeft=10\n"));
        TIniFile profile(path_);
        TIniChanges known;
        c.read(known, profile);
        // Another instance stores its own values meanwhile.
        ASSERT_TRUE(WriteFileAtomically(path_, "[W]\nLeft=11\nTop=22\n"));
        c.write(known, profile);
        EXPECT_EQ(fileText(), c.after) << c.what;
    }
}

// What was written is known from then on: writing it again writes nothing, even when another
// instance changed the key since; a write that failed is tried again at the next one.
TEST_F(IniChangesTest, AWrittenValueIsKnownAndAFailedOneIsNot)
{
    TIniFile profile(path_);
    TIniChanges known;
    ASSERT_TRUE(known.WriteString(profile, "S", "K", "a"));
    ASSERT_TRUE(WriteFileAtomically(path_, "[S]\nK=b\n"));
    ASSERT_TRUE(known.WriteString(profile, "S", "K", "a"));
    EXPECT_EQ(fileText(), "[S]\nK=b\n");
    EXPECT_EQ(known.Known("S", "K"), std::optional<std::string>("a"));

    // The profile's name is a folder for a while: the write fails, and is made again later.
    TIniFile blocked(dir_ + "/blocked.ini");
    fs::create_directory(dir_ + "/blocked.ini");
    EXPECT_FALSE(known.WriteString(blocked, "S", "K", "c"));
    fs::remove(dir_ + "/blocked.ini");
    EXPECT_TRUE(known.WriteString(blocked, "S", "K", "c"));
    EXPECT_EQ(blocked.ReadString("S", "K", ""), "c");
}

// Keys that hold one setting together are written all when one of them changed here, and none
// when none did: the file never holds this instance's values mixed with another's.
TEST_F(IniChangesTest, KeysWrittenTogetherAreWrittenAllOrNone)
{
    ASSERT_TRUE(WriteFileAtomically(path_, "[Panel]\nSize=100\nClients=A,B\nData=x\n"));
    TIniFile profile(path_);
    TIniChanges known;
    known.KnowSection(profile, "Panel");
    // Another instance lays the panel out anew.
    ASSERT_TRUE(WriteFileAtomically(path_, "[Panel]\nSize=300\nClients=C\nData=y\n"));
    ASSERT_TRUE(known.WriteTogether(profile, "Panel", {{"Size", "100"}, {"Clients", "A,B"}, {"Data", "x"}}));
    EXPECT_EQ(fileText(), "[Panel]\nSize=300\nClients=C\nData=y\n");
    // This one's user changes the size alone: the whole layout of this instance is written.
    ASSERT_TRUE(known.WriteTogether(profile, "Panel", {{"Size", "120"}, {"Clients", "A,B"}, {"Data", "x"}}));
    EXPECT_EQ(fileText(), "[Panel]\nSize=120\nClients=A,B\nData=x\n");
}

// Another instance stores the same keys before this one's group ends, the one that this instance
// wrote as the file held it included: the file ends with this instance's whole setting, not with
// a mix that neither instance wrote. Outside a group the keys go to the file in one store.
TEST_F(IniChangesTest, KeysWrittenTogetherAreStoredWholeWhenAnotherInstanceStoresThemMeanwhile)
{
    const std::string before = "[MainWindow]\nLeftSize=100\nLeftClients=Spectra\nLeftData=d1\n";
    const std::string theirs = "[MainWindow]\nLeftSize=300\nLeftClients=Annotation\nLeftData=d9\n";
    const std::string ours = "[MainWindow]\nLeftSize=100\nLeftClients=Spectra,Engineering\nLeftData=d2\n";
    const TIniChanges::Entries panel{{"LeftSize", "100"}, {"LeftClients", "Spectra,Engineering"}, {"LeftData", "d2"}};
    for (const bool group : {true, false}) {
        SCOPED_TRACE(group ? "in a group" : "alone");
        ASSERT_TRUE(WriteFileAtomically(path_, before));
        TIniFile profile(path_);
        TIniChanges known;
        for (const char* key : {"LeftSize", "LeftClients", "LeftData"}) known.ReadString(profile, "MainWindow", key, "");
        if (group) {
            TIniFile::Batch batch(profile);
            ASSERT_TRUE(known.WriteTogether(profile, "MainWindow", panel));
            ASSERT_TRUE(WriteFileAtomically(path_, theirs));
        } else {
            ASSERT_TRUE(known.WriteTogether(profile, "MainWindow", panel));
        }
        EXPECT_EQ(fileText(), ours);
        EXPECT_EQ(profile.WriteCount(), 1u);
    }
}

// A key that holds a number is changed when its number changed, not its text: a section known as
// another instance or another locale spelt it, and written back with the same numbers in a group
// with another setting, keeps its text; the file changes only in that other setting. A number
// that changed is written, and so is a text that holds no number of the kind written; a value
// of text stays text.
TEST_F(IniChangesTest, ANumberStoredAnotherWayIsChangedOnlyWhenItsNumberChanged)
{
    using Write = std::function<bool(TIniChanges&, TIniFile&)>;
    auto number = [](double v) -> Write { return [v](TIniChanges& k, TIniFile& p) { return k.WriteFloat(p, "W", "K", v); }; };
    auto integer = [](int v) -> Write { return [v](TIniChanges& k, TIniFile& p) { return k.WriteInteger(p, "W", "K", v); }; };
    auto flag = [](bool v) -> Write { return [v](TIniChanges& k, TIniFile& p) { return k.WriteBool(p, "W", "K", v); }; };
    // The key written together with the text beside it, as a calibration is.
    auto together = [](const char* v) -> Write {
        return [v](TIniChanges& k, TIniFile& p) {
            return k.WriteTogether(p, "W", {{"K", v, TIniChanges::FloatForm}, {"Name", "lamp"}});
        };
    };
    const struct {
        const char* stored;
        Write write;
        const char* after;  // the key's text after the store
        char separator = '.';
    } cases[] = {
        {"1.50", number(1.5), "1.50"},
        {"1,5", number(1.5), "1,5"},
        {"1.5", number(1.5), "1.5", ','},
        {"1e3", number(1000), "1e3"},
        {"+2", number(2), "+2"},
        {"0.10000000000000001", number(0.1), "0.10000000000000001"},
        {"+2", integer(2), "+2"},
        {"0x10", integer(16), "0x10"},
        {"2", flag(true), "2"},
        {"00", flag(false), "00"},
        {"1,50", together("1.5"), "1,50"},
        // Changed numbers, and texts that hold none of the kind written.
        {"1.50", number(1.25), "1.25"},
        {"1,5", number(1.25), "1,25", ','},
        {"0.1", number(0.1000000000001), "0.1000000000001"},
        {"+2", integer(3), "3"},
        {"1.50", integer(1), "1"},
        {"2", flag(false), "0"},
        {"yes", flag(true), "1"},
        {"1,50", together("1.25"), "1.25"},
        {"1.50", [](TIniChanges& k, TIniFile& p) { return k.WriteString(p, "W", "K", "1.5"); }, "1.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " -> " + c.after + (c.separator == ',' ? ", decimal comma" : ""));
        EXPECT_TRUE(WriteFileAtomically(path_, std::string("[W]\nK=") + c.stored + "\nName=lamp\nUnits=2\n"));
        TIniFile profile(path_);
        TIniChanges known;
        known.KnowSection(profile, "W");
        SetDecimalSeparator(c.separator);  // the user's, in this run
        {
            TIniFile::Batch group(profile);
            EXPECT_TRUE(known.WriteInteger(profile, "W", "Units", 3));
            EXPECT_TRUE(c.write(known, profile));
        }
        SetDecimalSeparator('.');
        EXPECT_EQ(fileText(), std::string("[W]\nK=") + c.after + "\nName=lamp\nUnits=3\n");
    }
}

// A group whose store failed (the profile's folder was away for a moment) keeps its
// values to be stored at the next chance: the same choice in a group again, a write of another
// setting, or the profile flushed. A later choice of the same setting is the one that stays.
TEST_F(IniChangesTest, AGroupWhoseStoreFailedIsStoredAtTheNextChance)
{
    const struct {
        const char* what;
        std::function<void(TIniChanges&, TIniFile&)> next;
        const char* after;
    } cases[] = {
        {"the same choice in a group again",
         [](TIniChanges& k, TIniFile& p) {
             TIniFile::Batch group(p);
             k.WriteInteger(p, "MainWindow", "SpecUnits", 3);
         },
         "[MainWindow]\nSpecUnits=3\nCurrentView=1\n"},
        {"another setting written alone",
         [](TIniChanges& k, TIniFile& p) { k.WriteInteger(p, "MainWindow", "CurrentView", 2); },
         "[MainWindow]\nSpecUnits=3\nCurrentView=2\n"},
        {"the profile flushed", [](TIniChanges&, TIniFile& p) { p.UpdateFile(); },
         "[MainWindow]\nSpecUnits=3\nCurrentView=1\n"},
        {"a later choice of the same setting in a group",
         [](TIniChanges& k, TIniFile& p) {
             TIniFile::Batch group(p);
             k.WriteInteger(p, "MainWindow", "SpecUnits", 0);
         },
         "[MainWindow]\nSpecUnits=0\nCurrentView=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileAtomically(path_, "[MainWindow]\nSpecUnits=2\nCurrentView=1\n"));
        TIniFile profile(path_);
        TIniChanges known;
        ASSERT_EQ(known.ReadInteger(profile, "MainWindow", "SpecUnits", 2), 2);
        ASSERT_EQ(known.ReadInteger(profile, "MainWindow", "CurrentView", 1), 1);
        {
            profile_seams::FolderAway away(dir_);
            ASSERT_TRUE(away.Moved());
            TIniFile::Batch group(profile);
            EXPECT_TRUE(known.WriteInteger(profile, "MainWindow", "SpecUnits", 3));
        }
        EXPECT_TRUE(profile.WriteFailed());
        EXPECT_EQ(fileText(), "[MainWindow]\nSpecUnits=2\nCurrentView=1\n");
        EXPECT_EQ(profile.ReadInteger("MainWindow", "SpecUnits", -1), 2);  // the file as it is
        c.next(known, profile);
        EXPECT_EQ(fileText(), c.after);
    }
}

} // namespace
