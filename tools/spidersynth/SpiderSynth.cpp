/*
 * Builds five synthetic SPIDER spectra of a Gaussian pulse and writes one as import text.
 * Synthesize asks Window for each slot's sampling window, lays an even grid in hertz or metres
 * over it, maps each point back to a frequency and asks SpectrumValue, which combines
 * SpectralIntensity and SpectralPhase at the fundamental frequency each replica came from.
 * FormatImportText turns a finished Spectrum into rows. The grating-pair, shear and duration
 * helpers are separate closed-form formulas that callers use to choose the pulse and
 * interferometer settings.
 */
#include "SpiderSynth.h"

#include <charconv>
#include <cmath>
#include <numbers>

namespace spidersynth {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
// Indexed by slot number, so the order must stay that of the Slot enum (kMain 0 to kSignal 4).
const char* const kNames[5] = {"Main", "Non-delayed replica", "Delayed replica", "Reference", "Signal"};

// Writes at most 12 significant digits in the shorter of fixed or scientific form, as printf's
// %.12g does: 3.75e14 comes out as "3.75e+14".
void AppendNumber(std::string& out, double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 12);
  out.append(buf, res.ptr);
}

// Centre and half width (Hz) of the window in which a slot's spectrum is sampled.
void Window(const Pulse& pulse, const Interferometer& setup, const Sampling& sampling, int slot, double* centre,
            double* half) {
  *half = sampling.half_span * pulse.fwhm_hz;
  // The half width is half_span times the pulse FWHM for every slot, for example 3.5 * 10e12 =
  // 35e12 Hz. Only the centre depends on the slot.
  switch (slot) {
    case kMain: *centre = pulse.center_hz; break;
    // These two centres equal the pulse centre shifted by nu1 and nu2 in SpectrumValue, so each
    // replica's peak sits in the middle of its window.
    case kNonDelayed: *centre = pulse.center_hz + setup.upconvert_hz - setup.shear_hz / 2; break;
    case kDelayed: *centre = pulse.center_hz + setup.upconvert_hz + setup.shear_hz / 2; break;
    case kReference:
      *centre = setup.reference_at_fundamental ? pulse.center_hz : pulse.center_hz + setup.upconvert_hz;
      break;
    // The signal holds both replicas, whose centres lie shear/2 on either side. The window is
    // widened by half the shear's size so both fit: a shear of -0.1e12 adds 0.05e12 Hz.
    default:
      *centre = pulse.center_hz + setup.upconvert_hz;
      *half += std::fabs(setup.shear_hz) / 2;
      break;
  }
}

}  // namespace

double SpectralIntensity(const Pulse& pulse, double nu) {
  const double u = (nu - pulse.center_hz) / pulse.fwhm_hz;
  return std::exp(-4 * std::numbers::ln2 * u * u);
}

double SpectralPhase(const Pulse& pulse, double nu) {
  const double w = kTwoPi * (nu - pulse.center_hz);
  return pulse.gdd_s2 / 2 * w * w + pulse.tod_s3 / 6 * w * w * w;
}

double SpectrumValue(const Pulse& pulse, const Interferometer& setup, int slot, double f) {
  const double tau = setup.delay_s;
  const double nu1 = setup.upconvert_hz - setup.shear_hz / 2;  // slice met by the non-delayed replica
  const double nu2 = setup.upconvert_hz + setup.shear_hz / 2;  // slice met by the delayed replica
  double v = 0;
  switch (slot) {
    case kMain: v = SpectralIntensity(pulse, f); break;
    case kNonDelayed: v = SpectralIntensity(pulse, f - nu1); break;
    case kDelayed: v = SpectralIntensity(pulse, f - nu2); break;
    // Both replicas meet the same slice, so only the delay separates them, giving fringes spaced
    // 1/tau in frequency: 500 GHz for a delay of 2e-12 s.
    case kReference: {
      // |E(x) + E(x) exp(-2 pi i x tau)|^2 with x the fundamental frequency of the component.
      const double x = setup.reference_at_fundamental ? f : f - setup.upconvert_hz;
      v = 2 * SpectralIntensity(pulse, x) * (1 + std::cos(kTwoPi * x * tau));
      break;
    }
    // Each replica is shifted back to its own fundamental frequency. The fringe phase is their
    // spectral-phase difference plus the delay term of the delayed replica, so with zero GDD and
    // TOD only the delay makes fringes.
    case kSignal: {
      const double x1 = f - nu1, x2 = f - nu2;
      const double i1 = SpectralIntensity(pulse, x1), i2 = SpectralIntensity(pulse, x2);
      const double dphi = SpectralPhase(pulse, x1) - SpectralPhase(pulse, x2) + kTwoPi * x2 * tau;
      v = i1 + i2 + 2 * std::sqrt(i1 * i2) * std::cos(dphi);
      break;
    }
    // An unknown slot gives 0 without the background, unlike the five real slots.
    default: return 0;
  }
  return v + setup.background;
}

