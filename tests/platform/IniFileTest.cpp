#include "FileWatch.h"
#include "IniFile.h"
#include "IniFileSeam.h"
#include "NumText.h"
#include "OtherUser.h"
#include "SafeFile.h"
#include "ProfileSeams.h"
#include "Scaling.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

    // A second name of the file as it is now: a replacement of the file leaves it behind.
    void witness() const
    {
        fs::remove(dir_ + "/witness");
        fs::create_hard_link(path_, dir_ + "/witness");
    }
    bool replaced() const { return fs::hard_link_count(path_) != 2; }
    // The names of what the profile's folder holds, in order: after a store, the profile alone
    // (no lock file, no temporary file left).
    std::vector<std::string> folderHolds() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The file's modification time set to `seconds` (since the epoch).
    void stampFile(time_t seconds) const
    {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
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
    EXPECT_EQ(ini.ReadString("window", "top", ""), "20");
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
}

TEST_F(IniFileTest, FloatsFollowTheDecimalSeparator)
{
    TIniFile ini(path_);
    SetDecimalSeparator(',');
    ini.WriteFloat("S", "X", 0.663655);
    EXPECT_EQ(ini.ReadString("S", "X", ""), "0,663655");
    SetDecimalSeparator('.');
    ini.WriteFloat("S", "X", 0.663655);
    EXPECT_EQ(ini.ReadString("S", "X", ""), "0.663655");
}

TEST_F(IniFileTest, KeepsCommentsAndWindowsLineEnds)
{
    writeText("; made by hand\r\n[A]\r\nK = v \r\n\r\n[B]\r\nX=1\r\n");
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadString("A", "K", ""), "v");
    ini.WriteString("A", "New", "n");
    EXPECT_EQ(fileText(), "; made by hand\n[A]\nK = v \nNew=n\n\n[B]\nX=1\n");
}

TEST_F(IniFileTest, AWriteNeverChangesWhatAnotherKeyReads)
{
    // Stray carriage returns at a line's end are no part of its value, before or after a write
    // stores the file with "\n" line ends.
    writeText("[A]\r\nK=v\r\r\nL=w \r \r\r\n[B]\r\nX=1\r\n");
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadString("A", "K", ""), "v");
    EXPECT_EQ(ini.ReadString("A", "L", ""), "w");
    ASSERT_TRUE(ini.WriteInteger("B", "X", 2));
    EXPECT_EQ(ini.ReadString("A", "K", ""), "v");
    EXPECT_EQ(ini.ReadString("A", "L", ""), "w");
    TIniFile other(path_);
    EXPECT_EQ(other.ReadString("A", "K", ""), "v");

    // A value with a line end keeps its first line; it never adds an entry of its own.
    ASSERT_TRUE(ini.WriteString("A", "M", "first\n[B]\nX=3"));
    EXPECT_EQ(other.ReadString("A", "M", ""), "first");
    EXPECT_EQ(other.ReadString("B", "X", ""), "2");
    EXPECT_EQ(other.ReadSections(), (std::vector<std::string>{"A", "B"}));

    // A line whose name is empty (or carriage returns) is no entry, and no write makes one.
    writeText("[N]\n\r=a\n=b\nK=v\n");
    TIniFile nameless(path_);
    EXPECT_EQ(nameless.ReadSection("N"), (std::vector<std::string>{"K"}));
    EXPECT_FALSE(nameless.WriteString("N", " ", "x"));
    EXPECT_EQ(fileText(), "[N]\n\r=a\n=b\nK=v\n");
}

TEST_F(IniFileTest, AGroupOfWritesReplacesTheFileOnce)
{
    TIniFile ini(path_);
    ini.WriteString("Morva Profile", "Version", "1");
    const unsigned long before = ini.WriteCount();
    {
        TIniFile::Batch batch(ini);
        for (int i = 0; i < 70; ++i) ASSERT_TRUE(ini.WriteInteger("MainWindow", "Key" + std::to_string(i), i));
        EXPECT_EQ(ini.ReadInteger("MainWindow", "Key69", -1), 69);  // its own reads see the group
        {
            TIniFile::Batch inner(ini);  // groups nest; only the outermost end stores
            ini.DeleteKey("MainWindow", "Key0");
        }
        EXPECT_EQ(ini.WriteCount(), before);
        EXPECT_EQ(fileText(), "[Morva Profile]\nVersion=1\n");
    }
    EXPECT_EQ(ini.WriteCount(), before + 1);
    TIniFile reader(path_);
    EXPECT_EQ(reader.ReadSection("MainWindow").size(), 69u);
    EXPECT_EQ(reader.ReadInteger("MainWindow", "Key1", -1), 1);
}

