#include "SafeFile.h"
#include "SafeFileSeam.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

namespace {

bool fail(std::string* error, const char* what, int err)
{
    if (error) *error = std::string(what) + ": " + std::strerror(err);
    errno = err;
    return false;
}

// What stands in for the system's write and flush of a replacement's data (SafeFileSeam.h).
std::mutex seamMutex;
std::function<ssize_t(int, const void*, size_t)> writeSeam;
std::function<int(int)> flushSeam;

int flushData(int fd)
{
    std::function<int(int)> flush;
    {
        std::lock_guard lock(seamMutex);
        flush = flushSeam;
    }
    return flush ? flush(fd) : ::fsync(fd);
}

// A temporary file is named after the file it replaces, this, and as many letters and digits as
// mkstemp would put in place of six X's (the names earlier versions left behind).
constexpr char kTemporaryMark[] = ".tmp";
constexpr size_t kUniqueChars = 6;

bool letterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Letters and digits that no other file in the folder is likely to be named with: from the
// system's random numbers, or where it has none at hand, from the clock and a count.
std::string uniqueChars()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[kUniqueChars] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned long long> count{0};
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        unsigned long long mix = static_cast<unsigned long long>(t.tv_nsec) ^
                                 (static_cast<unsigned long long>(::getpid()) << 32) ^ (count++ * 0x9E3779B97F4A7C15ULL);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix = mix >> 8 | mix << 56;
        }
    }
    std::string chars;
    for (unsigned char b : bytes) chars += alphabet[b % (sizeof alphabet - 1)];
    return chars;
}

// The ACL of a file is this attribute: a version, then entries of a tag, a permission and an id
// (little-endian, 4 + 8 bytes each), written and read whole by the system.
constexpr char kAccessList[] = "system.posix_acl_access";
constexpr size_t kAclHeader = 4, kAclEntry = 8;
constexpr unsigned kAclGroupObject = 0x04, kAclOther = 0x20;

