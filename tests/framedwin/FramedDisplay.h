#pragma once
// The suite runs on an X server of its own (Xvfb) with a window manager (openbox) that frames
// every window, as a desktop does. Qt's offscreen platform knows a window's frame at once; a real
// window manager puts the frame around a window only once it is mapped, and the place a window
// is given before that must survive it.
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

namespace FramedDisplay {

// Empty when the display and its window manager are there; otherwise why they are not.
const std::string& Missing();

// Whether the display must be had: on a CI machine (CI set, as .ci/run sets it), whose set-up
// installed the X server and the window manager, a display that cannot be had is a fault, and the
// cases that need it fail instead of passing without having run.
bool Required();

// Lets the window system's events through until `done` holds; false only when it never does, which
// a fault alone brings about (the wait ends at a deadline far beyond what a loaded machine needs).
bool WaitFor(const std::function<bool()>& done);

// Whether the window manager has put its frame around the window.
bool Framed(const QWidget& window);

// Where the window's frame stands on the screen, as the window system says now; invalid for a
// window not created yet.
QRect FrameOf(const QWidget& window);

// Ends a server the suite started (the X server, the window manager): asked to end, killed when
// it has not ended within `grace`, and reaped either way, so that a server that does not end
// holds up no run. False when it had to be killed; `pid` is -1 afterwards.
bool Stop(pid_t& pid, std::chrono::milliseconds grace = std::chrono::seconds(10));

} // namespace FramedDisplay

// Skips a test that needs the framed display when it cannot be had, saying why; fails it where
// the display is required.
#define REQUIRE_FRAMED_DISPLAY()                                                                    \
    do {                                                                                            \
        if (!FramedDisplay::Missing().empty()) {                                                    \
            if (FramedDisplay::Required())                                                          \
                GTEST_FAIL() << "No window manager to frame the windows: " << FramedDisplay::Missing(); \
            GTEST_SKIP() << "No window manager to frame the windows: " << FramedDisplay::Missing();  \
        }                                                                                           \
    } while (0)
