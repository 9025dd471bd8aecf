#pragma once
// Two users of one folder, for the tests of what one user's files become when another one reads or
// replaces them. As root (a CI machine) the other user is nobody, in a process of its own; a test
// run by anyone else runs the other user's part as itself, in a process of its own all the same.
#include "Waiting.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace other_user {

inline bool Root() { return ::geteuid() == 0; }

// A group other than its own that the test's user may give its files: any for root, otherwise
// one of its supplementary groups, when it has one.
inline std::optional<gid_t> AnotherGroupOfOurs()
{
    if (Root()) return 4242;
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    for (gid_t g : groups)
        if (g != ::getegid()) return g;
    return std::nullopt;
}

// What `work` returned, run in a process of its own as the other user (nobody when the test runs
// as root, in nogroup and `alsoIn`); nothing when that process failed or did not end.
inline std::optional<std::string> AsAnotherUser(const std::function<std::string()>& work,
                                                std::vector<gid_t> alsoIn = {})
{
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(out[0]);
        const gid_t nogroup = 65534;
        const uid_t nobody = 65534;
        alsoIn.push_back(nogroup);
        if (Root() && (::setgroups(alsoIn.size(), alsoIn.data()) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0))
            ::_exit(2);
        const std::string said = work();
        size_t at = 0;
        while (at < said.size()) {
            const ssize_t n = ::write(out[1], said.data() + at, said.size() - at);
            if (n <= 0) ::_exit(3);
            at += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + waiting::kDeadline;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0)
            said.append(buffer, static_cast<size_t>(n));
        else
            ended = true;
    }
    ::close(out[0]);
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    const bool reaped = ::waitpid(pid, &status, 0) == pid;
    if (!ended || !reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return said;
}

} // namespace other_user
