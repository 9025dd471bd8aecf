/*
 * Tests the project reader and writer against a fake engine. The fake's hooks write or check a
 * fixed eight-byte state, return scripted codes and errno values, count resets and loads, and
 * capture the annotation bytes. This lets the file layout, messages, backups, file modes, captions
 * and the save and open dialogs be checked without the real engine. The dialogs member records
 * every message box shown and hands out queued answers to questions and file dialogs. Each test
 * gets a fresh temporary folder and a fresh TProjectFile built from the fake's hooks, and some
 * tests then replace single hooks through Hooks().
 */
#include "ProjectFile.h"

#include "Dialogs.h"
#include "OtherUser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A stand-in engine: its state is a fixed block, and its load result is scripted.
struct FakeEngine {
    // The state is eight bytes, the same as kState below, so files built by hand match what
    // SaveState writes.
    std::string state = std::string("STATE\x01\x02\x03", 8);
    int saveResult = 1;
    int saveErrno = 0;
    int loadResult = 1;
    int loadErrno = 0;
    int resets = 0;
    int loads = 0;
    std::string loaded;

    TProjectHooks hooks()
    {
        TProjectHooks h;
        // A scripted failure sets errno and returns the code without writing anything, so the
        // writer's message can be checked against a known reason.
        h.SaveState = [this](int fd) {
            if (saveResult != 1) {
                errno = saveErrno;
                return saveResult;
            }
            return ::write(fd, state.data(), state.size()) == static_cast<ssize_t>(state.size()) ? 1 : 0;
        };
        // Reads at most eight bytes, the state's size, so on a good file the position is left at
        // the annotation marker; any bytes read that differ from state, including a short read,
        // give -3.
        h.LoadState = [this](int fd, int) {
            ++loads;
            char buf[8];
            ssize_t n = ::read(fd, buf, sizeof buf);
            loaded.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
            // errno is set after the read, so the read's own errno never decides which reason the
            // caller shows.
            errno = loadErrno;
            if (loadResult != 1) return loadResult;
            return loaded == state ? 1 : -3;
        };
        h.ResetEngine = [this] { ++resets; };
        h.WriteAnnotation = [this](int fd) {
            return ::write(fd, annotation.data(), annotation.size()) == static_cast<ssize_t>(annotation.size());
        };
        h.ReadAnnotation = [this](int fd) {
            annotationRead.clear();
            char buf[256];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) annotationRead.append(buf, static_cast<size_t>(n));
            return annotationReadOk;
        };
        h.TitleChanged = [this](const QString& t) { title = t; };
        return h;
    }

    std::string annotation = "{\\rtf1 note\\par}";
    std::string annotationRead;
    bool annotationReadOk = true;
    QString title;
};

std::string readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray b = f.readAll();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

void writeFile(const QString& path, const std::string& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data.data(), static_cast<qint64>(data.size()));
}

// A 16-byte signature ending in NUL, then the version little-endian: header(2) ends in 02 00 00 00
// and header(0xFFFFFFFF) in four FF bytes.
std::string header(std::uint32_t version)
{
    std::string h("Morva Data File\0", 16);
    for (int i = 0; i < 4; ++i) h += static_cast<char>((version >> (8 * i)) & 0xFF);
    return h;
}

// The annotation marker, the same four bytes the engine test expects before the RTF.
const std::string kMarker("\x01\x00\xBB\xFC", 4);

class ProjectFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        project = std::make_unique<TProjectFile>(engine.hooks());
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // Lists only regular files by name, so folders a test makes never appear, but a leftover
    // temporary file would.
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }

    QTemporaryDir dir;
    FakeEngine engine;
    ScriptedDialogs dialogs;
    // project is declared last, so it is destroyed before the engine whose members its hooks
    // capture.
    std::unique_ptr<TProjectFile> project;
};

