// The engine state stream: the five source spectra and the reconstruction parameters.

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "fme_internal.h"
#include "fme_state.h"

using namespace fme_io;

namespace {

// The slots whose centres the stream holds. A replica's manual centre has no place in it: written as
// manual, it would come back as a manual centre of 0 Hz.
constexpr int kStoredCentres[] = {FME_SPEC_SRC_MAIN, FME_SPEC_SRC_REF, FME_SPEC_SRC_SIG};

bool write_marker(int fd, std::uint32_t marker) {
  unsigned char b[4];
  put_u32(b, marker);
  return write_all(fd, b, 4);
}

// A block followed by its byte sum.
bool write_block(int fd, const unsigned char* block, int size) {
  unsigned char s[4];
  put_u32(s, static_cast<std::uint32_t>(fme_checksum(block, size)));
  return write_all(fd, block, static_cast<std::size_t>(size)) && write_all(fd, s, 4);
}

void put_i32(unsigned char* p, int v) { put_u32(p, static_cast<std::uint32_t>(v)); }

void make_params_block(unsigned char* p) {
  std::memset(p, 0, FME_STATE_PARAMS_SIZE);
  put_f64(p + 0, fme_change_tolerance);
  put_i32(p + 8, fme_assume_no_bias);
  put_i32(p + 12, fme_eff_range_method);
  put_f64(p + 16, fme_eff_range_cutoff);
  put_f64(p + 24, fme_eff_range_overhead);
  put_i32(p + 32, fme_center_method);
  put_f64(p + 40, fme_center_at_width);
  put_f64(p + 48, fme_resolution_factor);
  put_i32(p + 56, fme_min_resolution);
  put_i32(p + 60, fme_remove_bias);
  put_i32(p + 68, fme_filter_main);
  put_f64(p + 72, fme_unwrap_threshold);
  put_f64(p + 80, fme_cplx_reserved);
  put_f64(p + 88, fme_trunc_level);
  put_i32(p + 96, fme_iac_enabled);
  put_i32(p + 100, fme_iac_samples);
  put_i32(p + 104, fme_shear_from_replicas);
  put_f64(p + 112, fme_shear_manual);
  put_i32(p + 120, fme_delay_from_ref);
  put_f64(p + 128, fme_delay_manual);
  put_i32(p + 136, fme_use_reference);
  put_f64(p + 144, fme_grating_spacing);
  put_f64(p + 152, fme_in_angle);
  put_f64(p + 160, fme_grooves_per_mm);
  put_i32(p + 184, fme_interp_method);
  put_i32(p + 188, fme_align_none);
  put_i32(p + 192, fme_shear_from_stretcher);
  put_i32(p + 196, fme_align_smart);
  put_i32(p + 200, fme_ref_not_shg);
}

void make_params2_block(unsigned char* p) {
  std::memset(p, 0, FME_STATE_PARAMS2_SIZE);
  put_i32(p + 0, fme_delay_from_calibr);
  put_f64(p + 8, fme_delay_calibr[0]);
  put_f64(p + 16, fme_delay_calibr[1]);
  put_f64(p + 24, fme_delay_calibr[2]);
  put_i32(p + 32, fme_stretcher_type);
  put_i32(p + 36, fme_slab_material);
  int mask = 0;
  for (int s : kStoredCentres)
    if (fme_manual_center[s] == 1) mask |= 1 << s;
  put_i32(p + 40, mask);
  put_f64(p + 64, fme_slab_length);
  put_f64(p + 72, fme_slot_params[FME_SPEC_SRC_MAIN].center);
  put_f64(p + 80, fme_slot_params[FME_SPEC_SRC_SIG].center);
  put_f64(p + 88, fme_slot_params[FME_SPEC_SRC_REF].center);
}

int read_marker(int fd, std::uint32_t* marker) {
  unsigned char b[4];
  const int r = read_exact(fd, b, 4);
  if (r == LMVN_IO_OK) *marker = get_u32(b);
  return r;
}

int read_block(int fd, unsigned char* block, int size) {
  int r = read_exact(fd, block, static_cast<std::size_t>(size));
  if (r != LMVN_IO_OK) return r;
  unsigned char s[4];
  if ((r = read_exact(fd, s, 4)) != LMVN_IO_OK) return r;
  return get_u32(s) == static_cast<std::uint32_t>(fme_checksum(block, size)) ? LMVN_IO_OK : LMVN_IO_FORMAT;
}

struct TempRecords {
  lmvn_data rec[FME_SPEC_SRC_TOTAL];
  TempRecords() { lmvn_init(rec, FME_SPEC_SRC_TOTAL); }
  ~TempRecords() { lmvn_free(rec, FME_SPEC_SRC_TOTAL); }
};

// Direct writes of parameters that have no setter of their own: a value that changes stamps the
// leaf of its group, so that no result made with the old value survives.
template <typename T>
void assign(T& target, T value, int leaf) {
  // Compared bit for bit, so that a stored -0.0 or NaN is kept as stored.
  if (std::memcmp(&target, &value, sizeof value) == 0) return;
  target = value;
  if (leaf >= 0) fme_stamp(leaf);
}

void mark_dirty(int node) { fme_nodes[node].dirty = 1; }

// Whether every stored parameter is one that its setter (or, for the values without a setter, the
// engine) accepts; p2 is null for a stream without the second block.
bool stored_values_valid(const unsigned char* p1, const unsigned char* p2, int stretcher_type, int slab_material,
                         double slab_length) {
  const fme_spec_analysis analysis{get_i32(p1 + 8),  get_i32(p1 + 12), get_f64(p1 + 16),
                                   get_f64(p1 + 24), get_i32(p1 + 32), get_f64(p1 + 40)};
  const fme_resolution resolution{get_f64(p1 + 48), get_i32(p1 + 56)};
  const fme_cplx_options cplx{get_i32(p1 + 60), 0, get_i32(p1 + 68), get_f64(p1 + 80), get_i32(p1 + 136)};
  const fme_iac iac{get_i32(p1 + 96), get_i32(p1 + 100)};
  if (!fme_valid_change_tolerance(get_f64(p1 + 0)) || !fme_valid_spec_analysis(analysis) ||
      !fme_valid_resolution(resolution) || !fme_valid_unwrap_threshold(get_f64(p1 + 72)) ||
      !fme_valid_cplx_options(cplx) || !fme_valid_trunc_level(get_f64(p1 + 88)) || !fme_valid_iac(iac) ||
      !fme_valid_interp_method(get_i32(p1 + 184)))
    return false;
  // The shear source as the reader applies it: with the first block's stretcher and, when there is
  // one, the second block's type, material and length.
  if (!fme_valid_shear_source(get_i32(p1 + 104), get_i32(p1 + 192), get_f64(p1 + 112), stretcher_type,
                              get_f64(p1 + 160), get_f64(p1 + 144), get_f64(p1 + 152), slab_material, slab_length))
    return false;
  // A stored stretcher is refused whatever the shear source, as it always has been.
  if (stretcher_type > 1 || slab_material != 0 || (stretcher_type == 1 && !(slab_length >= 0.01))) return false;
  if (!fme_valid_delay_source(get_i32(p1 + 120), 0, get_f64(p1 + 128))) return false;
  if (!p2) return true;
  if (!fme_valid_delay_calibr(get_f64(p2 + 8), get_f64(p2 + 16), get_f64(p2 + 24)) ||
      !fme_valid_delay_source(get_i32(p1 + 120), get_i32(p2 + 0), get_f64(p1 + 128)))
    return false;
  // The stored centres become the slots' centres, manual or not; a centre that is no number would
  // never be replaced, since no change test can tell it from a new one.
  for (int at : {72, 80, 88})
    if (!std::isfinite(get_f64(p2 + at))) return false;
  return true;
}

}  // namespace

