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

} // namespace

int CreateReplacementFile(const std::string& path, std::string& temporary)
{
    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // A new file is made with the mode every program's new files get, the system applying the
    // umask (or the folder's default ACL) itself. One that replaces a file starts private, and
    // gets that file's group and mode before anything is written into it.
    const mode_t startMode = replacing ? 0600 : 0666;
    constexpr int kTries = 100;
    for (int tries = 0; tries < kTries; ++tries) {
        temporary = path + kTemporaryMark + uniqueChars();
        const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, startMode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (replacing) {
            // The group before the mode: a change of group takes a set-group-ID bit away. A group
            // the storer does not belong to is refused (EPERM), and the file keeps the storer's:
            // the store goes on, as any program's would.
            const bool grouped = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
            (void)grouped;
            ::fchmod(fd, old.st_mode & 07777);
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error)
{
    decltype(writeSeam) writeSome;
    decltype(flushSeam) flush;
    {
        std::lock_guard lock(seamMutex);
        writeSome = writeSeam;
        flush = flushSeam;
    }
    if (!writeSome) writeSome = ::write;
    if (!flush) flush = ::fsync;

    std::string tmpl;
    const int fd = CreateReplacementFile(path, tmpl);
    if (fd < 0) return fail(error, "cannot create a temporary file", errno);

    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = writeSome(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(tmpl.c_str());
            return fail(error, "write failed", err);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (flush(fd) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
        return fail(error, "flush failed", err);
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return fail(error, "close failed", err);
    }
    if (std::rename(tmpl.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return fail(error, "rename failed", err);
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
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1) + kTemporaryMark;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != stem.size() + kUniqueChars || name.compare(0, stem.size(), stem) != 0 ||
            !std::all_of(name.begin() + static_cast<long>(stem.size()), name.end(), letterOrDigit))
            continue;
        const std::string file = path.substr(0, slash == std::string::npos ? 0 : slash + 1) + name;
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