TEST_F(ProjectFileTest, WritesTheLayoutByteForByte)
{
    // Both flags are set beforehand to show that a successful write clears them.
    project->SetModified(true, true);
    ASSERT_TRUE(project->WriteProjectFile(path("run1.mvx")));
    EXPECT_EQ(readFile(path("run1.mvx")), header(2) + engine.state + kMarker + engine.annotation);
    EXPECT_FALSE(project->SpectraModified());
    EXPECT_FALSE(project->ProjectModified());
    EXPECT_EQ(project->ProjectFileName(), path("run1.mvx"));
    EXPECT_EQ(engine.title, "Morva - run1.mvx");
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(entries(), QStringList{"run1.mvx"});  // no temporary file left behind
}

// Save and Save As write the engine's state first. Only once the file is in place does the
// engine start afresh and the windows show what it then makes, which is what reopening the file
// shows; a save that fails makes nothing and leaves what is shown as it was.
TEST_F(ProjectFileTest, WhatIsShownIsMadeAfreshOnlyOnceTheProjectIsSaved)
{
    // calls records the hooks in the order they run. SaveState is wrapped so that the state write
    // shows up in the list while the fake's bytes are still written.
    std::vector<std::string> calls;
    TProjectHooks& h = project->Hooks();
    h.StartAfresh = [&] { calls.push_back("afresh"); };
    h.ShowAfresh = [&] { calls.push_back("show"); };
    h.BeginBusy = [&](const QString&) { calls.push_back("busy"); };
    h.EndBusy = [&] { calls.push_back("done"); };
    const auto save = h.SaveState;
    h.SaveState = [&](int fd) {
        calls.push_back("save");
        return save(fd);
    };
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.mvx"));  // a folder where the file should go
    const struct {
        const char* name;
        QString file;
        bool saveAs;
        int saveResult;
        std::vector<std::string> calls;
    } cases[] = {
        {"save as", path("run1.mvx"), true, 1, {"busy", "save", "done", "afresh", "show"}},
        {"save", path("run1.mvx"), false, 1, {"busy", "save", "done", "afresh", "show"}},
        {"state not written", path("run2.mvx"), true, 0, {"busy", "save", "done"}},
        {"file not created", path("missing-folder/run.mvx"), true, 1, {"busy", "done"}},
        {"not renamed", path("taken.mvx"), true, 1, {"busy", "save", "done"}},
    };
    // With QueryRename off, SaveProject does not ask about another name when the spectra flag is
    // set in each round.
    project->QueryRename = false;
    // The cases run in order: the plain save reuses the name given by the first case, and its
    // backup is the run1.BAK listed at the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        dialogs.shown.clear();
        engine.saveResult = c.saveResult;
        project->SetModified(true, true);
        bool ok;
        if (c.saveAs) {
            dialogs.fileAnswers.push_back({c.file});
            ok = project->SaveProjectAs();
        } else {
            ok = project->SaveProject();
        }
        // Only a save that succeeds runs all five hooks, so the length of the expected list tells
        // success; each failure shows exactly one box and keeps the spectra flag set.
        const bool saved = c.calls.size() == 5;
        EXPECT_EQ(ok, saved);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(dialogs.shown.size(), saved ? 0u : 1u);
        EXPECT_EQ(project->SpectraModified(), !saved);
    }
    // The failed cases left run1.mvx as the last good save wrote it and made no other file;
    // taken.mvx is a folder and is not listed.
    EXPECT_EQ(readFile(path("run1.mvx")), header(2) + engine.state + kMarker + engine.annotation);
    EXPECT_EQ(entries(), (QStringList{"run1.BAK", "run1.mvx"}));
}

