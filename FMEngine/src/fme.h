#pragma once
// The SPIDER reconstruction engine: its public interface.
//
// The engine is a procedural module with module-level state, used from the window thread only. It
// holds five source spectra, the reconstruction parameters, every intermediate and final result and
// the FFT work buffers. Results are computed on demand through a graph of steps (see the fme_make_*
// requests); a request returns null on success or a text that names the failed step and the reason.
//
// The windows read results and most parameters directly from the globals below and change
// parameters only through the setters, which tell the step graph what changed. The one parameter
// written directly is `fme_ref_not_shg` (the preferences dialog and the state reader).
//
// Units: frequencies in hertz, times and delays in seconds unless a comment says otherwise.

#include <cstdint>

#include "lmvn.h"

// ---------------------------------------------------------------------------------------------
// Spectrum slots

inline constexpr int FME_SPEC_SRC_MAIN = 0;    // the pulse's own spectrum
inline constexpr int FME_SPEC_SRC_NONDEL = 1;  // non-delayed replica
inline constexpr int FME_SPEC_SRC_DEL = 2;     // delayed replica
inline constexpr int FME_SPEC_SRC_REF = 3;     // reference
inline constexpr int FME_SPEC_SRC_SIG = 4;     // signal (the SPIDER interferogram)
inline constexpr int FME_SPEC_SRC_TOTAL = 5;

// The engine's copies of the five source spectra. The engine owns their data; callers only read them.
extern lmvn_data fme_spec_source[FME_SPEC_SRC_TOTAL];
// The slots' static names: "Main", "Non-delayed replica", "Delayed replica", "Reference", "Signal".
// The records in fme_spec_source point their `name` at these.
extern const char* const fme_spec_names[FME_SPEC_SRC_TOTAL];

// ---------------------------------------------------------------------------------------------
// Error codes of the last failed step, and their texts

inline constexpr int FME_ERROR_NONE = 0;                // "No error in fact."
inline constexpr int FME_ERROR_NO_MEMORY = 1;           // "Not enough memory."
inline constexpr int FME_ERROR_INVALID_INPUT = 2;       // "Invalid input data passed to method."
inline constexpr int FME_ERROR_SHEAR_TOO_SMALL = 3;     // "Spectral shear is too small."
inline constexpr int FME_ERROR_TOO_MANY_SAMPLES = 4;    // "The number of samples is too large."
inline constexpr int FME_ERROR_NO_REF_SIDEBAND = 5;     // "Can't detect side band in the reference spectrum Fourier."
inline constexpr int FME_ERROR_NO_SIG_SIDEBAND = 6;     // "Can't detect side band in the signal spectrum Fourier."

extern int fme_error;
// The fixed text of an error code; "Undefined error code." for any other value.
const char* fme_error_text(int code);

// Text of a request for a slot outside 0 ... 4.
inline constexpr char FME_INVALID_SPEC_ID_TEXT[] = "Invalid spectrum ID.";
// Detail of a step abandoned because of a division by zero, an overflow or an invalid operation.
inline constexpr char FME_FP_ERROR_TEXT[] = "Floating point error.";

// Largest transform length that the delay and resolution steps accept before the final rounding
// of the fine grid to whole shear intervals (which may exceed it slightly).
inline constexpr int FME_MAX_RESOLUTION = 4096;

// ---------------------------------------------------------------------------------------------
// Parameter records exchanged with the getters and setters

struct fme_spec_analysis {
  std::int32_t assume_no_bias;
  std::int32_t eff_range_method;
  double eff_range_cutoff;
  double eff_range_overhead;
  std::int32_t center_method;
  double center_at_width;
};

struct fme_resolution {
  double factor;
  std::int32_t min_size;
};

struct fme_cplx_options {
  std::int32_t remove_bias;
  std::int32_t reserved;  // returned as 0, ignored when set
  std::int32_t filter_main;
  double reserved_value;  // fme_cplx_reserved
  std::int32_t use_reference;
};

struct fme_iac {
  std::int32_t enabled;
  std::int32_t samples_per_period;
};

// Parameters of one source spectrum, made by the spectrum-parameter step.
struct fme_spec_params {
  std::int32_t peak_index;  // sample of the maximum
  double center;            // Hz
  double y_max;
  double y_min;
  double range_lo;  // Hz, effective range
  double range_hi;
  double half_lo;  // Hz, crossings at half level
  double half_hi;
};

