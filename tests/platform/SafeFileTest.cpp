#include "FullDisk.h"
#include "OtherUser.h"
#include "SafeFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Every change of the process's umask that this test program makes, counted: the umask is the
// whole process's, and a file another thread creates while it is changed gets the changed one.
namespace {
std::atomic<int> umaskChanges{0};
}
extern "C" mode_t umask(mode_t mask)
{
    ++umaskChanges;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace {

class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/morva-safe-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        path_ = dir_ + "/file.dat";
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string text() const
    {
        std::ifstream f(path_, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    struct stat status() const
    {
        struct stat st {};
        EXPECT_EQ(::stat(path_.c_str(), &st), 0);
        return st;
    }
    // Only the file itself: no temporary file left.
    void onlyTheFile() const
    {
        for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path(), path_);
    }

    std::string dir_, path_;
};

// A file a group shares (another group than its writer's own, its mode giving the group what it
// needs) keeps its group and its mode when another member of the group replaces it: otherwise the
// group's other members could no longer read it. As root the other member is nobody, in the group
// besides its own; otherwise the test's user, in one of its groups besides its own.
TEST_F(SafeFileTest, AFileAGroupSharesKeepsItsGroupAndModeWhenAMemberReplacesIt)
{
    const std::optional<gid_t> shared = other_user::AnotherGroupOfOurs();
    if (!shared) GTEST_SKIP() << "the test's user belongs to no group but its own";
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);  // a folder the two share
    for (const mode_t mode : {mode_t{0660}, mode_t{0640}, mode_t{0664}, mode_t{02660}}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(WriteFileAtomically(path_, "old"));
        ASSERT_EQ(::chown(path_.c_str(), static_cast<uid_t>(-1), *shared), 0);
        ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
        const auto stored = other_user::AsAnotherUser(
            [this] {
                std::string error;
                return WriteFileAtomically(path_, "new", &error) ? std::string("stored") : error;
            },
            {*shared});
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, "stored");
        EXPECT_EQ(text(), "new");
        EXPECT_EQ(status().st_gid, *shared);
        EXPECT_EQ(status().st_mode & 07777, mode);
        onlyTheFile();
    }
}

// A user who does not belong to the file's group may still replace it (the folder is theirs to
// write): the file then gets that user's own group, as any program's would, and keeps its mode.
TEST_F(SafeFileTest, AStorerOutsideTheFilesGroupGivesItItsOwnAndKeepsTheMode)
{
    if (!other_user::Root()) GTEST_SKIP() << "only root can make a file of a group its writer is not in";
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    ASSERT_TRUE(WriteFileAtomically(path_, "old"));
    ASSERT_EQ(::chown(path_.c_str(), 0, 4242), 0);
    ASSERT_EQ(::chmod(path_.c_str(), 0664), 0);
    const auto stored = other_user::AsAnotherUser([this] {
        std::string error;
        return WriteFileAtomically(path_, "theirs", &error) ? std::string("stored") : error;
    });
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, "stored");
    EXPECT_EQ(text(), "theirs");
    EXPECT_EQ(status().st_gid, gid_t{65534});
    EXPECT_EQ(status().st_mode & 07777, mode_t{0664});
    onlyTheFile();
}

// A disk that fills up, at a write or only at the flush at the end, fails the replacement with the
// step and the system's reason (errno too): the old file stays as it was, and under a new name
// nothing is left.
TEST_F(SafeFileTest, AReplacementTheDiskHasNoRoomForChangesNothingAndSaysWhy)
{
    const std::string data(100000, 'n');
    const struct {
        full_disk::FullAt at;
        size_t room;
        const char* error;
    } cases[] = {
        {full_disk::FullAt::Write, 0, "write failed: No space left on device"},
        {full_disk::FullAt::Write, data.size() / 2, "write failed: No space left on device"},
        {full_disk::FullAt::Flush, 0, "flush failed: No space left on device"},
        {full_disk::FullAt::Flush, data.size() - 1, "flush failed: No space left on device"},
    };
    for (const auto& c : cases) {
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::to_string(c.room) + (existing ? " over a file" : " new"));
            fs::remove(path_);
            if (existing) {
                ASSERT_TRUE(WriteFileAtomically(path_, "old"));
            }
            std::string error;
            errno = 0;
            {
                const full_disk::FullDisk disk(c.at, c.room);
                EXPECT_FALSE(WriteFileAtomically(path_, data, &error));
            }
            EXPECT_EQ(errno, ENOSPC);
            EXPECT_EQ(error, c.error);
            if (existing) {
                EXPECT_EQ(text(), "old");
                onlyTheFile();
            } else {
                EXPECT_TRUE(fs::is_empty(dir_));
            }
        }
    }
}

// A new file gets the mode any program's new file gets under the process's umask, and the umask
// is never changed to find it out.
TEST_F(SafeFileTest, ANewFileGetsTheUmasksModeAndTheUmaskStaysAsItIs)
{
    const mode_t before = ::umask(022);
    for (const auto& [mask, mode] : {std::pair{mode_t{022}, mode_t{0644}}, {mode_t{077}, mode_t{0600}},
                                     {mode_t{002}, mode_t{0664}}, {mode_t{027}, mode_t{0640}}}) {
        SCOPED_TRACE(mask);
        fs::remove(path_);
        ::umask(mask);
        const int changes = umaskChanges;
        ASSERT_TRUE(WriteFileAtomically(path_, "new"));
        EXPECT_EQ(umaskChanges, changes);
        EXPECT_EQ(status().st_mode & 07777, mode);
        onlyTheFile();
    }
    ::umask(before);
}

} // namespace
