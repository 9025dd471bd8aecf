// The binary spectrum record and the engine state stream.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "LiveSpectra.h"
#include "Scaling.h"
#include "fme_internal.h"
#include "fme_state.h"

namespace {

using enginetest::EngineTest;

std::string ReadAll(int fd) {
  std::string out;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t r;
  while ((r = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(r));
  return out;
}

int MemFile(const std::string& bytes) {
  const int fd = memfd_create("stream", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string Save() {
  const int fd = memfd_create("state", 0);
  EXPECT_EQ(fme_save_state(fd), 1);
  std::string bytes = ReadAll(fd);
  close(fd);
  return bytes;
}

int Load(const std::string& bytes, int reset_first) {
  const int fd = MemFile(bytes);
  const int r = fme_load_state(fd, reset_first);
  close(fd);
  return r;
}

// Feeds the bytes through a pipe, where the reader cannot know how much is left.
int LoadThroughPipe(const std::string& bytes, int reset_first) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  std::thread writer([&] {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = write(p[1], bytes.data() + done, bytes.size() - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    close(p[1]);
  });
  const int r = fme_load_state(p[0], reset_first);
  // Drain whatever the reader left so the writer can finish.
  char buf[4096];
  while (read(p[0], buf, sizeof buf) > 0) {
  }
  writer.join();
  close(p[0]);
  return r;
}

std::uint32_t Get32(const std::string& s, size_t at) {
  return fme_io::get_u32(reinterpret_cast<const unsigned char*>(s.data() + at));
}
void Put32(std::string& s, size_t at, std::uint32_t v) { fme_io::put_u32(reinterpret_cast<unsigned char*>(&s[at]), v); }
void PutF64(std::string& s, size_t at, double v) { fme_io::put_f64(reinterpret_cast<unsigned char*>(&s[at]), v); }
std::uint32_t Sum(const std::string& s, size_t at, size_t n) {
  return static_cast<std::uint32_t>(lmvn_checksum(s.data() + at, static_cast<int>(n)));
}

size_t Find32(const std::string& s, std::uint32_t marker, size_t from = 0) {
  for (size_t i = from; i + 4 <= s.size(); ++i)
    if (Get32(s, i) == marker) return i;
  return std::string::npos;
}

// A small engine state that uses every kind of field: a linear and a table axis, a comment, an
// empty slot, every parameter away from its default, manual centres and calibration coefficients.
void FillSmallState() {
  for (int s = 0; s < 5; ++s) {
    if (s == FME_SPEC_SRC_DEL) continue;  // stays empty
    lmvn_data rec;
    lmvn_init(&rec, 1);
    const int n = 12 + s;
    rec.n_samples = n;
    rec.time_stamp = 1700000000 + s;
    rec.reserved = 7 + s;
    rec.y = static_cast<double*>(std::malloc(sizeof(double) * n));
    for (int i = 0; i < n; ++i) rec.y[i] = 1.0 + std::sin(0.3 * i + s) * 0.5 + s * 1e-3;
    if (s == FME_SPEC_SRC_REF) {
      rec.x_mode = LMVN_XMODE_TABLE;
      rec.x_type = 1;
      rec.x_scale.x = static_cast<double*>(std::malloc(sizeof(double) * n));
      for (int i = 0; i < n; ++i) rec.x_scale.x[i] = 780e-9 + i * 0.1e-9 + i * i * 1e-12;
    } else {
      rec.x_type = s == FME_SPEC_SRC_MAIN ? 1 : 0;
      rec.x_scale.c.a = s == FME_SPEC_SRC_MAIN ? 0.05e-9 : 1e11;
      rec.x_scale.c.b = s == FME_SPEC_SRC_MAIN ? 780e-9 : 700e12;
    }
    if (s == FME_SPEC_SRC_SIG) {
      const char* text = "signal, 3 ps delay";
      rec.comment = static_cast<char*>(std::malloc(std::strlen(text) + 1));
      std::strcpy(rec.comment, text);
    }
    ASSERT_EQ(fme_set_spec(&rec, s, 1), 1);
    lmvn_free(&rec, 1);
  }
  fme_spec_analysis a = {1, 1, 0.07, 0.45, 2, 0.4};
  fme_set_spec_analysis(&a);
  fme_resolution res = {3.5, 512};
  fme_set_resolution(&res);
  fme_set_interp_method(1);
  fme_set_ref_alignment(0, 1);
  fme_ref_not_shg = 1;
  fme_cplx_options cplx = {0, 0, 1, 2.25, 0};
  fme_set_cplx_options(&cplx);
  fme_set_trunc_level(0.08);
  fme_iac iac = {0, 13};
  fme_set_iac(&iac);
  fme_set_delay_calibr(1500.0, 2e-12, -3e-27);
  fme_set_delay_source(0, 1, 0);
  fme_set_shear_source(0, 1, 0, 1, 1500.0, 0.6, 0.7, 0, 42.5);
  fme_set_spec_center(FME_SPEC_SRC_MAIN, 375.5e12, 0);
  fme_set_spec_center(FME_SPEC_SRC_NONDEL, 1e12, 0);
}

void ExpectSameRecord(const lmvn_data& a, const lmvn_data& b) {
  EXPECT_EQ(a.struct_size, b.struct_size);
  EXPECT_EQ(a.reserved, b.reserved);
  EXPECT_EQ(a.time_stamp, b.time_stamp);
  EXPECT_EQ(a.x_type, b.x_type);
  EXPECT_EQ(a.x_mode, b.x_mode);
  ASSERT_EQ(a.n_samples, b.n_samples);
  EXPECT_EQ(a.comment == nullptr, b.comment == nullptr);
  if (a.comment && b.comment) {
    EXPECT_STREQ(a.comment, b.comment);
  }
  if (a.n_samples > 0) {
    EXPECT_EQ(std::memcmp(a.y, b.y, sizeof(double) * a.n_samples), 0);
  }
  if (a.x_mode == LMVN_XMODE_TABLE) {
    if (a.n_samples > 0) {
      EXPECT_EQ(std::memcmp(a.x_scale.x, b.x_scale.x, sizeof(double) * a.n_samples), 0);
    }
  } else {
    EXPECT_EQ(std::memcmp(&a.x_scale.c, &b.x_scale.c, sizeof a.x_scale.c), 0);
  }
}

TEST(SpectrumRecord, WritesTheDocumentedLayoutFieldByField) {
  lmvn_data rec;
  lmvn_init(&rec, 1);
  rec.reserved = 1;
  rec.time_stamp = 0x01020304;
  rec.x_type = 1;
  rec.n_samples = 2;
  rec.x_scale.c.a = 0.5;
  rec.x_scale.c.b = -2.0;
  rec.y = static_cast<double*>(std::malloc(16));
  rec.y[0] = 1.0;
  rec.y[1] = -3.5;
  rec.comment = static_cast<char*>(std::malloc(3));
  std::strcpy(rec.comment, "ab");
  const int fd = memfd_create("rec", 0);
  ASSERT_EQ(lmvn_write(fd, &rec), 1);
  const std::string got = ReadAll(fd);
  close(fd);

  std::string want(4 + 56, '\0');
  Put32(want, 0, 0xFF1E0001u);
  Put32(want, 4, 56);
  Put32(want, 8, 1);
  Put32(want, 20, 0x01020304);
  Put32(want, 24, 1);
  Put32(want, 28, 0);
  Put32(want, 32, 2);
  PutF64(want, 44, 0.5);
  PutF64(want, 52, -2.0);
  want.resize(want.size() + 12);
  Put32(want, 60, Sum(want, 4, 56));
  Put32(want, 64, 0xFF1E0002u);
  Put32(want, 68, 3);
  want += std::string("ab\0", 3);
  want.resize(want.size() + 4);
  Put32(want, 75, 'a' + 'b');
  const size_t y_at = want.size();
  want.resize(want.size() + 20);
  PutF64(want, y_at, 1.0);
  PutF64(want, y_at + 8, -3.5);
  Put32(want, y_at + 16, Sum(want, y_at, 16));
  EXPECT_EQ(got, want);

  // And back: a record named "Noname" with everything else as written.
  lmvn_data back;
  lmvn_init(&back, 1);
  const int rfd = MemFile(got);
  ASSERT_EQ(lmvn_read(rfd, &back), 1);
  close(rfd);
  EXPECT_STREQ(back.name, "Noname");
  ExpectSameRecord(rec, back);
  lmvn_free(&rec, 1);
  lmvn_free(&back, 1);
}

TEST(SpectrumRecord, ReaderAcceptsALargerFixedPartAndAnEmptyComment) {
  lmvn_data rec;
  lmvn_init(&rec, 1);
  rec.n_samples = 1;
  rec.y = static_cast<double*>(std::malloc(8));
  rec.y[0] = 4.0;
  int fd = memfd_create("rec", 0);
  ASSERT_EQ(lmvn_write(fd, &rec), 1);
  std::string bytes = ReadAll(fd);
  close(fd);
  // Eight more bytes of fixed part, counted in its sum.
  Put32(bytes, 4, 64);
  bytes.insert(60, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  Put32(bytes, 68, Sum(bytes, 4, 64));
  lmvn_data back;
  lmvn_init(&back, 1);
  fd = MemFile(bytes);
  ASSERT_EQ(lmvn_read(fd, &back), 1);
  close(fd);
  EXPECT_EQ(back.comment, nullptr);
  EXPECT_EQ(back.struct_size, 56);
  ASSERT_EQ(back.n_samples, 1);
  EXPECT_EQ(back.y[0], 4.0);
  lmvn_free(&rec, 1);
  lmvn_free(&back, 1);
}

TEST(SpectrumRecord, ReadingGrowsWithTheSamples) {
  // Counted in what reading allocates for the samples and the comment.
  scaling::ExpectLinearHeapUse(
      [](int n) {
        lmvn_data rec;
        lmvn_init(&rec, 1);
        rec.x_mode = LMVN_XMODE_TABLE;
        rec.n_samples = n;
        rec.y = static_cast<double*>(std::malloc(sizeof(double) * n));
        rec.x_scale.x = static_cast<double*>(std::malloc(sizeof(double) * n));
        for (int i = 0; i < n; ++i) rec.y[i] = i % 17, rec.x_scale.x[i] = 1e14 + i * 1e9;
        rec.comment = strdup(std::string(n / 8, 'c').c_str());
        auto bytes = std::make_shared<std::string>();
        const int wfd = MemFile("");
        EXPECT_EQ(lmvn_write(wfd, &rec), 1);
        *bytes = ReadAll(wfd);
        close(wfd);
        lmvn_free(&rec, 1);
        return [bytes, n] {
          const int fd = MemFile(*bytes);
          lmvn_data back;
          lmvn_init(&back, 1);
          ASSERT_EQ(lmvn_read(fd, &back), 1);
          ASSERT_EQ(back.n_samples, n);
          lmvn_free(&back, 1);
          close(fd);
        };
      },
      20000);
}

TEST(SpectrumRecord, RefusesBadArgumentsAndInvalidRecords) {
  lmvn_data rec;
  lmvn_init(&rec, 1);
  EXPECT_EQ(lmvn_write(-1, &rec), -1);
  EXPECT_EQ(lmvn_write(5, nullptr), -1);
  rec.x_scale.c.a = 0;  // not a valid linear axis
  const int fd = memfd_create("rec", 0);
  EXPECT_EQ(lmvn_write(fd, &rec), -1);
  EXPECT_EQ(lmvn_read(-1, &rec), -1);
  EXPECT_EQ(lmvn_read(fd, nullptr), -1);
  close(fd);
}

TEST_F(EngineTest, StateRoundTripRestoresEveryParameterAndSpectrumBitForBit) {
  FillSmallState();
  const std::string first = Save();
  lmvn_data before[5];
  lmvn_init(before, 5);
  for (int s = 0; s < 5; ++s) lmvn_copy(before + s, fme_spec_source + s);
  const double main_centre = fme_slot_params[FME_SPEC_SRC_MAIN].center;

  fme_reset();
  enginetest::ApplyDefaultSources();
  ASSERT_EQ(Load(first, 1), 1);
  // The empty slot keeps the time of the reset the load began with, which the stream does not
  // restore: a load in a later second than the first reset must not show.
  fme_spec_source[FME_SPEC_SRC_DEL].time_stamp = before[FME_SPEC_SRC_DEL].time_stamp;
  for (int s = 0; s < 5; ++s) {
    ExpectSameRecord(before[s], fme_spec_source[s]);
    EXPECT_EQ(fme_get_spec(s) != nullptr, s != FME_SPEC_SRC_DEL) << s;
    EXPECT_STREQ(fme_spec_source[s].name, fme_spec_names[s]);
  }
  lmvn_free(before, 5);
  EXPECT_EQ(fme_assume_no_bias, 1);
  EXPECT_EQ(fme_eff_range_cutoff, 0.07);
  EXPECT_EQ(fme_eff_range_overhead, 0.45);
  EXPECT_EQ(fme_center_method, 2);
  EXPECT_EQ(fme_center_at_width, 0.4);
  EXPECT_EQ(fme_resolution_factor, 3.5);
  EXPECT_EQ(fme_min_resolution, 512);
  EXPECT_EQ(fme_interp_method, 1);
  EXPECT_EQ(fme_align_none, 0);
  EXPECT_EQ(fme_align_smart, 1);
  EXPECT_EQ(fme_ref_not_shg, 1);
  EXPECT_EQ(fme_remove_bias, 0);
  EXPECT_EQ(fme_filter_main, 1);
  EXPECT_EQ(fme_cplx_reserved, 2.25);
  EXPECT_EQ(fme_use_reference, 0);
  EXPECT_EQ(fme_trunc_level, 0.08);
  EXPECT_EQ(fme_iac_enabled, 0);
  EXPECT_EQ(fme_iac_samples, 13);
  EXPECT_EQ(fme_delay_from_ref, 0);
  EXPECT_EQ(fme_delay_from_calibr, 1);
  EXPECT_EQ(fme_delay_calibr[0], 1500.0);
  EXPECT_EQ(fme_delay_calibr[1], 2e-12);
  EXPECT_EQ(fme_delay_calibr[2], -3e-27);
  EXPECT_EQ(fme_stretcher_type, 1);
  EXPECT_EQ(fme_grooves_per_mm, 1500.0);
  EXPECT_EQ(fme_grating_spacing, 0.6);
  EXPECT_EQ(fme_in_angle, 0.7);
  EXPECT_EQ(fme_slab_length, 42.5);
  EXPECT_EQ(fme_manual_center[FME_SPEC_SRC_MAIN], 1);
  // The stream has no place for a replica's centre: the replica comes back automatic.
  EXPECT_EQ(fme_manual_center[FME_SPEC_SRC_NONDEL], 0);
  EXPECT_EQ(fme_manual_center[FME_SPEC_SRC_SIG], 0);
  EXPECT_EQ(fme_slot_params[FME_SPEC_SRC_MAIN].center, main_centre);

  // Saving again gives the same bytes.
  EXPECT_EQ(Save(), first);
  EXPECT_EQ(Save(), first);
}

// Every project holds a manual shear, 0 unless one was set; one whose shear source is the manual
// shear of 0 still reads, and its reconstruction names the shear.
TEST_F(EngineTest, AProjectWithAManualShearOf0ReadsAndItsShearIsNamed) {
  FillSmallState();
  fme_set_shear_source(0, 0, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  const std::string bytes = Save();
  fme_reset();
  enginetest::ApplyDefaultSources();
  ASSERT_EQ(Load(bytes, 1), 1);
  EXPECT_EQ(fme_shear_from_stretcher, 0);
  EXPECT_EQ(fme_shear_from_replicas, 0);
  EXPECT_EQ(fme_shear_manual, 0);
  const char* failure = fme_make_shear(0);
  EXPECT_STREQ(failure ? failure : "<null>", "Unable to determine spectral shear. Spectral shear is too small.");
}

// Streams written elsewhere are read by position: each value sits at its documented offset.
TEST_F(EngineTest, ParameterBlocksHoldEachValueAtItsOffset) {
  FillSmallState();
  const std::string bytes = Save();
  const size_t p1 = Find32(bytes, FME_STATE_PARAMS) + 4;
  const size_t p2 = Find32(bytes, FME_STATE_PARAMS2, p1) + 4;
  ASSERT_EQ(p2, p1 + 208 + 4 + 4);
  ASSERT_EQ(bytes.size(), p2 + 128 + 4 + 4 + 4);
  EXPECT_EQ(Get32(bytes, p2 + 128 + 4), FME_STATE_PARAMS_END);
  EXPECT_EQ(Get32(bytes, p2 + 128 + 8), FME_STATE_END);
  auto f64 = [&](size_t at) { return fme_io::get_f64(reinterpret_cast<const unsigned char*>(bytes.data() + at)); };
  struct Int { size_t at; std::uint32_t value; };
  for (const Int c : {Int{p1 + 8, 1}, Int{p1 + 12, 1}, Int{p1 + 32, 2}, Int{p1 + 56, 512}, Int{p1 + 60, 0},
                      Int{p1 + 64, 0}, Int{p1 + 68, 1}, Int{p1 + 96, 0}, Int{p1 + 100, 13}, Int{p1 + 104, 0},
                      Int{p1 + 120, 0}, Int{p1 + 136, 0}, Int{p1 + 184, 1}, Int{p1 + 188, 0}, Int{p1 + 192, 1},
                      Int{p1 + 196, 1}, Int{p1 + 200, 1}, Int{p2 + 0, 1}, Int{p2 + 32, 1}, Int{p2 + 36, 0},
                      Int{p2 + 40, 0x1}})
    EXPECT_EQ(Get32(bytes, c.at), c.value) << "offset " << c.at - (c.at >= p2 ? p2 : p1);
  struct Dbl { size_t at; double value; };
  for (const Dbl c : {Dbl{p1 + 0, 0.001}, Dbl{p1 + 16, 0.07}, Dbl{p1 + 24, 0.45}, Dbl{p1 + 40, 0.4},
                      Dbl{p1 + 48, 3.5}, Dbl{p1 + 72, 0.9}, Dbl{p1 + 80, 2.25}, Dbl{p1 + 88, 0.08},
                      Dbl{p1 + 144, 0.6}, Dbl{p1 + 152, 0.7}, Dbl{p1 + 160, 1500.0}, Dbl{p1 + 168, 0.0},
                      Dbl{p2 + 8, 1500.0}, Dbl{p2 + 16, 2e-12}, Dbl{p2 + 24, -3e-27}, Dbl{p2 + 64, 42.5},
                      Dbl{p2 + 72, 375.5e12}})
    EXPECT_EQ(f64(c.at), c.value) << "offset " << c.at - (c.at >= p2 ? p2 : p1);
  // The reserved bytes are written as zeros.
  for (size_t at : {p1 + 36, p1 + 108, p1 + 124, p1 + 140, p1 + 204, p2 + 4, p2 + 44, p2 + 60, p2 + 96, p2 + 124})
    EXPECT_EQ(Get32(bytes, at), 0u) << at;
}

class DamagedStream : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    FillSmallState();
    stream_ = Save();
    // The engine that must survive every failed load holds another state.
    fme_reset();
    enginetest::ApplyDefaultSources();
    lmvn_data rec;
    lmvn_init(&rec, 1);
    rec.n_samples = 3;
    rec.y = static_cast<double*>(std::malloc(24));
    rec.y[0] = 1;
    rec.y[1] = 2;
    rec.y[2] = 1;
    ASSERT_EQ(fme_set_spec(&rec, FME_SPEC_SRC_MAIN, 1), 1);
    lmvn_free(&rec, 1);
    fme_set_trunc_level(0.2);
    engine_ = Save();
  }
  void ExpectEngineUntouched(const std::string& what) {
    EXPECT_EQ(Save(), engine_) << what;
  }
  std::string stream_;
  std::string engine_;
};

TEST_F(DamagedStream, EveryChangedByteIsRefusedAndLeavesTheEngineAsItWas) {
  for (size_t i = 0; i < stream_.size(); ++i) {
    std::string bad = stream_;
    bad[i] = static_cast<char>(bad[i] ^ 0x21);
    const int r = Load(bad, 1);
    ASSERT_EQ(r, -3) << "byte " << i;
    if (i % 97 == 0) ExpectEngineUntouched("byte " + std::to_string(i));
  }
  ExpectEngineUntouched("after all");
}

TEST_F(DamagedStream, EveryTruncationIsAFormatError) {
  for (size_t len = 0; len < stream_.size(); ++len) {
    ASSERT_EQ(Load(stream_.substr(0, len), 1), -3) << "length " << len;
  }
  for (size_t len : {size_t{0}, size_t{3}, size_t{70}, stream_.size() / 2, stream_.size() - 1})
    EXPECT_EQ(LoadThroughPipe(stream_.substr(0, len), 1), -3) << "pipe, length " << len;
  ExpectEngineUntouched("truncations");
  // The whole stream through a pipe loads.
  EXPECT_EQ(LoadThroughPipe(stream_, 1), 1);
}

TEST_F(DamagedStream, ForgedCountsAndLengthsAreRefusedBeforeAllocating) {
  // The first record starts after the begin marker and the slot marker.
  const size_t rec = 8, fixed = rec + 4;
  struct Forgery {
    const char* what;
    size_t at;  // offset inside the first record's fixed part, or of the comment length
    std::uint32_t value;
    bool in_fixed;
  };
  const size_t comment_len_at = rec + 4 + 56 + 4 + 4;
  for (const Forgery f : {Forgery{"sample count", 28, 0x7FFFFFFFu, true}, Forgery{"negative count", 28, 0xFFFFFFF0u, true},
                          Forgery{"fixed size huge", 0, 0x7FFFFFFFu, true}, Forgery{"fixed size small", 0, 55, true},
                          Forgery{"fixed size negative", 0, 0x80000000u, true},
                          Forgery{"comment length huge", comment_len_at, 0x7FFFFFF0u, false}}) {
    std::string bad = stream_;
    if (f.in_fixed) {
      Put32(bad, fixed + f.at, f.value);
      Put32(bad, fixed + 56, Sum(bad, fixed, 56));
    } else {
      Put32(bad, f.at, f.value);
    }
    EXPECT_EQ(Load(bad, 1), -3) << f.what;
    EXPECT_EQ(LoadThroughPipe(bad, 1), -3) << f.what << " through a pipe";
  }
  ExpectEngineUntouched("forgeries");
}

TEST_F(DamagedStream, UnacceptableStretcherOrSpectrumFailsBeforeAnythingIsApplied) {
  const size_t p2 = Find32(stream_, FME_STATE_PARAMS2) + 4;
  ASSERT_NE(p2, std::string::npos + 4);
  struct Patch {
    const char* what;
    size_t at;
    std::uint32_t value;
  };
  for (const Patch p : {Patch{"stretcher type 2", 32, 2}, Patch{"material 1", 36, 1}}) {
    std::string bad = stream_;
    Put32(bad, p2 + p.at, p.value);
    Put32(bad, p2 + 128, Sum(bad, p2, 128));
    EXPECT_EQ(Load(bad, 1), -3) << p.what;
  }
  std::string slab = stream_;
  PutF64(slab, p2 + 64, 0.001);  // a slab (type 1 in this state) shorter than 0.01 mm
  Put32(slab, p2 + 128, Sum(slab, p2, 128));
  EXPECT_EQ(Load(slab, 1), -3);

  // A descending spectrum: the main record's step made negative, its sum mended.
  std::string desc = stream_;
  const size_t fixed = 12;
  PutF64(desc, fixed + 40, -0.05e-9);
  Put32(desc, fixed + 56, Sum(desc, fixed, 56));
  EXPECT_EQ(Load(desc, 1), -3);
  ExpectEngineUntouched("refused settings");
}

// A stored value that its setter would refuse, with its block's sum mended as a forger or a damaged
// disk's luck would: the load fails as a damaged file, and nothing of it reaches the engine.
TEST_F(DamagedStream, ValuesTheSettersRefuseAreAFormatError) {
  const size_t p1 = Find32(stream_, FME_STATE_PARAMS) + 4;
  const size_t p2 = Find32(stream_, FME_STATE_PARAMS2) + 4;
  const double nan = std::nan("");
  struct Patch {
    const char* what;
    bool second;  // in the 128-byte block
    size_t at;
    bool is_int;
    double value;
  };
  const Patch patches[] = {
      {"tolerance NaN", false, 0, false, nan},
      {"tolerance 0.5", false, 0, false, 0.5},
      {"cut-off 0.95", false, 16, false, 0.95},
      {"overhead 150 %", false, 24, false, 1.5},
      {"centre method 3", false, 32, true, 3},
      {"median level infinite", false, 40, false, HUGE_VAL},
      {"resolution factor NaN", false, 48, false, nan},
      {"minimum resolution 100", false, 56, true, 100},
      {"minimum resolution 5000", false, 56, true, 5000},
      {"unwrap threshold 0.2", false, 72, false, 0.2},
      {"reserved value NaN", false, 80, false, nan},
      {"truncation 0.95", false, 88, false, 0.95},
      {"2824 samples per period", false, 100, true, 2824},
      {"two samples per period", false, 100, true, 2},
      {"negative manual delay", false, 128, false, -1e-12},
      {"grating separation 200 m", false, 144, false, 200},
      {"incidence angle 2 rad", false, 152, false, 2},
      {"5 grooves per mm", false, 160, false, 5},
      {"interpolation 2", false, 184, true, 2},
      {"calibration coefficient NaN", true, 16, false, nan},
      {"main centre NaN", true, 72, false, nan},
      {"signal centre infinite", true, 80, false, HUGE_VAL},
      {"slab 2000 mm", true, 64, false, 2000},
  };
  for (const Patch& p : patches) {
    std::string bad = stream_;
    const size_t block = p.second ? p2 : p1;
    const int size = p.second ? 128 : 208;
    if (p.is_int)
      Put32(bad, block + p.at, static_cast<std::uint32_t>(static_cast<int>(p.value)));
    else
      PutF64(bad, block + p.at, p.value);
    Put32(bad, block + size, Sum(bad, block, size));
    EXPECT_EQ(Load(bad, 1), -3) << p.what;
    ExpectEngineUntouched(p.what);
  }
  // The same state with a manual shear that is no number.
  std::string shear = stream_;
  Put32(shear, p1 + 192, 0);
  PutF64(shear, p1 + 112, nan);
  Put32(shear, p1 + 208, Sum(shear, p1, 208));
  EXPECT_EQ(Load(shear, 1), -3);
  // Values at the ends of the dialogs' ranges load.
  std::string edges = stream_;
  PutF64(edges, p1 + 16, 0.9);
  Put32(edges, p1 + 56, 4096);
  Put32(edges, p1 + 100, 50);
  PutF64(edges, p1 + 88, 0.0);
  Put32(edges, p1 + 208, Sum(edges, p1, 208));
  EXPECT_EQ(Load(edges, 1), 1);
  EXPECT_EQ(fme_iac_samples, 50);
  EXPECT_EQ(fme_min_resolution, 4096);
}

TEST_F(EngineTest, ParameterBlocksAreOptional) {
  FillSmallState();
  const std::string full = Save();
  const size_t p1 = Find32(full, FME_STATE_PARAMS);
  const size_t p2 = Find32(full, FME_STATE_PARAMS2, p1);
  ASSERT_NE(p1, std::string::npos);
  ASSERT_EQ(p2, p1 + 4 + 208 + 4);

  // Without the second block: grating, material 0, 75 mm, delay source from the first block alone.
  std::string older = full.substr(0, p2) + full.substr(p2 + 4 + 128 + 4);
  fme_reset();
  ASSERT_EQ(Load(older, 1), 1);
  EXPECT_EQ(fme_stretcher_type, 0);
  EXPECT_EQ(fme_slab_material, 0);
  EXPECT_EQ(fme_slab_length, 75.0);
  EXPECT_EQ(fme_delay_from_calibr, 0);
  EXPECT_EQ(fme_trunc_level, 0.08);

  // Without any block: the spectra only; the parameters keep their values.
  std::string bare = full.substr(0, p1);
  bare.resize(bare.size() + 4);
  Put32(bare, bare.size() - 4, FME_STATE_END);
  fme_reset();
  fme_set_trunc_level(0.3);
  ASSERT_EQ(Load(bare, 0), 1);
  EXPECT_EQ(fme_trunc_level, 0.3);
  EXPECT_NE(fme_get_spec(FME_SPEC_SRC_SIG), nullptr);
}

TEST_F(EngineTest, AFailedWriteIsAFailedSave) {
  FillSmallState();
  const int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fme_save_state(fd), 0);
  close(fd);
  EXPECT_EQ(fme_save_state(-1), -1);
  EXPECT_EQ(fme_load_state(-1, 1), -1);
}

// Descriptor 0 is an ordinary descriptor here: a program started without a standard input gets
// its first opened file there.
TEST_F(EngineTest, DescriptorZeroIsAnOrdinaryFile) {
  FillSmallState();
  const int saved_stdin = dup(0);
  ASSERT_GE(saved_stdin, 0);
  const int fd = memfd_create("state", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 0), 0);
  EXPECT_EQ(fme_save_state(0), 1);
  ASSERT_EQ(lseek(0, 0, SEEK_SET), 0);
  EXPECT_EQ(fme_load_state(0, 1), 1);
  dup2(saved_stdin, 0);
  close(saved_stdin);
  close(fd);
}

TEST_F(EngineTest, LoadingIntoALiveEngineLeavesNoStaleResult) {
  // Parameters alone (every slot empty), as a fresh engine with the default sources writes them.
  const std::string params_only = Save();
  const size_t p1 = Find32(params_only, FME_STATE_PARAMS) + 4;

  enginetest::Upload(spidersynth::ChirpedPulseSpectra());
  ASSERT_EQ(fme_make_all(0), nullptr);

  // Another unwrap threshold, which no parameter leaf carries: the phases are unwrapped again.
  std::string unwrap = params_only;
  PutF64(unwrap, p1 + 72, 0.8);
  Put32(unwrap, p1 + 208, Sum(unwrap, p1, 208));
  ASSERT_EQ(Load(unwrap, 0), 1);
  EXPECT_EQ(fme_unwrap_threshold, 0.8);
  fme_clear_run_counts();
  ASSERT_EQ(fme_make_all(0), nullptr);
  EXPECT_EQ(fme_node_runs(FME_NODE_SIG_PHASE_DIFFS), 1u);
  EXPECT_EQ(fme_node_runs(FME_NODE_REF_PHASE_DIFFS), 1u);
  EXPECT_EQ(fme_node_runs(FME_NODE_DELAY_FROM_REF), 1u);

  // Another cut-off of the effective range: the spectrum parameters are made again, also for the
  // slots whose stored centre equals the one in use.
  std::string cutoff = unwrap;
  PutF64(cutoff, p1 + 16, 0.08);
  Put32(cutoff, p1 + 208, Sum(cutoff, p1, 208));
  ASSERT_EQ(Load(cutoff, 0), 1);
  fme_clear_run_counts();
  ASSERT_EQ(fme_make_all(0), nullptr);
  EXPECT_EQ(fme_node_runs(FME_NODE_MAIN_PARAMS), 1u);
  EXPECT_EQ(fme_node_runs(FME_NODE_SIG_PARAMS), 1u);
}

// A live acquisition, reconstructed after every update.
class LiveRun {
 public:
  void Update() {
    enginetest::Upload(spectra_.Next());
    ASSERT_EQ(fme_make_all(0), nullptr);
  }

 private:
  spidersynth::LiveSpectra spectra_;
};

// Everything a reconstruction shows and the grid it was made on, as named runs of doubles.
using Results = std::vector<std::pair<std::string, std::vector<double>>>;

Results Capture() {
  const int n = fme_spec_size(), m = fme_coarse_size(), N = fme_acf_size();
  const auto axis = [](const fme_presentation& a) {
    return std::vector<double>{a.start,      a.step,        a.fwhm_lo,    a.fwhm_hi,   double(a.peak_index),
                               double(a.half_first), double(a.half_last), double(a.trunc_first),
                               double(a.trunc_last), a.phase_slope};
  };
  const auto run = [](const double* p, int count) { return std::vector<double>(p, p + count); };
  return {
      {"sizes", {double(n), double(m), double(N), double(fme_shear_samples)}},
      {"delay, shear and grid", {fme_delay, fme_shear_interval, fme_range_start, fme_range_width, fme_freq_step}},
      {"main centre", {fme_slot_params[FME_SPEC_SRC_MAIN].center}},
      {"time axis", axis(fme_time_axis)},
      {"spectral axis", axis(fme_spectral_axis)},
      {"autocorrelation axis",
       {fme_acf_axis.start, fme_acf_axis.step, fme_acf_axis.fwhm_lo, fme_acf_axis.fwhm_hi,
        double(fme_acf_axis.half_first), double(fme_acf_axis.half_last)}},
      {"complex amplitude", run(fme_cplx_amplitude, m)},
      {"complex phase", run(fme_cplx_phase, m)},
      {"time intensity", run(fme_time_intensity, n)},
      {"time phase", run(fme_time_phase, n)},
      {"transform-limited intensity", run(fme_time_tl_intensity, n)},
      {"spectral intensity", run(fme_spectral_intensity, n)},
      {"spectral phase", run(fme_spectral_phase, n)},
      {"autocorrelation", run(fme_acf, 2 * N + 1)},
  };
}

// Whether two captures agree bit for bit; the first difference of each run is reported.
bool SameBits(const Results& a, const Results& b, bool report) {
  bool same = a.size() == b.size();
  for (size_t i = 0; same && i < a.size(); ++i) {
    const auto& [name, x] = a[i];
    const std::vector<double>& y = b[i].second;
    if (x.size() != y.size()) {
      if (report) ADD_FAILURE() << name << ": " << x.size() << " values against " << y.size();
      same = false;
      continue;
    }
    for (size_t k = 0; k < x.size(); ++k) {
      if (std::memcmp(&x[k], &y[k], sizeof(double)) == 0) continue;
      if (report) ADD_FAILURE() << name << "[" << k << "]: " << x[k] << " against " << y[k];
      same = false;
      break;
    }
  }
  return same;
}

// While a live run goes on, the engine keeps its grid against the noise, so what it shows depends
// on the spectra that came before. Started afresh, it shows what the saved state alone gives when
// it is loaded again: what is saved is what is shown.
TEST_F(EngineTest, StartedAfreshALiveRunShowsWhatItsSavedStateShowsWhenLoaded) {
  LiveRun live;
  for (int k = 0; k < 12; ++k) ASSERT_NO_FATAL_FAILURE(live.Update());
  const Results held = Capture();

  fme_start_afresh();
  ASSERT_EQ(fme_make_all(0), nullptr);
  const Results afresh = Capture();
  // Else this run would show nothing: the noise must have moved something that the grid kept.
  ASSERT_FALSE(SameBits(held, afresh, false));
  const std::string state = Save();

  ASSERT_EQ(Load(state, 1), 1);
  ASSERT_EQ(fme_make_all(0), nullptr);
  EXPECT_TRUE(SameBits(afresh, Capture(), true));
  // Saved again after loading, the state is the same bytes.
  EXPECT_TRUE(Save() == state);
}

// Starting afresh lays the grid out once; the live run's next updates keep that grid again.
TEST_F(EngineTest, AfterStartingAfreshTheLiveGridStaysSteadyAgain) {
  LiveRun live;
  for (int k = 0; k < 6; ++k) ASSERT_NO_FATAL_FAILURE(live.Update());
  fme_start_afresh();
  ASSERT_EQ(fme_make_all(0), nullptr);
  const int n = fme_spec_size(), m = fme_coarse_size(), N = fme_acf_size();
  const double start = fme_range_start, step = fme_freq_step;
  const double* const work = fme_work_real;
  for (int k = 0; k < 6; ++k) {
    ASSERT_NO_FATAL_FAILURE(live.Update());
    EXPECT_EQ(fme_spec_size(), n) << k;
    EXPECT_EQ(fme_coarse_size(), m) << k;
    EXPECT_EQ(fme_acf_size(), N) << k;
    EXPECT_EQ(fme_range_start, start) << k;
    EXPECT_EQ(fme_freq_step, step) << k;
    EXPECT_EQ(fme_work_real, work) << k;
  }
}

}  // namespace
