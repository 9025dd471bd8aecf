#pragma once
// A disk that fills up under the safe writer (SafeFile.h), which a test cannot make of the disks of
// the machine it runs on (SafeFileSeam.h).
#include "SafeFileSeam.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>

namespace full_disk {

// Where a full disk tells the writer: at the write that no longer fits (a local file system), or
// only at the flush once every write was taken (a file system that finds out when it writes the
// data back, as a network file system does).
enum class FullAt { Write, Flush };

// From its making to its end, the replacements of this copy of the safe writer stand on a disk with
// `room` bytes free. FullAt::Write: a write takes what still fits of it, and the next one fails with
// ENOSPC. FullAt::Flush: every write is taken, and the flush fails with ENOSPC when they came to
// more than `room`.
class FullDisk {
public:
    explicit FullDisk(FullAt at, size_t room = 0)
    {
        auto disk = std::make_shared<Disk>(Disk{room, 0});
        safe_file_seam::SetWrite([at, disk](int fd, const void* data, size_t size) -> ssize_t {
            size_t take = size;
            if (at == FullAt::Write) {
                if (disk->taken >= disk->room) {
                    errno = ENOSPC;
                    return -1;
                }
                take = std::min(size, disk->room - disk->taken);
            }
            const ssize_t n = ::write(fd, data, take);
            if (n > 0) disk->taken += static_cast<size_t>(n);
            return n;
        });
        safe_file_seam::SetFlush([disk](int fd) {
            if (disk->taken > disk->room) {
                errno = ENOSPC;
                return -1;
            }
            return ::fsync(fd);
        });
    }
    ~FullDisk()
    {
        safe_file_seam::SetWrite(nullptr);
        safe_file_seam::SetFlush(nullptr);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    struct Disk {
        size_t room, taken;
    };
};

}  // namespace full_disk
