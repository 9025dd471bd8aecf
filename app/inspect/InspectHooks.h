#pragma once
#include "ChartCommands.h"

#include <functional>

// What the spectra and engineering windows need from the main window. Each computation is true
// when that engine step is up to date (floating-point faults absorbed); unset ones count as
// failed, unset commands do nothing.
struct TInspectHooks {
    std::function<bool(int slot)> ComputeSpectrumParams;
    std::function<bool()> ComputeResolution;
    std::function<bool()> ComputeSidebandFilter;
    std::function<bool()> ComputeSignalFourier;
    std::function<bool()> ComputeReferenceFourier;
    std::function<bool()> ComputeSignalPhaseDiffs;
    std::function<bool()> ComputeReferencePhaseDiffs;
    std::function<bool()> ComputeComplexSpectrum;
    std::function<void()> ImportSpectra;
    std::function<void()> MarkSpectraModified;
    std::function<void()> Recompute;
    std::function<void()> ManualAlign;             // shows the spectra centre dialog
    std::function<TChartCommandEnv()> ChartEnv;    // for export and print
    std::function<void()> ClosedWhileDocked;       // collapses an emptied dock panel

    static bool Call(const std::function<bool()>& f) { return f && f(); }
};