// A write of what the file holds already leaves the file itself in place (a replacement would
// leave the witness, a second name of the old file, behind), whoever writes it and however the
// value is spelt; a value that differs replaces the file.
TEST_F(IniFileTest, AWriteOfTheStoredValueLeavesTheFileInPlace)
{
    writeText("[Main]\nVersion = 1\nName=  a b \n; note\n");
    witness();
    TIniFile ini(path_);
    TIniFile other(path_);
    const struct {
        TIniFile* by;
        const char* section;
        const char* key;
        const char* value;
    } same[] = {
        {&ini, "Main", "Version", "1"},  {&other, "MAIN", "version", "1"}, {&ini, "Main", "Name", "a b"},
        {&other, "Main", "Name", " a b  "}, {&ini, "Main", "Name", "a b\nsecond line"},
    };
    for (const auto& c : same) {
        EXPECT_TRUE(c.by->WriteString(c.section, c.key, c.value)) << c.key << "=" << c.value;
        EXPECT_FALSE(replaced()) << c.key << "=" << c.value;
    }
    EXPECT_EQ(ini.WriteCount(), 0u);
    EXPECT_EQ(other.WriteCount(), 0u);
    {
        TIniFile::Batch batch(ini);
        EXPECT_TRUE(ini.WriteInteger("Main", "Version", 1));
        EXPECT_TRUE(ini.WriteBool("Main", "Version", true));
    }
    EXPECT_FALSE(replaced());
    EXPECT_EQ(ini.WriteCount(), 0u);

    // A changed value, a new key, a new section: the file is replaced each time.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } changed[] = {{"Main", "Version", "2"}, {"Main", "Extra", "1"}, {"Other", "Version", "2"}};
    for (const auto& c : changed) {
        witness();
        EXPECT_TRUE(other.WriteString(c.section, c.key, c.value));
        EXPECT_TRUE(replaced()) << c.section << "." << c.key;
    }
    EXPECT_EQ(fileText(), "[Main]\nVersion=2\nName=  a b \n; note\nExtra=1\n[Other]\nVersion=2\n");
}

// A group whose writes end where the file stands leaves the file in place: a section erased and
// written again as it was (as a list is saved whole) keeps its place, its blank line and the
// file's own line ends. A group that changes a value replaces the file once, the section still
// in its place.
TEST_F(IniFileTest, AGroupThatChangesNothingLeavesTheFileInPlace)
{
    writeText("[Version]\r\nV=1\r\n[List]\r\nCount=2\r\nItem0=a\r\nItem1=\"b c\",1\r\n\r\n[Other]\r\nK=v\r\n");
    witness();
    TIniFile ini(path_);
    auto saveList = [&](const char* item1) {
        TIniFile::Batch batch(ini);
        ini.EraseSection("List");
        EXPECT_FALSE(ini.SectionExists("List"));
        EXPECT_EQ(ini.ReadString("List", "Item0", "gone"), "gone");
        ini.WriteInteger("List", "Count", 2);
        ini.WriteString("List", "Item0", "a");
        ini.WriteString("List", "Item1", item1);
    };
    saveList("\"b c\",1");
    EXPECT_FALSE(replaced());
    EXPECT_EQ(ini.WriteCount(), 0u);
    EXPECT_TRUE(ini.UpdateFile());
    {
        // Erased and left erased, or erased twice: the section goes.
        TIniFile::Batch batch(ini);
        ini.EraseSection("Other");
        ini.EraseSection("other");
    }
    EXPECT_TRUE(replaced());
    EXPECT_EQ(fileText(), "[Version]\nV=1\n[List]\nCount=2\nItem0=a\nItem1=\"b c\",1\n\n");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Version", "List"}));

    saveList("\"b c\",0");
    EXPECT_EQ(ini.WriteCount(), 2u);
    EXPECT_EQ(fileText(), "[Version]\nV=1\n[List]\nCount=2\nItem0=a\nItem1=\"b c\",0\n\n");
}

// A profile object reads its file again only when the file changed on disk: reads of an
// unchanged file open it no more, a change by another writer (a replacement, or an edit in place
// to the same size) is seen at the next read.
TEST_F(IniFileTest, TheFileIsReadAgainOnlyWhenItChanged)
{
    writeText("[Driver]\nExposure=100\n");
    // An hour after the file's last change, its stamp proves that it stayed as it was read.
    const profile_seams::ReadingsLater later(3600);
    FileWatch watch(dir_);
    ASSERT_TRUE(watch.Watching());
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadString("Driver", "Exposure", ""), "100");
    EXPECT_EQ(watch.Opens("morva.ini"), 1);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(ini.ReadInteger("Driver", "Exposure", 0), 100);
        EXPECT_TRUE(ini.WriteString("Driver", "Exposure", "100"));
    }
    EXPECT_EQ(watch.Opens("morva.ini"), 1);
    EXPECT_EQ(watch.Changes("morva.ini"), 0);

    TIniFile other(path_);
    ASSERT_TRUE(other.WriteString("Driver", "Exposure", "250"));
    EXPECT_EQ(ini.ReadString("Driver", "Exposure", ""), "250");

    // In place, to the same size, stamped later than the reading (a stamp in the future stands for
    // one of the tick of the reading): the stamp alone cannot tell, so the file is read again.
    const time_t tick = time(nullptr) + 2 * 3600;
    writeText("[Driver]\nExposure=300\n");
    stampFile(tick);
    EXPECT_EQ(ini.ReadString("Driver", "Exposure", ""), "300");
    writeText("[Driver]\nExposure=400\n");
    stampFile(tick);
    EXPECT_EQ(ini.ReadString("Driver", "Exposure", ""), "400");
}

// On a file system that stamps whole seconds (ext3, FAT, some network file systems), a file read
// and changed in place, to the same size, within one second keeps its stamp: the reading proves
// nothing then, so the next read looks at the bytes again and sees the change, and a write of
// another key keeps it.
TEST_F(IniFileTest, AWholeSecondFileSystemHidesNoEditOfTheSecondOfTheReading)
{
    writeText("[Driver]\nExposure=300\nGain=1\n");
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // Everything below happens within the second of the file's first writing.
    const time_t second = st.st_ctim.tv_sec;
    const profile_seams::MadeUpFileSystem fs(
        [second] { return second * 1000000000LL + 500000000LL; },
        [second](struct stat& s) { s.st_mtim = s.st_ctim = timespec{second, 0}; });
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadString("Driver", "Exposure", ""), "300");
    writeText("[Driver]\nExposure=400\nGain=1\n");
    EXPECT_EQ(ini.ReadString("Driver", "Exposure", ""), "400");

    writeText("[Driver]\nExposure=500\nGain=1\n");
    ASSERT_TRUE(ini.WriteString("Driver", "Gain", "2"));
    EXPECT_EQ(fileText(), "[Driver]\nExposure=500\nGain=2\n");
    EXPECT_EQ(ini.ReadString("Driver", "Exposure", ""), "500");
}

