/*
 * Exercises the lmvn spectrum-record C API: initialisation, validity rules, release, deep copy and
 * move, axis direction, near-equality, sample lookup, unit conversion and unit names. Each test
 * builds records through the Spectrum wrapper, which initialises on construction and frees on
 * destruction, and fills them with SetTable or SetLinear, which release the old contents first. A
 * record owns its y, table x and comment buffers but only points at its name. FailAllocation and
 * ClockAt swap library hooks for the lifetime of a scope, so their blocks close before the checks
 * and destructors that need normal allocation and the real clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "SpectrumTestUtil.h"

namespace {

TEST(SpectrumRecord, InitGivesAValidEmptyLinearRecord) {
  lmvn_data recs[3];
  // Filling with 0x5A bytes means every field checked below must have been written by lmvn_init
  // rather than happening to be zero.
  std::memset(recs, 0x5A, sizeof recs);
  {
    // The block ends before the checks, so the previous clock is restored for the real-clock test
    // further down.
    const ClockAt clock(1234567890);
    lmvn_init(recs, 3);
  }
  for (const lmvn_data& r : recs) {
    // 56 is accepted as valid here, while ValidityRules shows 55 is rejected and 64 accepted, so
    // struct_size acts as a minimum.
    EXPECT_EQ(r.struct_size, 56);
    EXPECT_EQ(r.reserved, 1);
    EXPECT_STREQ(r.name, "Noname");
    // Compares pointers, not text: every record points at the same name storage, which lmvn_free
    // and lmvn_copy never duplicate or release.
    EXPECT_EQ(r.name, recs[0].name);  // one shared constant
    EXPECT_EQ(r.comment, nullptr);
    EXPECT_EQ(r.time_stamp, 1234567890);  // the time of the library's clock
    EXPECT_EQ(r.x_type, 0);
    EXPECT_EQ(r.x_mode, 0);
    EXPECT_EQ(r.n_samples, 0);
    EXPECT_EQ(r.y, nullptr);
    EXPECT_EQ(r.x_scale.c.a, 1.0);
    EXPECT_EQ(r.x_scale.c.b, 0.0);
    // A fresh linear record is valid but has no data, and with zero samples it reports neither
    // direction nor ascending.
    EXPECT_EQ(lmvn_isvalid(&r), 1);
    EXPECT_EQ(lmvn_hasdata(&r), 0);
    EXPECT_EQ(lmvn_direction(&r), 0);
    EXPECT_EQ(lmvn_isascending(&r), 0);
  }
  // The library's own clock is the system's: a record made while the system clock showed one
  // second before and after carries that second. A second that ends meanwhile, or a clock set
  // back, is read again.
  lmvn_data now;
  std::time_t before = 0, after = 0;
  do {
    before = std::time(nullptr);
    lmvn_init(&now, 1);
    after = std::time(nullptr);
  } while (before != after);
  EXPECT_EQ(now.time_stamp, before);
  // Null pointers and empty counts are ignored.
  lmvn_init(nullptr, 1);
  lmvn_init(recs, 0);
  lmvn_free(nullptr, 1);
  lmvn_free(recs, -1);
}

// One mutation applied to a valid three-sample table; valid is expected from both lmvn_isvalid and
// lmvn_hasdata, because a valid record with samples also has data.
struct ValidityCase {
  const char* what;
  std::function<void(lmvn_data*)> change;
  int valid;
};

TEST(SpectrumRecord, ValidityRules) {
  // "samples without y" and "zero count with y" together show that y must be non-null exactly when
  // n_samples is positive.
  const ValidityCase cases[] = {
      {"untouched table with data", [](lmvn_data*) {}, 1},
      {"larger struct size", [](lmvn_data* r) { r->struct_size = 64; }, 1},
      {"smaller struct size", [](lmvn_data* r) { r->struct_size = 55; }, 0},
      {"no name", [](lmvn_data* r) { r->name = nullptr; }, 0},
      {"domain 2", [](lmvn_data* r) { r->x_type = 2; }, 0},
      {"domain -1", [](lmvn_data* r) { r->x_type = -1; }, 0},
      {"mode 2", [](lmvn_data* r) { r->x_mode = 2; }, 0},
      {"table without x", [](lmvn_data* r) { std::free(r->x_scale.x); r->x_scale.x = nullptr; }, 0},
      {"samples without y", [](lmvn_data* r) { std::free(r->y); r->y = nullptr; }, 0},
      {"negative count", [](lmvn_data* r) { r->n_samples = -1; }, 0},
      {"zero count with y", [](lmvn_data* r) { r->n_samples = 0; }, 0},
  };
  for (const auto& c : cases) {
    Spectrum s;
    // Every case starts from the same fresh table in domain 0, so only the one change differs.
    SetTable(s.get(), {1, 2, 3}, {4, 5, 6});
    c.change(s.get());
    EXPECT_EQ(lmvn_isvalid(s.get()), c.valid) << c.what;
    EXPECT_EQ(lmvn_hasdata(s.get()), c.valid) << c.what;
    // Free what the record really owns, whatever the change made of it.
    std::free(s->y);
    std::free(s->x_scale.x);
    s->y = nullptr;
    s->x_scale.x = nullptr;
    s->n_samples = 0;
    s->x_mode = LMVN_XMODE_TABLE;
  }
  Spectrum lin;
  // lin comes straight from init, so the zero step is the only fault; it makes the record invalid
  // even without samples.
  lin->x_scale.c.a = 0.0;
  EXPECT_EQ(lmvn_isvalid(lin.get()), 0) << "linear step 0";
  EXPECT_EQ(lmvn_isvalid(nullptr), 0);
  EXPECT_EQ(lmvn_hasdata(nullptr), 0);
}

TEST(SpectrumRecord, FreeKeepsIdentityAndLinearAxis) {
  Spectrum lin;
  SetLinear(lin.get(), -2.5, 7.0, {1, 2, 3}, 1);
  lin->comment = MallocText("note");
  lin->time_stamp = 1234;
  // Releases y and comment only: name, time stamp, domain and the linear coefficients survive, so
  // the record stays valid without data.
  lmvn_free(lin.get(), 1);
  EXPECT_EQ(lin->n_samples, 0);
  EXPECT_EQ(lin->y, nullptr);
  EXPECT_EQ(lin->comment, nullptr);
  EXPECT_EQ(lin->x_scale.c.a, -2.5);
  EXPECT_EQ(lin->x_scale.c.b, 7.0);
  EXPECT_EQ(lin->x_type, 1);
  EXPECT_EQ(lin->time_stamp, 1234);
  EXPECT_STREQ(lin->name, "Noname");
  EXPECT_EQ(lmvn_isvalid(lin.get()), 1);
  EXPECT_EQ(lmvn_hasdata(lin.get()), 0);

  Spectrum tab;
  SetTable(tab.get(), {1, 2}, {3, 4});
  // For a table, x is released and nulled but the mode stays table; an empty table with null x is
  // valid, unlike one with samples.
  lmvn_free(tab.get(), 1);
  EXPECT_EQ(tab->x_mode, LMVN_XMODE_TABLE);
  EXPECT_EQ(tab->x_scale.x, nullptr);
  EXPECT_EQ(lmvn_isvalid(tab.get()), 1);
}

TEST(SpectrumRecord, CopyIsDeepAndSharesTheName) {
  // Static storage lets the pointer comparison below prove that lmvn_copy shares the name instead
  // of duplicating it.
  static const char kName[] = "Reference";
  Spectrum src, dst;
  SetTable(src.get(), {1, 2, 3}, {4, 5, 6}, 1);
  src->name = kName;
  src->comment = MallocText("lamp");
  src->time_stamp = 99;
  src->reserved = 7;
  SetLinear(dst.get(), 1, 0, {9, 9});
  dst->comment = MallocText("old");

  ASSERT_EQ(lmvn_copy(dst.get(), src.get()), 1);
  EXPECT_EQ(dst->name, kName);
  EXPECT_STREQ(dst->comment, "lamp");
  EXPECT_NE(dst->comment, src->comment);
  EXPECT_NE(dst->y, src->y);
  EXPECT_NE(dst->x_scale.x, src->x_scale.x);
  EXPECT_EQ(dst->time_stamp, 99);
  EXPECT_EQ(dst->reserved, 7);
  EXPECT_EQ(dst->x_type, 1);
  EXPECT_EQ(Xs(dst.get()), (std::vector<double>{1, 2, 3}));
  // Overwriting the source after the copy shows dst holds its own y and x arrays.
  src->y[0] = -1;
  src->x_scale.x[0] = -1;
  EXPECT_EQ(Ys(dst.get()), (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(dst->x_scale.x[0], 1);

  // Copying onto itself keeps the contents.
  ASSERT_EQ(lmvn_copy(dst.get(), dst.get()), 1);
  EXPECT_STREQ(dst->comment, "lamp");
  EXPECT_EQ(Ys(dst.get()), (std::vector<double>{4, 5, 6}));

  EXPECT_EQ(lmvn_copy(nullptr, src.get()), 0);
  EXPECT_EQ(lmvn_copy(dst.get(), nullptr), 0);
}

TEST(SpectrumRecord, CopyAndMoveReleaseTheCommentOfAnEmptyDestination) {
  // The destination has no samples but owns a comment: the leak checker fails the run if it is lost.
  Spectrum src, dst1, dst2;
  SetLinear(src.get(), 1, 0, {1, 2});
  dst1->comment = MallocText("forgotten?");
  dst2->comment = MallocText("forgotten?");
  ASSERT_EQ(lmvn_copy(dst1.get(), src.get()), 1);
  EXPECT_EQ(dst1->comment, nullptr);
  ASSERT_EQ(lmvn_move(dst2.get(), src.get()), 1);
  EXPECT_EQ(dst2->comment, nullptr);
}

TEST(SpectrumRecord, FailedCopyLeavesTheDestinationAsItWas) {
  // Three allocations: comment, y, x. Whichever fails, nothing changes and nothing leaks.
  for (int fail_at = 0; fail_at < 3; ++fail_at) {
    Spectrum src, dst;
    SetTable(src.get(), {1, 2, 3}, {4, 5, 6});
    src->comment = MallocText("new");
    // dst differs from src in mode, step, offset, domain and length, so any partial overwrite
    // would show in the checks.
    SetLinear(dst.get(), 0.5, 2.0, {7, 8}, 1);
    dst->comment = MallocText("old");
    const double* old_y = dst->y;
    {
      // The scope ends before the checks and before the Spectrum destructors free anything.
      FailAllocation fail(fail_at);
      EXPECT_EQ(lmvn_copy(dst.get(), src.get()), 0) << fail_at;
    }
    EXPECT_STREQ(dst->comment, "old");
    EXPECT_EQ(dst->y, old_y);
    EXPECT_EQ(Ys(dst.get()), (std::vector<double>{7, 8}));
    EXPECT_EQ(dst->x_mode, LMVN_XMODE_LINEAR);
    EXPECT_EQ(dst->x_scale.c.a, 0.5);
    EXPECT_EQ(dst->x_scale.c.b, 2.0);
    EXPECT_EQ(dst->x_type, 1);
  }
}

TEST(SpectrumRecord, MoveHandsOverContents) {
  Spectrum src, dst;
  SetTable(src.get(), {1, 2}, {3, 4}, 1);
  src->comment = MallocText("c");
  src->name = "Signal";
  double* y = src->y;
  double* x = src->x_scale.x;
  SetLinear(dst.get(), 1, 0, {5, 6, 7});
  ASSERT_EQ(lmvn_move(dst.get(), src.get()), 1);
  // The same buffers arrive in dst: move hands over pointers without copying the data.
  EXPECT_EQ(dst->y, y);
  EXPECT_EQ(dst->x_scale.x, x);
  EXPECT_STREQ(dst->comment, "c");
  EXPECT_STREQ(dst->name, "Signal");
  EXPECT_EQ(dst->n_samples, 2);
  // The source keeps its name, domain and mode, and nothing else.
  EXPECT_STREQ(src->name, "Signal");
  EXPECT_EQ(src->x_type, 1);
  EXPECT_EQ(src->x_mode, LMVN_XMODE_TABLE);
  EXPECT_EQ(src->n_samples, 0);
  EXPECT_EQ(src->y, nullptr);
  EXPECT_EQ(src->x_scale.x, nullptr);
  EXPECT_EQ(src->comment, nullptr);
  // An emptied table with null x is valid, as in FreeKeepsIdentityAndLinearAxis.
  EXPECT_EQ(lmvn_isvalid(src.get()), 1);

  // Moving a record onto itself succeeds and keeps its samples.
  EXPECT_EQ(lmvn_move(dst.get(), dst.get()), 1);
  EXPECT_EQ(dst->n_samples, 2);
  EXPECT_EQ(lmvn_move(nullptr, src.get()), 0);
  EXPECT_EQ(lmvn_move(dst.get(), nullptr), 0);
}

// direction is 1 for strictly increasing x, -1 when no step increases, 0 for a mix; ascending is
// checked separately.
struct DirectionCase {
  std::vector<double> x;
  int direction;
  int ascending;
};

TEST(SpectrumRecord, DirectionOfTables) {
  const double one_up = std::nextafter(1.0, 2.0);
  const DirectionCase cases[] = {
      {{1, 2, 3}, 1, 1},
      {{3, 2, 1}, -1, 0},
      {{1, 2, 2, 3}, 0, 0},  // the equal pair counts as descending
      {{3, 2, 2, 1}, -1, 0},
      {{1, 1}, -1, 0},
      {{1, 3, 2}, 0, 0},
      {{3, 1, 2}, 0, 0},
      {{5}, 1, 1},
      {{1, one_up, 2}, 1, 0},  // ascends, but two neighbours are the same to double precision
  };
  for (const auto& c : cases) {
    Spectrum s;
    // All y are 1.0 so only x affects the result, and both arrays get the same length.
    SetTable(s.get(), c.x, std::vector<double>(c.x.size(), 1.0));
    EXPECT_EQ(lmvn_direction(s.get()), c.direction) << ::testing::PrintToString(c.x);
    EXPECT_EQ(lmvn_isascending(s.get()), c.ascending) << ::testing::PrintToString(c.x);
  }
}

TEST(SpectrumRecord, DirectionOfLinearAxes) {
  Spectrum s;
  // On a linear axis the sign of the step a gives the direction: a = 2 ascends, a = -2 descends.
  SetLinear(s.get(), 2.0, -1.0, {1, 2, 3});
  EXPECT_EQ(lmvn_direction(s.get()), 1);
  EXPECT_EQ(lmvn_isascending(s.get()), 1);
  s->x_scale.c.a = -2.0;
  EXPECT_EQ(lmvn_direction(s.get()), -1);
  EXPECT_EQ(lmvn_isascending(s.get()), 0);
  SetLinear(s.get(), -2.0, 0.0, {1});
  EXPECT_EQ(lmvn_direction(s.get()), 1);  // one sample always ascends
  EXPECT_EQ(lmvn_isascending(s.get()), 1);
  EXPECT_EQ(lmvn_direction(nullptr), 0);
}

TEST(SpectrumRecord, NearlyEqual) {
  struct {
    double a, b;
    int equal;
  } cases[] = {
      {0, 0, 1},        {1, 1, 1},           {-3, -3, 1},         {1, 1 + 2.2e-16, 1},
      {1, 1 + 1e-15, 0}, {1e300, 1e300, 1},  {1, -1, 0},          {0, 1e-300, 0},
      {INFINITY, INFINITY, 1}, {NAN, NAN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(lmvn_nearly_equal(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(SpectrumRecord, SampleAccess) {
  Spectrum s;
  // Sample i sits at b + a*i: i = 2 gives 3e14 + 2e12 = 3.02e14.
  SetLinear(s.get(), 1e12, 3e14, {10, 20, 30});  // frequency, 300 ... 302 THz
  EXPECT_EQ(lmvn_x_raw(s.get(), 2), 3.02e14);
  // The second argument selects the domain: 0 returns frequency in Hz, 1 returns wavelength in
  // metres as 299792458 / x.
  EXPECT_EQ(lmvn_getx(s.get(), 0, 1), 3.01e14);
  EXPECT_DOUBLE_EQ(lmvn_getx(s.get(), 1, 0), 299792458.0 / 3e14);
  // lmvn_getx returns 0 for indices outside 0..n_samples-1, whereas lmvn_gety below clamps them to
  // the first and last sample.
  EXPECT_EQ(lmvn_getx(s.get(), 0, 3), 0.0);
  EXPECT_EQ(lmvn_getx(s.get(), 0, -1), 0.0);
  EXPECT_EQ(lmvn_gety(s.get(), -5), 10);
  EXPECT_EQ(lmvn_gety(s.get(), 1), 20);
  EXPECT_EQ(lmvn_gety(s.get(), 99), 30);

  // In domain 1 the raw x is a wavelength in metres; asking for domain 0 converts it to 299792458
  // / 8e-7 Hz.
  SetTable(s.get(), {8e-7, 9e-7}, {1, 2}, 1);
  EXPECT_EQ(lmvn_x_raw(s.get(), 1), 9e-7);
  EXPECT_EQ(lmvn_getx(s.get(), 1, 0), 8e-7);
  EXPECT_DOUBLE_EQ(lmvn_getx(s.get(), 0, 0), 299792458.0 / 8e-7);

  Spectrum empty;
  EXPECT_EQ(lmvn_getx(empty.get(), 0, 0), 0.0);
  EXPECT_EQ(lmvn_gety(empty.get(), 0), 0.0);
  EXPECT_EQ(lmvn_gety(nullptr, 0), 0.0);
}

using Conversion = int (*)(double*, int);

// fn converts *in place in the given unit; out is the value left behind and ok the return value.
struct ConversionCase {
  const char* name;
  Conversion fn;
  int unit;
  double in;
  double out;  // expected value afterwards
  int ok;
};

TEST(SpectrumRecord, UnitConversions) {
  const ConversionCase cases[] = {
      {"um to Hz", lmvn_units_to_hz, 3, 1.0, 2.99792458e14, 1},
      {"Hz to um", lmvn_hz_to_units, 3, 2.99792458e14, 1.0, 1},
      {"THz to Hz", lmvn_units_to_hz, 0, 375.0, 3.75e14, 1},
      {"Hz to THz", lmvn_hz_to_units, 0, 3.75e14, 375.0, 1},
      {"Hz to nm", lmvn_hz_to_units, 2, 3.75e14, 2.99792458e17 / 3.75e14, 1},
      {"nm to Hz", lmvn_units_to_hz, 2, 800.0, 2.99792458e17 / 800.0, 1},
      {"cm-1 to Hz", lmvn_units_to_hz, 1, 12500.0, 12500.0 * 2.99792458e10, 1},
      {"Hz to cm-1", lmvn_hz_to_units, 1, 2.99792458e10, 2.99792458e10 * 3.33564095198152e-11, 1},
      {"m to nm", lmvn_m_to_units, 2, 8e-7, 8e-7 * 1e9, 1},
      {"m to um", lmvn_m_to_units, 3, 8e-7, 8e-7 * 1e6, 1},
      {"m to THz", lmvn_m_to_units, 0, 8e-7, 0.000299792458 / 8e-7, 1},
      {"m to cm-1", lmvn_m_to_units, 1, 8e-7, 1 / (100 * 8e-7), 1},
      {"nm to m", lmvn_units_to_m, 2, 800.0, 800.0 * 1e-9, 1},
      {"um to m", lmvn_units_to_m, 3, 0.8, 0.8 * 1e-6, 1},
      {"THz to m", lmvn_units_to_m, 0, 375.0, 0.000299792458 / 375.0, 1},
      {"cm-1 to m", lmvn_units_to_m, 1, 12500.0, 1 / (100 * 12500.0), 1},
      // Refused values stay as they were.
      {"zero Hz", lmvn_hz_to_units, 0, 0.0, 0.0, 0},
      {"zero Hz to nm", lmvn_hz_to_units, 2, 0.0, 0.0, 0},
      {"tiny", lmvn_units_to_m, 2, 1e-101, 1e-101, 0},
      {"negative", lmvn_m_to_units, 3, -1.0, -1.0, 0},
      {"pixels", lmvn_hz_to_units, 4, 5.0, 5.0, 0},
      {"pixels back", lmvn_units_to_hz, 4, 5.0, 5.0, 0},
      {"unit -1", lmvn_units_to_m, -1, 5.0, 5.0, 0},
      // Out of bounds after converting: the value is stored, the result says it is unusable.
      {"product too large", lmvn_units_to_hz, 0, 1e90, 1e102, 0},
      {"quotient too small", lmvn_hz_to_units, 2, 1e200, 2.99792458e17 / 1e200, 0},
      {"m product too large", lmvn_m_to_units, 2, 1e95, 1e104, 0},
      {"m product too small", lmvn_units_to_m, 2, 1e-95, 1e-95 * 1e-9, 0},
  };
  for (const auto& c : cases) {
    double v = c.in;
    EXPECT_EQ(c.fn(&v, c.unit), c.ok) << c.name;
    EXPECT_DOUBLE_EQ(v, c.out) << c.name;
  }
  // The micrometre round trip is exact.
  double v = 1.0;
  // EXPECT_EQ rather than EXPECT_DOUBLE_EQ: 1 µm goes to 2.99792458e14 Hz and back to exactly 1.0.
  ASSERT_EQ(lmvn_units_to_hz(&v, 3), 1);
  EXPECT_EQ(v, 2.99792458e14);
  ASSERT_EQ(lmvn_hz_to_units(&v, 3), 1);
  EXPECT_EQ(v, 1.0);
  // A null value pointer is refused with 0.
  EXPECT_EQ(lmvn_hz_to_units(nullptr, 0), 0);
}

TEST(SpectrumRecord, UnitAndDomainNames) {
  const struct {
    int unit;
    const char* name;
    const char* domain;
  } cases[] = {
      {0, "THz", "Frequency"},         {1, "cm-1", "Frequency"}, {2, "nm", "Wavelength"},
      {3, "\xC2\xB5", "Wavelength"},  {4, "pixels", "Raw"},     {5, "?", "?"},
      {-1, "?", "?"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(lmvn_unit_name(c.unit), c.name) << c.unit;
    EXPECT_STREQ(lmvn_domain_name(c.unit), c.domain) << c.unit;
  }
}

}  // namespace
