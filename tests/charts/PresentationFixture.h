/*
 * Builds one fixed set of synthetic results for the chart tests: Gaussians of known width with
 * polynomial phases, held in vectors the object owns and reached through raw pointers in its
 * PresentationInput. A copy of KnownResults keeps pointers into the original's vectors, so the
 * object has to stay where it was built while in is used.
 */
#pragma once
#include "Presentation.h"

#include <cmath>
#include <vector>

// Results of a known pulse: a Gaussian in time and frequency with a quadratic spectral phase and a
// linear temporal phase, laid out as the engine lays out its presentation arrays.
struct KnownResults {
    int n = 64;
    std::vector<double> ti, tp, ttl, si, sp, acf;
    PresentationInput in;

    explicit KnownResults(int samples = 64, int acfHalf = 32)
    {
        n = samples;
        ti.resize(n), tp.resize(n), ttl.resize(n), si.resize(n), sp.resize(n);
        const int c = n / 2;
        for (int i = 0; i < n; ++i) {
            // u counts samples from the centre in sixes, so ti is 1 at index c and 1/e at c ± 6;
            // ttl is narrower and si wider by the factors in their exponents.
            const double u = (i - c) / 6.0;
            ti[i] = std::exp(-u * u);
            ttl[i] = std::exp(-u * u * 1.5);
            tp[i] = 0.3 * i + 0.01 * (i - c) * (i - c);
            si[i] = std::exp(-u * u * 0.5);
            sp[i] = 2.0 + 0.02 * (i - c) * (i - c);
        }
        acf.resize(2 * acfHalf + 1);
        for (int i = 0; i <= 2 * acfHalf; ++i) {
            const double u = (i - acfHalf) / 8.0;
            acf[i] = std::exp(-u * u);
        }
        in.n = n;
        in.time_intensity = ti.data();
        in.time_phase = tp.data();
        in.time_tl_intensity = ttl.data();
        in.time_axis.start = -n * 1e-15 / 2;  // 1 fs a sample, time 0 at n/2
        in.time_axis.step = 1e-15;
        in.time_axis.fwhm_lo = -5e-15;
        in.time_axis.fwhm_hi = 5e-15;
        in.time_axis.peak_index = c;
        in.time_axis.trunc_first = c - 10;
        in.time_axis.trunc_last = c + 10;
        // The linear term of tp, 0.3 a sample, so that slope removal leaves only its quadratic
        // part.
        in.time_axis.phase_slope = 0.3;
        in.spectral_intensity = si.data();
        in.spectral_phase = sp.data();
        in.spectral_axis.start = 370e12;
        in.spectral_axis.step = 0.5e12;
        in.spectral_axis.fwhm_lo = 380e12;
        in.spectral_axis.fwhm_hi = 390e12;
        in.spectral_axis.peak_index = c;
        in.spectral_axis.trunc_first = 5;
        in.spectral_axis.trunc_last = n - 6;
        in.m = acfHalf;
        in.acf = acf.data();
        in.acf_axis.start = -acfHalf * 2e-15;
        in.acf_axis.step = 2e-15;
        in.acf_axis.fwhm_lo = -9e-15;
        in.acf_axis.fwhm_hi = 9e-15;
        in.iac_enabled = false;
    }
};
