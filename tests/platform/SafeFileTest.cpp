#include "AccessLists.h"
#include "FullDisk.h"
#include "OtherUser.h"
#include "SafeFile.h"
#include "SafeFileSeam.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
namespace acl = access_lists;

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
    // The file anew, holding "old", with this owner, group and mode.
    void make(uid_t uid, gid_t gid, mode_t mode) const
    {
        fs::remove(path_);
        ASSERT_TRUE(WriteFileAtomically(path_, "old"));
        ASSERT_EQ(::chown(path_.c_str(), uid, gid), 0);
        ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
    }
    // What a store of `data` said, made as the other user (in the groups `alsoIn` too), or as the
    // test's user.
    std::string storeAs(bool other, const std::string& data, std::vector<gid_t> alsoIn = {}) const
    {
        const auto store = [this, data] {
            std::string error;
            return WriteFileAtomically(path_, data, &error) ? std::string("stored") : error;
        };
        if (!other) return store();
        return other_user::AsAnotherUser(store, std::move(alsoIn)).value_or("the other user's process failed");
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

// A user who does not belong to the file's group, but may write the file, may replace it: the file
// then gets that user's own group, as any program's would, and keeps its mode, except that the
// user's group gets no more than the old file gave everyone else (its members were among them).
TEST_F(SafeFileTest, AStorerOutsideTheFilesGroupGivesItItsOwnAndItsGroupNoMoreThanOthersHad)
{
    if (!other_user::Root()) GTEST_SKIP() << "only root can make a file of a group its writer is not in";
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    for (const auto& [before, after] : {std::pair{mode_t{0666}, mode_t{0666}}, {mode_t{0662}, mode_t{0622}},
                                        {mode_t{0646}, mode_t{0646}}, {mode_t{0672}, mode_t{0622}}}) {
        SCOPED_TRACE(before);
        ASSERT_TRUE(WriteFileAtomically(path_, "old"));
        ASSERT_EQ(::chown(path_.c_str(), 0, 4242), 0);
        ASSERT_EQ(::chmod(path_.c_str(), before), 0);
        const auto stored = other_user::AsAnotherUser([this] {
            std::string error;
            return WriteFileAtomically(path_, "theirs", &error) ? std::string("stored") : error;
        });
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, "stored");
        EXPECT_EQ(text(), "theirs");
        EXPECT_EQ(status().st_gid, gid_t{65534});
        EXPECT_EQ(status().st_mode & 07777, after);
        onlyTheFile();
    }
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

// A file the storer may not write is not replaced, whatever the folder allows: the store fails
// with the system's reason, as a write of the file in place would, and the file stays as it was.
// The system decides, ACL entries included; root may write any file. As root the storer is nobody.
TEST_F(SafeFileTest, AFileTheStorerMayNotWriteIsNotReplaced)
{
    if (!other_user::Root()) GTEST_SKIP() << "only root can give the files to other users";
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);  // a folder everyone may write
    const bool acls = acl::Supported(dir_);
    const uid_t nobody = 65534;
    struct Case {
        const char* what;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        acl::List entries;  // none: the mode alone
        bool byRoot;
        const char* said;
    } cases[] = {
        {"its owner's, made read-only", nobody, 65534, 0444, {}, false, "cannot write the file: Permission denied"},
        {"another user's", 0, 0, 0644, {}, false, "cannot write the file: Permission denied"},
        {"a group's that may read it only", 0, 4242, 0640, {}, false, "cannot write the file: Permission denied"},
        {"another user's that an ACL entry lets the storer write", 0, 0, 0644,
         {{acl::UserObject, acl::RW}, {acl::User, acl::RW, nobody}, {acl::GroupObject, acl::R}, {acl::Mask, acl::RW},
          {acl::Other, acl::R}},
         false, "stored"},
        {"a group's that an ACL entry keeps the storer from writing", 0, 4242, 0664,
         {{acl::UserObject, acl::RW}, {acl::User, acl::R, nobody}, {acl::GroupObject, acl::RW}, {acl::Mask, acl::RW},
          {acl::Other, acl::R}},
         false, "cannot write the file: Permission denied"},
        {"another user's, made read-only, stored by root", nobody, 65534, 0444, {}, true, "stored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.entries.empty() && !acls) {
            std::cout << "The file system of " << dir_ << " keeps no ACLs: not tried: " << c.what << "\n";
            continue;
        }
        make(c.uid, c.gid, c.mode);
        if (!c.entries.empty()) {
            ASSERT_TRUE(acl::Set(path_, c.entries)) << std::strerror(errno);
        }
        const struct stat before = status();
        EXPECT_EQ(storeAs(!c.byRoot, "new", {4242}), c.said);
        const bool stored = std::string(c.said) == "stored";
        EXPECT_EQ(text(), stored ? "new" : "old");
        if (!stored) {
            EXPECT_EQ(status().st_ino, before.st_ino);
            EXPECT_EQ(status().st_uid, c.uid);
            EXPECT_EQ(status().st_mode & 07777, c.mode);
        }
        onlyTheFile();
    }
}

