/*
 * Builds a PresentationInput from the engine's global results. It copies the sizes, assigns the
 * array pointers and copies the time and spectral axis records field by field through FromEngine.
 * The ACF axis gets only its start, step, FWHM and half-height fields. A missing array sets the
 * matching count to zero, so readers see an empty presentation.
 */
#include "EngineResults.h"

#include "fme.h"

namespace {

PresAxis FromEngine(const fme_presentation& a)
{
    PresAxis p;
    p.start = a.start;
    p.step = a.step;
    p.fwhm_lo = a.fwhm_lo;
    p.fwhm_hi = a.fwhm_hi;
    p.peak_index = a.peak_index;
    p.half_first = a.half_first;
    p.half_last = a.half_last;
    p.trunc_first = a.trunc_first;
    p.trunc_last = a.trunc_last;
    p.phase_slope = a.phase_slope;
    return p;
}

}  // namespace

PresentationInput EnginePresentationInput()
{
    PresentationInput in;
    // Time and spectral arrays share n. The ACF array has its own count m.
    in.n = fme_spec_size();
    in.time_intensity = fme_time_intensity;
    in.time_phase = fme_time_phase;
    in.time_tl_intensity = fme_time_tl_intensity;
    in.time_axis = FromEngine(fme_time_axis);
    in.spectral_intensity = fme_spectral_intensity;
    in.spectral_phase = fme_spectral_phase;
    in.spectral_axis = FromEngine(fme_spectral_axis);
    in.m = fme_acf_size();
    in.acf = fme_acf;
    // Copied by hand rather than through FromEngine. The other fields of in.acf_axis stay as
    // constructed.
    in.acf_axis.start = fme_acf_axis.start;
    in.acf_axis.step = fme_acf_axis.step;
    in.acf_axis.fwhm_lo = fme_acf_axis.fwhm_lo;
    in.acf_axis.fwhm_hi = fme_acf_axis.fwhm_hi;
    in.acf_axis.half_first = fme_acf_axis.half_first;
    in.acf_axis.half_last = fme_acf_axis.half_last;
    in.iac_enabled = fme_iac_enabled != 0;
    // Arrays that are missing make the presentation empty rather than read through a null.
    if (!in.time_intensity || !in.time_phase || !in.time_tl_intensity || !in.spectral_intensity || !in.spectral_phase)
        in.n = 0;
    // A missing ACF empties only the ACF part; the time and spectral data are unaffected.
    if (!in.acf) in.m = 0;
    return in;
}
