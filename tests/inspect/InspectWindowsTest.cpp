// The spectra and engineering windows inside the main window, over the real engine holding the
// spectra of a known pulse.
#include "Engineering.h"
#include "MainForm.h"
#include "ReconsEngine.h"
#include "Spectra.h"
#include "SpiderSynth.h"
#include "SynthUpload.h"

#include "Chart.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "fme.h"
#include "lmvn.h"

#include <QAction>
#include <QDockWidget>
#include <QMenu>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

size_t Questions(const ScriptedDialogs& d)
{
    size_t n = 0;
    for (const auto& m : d.shown) n += m.type == MsgType::Confirmation;
    return n;
}

class InspectWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        engine = FmeReconsEngine();
        TMainForm::Params p;
        // The profile is kept beside the program path, so every test reads and writes its own
        // dir/morva.ini, which the restart test opens directly.
        p.programPath = (dir.path() + "/morva").toStdString();
        p.engine = engine.get();
        form = std::make_unique<TMainForm>(p);
        spectra = form->Spectra;
        eng = form->Engineering;
        // Both view actions are triggered so that each test starts with the spectra and
        // engineering windows open inside their dock widgets.
        form->Action("ViewSpectraAction")->trigger();
        form->Action("ViewEngAction")->trigger();
    }
    void TearDown() override
    {
        // The modified flag is cleared before the form is destroyed, whatever the test changed,
        // such as the clearing of slots.
        form->SetModified(false, false);
        form.reset();
    }

    // Synthesizes a pulse with 800 fs² of group delay dispersion through the default
    // interferometer and uploads it through the form. The later tests find spectra in slots 0, 3
    // and 4 afterwards.
    void SendPulse(int domain = 1)
    {
        spidersynth::Pulse pulse;
        pulse.gdd_s2 = 800e-30;
        spidersynth::Sampling sampling;
        sampling.domain = domain;
        UploadSynthesized(*form, spidersynth::Synthesize(pulse, spidersynth::Interferometer(), sampling));
    }

    QTemporaryDir dir;
    // Records each message in shown and answers each question from answers, in order; it is a
    // member, so it is in place for the whole test.
    ScriptedDialogs dialogs;
    std::unique_ptr<TReconsEngine> engine;
    std::unique_ptr<TMainForm> form;
    // Non-owning pointers into form. They dangle once form is reset, which is why the restart test
    // goes through form->Spectra instead.
    TSpectra* spectra = nullptr;
    TEngineering* eng = nullptr;
};

} // namespace

// Before any upload, no series holds a point, no series is active and the left axis has no title.
TEST_F(InspectWindows, BeforeAnySpectrumEveryCurveAndPageIsEmpty)
{
    form->RedrawWindows();
    for (TChartSeries* s : spectra->Series) EXPECT_EQ(s->Count(), 0);
    EXPECT_FALSE(spectra->SpectraChart->AnyActiveSeries());
    EXPECT_EQ(spectra->SpectraChart->LeftAxis()->Title(), "");
    for (TChart* c : {eng->SpectraAlignChart, eng->Four1Chart, eng->PhaseDifChart, eng->SpecPhaseChart})
        EXPECT_FALSE(c->AnyActiveSeries());
}

// A fresh profile holds no size for them: the windows float at a size where their charts can be
// read, not at the tiny size their charts would give.
TEST_F(InspectWindows, AFirstOpeningFloatsEachWindowAtAReadableSize)
{
    // The casts give the initializer list a single element type.
    for (QWidget* w : {static_cast<QWidget*>(spectra), static_cast<QWidget*>(eng)}) {
        auto* dock = qobject_cast<QDockWidget*>(w->parentWidget());
        ASSERT_NE(dock, nullptr);
        if (dock->isHidden()) continue;  // the engineering window opens in engineering mode only
        EXPECT_TRUE(dock->isFloating()) << w->objectName().toStdString();
        EXPECT_GE(w->width(), 400) << w->objectName().toStdString();
        EXPECT_GE(w->height(), 250) << w->objectName().toStdString();
    }
    EXPECT_FALSE(qobject_cast<QDockWidget*>(spectra->parentWidget())->isHidden());
}