std::atomic<int> flushFailure{0}, accessFailure{0};

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool readLink(const std::string& path, std::string& target)
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buffer.size()) {
            target.assign(buffer, 0, static_cast<size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Whether the storer may write the file, as the system decides it for the storer's effective
// user and groups, ACL entries included; errno says why not.
bool mayWrite(const std::string& file)
{
    return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
}

// The ACL of a file (open as `fd`, or else by its name), empty where it has none beyond its mode
// or its file system keeps none. False, with errno set, where it cannot be read.
bool accessListOf(int fd, const std::string& path, std::string& acl)
{
    acl.clear();
    for (;;) {
        const ssize_t size = fd >= 0 ? ::fgetxattr(fd, kAccessList, nullptr, 0)
                                     : ::getxattr(path.c_str(), kAccessList, nullptr, 0);
        if (size < 0) return errno == ENODATA || errno == ENOTSUP;
        acl.resize(static_cast<size_t>(size));
        const ssize_t got = fd >= 0 ? ::fgetxattr(fd, kAccessList, acl.data(), acl.size())
                                    : ::getxattr(path.c_str(), kAccessList, acl.data(), acl.size());
        if (got >= 0) {
            acl.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;  // otherwise it grew meanwhile: asked again
    }
}

unsigned aclField16(const std::string& acl, size_t at)
{
    return static_cast<unsigned char>(acl[at]) | static_cast<unsigned>(static_cast<unsigned char>(acl[at + 1])) << 8;
}

// The ACL with its owning group's entry given no more than its entry for everyone else.
void groupAsOthers(std::string& acl)
{
    unsigned others = 0;
    for (size_t at = kAclHeader; at + kAclEntry <= acl.size(); at += kAclEntry)
        if (aclField16(acl, at) == kAclOther) others = aclField16(acl, at + 2);
    for (size_t at = kAclHeader; at + kAclEntry <= acl.size(); at += kAclEntry)
        if (aclField16(acl, at) == kAclGroupObject) {
            const unsigned perm = aclField16(acl, at + 2) & others;
            acl[at + 2] = static_cast<char>(perm & 0xff);
            acl[at + 3] = static_cast<char>(perm >> 8);
        }
}

// Gives the file open as `fd` (the storer's, private, its data written) what the file `old`
// describes has, as far as the system lets the storer give it (TReplacement says what and why).
// `oldFd` is that file open, or -1 to find its ACL by `oldPath`. False, with `what` and errno,
// where something that must be kept cannot be.
bool giveAccessOf(int fd, const struct stat& old, int oldFd, const std::string& oldPath, const char*& what)
{
    std::string acl;
    if (!accessListOf(oldFd, oldPath, acl)) {
        what = "cannot read the file's ACL";
        return false;
    }
    // Owner and group before the mode: a change of either takes set-ID bits away. Only root may
    // give the file away; anyone else keeps the group where they belong to it, or has their own.
    const bool groupKept = ::fchown(fd, old.st_uid, old.st_gid) == 0 ||
                           ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    mode_t mode = old.st_mode & 07777;
    if (!groupKept) {
        // The storer's group was among everyone else to the old file, and gets no more now. With an
        // ACL the mode's group bits are its mask, which its named entries need.
        if (acl.empty())
            mode = (mode & ~mode_t{070}) | (mode & (mode << 3) & 070);
        else
            groupAsOthers(acl);
    }
    if (!acl.empty()) {
        const int fails = accessFailure;
        if (fails != 0 || ::fsetxattr(fd, kAccessList, acl.data(), acl.size(), 0) != 0) {
            if (fails != 0) errno = fails;
            what = "cannot keep the file's ACL";
            return false;
        }
    } else if (::fremovexattr(fd, kAccessList) != 0 && errno != ENODATA && errno != ENOTSUP) {
        // What the folder's default ACL gave the new file goes: the old file gave it to nobody.
        what = "cannot keep the file's ACL";
        return false;
    }
    // A mode the system refuses (a file system that keeps no modes of its own files) is not kept:
    // the new file then has what its ACL gave it, or stays private, and gives nobody more than the
    // old one did, and the store goes on.
    (void)::fchmod(fd, mode);
    return true;
}

} // namespace

void safe_file_seam::FailAt(Step step, int err)
{
    (step == Step::Flush ? flushFailure : accessFailure) = err;
}

std::string ReplacedFile(const std::string& path)
{
    // As many links as the system follows in one path name.
    constexpr int kMostLinks = 40;
    std::string file = path;
    for (int links = 0; links <= kMostLinks; ++links) {
        struct stat st {};
        std::string target;
        if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || !readLink(file, target)) return file;
        file = target.front() == '/' ? target : folderOf(file) + target;
    }
    errno = ELOOP;
    return {};
}

TReplacement::TReplacement(const std::string& path) : target_(ReplacedFile(path))
{
    if (target_.empty()) {
        fail("cannot follow the link", errno);
        return;
    }
    struct stat old {};
    const bool replacing = ::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (replacing && !mayWrite(target_)) {
        fail("cannot write the file", errno);
        return;
    }
    // A new file is made with the mode every program's new files get, the system applying the
    // umask (or the folder's default ACL) itself. One that replaces a file starts private, and
    // gets what that file has once its data is in (Commit).
    const mode_t startMode = replacing ? 0600 : 0666;
    constexpr int kTries = 100;
    for (int tries = 0; tries < kTries; ++tries) {
        const std::string name = target_ + kTemporaryMark + uniqueChars();
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, startMode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            fail("cannot create a temporary file", errno);
            return;
        }
        temporary_ = name;
        if (fd == 0) {
            const int above = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
            const int err = errno;
            ::close(fd);
            if (above < 0) {
                fail("cannot create a temporary file", err);
                return;
            }
            fd = above;
        }
        fd_ = fd;
        return;
    }
    fail("cannot create a temporary file", EEXIST);
}

