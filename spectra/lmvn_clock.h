#pragma once
// The clock of the spectrum-record library.
//
// The time stamp `lmvn_init` gives a record is read through this pointer, which defaults to the
// system's calendar clock. Tests point it at a clock of their own: the system clock may be set
// back at any moment, so a stamp checked against two readings of it is not known to lie between
// them. Not for use by the program.

#include <ctime>

namespace lmvn_detail {

extern std::time_t (*now)();

}  // namespace lmvn_detail