TEST_F(InspectWindows, SpectraWindowDrawsTheSlotsOfTheModeOverTheirEffectiveRange)
{
    SendPulse();
    // The default mode: delay from the reference, shear from the stretcher.
    int expected[5] = {1, 0, 0, 1, 1};
    for (int s = 0; s < 5; ++s) EXPECT_EQ(spectra->Series[s]->Active(), expected[s] != 0) << s;
    EXPECT_EQ(spectra->SpectraChart->BottomAxis()->Title(), "Wavelength (nm)");
    EXPECT_EQ(spectra->SpectraChart->LeftAxis()->Title(), "S (a.u.)");
    EXPECT_FALSE(spectra->SpectraChart->TitleVisible());

    // The effective range lies inside the record and keeps its density of samples.
    TChartSeries* main = spectra->Series[0];
    double lo, hi;
    ASSERT_TRUE(main->XRange(lo, hi));
    // Slot 0's raw record; its x range comes back in metres, hence the factor 1e9 to compare it
    // with nanometres.
    lmvn_data* r = fme_get_spec(0);
    double rlo, rhi;
    ASSERT_TRUE(lmvn_xrange(r, 1, &rlo, &rhi));
    EXPECT_GE(lo, rlo * 1e9 - 1e-6);
    EXPECT_LE(hi, rhi * 1e9 + 1e-6);
    const fme_spec_params& p = fme_slot_params[0];
    // range_hi is a frequency in hertz, so c / range_hi is the shortest wavelength, in metres,
    // where the effective range starts.
    EXPECT_NEAR(lo, 299792458.0 / p.range_hi * 1e9, 1e-6);
    // The sample count is the record's count scaled by the share of its wavelength span that the
    // effective range covers. For example, an effective span half as wide as a 1000-sample record
    // gives 500.
    int n = int((299792458.0 / p.range_lo - 299792458.0 / p.range_hi) / (rhi - rlo) * r->n_samples);
    EXPECT_EQ(main->Count(), n);

    // All samples, normalised, in THz.
    spectra->FullRangeItem->trigger();
    spectra->NormalizationItem->trigger();
    spectra->UnitItems[0]->trigger();
    EXPECT_EQ(main->Count(), r->n_samples);
    double ylo, yhi;
    ASSERT_TRUE(main->YRange(ylo, yhi));
    EXPECT_NEAR(yhi, 1.0, 1e-5); // the grid need not pass through the peak sample itself
    ASSERT_TRUE(main->XRange(lo, hi));
    // The lowest frequency comes from the longest wavelength rhi: c / rhi in Hz, times 1e-12 for
    // THz.
    EXPECT_NEAR(lo, 299792458.0 / rhi * 1e-12, 1e-6);
    EXPECT_EQ(spectra->SpectraChart->BottomAxis()->Title(), "Frequency (THz)");
    // The dummy series keeps 5 % of the curves' height below and above them.
    ASSERT_TRUE(spectra->DummyLeftSeries->YRange(ylo, yhi));
    EXPECT_NEAR(yhi, 1.05, 1e-6);
}

TEST_F(InspectWindows, OneShownCurveTitlesTheChartWithItsComment)
{
    SendPulse();
    // Hiding slot 3 still leaves two curves, so there is no title. Hiding slot 4 as well leaves
    // slot 0 alone, and its comment, or an empty string if there is none, becomes the title.
    spectra->ShowItems[3]->trigger();
    EXPECT_FALSE(spectra->SpectraChart->TitleVisible());
    spectra->ShowItems[4]->trigger();
    EXPECT_TRUE(spectra->SpectraChart->TitleVisible());
    EXPECT_EQ(spectra->SpectraChart->TitleLines().join("\n"),
              QString::fromUtf8(fme_get_spec(0)->comment ? fme_get_spec(0)->comment : ""));
}

TEST_F(InspectWindows, DelayFromCalibrationShowsOnlyMainAndSignalAndHidesTheirItems)
{
    SendPulse();
    // With the delay taken from calibration and the reference off, only slots 0 and 4 stay active.
    fme_set_delay_source(0, 1, 0);
    fme_use_reference = 0;
    spectra->RedrawAll();
    for (int s = 0; s < 5; ++s) EXPECT_EQ(spectra->Series[s]->Active(), s == 0 || s == 4) << s;
    // Emitting aboutToShow runs the handler that sets which items are visible, without opening the
    // menu.
    emit spectra->PopupMenu->aboutToShow();
    EXPECT_FALSE(spectra->ShowItems[1]->isVisible());
    EXPECT_FALSE(spectra->ShowItems[3]->isVisible());
    EXPECT_TRUE(spectra->ShowItems[4]->isVisible());
}

