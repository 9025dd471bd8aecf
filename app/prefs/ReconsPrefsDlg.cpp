/*
 * A non-modal, always-on-top dialog for viewing and changing reconstruction settings held by the
 * fme engine, arranged on four tabs; the Advanced tab appears only in engineering mode. Each show
 * reloads the controls from the engine in EngineToControls, with updating_ raised so the change
 * handlers stay quiet. User edits mark one of several setting groups in changed_ and enable OK and
 * Apply. Apply can first save the controls to a profile, then writes only the marked groups to the
 * engine, runs the recompute hook and reloads. Manual shear and delay are kept in Hz and seconds,
 * apart from the units they are shown in.
 */
#include "ReconsPrefsDlg.h"

#include "Dialogs.h"
#include "HelpContext.h"
#include "IniFile.h"
#include "KNumInput.h"
#include "PrefsProfile.h"
#include "StretcherParamsDlg.h"
#include "fme.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// Starts as null; no method here assigns it.
TReconsPrefsDlg* ReconsPrefsDlg = nullptr;

namespace {

// Used both as the dialog's object name and as the profile section for every key that is read or
// written.
const char* const kSection = "ReconsPrefsDlg";

// Builds a number field limited to lo..hi, stepping by inc and showing decs decimals with the
// given units, and fills in its error texts.
KNumInput* numField(QWidget* parent, QLabel* label, double lo, double hi, bool intOnly, double inc, int decs,
                    const QString& units)
{
    auto* ni = new KNumInput(parent);
    ni->SetInvFormatTxt("Invalid input format of a number");
    ni->SetNearZeroTxt("The absolute value must be greater than");
    ni->SetOutOfRangeTxt("The value must be in the range of");
    ni->SetRevertPrompt("Revert to previous value");
    ni->SetParams(lo, hi, 0, intOnly, inc, false, 1, decs, units);
    // The field keeps its label so Validate can put the label text into its error message; the
    // buddy link lets the label's mnemonic move the focus to the field.
    ni->SetLabel(label);
    if (label) label->setBuddy(ni);
    return ni;
}

// Converts toward zero after clamping to the int range, so the cast is always defined; for example
// 300.9 gives 300, 1e300 gives 2147483647, and NaN or infinity gives 0.
int truncInt(double v)
{
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::trunc(std::clamp(v, -2147483648.0, 2147483647.0)));
}

} // namespace

TReconsPrefsDlg::TReconsPrefsDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(kSection);
    setWindowTitle("Reconstruction preferences");
    // Non-modal, so OK and Cancel go through close() and closeEvent rather than accept() and
    // reject().
    setModal(false);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Controls must exist before connectHandlers wires them up.
    createControls();
    connectHandlers();
    // FormCreate: the first page is shown.
    PageControl1->setCurrentIndex(0);
    // No profile at first, so "Use as default" and "Restore default" stay disabled until
    // SetProfile is given one.
    SetProfile(nullptr);
    // OK and Apply start disabled and Cancel reads "Close".
    setModified(false);
    updateEnableStates();
}

