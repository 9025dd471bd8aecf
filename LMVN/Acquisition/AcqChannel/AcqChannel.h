#pragma once
// The data of one acquisition channel and the path every batch of raw samples takes through it:
// accumulation, calibrated axis, equalisation, baseline, peak width and the new-data mark. No
// widgets: the channel window owns one and shows what it holds.
#include "AcqModule.h"
#include "CalibrData.h"
#include "IniChanges.h"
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

    // The window's own keys of the channel's section, read and written at their places among the
    // channel's: its place and size (with "Visible" when written), its grid and view options, and
    // last on reading whether it is shown. They are written through what the channel knows of its
    // section, so only what changed in this instance is stored.
    enum class ProfilePart { Placement, ViewOptions, Visibility };
    virtual void LoadWindowProfile(TIniFile*, const std::string& /*section*/, ProfilePart) {}
    virtual void SaveWindowProfile(TIniFile*, TIniChanges&, const std::string& /*section*/, ProfilePart) {}
    // Switches the chart's x unit (0..4), converting a range set by hand.
    virtual void SetChartXUnits(int /*units*/) {}
};

// Finds a sensitivity curve by name (letter case ignored); null when there is none.
using SpecSensResolver = std::function<const KSpecSensData*(const std::string& name)>;
// Whether the delay calibration database holds a calibration of that name (letter case ignored).
using DelayCalibrResolver = std::function<bool(const std::string& name)>;

// Element counts a channel can have: what a source may announce per channel.
constexpr int kMaxChannelElements = 1 << 24;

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
    static SpecSensResolver SensitivityResolver();
    // The delay calibrations that ValidateDelayCalibr looks names up in; returns the previous one.
    static DelayCalibrResolver SetDelayCalibrResolver(DelayCalibrResolver resolver);

    // KAcqChannel: the channel's section of the profile (named by the title without alias).
    void LoadProfile(TIniFile* profile) override;
    void SaveProfile(TIniFile* profile) override;
    // A module dropped without keeping its settings leaves the section as it is.
    void DiscardProfile(TIniFile*) override {}
    // What the user sets in the channel (the calibration, the markers, the equalisation, the stored
    // calibrations, the alias, the chart's units and the accumulation count) written into the
    // module's profile at once, as the user changes it, so that a crash or a killed program keeps
    // it; only what differs from the file is written. Nothing without a profile.
    void StoreUserSettings();

    // The calibration block (in the channel's section and in calibration files). Writing answers
    // whether every key was stored; reading rescales a block of another element count after asking.
    bool WriteCalibration(TIniFile* profile, const std::string& section) const;
    void ReadCalibration(const TIniFile* profile, const std::string& section);
    // A calibration file's "Calibration" section read into the channel, or the channel's written
    // into it (only when calibrated; "Unable to write calibration!" and the system's reason on a
    // line after it when it cannot be stored).
    // Loading takes a file whole or not at all: one that is no calibration file, is cut short or
    // damaged, or whose calibration is refused is told and changes nothing. True when taken.
    bool LoadCalibrationFile(const std::string& path);
    bool StoreCalibrationFile(const std::string& path);
    // Drop the equalisation names that the sensitivity database does not hold, and a delay
    // calibration name that the delay database does not hold; unless quiet, each drop is reported.
    void ValidateEQNames(bool quiet);
    void ValidateDelayCalibr(bool quiet);

    // Commands on the channel's processing.
    // A record of the channel's calibration, markers and names (the setup dialog's and the hot
    // list's current record).
    void FillCalibrData(VyrCalibrData& record) const;
    // Installs a hot-list entry: asks when it is for another element count, then its calibration,
    // markers and names. False when refused or declined.
    bool ApplyHotListEntry(const VyrCalibrData& entry);
    // Replaces the equalisation names and re-equalises the shown spectrum with the new factors.
    void ChangeEqualization(std::vector<std::string> names);
    // Switches equalisation off or on for the shown spectrum and the next ones.
    void SetBypass(bool on);
    // The baseline becomes the shown spectrum as it was before baseline subtraction; the shown
    // spectrum then has it subtracted. False without data.
    bool RecordBaseline();
    // A new accumulation count; an existing baseline no longer fits and is deleted (true then).
    bool SetAccumulationCount(int count);
    void Refresh(bool fetchData) override;
    void StartAccumulation() override;
    int AccumulationsLeft() const override { return AccumLeft; }

    // Ends the current cycle without a result (the acquisition was stopped or did not start).
    void EndAccumulation();

    std::string GetTitle(bool useAlias) const;
    void UpdateTitle();
    bool HasData() const { return lmvn_hasdata(&SpData) != 0; }

    void ProcessNewData();
    // Whether SetCalibration would take these coefficients; nothing of the channel changes.
    bool CalibrationAcceptable(int type, int xType, double b0, double b1, double b2) const;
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
    // Named calibrations of this channel.
    TCalibrationsList HotList;

private:
    // Takes the shown spectrum back to before equalisation, lets `change` alter the factors or the
    // bypass, and equalises it again, the baseline subtracted last as on the data path.
    template <class Change> void reEqualize(Change change);
    // Reads a calibration block and checks it against the channel, asking first when it is for
    // another element count; whole: a calibration file, taken all or nothing. True when there is
    // something to install (every refusal has been told).
    struct CalibrationBlock;
    bool readCalibrationBlock(const TIniFile& profile, const std::string& section, bool whole,
                              CalibrationBlock& block) const;
    void installCalibrationBlock(CalibrationBlock& block);
    void readSpectrumKeys(const TIniFile* profile, const std::string& section);
    bool writeCalibration(TIniFile& profile, TIniChanges& known, const std::string& section) const;
    void writeSpectrumKeys(TIniFile* profile, const std::string& section) const;
    void writeEqualizationKeys(TIniFile* profile, const std::string& section) const;
    // The chart's units, the equalisation, the stored calibrations and the accumulation count.
    void writeUserKeys(TIniFile* profile, const std::string& section) const;

    // The channel's section as this instance read or last wrote it: its writes store only what
    // changed here, so what another instance of the program stored for the channel stays.
    mutable TIniChanges stored_;

    std::vector<double> AccumSum;  // empty: none
    std::vector<double> Baseline;  // empty: none
    std::vector<double> EQFactors; // empty: none
    int AccumLeft = 0;
    int summed_ = 0;                // spectra in AccumSum
    bool equalizationStale_ = false; // factors to be rebuilt on the next calibrated axis
    bool fetchFailed_ = false;
    TAcqChannelView* view_ = nullptr;
};
