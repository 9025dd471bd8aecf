// Every kind of file the program keeps, stored under every condition a user or the system puts on
// a file: one list of kinds and one of conditions, and a case for each kind under each condition,
// stored through that kind's own public store operation. A kind or a condition added to its list
// is tried with all of the other list.
#include "AccessLists.h"
#include "ChannelFixture.h"
#include "DelayCalibrData.h"
#include "DelayDB.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "OtherUser.h"
#include "PluginProfile.h"
#include "ProjectFile.h"
#include "ProjectFileSeam.h"
#include "SafeFile.h"
#include "SafeFileSeam.h"
#include "SensitivityCurve.h"
#include "SpectralSensDB.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace acl = access_lists;

std::string textOf(const std::string& path)
{
    std::string data;
    return ReadWholeFile(path, data) ? data : "(cannot be read: " + std::string(std::strerror(errno)) + ")";
}

// What a store through a kind's own operation came to; it crosses from the other user's process
// as text.
struct Outcome {
    bool stored = false;
    std::string told;  // what the user was told of it; empty for nothing

    std::string Encoded() const { return (stored ? "1" : "0") + told; }
    static Outcome Decoded(const std::string& text)
    {
        return {!text.empty() && text[0] == '1', text.empty() ? text : text.substr(1)};
    }
};

// What a kind tells of a store that failed.
enum class Tells {
    Reason,   // a message that names the system's reason
    Failure,  // a message, which does not name the reason
    Nothing,  // nothing of its own: its callers tell
};

struct Kind {
    std::string id;
    std::string file;    // the kept file, in its folder
    std::string source;  // the file a store replaces, which the conditions are put on
    Tells tells;
    // The kept file in `folder` as the kind's store makes it, with its first contents.
    std::function<bool(const std::string& folder)> make;
    // A change stored through the kind's own operation, on the files in `folder`.
    std::function<Outcome(const std::string& folder)> store;
    // Whether the kept file holds what that store made; `sourceBefore` is what the source held
    // before it.
    std::function<bool(const std::string& file, const std::string& sourceBefore)> holdsChange;
    // Where another instance of the program holds the file too: it takes the file up (reads it
    // as it is) before the store above, and returns its own store of a change of its own, made
    // after that store; and whether the kept file holds that instance's change. Empty for a kind
    // that one user's command writes whole (a project, a calibration file), where the later
    // writer's file stands, as with any document.
    std::function<std::function<Outcome()>(const std::string& folder)> anotherInstance;
    std::function<bool(const std::string& file)> holdsAnotherInstancesChange;
    // Whether a store reads the file it replaces (to put its changes on what the file holds);
    // a project is written whole, as the user asked.
    bool readsFirst = true;
};

Outcome storeProfile(const std::string& folder, const std::string& value)
{
    Outcome o;
    TIniFile profile(folder + "/morva.ini");
    profile.SetFailureHandler([&o](const std::string&, const std::string& reason) { o.told = reason; });
    o.stored = profile.WriteString("Kept", "Value", value);
    return o;
}

bool profileHolds(const std::string& file, const char* line)
{
    return textOf(file).find(line) != std::string::npos;
}

// An instance of the program that holds the profile too: it reads it now, and stores a setting
// of its own later.
std::function<Outcome()> anotherProfileInstance(const std::string& file)
{
    auto profile = std::make_shared<TIniFile>(file);
    profile->ReadString("Kept", "Value", "");
    return [profile] {
        Outcome o;
        profile->SetFailureHandler([&o](const std::string&, const std::string& reason) { o.told = reason; });
        o.stored = profile->WriteString("Theirs", "Value", "theirs");
        return o;
    };
}

Outcome storePluginSettings(const std::string& folder, const char* section, const char* value)
{
    Outcome o;
    o.stored = ProfileWriteString((folder + "/libcamsource.CFG").c_str(), section, "Value", value);
    std::string file, reason;
    if (ProfileTakeStoreFailure(file, reason)) o.told = reason;
    return o;
}