TEST_F(ProjectFileTest, ReadsBackWhatItWrote)
{
    ASSERT_TRUE(project->WriteProjectFile(path("p.mvx")));
    // The flags and the name are spoiled after writing, so the read can be seen to set them.
    project->SetModified(true, true);
    project->SetProjectFileName({});
    ASSERT_TRUE(project->ReadProjectFile(path("p.mvx"), true));
    EXPECT_EQ(engine.annotationRead, engine.annotation);
    EXPECT_FALSE(project->ProjectModified());
    EXPECT_EQ(project->ProjectFileName(), path("p.mvx"));
    // A successful read never calls the reset hook.
    EXPECT_EQ(engine.resets, 0);
    EXPECT_TRUE(dialogs.shown.empty());
}

// One damaged or unusual file, with what reading it must lead to.
struct ReadCase {
    const char* name;
    std::string bytes;
    bool ok;
    const char* message;    // the one box shown, or null
    bool engineReset;       // reset after the failure
    bool annotationRead;
};
// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ProjectReadCases : public ProjectFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ProjectReadCases, ShowsTheReadersMessage)
{
    const ReadCase& c = GetParam();
    writeFile(path("x.mvx"), c.bytes);
    // Only the spectra flag is set before reading, and the fixture starts with no file name.
    project->SetModified(true, false);
    EXPECT_EQ(project->ReadProjectFile(path("x.mvx"), true), c.ok);
    if (c.message) {
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text.toStdString(), c.message);
        // A successful read that shows a message gets a warning, since only the annotation went
        // wrong; a failed read gets an error. Either box has only an OK button.
        EXPECT_EQ(dialogs.shown[0].type, c.ok ? MsgType::Warning : MsgType::Error);
        EXPECT_EQ(dialogs.shown[0].buttons, mbOK);
    } else {
        EXPECT_TRUE(dialogs.shown.empty());
    }
    EXPECT_EQ(engine.resets, c.engineReset ? 1 : 0);
    EXPECT_EQ(!engine.annotationRead.empty(), c.annotationRead);
    // The name and the flags change only on success.
    EXPECT_EQ(project->ProjectFileName().isEmpty(), !c.ok);
    EXPECT_EQ(project->SpectraModified(), !c.ok);
}

const std::string kState = std::string("STATE\x01\x02\x03", 8);