void TReconsPrefsDlg::createControls()
{
    PageControl1 = new QTabWidget(this);

    // Spectra analysis.
    AnalysisPage = new QWidget;
    {
        EffRangeMethodRG = new QGroupBox(" Method ", AnalysisPage);
        EffRangeMethodGroup = new QButtonGroup(this);
        auto* l = new QVBoxLayout(EffRangeMethodRG);
        // Button ids are 0 and 1, the same numbers the engine uses for eff_range_method, so
        // EngineToControls can pick the button by the engine value; id 1 enables the two
        // automatic-selection fields.
        int id = 0;
        for (const char* item : {"Full range of main spectrum", "Automatic selection"}) {
            auto* rb = new QRadioButton(item, EffRangeMethodRG);
            EffRangeMethodGroup->addButton(rb, id++);
            l->addWidget(rb);
        }
        auto* autoBox = new QGroupBox(" Automatic selection parameters ", AnalysisPage);
        auto* cutLabel = new QLabel("Cut-off level:", autoBox);
        EffRangeCutoffNI = numField(autoBox, cutLabel, 0, 0.9, false, 0.05, 5, {});
        auto* ovLabel = new QLabel("Overhead:", autoBox);
        // Shown in percent from 0 to 100; the engine stores a fraction, so ControlsToEngine
        // multiplies by 0.01 and EngineToControls by 100.
        EffRangeOverheadNI = numField(autoBox, ovLabel, 0, 100, false, 5, 5, "%");
        auto* af = new QFormLayout(autoBox);
        af->addRow(cutLabel, EffRangeCutoffNI);
        af->addRow(ovLabel, EffRangeOverheadNI);
        auto* range = new QGroupBox(" Processing range ", AnalysisPage);
        auto* rl = new QHBoxLayout(range);
        rl->addWidget(EffRangeMethodRG);
        rl->addWidget(autoBox);

        CenterMethodRG = new QGroupBox(" Method ", AnalysisPage);
        CenterMethodGroup = new QButtonGroup(this);
        auto* cl = new QVBoxLayout(CenterMethodRG);
        // Ids 0 to 2 follow the engine's center_method values; only id 1 (Median) enables the
        // level field below.
        id = 0;
        for (const char* item : {"Maximum", "Median", "Gravity"}) {
            auto* rb = new QRadioButton(item, CenterMethodRG);
            CenterMethodGroup->addButton(rb, id++);
            cl->addWidget(rb);
        }
        auto* medLabel = new QLabel("Median at level:", AnalysisPage);
        CenterAtWidthNI = numField(AnalysisPage, medLabel, 0, 0.9, false, 0.05, 5, {});
        auto* centre = new QGroupBox(" Center ", AnalysisPage);
        auto* ctl = new QHBoxLayout(centre);
        ctl->addWidget(CenterMethodRG);
        auto* mf = new QFormLayout;
        mf->addRow(medLabel, CenterAtWidthNI);
        ctl->addLayout(mf);

        AssumeNoBiasCB = new QCheckBox("Assume no bias", AnalysisPage);
        auto* pl = new QVBoxLayout(AnalysisPage);
        pl->addWidget(range);
        pl->addWidget(centre);
        pl->addWidget(AssumeNoBiasCB);
        pl->addStretch(1);
    }
    PageControl1->addTab(AnalysisPage, "Spectra analysis");

    // Processing.
    ProcessingPage = new QWidget;
    {
        auto* resLabel = new QLabel("Minimum processing resolution:", ProcessingPage);
        // Integer only, 256 to 4096 in steps of 64; LoadSettings checks the same bounds before
        // taking a profile value.
        MinProcResNI = numField(ProcessingPage, resLabel, 256, 4096, true, 64, 5, "samples");
        auto* interpLabel = new QLabel("Spectrum interpolation method:", ProcessingPage);
        InterpMethodCoB = new QComboBox(ProcessingPage);
        InterpMethodCoB->addItems({"Linear", "Cubic"});
        interpLabel->setBuddy(InterpMethodCoB);
        FilterMainCB = new QCheckBox("Filter main spectrum", ProcessingPage);
        RemoveBiasCB = new QCheckBox("Remove bias", ProcessingPage);
        UseReferenceCB = new QCheckBox("Use reference spectrum for phase error correction", ProcessingPage);
        auto* alignLabel = new QLabel("Reference spectrum alignment: ", ProcessingPage);
        AlignModeCombo = new QComboBox(ProcessingPage);
        // The index order matters: 0 means no alignment, 2 means smart, and 1 means center, which
        // is passed as neither flag.
        AlignModeCombo->addItems({"None", "Center", "Smart"});
        alignLabel->setBuddy(AlignModeCombo);
        auto* f = new QFormLayout;
        f->addRow(resLabel, MinProcResNI);
        f->addRow(interpLabel, InterpMethodCoB);
        auto* pl = new QVBoxLayout(ProcessingPage);
        pl->addLayout(f);
        pl->addWidget(FilterMainCB);
        pl->addWidget(RemoveBiasCB);
        pl->addWidget(UseReferenceCB);
        auto* af = new QFormLayout;
        af->addRow(alignLabel, AlignModeCombo);
        pl->addLayout(af);
        pl->addStretch(1);
    }
    PageControl1->addTab(ProcessingPage, "Processing");

    // Presentation.
    PresentationPage = new QWidget;
    {
        auto* truncLabel = new QLabel("Truncate phase display at the intensity level:", PresentationPage);
        PhaseTruncThreshNI = numField(PresentationPage, truncLabel, 0, 0.9, false, 0.05, 5, {});
        auto* acf = new QGroupBox(" Autocorrelation ", PresentationPage);
        CollinearIACCB = new QCheckBox("Generate collinear IAC", acf);
        auto* iacLabel = new QLabel("Collinear IAC resolution:", acf);
        IACResNI = numField(acf, iacLabel, 3, 50, true, 1, 5, "samples/period");
        auto* al = new QFormLayout(acf);
        al->addRow(CollinearIACCB);
        al->addRow(iacLabel, IACResNI);
        auto* f = new QFormLayout;
        f->addRow(truncLabel, PhaseTruncThreshNI);
        auto* pl = new QVBoxLayout(PresentationPage);
        pl->addLayout(f);
        pl->addWidget(acf);
        pl->addStretch(1);
    }
    PageControl1->addTab(PresentationPage, "Presentation");

    // Advanced.
    AdvancedPage = new QWidget;
    {
        auto* shear = new QGroupBox(" Spectral shear ", AdvancedPage);
        auto* smLabel = new QLabel("Mode:", shear);
        ShearModeCombo = new QComboBox(shear);
        // Index 0 makes the interval field editable, 1 shows the stretcher-parameters button, and
        // 2 takes the shear from replica spectra.
        ShearModeCombo->addItems({"Manual settings", "Stretcher formula", "Replicas spectra"});
        smLabel->setBuddy(ShearModeCombo);
        StretcherParamsBtn = new QPushButton("Sretecher params...", shear);
        auto* siLabel = new QLabel("Shear interval:", shear);
        // No practical range limit; the units name is replaced by showShear whenever the unit
        // changes.
        ShearIntervalNI = numField(shear, siLabel, -1e100, 1e100, false, 0, 8, "THz");
        ShearUnitsBtn = new QPushButton("Units", shear);
        ShearUnitsMenu = new QMenu(ShearUnitsBtn);
        THzMI = ShearUnitsMenu->addAction("&THz");
        cm1MI = ShearUnitsMenu->addAction("&cm-1");
        // The action group makes the THz and cm-1 items exclusive; the same is done for fs and ps
        // below.
        auto* sg = new QActionGroup(this);
        for (QAction* a : {THzMI, cm1MI}) {
            a->setCheckable(true);
            sg->addAction(a);
        }
        THzMI->setChecked(true);
        auto* sgrid = new QGridLayout(shear);
        sgrid->addWidget(smLabel, 0, 0);
        sgrid->addWidget(ShearModeCombo, 0, 1);
        sgrid->addWidget(StretcherParamsBtn, 0, 2);
        sgrid->addWidget(siLabel, 1, 0);
        sgrid->addWidget(ShearIntervalNI, 1, 1);
        sgrid->addWidget(ShearUnitsBtn, 1, 2);

        auto* delay = new QGroupBox(" Pulse delay ", AdvancedPage);
        auto* dmLabel = new QLabel("Mode:", delay);
        DelayModeCombo = new QComboBox(delay);
        // Index 0 makes the delay field editable; 1 and 2 map to the engine's reference and
        // calibration flags.
        DelayModeCombo->addItems({"Manual setting", "Reference spectrum", "Calibration data"});
        dmLabel->setBuddy(DelayModeCombo);
        auto* dtLabel = new QLabel("Delay time:", delay);
        ExactDelayNI = numField(delay, dtLabel, 0, 1e100, false, 0, 8, "fs");
        DelayUnitsBtn = new QPushButton("Units", delay);
        DelayUnitsMenu = new QMenu(DelayUnitsBtn);
        fsMI = DelayUnitsMenu->addAction("&fs");
        psMI = DelayUnitsMenu->addAction("&ps");
        auto* dg = new QActionGroup(this);
        for (QAction* a : {fsMI, psMI}) {
            a->setCheckable(true);
            dg->addAction(a);
        }
        fsMI->setChecked(true);
        auto* dgrid = new QGridLayout(delay);
        dgrid->addWidget(dmLabel, 0, 0);
        dgrid->addWidget(DelayModeCombo, 0, 1);
        dgrid->addWidget(dtLabel, 1, 0);
        dgrid->addWidget(ExactDelayNI, 1, 1);
        dgrid->addWidget(DelayUnitsBtn, 1, 2);

        AssumeSHGRefCB = new QCheckBox("Assume SHG reference spectrum", AdvancedPage);
        // Only an initial state; EngineToControls sets it from fme_ref_not_shg on every show.
        AssumeSHGRefCB->setChecked(true);
        auto* pl = new QVBoxLayout(AdvancedPage);
        pl->addWidget(shear);
        pl->addWidget(delay);
        pl->addWidget(AssumeSHGRefCB);
        pl->addStretch(1);
    }
    PageControl1->addTab(AdvancedPage, "Advanced");

    UseAsDefaultCB = new QCheckBox("Use as default", this);
    RestoreBtn = new QPushButton("&Restore default", this);
    OKBtn = new QPushButton("OK", this);
    ApplyBtn = new QPushButton("&Apply", this);
    CancelBtn = new QPushButton("Cancel", this);
    HelpBtn = new QPushButton("&Help", this);
    // Auto-default is turned off on every button so that Enter is handled only by OK, the single
    // default button.
    for (QPushButton* b : {RestoreBtn, OKBtn, ApplyBtn, CancelBtn, HelpBtn}) b->setAutoDefault(false);
    OKBtn->setDefault(true);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(UseAsDefaultCB);
    bottom->addWidget(RestoreBtn);
    bottom->addStretch(1);
    bottom->addWidget(OKBtn);
    bottom->addWidget(ApplyBtn);
    bottom->addWidget(CancelBtn);
    bottom->addWidget(HelpBtn);
    auto* lay = new QVBoxLayout(this);
    // Stretch factor 1 gives any extra height to the tabs, not to the button row.
    lay->addWidget(PageControl1, 1);
    lay->addLayout(bottom);
}

