#pragma once
// The data of one acquisition channel and the path every batch of raw samples takes through it:
// accumulation, calibrated axis, equalisation, baseline, peak width and the new-data mark. No
// widgets: the channel window owns one and shows what it holds.
#include "AcqModule.h"
#include "SpectrumMarkers.h"
#include "lmvn.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class KSpecSensData;

// What the data path asks of whatever shows the channel. Without a view nothing is drawn.
class TAcqChannelView {
public:
    virtual ~TAcqChannelView() = default;
    // Draws the spectrum when the channel is shown.
    virtual void Redraw() = 0;
    // Draws the spectrum even when the channel is hidden.
    virtual void PlotSpectrum() = 0;
    // Shows the channel and draws it.
    virtual void ShowChannel() = 0;
    virtual void TitleChanged(const std::string& title) = 0;
    virtual void StatusTextChanged(const std::string& text) = 0;
};

// Finds a sensitivity curve by name (letter case ignored); null when there is none.
using SpecSensResolver = std::function<const KSpecSensData*(const std::string& name)>;

// A name that stays valid for the rest of the program: spectrum records point their names at it,
// and records outlive the channel (and the setting) they were copied from.
const char* StableSpectrumName(const std::string& name);

class TAcqChannel : public KAcqChannel {
public:
    TAcqChannel(KAcquisitionModule* module, int channel, std::string sourceName, ChannelSourceKind kind);
    ~TAcqChannel() override;
    TAcqChannel(const TAcqChannel&) = delete;
    TAcqChannel& operator=(const TAcqChannel&) = delete;

    // The curves that equalisation looks names up in; returns the previous resolver.
    static SpecSensResolver SetSensitivityResolver(SpecSensResolver resolver);

    // KAcqChannel. The data path stores nothing in the profile itself.
    void LoadProfile(TIniFile*) override {}
    void SaveProfile(TIniFile*) override {}
    void DiscardProfile(TIniFile*) override {}
    void Refresh(bool fetchData) override;
    void StartAccumulation() override;
    int AccumulationsLeft() const override { return AccumLeft; }

    // Ends the current cycle without a result (the acquisition was stopped or did not start).
    void EndAccumulation();

    std::string GetTitle(bool useAlias) const;
    void UpdateTitle();
    bool HasData() const { return lmvn_hasdata(&SpData) != 0; }

    void ProcessNewData();
    bool SetCalibration(int type, int xType, double b0, double b1, double b2);
    void ApplyCalibration();
    void ElementCountChanged();
    void ApplyEqualization(bool undo);
    void BuildEqualization();
    void SubtractBaseline();
    bool ComputeFWHM();
    void Redraw();
    bool CopySpectrum(lmvn_data* dest) const;
    // True when every sample is a finite number.
    static bool AllFinite(const lmvn_data& data);

    // Baseline of the equalised spectrum: exactly ChannelElements values, else refused.
    bool SetBaseline(std::vector<double> baseline);
    void ClearBaseline() { Baseline.clear(); }
    const std::vector<double>& GetBaseline() const { return Baseline; }
    const std::vector<double>& GetEQFactors() const { return EQFactors; }
    // True when the last fetch of this channel failed.
    bool FetchFailed() const { return fetchFailed_; }
    // Forgets an earlier failed fetch, before the channels of the checked modules fetch again.
    void ClearFetchFailed() { fetchFailed_ = false; }

    void SetView(TAcqChannelView* view) { view_ = view; }
    TAcqChannelView* View() const { return view_; }

    ChannelSourceKind SourceKind;
    std::string SourceName;
    int ChannelIndex;
    KAcquisitionModule* Module;  // not owned
    std::string Alias;
    lmvn_data SpData;
    int ChartXUnits = 4;
    std::vector<std::string> EQNames;
    // Spectra summed per cycle (>= 1); a new count takes effect with the next cycle.
    int NAccumulations = 1;
    int CustomCalibration = 0;  // 0 none, 1 linear, 2 quadratic
    int ChannelElements = 0;    // 0: not yet known
    int CalibrXType = 0;        // 0 frequency in Hz, 1 wavelength in m
    double CalibrB0 = 0, CalibrB1 = 0, CalibrB2 = 0;
    TSpecMarkersList Markers;
    bool NewData = false;
    bool FWHMValid = false;
    int PeakIndex = 0;
    double PeakValue = 0, BaseLevel = 0, EdgeA = 0, EdgeB = 0, PeakX = 0;
    std::string DelayCalibr;
    // Equalisation bypassed (the spectra are shown as measured).
    bool Bypass = false;

private:
    std::vector<double> AccumSum;  // empty: none
    std::vector<double> Baseline;  // empty: none
    std::vector<double> EQFactors; // empty: none
    int AccumLeft = 0;
    int summed_ = 0;                // spectra in AccumSum
    bool equalizationStale_ = false; // factors to be rebuilt on the next calibrated axis
    bool fetchFailed_ = false;
    TAcqChannelView* view_ = nullptr;
};
