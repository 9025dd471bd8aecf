#pragma once
// Checks that a reader's time grows no faster than its input: the same structure at n and at 8n
// must take at most about 8 times as long. A quadratic reader takes 64 times as long there, so a
// generous allowance still tells the two apart, while the best of several runs, repeated once
// when the machine was busy, keeps a loaded machine from failing a linear reader. Time is the
// calling thread's CPU time: the readers are single-threaded, and wall time also counts the
// slices a busy machine gives to other processes, which made linear readers fail on 2 cores.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <limits>

namespace scaling {

inline double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds of the fastest of `runs` calls of `work`.
inline double BestOf(int runs, const std::function<void()>& work)
{
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < runs; ++i) {
        const double t0 = ThreadSeconds();
        work();
        best = std::min(best, ThreadSeconds() - t0);
    }
    return best;
}

// `prepare(n)` builds an input of size n and returns the work that reads it; only that work is
// timed. Fails when reading 8n takes more than `allowed` times as long as reading n.
inline void ExpectLinear(const std::function<std::function<void()>(int n)>& prepare, int n, double allowed = 20.0)
{
    std::function<void()> small = prepare(n);
    std::function<void()> large = prepare(8 * n);
    double ratio = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const double ts = BestOf(5, small);
        const double tl = BestOf(3, large);
        ratio = tl / std::max(ts, 1e-6);
        if (ratio <= allowed) return;
        if (ratio > 5 * allowed) break;  // beyond what a square law gives: no need to look again
    }
    ADD_FAILURE() << "reading 8 times the input took " << ratio << " times as long (allowed " << allowed << ")";
}

} // namespace scaling