void TReconsPrefsDlg::connectHandlers()
{
    // Only what the user does marks a group; the dialog's own transfers do not.
    auto onEdit = [this](KNumInput* ni, std::function<void()> handler) {
        // textEdited fires only for typing, not for SetValue, so programmatic fills never reach
        // the handler; Stepped is connected as the field's other way of reporting a change.
        connect(ni, &QLineEdit::textEdited, this, [handler] { handler(); });
        connect(ni, &KNumInput::Stepped, this, [handler] { handler(); });
    };
    // The returned slot checks updating_ when it fires rather than when it is connected, so
    // transfers that raise the flag later are still ignored.
    auto mark = [this](Group g) {
        return [this, g] {
            if (!updating_) markChanged(g);
        };
    };
    // SpecaMethodChanged and SpecaValueChanged.
    connect(EffRangeMethodGroup, &QButtonGroup::idClicked, this, mark(gAnalysis));
    connect(CenterMethodGroup, &QButtonGroup::idClicked, this, mark(gAnalysis));
    connect(AssumeNoBiasCB, &QCheckBox::clicked, this, mark(gAnalysis));
    onEdit(EffRangeCutoffNI, mark(gAnalysis));
    onEdit(EffRangeOverheadNI, mark(gAnalysis));
    onEdit(CenterAtWidthNI, mark(gAnalysis));
    // SpecSizeControlChanged, InterpMethodCoBChange, AlignRefCBClick.
    onEdit(MinProcResNI, mark(gResolution));
    connect(InterpMethodCoB, &QComboBox::activated, this, mark(gInterp));
    connect(AlignModeCombo, &QComboBox::activated, this, mark(gAlign));
    // ReconsCplxSpecControlChanged.
    for (QCheckBox* cb : {FilterMainCB, RemoveBiasCB, UseReferenceCB}) connect(cb, &QCheckBox::clicked, this, mark(gCplx));
    // AutocorrelationControlChanged, PhasePresentationControlChanged.
    connect(CollinearIACCB, &QCheckBox::clicked, this, mark(gIac));
    onEdit(IACResNI, mark(gIac));
    onEdit(PhaseTruncThreshNI, mark(gTrunc));
    // ShearModeComboChange, ShearIntervalNIChange.
    connect(ShearModeCombo, &QComboBox::activated, this, [this] {
        if (updating_) return;
        updateEnableStates();
        showShear();
        markChanged(gShear);
    });
    onEdit(ShearIntervalNI, [this] {
        if (updating_) return;
        // Only in manual mode is the typed value kept, converted to Hz with the current unit; for
        // example 2 THz becomes 2e12 if ShearHz scales by 1e12, and a later unit switch redisplays
        // from this stored Hz value.
        if (ShearModeCombo->currentIndex() == 0)
            manualShearHz_ = PrefsUnits::ShearHz(ShearIntervalNI->GetValue(), shearUnit_);
        markChanged(gShear);
    });
    // DelayModeComboChange, ExactDelayNIChange.
    connect(DelayModeCombo, &QComboBox::activated, this, [this] {
        if (updating_) return;
        updateEnableStates();
        showDelay();
        markChanged(gDelay);
    });
    onEdit(ExactDelayNI, [this] {
        if (updating_) return;
        // Same as for shear: a manual delay is stored in seconds so that switching between fs and
        // ps only changes how it is shown.
        if (DelayModeCombo->currentIndex() == 0)
            manualDelayS_ = PrefsUnits::DelaySeconds(ExactDelayNI->GetValue(), delayUnit_);
        markChanged(gDelay);
    });
    // AssumeSHGRefCBClick.
    connect(AssumeSHGRefCB, &QCheckBox::clicked, this, [this] {
        if (updating_) return;
        // The SHG flag is written by both the alignment and the complex-options branches of
        // ControlsToEngine, so either marked group carries it.
        markChanged(gAlign);
        markChanged(gCplx);
    });
    connect(StretcherParamsBtn, &QPushButton::clicked, this, &TReconsPrefsDlg::StretcherParamsBtnClick);
    // UnitsBtnClick: the pop-up menu opens at the button's lower left corner.
    connect(ShearUnitsBtn, &QPushButton::clicked, this,
            [this] { ShearUnitsMenu->popup(ShearUnitsBtn->mapToGlobal(QPoint(0, ShearUnitsBtn->height()))); });
    connect(DelayUnitsBtn, &QPushButton::clicked, this,
            [this] { DelayUnitsMenu->popup(DelayUnitsBtn->mapToGlobal(QPoint(0, DelayUnitsBtn->height()))); });
    // Unit changes only change the display and mark no group, so on their own they do not enable
    // OK or Apply; the units are stored only by SaveSettings.
    connect(THzMI, &QAction::triggered, this, [this] { SetShearUnits(0); });
    connect(cm1MI, &QAction::triggered, this, [this] { SetShearUnits(1); });
    connect(fsMI, &QAction::triggered, this, [this] { SetDelayUnits(0); });
    connect(psMI, &QAction::triggered, this, [this] { SetDelayUnits(1); });
    // Marks no group: Apply then saves the profile, while only the always-written shear and delay
    // sources reach the engine.
    connect(UseAsDefaultCB, &QCheckBox::clicked, this, [this] {
        if (!updating_) setModified(true);
    });
    connect(RestoreBtn, &QPushButton::clicked, this, &TReconsPrefsDlg::RestoreBtnClick);
    connect(OKBtn, &QPushButton::clicked, this, &TReconsPrefsDlg::OKBtnClick);
    connect(ApplyBtn, &QPushButton::clicked, this, &TReconsPrefsDlg::ApplyBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TReconsPrefsDlg::CancelBtnClick);
    connect(HelpBtn, &QPushButton::clicked, this, &TReconsPrefsDlg::HelpBtnClick);
    connect(PageControl1, &QTabWidget::currentChanged, this, &TReconsPrefsDlg::pageChanged);
}

