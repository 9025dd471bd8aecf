// The step graph: nodes, evaluation on demand under the floating-point guard, stamps, switches and
// the public requests.

#include <cfenv>
#include <cstdio>
#include <cstring>

#include "fme_internal.h"

// Node initialisers. A parameter leaf is defined from the start and after every reset; a data
// leaf is not. Step nodes list their inputs in evaluation order: every parameter leaf and every
// result that the step reads, so that no change reaches a step only by way of another step that
// may report its own output unchanged.
#define FME_N(i) &fme_nodes[i]
#define FME_PARAM_LEAF {0, 0, 1, 1, 0, {}, {}, nullptr, nullptr, 0, 0}
#define FME_DATA_LEAF(text) {0, 0, 0, 0, 0, {}, {}, nullptr, text, 0, 0}
#define FME_STEP(fixed, step, text, n, ...) {0, 0, fixed, 0, n, {__VA_ARGS__}, {}, step, text, 0, 0}

fme_node fme_nodes[FME_NODE_TOTAL] = {
    FME_PARAM_LEAF,  // 0 R
    FME_PARAM_LEAF,  // 1 A
    FME_PARAM_LEAF,  // 2 I
    FME_PARAM_LEAF,  // 3 L
    FME_PARAM_LEAF,  // 4 D
    FME_PARAM_LEAF,  // 5 S
    FME_PARAM_LEAF,  // 6 U
    FME_PARAM_LEAF,  // 7 T
    FME_PARAM_LEAF,  // 8 C
    FME_DATA_LEAF("Undefined main spectrum."),
    FME_DATA_LEAF("Undefined non delayed replica spectrum."),
    FME_DATA_LEAF("Undefined delayed replica spectrum."),
    FME_DATA_LEAF("Undefined reference spectrum."),
    FME_DATA_LEAF("Undefined signal spectrum."),
    FME_DATA_LEAF("Undefined delay calibration coefficients."),
    // 15
    FME_STEP(0, fme_step_main_params, "Unable to determine parameters of the main spectrum.", 2, FME_N(9), FME_N(1)),
    FME_STEP(0, fme_step_nondel_params, "Unable to determine parameters of non delayed replica spectrum.", 2,
             FME_N(10), FME_N(1)),
    FME_STEP(0, fme_step_del_params, "Unable to determine parameters of delayed replica spectrum.", 2, FME_N(11),
             FME_N(1)),
    FME_STEP(0, fme_step_ref_params, "Unable to determine parameters of the reference spectrum.", 2, FME_N(12),
             FME_N(1)),
    FME_STEP(0, fme_step_sig_params, "Unable to determine parameters of the signal spectrum.", 2, FME_N(13),
             FME_N(1)),
    // 20
    FME_STEP(0, fme_step_delay_estimate,
             "Unable to estimate time delay for calculations of a processing resolution.", 2, FME_N(12), FME_N(18)),
    FME_STEP(0, fme_step_delay_from_ref, "Unable to determine exact delay time from reference spectrum.", 5,
             FME_N(12), FME_N(18), FME_N(20), FME_N(2), FME_N(0)),
    // Reads fme_ref_not_shg, which is written right after the alignment setter stamps L.
    FME_STEP(1, fme_step_delay_from_calibr, "Unable to determine exact delay time from calibration.", 4, FME_N(14),
             FME_N(19), FME_N(15), FME_N(3)),
    FME_STEP(0, fme_step_delay, "Unable to determine exact delay time.", 3, FME_N(4), FME_N(21), FME_N(22)),
    FME_STEP(1, fme_step_shear_from_replicas, "Unable to determine spectral shear from replicas spectra.", 2,
             FME_N(16), FME_N(17)),
    // 25
    FME_STEP(0, fme_step_shear_from_stretcher, "Unable to determine spectral shear from stretcher parameters.", 4,
             FME_N(15), FME_N(19), FME_N(23), FME_N(5)),
    FME_STEP(0, fme_step_shear, "Unable to determine spectral shear.", 3, FME_N(5), FME_N(24), FME_N(25)),
    FME_STEP(0, fme_step_range, "Unable to determine spectral processing range.", 2, FME_N(15), FME_N(26)),
    FME_STEP(0, fme_step_resolution, "Unable to determine processing resolution.", 5, FME_N(0), FME_N(15),
             FME_N(27), FME_N(26), FME_N(23)),
    FME_STEP(0, fme_step_sig_fourier, "Unable to compute signal spectrum Fourier.", 5, FME_N(2), FME_N(28),
             FME_N(27), FME_N(13), FME_N(19)),
    // 30
    FME_STEP(0, fme_step_filter, "Unable to determine side band filter parameters.", 6, FME_N(26), FME_N(23),
             FME_N(28), FME_N(29), FME_N(19), FME_N(27)),
    FME_STEP(0, fme_step_sig_phase_diffs, "Unable to compute signal phase differences.", 5, FME_N(28), FME_N(30),
             FME_N(29), FME_N(23), FME_N(27)),
    // Background removal (U) and, with alignment None on a second-harmonic reference, the signal's
    // centre (19) decide what is resampled.
    FME_STEP(0, fme_step_ref_fourier, "Unable to compute reference spectrum Fourier.", 9, FME_N(2), FME_N(28),
             FME_N(27), FME_N(12), FME_N(18), FME_N(3), FME_N(15), FME_N(6), FME_N(19)),
    FME_STEP(0, fme_step_ref_phase_diffs, "Unable to compute reference phase differences.", 5, FME_N(28),
             FME_N(30), FME_N(32), FME_N(21), FME_N(27)),
    FME_STEP(0, fme_step_spectral_phase, "Unable to reconstruct spectral phase of a pulse.", 7, FME_N(6),
             FME_N(27), FME_N(26), FME_N(28), FME_N(31), FME_N(33), FME_N(19)),
    // 35
    // The filter's half width is the cut-off of the optional main-spectrum filter.
    FME_STEP(0, fme_step_complex_spectrum, "Unable to reconstruct full complex spectrum of a pulse.", 8, FME_N(9),
             FME_N(15), FME_N(6), FME_N(27), FME_N(26), FME_N(28), FME_N(34), FME_N(30)),
    FME_STEP(0, fme_step_time_domain, "Unable to build time-domain E-field presentation.", 4, FME_N(28),
             FME_N(26), FME_N(35), FME_N(7)),
    FME_STEP(0, fme_step_spectral_domain, "Unable to build spectral-domain E-field presentation.", 5, FME_N(28),
             FME_N(27), FME_N(35), FME_N(7), FME_N(15)),
    FME_STEP(0, fme_step_acf, "Unable to build autocorrelation function presentation.", 6, FME_N(15), FME_N(28),
             FME_N(26), FME_N(35), FME_N(36), FME_N(8)),
    // 39, the root
    FME_STEP(0, nullptr, "Unable to build all E-field reconstruction data.", 3, FME_N(36), FME_N(37), FME_N(38)),
};