// The clock is read before the file: a reading that takes long (a slow network file system) must
// not find its stamp older than itself, when a change made while it read may carry the same
// stamp. Here every look at the file takes the made-up clock 10 seconds on.
TEST_F(IniFileTest, AStampIsComparedWithTheMomentTheReadingBegan)
{
    writeText("[Driver]\nExposure=300\n");
    const long long second = 1000000000LL * 1700000000LL;
    long long clock = second + 200000000LL;
    const profile_seams::MadeUpFileSystem fs([&clock] { return clock; },
                                             [&clock, second](struct stat& s) {
                                                 s.st_mtim = s.st_ctim = timespec{second / 1000000000LL, 0};
                                                 clock += 10000000000LL;
                                             });
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadString("Driver", "Exposure", ""), "300");
    writeText("[Driver]\nExposure=400\n");
    EXPECT_EQ(ini.ReadString("Driver", "Exposure", ""), "400");
}

// An edit in place, to the same size, whose modification time was put back as it was: the change
// time, which nobody can set, still moves, and the edit is seen.
TEST_F(IniFileTest, AnEditWhoseModificationTimeWasPutBackIsSeen)
{
    writeText("[Driver]\nExposure=300\n");
    const profile_seams::ReadingsLater later(3600);
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadString("Driver", "Exposure", ""), "300");
    struct stat before {};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    // The edit comes at a later tick of the system's clock than the writing, as edits by hand do.
    ASSERT_TRUE(waiting::Until([&] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME_COARSE, &t);
        return t.tv_sec > before.st_ctim.tv_sec ||
               (t.tv_sec == before.st_ctim.tv_sec && t.tv_nsec > before.st_ctim.tv_nsec);
    }));
    writeText("[Driver]\nExposure=400\n");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
    EXPECT_EQ(ini.ReadString("Driver", "Exposure", ""), "400");
}

// Whatever a stamp pretends (here one that never changes, on a clock a day ahead, so that no read
// ever sees another writer's change), a write reads the file afresh and changes only its own key:
// what other writers stored is kept, be they other objects or an editor.
TEST_F(IniFileTest, AWriteChangesOnlyItsOwnKeyWhateverTheStampSays)
{
    writeText("[A]\nK=1\n");
    const profile_seams::MadeUpFileSystem fs(
        [] {
            timespec t{};
            clock_gettime(CLOCK_REALTIME, &t);
            return (static_cast<long long>(t.tv_sec) + 86400) * 1000000000LL;
        },
        [](struct stat& s) {
            s.st_ino = 1;
            s.st_size = 1;
            s.st_mtim = s.st_ctim = timespec{1000, 0};
        });
    TIniFile a(path_), b(path_);
    EXPECT_EQ(a.ReadString("A", "K", ""), "1");
    EXPECT_EQ(b.ReadString("A", "K", ""), "1");
    ASSERT_TRUE(b.WriteString("B", "X", "2"));
    ASSERT_TRUE(a.WriteString("A", "L", "3"));
    EXPECT_EQ(fileText(), "[A]\nK=1\nL=3\n[B]\nX=2\n");
    writeText("[A]\nK=5\nL=3\n[B]\nX=2\n");
    ASSERT_TRUE(b.DeleteKey("A", "L"));
    ASSERT_TRUE(a.EraseSection("B"));
    EXPECT_EQ(fileText(), "[A]\nK=5\n");
}

// A group keeps what it changed, and makes those changes on the file as it is when the group
// ends: what another writer stored meanwhile stays, but where the group changed the same entry.
// Meanwhile the group's own reads see both.
TEST_F(IniFileTest, AGroupEndingAfterAnotherWritersChangeKeepsThatChange)
{
    const struct {
        const char* what;
        const char* before;
        std::function<void(TIniFile&)> group;
        const char* meanwhile;
        const char* after;
    } cases[] = {
        {"a key set, one deleted, a section erased and one added, beside another writer's keys",
         "[A]\nK=1\nL=2\n[B]\nX=1\n",
         [](TIniFile& ini) {
             ini.WriteString("A", "K", "5");
             ini.DeleteKey("A", "L");
             ini.EraseSection("B");
             ini.WriteString("C", "N", "1");
         },
         "[A]\nK=1\nL=2\nM=3\n[B]\nX=1\n[D]\nY=4\n", "[A]\nK=5\nM=3\n[D]\nY=4\n[C]\nN=1\n"},
        {"a list written whole keeps its place; the other writer's list of another section stays",
         "[List]\nCount=1\nItem0=a\n\n[Other]\nV=1\n",
         [](TIniFile& ini) {
             ini.EraseSection("List");
             ini.WriteInteger("List", "Count", 2);
             ini.WriteString("List", "Item0", "a");
             ini.WriteString("List", "Item1", "b");
         },
         "[List]\nCount=1\nItem0=a\n\n[Other]\nV=2\n[Theirs]\nCount=0\n",
         "[List]\nCount=2\nItem0=a\nItem1=b\n\n[Other]\nV=2\n[Theirs]\nCount=0\n"},
        {"the same key changed by both: the group's change is the later one",
         "[A]\nK=1\n", [](TIniFile& ini) { ini.WriteString("A", "K", "2"); }, "[A]\nK=3\nJ=1\n",
         "[A]\nK=2\nJ=1\n"},
        {"keys the group wrote as the file held them, changed by the other writer: the group's are the later",
         "[A]\nK=1\nL=1\n",
         [](TIniFile& ini) {
             ini.WriteString("A", "K", "1");
             ini.WriteString("A", "L", "2");
             ini.DeleteKey("A", "M");
         },
         "[A]\nK=3\nL=3\nM=3\n", "[A]\nK=1\nL=2\n"},
        {"the file removed meanwhile: the group's changes alone", "[A]\nK=1\nL=1\n",
         [](TIniFile& ini) {
             ini.WriteString("A", "K", "2");
             ini.DeleteKey("A", "L");
         },
         nullptr, "[A]\nK=2\n"},
    };
    for (const auto& c : cases)
        for (const bool looks : {false, true}) {
            writeText(c.before);
            TIniFile ini(path_);
            {
                TIniFile::Batch batch(ini);
                c.group(ini);
                if (c.meanwhile)
                    writeText(c.meanwhile);
                else
                    fs::remove(path_);
                // Its own reads: the other writer's entries with the group's changes on top.
                TIniFile reader(dir_ + "/expected.ini");
                WriteFileAtomically(dir_ + "/expected.ini", c.after);
                if (looks) {
                    for (const std::string& section : reader.ReadSections())
                        EXPECT_EQ(ini.ReadSectionValues(section), reader.ReadSectionValues(section))
                            << c.what << " " << section;
                }
            }
            EXPECT_EQ(fileText(), c.after) << c.what << (looks ? ", read meanwhile" : "");
            EXPECT_EQ(ini.WriteCount(), 1u) << c.what;
        }
}

