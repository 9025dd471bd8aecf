// The step graph: evaluation on demand, incremental re-runs, switching of alternative steps, the
// failure texts and the floating-point guard.

#include <gtest/gtest.h>

#include <cctype>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <string>

#include "EngineFixture.h"

namespace {

using namespace enginetest;

std::string Text(const char* t) { return t ? t : "<null>"; }

TEST(EngineLifeCycle, ErrorTexts) {
  const char* expected[] = {"No error in fact.",
                            "Not enough memory.",
                            "Invalid input data passed to method.",
                            "Spectral shear is too small.",
                            "The number of samples is too large.",
                            "Can't detect side band in the reference spectrum Fourier.",
                            "Can't detect side band in the signal spectrum Fourier."};
  for (int code = 0; code <= 6; ++code) EXPECT_STREQ(fme_error_text(code), expected[code]);
  EXPECT_STREQ(fme_error_text(7), "Undefined error code.");
  EXPECT_STREQ(fme_error_text(-1), "Undefined error code.");
}

TEST(EngineLifeCycle, InitSetsDefaultsOnceAndResetRestoresThem) {
  fme_init();
  EXPECT_EQ(fme_initialized, 1);
  EXPECT_EQ(fme_min_resolution, 256);
  EXPECT_EQ(fme_delay_from_ref, 1);
  EXPECT_EQ(fme_shear_from_stretcher, 1);
  EXPECT_DOUBLE_EQ(fme_in_angle, 0.663655);
  EXPECT_STREQ(fme_spec_source[FME_SPEC_SRC_SIG].name, "Signal");

  fme_trunc_level = 0.25;
  fme_engine_init();  // already initialised: keeps the state
  EXPECT_EQ(fme_trunc_level, 0.25);

  ASSERT_EQ(fme_alloc_main_set(64, 8), 1);
  fme_reset();
  EXPECT_EQ(fme_trunc_level, 0.05);
  EXPECT_EQ(fme_spec_size(), 0);
  EXPECT_EQ(fme_work_real, nullptr);
  fme_done();
  EXPECT_EQ(fme_initialized, 0);
}

class GraphTest : public EngineTest {};

TEST_F(GraphTest, ParameterGroupsRoundTripAndStampTheirLeaf) {
  fme_spec_analysis a{1, 0, 0.1, 0.4, 2, 0.3};
  fme_set_spec_analysis(&a);
  fme_spec_analysis a2{};
  fme_get_spec_analysis(&a2);
  EXPECT_EQ(a2.assume_no_bias, 1);
  EXPECT_EQ(a2.eff_range_method, 0);
  EXPECT_EQ(a2.eff_range_cutoff, 0.1);
  EXPECT_EQ(a2.eff_range_overhead, 0.4);
  EXPECT_EQ(a2.center_method, 2);
  EXPECT_EQ(a2.center_at_width, 0.3);

  fme_cplx_options c{0, 77, 1, 2.5, 0};
  fme_set_cplx_options(&c);
  fme_cplx_options c2{};
  fme_get_cplx_options(&c2);
  EXPECT_EQ(c2.remove_bias, 0);
  EXPECT_EQ(c2.reserved, 0);  // never kept
  EXPECT_EQ(c2.filter_main, 1);
  EXPECT_EQ(c2.reserved_value, 2.5);
  EXPECT_EQ(c2.use_reference, 0);
  // Through the use-reference setter: with the delay from the reference, the reference steps stay on.
  EXPECT_EQ(fme_nodes[FME_NODE_REF_PHASE_DIFFS].fixed, 0);

  fme_resolution r{3.5, 512};
  fme_set_resolution(&r);
  fme_resolution r2{};
  fme_get_resolution(&r2);
  EXPECT_EQ(r2.factor, 3.5);
  EXPECT_EQ(r2.min_size, 512);

  fme_iac i{0, 7};
  fme_set_iac(&i);
  fme_iac i2{};
  fme_get_iac(&i2);
  EXPECT_EQ(i2.enabled, 0);
  EXPECT_EQ(i2.samples_per_period, 7);

  fme_set_trunc_level(0.2);
  EXPECT_EQ(fme_get_trunc_level(), 0.2);

  fme_set_ref_alignment(1, 1);  // None wins over Smart
  EXPECT_EQ(fme_align_none, 1);
  EXPECT_EQ(fme_align_smart, 0);
  fme_set_ref_alignment(0, 1);
  EXPECT_EQ(fme_align_smart, 1);

  // Null records change nothing.
  fme_set_spec_analysis(nullptr);
  fme_set_resolution(nullptr);
  fme_set_cplx_options(nullptr);
  fme_set_iac(nullptr);
  fme_get_iac(nullptr);
  EXPECT_EQ(fme_min_resolution, 512);

  // Each setter stamps its own leaf.
  const std::uint32_t next = fme_generation + 1;
  EXPECT_EQ(fme_nodes[FME_NODE_A].version, next);
  EXPECT_EQ(fme_nodes[FME_NODE_R].version, next);
  EXPECT_EQ(fme_nodes[FME_NODE_U].version, next);
  EXPECT_EQ(fme_nodes[FME_NODE_C].version, next);
  EXPECT_EQ(fme_nodes[FME_NODE_T].version, next);
  EXPECT_EQ(fme_nodes[FME_NODE_L].version, next);
  EXPECT_EQ(fme_nodes[FME_NODE_I].version, 0u);
}

// The setters take what the preferences and stretcher dialogs allow, and nothing else: a value
// outside it leaves every parameter of the call and its leaf as they were.
TEST_F(GraphTest, SettersRefuseWhatTheDialogsRefuse) {
  struct Case {
    const char* what;
    void (*set)();
  };
  const Case cases[] = {
      {"cut-off 0.95", [] { fme_spec_analysis a{0, 1, 0.95, 0.6, 1, 0.5}; fme_set_spec_analysis(&a); }},
      {"overhead above 100 %", [] { fme_spec_analysis a{0, 1, 0.05, 1.01, 1, 0.5}; fme_set_spec_analysis(&a); }},
      {"range method 2", [] { fme_spec_analysis a{0, 2, 0.05, 0.6, 1, 0.5}; fme_set_spec_analysis(&a); }},
      {"centre method 3", [] { fme_spec_analysis a{0, 1, 0.05, 0.6, 3, 0.5}; fme_set_spec_analysis(&a); }},
      {"median level NaN", [] { fme_spec_analysis a{0, 1, 0.05, 0.6, 1, std::nan("")}; fme_set_spec_analysis(&a); }},
      {"minimum resolution 255", [] { fme_resolution r{2.5, 255}; fme_set_resolution(&r); }},
      {"minimum resolution 4097", [] { fme_resolution r{2.5, 4097}; fme_set_resolution(&r); }},
      {"resolution factor infinite", [] { fme_resolution r{HUGE_VAL, 512}; fme_set_resolution(&r); }},
      {"interpolation 2", [] { fme_set_interp_method(2); }},
      {"reserved value NaN", [] { fme_cplx_options c{0, 0, 1, std::nan(""), 0}; fme_set_cplx_options(&c); }},
      {"truncation 0.91", [] { fme_set_trunc_level(0.91); }},
      {"two samples per period", [] { fme_iac i{1, 2}; fme_set_iac(&i); }},
      {"2824 samples per period", [] { fme_iac i{1, 2824}; fme_set_iac(&i); }},
      {"negative manual delay", [] { fme_set_delay_source(0, 0, -1e-12); }},
      {"manual shear NaN", [] { fme_set_shear_source(0, 0, std::nan(""), 0, 1200.0, 0.8, 0.663655, 0, 75.0); }},
      {"grooves 5", [] { fme_set_shear_source(0, 1, 0, 0, 5.0, 0.8, 0.663655, 0, 75.0); }},
      {"angle 2 rad", [] { fme_set_shear_source(0, 1, 0, 0, 1200.0, 0.8, 2.0, 0, 75.0); }},
      {"stretcher type 2", [] { fme_set_shear_source(0, 1, 0, 2, 1200.0, 0.8, 0.663655, 0, 75.0); }},
      {"second material", [] { fme_set_shear_source(0, 1, 0, 1, 1200.0, 0.8, 0.663655, 1, 75.0); }},
      {"slab 0.005 mm", [] { fme_set_shear_source(0, 1, 0, 1, 1200.0, 0.8, 0.663655, 0, 0.005); }},
      {"calibration NaN", [] { fme_set_delay_calibr(1, std::nan(""), 0); }},
  };
  // On a fresh engine each call leaves every value at its default and stamps nothing.
  for (const Case& c : cases) {
    fme_reset();
    ApplyDefaults();
    c.set();
    EXPECT_EQ(fme_eff_range_cutoff, 0.05) << c.what;
    EXPECT_EQ(fme_eff_range_overhead, 0.6) << c.what;
    EXPECT_EQ(fme_eff_range_method, 1) << c.what;
    EXPECT_EQ(fme_center_method, 1) << c.what;
    EXPECT_EQ(fme_center_at_width, 0.5) << c.what;
    EXPECT_EQ(fme_min_resolution, 256) << c.what;
    EXPECT_EQ(fme_resolution_factor, 2.5) << c.what;
    EXPECT_EQ(fme_interp_method, 0) << c.what;
    EXPECT_EQ(fme_cplx_reserved, 0) << c.what;
    EXPECT_EQ(fme_filter_main, 0) << c.what;
    EXPECT_EQ(fme_trunc_level, 0.05) << c.what;
    EXPECT_EQ(fme_iac_samples, 11) << c.what;
    EXPECT_EQ(fme_delay_from_ref, 1) << c.what;
    EXPECT_EQ(fme_shear_from_stretcher, 1) << c.what;
    EXPECT_EQ(fme_shear_manual, 0) << c.what;
    EXPECT_EQ(fme_grooves_per_mm, 1200.0) << c.what;
    EXPECT_EQ(fme_in_angle, 0.663655) << c.what;
    EXPECT_EQ(fme_stretcher_type, 0) << c.what;
    EXPECT_EQ(fme_slab_length, 75.0) << c.what;
    EXPECT_EQ(fme_nodes[FME_NODE_K].fixed, 0) << c.what;
    for (int leaf = FME_NODE_R; leaf <= FME_NODE_C; ++leaf)
      EXPECT_EQ(fme_nodes[leaf].version, leaf == FME_NODE_U || leaf == FME_NODE_D || leaf == FME_NODE_S
                                             ? fme_generation + 1
                                             : 0u)
          << c.what << ", leaf " << leaf;
  }
}

TEST_F(GraphTest, SourceSettersKeepOnlyWhatTheirChoiceUses) {
  fme_set_shear_source(0, 1, 3e12, 1, 600.0, 0.5, 0.5, 0, 50.0);
  EXPECT_EQ(fme_stretcher_type, 1);
  EXPECT_EQ(fme_grooves_per_mm, 600.0);
  EXPECT_EQ(fme_slab_length, 50.0);
  EXPECT_EQ(fme_shear_manual, 0);  // not the manual shear
  EXPECT_EQ(fme_nodes[FME_NODE_SHEAR_FROM_REPLICAS].fixed, 1);
  EXPECT_EQ(fme_nodes[FME_NODE_SHEAR_FROM_STRETCHER].fixed, 0);

  fme_set_shear_source(1, 1, 3e12, 0, 1200.0, 0.8, 0.6, 0, 75.0);  // replicas win
  EXPECT_EQ(fme_shear_from_replicas, 1);
  EXPECT_EQ(fme_shear_from_stretcher, 0);
  EXPECT_EQ(fme_stretcher_type, 1);  // kept from before
  EXPECT_EQ(fme_nodes[FME_NODE_SHEAR_FROM_REPLICAS].fixed, 0);
  EXPECT_EQ(fme_nodes[FME_NODE_SHEAR_FROM_STRETCHER].fixed, 1);

  fme_set_shear_source(0, 0, -2e12, 0, 1200.0, 0.8, 0.6, 0, 75.0);
  EXPECT_EQ(fme_shear_manual, -2e12);
  EXPECT_EQ(fme_nodes[FME_NODE_SHEAR_FROM_REPLICAS].fixed, 1);
  EXPECT_EQ(fme_nodes[FME_NODE_SHEAR_FROM_STRETCHER].fixed, 1);

  fme_set_delay_source(1, 1, 5e-12);  // the reference wins; the manual delay is not kept
  EXPECT_EQ(fme_delay_from_calibr, 0);
  EXPECT_EQ(fme_delay_manual, 0);
  EXPECT_EQ(fme_nodes[FME_NODE_DELAY_FROM_CALIBR].fixed, 1);
  fme_set_delay_source(0, 1, 5e-12);
  EXPECT_EQ(fme_delay_from_calibr, 1);
  EXPECT_EQ(fme_delay_manual, 0);
  EXPECT_EQ(fme_nodes[FME_NODE_DELAY_FROM_CALIBR].fixed, 0);
  EXPECT_EQ(fme_nodes[FME_NODE_DELAY_FROM_REF].fixed, 0);  // the reference phase is still used
  fme_set_delay_source(0, 0, 5e-12);
  EXPECT_EQ(fme_delay_manual, 5e-12);
}

// A manual shear of 0 is no shear: the reconstruction names it instead of failing at the
// processing range with a floating-point error. Either sign of a shear other than 0 reconstructs.
TEST_F(GraphTest, AManualShearOf0NamesTheShear) {
  UploadPulse();
  fme_set_shear_source(0, 0, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  EXPECT_EQ(fme_shear_manual, 0);  // taken, as a project may hold it
  EXPECT_EQ(Text(fme_make_resolution(0)), "Unable to determine spectral shear. Spectral shear is too small.");
  EXPECT_EQ(Text(fme_make_all(0)), "Unable to determine spectral shear. Spectral shear is too small.");
  for (const double shear : {-2e12, 2e12}) {
    fme_set_shear_source(0, 0, shear, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
    EXPECT_EQ(fme_make_resolution(0), nullptr) << shear;
    EXPECT_EQ(fme_shear_interval, shear);
  }
  fme_set_shear_source(0, 0, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  EXPECT_EQ(Text(fme_make_resolution(0)), "Unable to determine spectral shear. Spectral shear is too small.");
}

TEST_F(GraphTest, NothingSetNamesTheMainSpectrum) {
  EXPECT_EQ(Text(fme_make_all(0)), "Undefined main spectrum.");
  EXPECT_EQ(Text(fme_make_spec_params(FME_SPEC_SRC_DEL, 0)), "Undefined delayed replica spectrum.");
  EXPECT_EQ(Text(fme_make_spec_params(5, 0)), "Invalid spectrum ID.");
  EXPECT_EQ(Text(fme_make_spec_params(-1, 0)), "Invalid spectrum ID.");
}

TEST_F(GraphTest, AfterInitEveryAlternativeIsOnUntilTheSettersRun) {
  fme_reset();  // no setters applied after this
  UploadPulse();
  // The reference branch succeeds, then the calibration branch has no coefficients.
  EXPECT_EQ(Text(fme_make_delay(0)), "Undefined delay calibration coefficients.");
  fme_set_delay_source(1, 0, 0);
  EXPECT_EQ(fme_make_delay(0), nullptr);
}

TEST_F(GraphTest, SlotCallsRefuseBadSlotsAndBadRecords) {
  lmvn_data d = MakeSpectrum(1 * kTHz, 2 * kTHz, 8, Gaussian(1.5 * kTHz, 0.2 * kTHz));
  EXPECT_EQ(fme_set_spec(&d, 5, 0), 0);
  EXPECT_EQ(fme_set_spec(&d, -1, 0), 0);
  EXPECT_EQ(fme_set_spec(nullptr, 0, 0), 0);
  fme_set_spec_center(5, 1e14, 0);   // ignored, no write past the slots
  fme_set_spec_center(-1, 1e14, 0);
  fme_clear_spec(9);
  EXPECT_EQ(fme_get_spec(5), nullptr);
  EXPECT_EQ(fme_get_spec(FME_SPEC_SRC_MAIN), nullptr);  // undefined slot

  ASSERT_EQ(fme_set_spec(&d, FME_SPEC_SRC_MAIN, 0), 1);
  // The engine's own record, as a plain pointer to it.
  lmvn_data* const record = fme_get_spec(FME_SPEC_SRC_MAIN);
  EXPECT_EQ(record, &fme_spec_source[FME_SPEC_SRC_MAIN]);
  EXPECT_STREQ(fme_get_spec(FME_SPEC_SRC_MAIN)->name, "Main");

  // A descending record is refused and the slot keeps what it had.
  lmvn_data desc = MakeSpectrum(2 * kTHz, 1 * kTHz, 8, Gaussian(1.5 * kTHz, 0.2 * kTHz));
  EXPECT_EQ(fme_set_spec(&desc, FME_SPEC_SRC_MAIN, 1), 0);
  EXPECT_EQ(desc.n_samples, 8);  // not moved
  EXPECT_EQ(fme_get_spec(FME_SPEC_SRC_MAIN)->x_scale.c.b, 1 * kTHz);

  // Moving leaves the caller's record empty.
  EXPECT_EQ(fme_set_spec(&d, FME_SPEC_SRC_SIG, 1), 1);
  EXPECT_EQ(d.n_samples, 0);
  EXPECT_EQ(d.y, nullptr);

  fme_clear_spec(FME_SPEC_SRC_MAIN);
  EXPECT_EQ(fme_get_spec(FME_SPEC_SRC_MAIN), nullptr);
  EXPECT_EQ(Text(fme_make_spec_params(FME_SPEC_SRC_MAIN, 0)), "Undefined main spectrum.");
  lmvn_free(&desc, 1);
}

TEST_F(GraphTest, SecondRequestRunsNoStep) {
  UploadPulse();
  ASSERT_EQ(fme_make_resolution(0), nullptr);
  EXPECT_EQ(RanNodes(), (std::set<int>{15, 18, 19, 20, 21, 23, 25, 26, 27, 28}));
  fme_clear_run_counts();
  ASSERT_EQ(fme_make_resolution(0), nullptr);
  EXPECT_TRUE(RanNodes().empty());
  // Force runs the requested step alone.
  ASSERT_EQ(fme_make_resolution(1), nullptr);
  EXPECT_EQ(RanNodes(), (std::set<int>{28}));
}

TEST_F(GraphTest, UnchangedSpectrumParametersStopThePropagation) {
  UploadPulse();
  ASSERT_EQ(fme_make_resolution(0), nullptr);
  fme_clear_run_counts();

  // The same analysis parameters again: the five parameter steps run and find nothing new.
  fme_spec_analysis a;
  fme_get_spec_analysis(&a);
  fme_set_spec_analysis(&a);
  UploadReplicas(1 * kTHz);
  ASSERT_EQ(fme_make_resolution(0), nullptr);
  EXPECT_EQ(RanNodes(), (std::set<int>{15, 18, 19}));

  // The main spectrum moved by one sample: its parameter step runs, nothing after it. (The
  // samples are fine enough for one step to stay within the tolerance of the range width.)
  const double step = 100 * kTHz / 4095;
  Upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 4096, Gaussian(375 * kTHz, 10 * kTHz, 0.01)), FME_SPEC_SRC_MAIN);
  ASSERT_EQ(fme_make_resolution(0), nullptr);
  fme_clear_run_counts();
  Upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 4096, Gaussian(375 * kTHz + step, 10 * kTHz, 0.01)),
         FME_SPEC_SRC_MAIN);
  ASSERT_EQ(fme_make_resolution(0), nullptr);
  EXPECT_EQ(RanNodes(), (std::set<int>{15}));
}

