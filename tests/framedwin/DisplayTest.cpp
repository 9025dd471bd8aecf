// The suite's own display: the accessibility bridge that Qt starts on it finds no desktop bus and
// has none launched, and the servers the suite started end with it, whether or not they end when
// asked.
#include "FramedDisplay.h"
#include "Waiting.h"

#include <QDBusConnection>
#include <QDBusError>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// The first window shown on the display started Qt's accessibility bridge, which asked Qt's bus
// module for the user's desktop bus. It was refused at once: a launch tried would have ended in a
// bus or in one of the bus library's launch errors, and the desktop's own bus would have answered.
TEST(Display, TheAccessibilityBridgeFindsNoDesktopBusAndNoneIsLaunched)
{
    REQUIRE_FRAMED_DISPLAY();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    EXPECT_FALSE(bus.isConnected());
    EXPECT_EQ(bus.lastError().name().toStdString(), "org.freedesktop.DBus.Error.NoServer")
        << bus.lastError().message().toStdString();
}

namespace {

// A process as a server is: it runs until it is told to end, or, with `ignoresEnd`, until killed.
pid_t StartServerLike(bool ignoresEnd)
{
    // Ignored from its birth on, so that no request to end comes before it is ignored.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    if (ignoresEnd) sigaction(SIGTERM, &ignore, &previous);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;) pause();
    }
    if (ignoresEnd) sigaction(SIGTERM, &previous, nullptr);
    return pid;
}

} // namespace

TEST(Display, AServerEndsWhenAskedOrIsKilledAfterTheGraceAndIsReapedEitherWay)
{
    struct Case {
        const char* name;
        bool ignoresEnd;
        std::chrono::milliseconds grace;
        bool endedWhenAsked;
    };
    // A server that ends when asked has all the time a loaded machine needs to do so.
    for (const Case& c : {Case{"ends when asked", false, waiting::kDeadline, true},
                          Case{"ignores the request", true, std::chrono::milliseconds(50), false}}) {
        SCOPED_TRACE(c.name);
        pid_t pid = StartServerLike(c.ignoresEnd);
        ASSERT_GT(pid, 0);
        const pid_t started = pid;
        auto stopped = std::async(std::launch::async, [&pid, &c] { return FramedDisplay::Stop(pid, c.grace); });
        // A stop that waits for ever is what this shows; the test then ends the process itself.
        if (stopped.wait_for(waiting::kDeadline + c.grace) != std::future_status::ready) {
            ADD_FAILURE() << "the stop did not return";
            kill(started, SIGKILL);
        }
        EXPECT_EQ(stopped.get(), c.endedWhenAsked);
        EXPECT_EQ(pid, -1);
        // Reaped: the process is no child of the test any more.
        errno = 0;
        EXPECT_EQ(waitpid(started, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}
