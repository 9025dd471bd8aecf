#pragma once
// Where a thread of this process is, as the kernel tells it. A test that checks how a waiting
// thread is woken first waits for the thread to sleep in its wait: woken before it got there, the
// thread would not wait at all, and the test would see the wait skipped instead of ended.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace threadstate {

// The calling thread's id, as /proc names it.
inline pid_t ThisThread()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The system call that thread `tid` of this process sleeps in; -1 while it runs on a processor
// or once it has ended.
inline long SleepingIn(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long call = -1;
    if (!(f >> call)) return -1;
    return call;
}

// Whether thread `tid` sleeps on a futex: in a wait on a condition variable or for a mutex that
// another thread holds.
inline bool AsleepOnAFutex(pid_t tid)
{
    return SleepingIn(tid) == SYS_futex;
}

} // namespace threadstate
