#pragma once
// A module that delivers spectra a test queues, and a view that counts what the data path asks of it.
#include "AcqChannel.h"
#include "AcqModule.h"
#include "Dialogs.h"
#include "lmvn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

class QueueModule : public KAcquisitionModule {
public:
    // With a profile, its channels keep their settings there.
    explicit QueueModule(TIniFile* profile = nullptr) : KAcquisitionModule("Driver.Queue", profile, "") {}
    std::string GetStatusText() const override { return "Ready"; }
    bool CanDo(AcqOperation op) override { return op == aoGetData; }
    // Fills the record as a source does: its own samples and a default wavelength axis.
    bool GetChannelData(int, lmvn_data* d) override
    {
        if (fail || queue.empty()) return false;
        std::vector<double> v = queue.front();
        queue.pop_front();
        auto* y = static_cast<double*>(std::malloc(v.size() * sizeof(double)));
        std::copy(v.begin(), v.end(), y);
        lmvn_free(d, 1);
        d->n_samples = static_cast<int>(v.size());
        d->y = y;
        d->x_type = LMVN_DOMAIN_WAVELENGTH;
        d->x_mode = LMVN_XMODE_LINEAR;
        d->x_scale.c.a = 3.6e-7 / (static_cast<double>(v.size()) - 1);
        d->x_scale.c.b = 4e-7;
        return true;
    }
    std::deque<std::vector<double>> queue;
    bool fail = false;
};

struct CountingView : TAcqChannelView {
    int redraws = 0, plots = 0, shows = 0;
    std::string title, status;
    void Redraw() override { ++redraws; }
    void PlotSpectrum() override { ++plots; }
    void ShowChannel() override { ++shows; }
    void TitleChanged(const std::string& t) override { title = t; }
    void StatusTextChanged(const std::string& s) override { status = s; }
};

// A calibration marker as the marker dialog makes one.
inline std::unique_ptr<VyrSpecMarker> marker(const std::string& name, int position, double value, int units = 2,
                                             bool visible = true)
{
    auto m = std::make_unique<VyrSpecMarker>();
    m->Name = name;
    m->Position = position;
    m->Value = value;
    m->Units = units;
    m->Visible = visible;
    return m;
}

inline std::vector<double> Filled(int n, double v)
{
    return std::vector<double>(static_cast<size_t>(n), v);
}

class ChannelTest : public ::testing::Test {
protected:
    ChannelTest() : channel(&module, 2, "Simulator", skDevice) { channel.SetView(&view); }
    // Queues one spectrum and lets the channel fetch it.
    void deliver(const std::vector<double>& y)
    {
        module.queue.push_back(y);
        channel.Refresh(true);
    }
    std::vector<double> y() const { return {channel.SpData.y, channel.SpData.y + channel.SpData.n_samples}; }

    ScriptedDialogs dialogs;
    QueueModule module;
    CountingView view;
    TAcqChannel channel;
};