// Root replacing a user's file leaves it that user's, with its group and mode, so that a user who
// started the program with sudo can still read their files afterwards.
TEST_F(SafeFileTest, RootKeepsTheOwnerOfTheFileItReplaces)
{
    if (!other_user::Root()) GTEST_SKIP() << "only root can store another user's file";
    for (const auto& [uid, gid, mode] : {std::tuple{uid_t{65534}, gid_t{65534}, mode_t{0600}},
                                         {uid_t{65534}, gid_t{4242}, mode_t{0640}}, {uid_t{4243}, gid_t{0}, mode_t{0604}}}) {
        SCOPED_TRACE(mode);
        make(uid, gid, mode);
        EXPECT_EQ(storeAs(false, "new"), "stored");
        EXPECT_EQ(text(), "new");
        EXPECT_EQ(status().st_uid, uid);
        EXPECT_EQ(status().st_gid, gid);
        EXPECT_EQ(status().st_mode & 07777, mode);
        onlyTheFile();
    }
    // Its owner can read it still.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    make(65534, 65534, 0600);
    ASSERT_EQ(storeAs(false, "new"), "stored");
    EXPECT_EQ(other_user::AsAnotherUser([this] { return text(); }), std::optional<std::string>("new"));
}

// The whole mode is kept, set-ID bits too, where the system lets the storer keep them: a write by
// anyone but root takes the set-ID bits of a file away, and so does a change of its owner or group
// by anyone, so they are given after both. As root the storer is nobody, in the file's group.
TEST_F(SafeFileTest, SetIdBitsAreKept)
{
    if (!other_user::Root()) GTEST_SKIP() << "only root can give the files to other users";
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    struct Case {
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool byRoot;
    } cases[] = {
        {65534, 4242, 02770, false},  // set-group-ID, stored by a member of the group
        {65534, 4242, 04770, false},  // set-user-ID, stored by its owner
        {0, 4242, 02770, false},      // the group's, stored by a member: the owner becomes the member
        {65534, 4242, 06750, true},   // both, stored by root for their owner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << (c.byRoot ? " by root" : ""));
        make(c.uid, c.gid, c.mode);
        EXPECT_EQ(storeAs(!c.byRoot, "new", {4242}), "stored");
        EXPECT_EQ(text(), "new");
        EXPECT_EQ(status().st_gid, c.gid);
        EXPECT_EQ(status().st_mode & 07777, c.mode);
        onlyTheFile();
    }
}