// Every writer takes the profile's lock for its store on the folder the profile stands in, holds
// it while it stores and lets it go after, and makes no file for it: nothing stands beside the
// profile after a store.
TEST_F(IniFileTest, EveryStoreHoldsTheLockOfTheFolderAndLeavesNoFileBehind)
{
    for (const auto& [profile, folder] : {std::pair{path_, dir_}, std::pair<std::string, std::string>{"morva.ini", "."},
                                          std::pair<std::string, std::string>{"/morva.ini", "/"}})
        EXPECT_EQ(ini_seam::LockedFolderOf(profile), folder) << profile;
    TIniFile ini(path_);
    std::vector<bool> heldWhileStoring;
    const profile_seams::WhileStoring hook([&](const std::string& file) {
        EXPECT_EQ(file, path_);
        heldWhileStoring.push_back(profile_seams::LockHeld(file));
    });
    ASSERT_TRUE(ini.WriteString("S", "K", "1"));
    EXPECT_FALSE(profile_seams::LockHeld(path_));
    {
        TIniFile::Batch batch(ini);
        ini.WriteString("S", "K", "2");
        ini.WriteString("S", "L", "2");
    }
    EXPECT_FALSE(profile_seams::LockHeld(path_));
    EXPECT_EQ(heldWhileStoring, (std::vector<bool>{true, true}));
    EXPECT_EQ(fileText(), "[S]\nK=2\nL=2\n");
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(dir_)) beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"morva.ini"});
}