std::int32_t fme_checksum(const void* block, int count) { return lmvn_checksum(block, count); }

int fme_save_state(int fd) {
  if (fd < 0) return LMVN_IO_BAD_ARGS;
  if (!write_marker(fd, FME_STATE_BEGIN)) return LMVN_IO_ERROR;
  for (int s = 0; s < FME_SPEC_SRC_TOTAL; ++s) {
    if (!write_marker(fd, FME_STATE_SPECTRUM + s)) return LMVN_IO_ERROR;
    const int r = lmvn_write(fd, fme_spec_source + s);
    if (r != LMVN_IO_OK) return r;
  }
  unsigned char p1[FME_STATE_PARAMS_SIZE], p2[FME_STATE_PARAMS2_SIZE];
  make_params_block(p1);
  make_params2_block(p2);
  if (!write_marker(fd, FME_STATE_PARAMS) || !write_block(fd, p1, FME_STATE_PARAMS_SIZE) ||
      !write_marker(fd, FME_STATE_PARAMS2) || !write_block(fd, p2, FME_STATE_PARAMS2_SIZE) ||
      !write_marker(fd, FME_STATE_PARAMS_END) || !write_marker(fd, FME_STATE_END))
    return LMVN_IO_ERROR;
  return LMVN_IO_OK;
}

