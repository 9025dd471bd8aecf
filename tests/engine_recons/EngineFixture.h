#pragma once
// Engine set-up shared by the reconstruction and state stream suites: an initialised engine with
// every parameter applied (as the preferences dialog does at start-up), fed with synthetic spectra.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "SpiderSynth.h"
#include "fme.h"

namespace enginetest {

// The preferences dialog applies every group after each initialisation and reset.
inline void ApplyDefaultSources() {
  fme_set_delay_source(1, 0, 0);
  fme_set_shear_source(0, 1, 0, 0, 1200.0, 0.8, 0.663655, 0, 75.0);
  fme_set_use_reference(1);
}

// A record with a linear axis over the spectrum's samples (which are evenly spaced).
inline lmvn_data ToRecord(const spidersynth::Spectrum& s) {
  lmvn_data rec;
  lmvn_init(&rec, 1);
  const int n = static_cast<int>(s.x.size());
  rec.x_type = s.domain;
  rec.x_mode = LMVN_XMODE_LINEAR;
  rec.x_scale.c.a = (s.x.back() - s.x.front()) / (n - 1);
  rec.x_scale.c.b = s.x.front();
  rec.n_samples = n;
  rec.y = static_cast<double*>(std::malloc(sizeof(double) * n));
  std::memcpy(rec.y, s.y.data(), sizeof(double) * n);
  return rec;
}

inline void Upload(const std::array<spidersynth::Spectrum, 5>& spectra) {
  for (int s = 0; s < 5; ++s) {
    lmvn_data rec = ToRecord(spectra[s]);
    ASSERT_EQ(fme_set_spec(&rec, s, 1), 1) << spectra[s].name;
    lmvn_free(&rec, 1);
  }
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fme_init();
    ApplyDefaultSources();
  }
  void TearDown() override { fme_done(); }
};

}  // namespace enginetest
