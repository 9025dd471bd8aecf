// Engine state: parameters with their defaults, source spectra, results, life cycle and the
// setters that tell the step graph what changed.

#include <cmath>
#include <cstring>

#include "fme_internal.h"

// ---------------------------------------------------------------------------------------------
// State

lmvn_data fme_spec_source[FME_SPEC_SRC_TOTAL];
// Slot names in spec-id order. Slot id maps to data leaf FME_NODE_S0 + id and to parameter step
// FME_NODE_MAIN_PARAMS + id, whose texts follow the same order.
const char* const fme_spec_names[FME_SPEC_SRC_TOTAL] = {"Main", "Non-delayed replica", "Delayed replica",
                                                        "Reference", "Signal"};

// Set by a step that returns FME_STEP_FAILED; fme_node_eval turns it into the request's message
// through fme_error_text.
int fme_error = FME_ERROR_NONE;
// Makes fme_engine_init and fme_engine_done each act once until the other runs; fme_set_spec
// refuses input while this is 0.
int fme_initialized = 0;

// Relative threshold used by fme_changed and fme_changed_rel. The default is 0.001, and the
// accepted range is 0 to 0.1.
double fme_change_tolerance;
int fme_assume_no_bias;
int fme_eff_range_method;
double fme_eff_range_cutoff;
double fme_eff_range_overhead;
int fme_center_method;
double fme_center_at_width;
double fme_resolution_factor;
int fme_min_resolution;
int fme_interp_method;
int fme_remove_bias;
double fme_unwrap_threshold;
double fme_cplx_reserved;
int fme_filter_main;
// When none is set, fme_set_ref_alignment forces smart to 0.
int fme_align_none;
int fme_align_smart;
int fme_ref_not_shg;
double fme_trunc_level;
int fme_iac_enabled;
int fme_iac_samples;
int fme_shear_from_replicas;
int fme_shear_from_stretcher;
double fme_shear_manual;
int fme_stretcher_type;
double fme_grooves_per_mm;
double fme_grating_spacing;
double fme_in_angle;
int fme_slab_material;
double fme_slab_length;
int fme_delay_from_ref;
int fme_delay_from_calibr;
double fme_delay_manual;
// Any finite triple is accepted, and the first differing triple defines leaf K.
double fme_delay_calibr[3];
int fme_use_reference;

// Results of the parameter steps, one per slot; fme_set_spec_center can also write the centre.
// fme_node_eval captures these before each step and restores them if the step faults.
fme_spec_params fme_slot_params[FME_SPEC_SRC_TOTAL];
// 1 for a slot whose centre the caller set with automatic 0.
int fme_manual_center[FME_SPEC_SRC_TOTAL];

// Scalar results written by the steps. They are cleared to zero on init and rolled back by the
// graph when a step faults.
double fme_delay_estimate;
double fme_delay_ref;
double fme_delay_calibrated;
double fme_delay;
double fme_shear_replicas;
double fme_shear_stretcher;
double fme_shear_interval;
double fme_range_start;
double fme_range_width;
double fme_freq_step;
int fme_shear_samples;
int fme_filter_half_width;
int fme_filter_width;
int fme_sideband_position;

fme_presentation fme_spectral_axis;
fme_presentation fme_time_axis;
fme_acf_presentation fme_acf_axis;

// fme_slab_material indexes this table; fme_valid_shear_source bounds it by FME_MATERIAL_COUNT −
// 1.
const fme_material_function fme_materials[FME_MATERIAL_COUNT] = {fme_material_dispersion};

