/* Put before the C library of a camserver program that a test starts: every wait on a set of
 * events fails, as only a fault of the server's own would make it, so that the test sees what the
 * program then does. */
#include <errno.h>
#include <sys/epoll.h>

int epoll_wait(int epoll, struct epoll_event* events, int size, int timeout)
{
    (void)epoll;
    (void)events;
    (void)size;
    (void)timeout;
    errno = EBADF;
    return -1;
}
