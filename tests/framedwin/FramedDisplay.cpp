// main() of the suite: an X server and a window manager of its own, then the QApplication on them.
#include "FramedDisplay.h"

#include "Waiting.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string& missing()
{
    static std::string text;
    return text;
}

// Starts `argv` with `display` (when given) as its display; ends with the test process.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& display, int keepFd = -1)
{
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    // Nothing of the tests' sanitizer settings or output belongs to the servers.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd) close(fd);
    execvp(args[0], args.data());
    _exit(127);
}

// The X server's display name once it accepts clients; empty when it did not start.
std::string StartServer(pid_t& server)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    server = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                   "", fds[1]);
    close(fds[1]);
    std::string number;
    // A server that cannot start closes the pipe at once; one that starts writes its display number
    // however long a loaded machine makes it take.
    pollfd p{fds[0], POLLIN, 0};
    const int deadline = static_cast<int>(std::chrono::milliseconds(waiting::kDeadline).count());
    while (poll(&p, 1, deadline) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

} // namespace

namespace FramedDisplay {

bool Stop(pid_t& pid, std::chrono::milliseconds grace)
{
    if (pid <= 0) return true;
    kill(pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + grace;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < end) {
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        ended = r == pid || (r < 0 && errno != EINTR);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
    return ended;
}

const std::string& Missing()
{
    return missing();
}

bool Required()
{
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string(ci) != "0" && std::string(ci) != "false";
}

bool WaitFor(const std::function<bool()>& done)
{
    return waiting::Until(done, [] {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    });
}

bool Framed(const QWidget& window)
{
    const QRect frame = FrameOf(window);
    return frame.isValid() && frame.size() != window.geometry().size();
}

QRect FrameOf(const QWidget& window)
{
    // The window system's own answer: QWidget::frameGeometry() keeps the frame it knew at the
    // window's last move or resize, which is none when the window manager frames the window right
    // where it already stands.
    const QWindow* handle = window.windowHandle();
    return handle ? handle->frameGeometry() : QRect();
}

} // namespace FramedDisplay

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Qt's X platform starts its accessibility bridge with the first window shown, whatever the
    // environment says, and the bridge looks for the user's desktop bus. The suite's display
    // has none: without an address the bus library would try to launch one from a thread of Qt's
    // (a process that may outlast the suite, or a failure whose memory is still held when the
    // suite ends), and with the address of the desktop the suite was started from, the bridge
    // would offer the suite's windows to it. An address where no bus listens is refused at once,
    // and the bridge goes no further.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", 1);
    unsetenv("AT_SPI_BUS_ADDRESS");
    unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    pid_t server = -1, manager = -1;
    // Listing the tests needs no display.
    if (!GTEST_FLAG_GET(list_tests)) {
        const std::string display = StartServer(server);
        if (display.empty()) {
            missing() = "Xvfb could not be started (package xvfb)";
        } else {
            manager = Spawn({"openbox", "--sm-disable"}, display);
            setenv("DISPLAY", display.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
    }
    if (!missing().empty() || server <= 0) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int status = 0;
    {
        QApplication app(argc, argv);
        std::setlocale(LC_NUMERIC, "C");
        if (missing().empty() && server > 0) {
            // The window manager is ready once it frames a window; a window mapped while it was
            // still starting may stay without a frame, so the probe is shown anew until framed:
            // after a second at first, then after twice as long each time, up to 16 seconds, so
            // that on a loaded machine, where framing a window takes longer than a second, the
            // probe is not taken down each time just before its frame would have come. A window
            // manager that could not be started ends at once.
            QWidget probe;
            probe.resize(200, 100);
            bool ended = false;
            QElapsedTimer shown;
            qint64 patience = 1000;
            const bool framed = FramedDisplay::WaitFor([&] {
                if (probe.isVisible() && FramedDisplay::Framed(probe)) return true;
                if (waitpid(manager, nullptr, WNOHANG) == manager) return ended = true;
                if (!probe.isVisible() || shown.elapsed() > patience) {
                    if (probe.isVisible()) patience = std::min<qint64>(2 * patience, 16000);
                    probe.hide();
                    probe.show();
                    shown.start();
                }
                return false;
            }) && !ended;
            probe.hide();
            if (ended) {
                manager = -1;
                missing() = "openbox could not be started (package openbox)";
            } else if (!framed) {
                missing() = "openbox put no frame around a window";
            }
        }
        status = RUN_ALL_TESTS();
    }
    FramedDisplay::Stop(manager);
    FramedDisplay::Stop(server);
    return status;
}