std::array<Spectrum, 5> Synthesize(const Pulse& pulse, const Interferometer& setup, const Sampling& sampling) {
  std::array<Spectrum, 5> out;
  // At least two samples, so the step below never divides by zero.
  const int n = sampling.samples < 2 ? 2 : sampling.samples;
  for (int s = 0; s < 5; ++s) {
    Spectrum& sp = out[s];
    sp.name = kNames[s];
    // Any domain other than 0 is treated as wavelength.
    sp.domain = sampling.domain == 0 ? 0 : 1;
    double centre, half;
    Window(pulse, setup, sampling, s, &centre, &half);
    const double flo = centre - half, fhi = centre + half;
    // Evenly spaced in the spectrum's own domain, ascending there.
    const double lo = sp.domain == 0 ? flo : kSpeedOfLight / fhi;
    const double hi = sp.domain == 0 ? fhi : kSpeedOfLight / flo;
    const double step = (hi - lo) / (n - 1);
    sp.x.resize(n);
    sp.y.resize(n);
    for (int i = 0; i < n; ++i) {
      const double x = lo + step * i;
      sp.x[i] = x;
      // A grid even in metres is uneven in hertz, so each wavelength is turned back into a
      // frequency before it is evaluated.
      sp.y[i] = SpectrumValue(pulse, setup, s, sp.domain == 0 ? x : kSpeedOfLight / x);
    }
  }
  return out;
}

double GratingPairGdd(double lambda_m, double grooves_per_mm, double spacing_m, double angle_rad) {
  // Groove spacing in metres: 1200 grooves/mm gives about 8.33e-7 m. s is the sine of the
  // diffraction angle and e its squared cosine.
  const double d = 1e-3 / grooves_per_mm;
  const double s = lambda_m / d - std::sin(angle_rad);
  const double e = 1 - s * s;
  // Written as !(e > 0) so a NaN is caught as well as e <= 0.
  if (!(e > 0)) return 0;
  return -lambda_m * lambda_m * lambda_m * spacing_m /
         (std::numbers::pi * kSpeedOfLight * kSpeedOfLight * d * d) / std::pow(e, 1.5);
}

double ChirpShear(double delay_s, double gdd_s2) {
  // A positive delay with the negative GDD of a grating pair gives a negative shear. Zero GDD
  // returns 0 instead of dividing by zero.
  return gdd_s2 == 0 ? 0 : delay_s / (kTwoPi * gdd_s2);
}

double TransformLimitedFwhm(double spectral_fwhm_hz) {
  // About 0.441 / FWHM: 10e12 Hz gives about 44.1 fs.
  return 2 * std::numbers::ln2 / (std::numbers::pi * spectral_fwhm_hz);
}

double ChirpedGaussianFwhm(double spectral_fwhm_hz, double gdd_s2) {
  const double t0 = TransformLimitedFwhm(spectral_fwhm_hz);
  // k is the GDD in units of the squared transform-limited duration. Zero GDD gives back t0
  // unchanged.
  const double k = 4 * std::numbers::ln2 * gdd_s2 / (t0 * t0);
  return t0 * std::sqrt(1 + k * k);
}

std::string FormatImportText(const Spectrum& spectrum, const std::string& comment) {
  std::string out;
  out.reserve(spectrum.x.size() * 40 + 200);
  // Line breaks in the comment become spaces, so the comment stays on row 1 and the data starts on
  // row 4.
  for (char c : comment) out += (c == '\n' || c == '\r') ? ' ' : c;
  out += '\n';
  out += spectrum.name;
  out += spectrum.domain == 0 ? ", frequency axis in Hz\n" : ", wavelength axis in nm\n";
  out += spectrum.domain == 0 ? "index\tfrequency_Hz\tintensity\n" : "index\twavelength_nm\tintensity\n";
  for (size_t i = 0; i < spectrum.x.size(); ++i) {
    out += std::to_string(i);
    out += '\t';
    // Wavelength axes are held in metres but written in nanometres.
    AppendNumber(out, spectrum.domain == 0 ? spectrum.x[i] : spectrum.x[i] * 1e9);
    out += '\t';
    AppendNumber(out, spectrum.y[i]);
    out += '\n';
  }
  return out;
}

}  // namespace spidersynth