// NoVersion has the whole signature but only two version bytes and is told as an unknown version,
// not as a format error. Versions 0 and 1 load without reading an annotation even when one
// follows. A missing, short or wrong marker still loads, with a warning. Only a state the engine
// rejects resets it.
INSTANTIATE_TEST_SUITE_P(
    DamagedFiles, ProjectReadCases,
    ::testing::Values(
        ReadCase{"Good", header(2) + kState + kMarker + "{\\rtf1 a}", true, nullptr, false, true},
        ReadCase{"Empty", "", false, "Invalid file format.", false, false},
        ReadCase{"ShortSignature", "Morva Data", false, "Invalid file format.", false, false},
        ReadCase{"SixteenthByteNotNul", std::string("Morva Data File!") + header(2).substr(16) + kState, false,
                 "Invalid file format.", false, false},
        ReadCase{"LowerCaseSignature", std::string("morva Data File\0", 16) + header(2).substr(16) + kState, false,
                 "Invalid file format.", false, false},
        ReadCase{"NoVersion", header(2).substr(0, 18), false, "Unknown file version.", false, false},
        ReadCase{"Version0", header(0) + kState, true, nullptr, false, false},
        ReadCase{"Version1", header(1) + kState + kMarker + "{\\rtf1 a}", true, nullptr, false, false},
        ReadCase{"Version3", header(3) + kState, false, "Unknown file version.", false, false},
        ReadCase{"VersionHuge", header(0xFFFFFFFFu) + kState, false, "Unknown file version.", false, false},
        ReadCase{"CutAfterState", header(2) + kState, true,
                 "Can't find the project annotation!\nPossibly the file is damaged.", false, false},
        ReadCase{"CutInsideMarker", header(2) + kState + kMarker.substr(0, 3), true,
                 "Can't find the project annotation!\nPossibly the file is damaged.", false, false},
        ReadCase{"WrongMarker", header(2) + kState + "\x02\x00\xBB\xFC{\\rtf1 a}", true,
                 "Can't find the project annotation!\nPossibly the file is damaged.", false, false},
        ReadCase{"DamagedState", header(2) + "STATE\x01\x02\x04" + kMarker, false,
                 "Invalid file format or file damaged.", true, false},
        ReadCase{"CutInsideState", header(2) + "STA", false, "Invalid file format or file damaged.", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProjectFileTest, EachEngineCodeHasItsMessageAndResetsTheEngine)
{
    // The file itself is good, so only the scripted load result decides the outcome.
    writeFile(path("x.mvx"), header(2) + kState + kMarker);
    struct Case {
        int code;
        int err;
        std::string text;
    } cases[] = {{0, EIO, "File read error:\n  " + std::string(std::strerror(EIO))},
                 {0, 0, "File read error:\n  " + std::string(std::strerror(EIO))},
                 {-1, 0, "Internal state restore error."},
                 {-2, 0, "There is not enough memory to load file."},
                 {-3, 0, "Invalid file format or file damaged."},
                 {-7, 0, "Invalid file format or file damaged."}};
    // Code 0 is a read error with the system's reason, and with errno 0 it falls back to EIO's
    // text. -1 and -2 have their own texts, while -3 and any other code, such as -7, share the
    // format message. Every failure resets the engine once and calls AfterFailedRead once.
    for (const Case& c : cases) {
        dialogs.shown.clear();
        engine.resets = 0;
        engine.loadResult = c.code;
        engine.loadErrno = c.err;
        int failedReads = 0;
        project->Hooks().AfterFailedRead = [&] { ++failedReads; };
        EXPECT_FALSE(project->ReadProjectFile(path("x.mvx"), true));
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text.toStdString(), c.text);
        EXPECT_EQ(engine.resets, 1) << c.code;
        EXPECT_EQ(failedReads, 1);
    }
}

TEST_F(ProjectFileTest, UnreadableAnnotationWarnsButLoads)
{
    writeFile(path("x.mvx"), header(2) + kState + kMarker + "{\\rtf1 bad");
    engine.annotationReadOk = false;
    // A bad annotation does not fail the read; it only adds one warning.
    EXPECT_TRUE(project->ReadProjectFile(path("x.mvx"), true));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Can't read the project annotation!\n Possibly the file is damaged.");
    EXPECT_EQ(dialogs.shown[0].type, MsgType::Warning);
}

TEST_F(ProjectFileTest, AFileThatCannotBeReadIsToldWithTheSystemsReasonNotAsAnotherFormat)
{
    // A folder can be opened but not read, which gives EISDIR, and reading /proc/self/mem from its
    // start fails with EIO. LoadState is never called in any case, so each failure is told with
    // the system's reason rather than as a damaged format.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.mvx"));
    const struct {
        QString file;
        QString told;
    } cases[] = {
        {path("none.mvx"), "Unable to open:\n  " + path("none.mvx") + "\n  " + QString::fromLocal8Bit(std::strerror(ENOENT))},
        {path("folder.mvx"), "File read error:\n  " + QString::fromLocal8Bit(std::strerror(EISDIR))},
        {"/proc/self/mem", "File read error:\n  " + QString::fromLocal8Bit(std::strerror(EIO))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        dialogs.shown.clear();
        EXPECT_FALSE(project->ReadProjectFile(c.file, true));
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, c.told);
        EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
        EXPECT_EQ(engine.loads, 0);
    }
}

TEST_F(ProjectFileTest, AProjectAnotherUserKeepsToThemselvesIsToldAsNotPermittedAndLeftAsItIs)
{
    // The file holds only a header and the state.
    writeFile(path("theirs.mvx"), header(2) + engine.state);
    const QByteArray file = QFile::encodeName(path("theirs.mvx"));
    // The folder stays open to others while the file is closed to them. AsAnotherUser runs the
    // read as another user, and the test requires it to give a result.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(file.constData(), other_user::Root() ? 0600 : 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(file.constData(), &before), 0);
    const std::optional<std::string> told = other_user::AsAnotherUser([&] {
        dialogs.shown.clear();
        const bool read = project->ReadProjectFile(path("theirs.mvx"), true);
        return std::string(read ? "read" : "refused") + "|" +
               (dialogs.shown.empty() ? std::string() : dialogs.shown[0].text.toStdString());
    });
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(*told, "refused|Unable to open:\n  " + path("theirs.mvx").toStdString() + "\n  " + std::strerror(EACCES));
    struct stat after {};
    ASSERT_EQ(::stat(file.constData(), &after), 0);
    // The same inode and mode afterwards show that the refused read neither replaced the file nor
    // changed its permissions.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    ::chmod(file.constData(), 0600);
    EXPECT_EQ(readFile(path("theirs.mvx")), header(2) + engine.state);
}

TEST_F(ProjectFileTest, BackupKeepsThePreviousFile)
{
    // The first write makes no backup, since nothing exists yet; each later write moves the
    // previous file to run.BAK.
    ASSERT_TRUE(project->WriteProjectFile(path("run.mvx")));
    std::string first = readFile(path("run.mvx"));
    engine.annotation = "{\\rtf1 second}";
    ASSERT_TRUE(project->WriteProjectFile(path("run.mvx")));
    EXPECT_EQ(readFile(path("run.BAK")), first);
    std::string second = readFile(path("run.mvx"));
    engine.annotation = "{\\rtf1 third}";
    ASSERT_TRUE(project->WriteProjectFile(path("run.mvx")));
    EXPECT_EQ(readFile(path("run.BAK")), second);  // the older backup is replaced
    EXPECT_EQ(entries(), (QStringList{"run.BAK", "run.mvx"}));
}

// A project saved over one that a group shares keeps that file's group and mode (the backup is
// the old file itself, so it keeps them too); a new project gets the mode of the umask.
TEST_F(ProjectFileTest, ASavedProjectKeepsTheGroupAndModeOfTheFileItReplaces)
{
    // With umask 027 a new file gets 0666 & ~027 = 0640.
    const mode_t umaskBefore = ::umask(027);
    ASSERT_TRUE(project->WriteProjectFile(path("run.mvx")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path("run.mvx")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t{0640});
    ::umask(umaskBefore);

    // A group of the test's user other than its own is needed, or the group change below could not
    // show.
    const std::optional<gid_t> shared = other_user::AnotherGroupOfOurs();
    if (!shared) GTEST_SKIP() << "the test's user belongs to no group but its own";
    const QByteArray file = QFile::encodeName(path("run.mvx"));
    // A uid of -1 leaves the owner unchanged and sets only the group.
    ASSERT_EQ(::chown(file.constData(), static_cast<uid_t>(-1), *shared), 0);
    ASSERT_EQ(::chmod(file.constData(), 0660), 0);
    engine.annotation = "{\\rtf1 second}";
    ASSERT_TRUE(project->WriteProjectFile(path("run.mvx")));
    // The new file and the backup must both carry the shared group and mode 0660.
    for (const char* name : {"run.mvx", "run.BAK"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::stat(QFile::encodeName(path(name)).constData(), &st), 0);
        EXPECT_EQ(st.st_gid, *shared);
        EXPECT_EQ(st.st_mode & 07777, mode_t{0660});
    }
    EXPECT_EQ(readFile(path("run.mvx")), header(2) + engine.state + kMarker + engine.annotation);
    EXPECT_EQ(entries(), (QStringList{"run.BAK", "run.mvx"}));
}

TEST_F(ProjectFileTest, NoBackupWhenOffOrForANewFile)
{
    ASSERT_TRUE(project->WriteProjectFile(path("a.mvx")));
    EXPECT_FALSE(QFile::exists(path("a.BAK")));
    project->CreateBackup = false;
    ASSERT_TRUE(project->WriteProjectFile(path("a.mvx")));
    EXPECT_FALSE(QFile::exists(path("a.BAK")));
}

TEST_F(ProjectFileTest, SavingUnderTheBackupNameKeepsTheFile)
{
    // The backup name of run.BAK is run.BAK itself, so the second save makes no backup and leaves
    // a single file.
    ASSERT_TRUE(project->WriteProjectFile(path("run.BAK")));
    ASSERT_TRUE(project->WriteProjectFile(path("run.BAK")));
    EXPECT_EQ(readFile(path("run.BAK")), header(2) + engine.state + kMarker + engine.annotation);
    EXPECT_EQ(entries(), QStringList{"run.BAK"});
    // Only the extension of the last path component is replaced: a dot in a folder name is
    // ignored, and a name without an extension gets .BAK appended.
    EXPECT_EQ(TProjectFile::BackupName("/a.b/c"), "/a.b/c.BAK");
    EXPECT_EQ(TProjectFile::BackupName("/x/run.v2.mvx"), "/x/run.v2.BAK");
}

TEST_F(ProjectFileTest, FailedSaveLeavesEveryFileAsItWas)
{
    // Two writes make both run.mvx and run.BAK exist, so a failed save can be checked against
    // both.
    ASSERT_TRUE(project->WriteProjectFile(path("run.mvx")));
    ASSERT_TRUE(project->WriteProjectFile(path("run.mvx")));
    std::string file = readFile(path("run.mvx")), bak = readFile(path("run.BAK"));
    project->SetModified(true, true);

    engine.saveResult = 0;
    engine.saveErrno = ENOSPC;
    EXPECT_FALSE(project->WriteProjectFile(path("run.mvx")));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text.toStdString(), "File write error:\n  " + std::string(std::strerror(ENOSPC)));
    EXPECT_EQ(readFile(path("run.mvx")), file);
    EXPECT_EQ(readFile(path("run.BAK")), bak);
    EXPECT_EQ(entries(), (QStringList{"run.BAK", "run.mvx"}));
    EXPECT_TRUE(project->SpectraModified());
    EXPECT_TRUE(project->ProjectModified());

    // A failure that sets no reason of its own never shows a stale one.
    dialogs.shown.clear();
    // The -1 return sets no errno of its own; the stale ENOENT placed beforehand must not appear,
    // and EIO's text is shown instead.
    engine.saveResult = -1;
    engine.saveErrno = 0;
    errno = ENOENT;
    EXPECT_FALSE(project->WriteProjectFile(path("run.mvx")));
    EXPECT_EQ(dialogs.shown[0].text.toStdString(), "File write error:\n  " + std::string(std::strerror(EIO)));

    // The annotation failing is a failed save as well.
    dialogs.shown.clear();
    engine.saveResult = 1;
    project->Hooks().WriteAnnotation = [](int) {
        errno = EFBIG;
        return false;
    };
    EXPECT_FALSE(project->WriteProjectFile(path("run.mvx")));
    EXPECT_EQ(dialogs.shown[0].text.toStdString(), "File write error:\n  " + std::string(std::strerror(EFBIG)));
    EXPECT_EQ(readFile(path("run.mvx")), file);
    EXPECT_EQ(entries(), (QStringList{"run.BAK", "run.mvx"}));
}

TEST_F(ProjectFileTest, FailedBackupOrRenameLeavesNoTrace)
{
    ASSERT_TRUE(project->WriteProjectFile(path("run.mvx")));
    std::string file = readFile(path("run.mvx"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("run.BAK"));  // the backup name is taken by a folder
    engine.annotation = "{\\rtf1 new}";
    EXPECT_FALSE(project->WriteProjectFile(path("run.mvx")));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Unable to backup file: \n" + path("run.mvx"));
    EXPECT_EQ(readFile(path("run.mvx")), file);
    // The folder is not a regular file, so only run.mvx is listed: no partly written file remains.
    EXPECT_EQ(entries(), QStringList{"run.mvx"});

    // A folder where the project should go: the rename fails, nothing is left behind.
    dialogs.shown.clear();
    // With backups off, the failure comes from the rename and not from backing up the folder.
    project->CreateBackup = false;
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.mvx"));
    EXPECT_FALSE(project->WriteProjectFile(path("folder.mvx")));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].text.startsWith("File write error:\n  "));
    EXPECT_EQ(entries(), QStringList{"run.mvx"});
}