#undef FME_N
#undef FME_PARAM_LEAF
#undef FME_DATA_LEAF
#undef FME_STEP

std::uint32_t fme_generation = 0;

namespace {

fme_node* const root = &fme_nodes[FME_NODE_ROOT];

// The failure text of the last request; valid until the next one.
char message[512];

void set_message(const char* text, const char* detail) {
  if (detail)
    std::snprintf(message, sizeof message, "%s %s", text ? text : "", detail);
  else
    std::snprintf(message, sizeof message, "%s", text ? text : "");
}

constexpr int kFaults = FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID;

// Many steps share inputs (the main spectrum's parameters feed eleven of them), so one request
// reaches the same node along many paths. Within a request nothing can make a node that was
// brought up to date out of date again, so each node is evaluated once per request; the rest of
// the paths stop at it. Requests are counted separately from the generation, which goes back to
// zero.
std::uint64_t request_serial = 0;
std::uint64_t checked_in[FME_NODE_TOTAL] = {};

// Calls fn on every node reachable from the root, each once.
template <typename Fn>
void for_each_reachable(Fn fn) {
  bool seen[FME_NODE_TOTAL] = {};
  fme_node* stack[FME_NODE_TOTAL];
  int top = 0;
  stack[top++] = root;
  seen[FME_NODE_ROOT] = true;
  while (top > 0) {
    fme_node* node = stack[--top];
    fn(node);
    for (int i = 0; i < node->n_inputs; ++i) {
      const int k = static_cast<int>(node->inputs[i] - fme_nodes);
      if (!seen[k]) {
        seen[k] = true;
        stack[top++] = node->inputs[i];
      }
    }
  }
}

bool valid_node(int node) { return node >= 0 && node < FME_NODE_TOTAL; }

// The scalar results that steps compare their new output with. Faults do not trap here, so a
// step that divided by zero runs on and may store NaN or infinity; kept, such a value would make
// every later change test of that step fault again, and the engine would never recover without a
// reset. A faulting step is therefore undone as far as these values go, as if it had been stopped
// at the fault.
struct ScalarResults {
  fme_spec_params slot_params[FME_SPEC_SRC_TOTAL];
  double delay_estimate, delay_ref, delay_calibrated, delay;
  double shear_replicas, shear_stretcher, shear_interval;
  double range_start, range_width, freq_step;
  int shear_samples, filter_half_width, filter_width, sideband_position;
  fme_presentation spectral_axis, time_axis;
  fme_acf_presentation acf_axis;