void TReconsPrefsDlg::SetProfile(TIniFile* profile)
{
    profile_ = profile;
    // Without a profile there is nothing to save to or restore from, so both controls are
    // disabled.
    UseAsDefaultCB->setEnabled(profile_ != nullptr);
    RestoreBtn->setEnabled(profile_ != nullptr);
}

void TReconsPrefsDlg::SetStretcherDialog(TStretcherParamsDlg* dlg) { stretcher_ = dlg; }

void TReconsPrefsDlg::SetEngineeringMode(bool on)
{
    // The Advanced tab is added or removed as the mode changes; each branch runs only if the tab
    // is in the opposite state, so repeated calls are harmless.
    engineeringMode_ = on;
    int at = PageControl1->indexOf(AdvancedPage);
    // Adding or removing a tab can change the current tab and emit currentChanged; updating_ keeps
    // pageChanged from validating or reverting during this.
    updating_ = true;
    if (on && at < 0) PageControl1->addTab(AdvancedPage, "Advanced");
    if (!on && at >= 0) PageControl1->removeTab(at);
    updating_ = false;
    // Resynced because tab indexes may have shifted.
    lastPage_ = PageControl1->currentIndex();
}

void TReconsPrefsDlg::markChanged(Group g)
{
    changed_[g] = true;
    setModified(true);
    // Only the analysis group has fields whose enabled state depends on other controls of the same
    // group.
    if (g == gAnalysis) updateEnableStates();
}

void TReconsPrefsDlg::setModified(bool on)
{
    // OK and Apply are enabled only while there are unapplied edits, and Cancel's caption says
    // whether closing would discard anything.
    modified_ = on;
    OKBtn->setEnabled(on);
    ApplyBtn->setEnabled(on);
    CancelBtn->setText(on ? "Cancel" : "Close");
    // Clearing modified also forgets every marked group, so after any transfer nothing is left
    // pending.
    if (!on)
        for (bool& c : changed_) c = false;
}

void TReconsPrefsDlg::updateEnableStates()
{
    // checkedId() is -1 when no button is checked, which counts as not automatic and, below, as
    // not Median.
    bool automatic = EffRangeMethodGroup->checkedId() == 1;
    EffRangeCutoffNI->setEnabled(automatic);
    EffRangeOverheadNI->setEnabled(automatic);
    CenterAtWidthNI->setEnabled(CenterMethodGroup->checkedId() == 1);
    int shear = ShearModeCombo->currentIndex();
    // The stretcher-parameters button is hidden, not just disabled, outside stretcher-formula
    // mode.
    StretcherParamsBtn->setVisible(shear == 1);
    ShearIntervalNI->setEnabled(shear == 0);
    ExactDelayNI->setEnabled(DelayModeCombo->currentIndex() == 0);
}

// The shear field: the user's manual shear in manual mode, the shear in use otherwise.
void TReconsPrefsDlg::showShear()
{
    // The previous flag is restored rather than cleared, so a call made inside EngineToControls or
    // LoadSettings leaves updating_ raised for the rest of that transfer.
    bool was = updating_;
    updating_ = true;
    double hz = ShearModeCombo->currentIndex() == 0 ? manualShearHz_ : shearInUseHz_;
    ShearIntervalNI->SetUnitsName(shearUnit_ == 1 ? "cm-1" : "THz");
    // The stored Hz value is converted into the chosen unit only for display.
    ShearIntervalNI->SetValue(PrefsUnits::ShearShown(hz, shearUnit_));
    updating_ = was;
}