// Axis, widths and indices of a time or spectral presentation.
struct fme_presentation {
  double start;    // x of sample 0 (Hz or s)
  double step;     // sample step (Hz or s)
  double fwhm_lo;  // half-maximum crossings (Hz or s)
  double fwhm_hi;
  int peak_index;
  int half_first;   // first and last sample above half maximum
  int half_last;
  int trunc_first;  // first and last sample above fme_trunc_level
  int trunc_last;
  double phase_slope;  // least-squares phase slope, radians per sample, over half_first ... half_last-1
};

// Axis and width of the autocorrelation presentation.
struct fme_acf_presentation {
  double start;  // s
  double step;   // s
  double fwhm_lo;
  double fwhm_hi;
  int half_first;
  int half_last;
};

// Layout-compatible with fftw_complex: (real part, imaginary part).
typedef double fme_complex[2];

// Dispersion function of a slab material: d²n/dλ² in µm⁻² at a wavelength in micrometres.
typedef double (*fme_material_function)(double lambda_um);
inline constexpr int FME_MATERIAL_COUNT = 1;
extern const fme_material_function fme_materials[FME_MATERIAL_COUNT];

// ---------------------------------------------------------------------------------------------
// Parameters (defaults set by fme_engine_init). Read directly; change through the setters.

extern double fme_change_tolerance;     // 0.001, relative tolerance of the change tests
extern int fme_assume_no_bias;          // 0
extern int fme_eff_range_method;        // 1: 0 full range, 1 automatic by cut-off and overhead
extern double fme_eff_range_cutoff;     // 0.05, fraction of the peak
extern double fme_eff_range_overhead;   // 0.6, fraction added on both sides together
extern int fme_center_method;           // 1: 0 maximum, 1 median at fme_center_at_width, 2 centroid
extern double fme_center_at_width;      // 0.5
extern double fme_resolution_factor;    // 2.5, kept and stored only
extern int fme_min_resolution;          // 256 samples
extern int fme_interp_method;           // 0 linear, 1 cubic
extern int fme_remove_bias;             // 1
extern double fme_unwrap_threshold;     // 0.9, fraction of 2π
extern double fme_cplx_reserved;        // 0
extern int fme_filter_main;             // 0
extern int fme_align_none;              // 1
extern int fme_align_smart;             // 0 (neither flag: Center)
extern int fme_ref_not_shg;             // 0: the reference is a second-harmonic spectrum
extern double fme_trunc_level;          // 0.05
extern int fme_iac_enabled;             // 1
extern int fme_iac_samples;             // 11 samples per optical period
extern int fme_shear_from_replicas;     // 0
extern int fme_shear_from_stretcher;    // 1 (neither flag: manual shear)
extern double fme_shear_manual;         // 0 Hz
extern int fme_stretcher_type;          // 0 grating pair, 1 glass slab
extern double fme_grooves_per_mm;       // 1200
extern double fme_grating_spacing;      // 0.8 m
extern double fme_in_angle;             // 0.663655 rad
extern int fme_slab_material;           // 0, index into fme_materials
extern double fme_slab_length;          // 75 mm
extern int fme_delay_from_ref;          // 1
extern int fme_delay_from_calibr;       // 0 (neither flag: manual delay)
extern double fme_delay_manual;         // 0 s
extern double fme_delay_calibr[3];      // c0, c1, c2: delay in fs = c0 + c1·f + c2·f², f in Hz
extern int fme_use_reference;           // 1

// Per-slot spectrum parameters, and the flags of slots whose centre was set by hand.
extern fme_spec_params fme_slot_params[FME_SPEC_SRC_TOTAL];
extern int fme_manual_center[FME_SPEC_SRC_TOTAL];

extern int fme_initialized;

// ---------------------------------------------------------------------------------------------
// Results (0 after initialisation)

extern double fme_delay_estimate;    // s, coarse delay from the reference fringe period
extern double fme_delay_ref;         // s, delay measured from the reference spectrum
extern double fme_delay_calibrated;  // s, delay from the calibration polynomial
extern double fme_delay;             // s, the delay in use
extern double fme_shear_replicas;    // Hz, shear measured from the two replicas
extern double fme_shear_stretcher;   // Hz, shear from the stretcher formula
extern double fme_shear_interval;    // Hz, the spectral shear in use (signed)
extern double fme_range_start;       // Hz, processing range start relative to the main centre
extern double fme_range_width;       // Hz, a whole multiple of the shear
extern double fme_freq_step;         // Hz, processing grid step = shear / fme_shear_samples
extern int fme_shear_samples;        // samples per shear interval
extern int fme_filter_half_width;    // sideband filter half width, samples
extern int fme_filter_width;         // sideband filter width, samples
extern int fme_sideband_position;    // sideband peak index in the signal Fourier spectrum

