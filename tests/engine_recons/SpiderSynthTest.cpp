// The synthetic spectra themselves, checked against the physics they model.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "SpiderSynth.h"
#include "lmvn.h"

namespace {

using namespace spidersynth;

// Every spectrum is synthesised on a frequency axis here (domain 0), so peaks compare directly
// with frequencies in hertz.
TEST(SpiderSynth, SpectraSitWhereTheUpConversionPutsThem) {
  Pulse pulse;
  Interferometer setup;
  setup.shear_hz = 0.5e12;
  Sampling sampling;
  sampling.domain = 0;
  const auto spectra = Synthesize(pulse, setup, sampling);
  // Returns the x of the largest sample; the strict comparison keeps the earliest index when
  // samples tie.
  auto peak_x = [](const Spectrum& s) {
    size_t best = 0;
    for (size_t i = 1; i < s.y.size(); ++i)
      if (s.y[i] > s.y[best]) best = i;
    return s.x[best];
  };
  // One step of the main grid is the tolerance, since a sampled maximum can sit up to a sample
  // away from the true centre.
  const double step = spectra[kMain].x[1] - spectra[kMain].x[0];
  EXPECT_NEAR(peak_x(spectra[kMain]), pulse.center_hz, step);
  // A 0.5 THz shear puts the two replicas half of it, 0.25 THz, below and above the up-converted
  // centre.
  EXPECT_NEAR(peak_x(spectra[kNonDelayed]), pulse.center_hz + setup.upconvert_hz - 0.25e12, step);
  EXPECT_NEAR(peak_x(spectra[kDelayed]), pulse.center_hz + setup.upconvert_hz + 0.25e12, step);
  // The reference carries fringes of period 1/delay that reach zero.
  EXPECT_NEAR(SpectrumValue(pulse, setup, kReference, pulse.center_hz + setup.upconvert_hz + 0.5 / setup.delay_s), 0,
              1e-9);
}

TEST(SpiderSynth, GratingPairShearIsNegativeAndMatchesTheChirpRate) {
  const double gdd = GratingPairGdd(800e-9, 1200, 0.8, 0.663655);
  EXPECT_LT(gdd, 0);
  // A strongly chirped pulse sweeps 1/(2π·GDD) hertz per second.
  EXPECT_NEAR(ChirpShear(2e-12, gdd), 2e-12 / (2 * M_PI * gdd), 1e-3);
  EXPECT_LT(ChirpShear(2e-12, gdd), 0);
  // At 2 µm and 1200 grooves/mm, λ·G is 2.4, so the first order would need a sine above 1 at this
  // incidence.
  EXPECT_EQ(GratingPairGdd(2e-6, 1200, 0.8, 0.663655), 0);  // no diffraction order
}

TEST(SpiderSynth, ChirpedGaussianWidth) {
  const double t0 = TransformLimitedFwhm(10e12);
  // The time-bandwidth product of a transform-limited Gaussian, 2·ln2/π.
  EXPECT_NEAR(t0 * 10e12, 0.441271, 1e-6);
  EXPECT_DOUBLE_EQ(ChirpedGaussianFwhm(10e12, 0), t0);
  // A Gaussian's width grows by √(1 + (4·ln2·GDD/t0²)²), so this GDD makes the factor √2.
  EXPECT_NEAR(ChirpedGaussianFwhm(10e12, t0 * t0 / (4 * std::log(2.0))), t0 * std::sqrt(2.0), 1e-20);
}

TEST(SpiderSynth, TextFileFollowsTheDefaultImportLayoutInAnyLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied first, because the pointer setlocale returns may be overwritten by the next call.
  const std::string saved = old ? old : "C";
  // A decimal-comma locale checks that the text keeps decimal points.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  Spectrum s;
  s.name = "Main";
  s.domain = 1;
  s.x = {800.5e-9, 801e-9};
  s.y = {1200, 0.25};
  const std::string text = FormatImportText(s, "a comment\nwith a break");
  std::setlocale(LC_NUMERIC, saved.c_str());
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  // Line breaks in the comment become spaces, so the comment stays one line.
  EXPECT_EQ(line, "a comment with a break");
  std::getline(in, line);
  std::getline(in, line);
  // Data rows hold index, x in nanometres and y, separated by tabs.
  std::getline(in, line);
  EXPECT_EQ(line, "0\t800.5\t1200");
  std::getline(in, line);
  EXPECT_EQ(line, "1\t801\t0.25");
}

TEST(SpiderSynth, TextFileReadsBackThroughTheDefaultImportFormat) {
  Sampling sampling;
  sampling.samples = 64;
  const Spectrum s = Synthesize(Pulse{}, Interferometer{}, sampling)[kSignal];
  const std::string text = FormatImportText(s, "synthetic");
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs(text.c_str(), f);
  std::rewind(f);
  lmvn_ascii_import_format format = LMVN_DEFAULT_FORMAT;
  lmvn_data rec;
  lmvn_init(&rec, 1);
  ASSERT_EQ(lmvn_import_ascii(f, &format, &rec), 64);
  std::fclose(f);
  EXPECT_STREQ(rec.comment, "synthetic");
  EXPECT_EQ(rec.x_type, 1);
  for (int i = 0; i < 64; ++i) {
    EXPECT_NEAR(lmvn_x_raw(&rec, i), s.x[i], 1e-11 * s.x[i]);
    // The 1e-300 keeps the bound above zero for samples that are exactly zero.
    EXPECT_NEAR(rec.y[i], s.y[i], 1e-11 * std::fabs(s.y[i]) + 1e-300);
  }
  lmvn_free(&rec, 1);
}

}  // namespace