TEST_F(ProjectFileTest, UncreatableFileIsReported)
{
    QString name = path("missing-folder/run.mvx");
    EXPECT_FALSE(project->WriteProjectFile(name));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Unable to create:\n  " + name + "\n" + std::strerror(ENOENT));
    EXPECT_EQ(dialogs.shown[0].type, MsgType::Error);
}

TEST_F(ProjectFileTest, CaptionFollowsTheFileName)
{
    struct Case {
        QString name;
        QString title;
    } cases[] = {{"", "Morva"},
                 {"/data/a/run1.mvx", "Morva - run1.mvx"},
                 {"run2.mvx", "Morva - run2.mvx"},
                 {"C:\\data\\run3.mvx", "Morva - run3.mvx"},
                 {"c:x.mvx", "Morva - x.mvx"},
                 {"/data/", "Morva"}};
    // The caption shows only the name after the last slash, backslash or drive colon. An empty
    // name, or one ending in a slash, leaves the bare caption, and every new name passes the
    // caption to TitleChanged.
    for (const Case& c : cases) {
        project->SetProjectFileName(c.name);
        EXPECT_EQ(project->Title(), c.title) << c.name.toStdString();
        EXPECT_EQ(engine.title, c.title);
    }
}

TEST_F(ProjectFileTest, QuerySaveAnswers)
{
    EXPECT_TRUE(project->QuerySave());  // nothing to save: no question
    EXPECT_TRUE(dialogs.shown.empty());

    // The first flag is the spectra one and the second the project one; here only the project
    // counts as changed.
    project->SetModified(false, true);
    dialogs.answers = {mrCancel};
    EXPECT_FALSE(project->QuerySave());
    EXPECT_EQ(dialogs.lastText(), "The project has been changed.\n\nDo you want to save the changes?");
    EXPECT_EQ(dialogs.shown.back().buttons, mbYesNoCancel);

    dialogs.answers = {mrNo};
    EXPECT_TRUE(project->QuerySave());
    // No leaves the changes unsaved without opening a file dialog.
    EXPECT_TRUE(dialogs.fileTitles.empty());

    // Yes on an unnamed project asks for a name; cancelling that keeps the program from closing.
    dialogs.answers = {mrYes};
    // No file answer is queued, so the file dialog counts as cancelled.
    EXPECT_FALSE(project->QuerySave());
    EXPECT_EQ(dialogs.fileTitles.size(), 1u);

    dialogs.answers = {mrYes};
    dialogs.fileAnswers = {{path("saved.mvx")}};
    EXPECT_TRUE(project->QuerySave());
    EXPECT_TRUE(QFile::exists(path("saved.mvx")));
    EXPECT_FALSE(project->ProjectModified());
}