// A file's ACL is kept, and a replacement gives nobody an access the old file did not give: not
// the file's group, whose mode bits stand for the ACL's mask; not whoever the folder's default
// ACL names, where the old file had no ACL. Where the group cannot be kept, the storer's group gets
// no more than everyone else had. A new file gets what the folder's default ACL gives, as any new
// file there does.
TEST_F(SafeFileTest, AnAclIsKeptAndGivesNobodyMore)
{
    if (!other_user::Root()) GTEST_SKIP() << "only root can give the files to other users";
    if (!acl::Supported(dir_)) GTEST_SKIP() << "the file system of " << dir_ << " keeps no ACLs";
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    const uid_t nobody = 65534;
    const acl::List named = {{acl::UserObject, acl::RW}, {acl::User, acl::RW, 4243}, {acl::GroupObject, acl::None},
                             {acl::Mask, acl::RW}, {acl::Other, acl::None}};
    const acl::List folderGives = {{acl::UserObject, acl::RW}, {acl::User, acl::RW, nobody},
                                   {acl::GroupObject, acl::R}, {acl::Mask, acl::RW}, {acl::Other, acl::None}};
    struct Case {
        const char* what;
        acl::List entries;     // the old file's; none: no file, or one without an ACL
        bool fileThere;
        bool folderDefault;    // the folder has a default ACL (folderGives)
        bool byNobody;
        acl::List after;       // none: no ACL
        mode_t modeAfter;
        gid_t groupAfter;
    } cases[] = {
        {"named user, the group shut out", named, true, false, false, named, 0660, 4242},
        {"stored by a named user outside the group",
         {{acl::UserObject, acl::RW}, {acl::User, acl::RW, nobody}, {acl::GroupObject, acl::R}, {acl::Mask, acl::RW},
          {acl::Other, acl::None}},
         true, false, true,
         {{acl::UserObject, acl::RW}, {acl::User, acl::RW, nobody}, {acl::GroupObject, acl::None},
          {acl::Mask, acl::RW}, {acl::Other, acl::None}},
         0660, 65534},
        {"none, in a folder whose default ACL names a user", {}, true, true, false, {}, 0640, 4242},
        {"a new file in that folder", {}, false, true, false, folderGives, 0660, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path_);
        ASSERT_TRUE(::removexattr(dir_.c_str(), acl::kDefault) == 0 || errno == ENODATA);
        if (c.folderDefault) {
            ASSERT_TRUE(acl::Set(dir_, folderGives, acl::kDefault)) << std::strerror(errno);
        }
        if (c.fileThere) {
            make(0, 4242, 0640);
            // Made in the folder, it took the folder's default ACL: the case says what it has.
            ASSERT_TRUE(::removexattr(path_.c_str(), acl::kAccess) == 0 || errno == ENODATA);
            if (!c.entries.empty()) {
                ASSERT_TRUE(acl::Set(path_, c.entries)) << std::strerror(errno);
            }
        }
        EXPECT_EQ(storeAs(c.byNobody, "new", {}), "stored");
        EXPECT_EQ(text(), "new");
        EXPECT_EQ(acl::Of(path_), std::optional<acl::List>(c.after));
        EXPECT_EQ(status().st_mode & 07777, c.modeAfter);
        EXPECT_EQ(status().st_gid, c.groupAfter);
        onlyTheFile();
    }
    // The group the first case shuts out cannot read the file.
    ASSERT_EQ(::removexattr(dir_.c_str(), acl::kDefault), 0);
    make(0, 4242, 0640);
    ASSERT_TRUE(acl::Set(path_, named));
    ASSERT_EQ(storeAs(false, "new"), "stored");
    const auto read = other_user::AsAnotherUser(
        [this] {
            const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            return fd >= 0 ? std::string("read") : std::string(std::strerror(errno));
        },
        {4242});
    EXPECT_EQ(read, std::optional<std::string>(std::strerror(EACCES)));
}

// A store that fails at its last steps (the disk full at the flush, an ACL the file system will
// not take) fails with the reason and leaves the old file as it was, and nothing beside it.
TEST_F(SafeFileTest, AStoreThatFailsAtItsLastStepsLeavesTheOldFile)
{
    const bool acls = acl::Supported(dir_);
    struct Case {
        safe_file_seam::Step step;
        int err;
        bool withAcl;
        const char* said;
    } cases[] = {
        {safe_file_seam::Step::Flush, ENOSPC, false, "flush failed: No space left on device"},
        {safe_file_seam::Step::KeepAccess, EOPNOTSUPP, true, "cannot keep the file's ACL: Operation not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        if (c.withAcl && !acls) {
            std::cout << "The file system of " << dir_ << " keeps no ACLs: not tried: " << c.said << "\n";
            continue;
        }
        make(::geteuid(), ::getegid(), 0640);
        if (c.withAcl) {
            ASSERT_TRUE(acl::Set(path_, {{acl::UserObject, acl::RW}, {acl::User, acl::R, 4243},
                                         {acl::GroupObject, acl::None}, {acl::Mask, acl::R}, {acl::Other, acl::None}}));
        }
        const struct stat before = status();
        {
            safe_file_seam::FailAt(c.step, c.err);
            const struct Restore {
                safe_file_seam::Step step;
                ~Restore() { safe_file_seam::FailAt(step, 0); }
            } restore{c.step};
            EXPECT_EQ(storeAs(false, "new"), c.said);
        }
        EXPECT_EQ(text(), "old");
        EXPECT_EQ(status().st_ino, before.st_ino);
        onlyTheFile();
    }
}