namespace {

// "K0", "K1", ...
std::string numberedKey(int i)
{
    std::string key = "K";
    key += std::to_string(i);
    return key;
}

// A writer in a process of its own, as a second instance of the program on the same folder is: it
// runs its work when told to, through a pipe, and tells through another one when it is done.
class OtherProcess {
public:
    explicit OtherProcess(const std::function<bool()>& work)
    {
        if (::pipe(go_) != 0 || ::pipe(done_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Nothing of the test's own process goes on in this one.
            ini_seam::SetStoreHook(nullptr);
            ini_seam::SetClock(nullptr);
            ini_seam::SetStatFilter(nullptr);
            ::close(go_[1]);
            ::close(done_[0]);
            char c = 0;
            if (::read(go_[0], &c, 1) != 1) ::_exit(2);
            const bool ok = work();
            if (::write(done_[1], "d", 1) != 1) ::_exit(3);
            ::_exit(ok ? 0 : 1);
        }
        ::close(go_[0]);
        ::close(done_[1]);
    }
    ~OtherProcess()
    {
        if (pid_ > 0 && !joined_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (pid_ >= 0) {
            ::close(go_[1]);
            ::close(done_[0]);
        }
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    void Go() { ASSERT_EQ(::write(go_[1], "g", 1), 1); }
    // Whether its work is done (it does not wait).
    bool Done()
    {
        if (!done_seen_) {
            pollfd p{done_[0], POLLIN, 0};
            done_seen_ = ::poll(&p, 1, 0) == 1;
        }
        return done_seen_;
    }
    // Waits for its end; true when its work ran and succeeded.
    bool Join()
    {
        if (!waiting::Until([this] { return Done(); })) return false;
        int status = 0;
        joined_ = ::waitpid(pid_, &status, 0) == pid_;
        return joined_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    int go_[2] = {-1, -1};
    int done_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool done_seen_ = false;
    bool joined_ = false;
};

// A store of "[Ours] K=o" by a profile object of this process, during which `other` is told to
// write: whether the store succeeded and `other` waited for its lock meanwhile (without the lock
// its write would be done before this store ends, and lost by it).
bool WaitedForTheLockOfAStore(const std::string& path, OtherProcess& other)
{
    TIniFile ini(path);
    bool waited = false;
    const profile_seams::WhileStoring hook([&](const std::string&) {
        other.Go();
        waited = waiting::Until([&] { return profile_seams::LockWaiters(path) > 0 || other.Done(); }) && !other.Done();
    });
    return ini.WriteString("Ours", "K", "o") && waited;
}

} // namespace

// A lock file of the profile's name that another user's program left behind (earlier versions
// locked one, made with its user's umask: 0600 after a umask of 077, which no other user can
// open) stops no store, and is no store's to remove. Two users' stores still never run at once:
// another user's store that comes while this one stores waits for its lock, then reads the file as
// this one left it. As root (a CI machine) the other user is nobody, in a process of its own, on a
// folder the two share; otherwise the other process is the test's own user, and the lock file left
// one that not even its owner may open.
TEST_F(IniFileTest, ALockFileOfAnotherUserStopsNoStore)
{
    const std::string left = path_ + ".lock";
    const bool root = ::geteuid() == 0;
    const int fd = ::open(left.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    if (root)
        ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);  // a folder the two users share
    else
        ASSERT_EQ(::chmod(left.c_str(), 0), 0);
    struct stat leftBefore {};
    ASSERT_EQ(::stat(left.c_str(), &leftBefore), 0);
    writeText("[Both]\nV=0\n");
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);  // a profile the two users may write
    OtherProcess other([this, root, left] {
        const gid_t nobody = 65534;
        if (root && (::setgroups(1, &nobody) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) return false;
        const int opened = ::open(left.c_str(), O_RDONLY | O_CLOEXEC);
        if (opened >= 0) {
            ::close(opened);
            return false;  // the lock file left must be one this user cannot open
        }
        bool held = false;
        ini_seam::SetStoreHook([&held](const std::string& file) { held = profile_seams::LockHeld(file); });
        const bool stored = TIniFile(path_).WriteString("Theirs", "K", "t");
        ini_seam::SetStoreHook(nullptr);
        return stored && held;
    });
    ASSERT_TRUE(other.Started());
    EXPECT_TRUE(WaitedForTheLockOfAStore(path_, other));
    EXPECT_TRUE(other.Join());
    EXPECT_EQ(fileText(), "[Both]\nV=0\n[Ours]\nK=o\n[Theirs]\nK=t\n");
    struct stat leftAfter {};
    ASSERT_EQ(::stat(left.c_str(), &leftAfter), 0);
    EXPECT_EQ(leftAfter.st_ino, leftBefore.st_ino);
}

// A store killed in the middle leaves its temporary file beside the profile; the next store that
// holds the lock removes it, and nothing else: no file of another name, and no temporary file at
// all when it holds no lock (a file system without locks), for then one may be another writer's,
// being written.
TEST_F(IniFileTest, TheNextStoreRemovesWhatAStoreKilledInTheMiddleLeft)
{
    const std::vector<std::string> others = {path_ + ".tmp12345",     path_ + ".tmp1234567",  path_ + ".tmp-1234A",
                                             path_ + ".tmpAb12Cd.x",  path_ + ".bak",         dir_ + "/other.ini.tmpAb12Cd",
                                             dir_ + "/xmorva.ini.tmpAb12Cd"};
    const std::string folder = path_ + ".tmpFolder";
    for (const bool locks : {true, false}) {
        SCOPED_TRACE(locks ? "with the lock" : "without locks");
        for (const std::string& other : others) std::ofstream(other) << "kept";
        fs::create_directory(folder);
        // Named as a store names its temporary file, half written.
        std::string left = path_ + ".tmpXXXXXX";
        const int fd = ::mkstemp(left.data());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "[S]\nK=", 6), 6);
        ::close(fd);
        std::optional<profile_seams::WithoutFileLocks> noLocks;
        if (!locks) noLocks.emplace();
        TIniFile ini(path_);
        ASSERT_TRUE(ini.WriteString("S", "K", locks ? "1" : "2"));
        EXPECT_EQ(fileText(), locks ? "[S]\nK=1\n" : "[S]\nK=2\n");
        EXPECT_EQ(fs::exists(left), !locks);
        for (const std::string& other : others) EXPECT_TRUE(fs::exists(other)) << other;
        EXPECT_TRUE(fs::is_directory(folder));
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path() != path_) fs::remove_all(entry.path());
    }
}

// A profile that is a symbolic link is stored through it under the lock of the folder of the file
// it names, where its temporary files stand: the lock that writers of that file through other
// names take too, and the next store removes what a store killed in the middle left there.
TEST_F(IniFileTest, AProfileThatIsALinkIsStoredUnderTheLockOfTheFileItNames)
{
    const std::string other = dir_ + "/other", real = other + "/real.ini";
    ASSERT_TRUE(fs::create_directory(other));
    std::ofstream(real) << "[S]\nK=0\n";
    ASSERT_EQ(::symlink("other/real.ini", path_.c_str()), 0);
    EXPECT_EQ(ini_seam::LockedFolderOf(path_), other);
    const std::string left = real + ".tmpAb12Cd";
    std::ofstream(left) << "[S]\nK=";
    bool held = false;
    const profile_seams::WhileStoring hook([&](const std::string&) { held = profile_seams::LockHeld(real); });
    TIniFile ini(path_);
    ASSERT_TRUE(ini.WriteString("S", "K", "1"));
    EXPECT_TRUE(held);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(fs::read_symlink(path_), "other/real.ini");
    EXPECT_EQ(fileText(), "[S]\nK=1\n");
}

// A second instance of the program writes while this one stores: it waits for this store's lock,
// then reads the file as this store left it, so each keeps the other's key.
TEST_F(IniFileTest, AnotherProcessWritingDuringAStoreWaitsForItsLock)
{
    writeText("[Both]\nV=0\n");
    OtherProcess other([this] { return TIniFile(path_).WriteString("Theirs", "K", "t"); });
    ASSERT_TRUE(other.Started());
    EXPECT_TRUE(WaitedForTheLockOfAStore(path_, other));
    ASSERT_TRUE(other.Join());
    EXPECT_EQ(fileText(), "[Both]\nV=0\n[Ours]\nK=o\n[Theirs]\nK=t\n");
    EXPECT_EQ(folderHolds(), std::vector<std::string>{"morva.ini"});
}

// Two instances of the program write keys of their own into one profile at the same time, each
// write a store of its own: not one of them is lost.
TEST_F(IniFileTest, TwoProcessesWritingAtOnceLoseNoKey)
{
    constexpr int n = 100;
    const auto writeKeys = [this](const std::string& section) {
        TIniFile ini(path_);
        for (int i = 0; i < n; ++i)
            if (!ini.WriteInteger(section, numberedKey(i), i)) return false;
        return true;
    };
    OtherProcess other([&] { return writeKeys("Theirs"); });
    ASSERT_TRUE(other.Started());
    other.Go();
    ASSERT_TRUE(writeKeys("Ours"));
    ASSERT_TRUE(other.Join());
    const TIniFile reader(path_);
    for (const char* section : {"Ours", "Theirs"}) {
        const auto values = reader.ReadSectionValues(section);
        ASSERT_EQ(values.size(), static_cast<size_t>(n)) << section;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(values[static_cast<size_t>(i)], std::make_pair(numberedKey(i), std::to_string(i)))
                << section;
    }
    EXPECT_EQ(folderHolds(), std::vector<std::string>{"morva.ini"});
}

TEST_F(IniFileTest, AValueWrittenInAGroupIsInTheFileForTheNextReader)
{
    TIniFile ini(path_);
    TIniFile::Batch batch(ini);
    ini.WriteString("Main", "A", "1");
    {
        // A plug-in opens the profile on its own: it finds what the program wrote so far.
        TIniFile plugin(path_);
        EXPECT_EQ(plugin.ReadString("Main", "A", ""), "1");
        EXPECT_TRUE(plugin.WriteString("Plugin", "B", "2"));
    }
    EXPECT_EQ(fileText(), "[Main]\nA=1\n[Plugin]\nB=2\n");
    // The group goes on from the file as the plug-in left it.
    ini.WriteString("Main", "C", "3");
    EXPECT_EQ(ini.ReadString("Plugin", "B", ""), "2");
    ini.UpdateFile();
    EXPECT_EQ(fileText(), "[Main]\nA=1\nC=3\n[Plugin]\nB=2\n");
}

TEST_F(IniFileTest, TheFirstFailedWriteIsToldOnceWithTheFileName)
{
    // The profile's name is a folder: no write can replace it (whoever runs the test).
    fs::create_directory(path_);
    TIniFile ini(path_);
    std::vector<std::string> told;
    ini.SetFailureHandler([&](const std::string& file, const std::string& why) { told.push_back(file + ": " + why); });
    EXPECT_FALSE(ini.WriteFailed());
    EXPECT_FALSE(ini.WriteString("Morva Profile", "Version", "1"));
    EXPECT_FALSE(ini.WriteString("MainWindow", "Left", "5"));
    {
        TIniFile::Batch batch(ini);
        EXPECT_TRUE(ini.WriteString("MainWindow", "Top", "5"));  // a group stores at its end
    }
    EXPECT_FALSE(ini.UpdateFile());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind(path_ + ": ", 0), 0u) << told[0];
    EXPECT_TRUE(ini.WriteFailed());

