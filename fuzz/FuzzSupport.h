#pragma once
// Helpers shared by the fuzz targets: the input as a file descriptor, a file or a C stream, and
// a Qt application for the readers that build text documents.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace fuzz {

// An anonymous in-memory file holding the data, positioned at its start; closed on destruction.
class MemFile {
public:
    MemFile(const std::uint8_t* data, std::size_t size);
    ~MemFile();
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// A named file of this process in memory-backed storage when there is any ("/dev/shm"), else in
// the temporary folder; the same name for every call of one target, removed at exit.
std::string ScratchPath(const char* name);
bool WriteScratch(const std::string& path, std::string_view data);

// A QGuiApplication on the offscreen platform, created once.
void EnsureGuiApplication();

// Stops the target with a report that libFuzzer (or the replay test) records as a failure.
[[noreturn]] void Fail(const char* what);
inline void Check(bool ok, const char* what)
{
    if (!ok) Fail(what);
}

} // namespace fuzz