// The same on a clean spectrum, whose tails fall to 1e-30 and below: the minimum changes by a large
// fraction of itself and by nothing at all against the spectrum's span.
TEST_F(GraphTest, PeakMovingOneSampleOnACleanSpectrumStopsAtItsParameters) {
  UploadPulse();
  const double step = 100 * kTHz / 4095;
  Upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 4096, Gaussian(375 * kTHz, 10 * kTHz)), FME_SPEC_SRC_MAIN);
  ASSERT_EQ(fme_make_resolution(0), nullptr);
  ASSERT_LT(fme_slot_params[FME_SPEC_SRC_MAIN].y_min, 1e-29);
  fme_clear_run_counts();
  Upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 4096, Gaussian(375 * kTHz + step, 10 * kTHz)), FME_SPEC_SRC_MAIN);
  ASSERT_EQ(fme_make_resolution(0), nullptr);
  EXPECT_EQ(RanNodes(), (std::set<int>{15}));
}

// A step runs again when a parameter that it reads changes, also when no step before it has a new
// output to hand on.
TEST_F(GraphTest, EveryStepSeesTheParametersItReads) {
  UploadPulse();
  fme_set_delay_calibr(1000, 0, 0);
  struct Case {
    const char* what;
    void (*prepare)();
    void (*change)();
    const char* (*request)(int);
    int node;
  };
  const Case cases[] = {
      {"background removal of the reference", [] {},
       [] {
         fme_cplx_options c;
         fme_get_cplx_options(&c);
         c.remove_bias = 0;
         fme_set_cplx_options(&c);
       },
       fme_make_ref_fourier, FME_NODE_REF_FOURIER},
      {"fundamental reference for the calibrated delay", [] { fme_set_delay_source(0, 1, 0); },
       [] {
         fme_set_ref_alignment(1, 0);
         fme_ref_not_shg = 1;
       },
       fme_make_delay, FME_NODE_DELAY_FROM_CALIBR},
      {"grating of the stretcher", [] {},
       [] { fme_set_shear_source(0, 1, 0, 0, 1200.0, 0.7, 0.663655, 0, 75.0); }, fme_make_shear,
       FME_NODE_SHEAR_FROM_STRETCHER},
  };
  for (const Case& c : cases) {
    c.prepare();
    ASSERT_EQ(c.request(0), nullptr) << c.what;
    fme_clear_run_counts();
    c.change();
    ASSERT_EQ(c.request(0), nullptr) << c.what;
    EXPECT_EQ(fme_node_runs(c.node), 1u) << c.what;
  }
}