// The database beside the program as an instance holds it: loaded at its start (every box of the
// load told, as the user sees it), a curve of its own added, stored at the end of the window.
template <class TDatabase>
class DatabaseInstance {
public:
    explicit DatabaseInstance(const std::string& file) : file_(QString::fromStdString(file))
    {
        db_.LoadDefaultFile(file_);
        told_ = said_.lastText().toStdString();
    }
    Outcome Store(const QString& curve)
    {
        Add(curve);
        Outcome o;
        o.stored = db_.SaveDefaultFile();
        if (!said_.lastText().isEmpty()) told_ = said_.lastText().toStdString();
        o.told = told_;
        return o;
    }

private:
    void Add(const QString& curve);

    ScriptedDialogs said_;
    TDatabase db_;
    QString file_;
    std::string told_;
};

template <>
void DatabaseInstance<TSpectralSensDB>::Add(const QString& curve)
{
    db_.AddCurve(curve, std::make_unique<KSpecSensData>(), true);
}

template <>
void DatabaseInstance<TDelayDB>::Add(const QString& curve)
{
    db_.AddCurve(curve, std::make_unique<TDelayCalibrData>(), true);
}

template <class TDatabase>
bool databaseHolds(const std::string& file, const QString& curve)
{
    ScriptedDialogs said;
    TDatabase db;
    return db.LoadFromFile(QString::fromStdString(file)) && db.IndexOf(curve) >= 0;
}

// A database beside the program: made and changed by the store an instance makes of it after its
// window is shown and at its end.
template <class TDatabase>
Kind databaseKind(const std::string& id, const char* fileName)
{
    return {id, fileName, fileName, Tells::Reason,
            [fileName](const std::string& folder) {
                DatabaseInstance<TDatabase> first(folder + "/" + fileName);
                return first.Store("First").stored;
            },
            [fileName](const std::string& folder) {
                return DatabaseInstance<TDatabase>(folder + "/" + fileName).Store("Changed");
            },
            [](const std::string& file, const std::string&) { return databaseHolds<TDatabase>(file, "Changed"); },
            [fileName](const std::string& folder) {
                auto other = std::make_shared<DatabaseInstance<TDatabase>>(folder + "/" + fileName);
                return std::function<Outcome()>([other] { return other->Store("Theirs"); });
            },
            [](const std::string& file) {
                return databaseHolds<TDatabase>(file, "Theirs") && databaseHolds<TDatabase>(file, "First");
            }};
}

Outcome storeCalibration(const std::string& folder, double b0)
{
    ScriptedDialogs said;
    QueueModule module;
    CountingView view;
    TAcqChannel channel(&module, 2, "Simulator", skDevice);
    channel.SetView(&view);
    module.queue.push_back(Filled(16, 1.0));
    channel.Refresh(true);
    if (!channel.SetCalibration(1, 0, b0, 1e11, 0)) return {false, "the channel took no calibration"};
    Outcome o;
    o.stored = channel.StoreCalibrationFile(folder + "/lamp.scl");
    o.told = said.lastText().toStdString();
    return o;
}

// A save of a project whose engine state is `state`, its old file kept as its backup; made as
// a copy, not as a second name of the file, when `copied`.
Outcome saveProject(const std::string& folder, const std::string& state, bool copied = false)
{
    ScriptedDialogs said;
    TProjectHooks hooks;
    hooks.SaveState = [state](int fd) { return ::write(fd, state.data(), state.size()) == ssize_t(state.size()); };
    TProjectFile project(hooks);
    project.CreateBackup = true;
    if (copied)
        project_seam::SetLink([](const char*, const char*) {
            errno = EPERM;  // as a file system without hard links answers
            return -1;
        });
    const struct Restore {
        ~Restore() { project_seam::SetLink(nullptr); }
    } restore;
    Outcome o;
    o.stored = project.WriteProjectFile(QString::fromStdString(folder + "/run.mvx"));
    o.told = said.lastText().toStdString();
    return o;
}

