#pragma once
// Allocation inside the spectrum-record library.
//
// Every block the library allocates (comments, sample arrays, the sort's scratch array) is taken
// through these two pointers, which default to std::malloc and std::realloc; blocks are always
// released with std::free. Tests point them elsewhere to make a chosen allocation fail and check
// that a failed copy, sort or import leaves its record as it was. Not for use by the program.

#include <cstddef>

namespace lmvn_detail {

extern void* (*allocate)(std::size_t bytes);
extern void* (*reallocate)(void* block, std::size_t bytes);

}  // namespace lmvn_detail
