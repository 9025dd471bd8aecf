#pragma once
#include <functional>
#include <memory>

// The main window's one way into the reconstruction engine. The program uses the engine module
// through FmeReconsEngine(); the tests put a scripted engine in its place.
class TReconsEngine {
public:
    virtual ~TReconsEngine() = default;

    virtual void Init() = 0;
    virtual void Done() = 0;
    virtual void Reset() = 0;

    // The engine's requests; each returns null on success or the failure text, valid until the
    // next request.
    enum class Request {
        SpecParams, Delay, Shear, Resolution, SidebandFilter, SignalFourier, ReferenceFourier,
        SignalPhaseDiffs, ReferencePhaseDiffs, ComplexSpectrum, TimeDomain, SpectralDomain, Acf, All
    };
    virtual const char* Make(Request request, int slot = 0) = 0;

    // The reconstruction mode, as the engine's parameters hold it.
    virtual bool ShearFromReplicas() const = 0;
    virtual bool DelayFromRef() const = 0;
    virtual bool UseReference() const = 0;
    virtual bool DelayFromCalibr() const = 0;
    virtual void SetDelayCalibr(double c0, double c1, double c2) = 0;

    // Hands a spectrum record (an lmvn_data) to a slot, taking its data over; false when the
    // engine refuses it.
    virtual bool SetSpec(void* record, int slot) = 0;
    // Whether the slot holds a spectrum.
    virtual bool HasSpec(int slot) const = 0;
};

// The engine module behind the interface.
std::unique_ptr<TReconsEngine> FmeReconsEngine();

// Runs `step` with the floating-point exception flags cleared first and tested afterwards (never
// underflow or inexact). True when division by zero, overflow or an invalid operation occurred;
// the flags are then cleared again.
bool RunFpGuarded(const std::function<void()>& step);