// The backup of a project, made by two saves: the project holds the second, its backup the first.
Kind backupKind(const std::string& id, bool copied)
{
    return {id,
            "run.BAK",
            "run.mvx",
            Tells::Reason,
            [copied](const std::string& folder) {
                return saveProject(folder, "first state", copied).stored &&
                       saveProject(folder, "second state", copied).stored;
            },
            [copied](const std::string& folder) { return saveProject(folder, "changed state", copied); },
            [](const std::string& file, const std::string& sourceBefore) { return textOf(file) == sourceBefore; },
            {},
            {},
            false};
}

const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> list = {
        {"Profile", "morva.ini", "morva.ini", Tells::Reason,
         [](const std::string& folder) { return storeProfile(folder, "first").stored; },
         [](const std::string& folder) { return storeProfile(folder, "changed"); },
         [](const std::string& file, const std::string&) { return profileHolds(file, "Value=changed\n"); },
         [](const std::string& folder) { return anotherProfileInstance(folder + "/morva.ini"); },
         [](const std::string& file) { return profileHolds(file, "[Theirs]\nValue=theirs\n"); }},
        // The plug-in's own copy of the profile's helpers; the host shows the failure they hand it.
        {"PluginSettings", "libcamsource.CFG", "libcamsource.CFG", Tells::Reason,
         [](const std::string& folder) { return storePluginSettings(folder, "Kept", "first").stored; },
         [](const std::string& folder) { return storePluginSettings(folder, "Kept", "changed"); },
         [](const std::string& file, const std::string&) { return profileHolds(file, "Value=changed\n"); },
         [](const std::string& folder) { return anotherProfileInstance(folder + "/libcamsource.CFG"); },
         [](const std::string& file) { return profileHolds(file, "[Theirs]\nValue=theirs\n"); }},
        databaseKind<TSpectralSensDB>("SensitivityDatabase", SensDBFormat::kFileName),
        databaseKind<TDelayDB>("DelayDatabase", DelayDBFormat::kFileName),
        {"CalibrationFile", "lamp.scl", "lamp.scl", Tells::Reason,
         [](const std::string& folder) { return storeCalibration(folder, 3e14).stored; },
         [](const std::string& folder) { return storeCalibration(folder, 4e14); },
         [](const std::string& file, const std::string&) {
             return textOf(file).find("CalibrB0=400000000000000\n") != std::string::npos;
         },
         {},
         {}},
        {"Project", "run.mvx", "run.mvx", Tells::Reason,
         [](const std::string& folder) { return saveProject(folder, "first state").stored; },
         [](const std::string& folder) { return saveProject(folder, "changed state"); },
         [](const std::string& file, const std::string&) {
             return textOf(file).find("changed state") != std::string::npos;
         },
         {},
         {},
         false},
        backupKind("ProjectBackup", false),
        backupKind("ProjectBackupCopied", true),
    };
    return list;
}

class KeptFile;

struct Condition {
    std::string id;
    bool needsRoot;  // it gives files to other users, or stores as another user
    bool needsAcl;
    // Put on the kind's files before the store.
    std::function<void(KeptFile&)> prepare;
    // The store is made by the other user (nobody as root, in these groups too), or by the test's.
    bool byOtherUser;
    std::vector<gid_t> groups;
    // What must hold after it.
    std::function<void(KeptFile&, const Outcome&)> check;
    // The kinds it is a condition of; empty: every kind.
    std::function<bool(const Kind&)> appliesTo = {};
};

const std::vector<Condition>& conditions();

class KeptFile : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {
public:
    const Kind& kind() const { return kinds()[std::get<0>(GetParam())]; }
    const Condition& condition() const { return conditions()[std::get<1>(GetParam())]; }

