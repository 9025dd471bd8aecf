#pragma once
#include <string>

// One loaded shared library. Libraries are opened by absolute path only, with every symbol
// resolved at once (a plug-in with a missing dependency fails here, not at its first call) and
// kept local, so that two plug-ins exporting the same entry names never see each other's. The
// process's current folder is never changed.
class TDynLib {
public:
    TDynLib() = default;
    ~TDynLib();
    TDynLib(const TDynLib&) = delete;
    TDynLib& operator=(const TDynLib&) = delete;

    // False when `absolutePath` is not absolute or the system cannot load it; `error` (when given)
    // then receives the reason.
    bool Load(const std::string& absolutePath, std::string* error = nullptr);
    void Unload();
    bool IsLoaded() const { return handle_ != nullptr; }
    const std::string& Path() const { return path_; }

    // The address of an exported symbol, or null.
    void* Symbol(const char* name) const;

    template <class F>
    F Function(const char* name) const
    {
        return reinterpret_cast<F>(Symbol(name));
    }

private:
    void* handle_ = nullptr;
    std::string path_;
};

// The folder of the running executable (from /proc/self/exe), without a trailing "/"; empty when
// the system does not tell.
std::string ExecutableFolder();

// `path` itself when it is absolute, else `path` taken relative to `folder`.
std::string AbsolutePath(const std::string& path, const std::string& folder);

// The file name alone when `path` names a file in `folder` (AbsolutePath with that folder gives it
// back), else `path` itself.
std::string NameInFolder(const std::string& path, const std::string& folder);