void TReconsPrefsDlg::showDelay()
{
    bool was = updating_;
    updating_ = true;
    double s = DelayModeCombo->currentIndex() == 0 ? manualDelayS_ : delayInUseS_;
    ExactDelayNI->SetUnitsName(delayUnit_ == 1 ? "ps" : "fs");
    ExactDelayNI->SetValue(PrefsUnits::DelayShown(s, delayUnit_));
    updating_ = was;
}

void TReconsPrefsDlg::SetShearUnits(int unit)
{
    // Any value other than 1 falls back to THz, so a stored unit of 7, for example, shows THz.
    shearUnit_ = unit == 1 ? 1 : 0;
    (shearUnit_ == 1 ? cm1MI : THzMI)->setChecked(true);
    showShear();
}

void TReconsPrefsDlg::SetDelayUnits(int unit)
{
    // Same rule as for shear: anything but 1 selects fs.
    delayUnit_ = unit == 1 ? 1 : 0;
    (delayUnit_ == 1 ? psMI : fsMI)->setChecked(true);
    showDelay();
}

// Makes sure stretcher_ is set before any access to it: if no dialog was given, one owned by this
// dialog is created once and reused.
void TReconsPrefsDlg::stretcherToControls()
{
    if (!stretcher_) {
        if (!ownStretcher_) ownStretcher_ = new TStretcherParamsDlg(this);
        stretcher_ = ownStretcher_;
    }
}

void TReconsPrefsDlg::EngineToControls()
{
    stretcherToControls();
    // Raised for the whole fill so none of the handlers marks a group while controls are set from
    // the engine.
    updating_ = true;
    fme_spec_analysis a{};
    fme_get_spec_analysis(&a);
    // button() returns null for an id outside the group, in which case the previous choice stays.
    if (QAbstractButton* b = EffRangeMethodGroup->button(a.eff_range_method)) b->setChecked(true);
    EffRangeCutoffNI->SetValue(a.eff_range_cutoff);
    // Engine fraction to percent: 0.15 is shown as 15 %.
    EffRangeOverheadNI->SetValue(a.eff_range_overhead * 100);
    if (QAbstractButton* b = CenterMethodGroup->button(a.center_method)) b->setChecked(true);
    CenterAtWidthNI->SetValue(a.center_at_width);
    AssumeNoBiasCB->setChecked(a.assume_no_bias != 0);

    fme_resolution r{};
    fme_get_resolution(&r);
    MinProcResNI->SetValue(r.min_size);
    // Any method other than 1 is shown as Linear.
    InterpMethodCoB->setCurrentIndex(fme_interp_method == 1 ? 1 : 0);
    // The "none" flag wins over "smart"; with neither set, Center is shown.
    AlignModeCombo->setCurrentIndex(fme_align_none ? 0 : fme_align_smart ? 2 : 1);
    fme_cplx_options c{};
    fme_get_cplx_options(&c);
    RemoveBiasCB->setChecked(c.remove_bias != 0);
    FilterMainCB->setChecked(c.filter_main != 0);
    UseReferenceCB->setChecked(c.use_reference != 0);
    PhaseTruncThreshNI->SetValue(fme_get_trunc_level());
    fme_iac iac{};
    fme_get_iac(&iac);
    CollinearIACCB->setChecked(iac.enabled != 0);
    IACResNI->SetValue(iac.samples_per_period);

    // Replicas win over the stretcher formula; with neither set, the mode is manual.
    ShearModeCombo->setCurrentIndex(fme_shear_from_replicas ? 2 : fme_shear_from_stretcher ? 1 : 0);
    manualShearHz_ = fme_shear_manual;
    // The shear in use is asked for only if the hook exists and succeeds; otherwise 0 is shown in
    // the non-manual modes.
    shearInUseHz_ = hooks_.ComputeShear && hooks_.ComputeShear() ? fme_shear_interval : 0;
    showShear();
    stretcher_->SetStretcherType(fme_stretcher_type);
    stretcher_->GrmmNI->SetValue(fme_grooves_per_mm);
    stretcher_->SpacingNI->SetValue(fme_grating_spacing);
    stretcher_->InAngleNI->SetValue(fme_in_angle);
    // Out-of-range material indexes from the engine leave the combo unchanged.
    if (fme_slab_material >= 0 && fme_slab_material < stretcher_->SlabMaterCombo->count())
        stretcher_->SlabMaterCombo->setCurrentIndex(fme_slab_material);
    stretcher_->SlabLengthNI->SetValue(fme_slab_length);

    // Reference wins over calibration; with neither set, the delay is manual.
    DelayModeCombo->setCurrentIndex(fme_delay_from_ref ? 1 : fme_delay_from_calibr ? 2 : 0);
    manualDelayS_ = fme_delay_manual;
    delayInUseS_ = hooks_.ComputeDelay && hooks_.ComputeDelay() ? fme_delay : 0;
    showDelay();
    AssumeSHGRefCB->setChecked(!fme_ref_not_shg);
    updating_ = false;
    // Enabling is redone once after all values are in place, since the handlers that would do it
    // were quiet.
    updateEnableStates();
    // Loaded values equal the engine's, so nothing is pending.
    setModified(false);
}