    // Where the kind's files are, and the two of them.
    std::string where;
    std::string File() const { return where + "/" + kind().file; }
    std::string Source() const { return where + "/" + kind().source; }
    std::string Folder() const { return folder_; }

    // Taken before the store.
    std::string fileBefore, sourceBefore;
    std::set<std::string> listingBefore;

    // Every name in the folder and below it.
    std::set<std::string> Listing() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(folder_)) names.insert(e.path().lexically_relative(folder_));
        return names;
    }
    void ExpectNothingUnderATemporaryName() const
    {
        for (const std::string& name : Listing()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }

    // The store was refused or failed: told as the kind tells it, with the reason where it names
    // one, and every file as it was, none added.
    void ExpectFailed(const Outcome& o, int err) const
    {
        EXPECT_FALSE(o.stored);
        switch (kind().tells) {
        case Tells::Reason: EXPECT_NE(o.told.find(std::strerror(err)), std::string::npos) << o.told; break;
        case Tells::Failure: EXPECT_FALSE(o.told.empty()); break;
        case Tells::Nothing: break;
        }
        EXPECT_EQ(textOf(File()), fileBefore);
        EXPECT_EQ(textOf(Source()), sourceBefore);
        EXPECT_EQ(Listing(), listingBefore);
    }
    void ExpectStored(const Outcome& o) const
    {
        EXPECT_TRUE(o.stored) << o.told;
        EXPECT_TRUE(kind().holdsChange(File(), sourceBefore)) << textOf(File());
        ExpectNothingUnderATemporaryName();
    }
    // The kept file's status, or the source's.
    struct stat Status(bool ofSource = false) const
    {
        const std::string path = ofSource ? Source() : File();
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st;
    }
    // Whether the other user, in these groups too, can open the kept file to read it; the
    // system's reason where not.
    std::string OtherUserReads(std::vector<gid_t> groups) const
    {
        const std::string file = File();
        return other_user::AsAnotherUser(
                   [file] {
                       const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                       if (fd < 0) return std::string(std::strerror(errno));
                       ::close(fd);
                       return std::string("read");
                   },
                   std::move(groups))
            .value_or("the other user's process failed");
    }
    // Run when the case ends, however it ends.
    void WhenDone(std::function<void()> undo) { undo_.push_back(std::move(undo)); }

    // Another instance's store, after the case's own (TwoInstances).
    std::function<Outcome()> anotherInstancesStore;

protected:
    void SetUp() override
    {
        char name[] = "/tmp/morva-kept-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder_ = name;
        where = folder_;
        // A folder both users may write, as a shared one is.
        ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
    }
    void TearDown() override
    {
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

private:
    std::string folder_;
    std::vector<std::function<void()>> undo_;
};

const std::vector<Condition>& conditions()
{
    static const std::vector<Condition> list = {
        // Read-only to its owner (as root, to everyone but root): refused with the system's
        // reason, whatever the folder allows.
        {"MayNotBeWritten", false, false,
         [](KeptFile& c) { ASSERT_EQ(::chmod(c.Source().c_str(), 0444), 0); }, true, {},
         [](KeptFile& c, const Outcome& o) {
             c.ExpectFailed(o, EACCES);
             EXPECT_EQ(c.Status(true).st_mode & 07777, mode_t{0444});
         }},
        // A user's private file stored by root (the program started with sudo) stays the user's.
        {"StoredByRoot", true, false,
         [](KeptFile& c) {
             ASSERT_EQ(::chown(c.Source().c_str(), 65534, 65534), 0);
             ASSERT_EQ(::chmod(c.Source().c_str(), 0600), 0);
         },
         false, {},
         [](KeptFile& c, const Outcome& o) {
             c.ExpectStored(o);
             EXPECT_EQ(c.Status().st_uid, uid_t{65534});
             EXPECT_EQ(c.Status().st_gid, gid_t{65534});
             EXPECT_EQ(c.Status().st_mode & 07777, mode_t{0600});
             EXPECT_EQ(c.OtherUserReads({}), "read");
         }},
        // An ACL that names a user and shuts the file's group out is kept: the group's members
        // cannot read the file after the store either.
        {"WithAnAcl", true, true,
         [](KeptFile& c) {
             ASSERT_EQ(::chown(c.Source().c_str(), 0, 4242), 0);
             ASSERT_TRUE(acl::Set(c.Source(), {{acl::UserObject, acl::RW}, {acl::User, acl::RW, 4243},
                                               {acl::GroupObject, acl::None}, {acl::Mask, acl::RW},
                                               {acl::Other, acl::None}}))
                 << std::strerror(errno);
         },
         false, {},
         [](KeptFile& c, const Outcome& o) {
             c.ExpectStored(o);
             EXPECT_EQ(acl::Of(c.File()),
                       std::optional<acl::List>({{acl::UserObject, acl::RW}, {acl::User, acl::RW, 4243},
                                                 {acl::GroupObject, acl::None}, {acl::Mask, acl::RW},
                                                 {acl::Other, acl::None}}));
             EXPECT_EQ(c.Status().st_mode & 07777, mode_t{0660});
             EXPECT_EQ(c.Status().st_gid, gid_t{4242});
             EXPECT_EQ(c.OtherUserReads({4242}), std::strerror(EACCES));
         }},
        // A link to the file in another folder: the link stays, the file it names is replaced,
        // and what a store makes beside the file is made there.
        {"ALink", false, false,
         [](KeptFile& c) {
             const std::string real = c.Folder() + "/real";
             ASSERT_TRUE(fs::create_directory(real));
             for (const std::string& name : {c.kind().file, c.kind().source})
                 if (fs::exists(c.Folder() + "/" + name)) fs::rename(c.Folder() + "/" + name, real + "/" + name);
             ASSERT_EQ(::symlink(("real/" + c.kind().source).c_str(), (c.Folder() + "/" + c.kind().source).c_str()), 0);
             c.where = real;
         },
         false, {},
         [](KeptFile& c, const Outcome& o) {
             c.ExpectStored(o);
             const std::string link = c.Folder() + "/" + c.kind().source;
             EXPECT_TRUE(fs::is_symlink(link));
             EXPECT_EQ(fs::read_symlink(link), "real/" + c.kind().source);
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.Source())));
         }},
        // A set-group-ID mode, stored by a member of the group: a write by anyone but root takes
        // the bit away.
        {"SetGroupId", true, false,
         [](KeptFile& c) {
             ASSERT_EQ(::chown(c.Source().c_str(), 65534, 4242), 0);
             ASSERT_EQ(::chmod(c.Source().c_str(), 02770), 0);
         },
         true, {4242},
         [](KeptFile& c, const Outcome& o) {
             c.ExpectStored(o);
             EXPECT_EQ(c.Status().st_mode & 07777, mode_t{02770});
             EXPECT_EQ(c.Status().st_gid, gid_t{4242});
         }},
        // Another user's file kept to themselves (0600) in a folder both may write: it cannot be
        // read nor written, and is told so with the reason, never taken for an empty or damaged
        // file to replace; it stays as it is, its owner's.
        {"KeptToAnotherUser", true, false,
         [](KeptFile& c) { ASSERT_EQ(::chmod(c.Source().c_str(), 0600), 0); }, true, {},
         [](KeptFile& c, const Outcome& o) {
             c.ExpectFailed(o, EACCES);
             EXPECT_EQ(c.Status(true).st_uid, uid_t{0});
             EXPECT_EQ(c.Status(true).st_mode & 07777, mode_t{0600});
         }},
        // A file the storer may write but not read: a store that puts its changes on what the
        // file holds cannot know what that is, so it stores nothing rather than replace the file
        // with its changes alone, and says why.
        {"CannotBeRead", true, false,
         [](KeptFile& c) { ASSERT_EQ(::chmod(c.Source().c_str(), 0602), 0); }, true, {},
         [](KeptFile& c, const Outcome& o) {
             ::chmod(c.Source().c_str(), 0644);  // to read what it holds
             c.ExpectFailed(o, EACCES);
             EXPECT_EQ(c.Status(true).st_uid, uid_t{0});
         },
         // A project is written whole, as the user asks, without reading the file it replaces.
         [](const Kind& k) { return k.readsFirst; }},
        // Two instances of the program on one folder: the other one took the file up before this
        // one's store, and stores a change of its own after it; both changes are in the file.
        {"TwoInstances", false, false,
         [](KeptFile& c) { c.anotherInstancesStore = c.kind().anotherInstance(c.Folder()); },
         false, {},
         [](KeptFile& c, const Outcome& o) {
             c.ExpectStored(o);
             const Outcome theirs = c.anotherInstancesStore();
             EXPECT_TRUE(theirs.stored) << theirs.told;
             EXPECT_TRUE(c.kind().holdsChange(c.File(), c.sourceBefore)) << "this instance's change was undone";
             EXPECT_TRUE(c.kind().holdsAnotherInstancesChange(c.File())) << textOf(c.File());
             c.ExpectNothingUnderATemporaryName();
         },
         // A project or a calibration file is a document one command writes whole: the later
         // writer's stands, as with any document.
         [](const Kind& k) { return static_cast<bool>(k.anotherInstance); }},
        // The disk full when the last bytes are flushed: the old file stays, nothing is left
        // under another name, and the failure is told with its reason.
        {"FailsAtItsLastWrite", false, false,
         [](KeptFile& c) {
             safe_file_seam::FailAt(safe_file_seam::Step::Flush, ENOSPC);
             c.WhenDone([] { safe_file_seam::FailAt(safe_file_seam::Step::Flush, 0); });
         },
         false, {},
         [](KeptFile& c, const Outcome& o) { c.ExpectFailed(o, ENOSPC); }},
    };
    return list;
}