TEST_F(InspectWindows, ClearWithYesToAllClearsEveryShownSlotAfterOneQuestion)
{
    SendPulse();
    // Messages from the upload are dropped so that only the questions asked by ClearSpectra are
    // counted.
    dialogs.shown.clear();
    // A single Yes to All answers the first question and clears slots 3 and 4 without asking
    // again.
    dialogs.answers = {mrYesToAll};
    spectra->ClearSpectra();
    // One question; the recomputation that follows may report the missing spectra.
    ASSERT_EQ(Questions(dialogs), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Warning! After deleting spectrum data\nthe project may render uncomputable.\n\n"
                                     "Do you want to clear Main spectrum?");
    EXPECT_EQ(dialogs.shown[0].buttons, mbYes | mbYesToAll | mbNo | mbCancel);
    for (int s : {0, 3, 4}) EXPECT_EQ(fme_get_spec(s), nullptr) << s;
    EXPECT_FALSE(spectra->SpectraChart->AnyActiveSeries());
}

TEST_F(InspectWindows, ClearAnsweredNoThenCancelKeepsThoseSlots)
{
    SendPulse();
    dialogs.shown.clear();
    // The answers match slots 0, 3 and 4 in order: No keeps 0, Yes clears 3, and Cancel leaves 4.
    dialogs.answers = {mrNo, mrYes, mrCancel};
    spectra->ClearSpectra();
    EXPECT_EQ(Questions(dialogs), 3u);
    EXPECT_NE(fme_get_spec(0), nullptr);
    EXPECT_EQ(fme_get_spec(3), nullptr);
    EXPECT_NE(fme_get_spec(4), nullptr);
    EXPECT_EQ(form->ModifiedText(), "Modified*");
}

TEST_F(InspectWindows, EngineeringPagesShowEveryStageOnTheProcessingGrid)
{
    SendPulse();
    // MakeAll runs the whole processing chain, which fills the grids that RedrawPages draws.
    ASSERT_TRUE(form->MakeAll());
    eng->RedrawPages();
    int n = fme_spec_size();
    ASSERT_GT(n, 0);
    // Spectra align: on the processing grid, scaled to 0 ... 1.
    TChartSeries* main = eng->AlignSeries[0];
    ASSERT_EQ(main->Count(), n);
    // fme_range_start and fme_freq_step are in hertz; 1e-12 gives THz.
    EXPECT_NEAR(main->XValue(0), fme_range_start * 1e-12, 1e-9);
    EXPECT_NEAR(main->XValue(1) - main->XValue(0), fme_freq_step * 1e-12, 1e-12);
    double lo, hi;
    ASSERT_TRUE(main->YRange(lo, hi));
    EXPECT_NEAR(lo, 0, 1e-12);
    EXPECT_NEAR(hi, 1, 1e-12);
    EXPECT_TRUE(eng->AlignSeries[3]->Active());
    EXPECT_FALSE(eng->AlignSeries[1]->Active());
    EXPECT_EQ(eng->SpectraAlignChart->BottomAxis()->Title(), "Frequency (THz)");

    // First Fourier: n/2 + 1 points in fs, and the filter around the sideband.
    EXPECT_EQ(eng->SigFourSeries->Count(), n / 2 + 1);
    // The time step is 1/(n·step) s, in fs. For example, n = 1024 and a step of 1e11 Hz give 1e15
    // / 1.024e14 ≈ 9.77 fs.
    double dt = 1e15 / (n * fme_freq_step);
    EXPECT_NEAR(eng->SigFourSeries->XValue(1), dt, dt * 1e-12);
    EXPECT_TRUE(eng->FilterShapeActive());
    // The filter's left edge is the sideband position minus half the filter width, both in bins,
    // times dt.
    EXPECT_NEAR(eng->Four1FilterShape->topLeft->coords().x(), (fme_sideband_position - fme_filter_width * 0.5) * dt, 1e-6);
    eng->SetFourierUnits(1);
    // Unit 1 is picoseconds, so every time value is scaled by 1e-3.
    EXPECT_NEAR(eng->SigFourSeries->XValue(1), dt * 1e-3, dt * 1e-15);
    EXPECT_EQ(eng->Four1Chart->BottomAxis()->Title(), "Time (ps)");
    eng->SetFourierUnits(2); // ignored
    EXPECT_EQ(eng->Four1Units, 1);

    // Phase differences: the result is signal minus reference while the reference is used.
    ASSERT_EQ(eng->ResPhaseDifSeries->Count(), n);
    // The middle sample is checked as a representative point of the difference.
    EXPECT_NEAR(eng->ResPhaseDifSeries->YValue(n / 2),
                eng->SigPhaseDifSeries->YValue(n / 2) - eng->RefPhaseDifSeries->YValue(n / 2), 1e-12);
    EXPECT_TRUE(eng->MainSpecRefSeries->Active());
    EXPECT_EQ(eng->PhaseDifChart->RightAxis()->Title(), "S (a.u.)");

    // Reconstruction on the shear grid.
    int m = fme_coarse_size();
    ASSERT_EQ(eng->ReconsEFieldSeries->Count(), m);
    EXPECT_NEAR(eng->ReconsEFieldSeries->XValue(1) - eng->ReconsEFieldSeries->XValue(0),
                std::fabs(fme_shear_interval) * 1e-12, 1e-12);
    EXPECT_EQ(eng->SpecPhaseChart->RightAxis()->Title(), "Phase (rad)");
}

