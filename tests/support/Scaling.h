#pragma once
// Checks that a reader's work grows no faster than its input: the same structure is read at n and
// at 8n, and reading 8n may cost at most about 8 times as much. A quadratic reader costs 64 times
// as much there. The cost is counted, never timed: the lines a profile went through, the bytes a
// reader allocated, the text a document laid out. A count is the same on every machine and under
// any load, so the check neither fails a linear reader on a busy machine nor lets a quadratic one
// pass on a fast one. How long reading takes is measured by the benchmarks (bench/).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace scaling {

// `cost(n)` builds an input of size n, reads it and answers what reading cost, in `unit`. Fails
// when reading 8n costs more than `allowed` times as much as reading n (8 for a linear reader, a
// little more for one that sorts, 64 for a quadratic one).
inline void ExpectLinear(const std::function<double(int n)>& cost, int n, const std::string& unit,
                         double allowed = 12.0)
{
    const double small = cost(n);
    const double large = cost(8 * n);
    ASSERT_GT(small, 0) << "reading " << n << " items cost no " << unit << ": nothing was counted";
    EXPECT_LE(large, allowed * small) << "reading " << 8 * n << " items cost " << large << " " << unit
                                      << ", " << large / small << " times the " << small << " of reading " << n
                                      << " (allowed " << allowed << ")";
}

// The heap a piece of work used on the calling thread: the allocations it made (a reallocation
// counts as one) and the bytes it asked for in all.
struct HeapUse {
    long long allocations = 0;
    long long bytes = 0;
    long long large = 0;  // the allocations of at least the size HeapUseOf was given
    // The most the work's allocations held at once (less what it freed of them or of others').
    long long peak = 0;
};

// What `work` allocated on this thread. It runs once before it is counted, so that what a first
// call sets up once (a cache, a table) is not counted as reading. Defined in HeapUse.cpp, which a
// suite that counts links in (the target morva_heap_use).
HeapUse HeapUseOf(const std::function<void()>& work, std::size_t largeFrom = SIZE_MAX);

// `prepare(n)` builds an input of size n and returns the work that reads it; only that work is
// counted. Fails when the allocations or the bytes of reading 8n grow beyond `allowed` times those
// of reading n: a reader that copies what is left of its input for every item, or grows its
// arrays by a fixed step, allocates n squared bytes.
inline void ExpectLinearHeapUse(const std::function<std::function<void()>(int n)>& prepare, int n,
                                double allowed = 12.0)
{
    const std::function<void()> small = prepare(n);
    const std::function<void()> large = prepare(8 * n);
    const HeapUse s = HeapUseOf(small), l = HeapUseOf(large);
    ExpectLinear([&](int m) { return static_cast<double>(m == n ? s.allocations : l.allocations); }, n,
                 "allocations", allowed);
    ExpectLinear([&](int m) { return static_cast<double>(m == n ? s.bytes : l.bytes); }, n, "bytes allocated",
                 allowed);
}

} // namespace scaling