  void capture() {
    for (int s = 0; s < FME_SPEC_SRC_TOTAL; ++s) slot_params[s] = fme_slot_params[s];
    delay_estimate = fme_delay_estimate;
    delay_ref = fme_delay_ref;
    delay_calibrated = fme_delay_calibrated;
    delay = fme_delay;
    shear_replicas = fme_shear_replicas;
    shear_stretcher = fme_shear_stretcher;
    shear_interval = fme_shear_interval;
    range_start = fme_range_start;
    range_width = fme_range_width;
    freq_step = fme_freq_step;
    shear_samples = fme_shear_samples;
    filter_half_width = fme_filter_half_width;
    filter_width = fme_filter_width;
    sideband_position = fme_sideband_position;
    spectral_axis = fme_spectral_axis;
    time_axis = fme_time_axis;
    acf_axis = fme_acf_axis;
  }
  void restore() const {
    for (int s = 0; s < FME_SPEC_SRC_TOTAL; ++s) fme_slot_params[s] = slot_params[s];
    fme_delay_estimate = delay_estimate;
    fme_delay_ref = delay_ref;
    fme_delay_calibrated = delay_calibrated;
    fme_delay = delay;
    fme_shear_replicas = shear_replicas;
    fme_shear_stretcher = shear_stretcher;
    fme_shear_interval = shear_interval;
    fme_range_start = range_start;
    fme_range_width = range_width;
    fme_freq_step = freq_step;
    fme_shear_samples = shear_samples;
    fme_filter_half_width = filter_half_width;
    fme_filter_width = filter_width;
    fme_sideband_position = sideband_position;
    fme_spectral_axis = spectral_axis;
    fme_time_axis = time_axis;
    fme_acf_axis = acf_axis;
  }
};

}  // namespace

int fme_node_eval(fme_node* node, int force) {
  const std::ptrdiff_t index = node - fme_nodes;
  if (!force && checked_in[index] == request_serial) return 1;
  if (node->n_inputs == 0) {
    if (node->fixed) return 1;
    set_message(node->text, nullptr);
    return 0;
  }
  if (node->fixed) {
    node->dirty = 0;
    return 1;
  }
  bool run = force || node->dirty;
  for (int i = 0; i < node->n_inputs; ++i) {
    fme_node* input = node->inputs[i];
    if (!fme_node_eval(input, 0)) return 0;
    if (node->seen[i] < input->version) run = true;
  }
  if (run) {
    int result = FME_STEP_UNCHANGED;
    if (node->step) {
      ScalarResults before;
      before.capture();
      std::feclearexcept(FE_ALL_EXCEPT);
      result = node->step();
      ++node->runs;
      if (std::fetestexcept(kFaults)) {
        std::feclearexcept(FE_ALL_EXCEPT);
        before.restore();
        set_message(node->text, FME_FP_ERROR_TEXT);
        return 0;
      }
      if (result == FME_STEP_FAILED) {
        set_message(node->text, fme_error_text(fme_error));
        return 0;
      }
      if (result == FME_STEP_CHANGED) node->version = fme_generation;
      node->afresh = 0;
    }
    for (int i = 0; i < node->n_inputs; ++i) node->seen[i] = node->inputs[i]->version;
  }
  node->dirty = 0;
  checked_in[index] = request_serial;
  return 1;
}

const char* fme_make(int node, int force) {
  if (!valid_node(node)) {
    set_message(FME_INVALID_SPEC_ID_TEXT, nullptr);
    return message;
  }
  ++fme_generation;
  ++request_serial;
  return fme_node_eval(&fme_nodes[node], force) ? nullptr : message;
}