TEST_P(KeptFile, IsStoredAsItsConditionAsks)
{
    const Kind& k = kind();
    const Condition& when = condition();
    if (when.needsRoot && !other_user::Root()) GTEST_SKIP() << "only root gives files to other users";
    if (when.needsAcl && !acl::Supported(Folder()))
        GTEST_SKIP() << "the file system of " << Folder() << " keeps no ACLs";
    ASSERT_TRUE(k.make(Folder())) << "the kind's file could not be made";
    ASSERT_TRUE(fs::exists(File()));
    ASSERT_NO_FATAL_FAILURE(when.prepare(*this));
    fileBefore = textOf(File());
    sourceBefore = textOf(Source());
    listingBefore = Listing();

    const std::string folder = Folder();
    const auto store = [&k, folder] { return k.store(folder).Encoded(); };
    const std::optional<std::string> said = when.byOtherUser ? other_user::AsAnotherUser(store, when.groups) : store();
    ASSERT_TRUE(said) << "the other user's store did not end";
    when.check(*this, Outcome::Decoded(*said));
}

// Every kind under every condition of it.
std::vector<std::tuple<size_t, size_t>> everyCase()
{
    std::vector<std::tuple<size_t, size_t>> cases;
    for (size_t k = 0; k < kinds().size(); ++k)
        for (size_t c = 0; c < conditions().size(); ++c)
            if (!conditions()[c].appliesTo || conditions()[c].appliesTo(kinds()[k])) cases.emplace_back(k, c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryKindUnderEveryCondition, KeptFile, ::testing::ValuesIn(everyCase()),
                         [](const ::testing::TestParamInfo<KeptFile::ParamType>& info) {
                             return kinds()[std::get<0>(info.param)].id + "_" +
                                    conditions()[std::get<1>(info.param)].id;
                         });

} // namespace
