/*
 * Wraps dlopen, dlsym and dlclose for one library per TDynLib object, and supplies path helpers:
 * the running executable's folder, a relative path joined onto a folder, and a path cut to its
 * bare file name when its parent is a given folder. Load unloads first, so an object holds at most
 * one library at a time.
 */
#include "DynLib.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

TDynLib::~TDynLib()
{
    Unload();
}

bool TDynLib::Load(const std::string& absolutePath, std::string* error)
{
    // Unloading first means a failed Load leaves the object empty, not still holding the previous
    // library.
    Unload();
    if (absolutePath.empty() || absolutePath[0] != '/') {
        if (error) *error = "not an absolute path: " + absolutePath;
        return false;
    }
    // Clearing any earlier error makes the message read after a failed dlopen belong to this call.
    dlerror();
    handle_ = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        if (error) {
            const char* why = dlerror();
            *error = why ? why : "unknown error";
        }
        return false;
    }
    path_ = absolutePath;
    return true;
}

void TDynLib::Unload()
{
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
    path_.clear();
}

void* TDynLib::Symbol(const char* name) const
{
    if (!handle_ || !name) return nullptr;
    return ::dlsym(handle_, name);
}

std::string ExecutableFolder()
{
    std::vector<char> buf(4096);
    for (;;) {
        // readlink does not add a terminating null and cuts a long name without saying so, so a
        // result that fills the buffer may be cut: the buffer doubles (4096, 8192, …) until the
        // length is below its size.
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buf.size()) {
            std::string exe(buf.data(), static_cast<size_t>(n));
            size_t slash = exe.rfind('/');
            if (slash == std::string::npos) return {};
            // An executable at "/prog" gives a slash at 0, so the folder is "/" rather than empty.
            return slash == 0 ? std::string("/") : exe.substr(0, slash);
        }
        buf.resize(buf.size() * 2);
    }
}

std::string AbsolutePath(const std::string& path, const std::string& folder)
{
    if (path.empty() || path[0] == '/') return path;
    // With no folder to join, a relative path stays relative.
    if (folder.empty()) return path;
    if (folder.back() == '/') return folder + path;
    return folder + "/" + path;
}

std::string NameInFolder(const std::string& path, const std::string& folder)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size() || folder.empty()) return path;
    // The same folder however it is spelt (a link, "..", a second slash): compared by device and
    // inode, not by text.
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat a {}, b {};
    if (::stat(parent.c_str(), &a) != 0 || ::stat(folder.c_str(), &b) != 0) return path;
    if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return path;
    return path.substr(slash + 1);
}
