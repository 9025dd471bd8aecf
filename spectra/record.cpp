// The spectrum record: life cycle, validity, sample access and display units.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lmvn.h"
#include "lmvn_alloc.h"
#include "lmvn_clock.h"

namespace lmvn_detail {
// These are non-const function pointers, so allocation and the clock can be replaced at run time;
// CopyDoubles and CopyText allocate through allocate, and lmvn_init reads the time through now.
void* (*allocate)(std::size_t bytes) = std::malloc;
void* (*reallocate)(void* block, std::size_t bytes) = std::realloc;
std::time_t (*now)() = [] { return std::time(nullptr); };
}  // namespace lmvn_detail

namespace {

double* CopyDoubles(const double* src, int n) {
  auto* dst = static_cast<double*>(lmvn_detail::allocate(sizeof(double) * static_cast<std::size_t>(n)));
  if (dst) std::memcpy(dst, src, sizeof(double) * static_cast<std::size_t>(n));
  return dst;
}

char* CopyText(const char* src) {
  const std::size_t len = std::strlen(src) + 1;
  auto* dst = static_cast<char*>(lmvn_detail::allocate(len));
  if (dst) std::memcpy(dst, src, len);
  return dst;
}

// Releases what a destination owns before it takes new contents. Only a well-formed record is
// touched: its pointers are known to be its own or null. An empty record may still own a comment.
void ReleaseOwned(lmvn_data* rec) {
  if (lmvn_isvalid(rec)) lmvn_free(rec, 1);
}

}  // namespace

// Every record gets the same time stamp from a single call to now, and a linear axis with step 1
// and offset 0. With zero samples and a null y, such a record passes lmvn_isvalid. Pointers
// already in the records are overwritten, not released.
void lmvn_init(lmvn_data* records, int count) {
  if (!records || count <= 0) return;
  const std::time_t now = lmvn_detail::now();
  for (int k = 0; k < count; ++k) {
    lmvn_data& r = records[k];
    r.struct_size = LMVN_DATA_SIZE;
    r.reserved = 1;
    r.name = LMVN_NONAME;
    r.comment = nullptr;
    r.time_stamp = now;
    r.x_type = LMVN_DOMAIN_FREQUENCY;
    r.x_mode = LMVN_XMODE_LINEAR;
    r.n_samples = 0;
    r.y = nullptr;
    r.x_scale.c.a = 1.0;
    r.x_scale.c.b = 0.0;
  }
}

// After freeing, each record has zero samples and null buffers, so a valid record stays valid and
// empty. x_mode is kept. The x table is freed only in table mode, because in linear mode x_scale
// holds coefficients, not a pointer. The name is not freed.
void lmvn_free(lmvn_data* records, int count) {
  if (!records || count <= 0) return;
  for (int k = 0; k < count; ++k) {
    lmvn_data& r = records[k];
    r.n_samples = 0;
    std::free(r.comment);
    r.comment = nullptr;
    std::free(r.y);
    r.y = nullptr;
    if (r.x_mode == LMVN_XMODE_TABLE) {
      std::free(r.x_scale.x);
      r.x_scale.x = nullptr;
    }
  }
}

// Every new buffer is made before dst is touched. If any allocation fails, the buffers already
// made are freed, 0 is returned and dst keeps its old contents. A source without data copies only
// its comment.
int lmvn_copy(lmvn_data* dst, const lmvn_data* src) {
  if (!dst || !src) return 0;
  const bool has_data = lmvn_hasdata(src);
  const bool table = src->x_mode == LMVN_XMODE_TABLE;
  char* comment = nullptr;
  double* y = nullptr;
  double* x = nullptr;
  if (src->comment && !(comment = CopyText(src->comment))) return 0;
  if (has_data) {
    y = CopyDoubles(src->y, src->n_samples);
    if (y && table) x = CopyDoubles(src->x_scale.x, src->n_samples);
    if (!y || (table && !x)) {
      std::free(comment);
      std::free(y);
      return 0;
    }
  }
  // src and dst may be the same record: keep its fields before its contents are released.
  lmvn_data copy = *src;
  ReleaseOwned(dst);
  copy.comment = comment;
  copy.y = y;
  if (table) copy.x_scale.x = x;
  *dst = copy;
  return 1;
}

// Ownership passes by shallow copy: dst takes src's pointers, and src is left with zero samples
// and null buffers, so those blocks are freed only through dst. Moving a record onto itself
// changes nothing and returns 1.
int lmvn_move(lmvn_data* dst, lmvn_data* src) {
  if (!dst || !src) return 0;
  if (dst == src) return 1;
  ReleaseOwned(dst);
  *dst = *src;
  src->comment = nullptr;
  src->n_samples = 0;
  src->y = nullptr;
  if (src->x_mode == LMVN_XMODE_TABLE) src->x_scale.x = nullptr;
  return 1;
}