TEST_F(ProjectFileTest, SaveAsCancelledWritesNothing)
{
    // Saving an unnamed project goes through the file dialog; with no answer queued it is
    // cancelled.
    project->SetModified(true, true);
    EXPECT_FALSE(project->SaveProject());
    EXPECT_EQ(dialogs.fileTitles.size(), 1u);
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(project->ProjectModified());
}

TEST_F(ProjectFileTest, SaveAsAddsTheDefaultExtension)
{
    dialogs.fileAnswers = {{path("plain")}};
    EXPECT_TRUE(project->SaveProjectAs());
    // A name without an extension gets the upper-case default extension.
    EXPECT_EQ(project->ProjectFileName(), path("plain.MVX"));
    EXPECT_TRUE(QFile::exists(path("plain.MVX")));
}

TEST_F(ProjectFileTest, AddedExtensionStillAsksBeforeOverwriting)
{
    writeFile(path("plain.MVX"), "precious");
    project->CreateBackup = false;

    // Declined: the dialog comes back; cancelling it writes nothing.
    dialogs.fileAnswers = {{path("plain")}};
    dialogs.answers = {mrNo};
    EXPECT_FALSE(project->SaveProjectAs());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "plain.MVX already exists.\nDo you want to replace it?");
    EXPECT_EQ(dialogs.shown[0].buttons, mbYesNo);
    // The file dialog was shown twice: once for the queued answer, and again after No, when no
    // answer was left.
    EXPECT_EQ(dialogs.fileTitles.size(), 2u);
    EXPECT_EQ(readFile(path("plain.MVX")), "precious");

    // Accepted: the file is replaced.
    dialogs.fileAnswers = {{path("plain")}};
    dialogs.answers = {mrYes};
    EXPECT_TRUE(project->SaveProjectAs());
    EXPECT_EQ(project->ProjectFileName(), path("plain.MVX"));
    EXPECT_NE(readFile(path("plain.MVX")), "precious");
}

