#pragma once
// Checks that a reader's time grows no faster than its input: the same structure at n and at 8n
// must take at most about 8 times as long. A quadratic reader takes 64 times as long there, so a
// generous allowance still tells the two apart, while the best of several runs, repeated once
// when the machine was busy, keeps a loaded machine from failing a linear reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>

namespace scaling {

// Seconds of the fastest of `runs` calls of `work`.
inline double BestOf(int runs, const std::function<void()>& work)
{
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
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