void TReconsPrefsDlg::ControlsToEngine()
{
    stretcherToControls();
    // Computed before setModified(false) clears the flags at the end.
    bool any = false;
    for (bool c : changed_) any = any || c;
    if (changed_[gAnalysis]) {
        fme_spec_analysis a{};
        a.assume_no_bias = AssumeNoBiasCB->isChecked() ? 1 : 0;
        // An unchecked group (id -1) is sent as method 0.
        a.eff_range_method = std::max(0, EffRangeMethodGroup->checkedId());
        a.eff_range_cutoff = EffRangeCutoffNI->GetValue();
        // Percent back to a fraction: 15 becomes 0.15.
        a.eff_range_overhead = EffRangeOverheadNI->GetValue() * 0.01;
        a.center_method = std::max(0, CenterMethodGroup->checkedId());
        a.center_at_width = CenterAtWidthNI->GetValue();
        fme_set_spec_analysis(&a);
    }
    if (changed_[gResolution]) {
        fme_resolution r{};
        fme_get_resolution(&r);  // the factor is the engine's
        // The field is integer only, so truncInt only converts; it also guards a non-finite value.
        r.min_size = truncInt(MinProcResNI->GetValue());
        fme_set_resolution(&r);
    }
    if (changed_[gInterp]) fme_set_interp_method(InterpMethodCoB->currentIndex());
    if (changed_[gAlign]) {
        int i = AlignModeCombo->currentIndex();
        // First flag is "none" and second is "smart"; Center passes both as false.
        fme_set_ref_alignment(i == 0, i == 2);
        fme_ref_not_shg = AssumeSHGRefCB->isChecked() ? 0 : 1;
    }
    if (changed_[gCplx]) {
        fme_cplx_options c{};
        fme_get_cplx_options(&c);  // the reserved value is the engine's
        c.remove_bias = RemoveBiasCB->isChecked() ? 1 : 0;
        c.filter_main = FilterMainCB->isChecked() ? 1 : 0;
        c.use_reference = UseReferenceCB->isChecked() ? 1 : 0;
        fme_set_cplx_options(&c);
        // Also set here because the SHG checkbox marks both this group and the alignment group.
        fme_ref_not_shg = AssumeSHGRefCB->isChecked() ? 0 : 1;
    }
    if (changed_[gTrunc]) fme_set_trunc_level(PhaseTruncThreshNI->GetValue());
    if (changed_[gIac]) {
        // Enabled flag first, then samples per period.
        fme_iac iac{CollinearIACCB->isChecked() ? 1 : 0, truncInt(IACResNI->GetValue())};
        fme_set_iac(&iac);
    }
    // Shear and delay sources are written on every call, whether or not their groups were marked;
    // the manual value is passed even when another mode is active.
    int shear = ShearModeCombo->currentIndex();
    fme_set_shear_source(shear == 2, shear == 1, manualShearHz_, stretcher_->GetStretcherType(),
                         stretcher_->GrmmNI->GetValue(), stretcher_->SpacingNI->GetValue(),
                         stretcher_->InAngleNI->GetValue(), std::max(0, stretcher_->SlabMaterCombo->currentIndex()),
                         stretcher_->SlabLengthNI->GetValue());
    int delay = DelayModeCombo->currentIndex();
    fme_set_delay_source(delay == 1, delay == 2, manualDelayS_);
    // The project is marked modified only when some group was marked, not merely because shear and
    // delay were rewritten.
    if (any && hooks_.MarkProjectModified) hooks_.MarkProjectModified();
    setModified(false);
}

void TReconsPrefsDlg::Apply()
{
    // Saving comes before ControlsToEngine because that call clears the modified state; the box is
    // unchecked so the next Apply does not save again unless asked.
    if (UseAsDefaultCB->isChecked()) {
        SaveSettings();
        UseAsDefaultCB->setChecked(false);
    }
    ControlsToEngine();
    // After recomputing, EngineToControls reloads values the engine may have derived, such as the
    // shear and delay in use.
    if (hooks_.Recompute) hooks_.Recompute();
    EngineToControls();
}

void TReconsPrefsDlg::ResetToDefaults()
{
    // Controls start from the engine, so LoadSettings marks only the groups whose profile values
    // differ and ControlsToEngine writes just those; without a profile only shear and delay
    // sources are rewritten.
    EngineToControls();
    LoadSettings();
    ControlsToEngine();
}

bool TReconsPrefsDlg::Validate()
{
    // Fields are checked in tab order, each paired with the page that holds it.
    struct Field {
        KNumInput* ni;
        QWidget* page;
    } const fields[] = {{EffRangeCutoffNI, AnalysisPage}, {EffRangeOverheadNI, AnalysisPage},
                        {CenterAtWidthNI, AnalysisPage},  {MinProcResNI, ProcessingPage},
                        {PhaseTruncThreshNI, PresentationPage}, {IACResNI, PresentationPage},
                        {ShearIntervalNI, AdvancedPage},  {ExactDelayNI, AdvancedPage}};
    // The bad field's page comes to the front before the field takes the focus.
    const auto focus = [this](KNumInput* ni, QWidget* page) {
        // A page that is not in the tab widget, such as Advanced outside engineering mode, is not
        // brought forward; the field just gets the focus.
        int at = PageControl1->indexOf(page);
        if (at >= 0) {
            // Raised so this tab switch does not re-enter pageChanged.
            updating_ = true;
            PageControl1->setCurrentIndex(at);
            updating_ = false;
            lastPage_ = at;
        }
        ni->setFocus();
    };
    for (const Field& f : fields) {
        // The first invalid field stops the check, so the user sees one problem at a time.
        if (f.ni->IsValid(true)) continue;
        focus(f.ni, f.page);
        return false;
    }
    // A manual shear of 0 lays no grid of shear intervals; the reconstruction would stop at its
    // processing range without naming the shear. Told here, where it is set, with the field's own
    // text; reverting to the previous value would give 0 again.
    if (changed_[gShear] && ShearModeCombo->currentIndex() == 0 && ShearIntervalNI->GetValue() == 0) {
        const QString label = ShearIntervalNI->Label() ? ShearIntervalNI->Label()->text() + "\n" : QString();
        ShowError(label + ShearIntervalNI->NearZeroTxt() + " " + ShearIntervalNI->FormatValue(0) + ".", this);
        focus(ShearIntervalNI, AdvancedPage);
        return false;
    }
    return true;
}

void TReconsPrefsDlg::pageChanged(int index)
{
    // QTabWidget has already switched when this fires; updating_ and the same-page test stop the
    // reverts and re-selections below from running it again.
    if (updating_ || index == lastPage_) return;
    const MessageOwner owner(this);
    // Leaving a page is allowed only when every field is valid.
    updating_ = true;
    // Goes back to the page being left so any error message and focus appear there.
    PageControl1->setCurrentIndex(lastPage_);
    updating_ = false;
    if (!Validate()) return;
    updating_ = true;
    // Valid: move on to the requested page and remember it.
    PageControl1->setCurrentIndex(index);
    updating_ = false;
    lastPage_ = index;
}

