// State streams assembled byte by byte from the documented layout, as another program writes them,
// rather than by our own writer: the reader must take every field from its place, ignore the words
// that carry no meaning, and treat odd but legal values as the format defines them.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "fme_internal.h"
#include "fme_state.h"

namespace {

using enginetest::EngineTest;

// Little-endian byte builder.
struct Bytes {
  std::string s;
  Bytes& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  Bytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  Bytes& f64(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(u >> (8 * i)));
    return *this;
  }
  Bytes& raw(const std::string& t) {
    s += t;
    return *this;
  }
  // The byte sum of everything from `from` to the end, appended.
  Bytes& sum_from(std::size_t from) {
    std::uint32_t sum = 0;
    for (std::size_t i = from; i < s.size(); ++i) sum += static_cast<unsigned char>(s[i]);
    return u32(sum);
  }
};

struct StoredRecord {
  std::int32_t struct_size = 56;
  std::int32_t reserved = 1;
  std::int32_t time_stamp = 1234567890;
  std::int32_t x_type = 0;
  std::int32_t x_mode = 0;
  double a = 1e12, b = 300e12;
  std::vector<double> y;
  std::vector<double> x;      // table axis only
  std::string comment;        // without its terminating zero
  bool has_comment = false;
  std::int32_t forced_comment_length = 0;  // used instead of a comment when not 0
};

// One binary spectrum record. The words that mean nothing (name, comment and y positions, padding,
// a table's c.a and c.b, the bytes of a larger fixed part) hold arbitrary values, which the reader
// must ignore although they enter the fixed part's sum.
std::string RecordBytes(const StoredRecord& r) {
  Bytes b;
  b.u32(0xFF1E0001u);
  const std::size_t fixed = b.s.size();
  b.i32(r.struct_size).i32(r.reserved).u32(0xDEADBEEFu).u32(0x12345678u).i32(r.time_stamp);
  b.i32(r.x_type).i32(r.x_mode).i32(static_cast<std::int32_t>(r.y.size())).u32(0xCAFEF00Du).u32(0x5A5A5A5Au);
  if (r.x_mode == 1) {
    b.f64(-7.0).f64(12345.0);
  } else {
    b.f64(r.a).f64(r.b);
  }
  for (std::int32_t k = 56; k < r.struct_size; ++k) b.s.push_back(static_cast<char>(0x80 + k));
  b.sum_from(fixed);
  b.u32(0xFF1E0002u);
  if (r.forced_comment_length != 0) {
    b.i32(r.forced_comment_length);
  } else if (r.has_comment) {
    b.i32(static_cast<std::int32_t>(r.comment.size() + 1));
    const std::size_t at = b.s.size();
    b.raw(r.comment).raw(std::string(1, '\0')).sum_from(at);
  } else {
    b.i32(0);
  }
  if (!r.y.empty()) {
    std::size_t at = b.s.size();
    for (double v : r.y) b.f64(v);
    b.sum_from(at);
    if (r.x_mode == 1) {
      at = b.s.size();
      for (double v : r.x) b.f64(v);
      b.sum_from(at);
    }
  }
  return b.s;
}