TEST_F(GraphTest, WholeGraphRunsOnlyWhatChanged) {
  StubbedLaterSteps stubs;
  UploadPulse();
  ASSERT_EQ(fme_make_all(0), nullptr);
  EXPECT_EQ(fme_generation, 0u);
  fme_clear_run_counts();
  ASSERT_EQ(fme_make_all(0), nullptr);
  EXPECT_TRUE(RanNodes().empty());

  struct Case {
    const char* what;
    void (*change)();
    std::set<int> ran;
  };
  const Case cases[] = {
      {"truncation level", [] { fme_set_trunc_level(0.1); }, {36, 37, 38}},
      {"autocorrelation", [] {
         fme_iac i{0, 11};
         fme_set_iac(&i);
       },
       {38}},
      {"alignment", [] { fme_set_ref_alignment(0, 1); }, {32, 33, 34, 35, 36, 37, 38}},
      // Same sizes: the resolution is unchanged, but the reference delay always reports a new value.
      {"resolution", [] {
         fme_resolution r{2.5, 256};
         fme_set_resolution(&r);
       },
       {21, 23, 28, 33, 34, 35, 36, 37, 38}},
  };
  for (const Case& c : cases) {
    fme_clear_run_counts();
    c.change();
    ASSERT_EQ(fme_make_all(0), nullptr) << c.what;
    EXPECT_EQ(RanNodes(), c.ran) << c.what;
  }
}

