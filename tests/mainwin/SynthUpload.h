/*
 * Builds, for each of the five slots, an lmvn_data record holding copies of that spectrum's x and
 * y samples, passes it to the form's ReceiveSpectrum with the slot index, and frees it straight
 * after.
 */
#pragma once
#include "MainForm.h"
#include "SpiderSynth.h"
#include "lmvn.h"

#include <array>
#include <cstdlib>
#include <cstring>

// Hands the five synthesized spectra to the main window's slots, as a channel window would.
inline void UploadSynthesized(TMainForm& form, const std::array<spidersynth::Spectrum, 5>& spectra)
{
    for (int slot = 0; slot < 5; ++slot) {
        const spidersynth::Spectrum& s = spectra[slot];
        lmvn_data rec;
        lmvn_init(&rec, 1);
        rec.x_type = s.domain;
        rec.x_mode = 1;
        rec.n_samples = static_cast<int>(s.x.size());
        rec.x_scale.x = static_cast<double*>(std::malloc(s.x.size() * sizeof(double)));
        rec.y = static_cast<double*>(std::malloc(s.y.size() * sizeof(double)));
        std::memcpy(rec.x_scale.x, s.x.data(), s.x.size() * sizeof(double));
        std::memcpy(rec.y, s.y.data(), s.y.size() * sizeof(double));
        form.ReceiveSpectrum(&rec, slot);
        // The record lives only for this one call, and each slot gets a fresh one.
        lmvn_free(&rec, 1);
    }
}