int FdWith(const std::string& bytes) {
  const int fd = memfd_create("layout", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  lseek(fd, 0, SEEK_SET);
  return fd;
}

int ReadRecord(const std::string& bytes, lmvn_data* out) {
  const int fd = FdWith(bytes);
  const int r = lmvn_read(fd, out);
  close(fd);
  return r;
}

int LoadState(const std::string& bytes, int reset_first) {
  const int fd = FdWith(bytes);
  const int r = fme_load_state(fd, reset_first);
  close(fd);
  return r;
}

TEST(StoredRecord, FieldsComeFromTheirPlacesAndMeaninglessWordsAreIgnored) {
  StoredRecord table;
  table.struct_size = 64;
  table.reserved = -5;
  table.time_stamp = -100;  // before 1970: the stored int32 is signed
  table.x_type = 1;
  table.x_mode = 1;
  table.y = {1.5, -2.0, 3.25};
  table.x = {700e-9, 800e-9, 900e-9};
  table.comment = "lamp \xB5";  // bytes are kept as stored
  table.has_comment = true;
  lmvn_data rec;
  lmvn_init(&rec, 1);
  ASSERT_EQ(ReadRecord(RecordBytes(table), &rec), 1);
  EXPECT_STREQ(rec.name, "Noname");
  EXPECT_EQ(rec.reserved, -5);
  EXPECT_EQ(rec.time_stamp, -100);
  EXPECT_EQ(rec.x_type, 1);
  EXPECT_EQ(rec.x_mode, 1);
  ASSERT_EQ(rec.n_samples, 3);
  EXPECT_EQ(std::vector<double>(rec.y, rec.y + 3), table.y);
  EXPECT_EQ(std::vector<double>(rec.x_scale.x, rec.x_scale.x + 3), table.x);
  EXPECT_STREQ(rec.comment, "lamp \xB5");

  StoredRecord linear;
  linear.y = {4.0, 5.0};
  linear.a = -0.5;
  linear.b = 2.5;
  ASSERT_EQ(ReadRecord(RecordBytes(linear), &rec), 1);
  EXPECT_EQ(rec.x_mode, 0);
  EXPECT_EQ(rec.x_scale.c.a, -0.5);
  EXPECT_EQ(rec.x_scale.c.b, 2.5);
  EXPECT_EQ(rec.comment, nullptr);
  EXPECT_EQ(rec.time_stamp, 1234567890);
  lmvn_free(&rec, 1);
}

TEST(StoredRecord, ANegativeCommentLengthMeansNoComment) {
  for (std::int32_t length : {-1, -7, INT32_MIN}) {
    StoredRecord r;
    r.y = {1.0, 2.0};
    r.forced_comment_length = length;
    lmvn_data rec;
    lmvn_init(&rec, 1);
    ASSERT_EQ(ReadRecord(RecordBytes(r), &rec), 1) << length;
    EXPECT_EQ(rec.comment, nullptr);
    ASSERT_EQ(rec.n_samples, 2);
    EXPECT_EQ(rec.y[1], 2.0);
    lmvn_free(&rec, 1);
  }
}

TEST(StoredRecord, CommentLengthsAtTheTopOfTheRangeAreRefused) {
  for (std::uint32_t length : {0x7FFFFFFFu, 0x7FFFFFFEu, 0x7FFFFFFCu}) {
    StoredRecord r;
    r.y = {1.0};
    r.forced_comment_length = static_cast<std::int32_t>(length);
    lmvn_data rec;
    lmvn_init(&rec, 1);
    EXPECT_EQ(ReadRecord(RecordBytes(r), &rec), -3) << length;
    EXPECT_EQ(rec.n_samples, 0);
    lmvn_free(&rec, 1);
  }
}

TEST(StoredRecord, ADestinationThatIsNoValidRecordIsOverwrittenWithoutReleasingIt) {
  StoredRecord r;
  r.y = {1.0, 2.0};
  lmvn_data rec;
  std::memset(&rec, 0, sizeof rec);
  rec.n_samples = 5;  // never initialised: struct_size 0, the pointers are not its own
  rec.y = reinterpret_cast<double*>(std::uintptr_t{0x10});
  rec.comment = reinterpret_cast<char*>(std::uintptr_t{0x20});
  ASSERT_EQ(ReadRecord(RecordBytes(r), &rec), 1);
  EXPECT_EQ(rec.struct_size, 56);
  ASSERT_EQ(rec.n_samples, 2);
  EXPECT_EQ(rec.y[1], 2.0);
  EXPECT_EQ(rec.comment, nullptr);
  lmvn_free(&rec, 1);
}

// The 208-byte block with distinct values everywhere and arbitrary bytes in the reserved places.
std::string ParamsBlock() {
  Bytes b;
  b.f64(0.002);           // 0 change tolerance
  b.i32(1).i32(0);        // 8 assume no bias, 12 effective range method
  b.f64(0.03).f64(0.7);   // 16 cut-off, 24 overhead
  b.i32(2).u32(0xFFFFFFFFu);  // 32 centre method, 36 reserved
  b.f64(0.45).f64(4.5);   // 40 centre at width, 48 resolution factor
  b.i32(1024).i32(0);     // 56 minimum resolution, 60 remove bias
  b.u32(0xABCDEF01u);     // 64 reserved
  b.i32(1);               // 68 filter main
  b.f64(0.85).f64(-1.5).f64(0.02);  // 72 unwrap threshold, 80 reserved value, 88 truncation level
  b.i32(0).i32(17).i32(0).u32(0x11111111u);  // 96 iac enabled, 100 samples, 104 from replicas, 108
  b.f64(-2.5e12);         // 112 manual shear
  b.i32(0).u32(0x22222222u);  // 120 delay from reference, 124
  b.f64(1.25e-12);        // 128 manual delay
  b.i32(0).u32(0x33333333u);  // 136 use reference, 140
  b.f64(0.55).f64(0.61).f64(1800.0);  // 144 spacing, 152 angle, 160 grooves
  b.f64(99.0).f64(-99.0);  // 168, 176 reserved
  b.i32(1).i32(0).i32(1).i32(1).i32(1);  // 184 interp, 188 align none, 192 from stretcher, 196 smart, 200 not SHG
  b.u32(0x44444444u);     // 204 reserved
  EXPECT_EQ(b.s.size(), 208u);
  return b.s;
}

std::string SecondBlock(std::int32_t stretcher_type, double slab_length) {
  Bytes b;
  b.i32(1).u32(0x55555555u);               // 0 delay from calibration, 4 reserved
  b.f64(100.0).f64(3e-13).f64(-4e-28);     // 8, 16, 24 calibration coefficients
  b.i32(stretcher_type).i32(0);            // 32 stretcher type, 36 material
  b.i32(0x12);                             // 40 manual centres: slots 1 and 4
  b.raw(std::string(20, '\x7F'));          // 44 filler
  b.f64(slab_length);                      // 64 slab length
  b.f64(374e12).f64(751e12).f64(376e12);   // 72 main, 80 signal, 88 reference centres
  b.f64(1.0).f64(2.0).f64(3.0).f64(4.0);   // 96 filler
  EXPECT_EQ(b.s.size(), 128u);
  return b.s;
}

std::string StateBytes(bool with_params, bool with_second) {
  Bytes b;
  b.u32(0xFCBA1000u);
  for (int s = 0; s < 5; ++s) {
    b.u32(0xFCBA0000u + static_cast<std::uint32_t>(s));
    StoredRecord r;
    if (s != 2) {  // the delayed replica stays empty
      r.y = {1.0 + s, 2.0 + s, 1.5 + s};
      r.a = 1e11;
      r.b = 370e12 + s * 1e12;
    }
    if (s == 4) {
      r.comment = "signal";
      r.has_comment = true;
    }
    b.raw(RecordBytes(r));
  }
  if (with_params) {
    b.u32(0xFCBA3000u);
    std::size_t at = b.s.size();
    b.raw(ParamsBlock()).sum_from(at);
    if (with_second) {
      b.u32(0xFCBA5000u);
      at = b.s.size();
      b.raw(SecondBlock(1, 20.0)).sum_from(at);
    }
    b.u32(0xFCBA4000u);
  }
  b.u32(0xFCBA2000u);
  return b.s;
}

TEST_F(EngineTest, AStreamWrittenElsewhereSetsEveryValueFromItsPlace) {
  ASSERT_EQ(LoadState(StateBytes(true, true), 1), 1);
  for (int s = 0; s < 5; ++s) {
    EXPECT_STREQ(fme_spec_source[s].name, fme_spec_names[s]);
    if (s == 2) {
      EXPECT_EQ(fme_get_spec(s), nullptr);
      continue;
    }
    ASSERT_NE(fme_get_spec(s), nullptr) << s;
    EXPECT_EQ(fme_spec_source[s].n_samples, 3);
    EXPECT_EQ(fme_spec_source[s].y[1], 2.0 + s);
    EXPECT_EQ(fme_spec_source[s].x_scale.c.b, 370e12 + s * 1e12);
  }
  EXPECT_STREQ(fme_spec_source[4].comment, "signal");

  EXPECT_EQ(fme_change_tolerance, 0.002);
  EXPECT_EQ(fme_assume_no_bias, 1);
  EXPECT_EQ(fme_eff_range_method, 0);
  EXPECT_EQ(fme_eff_range_cutoff, 0.03);
  EXPECT_EQ(fme_eff_range_overhead, 0.7);
  EXPECT_EQ(fme_center_method, 2);
  EXPECT_EQ(fme_center_at_width, 0.45);
  EXPECT_EQ(fme_resolution_factor, 4.5);
  EXPECT_EQ(fme_min_resolution, 1024);
  EXPECT_EQ(fme_remove_bias, 0);
  EXPECT_EQ(fme_filter_main, 1);
  EXPECT_EQ(fme_unwrap_threshold, 0.85);
  EXPECT_EQ(fme_cplx_reserved, -1.5);
  EXPECT_EQ(fme_trunc_level, 0.02);
  EXPECT_EQ(fme_iac_enabled, 0);
  EXPECT_EQ(fme_iac_samples, 17);
  EXPECT_EQ(fme_shear_from_replicas, 0);
  EXPECT_EQ(fme_shear_from_stretcher, 1);
  EXPECT_EQ(fme_grating_spacing, 0.55);
  EXPECT_EQ(fme_in_angle, 0.61);
  EXPECT_EQ(fme_grooves_per_mm, 1800.0);
  EXPECT_EQ(fme_use_reference, 0);
  EXPECT_EQ(fme_interp_method, 1);
  EXPECT_EQ(fme_align_none, 0);
  EXPECT_EQ(fme_align_smart, 1);
  EXPECT_EQ(fme_ref_not_shg, 1);

  EXPECT_EQ(fme_delay_from_ref, 0);
  EXPECT_EQ(fme_delay_from_calibr, 1);
  EXPECT_EQ(fme_delay_calibr[0], 100.0);
  EXPECT_EQ(fme_delay_calibr[1], 3e-13);
  EXPECT_EQ(fme_delay_calibr[2], -4e-28);
  EXPECT_EQ(fme_stretcher_type, 1);
  EXPECT_EQ(fme_slab_material, 0);
  EXPECT_EQ(fme_slab_length, 20.0);
  // The stream holds no centre for a replica: its bit alone would make a manual centre of 0 Hz, so
  // the replica comes back automatic.
  const int manual[5] = {0, 0, 0, 0, 1};
  for (int s = 0; s < 5; ++s) EXPECT_EQ(fme_manual_center[s], manual[s]) << s;
  EXPECT_EQ(fme_slot_params[FME_SPEC_SRC_MAIN].center, 374e12);
  EXPECT_EQ(fme_slot_params[FME_SPEC_SRC_SIG].center, 751e12);
  EXPECT_EQ(fme_slot_params[FME_SPEC_SRC_REF].center, 376e12);
}

TEST_F(EngineTest, AStreamWithTheFirstBlockOnlyKeepsTheGratingAndTheDelayOfThatBlock) {
  ASSERT_EQ(LoadState(StateBytes(true, false), 1), 1);
  EXPECT_EQ(fme_stretcher_type, 0);
  EXPECT_EQ(fme_slab_material, 0);
  EXPECT_EQ(fme_slab_length, 75.0);
  EXPECT_EQ(fme_delay_from_ref, 0);
  EXPECT_EQ(fme_delay_from_calibr, 0);
  EXPECT_EQ(fme_delay_manual, 1.25e-12);
  EXPECT_EQ(fme_grooves_per_mm, 1800.0);
  EXPECT_EQ(fme_trunc_level, 0.02);
}

TEST_F(EngineTest, AStreamWithoutParametersLoadsTheSpectraOnly) {
  fme_set_trunc_level(0.3);
  ASSERT_EQ(LoadState(StateBytes(false, false), 0), 1);
  EXPECT_EQ(fme_trunc_level, 0.3);
  ASSERT_NE(fme_get_spec(FME_SPEC_SRC_SIG), nullptr);
  EXPECT_EQ(fme_spec_source[FME_SPEC_SRC_SIG].y[0], 5.0);
}

TEST_F(EngineTest, AStreamWithANegativeCommentLengthLoads) {
  Bytes b;
  b.u32(0xFCBA1000u);
  for (int s = 0; s < 5; ++s) {
    b.u32(0xFCBA0000u + static_cast<std::uint32_t>(s));
    StoredRecord r;
    r.y = {1.0, 2.0};
    r.forced_comment_length = -1;
    b.raw(RecordBytes(r));
  }
  b.u32(0xFCBA2000u);
  ASSERT_EQ(LoadState(b.s, 1), 1);
  for (int s = 0; s < 5; ++s) {
    EXPECT_EQ(fme_spec_source[s].comment, nullptr);
    EXPECT_NE(fme_get_spec(s), nullptr);
  }
}

}  // namespace