    // A failure before anyone listened is told as soon as someone does.
    TIniFile early(path_);
    EXPECT_FALSE(early.WriteString("S", "K", "v"));
    int calls = 0;
    early.SetFailureHandler([&](const std::string&, const std::string&) { ++calls; });
    EXPECT_EQ(calls, 1);
}

// A profile another user keeps to themselves (0600, as a umask of 077 makes it), read by a user
// who may not read it: it is there, its keys read as missing, the reading says why, and a store
// fails without touching it, for it can not be made on a file that could not be read.
TEST_F(IniFileTest, AFileThatCannotBeReadSaysWhyAndNoStoreTouchesIt)
{
    writeText("[S]\nK=theirs\n");
    ASSERT_EQ(::chmod(path_.c_str(), other_user::Root() ? 0600 : 0), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);  // a folder the two share
    struct stat before {};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    const auto seen = other_user::AsAnotherUser([this] {
        TIniFile ini(path_);
        std::string failure;
        ini.SetFailureHandler([&failure](const std::string&, const std::string& why) { failure = why; });
        const std::string read = ini.ReadString("S", "K", "missing");
        return std::string(ini.FileExists() ? "there" : "not there") + "|" + read + "|" + ini.ReadError() + "|" +
               (ini.ReadFailed() ? "failed" : "read") + "|" + (ini.WriteString("S", "K", "mine") ? "stored" : failure);
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "there|missing|Permission denied|failed|cannot read the file: Permission denied");
    ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
    EXPECT_EQ(fileText(), "[S]\nK=theirs\n");
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(folderHolds(), std::vector<std::string>{"morva.ini"});

    // Read, it says nothing.
    const TIniFile ini(path_);
    EXPECT_EQ(ini.ReadString("S", "K", "missing"), "theirs");
    EXPECT_EQ(ini.ReadError(), "");
}

// The stores of a profile fail, one succeeds (making what the failed ones could not), then they
// fail again: the second run of failures is told too, once, as the first was; and a failure made
// good before anyone listened is no news to tell.
TEST_F(IniFileTest, AFailureAfterAStoreThatSucceededIsToldAgainOnce)
{
    TIniFile ini(path_);
    int told = 0;
    ini.SetFailureHandler([&told](const std::string&, const std::string&) { ++told; });
    ASSERT_TRUE(ini.WriteString("S", "A", "0"));
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        {
            profile_seams::FolderAway away(dir_);
            ASSERT_TRUE(away.Moved());
            EXPECT_FALSE(ini.WriteString("S", "A", std::to_string(run)));
            EXPECT_FALSE(ini.WriteString("S", "B", std::to_string(run)));
            EXPECT_FALSE(ini.UpdateFile());
            EXPECT_EQ(told, run);
        }
        // The next store makes what the failed ones could not, and says nothing.
        EXPECT_TRUE(ini.UpdateFile());
        EXPECT_EQ(fileText(), "[S]\nA=" + std::to_string(run) + "\nB=" + std::to_string(run) + "\n");
        EXPECT_EQ(told, run);
    }

    TIniFile late(path_);
    {
        profile_seams::FolderAway away(dir_);
        ASSERT_TRUE(away.Moved());
        EXPECT_FALSE(late.WriteString("S", "C", "1"));
    }
    EXPECT_TRUE(late.UpdateFile());
    int lateTold = 0;
    late.SetFailureHandler([&lateTold](const std::string&, const std::string&) { ++lateTold; });
    EXPECT_EQ(lateTold, 0);
}

