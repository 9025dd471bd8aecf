#pragma once
// What the tests stand in for inside the camera server: the wait of its serving thread, to make it
// fail as only a fault of the server's own would.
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
};

}  // namespace camremote