TEST_F(ProjectFileTest, ChangedSpectraOfferAnotherName)
{
    ASSERT_TRUE(project->WriteProjectFile(path("run.mvx")));
    project->SetModified(true, false);
    // No keeps the current name, so the save still happens, without a file dialog.
    dialogs.answers = {mrNo};
    EXPECT_TRUE(project->SaveProject());
    EXPECT_EQ(dialogs.shown.back().text,
              "The spectrum data has been changed\nsince last save operation.\n\nDo you want to save a file under "
              "other name?");
    EXPECT_TRUE(dialogs.fileTitles.empty());

    project->SetModified(true, false);
    dialogs.answers = {mrYes};
    dialogs.fileAnswers = {{path("other.mvx")}};
    EXPECT_TRUE(project->SaveProject());
    EXPECT_EQ(project->ProjectFileName(), path("other.mvx"));

    // With QueryRename off, the save goes ahead under the current name without a question.
    project->QueryRename = false;
    project->SetModified(true, false);
    size_t before = dialogs.shown.size();
    EXPECT_TRUE(project->SaveProject());
    EXPECT_EQ(dialogs.shown.size(), before);
}

TEST_F(ProjectFileTest, NewAndOpen)
{
    int cleared = 0, opened = 0;
    // Because ClearWindows marks the project modified, the test shows that NewProject clears the
    // flag after the windows are cleared.
    project->Hooks().ClearWindows = [&] {
        ++cleared;
        project->MarkProjectModified();  // as the preferences' reset to defaults does
    };
    project->Hooks().AfterOpen = [&] { ++opened; };
    ASSERT_TRUE(project->WriteProjectFile(path("run.mvx")));
    project->SetModified(true, true);

    project->NewProject();
    EXPECT_EQ(engine.resets, 1);
    EXPECT_EQ(cleared, 1);
    EXPECT_FALSE(project->ProjectModified());
    EXPECT_TRUE(project->IsUnnamed());
    EXPECT_EQ(engine.title, "Morva");
    // An unnamed, unchanged project cannot be saved; any change makes it savable.
    EXPECT_FALSE(project->CanSave());
    project->MarkProjectModified();
    EXPECT_TRUE(project->CanSave());
    project->SetModified(false, false);

    dialogs.fileAnswers = {{path("run.mvx")}};
    EXPECT_TRUE(project->OpenProject());
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(project->ProjectFileName(), path("run.mvx"));
    EXPECT_TRUE(project->CanSave());

    // A cancelled dialog opens nothing.
    EXPECT_FALSE(project->OpenProject());
    EXPECT_EQ(opened, 1);
}

} // namespace
