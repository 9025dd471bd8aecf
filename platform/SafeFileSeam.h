#pragma once
// Steps of a replacement (SafeFile.h) that a test makes fail or answers in the system's place: a
// test can neither fill the disk of the machine it runs on at the moment a store writes or flushes
// its last bytes, nor make a file system that finds out only as it writes the data back (as a
// network file system does) that it has no room for them, nor one that refuses an ACL it took on
// the old file. These hold for this copy of the writer (a plug-in carries its own); the program
// never sets them.
#include <cstddef>
#include <functional>
#include <sys/types.h>

namespace safe_file_seam {

enum class Step {
    Flush,       // the flush of the new contents before the rename
    KeepAccess,  // giving the new file the old file's ACL
};

// Makes every replacement from now on fail at `step` with the error number `err`, as the system
// would; 0 lets the step be the system's again.
void FailAt(Step step, int err);

// Called in place of write(2) on the temporary file of a replacement that WriteFileAtomically
// makes: it answers as the call does, errno included (unset: the system's call).
void SetWrite(std::function<ssize_t(int fd, const void* data, size_t size)> write);

// Called in place of fsync(2) on the temporary file of a replacement, once all of the data is
// written.
void SetFlush(std::function<int(int fd)> flush);

}  // namespace safe_file_seam