TReplacement::~TReplacement()
{
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

bool TReplacement::fail(const char* what, int err)
{
    errno_ = err ? err : EIO;
    error_ = std::string(what) + ": " + std::strerror(errno_);
    return false;
}

bool TReplacement::Commit()
{
    // Once only, and only a replacement that began.
    if (fd_ < 0) return error_.empty() && !committed_ ? fail("nothing to store", EBADF) : false;
    if (const int fails = flushFailure; fails != 0) return fail("flush failed", fails);
    if (flushData(fd_) != 0) return fail("flush failed", errno);
    // What the old file has at this moment, not when the replacement began: a change made to it
    // meanwhile stands.
    struct stat old {};
    if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        if (!mayWrite(target_)) return fail("cannot write the file", errno);
        const char* what = "";
        if (!giveAccessOf(fd_, old, -1, target_, what)) return fail(what, errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail("close failed", errno);
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return fail("rename failed", errno);
    committed_ = true;
    return true;
}

namespace {

// The replacement's steps; the error number of the one that failed, or 0. The replacement is gone
// (its temporary file removed) when this returns, so that nothing clobbers the cause afterwards.
int replaceWith(const std::string& path, std::string_view data, std::string* error)
{
    std::function<ssize_t(int, const void*, size_t)> writeSome;
    {
        std::lock_guard lock(seamMutex);
        writeSome = writeSeam;
    }
    if (!writeSome) writeSome = ::write;
    TReplacement file(path);
    if (file.Fd() < 0) {
        if (error) *error = file.Error();
        return file.Errno() != 0 ? file.Errno() : EIO;
    }
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = writeSome(file.Fd(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            fail(error, "write failed", err);
            return err;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (file.Commit()) return 0;
    if (error) *error = file.Error();
    return file.Errno() != 0 ? file.Errno() : EIO;
}

} // namespace

bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error)
{
    const int err = replaceWith(path, data, error);
    if (err == 0) return true;
    errno = err;
    return false;
}

bool CopyFileWithItsAccess(const std::string& from, const std::string& to, std::string* error)
{
    Descriptor in, out;
    in.fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return fail(error, "cannot read the file", errno);
    struct stat old {};
    if (::fstat(in.fd, &old) != 0) return fail(error, "cannot read the file", errno);
    // Private until it has what the file has, as a replacement is.
    out.fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out.fd < 0) return fail(error, "cannot create the copy", errno);
    const auto abandon = [&](const char* what, int err) {
        ::close(out.fd);
        out.fd = -1;
        ::unlink(to.c_str());
        return fail(error, what, err);
    };
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return abandon("cannot read the file", errno);
        if (n == 0) break;
        for (ssize_t at = 0; at < n;) {
            const ssize_t w = ::write(out.fd, buffer + at, static_cast<size_t>(n - at));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return abandon("write failed", w < 0 ? errno : EIO);
            at += w;
        }
    }
    if (::fsync(out.fd) != 0) return abandon("flush failed", errno);
    const char* what = "";
    if (!giveAccessOf(out.fd, old, in.fd, from, what)) return abandon(what, errno);
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(to.c_str());
        return fail(error, "close failed", err);
    }
    return true;
}

void safe_file_seam::SetWrite(std::function<ssize_t(int fd, const void* data, size_t size)> write)
{
    std::lock_guard lock(seamMutex);
    writeSeam = std::move(write);
}

void safe_file_seam::SetFlush(std::function<int(int fd)> flush)
{
    std::lock_guard lock(seamMutex);
    flushSeam = std::move(flush);
}

void RemoveUnfinishedReplacements(const std::string& path)
{
    const std::string target = ReplacedFile(path);
    if (target.empty()) return;
    const std::string folder = folderOf(target);
    const std::string stem = target.substr(folder.size()) + kTemporaryMark;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != stem.size() + kUniqueChars || name.compare(0, stem.size(), stem) != 0 ||
            !std::all_of(name.begin() + static_cast<long>(stem.size()), name.end(), letterOrDigit))
            continue;
        const std::string file = folder + name;
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(file.c_str());
    }
    ::closedir(dir);
}

bool ReadWholeFile(const std::string& path, std::string& data)
{
    data.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}
