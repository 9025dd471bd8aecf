/*
 * Puts the engine module's C functions behind TReconsEngine and supplies the floating-point guard.
 * RunFpGuarded clears every flag, runs the step, then tests only division by zero, overflow and
 * invalid. FmeEngine maps each request to one module call and reads the mode flags straight from
 * the module's globals. FmeReconsEngine returns a new FmeEngine for each call.
 */
#include "ReconsEngine.h"

#include <cfenv>

bool RunFpGuarded(const std::function<void()>& step)
{
    const int faults = FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID;
    // Clearing first keeps a flag raised before the step from being reported as this step's fault.
    std::feclearexcept(FE_ALL_EXCEPT);
    step();
    bool fault = std::fetestexcept(faults) != 0;
    // Cleared again so this step's flags do not show up in a later test.
    std::feclearexcept(FE_ALL_EXCEPT);
    return fault;
}

#include "fme.h"
#include "lmvn.h"

namespace {

class FmeEngine final : public TReconsEngine {
public:
    void Init() override { fme_init(); }
    void Done() override { fme_done(); }
    void Reset() override { fme_reset(); }

    // Only SpecParams passes the slot on; every other request ignores it.
    const char* Make(Request request, int slot) override
    {
        switch (request) {
        case Request::SpecParams: return fme_make_spec_params(slot, 0);
        case Request::Delay: return fme_make_delay(0);
        case Request::Shear: return fme_make_shear(0);
        case Request::Resolution: return fme_make_resolution(0);
        case Request::SidebandFilter: return fme_make_filter(0);
        case Request::SignalFourier: return fme_make_sig_fourier(0);
        case Request::ReferenceFourier: return fme_make_ref_fourier(0);
        case Request::SignalPhaseDiffs: return fme_make_sig_phase_diffs(0);
        case Request::ReferencePhaseDiffs: return fme_make_ref_phase_diffs(0);
        case Request::ComplexSpectrum: return fme_make_complex_spectrum(0);
        case Request::TimeDomain: return fme_make_time_domain(0);
        case Request::SpectralDomain: return fme_make_spectral_domain(0);
        case Request::Acf: return fme_make_acf(0);
        case Request::All: return fme_make_all(0);
        }
        // A value outside the listed requests returns null.
        return nullptr;
    }

    // The module's globals are read at each call, so a change to the engine's parameters shows at
    // once.
    bool ShearFromReplicas() const override { return fme_shear_from_replicas != 0; }
    bool DelayFromRef() const override { return fme_delay_from_ref != 0; }
    bool UseReference() const override { return fme_use_reference != 0; }
    bool DelayFromCalibr() const override { return fme_delay_from_calibr != 0; }
    void SetDelayCalibr(double c0, double c1, double c2) override { fme_set_delay_calibr(c0, c1, c2); }
    bool SetSpec(void* record, int slot) override
    {
        return fme_set_spec(static_cast<lmvn_data*>(record), slot, 1) != 0;
    }
    bool HasSpec(int slot) const override { return fme_get_spec(slot) != nullptr; }
};

} // namespace

std::unique_ptr<TReconsEngine> FmeReconsEngine() { return std::make_unique<FmeEngine>(); }
