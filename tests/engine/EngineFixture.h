#pragma once
// An engine set up the way the application sets it up, fed with synthetic spectra.

#include <gtest/gtest.h>

#include <set>

#include "SyntheticSpectra.h"

namespace enginetest {

// Hands a spectrum to the engine (moving it) and checks that the engine took it.
inline void Upload(lmvn_data d, int slot) {
  ASSERT_EQ(fme_set_spec(&d, slot, 1), 1);
  lmvn_free(&d, 1);
}

// Nodes whose step ran since the counters were cleared.
inline std::set<int> RanNodes() {
  std::set<int> ran;
  for (int k = 0; k < FME_NODE_TOTAL; ++k)
    if (fme_node_runs(k) > 0) ran.insert(k);
  return ran;
}

// Main pulse at 375 THz, 10 THz wide; reference fringes of a delay tau; signal around 750 THz.
inline void UploadPulse(double tau = 1 * kPs) {
  Upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 2048, Gaussian(375 * kTHz, 10 * kTHz)), FME_SPEC_SRC_MAIN);
  Upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 2048, Fringes(375 * kTHz, 10 * kTHz, tau)), FME_SPEC_SRC_REF);
  Upload(MakeSpectrum(700 * kTHz, 800 * kTHz, 2048, Gaussian(750 * kTHz, 14 * kTHz)), FME_SPEC_SRC_SIG);
}

// Two replicas of the main pulse, `shear` apart.
inline void UploadReplicas(double shear) {
  Upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 1024, Gaussian(375 * kTHz - shear / 2, 10 * kTHz)),
         FME_SPEC_SRC_NONDEL);
  Upload(MakeSpectrum(325 * kTHz, 425 * kTHz, 1024, Gaussian(375 * kTHz + shear / 2, 10 * kTHz)), FME_SPEC_SRC_DEL);
}

// A fresh engine with every parameter applied, as the application does after initialisation.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fme_init();
    ApplyDefaults();
    fme_clear_run_counts();
  }
  void TearDown() override { fme_done(); }

  static void ApplyDefaults() {
    fme_set_delay_source(1, 0, 0);
    fme_set_shear_source(0, 1, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
    fme_set_use_reference(1);
  }
};

}  // namespace enginetest