extern fme_presentation fme_spectral_axis;
extern fme_presentation fme_time_axis;
extern fme_acf_presentation fme_acf_axis;

// ---------------------------------------------------------------------------------------------
// Work buffers. Null while their set does not exist; sized from the set's length.

// Main set: n = fme_spec_size(), m = fme_coarse_size().
extern double* fme_work_real;             // n
extern fme_complex* fme_work_a;           // n complex
extern fme_complex* fme_work_b;           // n complex
extern double* fme_ref_hc;                // n, half-complex
extern double* fme_ref_fourier;           // n/2+1, peak 1
extern double* fme_ref_phase_diffs;       // n
extern double* fme_sig_hc;                // n, half-complex
extern double* fme_sig_fourier;           // n/2+1, peak 1
extern double* fme_sig_phase_diffs;       // n
extern double* fme_cplx_amplitude;        // m, peak 1
extern double* fme_cplx_phase;            // m
extern double* fme_spectral_intensity;    // n
extern double* fme_spectral_phase;        // n
extern double* fme_time_intensity;        // n
extern double* fme_time_phase;            // n
extern double* fme_time_tl_intensity;     // n

// Autocorrelation set: N = fme_acf_size().
extern fme_complex* fme_acf_work;  // N complex
extern double* fme_acf;            // 2N+1

// Reference set: n_r = fme_refs_size().
extern double* fme_refs_real;      // n_r
extern fme_complex* fme_refs_a;    // n_r complex
extern fme_complex* fme_refs_b;    // n_r complex
extern double* fme_refs_power;     // n_r/2+1
extern double* fme_refs_hc;        // n_r

int fme_spec_size();
int fme_coarse_size();
int fme_acf_size();
int fme_refs_size();

// Each set is remade only when a length changes. A failed allocation leaves the old set and its
// sizes in place and returns 0.
int fme_alloc_main_set(int n, int m);
int fme_alloc_acf_set(int n);
int fme_alloc_refs_set(int n);
void fme_free_main_set();
void fme_free_acf_set();
void fme_free_refs_set();

// ---------------------------------------------------------------------------------------------
// Life cycle

void fme_engine_init();   // defaults; nothing when already initialised
void fme_engine_done();   // drops data and buffers
void fme_engine_reset();  // done, then init

// The calls the application uses: each also resets the step graph. After fme_init and fme_reset
// every alternative delay and shear step is switched on until the delay-source, shear-source and
// use-reference setters run, so the application applies all parameters after each of them.
void fme_init();
void fme_done();
void fme_reset();

// ---------------------------------------------------------------------------------------------
// Spectra

// Copies (or, with `move`, moves) an ascending spectrum into slot spec_id. 0 and no change for a
// null record, a slot outside 0 ... 4, a record that does not ascend, or a failed copy.
int fme_set_spec(lmvn_data* spec, int spec_id, int move);
void fme_clear_spec(int spec_id);
// The engine's record of a defined slot, null otherwise. Callers only read it.
lmvn_data* fme_get_spec(int spec_id);
// Sets the slot's centre (Hz); `automatic` 0 keeps it as a manual centre. A centre that is not
// finite changes nothing.
void fme_set_spec_center(int spec_id, double center, int automatic);
void fme_get_spec_params(int spec_id, fme_spec_params* out, int* fixed);

// ---------------------------------------------------------------------------------------------
// Parameters (a null record makes a getter or setter do nothing). A setter also does nothing when
// a value it would store lies outside what the preferences and stretcher dialogs allow (and, for the
// values a dialog takes freely, when it is not finite).

void fme_get_spec_analysis(fme_spec_analysis* out);
void fme_set_spec_analysis(const fme_spec_analysis* in);
void fme_get_resolution(fme_resolution* out);
void fme_set_resolution(const fme_resolution* in);
void fme_set_interp_method(int method);
void fme_set_ref_alignment(int none, int smart);
void fme_get_cplx_options(fme_cplx_options* out);
void fme_set_cplx_options(const fme_cplx_options* in);
void fme_set_use_reference(int use);
double fme_get_trunc_level();
void fme_set_trunc_level(double level);
void fme_get_iac(fme_iac* out);
void fme_set_iac(const fme_iac* in);
void fme_set_delay_source(int from_ref, int from_calibr, double manual_delay);
void fme_set_shear_source(int from_replicas, int from_stretcher, double manual_shear, int stretcher_type,
                          double grooves_per_mm, double grating_spacing, double in_angle, int slab_material,
                          double slab_length);
void fme_set_delay_calibr(double c0, double c1, double c2);

