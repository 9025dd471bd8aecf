#include "SafeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fail(std::string* error, const char* what, int err)
{
    if (error) *error = std::string(what) + ": " + std::strerror(err);
    return false;
}

// A temporary file is named after the file it replaces, this, and as many letters and digits as
// mkstemp puts in place of the X's.
constexpr char kTemporaryMark[] = ".tmp";
constexpr size_t kUniqueChars = 6;

bool letterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error)
{
    std::string tmpl = path + kTemporaryMark + std::string(kUniqueChars, 'X');
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return fail(error, "cannot create a temporary file", errno);

    // Keep the permissions of the file we replace; a new file gets the usual 0666 & ~umask.
    struct stat st {};
    mode_t mode;
    if (stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);

    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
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
    if (::fsync(fd) != 0) {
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
