// spidersynth: writes the five SPIDER spectra of a Gaussian pulse with a known spectral phase as text
// files in the program's default import layout (comment row 1, data from row 4, x in nanometres in
// column 2, y in column 3), ready for the ASCII import.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "SafeFile.h"
#include "SpiderSynth.h"

namespace {

// One name per slot, in the order of the array that Synthesize returns.
const char* const kFiles[5] = {"main.txt", "nondelayed.txt", "delayed.txt", "reference.txt", "signal.txt"};

void Usage() {
  std::fputs(
      "usage: spidersynth [options] OUTDIR\n"
      "  --center-nm V     centre wavelength of the pulse (800)\n"
      "  --fwhm-nm V       spectral FWHM in wavelength at the centre (12)\n"
      "  --gdd-fs2 V       group-delay dispersion in fs^2 (0)\n"
      "  --tod-fs3 V       third-order dispersion in fs^3 (0)\n"
      "  --delay-fs V      delay between the replicas in fs (4000)\n"
      "  --shear-thz V     spectral shear in THz, signed (default: that of a grating-pair stretcher\n"
      "                    with 1200 grooves/mm, 0.8 m separation and 0.663655 rad incidence)\n"
      "  --samples N       samples per spectrum (2048)\n"
      "  --background V    constant added to every spectrum (0)\n"
      "  --ref-fundamental reference interferogram at the fundamental instead of up-converted\n"
      "  --frequency       frequency axes in Hz instead of wavelength axes in nm (import these\n"
      "                    with x as frequency and a multiplier of 1)\n"
      "Linear interpolation onto the processing grid needs about 15 samples per fringe of the\n"
      "signal (period 1/delay) for a faithful phase; use more samples or cubic interpolation.\n",
      stderr);
}

// Accepts a number only when from_chars uses up the whole text. Trailing characters ("12abc"),
// empty text, leading spaces and a leading '+' are all rejected.
bool ParseDouble(const char* text, double* out) {
  const char* end = text + std::strlen(text);
  auto res = std::from_chars(text, end, *out);
  return res.ec == std::errc() && res.ptr == end;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace spidersynth;
  double center_nm = 800, fwhm_nm = 12, gdd_fs2 = 0, tod_fs3 = 0, delay_fs = 4000, shear_thz = 0;
  double samples = 2048, background = 0;
  bool have_shear = false, ref_fundamental = false, frequency = false;
  std::string outdir;
  // Options that take a value fall through to the parse below, which reads the next argument
  // directly. That is why a negative value such as "--gdd-fs2 -500" works. The first argument not
  // starting with '-' is the output folder; a second one is reported as unknown.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    double* target = nullptr;
    if (a == "--center-nm") target = &center_nm;
    else if (a == "--fwhm-nm") target = &fwhm_nm;
    else if (a == "--gdd-fs2") target = &gdd_fs2;
    else if (a == "--tod-fs3") target = &tod_fs3;
    else if (a == "--delay-fs") target = &delay_fs;
    else if (a == "--shear-thz") { target = &shear_thz; have_shear = true; }
    else if (a == "--samples") target = &samples;
    else if (a == "--background") target = &background;
    else if (a == "--ref-fundamental") { ref_fundamental = true; continue; }
    else if (a == "--frequency") { frequency = true; continue; }
    else if (a == "-h" || a == "--help") { Usage(); return 0; }
    else if (!a.empty() && a[0] != '-' && outdir.empty()) { outdir = a; continue; }
    else { std::fprintf(stderr, "spidersynth: unknown argument %s\n", a.c_str()); Usage(); return 2; }
    if (i + 1 >= argc || !ParseDouble(argv[i + 1], target)) {
      std::fprintf(stderr, "spidersynth: %s needs a number\n", a.c_str());
      return 2;
    }
    ++i;
  }
  if (outdir.empty()) { Usage(); return 2; }
  // Written with negated comparisons so that NaN values fail as well. The sample count is read as
  // a double and must lie between 2 and 1e7 before it is truncated to an int below.
  if (!(center_nm > 0) || !(fwhm_nm > 0) || fwhm_nm >= center_nm || !(samples >= 2 && samples <= 1e7)) {
    std::fputs("spidersynth: centre, width or sample count out of range\n", stderr);
    return 2;
  }

  Pulse pulse;
  // The centre frequency is c/lambda, and the width follows from dnu = c * dlambda / lambda^2. For
  // example 800 nm and 12 nm give about 3.747e14 Hz and 5.62e12 Hz.
  pulse.center_hz = kSpeedOfLight / (center_nm * 1e-9);
  pulse.fwhm_hz = kSpeedOfLight * fwhm_nm * 1e-9 / (center_nm * 1e-9 * center_nm * 1e-9);
  // fs^2 to s^2 is 1e-30, and fs^3 to s^3 is 1e-45.
  pulse.gdd_s2 = gdd_fs2 * 1e-30;
  pulse.tod_s3 = tod_fs3 * 1e-45;
  Interferometer setup;
  setup.delay_s = delay_fs * 1e-15;
  setup.upconvert_hz = pulse.center_hz;
  setup.reference_at_fundamental = ref_fundamental;
  setup.background = background;
  // When no shear is given, it comes from a fixed grating-pair stretcher at the centre wavelength.
  // With the defaults (800 nm, 4000 fs) that is about -0.25 THz.
  if (have_shear) {
    setup.shear_hz = shear_thz * 1e12;
  } else {
    const double gdd = GratingPairGdd(kSpeedOfLight / setup.upconvert_hz, 1200.0, 0.8, 0.663655);
    setup.shear_hz = ChirpShear(setup.delay_s, gdd);
  }
  Sampling sampling;
  sampling.domain = frequency ? 0 : 1;
  sampling.samples = static_cast<int>(samples);

  const auto spectra = Synthesize(pulse, setup, sampling);
  char comment[256];
  // snprintf cuts the text off at 255 characters if the numbers make it longer.
  std::snprintf(comment, sizeof comment,
                "spidersynth: %.6g nm, FWHM %.6g nm, GDD %.6g fs^2, TOD %.6g fs^3, delay %.6g fs, shear %.6g THz",
                center_nm, fwhm_nm, gdd_fs2, tod_fs3, delay_fs, setup.shear_hz * 1e-12);
  // Stops at the first file that cannot be written and returns 1. Files already written stay in
  // place.
  for (int s = 0; s < 5; ++s) {
    const std::string path = outdir + "/" + kFiles[s];
    std::string err;
    if (!WriteFileAtomically(path, FormatImportText(spectra[s], comment), &err)) {
      std::fprintf(stderr, "spidersynth: cannot write %s: %s\n", path.c_str(), err.c_str());
      return 1;
    }
  }
  // Prints the same comment plus the shear in Hz to 9 digits. Exit codes are 0 on success or help,
  // 2 on a bad command line, and 1 on a write failure.
  std::printf("%s\nshear %.9g Hz\n", comment, setup.shear_hz);
  return 0;
}
