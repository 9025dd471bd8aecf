#pragma once
// Tests of the profile's writers and readers: the moments and file systems a test cannot make on
// the machine it runs on (IniFileSeam.h), and who waits for the profile's lock.
#include "IniFileSeam.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace profile_seams {

// From its making to its end, this copy of the profile class takes its readings `seconds` after
// the moment they really happen: a stamp of the file written just before is then old enough to
// prove that the file is unchanged, as it is once a few seconds have passed.
class ReadingsLater {
public:
    explicit ReadingsLater(time_t seconds)
    {
        ini_seam::SetClock([seconds] {
            timespec t{};
            clock_gettime(CLOCK_REALTIME, &t);
            t.tv_sec += seconds;
            return t;
        });
    }
    ~ReadingsLater() { ini_seam::SetClock(nullptr); }
    ReadingsLater(const ReadingsLater&) = delete;
    ReadingsLater& operator=(const ReadingsLater&) = delete;
};

// A clock and a file system made up by the test: the profile's clock reads `now` (nanoseconds),
// and `stamp` makes what the system tells of a file into what the made-up file system tells.
class MadeUpFileSystem {
public:
    MadeUpFileSystem(std::function<long long()> now, std::function<void(struct stat&)> stamp)
    {
        ini_seam::SetClock([now = std::move(now)] {
            const long long ns = now();
            return timespec{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
        });
        ini_seam::SetStatFilter(std::move(stamp));
    }
    ~MadeUpFileSystem()
    {
        ini_seam::SetClock(nullptr);
        ini_seam::SetStatFilter(nullptr);
    }
    MadeUpFileSystem(const MadeUpFileSystem&) = delete;
    MadeUpFileSystem& operator=(const MadeUpFileSystem&) = delete;
};

// `hook` runs whenever a store of this copy of the profile class holds the file's lock, between
// its reading and its writing.
class WhileStoring {
public:
    explicit WhileStoring(std::function<void(const std::string&)> hook) { ini_seam::SetStoreHook(std::move(hook)); }
    ~WhileStoring() { ini_seam::SetStoreHook(nullptr); }
    WhileStoring(const WhileStoring&) = delete;
    WhileStoring& operator=(const WhileStoring&) = delete;
};

// From its making to its end, the profile's lock cannot be taken, as on a file system without
// locks (a network file system without a lock service): flock fails with ENOLCK.
class WithoutFileLocks {
public:
    WithoutFileLocks()
    {
        ini_seam::SetFileLocking([](int, int) {
            errno = ENOLCK;
            return -1;
        });
    }
    ~WithoutFileLocks() { ini_seam::SetFileLocking(nullptr); }
    WithoutFileLocks(const WithoutFileLocks&) = delete;
    WithoutFileLocks& operator=(const WithoutFileLocks&) = delete;
};

// From its making until Back() (or its end), the folder stands under another name, as a folder
// taken away for a moment: no store of a profile in it can take the profile's lock, nor touch a
// file there. Root's as well as any user's: a test run as root cannot make a store fail by the
// modes of files.
class FolderAway {
public:
    explicit FolderAway(std::string folder) : folder_(std::move(folder)), away_(folder_ + ".away")
    {
        moved_ = std::rename(folder_.c_str(), away_.c_str()) == 0;
    }
    ~FolderAway() { Back(); }
    FolderAway(const FolderAway&) = delete;
    FolderAway& operator=(const FolderAway&) = delete;

    bool Moved() const { return moved_; }
    void Back()
    {
        if (moved_ && std::rename(away_.c_str(), folder_.c_str()) == 0) moved_ = false;
    }

private:
    std::string folder_, away_;
    bool moved_ = false;
};

// Whether someone holds the lock of the profile `fileName` now: another taker would have to wait.
inline bool LockHeld(const std::string& fileName)
{
    const int fd = ::open(ini_seam::LockedFolderOf(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// How many writers (threads or processes) wait for the lock of the profile `fileName` while
// someone holds it, as the system lists them: "N: -> FLOCK ... <maj>:<min>:<inode> ...".
inline int LockWaiters(const std::string& fileName)
{
    struct stat st {};
    if (::stat(ini_seam::LockedFolderOf(fileName).c_str(), &st) != 0) return 0;
    std::ifstream locks("/proc/locks");
    int waiters = 0;
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, mode, access, pid, where;
        fields >> number >> arrow;
        if (arrow != "->") continue;
        fields >> kind >> mode >> access >> pid >> where;
        if (kind != "FLOCK") continue;
        const size_t colon = where.rfind(':');
        if (colon != std::string::npos && where.substr(colon + 1) == std::to_string(st.st_ino)) ++waiters;
    }
    return waiters;
}

} // namespace profile_seams
