#pragma once
// What the safe writer (SafeFile.h) takes from the system to put a replacement's data on disk, made
// replaceable for tests: a test can neither fill the disk of the machine it runs on nor make a file
// system that finds out only as it writes the data back (as a network file system does) that it has
// no room for them. These hold for this copy of the writer (a plug-in carries its own); the program
// never sets them.
#include <cstddef>
#include <functional>
#include <sys/types.h>

namespace safe_file_seam {

// Called in place of write(2) on the temporary file of a replacement: it answers as the call does,
// errno included (unset: the system's call).
void SetWrite(std::function<ssize_t(int fd, const void* data, size_t size)> write);

// Called in place of fsync(2) on it, once all of the data is written.
void SetFlush(std::function<int(int fd)> flush);

}  // namespace safe_file_seam