// A record is valid when struct_size is at least LMVN_DATA_SIZE, it has a name, its domain is
// frequency or wavelength, and its axis is linear with a nonzero step or is a table. A negative
// sample count fails both final tests.
int lmvn_isvalid(const lmvn_data* r) {
  if (!r) return 0;
  if (r->struct_size < LMVN_DATA_SIZE || !r->name) return 0;
  if (r->x_type != LMVN_DOMAIN_FREQUENCY && r->x_type != LMVN_DOMAIN_WAVELENGTH) return 0;
  if (r->x_mode == LMVN_XMODE_LINEAR) {
    if (r->x_scale.c.a == 0.0) return 0;
  } else if (r->x_mode != LMVN_XMODE_TABLE) {
    return 0;
  }
  if (r->n_samples > 0) return r->y && (r->x_mode != LMVN_XMODE_TABLE || r->x_scale.x) ? 1 : 0;
  return r->n_samples == 0 && !r->y ? 1 : 0;
}

int lmvn_hasdata(const lmvn_data* r) { return lmvn_isvalid(r) && r->n_samples != 0 ? 1 : 0; }

// Returns 1 for ascending, -1 for descending, and 0 for no data or for a table that changes
// direction. A zero step counts as descending: x = {1, 2, 2} starts at +1, meets -1 and gives 0,
// while {3, 3, 3} gives -1.
int lmvn_direction(const lmvn_data* r) {
  if (!lmvn_hasdata(r)) return 0;
  if (r->n_samples == 1) return 1;
  if (r->x_mode == LMVN_XMODE_LINEAR) return r->x_scale.c.a > 0 ? 1 : -1;
  const double* x = r->x_scale.x;
  const int dir = x[1] - x[0] > 0 ? 1 : -1;
  for (int i = 2; i < r->n_samples; ++i) {
    if ((x[i] - x[i - 1] > 0 ? 1 : -1) != dir) return 0;
  }
  return dir;
}

// This is stricter than lmvn_direction: a table must also have no neighbours that
// lmvn_nearly_equal calls equal. So {1, 1 + 2^-52, 2} is refused. A linear axis with a positive
// step always passes.
int lmvn_isascending(const lmvn_data* r) {
  if (lmvn_direction(r) != 1) return 0;
  if (r->x_mode == LMVN_XMODE_TABLE) {
    const double* x = r->x_scale.x;
    for (int i = 1; i < r->n_samples; ++i) {
      if (lmvn_nearly_equal(x[i - 1], x[i])) return 0;
    }
  }
  return 1;
}

int lmvn_nearly_equal(double a, double b) {
  // Equal values first: the relative test divides by a + b, which is 0 for a = b = 0.
  if (a == b) return 1;
  // The test is |2(a - b) / (a + b)| < 5e-16. For a = 1 and b = 1 + 2^-52 it is about 2.2e-16, so
  // the values count as equal. For a = -b with a nonzero, the quotient is infinite and the result
  // is 0.
  return std::fabs(2.0 * (a - b) / (a + b)) < 5e-16 ? 1 : 0;
}

double lmvn_x_raw(const lmvn_data* r, int i) {
  if (r->x_mode == LMVN_XMODE_LINEAR) return r->x_scale.c.a * i + r->x_scale.c.b;
  if (r->x_mode == LMVN_XMODE_TABLE) return r->x_scale.x[i];
  return 0.0;
}

// An out-of-range index or a record without data gives 0. Any requested domain other than the
// record's own is reached by dividing LMVN_SPEED_OF_LIGHT by the raw value.
double lmvn_getx(const lmvn_data* r, int domain, int i) {
  if (!lmvn_hasdata(r) || i < 0 || i >= r->n_samples) return 0.0;
  const double x = lmvn_x_raw(r, i);
  return domain == r->x_type ? x : LMVN_SPEED_OF_LIGHT / x;
}

// Unlike lmvn_getx, an out-of-range index is clamped: -3 reads y[0], and n_samples + 5 reads the
// last sample.
double lmvn_gety(const lmvn_data* r, int i) {
  if (!lmvn_hasdata(r)) return 0.0;
  if (i < 0) i = 0;
  if (i >= r->n_samples) i = r->n_samples - 1;
  return r->y[i];
}