namespace {

bool valid_slot(int spec_id) { return spec_id >= 0 && spec_id < FME_SPEC_SRC_TOTAL; }

// Every default lies inside what its validator accepts; for example, 256 is the smallest
// resolution fme_valid_resolution allows. No node is stamped here, so fme_reset relies on its own
// graph reset.
void set_defaults() {
  fme_change_tolerance = 0.001;
  fme_assume_no_bias = 0;
  fme_eff_range_method = 1;
  fme_eff_range_cutoff = 0.05;
  fme_eff_range_overhead = 0.6;
  fme_center_method = 1;
  fme_center_at_width = 0.5;
  fme_resolution_factor = 2.5;
  fme_min_resolution = 256;
  fme_interp_method = 0;
  fme_remove_bias = 1;
  fme_unwrap_threshold = 0.9;
  fme_cplx_reserved = 0;
  fme_filter_main = 0;
  fme_align_none = 1;
  fme_align_smart = 0;
  fme_ref_not_shg = 0;
  fme_trunc_level = 0.05;
  fme_iac_enabled = 1;
  fme_iac_samples = 11;
  fme_shear_from_replicas = 0;
  fme_shear_from_stretcher = 1;
  fme_shear_manual = 0;
  fme_stretcher_type = 0;
  fme_grooves_per_mm = 1200.0;
  fme_grating_spacing = 0.8;
  fme_in_angle = 0.663655;
  fme_slab_material = 0;
  fme_slab_length = 75.0;
  fme_delay_from_ref = 1;
  fme_delay_from_calibr = 0;
  fme_delay_manual = 0;
  fme_delay_calibr[0] = fme_delay_calibr[1] = fme_delay_calibr[2] = 0;
  fme_use_reference = 1;
}

// Zeroes the results but not the slot parameters, which fme_engine_init clears in its own loop.
void clear_results() {
  fme_delay_estimate = 0;
  fme_delay_ref = 0;
  fme_delay_calibrated = 0;
  fme_delay = 0;
  fme_shear_replicas = 0;
  fme_shear_stretcher = 0;
  fme_shear_interval = 0;
  fme_range_start = 0;
  fme_range_width = 0;
  fme_freq_step = 0;
  fme_shear_samples = 0;
  fme_filter_half_width = 0;
  fme_filter_width = 0;
  fme_sideband_position = 0;
  fme_spectral_axis = fme_presentation{};
  fme_time_axis = fme_presentation{};
  fme_acf_axis = fme_acf_presentation{};
}

// The reference enters the reconstruction through node 21 (its measured delay) and node 33 (its
// phase differences). Either is needed whenever the delay comes from the reference or the reference
// phase is subtracted, whichever setter ran last: node 33 uses the delay of node 21 in its linear
// correction, so switching node 21 off while the reference phase is used would leave node 33 with
// a delay that was never measured.
void switch_reference_nodes() {
  // Both tests compare with exactly 1. fme_switch_node marks a node switched on as dirty so that
  // it reruns at the next request. A node switched off is treated as fixed and does not run.
  const bool needed = fme_delay_from_ref == 1 || fme_use_reference == 1;
  fme_switch_node(FME_NODE_DELAY_FROM_REF, needed);
  fme_switch_node(FME_NODE_REF_PHASE_DIFFS, needed);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Errors

const char* fme_error_text(int code) {
  // Codes 0 to 6 have texts; any other code, negative ones included, gets the generic text.
  switch (code) {
    case 0: return "No error in fact.";
    case 1: return "Not enough memory.";
    case 2: return "Invalid input data passed to method.";
    case 3: return "Spectral shear is too small.";
    case 4: return "The number of samples is too large.";
    case 5: return "Can't detect side band in the reference spectrum Fourier.";
    case 6: return "Can't detect side band in the signal spectrum Fourier.";
    default: return "Undefined error code.";
  }
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void fme_engine_init() {
  // A second init without a done in between changes nothing, so it does not restore defaults;
  // fme_engine_reset does that.
  if (fme_initialized) return;
  lmvn_init(fme_spec_source, FME_SPEC_SRC_TOTAL);
  for (int s = 0; s < FME_SPEC_SRC_TOTAL; ++s) {
    fme_spec_source[s].name = fme_spec_names[s];
    fme_slot_params[s] = fme_spec_params{};
    fme_manual_center[s] = 0;
  }
  fme_error = FME_ERROR_NONE;
  set_defaults();
  clear_results();
  // The buffer sets are already empty: fme_engine_done frees them, and a fresh process starts
  // with null pointers and zero sizes.
  fme_initialized = 1;
}

// Frees the source spectra and the three buffer sets. It does nothing before init, so a second
// call has no effect.
void fme_engine_done() {
  if (!fme_initialized) return;
  lmvn_free(fme_spec_source, FME_SPEC_SRC_TOTAL);
  fme_free_main_set();
  fme_free_acf_set();
  fme_free_refs_set();
  fme_initialized = 0;
}

// Runs done then init, so defaults and cleared results come back even when already initialised.
// The graph is left untouched, which is why fme_reset resets it first.
void fme_engine_reset() {
  fme_engine_done();
  fme_engine_init();
}

// Resets the graph first: parameter leaves come back defined, data leaves undefined, switches
// return to their reset state and all versions go to zero. Only then is the state initialised.
void fme_init() {
  fme_reset_graph();
  fme_engine_init();
}

// After the graph reset, every data leaf reachable from the root is undefined, so a later request
// stops at the first missing spectrum's text.
void fme_done() {
  fme_reset_graph();
  fme_engine_done();
}

void fme_reset() {
  fme_reset_graph();
  fme_engine_reset();
}

// ---------------------------------------------------------------------------------------------
// Spectra

int fme_set_spec(lmvn_data* spec, int spec_id, int move) {
  // Refuses a null record, an unknown slot, a call before init and a spectrum that
  // lmvn_isascending rejects; a refused record leaves the slot and the graph untouched.
  if (!spec || !valid_slot(spec_id) || !fme_initialized) return 0;
  if (!lmvn_isascending(spec)) return 0;
  lmvn_data* slot = &fme_spec_source[spec_id];
  // With move set, the data goes through lmvn_move; otherwise it goes through lmvn_copy.
  const int ok = move ? lmvn_move(slot, spec) : lmvn_copy(slot, spec);
  // The slot keeps its own static name whatever the caller's record was called.
  slot->name = fme_spec_names[spec_id];
  // Only a successful store defines the leaf and stamps it one generation ahead, newer than
  // anything a step has seen. Every step reading this spectrum therefore reruns at the next
  // request.
  if (ok) {
    fme_define_leaf(FME_NODE_S0 + spec_id, 1);
    fme_stamp(FME_NODE_S0 + spec_id);
  }
  return ok;
}

// The leaf becomes undefined, so any request that reaches it fails with that slot's text, e.g.
// "Undefined main spectrum." for slot 0.
void fme_clear_spec(int spec_id) {
  if (!valid_slot(spec_id)) return;
  lmvn_free(&fme_spec_source[spec_id], 1);
  fme_define_leaf(FME_NODE_S0 + spec_id, 0);
  fme_stamp(FME_NODE_S0 + spec_id);
}

lmvn_data* fme_get_spec(int spec_id) {
  // Returns null while the slot's leaf is undefined.
  if (!valid_slot(spec_id) || !fme_nodes[FME_NODE_S0 + spec_id].fixed) return nullptr;
  return &fme_spec_source[spec_id];
}

void fme_set_spec_center(int spec_id, double center, int automatic) {
  // A centre that is no number would stay for good: no change test can tell it from a new one.
  if (!valid_slot(spec_id) || !std::isfinite(center)) return;
  // The data leaf is stamped rather than the parameter step, so the slot's parameter step and
  // everything after it rerun.
  fme_slot_params[spec_id].center = center;
  fme_manual_center[spec_id] = automatic ? 0 : 1;
  fme_stamp(FME_NODE_S0 + spec_id);
}

void fme_get_spec_params(int spec_id, fme_spec_params* out, int* fixed) {
  if (!valid_slot(spec_id)) return;
  if (out) *out = fme_slot_params[spec_id];
  // fixed is the parameter step's switch flag, not whether the spectrum is loaded.
  if (fixed) *fixed = fme_nodes[FME_NODE_MAIN_PARAMS + spec_id].fixed;
}

// ---------------------------------------------------------------------------------------------
// Accepted values

namespace {

bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }  // false for NaN
bool within(int v, int lo, int hi) { return v >= lo && v <= hi; }

// The largest magnitude the dialogs' free-valued fields take.
constexpr double kLargest = 1e100;

}  // namespace

bool fme_valid_spec_analysis(const fme_spec_analysis& a) {
  // assume_no_bias is not checked; each other field must lie in its inclusive range.
  return within(a.eff_range_method, 0, 1) && within(a.eff_range_cutoff, 0.0, 0.9) &&
         within(a.eff_range_overhead, 0.0, 1.0) && within(a.center_method, 0, 2) && within(a.center_at_width, 0.0, 0.9);
}

bool fme_valid_resolution(const fme_resolution& r) {
  // factor only needs to be finite; min_size must lie from 256 to FME_MAX_RESOLUTION.
  return std::isfinite(r.factor) && within(r.min_size, 256, FME_MAX_RESOLUTION);
}

bool fme_valid_interp_method(int method) { return within(method, 0, 1); }

bool fme_valid_cplx_options(const fme_cplx_options& c) { return std::isfinite(c.reserved_value); }

bool fme_valid_trunc_level(double level) { return within(level, 0.0, 0.9); }

bool fme_valid_iac(const fme_iac& iac) { return within(iac.samples_per_period, 3, 50); }

bool fme_valid_delay_source(int from_ref, int from_calibr, double manual_delay) {
  // The manual delay is checked only when both flags are zero. It must then lie from 0 to 1e100,
  // so NaN and negative values are refused.
  return from_ref || from_calibr || within(manual_delay, 0.0, kLargest);
}

bool fme_valid_shear_source(int from_replicas, int from_stretcher, double manual_shear, int stretcher_type,
                            double grooves_per_mm, double grating_spacing, double in_angle, int slab_material,
                            double slab_length) {
  // Replicas need nothing else. A manual shear may be negative but must lie within ±1e100.
  // Stretcher values are checked only when the stretcher is the source: a slab (type 1) 0.005 long
  // fails, while a grating pair given the same length passes.
  if (from_replicas) return true;
  if (!from_stretcher) return within(manual_shear, -kLargest, kLargest);
  // Any type other than 1 is the grating pair; a slab needs a length the formula can divide by.
  return stretcher_type <= 1 && within(grooves_per_mm, 10.0, 100000.0) && within(grating_spacing, 0.001, 100.0) &&
         within(in_angle, 0.0, 1.5708) && within(slab_material, 0, FME_MATERIAL_COUNT - 1) &&
         within(slab_length, stretcher_type == 1 ? 0.01 : 0.001, 1000.0);
}

bool fme_valid_delay_calibr(double c0, double c1, double c2) {
  return std::isfinite(c0) && std::isfinite(c1) && std::isfinite(c2);
}

bool fme_valid_change_tolerance(double tolerance) { return within(tolerance, 0.0, 0.1); }

bool fme_valid_unwrap_threshold(double threshold) { return within(threshold, 0.5, 1.0); }

// ---------------------------------------------------------------------------------------------
// Parameters

void fme_get_spec_analysis(fme_spec_analysis* out) {
  if (!out) return;
  out->assume_no_bias = fme_assume_no_bias;
  out->eff_range_method = fme_eff_range_method;
  out->eff_range_cutoff = fme_eff_range_cutoff;
  out->eff_range_overhead = fme_eff_range_overhead;
  out->center_method = fme_center_method;
  out->center_at_width = fme_center_at_width;
}

void fme_set_spec_analysis(const fme_spec_analysis* in) {
  // An invalid set is ignored whole, with nothing written and no stamp. A valid one stamps A,
  // which the five parameter steps read.
  if (!in || !fme_valid_spec_analysis(*in)) return;
  fme_assume_no_bias = in->assume_no_bias;
  fme_eff_range_method = in->eff_range_method;
  fme_eff_range_cutoff = in->eff_range_cutoff;
  fme_eff_range_overhead = in->eff_range_overhead;
  fme_center_method = in->center_method;
  fme_center_at_width = in->center_at_width;
  fme_stamp(FME_NODE_A);
}

void fme_get_resolution(fme_resolution* out) {
  if (!out) return;
  out->factor = fme_resolution_factor;
  out->min_size = fme_min_resolution;
}

void fme_set_resolution(const fme_resolution* in) {
  if (!in || !fme_valid_resolution(*in)) return;
  fme_resolution_factor = in->factor;
  fme_min_resolution = in->min_size;
  // R feeds the reference delay step and the resolution step.
  fme_stamp(FME_NODE_R);
}

void fme_set_interp_method(int method) {
  if (!fme_valid_interp_method(method)) return;
  fme_interp_method = method;
  fme_stamp(FME_NODE_I);
}

// No validation is done. none wins over smart, and stamping L reaches the calibrated delay step
// and the reference Fourier step.
void fme_set_ref_alignment(int none, int smart) {
  fme_align_none = none;
  fme_align_smart = none ? 0 : smart;
  fme_stamp(FME_NODE_L);
}

void fme_get_cplx_options(fme_cplx_options* out) {
  if (!out) return;
  out->remove_bias = fme_remove_bias;
  out->reserved = 0;
  out->filter_main = fme_filter_main;
  out->reserved_value = fme_cplx_reserved;
  out->use_reference = fme_use_reference;
}

void fme_set_cplx_options(const fme_cplx_options* in) {
  // The reserved flag in is not stored. All three options rely on the U stamp given through
  // fme_set_use_reference.
  if (!in || !fme_valid_cplx_options(*in)) return;
  fme_remove_bias = in->remove_bias;
  fme_filter_main = in->filter_main;
  fme_cplx_reserved = in->reserved_value;
  fme_set_use_reference(in->use_reference);
}

void fme_set_use_reference(int use) {
  // Any value is stored, but switch_reference_nodes counts only exactly 1 as using the reference.
  fme_use_reference = use;
  fme_stamp(FME_NODE_U);
  switch_reference_nodes();
}

double fme_get_trunc_level() { return fme_trunc_level; }

void fme_set_trunc_level(double level) {
  if (!fme_valid_trunc_level(level)) return;
  fme_trunc_level = level;
  // T feeds the time-domain and spectral-domain presentations.
  fme_stamp(FME_NODE_T);
}

void fme_get_iac(fme_iac* out) {
  if (!out) return;
  out->enabled = fme_iac_enabled;
  out->samples_per_period = fme_iac_samples;
}

void fme_set_iac(const fme_iac* in) {
  if (!in || !fme_valid_iac(*in)) return;
  fme_iac_enabled = in->enabled;
  fme_iac_samples = in->samples_per_period;
  // C feeds only the autocorrelation step.
  fme_stamp(FME_NODE_C);
}

void fme_set_delay_source(int from_ref, int from_calibr, double manual_delay) {
  if (!fme_valid_delay_source(from_ref, from_calibr, manual_delay)) return;
  // The reference wins over calibration: from_ref 1 with from_calibr 1 keeps only the reference
  // and switches the calibration step off. The manual delay is written only when neither flag is
  // set; otherwise the stored one stays.
  fme_delay_from_ref = from_ref ? 1 : 0;
  fme_delay_from_calibr = (!from_ref && from_calibr) ? 1 : 0;
  if (!fme_delay_from_ref && !fme_delay_from_calibr) fme_delay_manual = manual_delay;
  fme_stamp(FME_NODE_D);
  fme_switch_node(FME_NODE_DELAY_FROM_CALIBR, fme_delay_from_calibr);
  switch_reference_nodes();
}

void fme_set_shear_source(int from_replicas, int from_stretcher, double manual_shear, int stretcher_type,
                          double grooves_per_mm, double grating_spacing, double in_angle, int slab_material,
                          double slab_length) {
  if (!fme_valid_shear_source(from_replicas, from_stretcher, manual_shear, stretcher_type, grooves_per_mm,
                              grating_spacing, in_angle, slab_material, slab_length))
    return;
  // Replicas win over the stretcher, and the stretcher wins over a manual value. Values of the
  // sources not chosen keep their previous content.
  fme_shear_from_replicas = from_replicas ? 1 : 0;
  fme_shear_from_stretcher = (!from_replicas && from_stretcher) ? 1 : 0;
  if (fme_shear_from_stretcher) {
    fme_stretcher_type = stretcher_type;
    fme_grooves_per_mm = grooves_per_mm;
    fme_grating_spacing = grating_spacing;
    fme_in_angle = in_angle;
    fme_slab_material = slab_material;
    fme_slab_length = slab_length;
  } else if (!fme_shear_from_replicas) {
    fme_shear_manual = manual_shear;
  }
  fme_stamp(FME_NODE_S);
  // Only the chosen estimating step stays switched on; with a manual shear both are off.
  fme_switch_node(FME_NODE_SHEAR_FROM_REPLICAS, fme_shear_from_replicas);
  fme_switch_node(FME_NODE_SHEAR_FROM_STRETCHER, fme_shear_from_stretcher);
}

void fme_set_delay_calibr(double c0, double c1, double c2) {
  if (!fme_valid_delay_calibr(c0, c1, c2)) return;
  // An unchanged triple returns at once, so node K is neither defined nor stamped and no
  // calibration step reruns.
  if (c0 == fme_delay_calibr[0] && c1 == fme_delay_calibr[1] && c2 == fme_delay_calibr[2]) return;
  fme_delay_calibr[0] = c0;
  fme_delay_calibr[1] = c1;
  fme_delay_calibr[2] = c2;
  // Leaf K starts undefined after a graph reset; the first differing triple defines it.
  fme_define_leaf(FME_NODE_K, 1);
  fme_stamp(FME_NODE_K);
}