// What an object holds that is not on disk: the changes of a store that failed until a later store
// makes them (that a store failed stays known), and a group's writes until the group ends.
TEST_F(IniFileTest, UnstoredChangesAreThoseNoStoreHasMadeYet)
{
    TIniFile ini(path_);
    EXPECT_FALSE(ini.UnstoredChanges());
    {
        TIniFile::Batch group(ini);
        ASSERT_TRUE(ini.WriteString("S", "A", "1"));
        EXPECT_TRUE(ini.UnstoredChanges());
    }
    EXPECT_FALSE(ini.UnstoredChanges());
    {
        profile_seams::FolderAway away(dir_);
        ASSERT_TRUE(away.Moved());
        EXPECT_FALSE(ini.WriteString("S", "A", "2"));
        EXPECT_TRUE(ini.UnstoredChanges());
    }
    EXPECT_TRUE(ini.UnstoredChanges());
    EXPECT_TRUE(ini.UpdateFile());
    EXPECT_FALSE(ini.UnstoredChanges());
    EXPECT_TRUE(ini.WriteFailed());
    EXPECT_EQ(fileText(), "[S]\nA=2\n");
}

// A store that failed keeps its changes for the next store of the same object, wherever it failed:
// at the lock (the profile's folder away for a moment) or at the replacement of the file (the
// rename refused, as a full disk refuses the temporary file). The next store makes them first, also
// one for a write of the value the file already holds, which has nothing of its own to store.
TEST_F(IniFileTest, TheNextStoreMakesTheChangesOfAStoreThatFailed)
{
    const std::string before = "[S]\nK=1\nL=1\n";
    const struct {
        const char* what;
        std::function<bool(TIniFile&)> next;
        const char* after;
    } nexts[] = {
        {"a write of another key", [](TIniFile& p) { return p.WriteString("S", "M", "3"); }, "[S]\nK=2\nL=1\nM=3\n"},
        {"a write of the value the file holds", [](TIniFile& p) { return p.WriteString("S", "L", "1"); },
         "[S]\nK=2\nL=1\n"},
    };
    const std::string aside = dir_ + "/aside.ini";
    for (const bool atTheLock : {true, false})
        for (const auto& n : nexts) {
            SCOPED_TRACE(std::string(atTheLock ? "failed at the lock, then " : "failed at the replacement, then ") +
                         n.what);
            writeText(before);
            TIniFile ini(path_);
            ASSERT_EQ(ini.ReadString("S", "K", ""), "1");
            if (atTheLock) {
                profile_seams::FolderAway away(dir_);
                ASSERT_TRUE(away.Moved());
                EXPECT_FALSE(ini.WriteString("S", "K", "2"));
            } else {
                // Under the lock, the file read: a folder of the profile's name takes its place, which
                // no file can be renamed over. The file itself is put back afterwards, as it was.
                std::error_code movedAside, madeFolder;
                {
                    const profile_seams::WhileStoring hook([&](const std::string& file) {
                        fs::rename(file, aside, movedAside);
                        fs::create_directory(file, madeFolder);
                    });
                    EXPECT_FALSE(ini.WriteString("S", "K", "2"));
                }
                ASSERT_FALSE(movedAside || madeFolder) << movedAside.message() << " " << madeFolder.message();
                fs::remove(path_);
                fs::rename(aside, path_);
            }
            ASSERT_TRUE(ini.WriteFailed());
            ASSERT_EQ(fileText(), before);
            EXPECT_EQ(ini.ReadString("S", "K", ""), "1");  // the file as it is
            EXPECT_TRUE(n.next(ini));
            EXPECT_EQ(fileText(), n.after);
        }
}