TEST_F(GraphTest, SameCalibrationCoefficientsStampOnce) {
  StubbedLaterSteps stubs;
  UploadPulse();
  fme_set_delay_source(0, 1, 0);
  fme_set_delay_calibr(1000, 0, 0);
  ASSERT_EQ(fme_make_all(0), nullptr);
  // The signal's half centre and the main centre coincide, so the glass ratio is 1.
  EXPECT_NEAR(fme_delay, 1 * kPs, 1e-3 * kPs);
  fme_clear_run_counts();
  fme_set_delay_calibr(1000, 0, 0);
  ASSERT_EQ(fme_make_all(0), nullptr);
  EXPECT_TRUE(RanNodes().empty());
}

TEST_F(GraphTest, ManualDelayWithoutReferenceUseSkipsTheReference) {
  fme_set_use_reference(0);
  fme_set_delay_source(0, 0, 0.8 * kPs);
  UploadPulse();
  ASSERT_EQ(fme_make_delay(0), nullptr);
  EXPECT_EQ(fme_delay, 0.8 * kPs);
  EXPECT_EQ(fme_node_runs(FME_NODE_DELAY_FROM_REF), 0u);
  EXPECT_EQ(fme_node_runs(FME_NODE_REF_PARAMS), 0u);
  // With the reference not needed at all, its absence does not block the request.
  fme_clear_spec(FME_SPEC_SRC_REF);
  EXPECT_EQ(fme_make_delay(0), nullptr);
}

