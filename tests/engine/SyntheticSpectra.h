#pragma once
// Synthetic spectra for the engine's tests and benchmarks, and a stand-in for the steps after the
// processing resolution.

#include <cmath>
#include <cstdlib>
#include <functional>

#include "fme_internal.h"

namespace enginetest {

constexpr double kC = 299792458.0;
constexpr double kTHz = 1e12;
constexpr double kPs = 1e-12;

// A spectrum on a linear frequency axis: n samples from f_lo to f_hi (Hz), y = shape(f).
inline lmvn_data MakeSpectrum(double f_lo, double f_hi, int n, const std::function<double(double)>& shape) {
  lmvn_data d;
  lmvn_init(&d, 1);
  d.x_type = LMVN_DOMAIN_FREQUENCY;
  d.x_mode = LMVN_XMODE_LINEAR;
  d.x_scale.c.a = (f_hi - f_lo) / (n - 1);
  d.x_scale.c.b = f_lo;
  d.n_samples = n;
  d.y = static_cast<double*>(std::malloc(sizeof(double) * n));
  for (int i = 0; i < n; ++i) d.y[i] = shape(f_lo + i * d.x_scale.c.a);
  return d;
}

// A spectrum on an ascending wavelength table: the same frequencies as MakeSpectrum, reversed.
inline lmvn_data MakeWavelengthSpectrum(double f_lo, double f_hi, int n, const std::function<double(double)>& shape) {
  lmvn_data d;
  lmvn_init(&d, 1);
  d.x_type = LMVN_DOMAIN_WAVELENGTH;
  d.x_mode = LMVN_XMODE_TABLE;
  d.n_samples = n;
  d.y = static_cast<double*>(std::malloc(sizeof(double) * n));
  d.x_scale.x = static_cast<double*>(std::malloc(sizeof(double) * n));
  const double step = (f_hi - f_lo) / (n - 1);
  for (int i = 0; i < n; ++i) {
    const double f = f_hi - i * step;
    d.x_scale.x[i] = kC / f;
    d.y[i] = shape(f);
  }
  return d;
}

inline std::function<double(double)> Gaussian(double f0, double fwhm, double background = 0) {
  return [=](double f) {
    const double u = (f - f0) / fwhm;
    return background + std::exp(-4 * std::log(2.0) * u * u);
  };
}

// The reference interferogram of two pulses a delay tau apart.
inline std::function<double(double)> Fringes(double f0, double fwhm, double tau) {
  const auto g = Gaussian(f0, fwhm);
  return [=](double f) { return g(f) * (1 + std::cos(2 * M_PI * f * tau)); };
}

// Replaces the steps after the processing resolution by steps that always report a changed
// output, so that whole-graph behaviour can be tested on its own.
class StubbedLaterSteps {
 public:
  StubbedLaterSteps() {
    for (int k = FME_NODE_SIG_FOURIER; k <= FME_NODE_ACF; ++k) {
      saved_[k - FME_NODE_SIG_FOURIER] = fme_nodes[k].step;
      fme_nodes[k].step = [] { return FME_STEP_CHANGED; };
    }
  }
  ~StubbedLaterSteps() {
    for (int k = FME_NODE_SIG_FOURIER; k <= FME_NODE_ACF; ++k) fme_nodes[k].step = saved_[k - FME_NODE_SIG_FOURIER];
  }

 private:
  fme_step_function saved_[FME_NODE_ACF - FME_NODE_SIG_FOURIER + 1];
};

}  // namespace enginetest