int fme_load_state(int fd, int reset_first) {
  if (fd < 0) return LMVN_IO_BAD_ARGS;
  std::uint32_t marker = 0;
  int r = read_marker(fd, &marker);
  if (r != LMVN_IO_OK) return r;
  if (marker != FME_STATE_BEGIN) return LMVN_IO_FORMAT;

  TempRecords tmp;
  for (int s = 0; s < FME_SPEC_SRC_TOTAL; ++s) {
    if ((r = read_marker(fd, &marker)) != LMVN_IO_OK) return r;
    if (marker != FME_STATE_SPECTRUM + s) return LMVN_IO_FORMAT;
    if ((r = lmvn_read(fd, tmp.rec + s)) != LMVN_IO_OK) return r;
    tmp.rec[s].name = fme_spec_names[s];
  }

  unsigned char p1[FME_STATE_PARAMS_SIZE], p2[FME_STATE_PARAMS2_SIZE];
  bool have_p1 = false, have_p2 = false;
  if ((r = read_marker(fd, &marker)) != LMVN_IO_OK) return r;
  if (marker == FME_STATE_PARAMS) {
    if ((r = read_block(fd, p1, FME_STATE_PARAMS_SIZE)) != LMVN_IO_OK) return r;
    have_p1 = true;
    if ((r = read_marker(fd, &marker)) != LMVN_IO_OK) return r;
    if (marker == FME_STATE_PARAMS2) {
      if ((r = read_block(fd, p2, FME_STATE_PARAMS2_SIZE)) != LMVN_IO_OK) return r;
      have_p2 = true;
      if ((r = read_marker(fd, &marker)) != LMVN_IO_OK) return r;
    }
    if (marker != FME_STATE_PARAMS_END) return LMVN_IO_FORMAT;
    if ((r = read_marker(fd, &marker)) != LMVN_IO_OK) return r;
  } else if (marker == FME_STATE_PARAMS_END) {
    if ((r = read_marker(fd, &marker)) != LMVN_IO_OK) return r;
  }
  if (marker != FME_STATE_END) return LMVN_IO_FORMAT;

  // Everything is read; refuse what the engine would not take before touching it, so that a
  // failed load leaves the engine exactly as it was. Every value must be one its setter accepts.
  for (int s = 0; s < FME_SPEC_SRC_TOTAL; ++s)
    if (lmvn_hasdata(tmp.rec + s) && !lmvn_isascending(tmp.rec + s)) return LMVN_IO_FORMAT;
  int stretcher_type = 0, slab_material = 0;
  double slab_length = 75.0;
  if (have_p2) {
    stretcher_type = get_i32(p2 + 32);
    slab_material = get_i32(p2 + 36);
    slab_length = get_f64(p2 + 64);
  }
  if (have_p1 && !stored_values_valid(p1, have_p2 ? p2 : nullptr, stretcher_type, slab_material, slab_length))
    return LMVN_IO_FORMAT;

  if (reset_first) fme_reset();
  for (int s = 0; s < FME_SPEC_SRC_TOTAL; ++s)
    if (lmvn_hasdata(tmp.rec + s)) fme_set_spec(tmp.rec + s, s, 1);
  if (!have_p1) return LMVN_IO_OK;

  assign(fme_change_tolerance, get_f64(p1 + 0), -1);
  assign(fme_assume_no_bias, get_i32(p1 + 8), FME_NODE_A);
  assign(fme_eff_range_method, get_i32(p1 + 12), FME_NODE_A);
  assign(fme_eff_range_cutoff, get_f64(p1 + 16), FME_NODE_A);
  assign(fme_eff_range_overhead, get_f64(p1 + 24), FME_NODE_A);
  assign(fme_center_method, get_i32(p1 + 32), FME_NODE_A);
  assign(fme_center_at_width, get_f64(p1 + 40), FME_NODE_A);
  assign(fme_resolution_factor, get_f64(p1 + 48), FME_NODE_R);
  assign(fme_min_resolution, get_i32(p1 + 56), FME_NODE_R);
  assign(fme_remove_bias, get_i32(p1 + 60), FME_NODE_U);
  assign(fme_filter_main, get_i32(p1 + 68), FME_NODE_U);
  const double unwrap = get_f64(p1 + 72);
  if (std::memcmp(&unwrap, &fme_unwrap_threshold, sizeof unwrap) != 0) {
    // No leaf carries the unwrap threshold: the steps that unwrap a phase run again.
    fme_unwrap_threshold = unwrap;
    for (int node : {FME_NODE_DELAY_FROM_REF, FME_NODE_SIG_PHASE_DIFFS, FME_NODE_REF_PHASE_DIFFS,
                     FME_NODE_TIME_DOMAIN, FME_NODE_SPECTRAL_DOMAIN})
      mark_dirty(node);
  }
  assign(fme_cplx_reserved, get_f64(p1 + 80), FME_NODE_U);
  assign(fme_trunc_level, get_f64(p1 + 88), FME_NODE_T);
  assign(fme_iac_enabled, get_i32(p1 + 96), FME_NODE_C);
  assign(fme_iac_samples, get_i32(p1 + 100), FME_NODE_C);
  fme_set_shear_source(get_i32(p1 + 104), get_i32(p1 + 192), get_f64(p1 + 112), 0, get_f64(p1 + 160),
                       get_f64(p1 + 144), get_f64(p1 + 152), 0, 75.0);
  fme_set_delay_source(get_i32(p1 + 120), 0, get_f64(p1 + 128));
  fme_set_use_reference(get_i32(p1 + 136));
  assign(fme_interp_method, get_i32(p1 + 184), FME_NODE_I);
  assign(fme_align_none, get_i32(p1 + 188), FME_NODE_L);
  assign(fme_align_smart, get_i32(p1 + 196), FME_NODE_L);
  const int not_shg = get_i32(p1 + 200);
  if (not_shg != fme_ref_not_shg) {
    // Read by the reference transform (leaf L) and by the delay from calibration, which has no
    // parameter leaf of its own.
    fme_ref_not_shg = not_shg;
    fme_stamp(FME_NODE_L);
    mark_dirty(FME_NODE_DELAY_FROM_CALIBR);
  }
  if (!have_p2) return LMVN_IO_OK;

  fme_set_delay_calibr(get_f64(p2 + 8), get_f64(p2 + 16), get_f64(p2 + 24));
  fme_set_delay_source(get_i32(p1 + 120), get_i32(p2 + 0), get_f64(p1 + 128));
  fme_set_shear_source(get_i32(p1 + 104), get_i32(p1 + 192), get_f64(p1 + 112), stretcher_type, get_f64(p1 + 160),
                       get_f64(p1 + 144), get_f64(p1 + 152), slab_material, slab_length);
  const int mask = get_i32(p2 + 40);
  const double centres[FME_SPEC_SRC_TOTAL] = {get_f64(p2 + 72), 0, 0, get_f64(p2 + 88), get_f64(p2 + 80)};
  for (int s = 0; s < FME_SPEC_SRC_TOTAL; ++s) {
    // A replica's bit (set by other writers) has no centre to go with it: the replica is automatic.
    const bool stored = s == FME_SPEC_SRC_MAIN || s == FME_SPEC_SRC_REF || s == FME_SPEC_SRC_SIG;
    const int manual = stored ? (mask >> s) & 1 : 0;
    bool changed = manual != fme_manual_center[s];
    fme_manual_center[s] = manual;
    if (stored) {
      changed = changed || std::memcmp(&fme_slot_params[s].center, &centres[s], sizeof(double)) != 0;
      fme_slot_params[s].center = centres[s];
    }
    // The slot's parameter step runs again and keeps a manual centre.
    if (changed) fme_stamp(FME_NODE_S0 + s);
  }
  return LMVN_IO_OK;
}