// The delay setter used to switch the reference delay off on its own, so enabling the reference
// phase afterwards left the reference phase differences with a delay that was never measured.
TEST_F(GraphTest, ReferenceUseAfterManualDelayMeasuresTheReferenceDelay) {
  fme_set_use_reference(0);
  fme_set_delay_source(0, 0, 0.8 * kPs);
  UploadPulse(1.2 * kPs);
  ASSERT_EQ(fme_make_delay(0), nullptr);
  EXPECT_EQ(fme_delay_ref, 0);

  fme_set_use_reference(1);
  ASSERT_EQ(fme_make_delay(0), nullptr);
  EXPECT_EQ(fme_delay, 0.8 * kPs);
  EXPECT_NEAR(fme_delay_ref, 1.2 * kPs, 0.01 * kPs);

  // And the reverse order of the two setters gives the same switches.
  fme_set_use_reference(0);
  fme_set_delay_source(1, 0, 0);
  EXPECT_EQ(fme_nodes[FME_NODE_DELAY_FROM_REF].fixed, 0);
  EXPECT_EQ(fme_nodes[FME_NODE_REF_PHASE_DIFFS].fixed, 0);
  fme_set_delay_source(0, 0, 0.8 * kPs);
  EXPECT_EQ(fme_nodes[FME_NODE_DELAY_FROM_REF].fixed, 1);
  EXPECT_EQ(fme_nodes[FME_NODE_REF_PHASE_DIFFS].fixed, 1);
}