void TReconsPrefsDlg::SaveSettings()
{
    // Nothing is written without a profile.
    if (!profile_) return;
    stretcherToControls();
    TIniFile& p = *profile_;
    TIniFile::Batch batch(p);  // the defaults are stored in one replacement of the profile
    p.WriteInteger(kSection, "EffRangeMethod", std::max(0, EffRangeMethodGroup->checkedId()));
    WriteProfileFloat(p, kSection, "EffRangeCutoffLevel", EffRangeCutoffNI->GetValue());
    // Stored as the shown percentage, not the engine's fraction.
    WriteProfileFloat(p, kSection, "EffRangeOverhead", EffRangeOverheadNI->GetValue());
    p.WriteInteger(kSection, "CenterMethod", std::max(0, CenterMethodGroup->checkedId()));
    WriteProfileFloat(p, kSection, "CenterAtWidth", CenterAtWidthNI->GetValue());
    p.WriteBool(kSection, "AssumeNoBias", AssumeNoBiasCB->isChecked());
    p.WriteInteger(kSection, "MinProcResolution", truncInt(MinProcResNI->GetValue()));
    p.WriteInteger(kSection, "InterpolationMethod", InterpMethodCoB->currentIndex());
    p.WriteBool(kSection, "RemoveBias", RemoveBiasCB->isChecked());
    p.WriteBool(kSection, "FilterMainSpec", FilterMainCB->isChecked());
    p.WriteBool(kSection, "UseReference", UseReferenceCB->isChecked());
    p.WriteInteger(kSection, "AlignRefMode", AlignModeCombo->currentIndex());
    WriteProfileFloat(p, kSection, "PhaseTruncateThreshold", PhaseTruncThreshNI->GetValue());
    p.WriteBool(kSection, "GenCollinearIAC", CollinearIACCB->isChecked());
    p.WriteInteger(kSection, "IACResolution", truncInt(IACResNI->GetValue()));
    p.WriteInteger(kSection, "ShearMode", ShearModeCombo->currentIndex());
    // Units are stored as index 0 or 1, while the manual values below stay in Hz and seconds
    // whatever the unit.
    p.WriteInteger(kSection, "ShearUnits", shearUnit_);
    p.WriteFloat(kSection, "UserShearValue", manualShearHz_);
    p.WriteInteger(kSection, "StretcherType", stretcher_->GetStretcherType());
    p.WriteFloat(kSection, "StretcherGrmm", stretcher_->GrmmNI->GetValue());
    p.WriteFloat(kSection, "StretcherSpacing", stretcher_->SpacingNI->GetValue());
    p.WriteFloat(kSection, "StretcherInAngle", stretcher_->InAngleNI->GetValue());
    p.WriteInteger(kSection, "SlabStretcherMater", std::max(0, stretcher_->SlabMaterCombo->currentIndex()));
    p.WriteFloat(kSection, "SlabStretcherLength", stretcher_->SlabLengthNI->GetValue());
    p.WriteInteger(kSection, "DelayMode", DelayModeCombo->currentIndex());
    p.WriteInteger(kSection, "DelayUnits", delayUnit_);
    p.WriteFloat(kSection, "UserDelayValue", manualDelayS_);
    p.WriteBool(kSection, "AssumeSHGRef", AssumeSHGRefCB->isChecked());
}