// A file that is a symbolic link is stored through it: the link stays as it is, and the file it
// names (through a chain of links, a relative target from the folder of its link) is replaced,
// its temporary file beside it. A link that names no file makes that file, as a new one.
TEST_F(SafeFileTest, ALinkIsStoredThrough)
{
    const std::string other = dir_ + "/other";
    ASSERT_TRUE(fs::create_directory(other));
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name in dir_, what it holds
        std::string target;                                      // the file that is named
        bool there;
    } cases[] = {
        {"beside it", {{"file.dat", "real.dat"}}, dir_ + "/real.dat", true},
        {"in another folder", {{"file.dat", "other/real.dat"}}, other + "/real.dat", true},
        {"up and down again", {{"file.dat", "other/../other/real.dat"}}, other + "/real.dat", true},
        {"absolute", {{"file.dat", other + "/real.dat"}}, other + "/real.dat", true},
        {"a chain", {{"file.dat", "other/link"}, {"other/link", "real.dat"}}, other + "/real.dat", true},
        {"naming no file", {{"file.dat", "other/new.dat"}}, other + "/new.dat", false},
    };
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path_);
        for (const auto& e : fs::directory_iterator(other)) fs::remove(e.path());
        fs::remove(dir_ + "/real.dat");
        if (c.there) {
            std::ofstream(c.target) << "old";
            ASSERT_EQ(::chmod(c.target.c_str(), 0604), 0);
        }
        for (const auto& [name, holds] : c.links) ASSERT_EQ(::symlink(holds.c_str(), (dir_ + "/" + name).c_str()), 0);
        EXPECT_EQ(storeAs(false, "new"), "stored");
        for (const auto& [name, holds] : c.links) EXPECT_EQ(fs::read_symlink(dir_ + "/" + name), holds) << name;
        std::string data;
        EXPECT_TRUE(ReadWholeFile(c.target, data));
        EXPECT_EQ(data, "new");
        struct stat st {};
        ASSERT_EQ(::lstat(c.target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.there ? mode_t{0604} : 0666 & ~mask);
        size_t files = 0;
        for (const std::string& folder : {dir_, other})
            for (const auto& e : fs::directory_iterator(folder)) {
                const std::string name = e.path().filename();
                EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
                files += !e.is_directory();
            }
        EXPECT_EQ(files, c.links.size() + 1);
    }

    // Links that go round name no file, and nothing is stored.
    fs::remove(path_);
    ASSERT_EQ(::symlink("file.dat", path_.c_str()), 0);
    EXPECT_EQ(storeAs(false, "new"), "cannot follow the link: Too many levels of symbolic links");
    EXPECT_EQ(fs::read_symlink(path_), "file.dat");
}

// The temporary files a store through a link left stand beside the file the link names, and are
// found there.
TEST_F(SafeFileTest, UnfinishedReplacementsAreFoundBesideTheFileALinkNames)
{
    const std::string other = dir_ + "/other";
    ASSERT_TRUE(fs::create_directory(other));
    std::ofstream(other + "/real.dat") << "old";
    ASSERT_EQ(::symlink("other/real.dat", path_.c_str()), 0);
    std::ofstream(other + "/real.dat.tmpAb3dE9") << "left";
    RemoveUnfinishedReplacements(path_);
    EXPECT_FALSE(fs::exists(other + "/real.dat.tmpAb3dE9"));
    EXPECT_TRUE(fs::exists(other + "/real.dat"));
    EXPECT_EQ(fs::read_symlink(path_), "other/real.dat");
}

} // namespace
