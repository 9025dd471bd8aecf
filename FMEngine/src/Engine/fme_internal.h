#pragma once
// What the reconstruction steps share inside the engine: the step graph, the FFT plans of the
// work buffer sets, guarded conversions and the step functions themselves.

#include <fftw3.h>

#include <cstdint>
#include <type_traits>

#include "fme.h"

static_assert(std::is_same_v<fme_complex, fftw_complex>, "fme_complex must be layout-compatible with FFTW");

// ---------------------------------------------------------------------------------------------
// Step graph

inline constexpr int FME_NODE_MAX_INPUTS = 9;

// A step: 0 failed (it has set fme_error), 1 ran and its output changed, 2 ran and its output is
// unchanged.
typedef int (*fme_step_function)();

inline constexpr int FME_STEP_FAILED = 0;
inline constexpr int FME_STEP_CHANGED = 1;
inline constexpr int FME_STEP_UNCHANGED = 2;

struct fme_node {
  std::int32_t dirty;           // run at the next evaluation even if no input changed
  std::uint32_t version;        // generation at which the output last changed
  std::int32_t fixed;           // counts as valid without evaluation: a defined leaf or a switched-off step
  std::int32_t fixed_on_reset;  // `fixed` after a graph reset
  std::int32_t n_inputs;
  fme_node* inputs[FME_NODE_MAX_INPUTS];
  std::uint32_t seen[FME_NODE_MAX_INPUTS];  // the inputs' versions when the step last ran
  fme_step_function step;                   // null for leaves and the root
  const char* text;                         // failure text
  std::uint32_t runs;                       // how often the step ran since the counters were cleared
  // The step's next run makes its output as a first run does, keeping nothing it made from earlier
  // inputs (fme_start_afresh); cleared once it has run.
  std::int32_t afresh;
};

// Node indices, in table order: parameter leaves, data leaves, steps, root.
enum fme_node_id : int {
  FME_NODE_R = 0,   // resolution parameters
  FME_NODE_A = 1,   // spectrum analysis parameters
  FME_NODE_I = 2,   // interpolation method
  FME_NODE_L = 3,   // reference alignment
  FME_NODE_D = 4,   // delay source
  FME_NODE_S = 5,   // shear source and stretcher
  FME_NODE_U = 6,   // use of the reference
  FME_NODE_T = 7,   // truncation level
  FME_NODE_C = 8,   // autocorrelation parameters
  FME_NODE_S0 = 9,  // main spectrum (slot s is FME_NODE_S0 + s)
  FME_NODE_S1 = 10,
  FME_NODE_S2 = 11,
  FME_NODE_S3 = 12,
  FME_NODE_S4 = 13,
  FME_NODE_K = 14,  // delay calibration coefficients
  FME_NODE_MAIN_PARAMS = 15,  // slot s is FME_NODE_MAIN_PARAMS + s
  FME_NODE_NONDEL_PARAMS = 16,
  FME_NODE_DEL_PARAMS = 17,
  FME_NODE_REF_PARAMS = 18,
  FME_NODE_SIG_PARAMS = 19,
  FME_NODE_DELAY_ESTIMATE = 20,
  FME_NODE_DELAY_FROM_REF = 21,
  FME_NODE_DELAY_FROM_CALIBR = 22,
  FME_NODE_DELAY = 23,
  FME_NODE_SHEAR_FROM_REPLICAS = 24,
  FME_NODE_SHEAR_FROM_STRETCHER = 25,
  FME_NODE_SHEAR = 26,
  FME_NODE_RANGE = 27,
  FME_NODE_RESOLUTION = 28,
  FME_NODE_SIG_FOURIER = 29,
  FME_NODE_FILTER = 30,
  FME_NODE_SIG_PHASE_DIFFS = 31,
  FME_NODE_REF_FOURIER = 32,
  FME_NODE_REF_PHASE_DIFFS = 33,
  FME_NODE_SPECTRAL_PHASE = 34,
  FME_NODE_COMPLEX_SPECTRUM = 35,
  FME_NODE_TIME_DOMAIN = 36,
  FME_NODE_SPECTRAL_DOMAIN = 37,
  FME_NODE_ACF = 38,
  FME_NODE_ROOT = 39,
  FME_NODE_TOTAL = 40
};

extern fme_node fme_nodes[FME_NODE_TOTAL];
extern std::uint32_t fme_generation;

// Every node reachable from the root back to its state after initialisation: versions, `seen` and
// `dirty` 0, `fixed` = `fixed_on_reset`, generation 0. Data leaves and K become undefined and all
// alternative delay and shear steps are switched on.
void fme_reset_graph();
// Evaluates a node (inputs first, the step only when needed) under the floating-point guard.
// 1 success; 0 failure with the text in the message buffer. A node already brought up to date in
// the current request is not evaluated again; call it through fme_make, which starts a request.
// A step that faults is undone as far as the scalar results go.
int fme_node_eval(fme_node* node, int force);
// A request: next generation, then evaluation. Null on success, else the message buffer.
const char* fme_make(int node, int force);

// Marks a leaf as changed: every node that depends on it runs at the next request.
void fme_stamp(int node);
// Defines (1) or undefines (0) a data leaf or K; does not stamp it.
void fme_define_leaf(int node, int defined);
// Whether the node's step must make its output without regard to what it kept (see `afresh`).
inline bool fme_afresh(int node) { return fme_nodes[node].afresh != 0; }
// Switches an alternative step on (runs at its next evaluation) or off (counts as valid, keeps its
// last output).
void fme_switch_node(int node, int on);

// Run counters of the steps, for tests and diagnostics.
std::uint32_t fme_node_runs(int node);
void fme_clear_run_counts();

