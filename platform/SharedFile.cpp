#include "SharedFile.h"

#include "SafeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

std::string LockedFolderOf(const std::string& fileName)
{
    // Through a link, the folder of the file it names, where the replacements' temporary files
    // stand: the lock guards them, and writers through other links to the file take it too.
    const std::string resolved = ReplacedFile(fileName);
    const std::string& file = resolved.empty() ? fileName : resolved;
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

TFolderLock::TFolderLock(const std::string& fileName, const std::function<int(int fd, int operation)>& lockFile)
{
    fd_ = ::open(LockedFolderOf(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        errorNumber_ = errno;
        error_ = std::string("cannot open the folder to lock it: ") + std::strerror(errorNumber_);
        return;
    }
    int r;
    while ((r = lockFile ? lockFile(fd_, LOCK_EX) : ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        // A file system without locks: the writers within one process are still kept apart by
        // their own locks.
        ::close(fd_);
        fd_ = -1;
    }
}

TFolderLock::~TFolderLock()
{
    if (fd_ >= 0) ::close(fd_);
}

TFileReading ReadFileAsItIs(const std::string& fileName)
{
    TFileReading f;
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) f.error = errno;
        return f;
    }
    if (::fstat(fd, &f.st) != 0) {
        f.error = errno;
    } else if (S_ISREG(f.st.st_mode)) {
        f.exists = true;
        // Read in place, into room for the size the file has (and more, should it grow meanwhile).
        size_t have = 0;
        f.text.resize(static_cast<size_t>(f.st.st_size > 0 ? f.st.st_size : 0) + 4096);
        for (;;) {
            if (have == f.text.size()) f.text.resize(2 * f.text.size());
            const ssize_t n = ::read(fd, f.text.data() + have, f.text.size() - have);
            if (n > 0) {
                have += static_cast<size_t>(n);
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                f.error = errno;
                break;
            }
        }
        f.text.resize(have);
    }
    ::close(fd);
    return f;
}