// ---------------------------------------------------------------------------------------------
// Requests: null on success, otherwise the failure text (valid until the next request). The
// application passes force 0.

const char* fme_make_spec_params(int spec_id, int force);
const char* fme_make_delay(int force);
const char* fme_make_shear(int force);
const char* fme_make_resolution(int force);
const char* fme_make_sig_fourier(int force);
const char* fme_make_filter(int force);
const char* fme_make_sig_phase_diffs(int force);
const char* fme_make_ref_fourier(int force);
const char* fme_make_ref_phase_diffs(int force);
const char* fme_make_complex_spectrum(int force);
const char* fme_make_time_domain(int force);
const char* fme_make_spectral_domain(int force);
const char* fme_make_acf(int force);
const char* fme_make_all(int force);

// While its inputs move within the change tolerance, a step keeps what it made from earlier inputs
// (the spectrum parameters, the delay estimate, the replicas' shear, the processing range and grid,
// the autocorrelation length), so that a live acquisition's noise does not move the grid and the
// axes with every spectrum. The results then depend on the spectra that came before. After this
// call every step runs at its next request and makes its output from the current spectra and
// parameters alone, exactly as after a project holding them is loaded; nothing is computed here.
void fme_start_afresh();

// ---------------------------------------------------------------------------------------------
// Engine state stream (project files): results 1 ok, 0 I/O error, -1 bad descriptor, -2 out of
// memory, -3 format error (also a stored value that its setter would refuse), or the code of the
// spectrum record reader or writer. The stream holds the manual centres of the main, reference and
// signal spectra only: a replica's manual centre is stored and read back as automatic.

int fme_save_state(int fd);
int fme_load_state(int fd, int reset_first);
// Sum of the bytes of a block as unsigned values, in 32 bits; 0 for a null block or negative count.
std::int32_t fme_checksum(const void* block, int count);

// ---------------------------------------------------------------------------------------------
// Numeric helpers shared by the steps

// 0 when a equals b; 1 when their signs differ; else 1 when |2(a-b)/(a+b)| > fme_change_tolerance.
int fme_changed(double a, double b);
// scale != 0: 1 when |(a-b)/scale| > fme_change_tolerance; scale 0: 1 when a != b.
int fme_changed_rel(double a, double b, double scale);
// Least-squares slope of v against its index; 0 for fewer than 2 values.
double fme_linear_slope(const double* v, int count);
// Scales v so that its maximum becomes `value` (unless the maximum is 0); *index = the maximum's index.
void fme_normalise_peak(double* v, double value, int* index, int count);
// Power spectrum of a half-complex array of n (n/2+1 values); zero_rest clears out[n/2+1 ... n-1].
// out may be hc.
void fme_hc_power(const double* hc, double* out, int zero_rest, int n);
// Phase of each complex value; 0 where both parts are 0.
void fme_phase(const fme_complex* c, double* out, int n);
// Samples a source spectrum on f_k = params->center + start + k·step (Hz), k = 0 ... n-1, into out,
// as (y - offset)/scale. Result of the resampler; 0 for null arguments or n <= 0.
int fme_resample_spec(const lmvn_data* spec, const fme_spec_params* params, double* out, double start, double step,
                      int method, int remove_offset, int normalise, int n);
// Cuts `width` components around `centre` out of a half-complex spectrum of n and shifts them to zero
// frequency, into n complex values.
void fme_sideband_window(const double* hc, fme_complex* out, int centre, int width, int n);
// Makes a phase continuous and zero at sample `start`; jumps above threshold·2π count as wraps.
void fme_unwrap_phase(double* p, int start, double threshold, int n);

// ---------------------------------------------------------------------------------------------
// Spectrum analysis, delay and shear formulas

// Peak, extremes, effective range, half-level crossings and centre of a spectrum (Hz) by the
// analysis parameters. 1 on success, 0 when a level has no crossing or a method is unknown.
int fme_spectrum_params(const lmvn_data* spec, fme_spec_params* out);
// Frequency distance of the fringe minima on either side of the spectrum's peak. 1/0.
int fme_fringe_period(const lmvn_data* spec, const fme_spec_params* params, double* period);
// Group index of the delay glass at a frequency in Hz.
double fme_group_index(double frequency);
// Stretcher shear (Hz) for a wavelength in metres and a delay in seconds. The grating formula sets
// error 2 and returns 0 when the grating equation has no solution.
double fme_grating_shear(double lambda, double tau);
double fme_slab_shear(double lambda, double tau);
// d²n/dλ² (µm⁻²) of the one slab material at a wavelength in micrometres.
double fme_material_dispersion(double lambda_um);