// ---------------------------------------------------------------------------------------------
// FFT plans of the work buffer sets (FFTW_ESTIMATE, out of place, unnormalised). Plans are made on
// the set's own arrays; executing them on other arrays of the same set is allowed because every
// array comes from fftw_malloc and so shares the planning arrays' alignment.

// Main set, n and m.
extern fftw_plan fme_plan_real_fwd;   // R2HC of n
extern fftw_plan fme_plan_real_bwd;   // HC2R of n
extern fftw_plan fme_plan_cplx_fwd;   // complex forward (sign -1) of n
extern fftw_plan fme_plan_cplx_bwd;   // complex backward (sign +1) of n
extern fftw_plan fme_plan_coarse_bwd;  // complex backward of m

// Autocorrelation set, N. Its transforms have the length fme_acf_transform_length(): at least 2N,
// with prime factors 2, 3, 5 and 7 only (N itself often has a large prime factor, on which a
// transform is many times slower). The arrays are sized by that length and only grow, so that a
// change of N by a few samples allocates nothing; fme_acf and fme_acf_work are at least that long.
extern fftw_plan fme_acf_plan_real_fwd;  // R2HC, fme_acf -> fme_acf_work as doubles
extern fftw_plan fme_acf_plan_real_bwd;  // HC2R, back
extern fftw_plan fme_acf_plan_cplx_fwd;  // complex forward, fme_acf_z -> fme_acf_zf
extern fftw_plan fme_acf_plan_cplx_bwd;  // complex backward, fme_acf_zf -> fme_acf_z
extern fftw_plan fme_acf_plan_r2c;       // real to complex, fme_acf_r -> fme_acf_rf
extern fftw_plan fme_acf_plan_c2r;       // complex to real, fme_acf_rf -> fme_acf_r
extern fme_complex* fme_acf_z;           // scratch of the transform length
extern fme_complex* fme_acf_zf;          // scratch of the transform length
extern double* fme_acf_r;                // scratch of the transform length
extern fme_complex* fme_acf_rf;          // scratch of half the transform length + 1
extern fme_complex* fme_acf_chirp;       // chirp of the field in time (N values), see fme_acf_to_time
extern fme_complex* fme_acf_chirp_f;     // its filter's transform (transform length)
// N and m that the chirp was made for; 0 whenever the set changes.
extern int fme_acf_chirp_n;
extern int fme_acf_chirp_m;
int fme_acf_transform_length();
// The smallest length >= 2N whose prime factors are 2, 3, 5 and 7.
int fme_acf_length_for(int n);
// The smallest length >= n whose prime factors are 2, 3, 5 and 7; 0 when there is none in an int.
int fme_fast_length(long long n);

// Reference set, of the transform length the delay step pads n_r to (fme_fast_length(n_r)).
extern fftw_plan fme_refs_plan_real_fwd;  // R2HC
extern fftw_plan fme_refs_plan_cplx_bwd;  // complex backward

// Execute a plan on the given arrays (which must be distinct and come from fftw_malloc, that is be
// the start of one of the set's arrays). The input is left unchanged.
void fme_fft_real(fftw_plan plan, const double* in, double* out);
void fme_fft_cplx(fftw_plan plan, const fme_complex* in, fme_complex* out);

// ---------------------------------------------------------------------------------------------
// Guarded conversions: a double becomes an int only when it is finite and in range. Otherwise the
// invalid-operation flag is raised, so that the step's guard reports "Floating point error.", and
// the result is 0; the caller then fails its step.

int fme_to_int(double value, int* out);  // truncation toward zero
int fme_ceil_int(double value, int* out);

// ---------------------------------------------------------------------------------------------
// What the setters accept: the ranges of the preferences and stretcher dialogs, finite values where
// a dialog allows any. A setter given anything else changes nothing; the state reader refuses a
// stored value that its setter would refuse. Values a setter does not store (the stretcher of a
// manual shear, the manual delay when the delay is measured) are not looked at.

bool fme_valid_spec_analysis(const fme_spec_analysis& a);
bool fme_valid_resolution(const fme_resolution& r);
bool fme_valid_interp_method(int method);
bool fme_valid_cplx_options(const fme_cplx_options& c);
bool fme_valid_trunc_level(double level);
bool fme_valid_iac(const fme_iac& iac);
bool fme_valid_delay_source(int from_ref, int from_calibr, double manual_delay);
bool fme_valid_shear_source(int from_replicas, int from_stretcher, double manual_shear, int stretcher_type,
                            double grooves_per_mm, double grating_spacing, double in_angle, int slab_material,
                            double slab_length);
bool fme_valid_delay_calibr(double c0, double c1, double c2);
// The two parameters without a setter, which only the state stream sets.
bool fme_valid_change_tolerance(double tolerance);
bool fme_valid_unwrap_threshold(double threshold);

// ---------------------------------------------------------------------------------------------
// Steps (node functions)

int fme_step_spec_params(int spec);  // slot 0 ... 4
int fme_step_main_params();
int fme_step_nondel_params();
int fme_step_del_params();
int fme_step_ref_params();
int fme_step_sig_params();
int fme_step_delay_estimate();
int fme_step_delay_from_ref();
int fme_step_delay_from_calibr();
int fme_step_delay();
int fme_step_shear_from_replicas();
int fme_step_shear_from_stretcher();
int fme_step_shear();
int fme_step_range();
int fme_step_resolution();
int fme_step_sig_fourier();
int fme_step_filter();
int fme_step_sig_phase_diffs();
int fme_step_ref_fourier();
int fme_step_ref_phase_diffs();
int fme_step_spectral_phase();
int fme_step_complex_spectrum();
int fme_step_time_domain();
int fme_step_spectral_domain();
int fme_step_acf();
