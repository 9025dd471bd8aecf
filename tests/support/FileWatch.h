#pragma once
// What happens to the files of one folder, as the system tells it (inotify): how often each file
// was opened, and how often it was replaced (another file renamed onto its name) or written in
// place. The system queues each event as the call that causes it happens, so a count taken after
// a call has every open and write the call made, whoever made it (the program, a plug-in's own
// copy of the profile class, a database).
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <string>

class FileWatch {
public:
    explicit FileWatch(const std::string& folder)
    {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The closes are watched too, though not counted: the system merges an event into the
        // one before it when both are the same, so two opens in a row would count as one.
        if (fd_ >= 0)
            wd_ = inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE | IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~FileWatch()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    bool Watching() const { return fd_ >= 0 && wd_ >= 0; }
    // Since the start or the last Forget.
    int Opens(const std::string& name)
    {
        drain();
        return opens_[name];
    }
    int Changes(const std::string& name)
    {
        drain();
        return changes_[name];
    }
    void Forget()
    {
        drain();
        opens_.clear();
        changes_.clear();
    }

private:
    void drain()
    {
        alignas(inotify_event) char buf[8192];
        for (;;) {
            const ssize_t n = fd_ >= 0 ? ::read(fd_, buf, sizeof buf) : -1;
            if (n <= 0) return;
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0) {
                    const std::string name(e->name);
                    if (e->mask & IN_OPEN) ++opens_[name];
                    if (e->mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) ++changes_[name];
                }
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

    int fd_ = -1;
    int wd_ = -1;
    std::map<std::string, int> opens_;
    std::map<std::string, int> changes_;
};
