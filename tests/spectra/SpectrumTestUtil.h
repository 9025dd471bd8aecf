#pragma once
// Small helpers for the spectrum-record suites: records that clean up after themselves, a switch
// that makes one chosen allocation of the library fail, and a clock of the test's own.

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "lmvn.h"
#include "lmvn_alloc.h"
#include "lmvn_clock.h"

// An initialised record, released when the test ends.
struct Spectrum {
  lmvn_data r;
  Spectrum() { lmvn_init(&r, 1); }
  Spectrum(const Spectrum&) = delete;
  Spectrum& operator=(const Spectrum&) = delete;
  ~Spectrum() { lmvn_free(&r, 1); }
  lmvn_data* operator->() { return &r; }
  lmvn_data* get() { return &r; }
};

inline double* MallocCopy(const std::vector<double>& v) {
  auto* p = static_cast<double*>(std::malloc(sizeof(double) * (v.empty() ? 1 : v.size())));
  if (!v.empty()) std::memcpy(p, v.data(), sizeof(double) * v.size());
  return p;
}

inline char* MallocText(const char* text) {
  auto* p = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(p, text);
  return p;
}

// Gives r (initialised, empty) a table axis in `domain`.
inline void SetTable(lmvn_data* r, const std::vector<double>& x, const std::vector<double>& y, int domain = 0) {
  lmvn_free(r, 1);
  r->x_type = domain;
  r->x_mode = LMVN_XMODE_TABLE;
  r->n_samples = static_cast<int>(y.size());
  r->y = MallocCopy(y);
  r->x_scale.x = MallocCopy(x);
}

// Gives r (initialised, empty) a linear axis x(i) = a*i + b in `domain`.
inline void SetLinear(lmvn_data* r, double a, double b, const std::vector<double>& y, int domain = 0) {
  lmvn_free(r, 1);
  r->x_type = domain;
  r->x_mode = LMVN_XMODE_LINEAR;
  r->x_scale.c.a = a;
  r->x_scale.c.b = b;
  r->n_samples = static_cast<int>(y.size());
  r->y = MallocCopy(y);
}

inline std::vector<double> Xs(const lmvn_data* r) {
  std::vector<double> v;
  for (int i = 0; i < r->n_samples; ++i) v.push_back(lmvn_x_raw(r, i));
  return v;
}

inline std::vector<double> Ys(const lmvn_data* r) { return std::vector<double>(r->y, r->y + r->n_samples); }

// While alive, allocation number `fail_at` (counted from 0) made by the library fails.
class FailAllocation {
 public:
  explicit FailAllocation(int fail_at) {
    fail_at_ = fail_at;
    seen_ = 0;
    lmvn_detail::allocate = &Allocate;
    lmvn_detail::reallocate = &Reallocate;
  }
  ~FailAllocation() {
    lmvn_detail::allocate = std::malloc;
    lmvn_detail::reallocate = std::realloc;
  }
  // How many allocations the library asked for so far.
  static int Seen() { return seen_; }

 private:
  static bool Fails() { return seen_++ == fail_at_; }
  static void* Allocate(std::size_t n) { return Fails() ? nullptr : std::malloc(n); }
  static void* Reallocate(void* p, std::size_t n) { return Fails() ? nullptr : std::realloc(p, n); }
  static inline int fail_at_ = -1;
  static inline int seen_ = 0;
};

// While alive, the library's clock shows `at`.
class ClockAt {
 public:
  explicit ClockAt(std::time_t at) {
    at_ = at;
    lmvn_detail::now = [] { return at_; };
  }
  ~ClockAt() { lmvn_detail::now = previous_; }
  ClockAt(const ClockAt&) = delete;
  ClockAt& operator=(const ClockAt&) = delete;

 private:
  static inline std::time_t at_ = 0;
  std::time_t (*previous_)() = lmvn_detail::now;
};