void TReconsPrefsDlg::LoadSettings()
{
    if (!profile_) return;
    stretcherToControls();
    const TIniFile& p = *profile_;
    updating_ = true;
    // Reads a button id with -1 as the missing-key default; only ids 0..hi that differ from the
    // current choice are taken, so button(v) is never null.
    auto radio = [&](const char* key, QButtonGroup* group, int hi, Group g) {
        int v = p.ReadInteger(kSection, key, -1);
        if (v >= 0 && v <= hi && v != group->checkedId()) {
            group->button(v)->setChecked(true);
            // markChanged does not check updating_, so each differing value still marks its group
            // and enables OK and Apply while the handlers stay quiet.
            markChanged(g);
        }
    };
    // The current value is the default, so a missing key changes nothing; ReadFloatAnySeparator is
    // used for the profile's float text.
    auto real = [&](const char* key, KNumInput* ni, Group g) {
        double cur = ni->GetValue();
        double v = ReadFloatAnySeparator(p, kSection, key, cur);
        if (v != cur) {
            ni->SetValue(v);
            markChanged(g);
        }
    };
    // A checkbox can mark several groups; AssumeSHGRef uses this for both alignment and complex
    // options.
    auto check = [&](const char* key, QCheckBox* cb, std::initializer_list<Group> groups) {
        bool v = p.ReadBool(kSection, key, cb->isChecked());
        if (v != cb->isChecked()) {
            cb->setChecked(v);
            for (Group g : groups) markChanged(g);
        }
    };
    // Out-of-range indexes are ignored; the def argument decides what a missing key does.
    auto list = [&](const char* key, QComboBox* combo, Group g, int def) {
        int v = p.ReadInteger(kSection, key, def);
        if (v >= 0 && v < combo->count() && v != combo->currentIndex()) {
            combo->setCurrentIndex(v);
            markChanged(g);
        }
    };

    radio("EffRangeMethod", EffRangeMethodGroup, 1, gAnalysis);
    real("EffRangeCutoffLevel", EffRangeCutoffNI, gAnalysis);
    real("EffRangeOverhead", EffRangeOverheadNI, gAnalysis);
    radio("CenterMethod", CenterMethodGroup, 2, gAnalysis);
    real("CenterAtWidth", CenterAtWidthNI, gAnalysis);
    check("AssumeNoBias", AssumeNoBiasCB, {gAnalysis});
    {
        int v = p.ReadInteger(kSection, "MinProcResolution", -1);
        // Values outside 256..4096 are ignored; for example 128 leaves the field as it was.
        if (v >= 256 && v <= 4096 && v != truncInt(MinProcResNI->GetValue())) {
            MinProcResNI->SetValue(v);
            markChanged(gResolution);
        }
    }
    // Default -1 means a missing key never changes the interpolation method.
    list("InterpolationMethod", InterpMethodCoB, gInterp, -1);
    list("AlignRefMode", AlignModeCombo, gAlign, AlignModeCombo->currentIndex());
    check("RemoveBias", RemoveBiasCB, {gCplx});
    check("FilterMainSpec", FilterMainCB, {gCplx});
    check("UseReference", UseReferenceCB, {gCplx});
    real("PhaseTruncateThreshold", PhaseTruncThreshNI, gTrunc);
    check("GenCollinearIAC", CollinearIACCB, {gIac});
    {
        int cur = truncInt(IACResNI->GetValue());
        int v = p.ReadInteger(kSection, "IACResolution", cur);
        // No range check here, unlike the minimum resolution.
        if (v != cur) {
            IACResNI->SetValue(v);
            markChanged(gIac);
        }
    }

    // Units before the values they show.
    SetShearUnits(p.ReadInteger(kSection, "ShearUnits", shearUnit_));
    {
        // The stored manual shear in Hz is compared against the current one and marks the group
        // only when it differs.
        double v = ReadFloatAnySeparator(p, kSection, "UserShearValue", manualShearHz_);
        if (v != manualShearHz_) {
            manualShearHz_ = v;
            markChanged(gShear);
        }
    }
    // The mode is set after the manual value, so showShear displays the right one of the two
    // values.
    list("ShearMode", ShearModeCombo, gShear, ShearModeCombo->currentIndex());
    showShear();
    // The stretcher type is applied without marking a group.
    stretcher_->SetStretcherType(p.ReadInteger(kSection, "StretcherType", stretcher_->GetStretcherType()));
    real("StretcherGrmm", stretcher_->GrmmNI, gShear);
    real("StretcherSpacing", stretcher_->SpacingNI, gShear);
    real("StretcherInAngle", stretcher_->InAngleNI, gShear);
    list("SlabStretcherMater", stretcher_->SlabMaterCombo, gShear, stretcher_->SlabMaterCombo->currentIndex());
    real("SlabStretcherLength", stretcher_->SlabLengthNI, gShear);

    // Units first again, so showDelay below uses the stored unit.
    SetDelayUnits(p.ReadInteger(kSection, "DelayUnits", delayUnit_));
    {
        double v = ReadFloatAnySeparator(p, kSection, "UserDelayValue", manualDelayS_);
        if (v != manualDelayS_) {
            manualDelayS_ = v;
            markChanged(gDelay);
        }
    }
    list("DelayMode", DelayModeCombo, gDelay, DelayModeCombo->currentIndex());
    showDelay();
    check("AssumeSHGRef", AssumeSHGRefCB, {gAlign, gCplx});
    updating_ = false;
    // Enabling depends on the modes just loaded, and the handlers were quiet.
    updateEnableStates();
}

void TReconsPrefsDlg::showEvent(QShowEvent* e)
{
    // Every show reloads from the engine, so edits left unapplied when the dialog was hidden are
    // lost.
    EngineToControls();
    QDialog::showEvent(e);
}

void TReconsPrefsDlg::closeEvent(QCloseEvent* e)
{
    // The dialog stays on top: what its actions tell, wherever in the program, opens in front of it.
    const MessageOwner owner(this);
    // Set only by OK or Cancel; closing any other way leaves 0 and counts as discard. It is reset
    // at once so the next close starts clean.
    int result = closeResult_;
    closeResult_ = 0;
    if (result == QDialog::Accepted) {
        if (!Validate()) {
            // An invalid field keeps the dialog open on the page Validate brought forward.
            e->ignore();
            return;
        }
        Apply();
    } else {
        EngineToControls();  // edits are discarded
    }
    QDialog::closeEvent(e);
}

void TReconsPrefsDlg::OKBtnClick()
{
    const MessageOwner owner(this);
    closeResult_ = QDialog::Accepted;
    // Non-modal: close() lets closeEvent validate and apply. Modal: the same steps are done here
    // before accept().
    if (!isModal()) {
        close();
        return;
    }
    if (!Validate()) return;
    Apply();
    // Reset before accept() so a later close is not taken as accepted.
    closeResult_ = 0;
    accept();
}

void TReconsPrefsDlg::CancelBtnClick()
{
    const MessageOwner owner(this);
    // Non-modal: closeEvent reloads from the engine. Modal: the reload is done here before
    // reject().
    closeResult_ = QDialog::Rejected;
    if (!isModal()) {
        close();
        return;
    }
    EngineToControls();
    closeResult_ = 0;
    reject();
}

void TReconsPrefsDlg::ApplyBtnClick()
{
    const MessageOwner owner(this);
    // Applies without closing; an invalid field keeps everything unapplied.
    if (Validate()) Apply();
}

void TReconsPrefsDlg::RestoreBtnClick()
{
    const MessageOwner owner(this);
    // Only the controls change: differing groups are marked, and the engine is written on Apply or
    // OK.
    LoadSettings();
}

void TReconsPrefsDlg::StretcherParamsBtnClick()
{
    const MessageOwner owner(this);
    // Makes sure a stretcher dialog exists before it is opened.
    stretcherToControls();
    // Shear sources are always written, but marking the group enables OK and Apply and lets the
    // project be marked modified.
    if (ExecFrom(stretcher_, this) == QDialog::Accepted) markChanged(gShear);
}

void TReconsPrefsDlg::HelpBtnClick()
{
    QWidget* page = PageControl1->currentWidget();
    // The help topic is chosen by the current page, with 0 if none matches.
    int topic = page == AnalysisPage ? 22 : page == ProcessingPage ? 23 : page == PresentationPage ? 24
              : page == AdvancedPage ? 25 : 0;
    ShowHelpContext(topic);
}