// A store that failed (the profile's folder was away for a moment) and that no later store of the
// same object made is made once more when the object is destroyed, under the lock as any store: a
// plug-in's profile object lives as long as its library and has no later store. Should it fail
// again, it is given up without a word and without a throw.
TEST_F(IniFileTest, ADestroyedObjectMakesTheStoreThatFailedOnceMore)
{
    const std::string before = "[S]\nK=1\nL=1\n";
    const struct {
        const char* what;
        std::function<void(TIniFile&)> write;
        const char* after;
    } cases[] = {
        {"a write", [](TIniFile& p) { p.WriteString("S", "K", "2"); }, "[S]\nK=2\nL=1\n"},
        {"a group",
         [](TIniFile& p) {
             TIniFile::Batch group(p);
             p.WriteString("S", "K", "2");
             p.DeleteKey("S", "L");
         },
         "[S]\nK=2\n"},
        {"keys written together", [](TIniFile& p) { p.WriteKeys("S", {{"K", "2"}, {"M", "3"}}); },
         "[S]\nK=2\nL=1\nM=3\n"},
    };
    for (const auto& c : cases)
        for (const bool cleared : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (cleared ? ", the folder back" : ", the folder still away"));
            writeText(before);
            int told = 0;
            std::vector<bool> heldWhileStoring;
            const profile_seams::WhileStoring hook(
                [&](const std::string& file) { heldWhileStoring.push_back(profile_seams::LockHeld(file)); });
            {
                profile_seams::FolderAway away(dir_);
                ASSERT_TRUE(away.Moved());
                TIniFile ini(path_);
                ini.SetFailureHandler([&told](const std::string&, const std::string&) { ++told; });
                c.write(ini);
                ASSERT_TRUE(ini.WriteFailed());
                ASSERT_TRUE(heldWhileStoring.empty());
                if (cleared) away.Back();
            }
            EXPECT_EQ(fileText(), cleared ? c.after : before);
            EXPECT_EQ(heldWhileStoring, cleared ? std::vector<bool>{true} : std::vector<bool>{});
            EXPECT_EQ(told, 1);
            EXPECT_EQ(folderHolds(), std::vector<std::string>{"morva.ini"});
        }
}

// An object with nothing left to store stores nothing when it is destroyed, also when another
// writer changed the file since its last store: the file stays in place, as that writer left it.
TEST_F(IniFileTest, ADestroyedObjectWithNothingLeftToStoreLeavesTheFileInPlace)
{
    for (const bool other : {false, true}) {
        SCOPED_TRACE(other ? "another writer stored since" : "nothing else happened");
        writeText("[S]\nK=1\n");
        int stores = 0, storesBefore = 0;
        const profile_seams::WhileStoring hook([&stores](const std::string&) { ++stores; });
        {
            TIniFile ini(path_);
            ASSERT_TRUE(ini.WriteString("S", "K", "2"));
            {
                TIniFile::Batch group(ini);
                ini.WriteString("S", "L", "2");
            }
            EXPECT_EQ(ini.ReadString("S", "K", ""), "2");
            if (other) {
                ASSERT_TRUE(WriteFileAtomically(path_, "[S]\nK=3\n"));
            }
            witness();
            storesBefore = stores;
        }
        EXPECT_FALSE(replaced());
        EXPECT_EQ(fileText(), other ? "[S]\nK=3\n" : "[S]\nK=2\nL=2\n");
        EXPECT_EQ(stores, storesBefore);
    }
}

TEST_F(IniFileTest, ReadingGrowsWithTheFile)
{
    // A profile of many sections and keys is read, and a few entries looked up, as at start-up.
    const auto prepare = [this](int n) -> std::function<void()> {
        std::string text;
        for (int i = 0; i < n; ++i) {
            if (i % 16 == 0) text += "[Section" + std::to_string(i / 16) + "]\r\n";
            text += "Key" + std::to_string(i) + " = value " + std::to_string(i) + "\r\n";
        }
        std::string path = dir_ + "/big" + std::to_string(n) + ".ini";
        EXPECT_TRUE(WriteFileAtomically(path, text));
        return [path, n] {
            TIniFile ini(path);
            ASSERT_EQ(ini.ReadString("Section0", "Key3", ""), "value 3");
            ASSERT_EQ(ini.ReadSectionValues("Section" + std::to_string((n - 1) / 16)).empty(), false);
        };
    };
    // Counted in the lines read and searched, and in what reading allocates (a reader that copied
    // the rest of the file for every line would allocate n squared bytes).
    scaling::ExpectLinear(
        [&](int n) {
            const std::function<void()> read = prepare(n);
            const unsigned long long before = TIniFile::LinesVisited();
            read();
            return static_cast<double>(TIniFile::LinesVisited() - before);
        },
        4000, "lines");
    scaling::ExpectLinearHeapUse(prepare, 4000);
}

// What the scaling checks count on: a look-up walks its section, so looking up each of n keys by
// name costs n squared lines, while the section taken at once costs n. The file is read within
// the tick of its writing, as a test that writes and reads at once does: its stamp then proves
// nothing, and each look-up looks at the file again, but parses it only if its bytes changed, so
// the count is of the walks alone.
TEST_F(IniFileTest, LinesVisitedCountsTheWalksOfLookUps)
{
    constexpr int n = 64;
    std::string text = "[S]\n";
    for (int i = 0; i < n; ++i) text += numberedKey(i) + "=v\n";
    ASSERT_TRUE(WriteFileAtomically(path_, text));
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    const long long written = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    const profile_seams::MadeUpFileSystem sameTick([written] { return written; }, [](struct stat&) {});
    TIniFile ini(path_);
    ASSERT_TRUE(ini.SectionExists("S"));  // the file is read
    const auto cost = [](const std::function<void()>& work) {
        const unsigned long long before = TIniFile::LinesVisited();
        work();
        return TIniFile::LinesVisited() - before;
    };
    EXPECT_LE(cost([&] { ASSERT_EQ(ini.ReadSectionValues("S").size(), static_cast<size_t>(n)); }), n + 2u);
    EXPECT_GE(cost([&] {
                  for (int i = 0; i < n; ++i) ASSERT_EQ(ini.ReadString("S", numberedKey(i), ""), "v");
              }),
              n * (n + 1) / 2u);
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
    std::string reason;
    ini.SetFailureHandler([&](const std::string&, const std::string& why) { reason = why; });
    EXPECT_FALSE(ini.WriteString("S", "K", "v"));
    EXPECT_FALSE(reason.empty());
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