TEST_F(InspectWindows, ResultingPhaseDifferencesAreTheSignalsWithoutTheReference)
{
    SendPulse();
    ASSERT_TRUE(form->MakeAll());
    // With the reference off, redrawing must copy the signal's phase differences unchanged into
    // the result.
    fme_use_reference = 0;
    eng->RedrawPhaseDiffPage();
    int n = eng->SigPhaseDifSeries->Count();
    ASSERT_GT(n, 0);
    EXPECT_EQ(eng->ResPhaseDifSeries->YValues(), eng->SigPhaseDifSeries->YValues());
}

TEST_F(InspectWindows, SettingsSurviveARestartAndAMissingDisplayKeyShowsAll)
{
    // The settings are changed: show item 2 off, unit 3, parameters shown, page 2, phase
    // difference unit 1, and the Fourier filter toggled off.
    spectra->ShowItems[2]->trigger();
    spectra->UnitItems[3]->trigger();
    spectra->ParametersItem->trigger();
    eng->EngPages->setCurrentIndex(2);
    eng->SetPhaseDiffUnits(1);
    eng->FilterItem->trigger();
    form->SetModified(false, false);
    form->show(); // a window never shown keeps the stored layout
    ASSERT_TRUE(form->close());
    TIniFile profile((dir.path() + "/morva.ini").toStdString());
    // 0x1B is binary 11011: bits 0, 1, 3 and 4 set and bit 2 clear, matching the single show item
    // turned off.
    EXPECT_EQ(profile.ReadInteger("Spectra", "Display", 0), 0x1B);
    EXPECT_EQ(profile.ReadInteger("Spectra", "Units", -1), 3);
    EXPECT_TRUE(profile.ReadBool("Spectra", "Parms", false));
    EXPECT_TRUE(profile.ReadBool("Spectra", "Visible", false));
    EXPECT_EQ(profile.ReadInteger("Engineering", "ActivePage", -1), 2);
    EXPECT_EQ(profile.ReadString("Engineering", "PhaseDiffsUnits", ""), "1");
    EXPECT_EQ(profile.ReadString("Engineering", "FourFilter", ""), "0");
    // The first form is destroyed before the second reads the same profile.
    form.reset();

    // The same program path makes the new form read the profile just checked.
    TMainForm::Params p;
    p.programPath = (dir.path() + "/morva").toStdString();
    p.engine = engine.get();
    form = std::make_unique<TMainForm>(p);
    EXPECT_EQ(form->Spectra->Units(), 3);
    EXPECT_FALSE(form->Spectra->ShowItems[2]->isChecked());
    EXPECT_TRUE(form->Spectra->ParametersItem->isChecked());
    EXPECT_EQ(form->Engineering->EngPages->currentIndex(), 2);
    EXPECT_EQ(form->Engineering->PhaseDiffsUnits, 1);
    EXPECT_FALSE(form->Engineering->FilterItem->isChecked());

    form->SetModified(false, false);
    form.reset(); // never shown: the layout stays as stored
    // The Display key is removed so the next form starts without it.
    profile.DeleteKey("Spectra", "Display");
    form = std::make_unique<TMainForm>(p);
    // With no stored Display value, every show item starts checked.
    for (QAction* a : form->Spectra->ShowItems) EXPECT_TRUE(a->isChecked());
}
