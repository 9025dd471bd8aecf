#include "ProjectFile.h"

#include "Dialogs.h"
#include "ProjectFileSeam.h"
#include "SafeFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& name) { return QFile::encodeName(name); }

QString systemText(int err)
{
    // A failure that left no reason of its own is still an input/output failure.
    return QString::fromLocal8Bit(std::strerror(err ? err : EIO));
}

bool writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads up to `size` bytes; the count read, or -1 after a failed read call.
ssize_t readFull(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

void putU32(unsigned char* b, std::uint32_t v)
{
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
    b[2] = static_cast<unsigned char>(v >> 16);
    b[3] = static_cast<unsigned char>(v >> 24);
}

std::uint32_t getU32(const unsigned char* b)
{
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

bool sameFile(const QString& a, const QString& b)
{
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

// Descriptor 0 is as good as any other, but with standard input closed a file may get it, and
// readers that take 0 for "no file" would refuse it: keep project files above it.
int aboveZero(int fd)
{
    if (fd != 0) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
    int err = errno;
    ::close(fd);
    errno = err;
    return moved;
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

TProjectFile::TProjectFile(TProjectHooks hooks, QWidget* dialogParent) : hooks_(std::move(hooks)), parent_(dialogParent)
{
}

void TProjectFile::SetModified(bool spectra, bool project)
{
    spectraModified_ = spectra;
    projectModified_ = project;
    if (hooks_.ModifiedChanged) hooks_.ModifiedChanged(spectra, project);
}

void TProjectFile::SetProjectFileName(const QString& name)
{
    fileName_ = name;
    title_ = ProjectFormat::kTitle;
    if (!name.isEmpty()) {
        dialogPath_ = name;
        qsizetype cut = std::max({name.lastIndexOf('\\'), name.lastIndexOf('/'), name.lastIndexOf(':')});
        QString last = name.mid(cut + 1);
        if (!last.isEmpty()) title_ = QString(ProjectFormat::kTitle) + " - " + last;
    }
    if (hooks_.TitleChanged) hooks_.TitleChanged(title_);
}

QString TProjectFile::BackupName(const QString& name)
{
    qsizetype slash = name.lastIndexOf('/');
    qsizetype dot = name.lastIndexOf('.');
    QString stem = dot > slash ? name.left(dot) : name;
    return stem + ".BAK";
}

namespace {

std::function<int(const char*, const char*)> linkSeam;

// A second name for a file, made in one step: a hard link, or where the file system makes none, a
// copy that has what the file has (owner where the storer may give it, group, mode, ACL), not
// what a new file of the storer's would have. The new name must not exist.
bool secondName(const QByteArray& from, const QByteArray& to)
{
    if ((linkSeam ? linkSeam(from.constData(), to.constData()) : ::link(from.constData(), to.constData())) == 0)
        return true;
    if (errno == EEXIST) return false;
    return CopyFileWithItsAccess(from.toStdString(), to.toStdString());
}

} // namespace

void project_seam::SetLink(std::function<int(const char* from, const char* to)> link)
{
    linkSeam = std::move(link);
}

// Keeping the old file as ".BAK" is undoable until the new file is in place: the older backup is
// kept under a spare name meanwhile, so that a save that fails at its last step can put everything
// back as it was.
struct TProjectFile::Backup {
    QByteArray bak, older;
    bool made = false, keptOlder = false;

    void commit()
    {
        if (keptOlder) ::unlink(older.constData());
        made = keptOlder = false;
    }
    void rollback()
    {
        if (!made) return;
        if (keptOlder) std::rename(older.constData(), bak.constData());
        else ::unlink(bak.constData());
        made = keptOlder = false;
    }
};

bool TProjectFile::prepareBackup(const QString& name, Backup& b)
{
    if (!CreateBackup) return true;
    struct stat st {};
    if (::stat(native(name).constData(), &st) != 0) return true;
    QString bak = BackupName(name);
    if (sameFile(bak, name)) return true;  // a project saved under its own backup name keeps no backup
    b.bak = native(bak);
    QByteArray suffix = ".tmp" + QByteArray::number(static_cast<qlonglong>(::getpid()));
    b.older = b.bak + suffix + "o";
    QByteArray fresh = b.bak + suffix + "n";
    ::unlink(b.older.constData());
    ::unlink(fresh.constData());
    bool ok = true;
    if (::stat(b.bak.constData(), &st) == 0) {
        ok = secondName(b.bak, b.older);
        b.keptOlder = ok;
    }
    // The old project gets its backup name in one step, over the older backup.
    if (ok) ok = secondName(native(name), fresh) && std::rename(fresh.constData(), b.bak.constData()) == 0;
    if (!ok) {
        ::unlink(fresh.constData());
        if (b.keptOlder) ::unlink(b.older.constData());
        b.keptOlder = false;
        return false;
    }
    b.made = true;
    return true;
}

bool TProjectFile::failWrite(const QString& text)
{
    MessageDlg(text, MsgType::Error, mbOK, parent_);
    return false;
}

bool TProjectFile::WriteProjectFile(const QString& name)
{
    // What went wrong, told once the temporary file is gone: nothing but the old files stands
    // while the box is up.
    const QString failure = [&]() -> QString {
        // The new file has what the old one has (owner, group, mode, ACL), or what a new file gets
        // there; a project the user may not write is not replaced; a link is saved through.
        TReplacement file(native(name).toStdString());
        if (file.Fd() < 0) return "Unable to create:\n  " + name + "\n" + systemText(file.Errno());
        const int fd = file.Fd();
        const auto writeError = [](int err) { return "File write error:\n  " + systemText(err); };

        unsigned char header[20];
        std::memcpy(header, ProjectFormat::kSignature, 16);
        putU32(header + 16, ProjectFormat::kVersion);
        errno = 0;
        if (!writeAll(fd, header, sizeof header)) return writeError(errno);
        errno = 0;
        int r = hooks_.SaveState ? hooks_.SaveState(fd) : 0;
        if (r != 1) return writeError(errno);
        unsigned char marker[4];
        putU32(marker, ProjectFormat::kAnnotationMarker);
        errno = 0;
        if (!writeAll(fd, marker, sizeof marker)) return writeError(errno);
        errno = 0;
        if (hooks_.WriteAnnotation && !hooks_.WriteAnnotation(fd)) return writeError(errno);

        // The backup is of the file that is replaced, beside it.
        const QString target = QFile::decodeName(QByteArray::fromStdString(file.Target()));
        Backup backup;
        if (!prepareBackup(target, backup)) return "Unable to backup file: \n" + name;
        if (!file.Commit()) {
            backup.rollback();
            return writeError(file.Errno());
        }
        backup.commit();
        // Make the rename itself durable.
        QByteArray dir = native(QFileInfo(target).absolutePath());
        int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
        return {};
    }();
    if (!failure.isEmpty()) return failWrite(failure);
    SetModified(false, false);
    SetProjectFileName(name);
    return true;
}

void TProjectFile::resetAfterFailedRead()
{
    // Whatever the failed read applied is dropped, so that the windows show what the engine holds.
    bool spectra = spectraModified_, project = projectModified_;
    if (hooks_.ResetEngine) hooks_.ResetEngine();
    if (hooks_.AfterFailedRead) hooks_.AfterFailedRead();
    SetModified(spectra, project);
}

bool TProjectFile::ReadProjectFile(const QString& name, bool resetFirst, HeldMessages* held)
{
    const auto tell = [this, held](const QString& text, MsgType type) {
        if (held)
            held->emplace_back(type, text);
        else
            MessageDlg(text, type, mbOK, parent_);
    };
    Fd f;
    f.fd = aboveZero(::open(native(name).constData(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) {
        // The system's reason tells a missing project from one the user may not read.
        tell("Unable to open:\n  " + name + "\n  " + systemText(errno), MsgType::Error);
        return false;
    }
    // A header the system could not read (a folder, a failing disk) is told as what it is, not as
    // a file of another kind.
    const auto readFailed = [&] {
        tell("File read error:\n  " + systemText(errno), MsgType::Error);
        return false;
    };
    unsigned char sig[16];
    const ssize_t sigRead = readFull(f.fd, sig, sizeof sig);
    if (sigRead < 0) return readFailed();
    if (sigRead != 16 || std::memcmp(sig, ProjectFormat::kSignature, 16) != 0) {
        tell("Invalid file format.", MsgType::Error);
        return false;
    }
    unsigned char ver[4];
    const ssize_t verRead = readFull(f.fd, ver, sizeof ver);
    if (verRead < 0) return readFailed();
    if (verRead != 4 || getU32(ver) > ProjectFormat::kVersion) {
        tell("Unknown file version.", MsgType::Error);
        return false;
    }
    std::uint32_t version = getU32(ver);

    errno = 0;
    int r = hooks_.LoadState ? hooks_.LoadState(f.fd, resetFirst ? 1 : 0) : -1;
    int readErr = errno;
    if (r == 1 && version >= 2) {
        unsigned char marker[4];
        if (readFull(f.fd, marker, sizeof marker) == 4 && getU32(marker) == ProjectFormat::kAnnotationMarker) {
            bool ok = hooks_.ReadAnnotation ? hooks_.ReadAnnotation(f.fd) : true;
            if (!ok) tell("Can't read the project annotation!\n Possibly the file is damaged.", MsgType::Warning);
        } else {
            tell("Can't find the project annotation!\nPossibly the file is damaged.", MsgType::Warning);
        }
    }
    ::close(f.fd);
    f.fd = -1;

    QString text;
    switch (r) {
    case 1:
        SetModified(false, false);
        SetProjectFileName(name);
        return true;
    case 0: text = "File read error:\n  " + systemText(readErr); break;
    case -1: text = "Internal state restore error."; break;
    case -2: text = "There is not enough memory to load file."; break;
    default: text = "Invalid file format or file damaged."; break;
    }
    resetAfterFailedRead();
    tell(text, MsgType::Error);
    return false;
}

bool TProjectFile::QuerySave()
{
    if (!spectraModified_ && !projectModified_) return true;
    int a = MessageDlg("The project has been changed.\n\nDo you want to save the changes?", MsgType::Confirmation,
                       mbYesNoCancel, parent_);
    if (a == mrYes) return SaveProject();
    if (a == mrNo) return true;
    return false;
}

bool TProjectFile::SaveProject()
{
    if (IsUnnamed()) return SaveProjectAs();
    if (spectraModified_ && QueryRename) {
        int a = MessageDlg("The spectrum data has been changed\nsince last save operation.\n\nDo you want to save a "
                           "file under other name?",
                           MsgType::Confirmation, mbYesNo, parent_);
        if (a == mrYes) return SaveProjectAs();
    }
    if (hooks_.BeginBusy) hooks_.BeginBusy("Saving " + fileName_);
    bool ok = WriteProjectFile(fileName_);
    if (hooks_.EndBusy) hooks_.EndBusy();
    if (ok) showSaved();
    return ok;
}

void TProjectFile::showSaved()
{
    // A live run's results rest on a grid kept from earlier spectra, which the file does not hold:
    // reopened, the project would show another pulse than the one on the screen when it was
    // saved. So once the file is written, what is shown is made again from what it holds. Only
    // then: the file holds the spectra and parameters, not the results, so it is the same either
    // way, and a save that fails leaves what is shown as it was.
    if (hooks_.StartAfresh) hooks_.StartAfresh();
    if (hooks_.ShowAfresh) hooks_.ShowAfresh();
}

bool TProjectFile::SaveProjectAs()
{
    QString name = PromptSaveFileWithExtension(parent_, "Save As", dialogPath_, ProjectFormat::kFilter,
                                               ProjectFormat::kDefaultExtension);
    if (name.isEmpty()) return false;
    if (hooks_.Repaint) hooks_.Repaint();
    if (hooks_.BeginBusy) hooks_.BeginBusy("Saving " + name);
    bool ok = WriteProjectFile(name);
    if (hooks_.EndBusy) hooks_.EndBusy();
    if (ok) showSaved();
    return ok;
}

bool TProjectFile::OpenProject()
{
    QString name = PromptOpenFile(parent_, "Open", dialogPath_, ProjectFormat::kFilter);
    if (name.isEmpty()) return false;
    if (hooks_.Repaint) hooks_.Repaint();
    if (hooks_.BeginBusy) hooks_.BeginBusy("Loading " + name);
    NewProject();
    // What the reading has to say comes after the busy state, so that "Loading ..." and the
    // hourglass do not stand over it.
    HeldMessages held;
    bool ok = ReadProjectFile(name, true, &held);
    if (hooks_.EndBusy) hooks_.EndBusy();
    for (const auto& [type, text] : held) MessageDlg(text, type, mbOK, parent_);
    if (ok && hooks_.AfterOpen) hooks_.AfterOpen();
    return ok;
}

void TProjectFile::NewProject()
{
    if (hooks_.ResetEngine) hooks_.ResetEngine();
    if (hooks_.ClearWindows) hooks_.ClearWindows();
    SetModified(false, false);
    SetProjectFileName(QString());
}

void TProjectFile::FileNewActionExecute(const std::function<void()>& drawCurrentView)
{
    if (!QuerySave()) return;
    NewProject();
    if (drawCurrentView) drawCurrentView();
}

bool TProjectFile::FileOpenActionExecute(const std::function<void()>& recompute)
{
    if (!QuerySave()) return false;
    bool ok = OpenProject();
    if (ok && recompute) recompute();
    return ok;
}