// Unit conversions. A quotient can only become too small and a product too large, so each
// result is checked against the bound that can be crossed.
namespace {

constexpr double kTiny = 1e-100;
constexpr double kHuge = 1e100;

// Rejects a null pointer, any value below kTiny and any unit outside 0 to 3. Values below kTiny
// include zero and negatives; NaN is rejected too, because its comparison is false.
bool Usable(const double* v, int unit) { return v && *v >= kTiny && unit >= 0 && unit <= 3; }

int StoreQuotient(double* v, double numerator) {
  *v = numerator / *v;
  return *v > kTiny ? 1 : 0;
}

int StoreProduct(double* v, double factor, bool check_small) {
  *v = *v * factor;
  return check_small ? (*v > kTiny ? 1 : 0) : (*v < kHuge ? 1 : 0);
}

}  // namespace

int lmvn_hz_to_units(double* v, int unit) {
  if (!Usable(v, unit)) return 0;
  switch (unit) {
    case LMVN_UNIT_THZ: return StoreProduct(v, LMVN_UNIT_INVERSE_SCALE[LMVN_UNIT_THZ], true);
    case LMVN_UNIT_CM1: return StoreProduct(v, LMVN_UNIT_INVERSE_SCALE[LMVN_UNIT_CM1], true);
    case LMVN_UNIT_NM: return StoreQuotient(v, 2.99792458e17);
    default: return StoreQuotient(v, 2.99792458e14);
  }
}

int lmvn_units_to_hz(double* v, int unit) {
  if (!Usable(v, unit)) return 0;
  switch (unit) {
    case LMVN_UNIT_THZ: return StoreProduct(v, LMVN_UNIT_SCALE[LMVN_UNIT_THZ], false);
    case LMVN_UNIT_CM1: return StoreProduct(v, LMVN_UNIT_SCALE[LMVN_UNIT_CM1], false);
    case LMVN_UNIT_NM: return StoreQuotient(v, 2.99792458e17);
    default: return StoreQuotient(v, 2.99792458e14);
  }
}

// From metres, the two wavelength units are products, while THz and cm-1 are quotients. For cm-1,
// 0.01 m gives 1 / (100 · 0.01) = 1.
int lmvn_m_to_units(double* v, int unit) {
  if (!Usable(v, unit)) return 0;
  switch (unit) {
    case LMVN_UNIT_THZ: return StoreQuotient(v, 0.000299792458);
    case LMVN_UNIT_CM1: *v = 1.0 / (100.0 * *v); return *v > kTiny ? 1 : 0;
    case LMVN_UNIT_NM: return StoreProduct(v, LMVN_UNIT_INVERSE_SCALE[LMVN_UNIT_NM], false);
    default: return StoreProduct(v, LMVN_UNIT_INVERSE_SCALE[LMVN_UNIT_MICROMETRE], false);
  }
}

// Applying v → k / v twice gives back v, so the THz and cm-1 cases repeat the formulas of
// lmvn_m_to_units. Only the wavelength units switch to LMVN_UNIT_SCALE.
int lmvn_units_to_m(double* v, int unit) {
  if (!Usable(v, unit)) return 0;
  switch (unit) {
    case LMVN_UNIT_THZ: return StoreQuotient(v, 0.000299792458);
    case LMVN_UNIT_CM1: *v = 1.0 / (100.0 * *v); return *v > kTiny ? 1 : 0;
    case LMVN_UNIT_NM: return StoreProduct(v, LMVN_UNIT_SCALE[LMVN_UNIT_NM], true);
    default: return StoreProduct(v, LMVN_UNIT_SCALE[LMVN_UNIT_MICROMETRE], true);
  }
}

const char* lmvn_unit_name(int unit) {
  switch (unit) {
    case LMVN_UNIT_THZ: return "THz";
    case LMVN_UNIT_CM1: return "cm-1";
    case LMVN_UNIT_NM: return "nm";
    case LMVN_UNIT_MICROMETRE: return "\xC2\xB5";  // the micro sign, one character in UTF-8
    case LMVN_UNIT_PIXELS: return "pixels";
    default: return "?";
  }
}

// Takes a unit, not a domain, and names the domain that unit belongs to; pixels count as raw.
const char* lmvn_domain_name(int unit) {
  switch (unit) {
    case LMVN_UNIT_THZ:
    case LMVN_UNIT_CM1: return "Frequency";
    case LMVN_UNIT_NM:
    case LMVN_UNIT_MICROMETRE: return "Wavelength";
    case LMVN_UNIT_PIXELS: return "Raw";
    default: return "?";
  }
}