void fme_reset_graph() {
  ++request_serial;  // whatever was checked before is checked again
  for_each_reachable([](fme_node* node) {
    node->version = 0;
    node->dirty = 0;
    for (std::uint32_t& s : node->seen) s = 0;
    node->fixed = node->fixed_on_reset;
    node->afresh = 0;
  });
  fme_generation = 0;
}

void fme_start_afresh() {
  ++request_serial;  // whatever was checked before is checked again
  for_each_reachable([](fme_node* node) {
    if (!node->step) return;
    // Also a step that is switched off: once switched on it must not compare with what it kept.
    node->afresh = 1;
    if (!node->fixed) node->dirty = 1;
  });
}

void fme_stamp(int node) {
  ++request_serial;  // whatever was checked before is checked again
  if (valid_node(node)) fme_nodes[node].version = fme_generation + 1;
}

void fme_define_leaf(int node, int defined) {
  ++request_serial;  // whatever was checked before is checked again
  if (valid_node(node) && fme_nodes[node].n_inputs == 0) fme_nodes[node].fixed = defined ? 1 : 0;
}

void fme_switch_node(int node, int on) {
  ++request_serial;  // whatever was checked before is checked again
  if (!valid_node(node)) return;
  fme_nodes[node].fixed = on ? 0 : 1;
  fme_nodes[node].dirty = on ? 1 : 0;
}

std::uint32_t fme_node_runs(int node) { return valid_node(node) ? fme_nodes[node].runs : 0; }

void fme_clear_run_counts() {
  for (fme_node& node : fme_nodes) node.runs = 0;
}

// ---------------------------------------------------------------------------------------------
// Requests

const char* fme_make_spec_params(int spec_id, int force) {
  if (spec_id < 0 || spec_id >= FME_SPEC_SRC_TOTAL) {
    set_message(FME_INVALID_SPEC_ID_TEXT, nullptr);
    return message;
  }
  return fme_make(FME_NODE_MAIN_PARAMS + spec_id, force);
}

const char* fme_make_delay(int force) { return fme_make(FME_NODE_DELAY, force); }
const char* fme_make_shear(int force) { return fme_make(FME_NODE_SHEAR, force); }
const char* fme_make_resolution(int force) { return fme_make(FME_NODE_RESOLUTION, force); }
const char* fme_make_sig_fourier(int force) { return fme_make(FME_NODE_SIG_FOURIER, force); }
const char* fme_make_filter(int force) { return fme_make(FME_NODE_FILTER, force); }
const char* fme_make_sig_phase_diffs(int force) { return fme_make(FME_NODE_SIG_PHASE_DIFFS, force); }
const char* fme_make_ref_fourier(int force) { return fme_make(FME_NODE_REF_FOURIER, force); }
const char* fme_make_ref_phase_diffs(int force) { return fme_make(FME_NODE_REF_PHASE_DIFFS, force); }
const char* fme_make_complex_spectrum(int force) { return fme_make(FME_NODE_COMPLEX_SPECTRUM, force); }
const char* fme_make_time_domain(int force) { return fme_make(FME_NODE_TIME_DOMAIN, force); }
const char* fme_make_spectral_domain(int force) { return fme_make(FME_NODE_SPECTRAL_DOMAIN, force); }
const char* fme_make_acf(int force) { return fme_make(FME_NODE_ACF, force); }

const char* fme_make_all(int force) {
  const char* result = fme_make(FME_NODE_ROOT, force);
  if (result) return result;
  // Bring the stamps back to zero so that versions stay small. A node that was not evaluated
  // because the step that needs it is switched off may still be behind its inputs; it keeps that
  // fact as `dirty`, or it would never see the change once the step that needs it is switched on
  // again and would hand on a stale result.
  for_each_reachable([](fme_node* node) {
    bool behind = false;
    for (int i = 0; i < node->n_inputs; ++i)
      if (node->seen[i] < node->inputs[i]->version) behind = true;
    node->dirty = !node->fixed && (node->dirty || behind) ? 1 : 0;
  });
  for_each_reachable([](fme_node* node) {
    node->version = 0;
    for (std::uint32_t& s : node->seen) s = 0;
  });
  fme_generation = 0;
  return nullptr;
}
