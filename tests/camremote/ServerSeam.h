#pragma once
// What the tests stand in for inside the camera server: the making of its serving thread's sets of
// events and its wait on them, to make them fail as only a fault of the server's own, or a shortage
// of the system's, would.
#include "RemoteServer.h"

#include <sys/epoll.h>

#include <functional>
#include <utility>

namespace camremote {

struct ServerSeam {
    // The serving thread waits for its events with `wait`; before Start.
    static void WaitWith(CameraServer& server, std::function<int(int, epoll_event*, int, int)> wait)
    {
        server.waitForEvents_ = std::move(wait);
    }
    // The serving thread makes its sets of events with `make`; before Start.
    static void MakeEventSetsWith(CameraServer& server, std::function<int(int)> make)
    {
        server.makeEventSet_ = std::move(make);
    }
};

}  // namespace camremote