// Spectra that change while the step that reads them is switched off must still be read once it is
// switched on again, also after a complete reconstruction has brought all stamps back to zero.
TEST_F(GraphTest, StepSwitchedBackOnSeesSpectraChangedMeanwhile) {
  StubbedLaterSteps stubs;
  UploadPulse();
  UploadReplicas(2 * kTHz);
  fme_set_shear_source(1, 0, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  ASSERT_EQ(fme_make_all(0), nullptr);
  EXPECT_NEAR(fme_shear_interval, 2 * kTHz, 0.02 * kTHz);

  fme_set_shear_source(0, 0, 1.5 * kTHz, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  UploadReplicas(3 * kTHz);
  ASSERT_EQ(fme_make_all(0), nullptr);
  EXPECT_EQ(fme_shear_interval, 1.5 * kTHz);

  fme_set_shear_source(1, 0, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  ASSERT_EQ(fme_make_all(0), nullptr);
  EXPECT_NEAR(fme_shear_interval, 3 * kTHz, 0.02 * kTHz);
}

TEST_F(GraphTest, FloatingPointFaultFailsTheStepAndTheNextRequestSucceeds) {
  // A manual shear so small that the range in shear intervals overflows.
  fme_set_shear_source(0, 0, 1e-300, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  UploadPulse();
  EXPECT_EQ(Text(fme_make_resolution(0)), "Unable to determine spectral processing range. Floating point error.");
  EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID));
  // What the abandoned step computed is not kept: no NaN waits to fault the next change test.
  EXPECT_EQ(fme_range_width, 0);
  EXPECT_EQ(fme_range_start, 0);

  fme_set_shear_source(0, 0, 2 * kTHz, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  EXPECT_EQ(fme_make_resolution(0), nullptr);
  EXPECT_GT(fme_spec_size(), 0);
}

// The setters refuse values outside the dialogs' ranges; the steps guard against them all the same,
// which only a direct write (with the stamp a setter would give) reaches.
template <typename T>
void Force(T& parameter, T value, int leaf) {
  parameter = value;
  fme_stamp(leaf);
}

TEST_F(GraphTest, FailureLeavesTheFailedStepToRunAgain) {
  fme_spec_analysis a;
  fme_get_spec_analysis(&a);
  Force(fme_eff_range_method, 3, FME_NODE_A);
  UploadPulse();
  EXPECT_EQ(Text(fme_make_resolution(0)),
            "Unable to determine parameters of the main spectrum. Invalid input data passed to method.");
  a.eff_range_method = 1;
  fme_set_spec_analysis(&a);
  fme_clear_run_counts();
  EXPECT_EQ(fme_make_resolution(0), nullptr);
  EXPECT_EQ(fme_node_runs(FME_NODE_MAIN_PARAMS), 1u);
}

struct FailureCase {
  const char* what;
  void (*setup)();
  const char* (*request)(int);
  const char* text;
};

class StepFailureTest : public EngineTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StepFailureTest, NamesTheStepAndTheReason) {
  const FailureCase& c = GetParam();
  UploadPulse();
  c.setup();
  EXPECT_EQ(Text(c.request(0)), c.text);
}

const FailureCase kFailures[] = {
    {"cut-off at the peak",
     [] { Force(fme_eff_range_cutoff, 1.0, FME_NODE_A); },
     fme_make_delay, "Unable to determine parameters of the reference spectrum. Invalid input data passed to method."},
    {"unknown centre method",
     [] { Force(fme_center_method, 3, FME_NODE_A); },
     [](int f) { return fme_make_spec_params(FME_SPEC_SRC_SIG, f); },
     "Unable to determine parameters of the signal spectrum. Invalid input data passed to method."},
    {"replica without a centre of gravity",
     [] {
       Upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 64, [](double) { return 0.0; }), FME_SPEC_SRC_NONDEL);
       fme_spec_analysis a;
       fme_get_spec_analysis(&a);
       a.center_method = 2;
       fme_set_spec_analysis(&a);
     },
     [](int f) { return fme_make_spec_params(FME_SPEC_SRC_NONDEL, f); },
     "Unable to determine parameters of non delayed replica spectrum. Invalid input data passed to method."},
    {"main spectrum with a NaN sample",
     [] {
       Upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 64,
                           [](double f) { return f > 380 * kTHz && f < 382 * kTHz ? std::nan("") : 1.0; }),
              FME_SPEC_SRC_MAIN);
     },
     [](int f) { return fme_make_spec_params(FME_SPEC_SRC_MAIN, f); },
     "Unable to determine parameters of the main spectrum. Floating point error."},
    {"reference without fringes",
     [] { Upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 2048, Gaussian(375 * kTHz, 10 * kTHz)), FME_SPEC_SRC_REF); },
     fme_make_delay,
     "Unable to estimate time delay for calculations of a processing resolution. Invalid input data passed to method."},
    {"reference transform too long",
     [] { Force(fme_min_resolution, 5000, FME_NODE_R); },
     fme_make_delay,
     "Unable to determine exact delay time from reference spectrum. The number of samples is too large."},
    {"identical replicas",
     [] {
       UploadReplicas(0);
       fme_set_shear_source(1, 0, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
     },
     fme_make_shear, "Unable to determine spectral shear from replicas spectra. Spectral shear is too small."},
    {"zero delay with the stretcher",
     [] {
       fme_set_use_reference(0);
       fme_set_delay_source(0, 0, 0);
     },
     fme_make_shear, "Unable to determine spectral shear from stretcher parameters. Invalid input data passed to method."},
    {"grating without solution",
     [] { fme_set_shear_source(0, 1, 0, 0, 3000.0, 0.8, 0.663655, 0, 75.0); },
     fme_make_shear, "Unable to determine spectral shear from stretcher parameters. Invalid input data passed to method."},
    {"processing transform too long",
     [] {
       fme_set_use_reference(0);
       fme_set_delay_source(0, 0, 1 * kPs);
       Force(fme_min_resolution, 5000, FME_NODE_R);
     },
     fme_make_resolution, "Unable to determine processing resolution. The number of samples is too large."},
};

INSTANTIATE_TEST_SUITE_P(Steps, StepFailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

}  // namespace
