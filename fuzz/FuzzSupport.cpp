/*
 * Implements the fuzz helpers on POSIX calls. The input is copied into an anonymous memory file
 * and rewound, scratch files share one temporary folder made on first use, and the offscreen Qt
 * application is made at most once. Failures go through Fail, which reports on standard error and
 * aborts.
 */
#include "FuzzSupport.h"


#include <QGuiApplication>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

MemFile::MemFile(const std::uint8_t* data, std::size_t size)
{
    fd_ = ::memfd_create("fuzz-input", 0);
    if (fd_ < 0) Fail("memfd_create failed");
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the loop repeats until all are in; an empty
    // input writes nothing.
    while (done < size) {
        ssize_t n = ::write(fd_, data + done, size - done);
        if (n <= 0) Fail("cannot fill the in-memory file");
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd_, 0, SEEK_SET);
}

MemFile::~MemFile()
{
    if (fd_ >= 0) ::close(fd_);
}

std::string ScratchPath(const char* name)
{
    // Made on the first call only, so every name the process asks for lands in one folder, which
    // an exit handler removes.
    static std::string dir = [] {
        struct stat st {};
        std::string base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
        std::string tmpl = base + "/morva-fuzz-XXXXXX";
        if (!::mkdtemp(tmpl.data())) Fail("cannot make a scratch folder");
        // The exit handler cannot capture variables, so it reads the folder from this static.
        static std::string made = tmpl;
        std::atexit([] {
            std::string cmd = "rm -rf '" + made + "'";
            if (std::system(cmd.c_str()) != 0) {}
        });
        return tmpl;
    }();
    return dir + "/" + name;
}

bool WriteScratch(const std::string& path, std::string_view data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Both the full write and the close must succeed; a failing close turns a complete write into
    // failure.
    return std::fclose(f) == 0 && ok;
}

void EnsureGuiApplication()
{
    if (QGuiApplication::instance()) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt keeps references to argc and argv, so they are static to outlive the application.
    static int argc = 1;
    static char name[] = "morva-fuzz";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: Qt cannot take it down again once the statics are going.
    new QGuiApplication(argc, argv);
}

void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

} // namespace fuzz
