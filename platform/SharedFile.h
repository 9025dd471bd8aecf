#pragma once
// A file that several programs (two instances of Morva, or two users of one folder) store: the
// lock a store takes while it reads the file as it is and replaces it, and that reading, which
// tells a file that is not there from one that cannot be read.
#include <functional>
#include <string>
#include <sys/stat.h>

// The folder whose lock every store of `fileName` takes: the one it stands in, or through a link,
// the one of the file the link names (see ReplacedFile).
std::string LockedFolderOf(const std::string& fileName);

// The lock of one store: a lock on the file's folder, not on a file of its own. Whoever can store
// the file can open its folder (a store makes and renames its files there), whoever made the files
// in it and whatever anyone's umask; and the lock goes with its holder however that ends, so
// nothing is left behind that could stop a later store, and there is nothing to remove. A folder
// its users may write but not read cannot be opened to lock: its stores fail rather than go on
// unguarded. Stores of other files in the same folder wait for it too, for the moment a store
// takes. Two locks of one folder exclude each other within one process as well: never take one
// while holding another.
class TFolderLock {
public:
    // `lockFile` is called in place of flock(2) when given (a test's file system without locks).
    explicit TFolderLock(const std::string& fileName, const std::function<int(int fd, int operation)>& lockFile = {});
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    // Empty unless the store cannot go on; ErrorNumber() is then the system's errno.
    const std::string& Error() const { return error_; }
    int ErrorNumber() const { return errorNumber_; }
    // Whether the lock is held (it is not on a file system without locks).
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    int errorNumber_ = 0;
    std::string error_;
};

// A file as one reading found it.
struct TFileReading {
    bool exists = false;  // a regular file stands there
    int error = 0;        // it could not be read (errno); a file that is not there is no error
    std::string text;
    struct stat st {};
};
TFileReading ReadFileAsItIs(const std::string& fileName);
