#pragma once
#include <QDialog>

#include <functional>

class KNumInput;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QToolButton;
class TIniFile;
class TStretcherParamsDlg;

// "Reconstruction preferences": every parameter of the reconstruction engine on four pages, the
// engine's current values, the groups the user changed applied to the engine, and a set of defaults
// in the profile (section "ReconsPrefsDlg") applied at start-up and for every new project.
//
// Wiring by the main window: create it with the main window as parent after the engine is
// initialised, set the hooks (the shear and delay computations, recompute, mark the project
// modified), give it the stretcher dialog and the profile, call SetEngineeringMode, then
// ResetToDefaults at start-up and for each new project, EngineToControls after a project was opened
// or the command line handled, and show it (modeless) for the "&Reconstruction..." command.
class TReconsPrefsDlg : public QDialog {
    Q_OBJECT
public:
    explicit TReconsPrefsDlg(QWidget* parent = nullptr);

    // What the dialog needs from the main window; each may be empty.
    struct Hooks {
        std::function<bool()> ComputeShear;         // TMainForm::ComputeShear
        std::function<bool()> ComputeDelay;         // TMainForm::ComputeDelay
        std::function<void()> Recompute;            // TMainForm::Recompute
        std::function<void()> MarkProjectModified;  // TMainForm::MarkProjectModified
    };
    void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // Null: no defaults can be saved or restored.
    void SetProfile(TIniFile* profile);
    // The stretcher dialog whose values go with the shear source; without one the dialog keeps its own.
    void SetStretcherDialog(TStretcherParamsDlg* dlg);
    TStretcherParamsDlg* StretcherDialog() const { return stretcher_; }
    // The advanced page is shown only in engineering mode.
    void SetEngineeringMode(bool on);

    void EngineToControls();
    void ControlsToEngine();
    void Apply();
    void ResetToDefaults();
    bool Validate();
    void SaveSettings();
    void LoadSettings();

    bool Modified() const { return modified_; }
    enum Group { gAnalysis, gResolution, gInterp, gAlign, gCplx, gIac, gTrunc, gDelay, gShear, GroupCount };
    bool GroupChanged(Group g) const { return changed_[g]; }

    // The user's manual shear (Hz) and delay (s), which the engine gets in manual mode; they change
    // only when the user edits them in manual mode (or the profile's defaults are loaded).
    double ManualShear() const { return manualShearHz_; }
    double ManualDelay() const { return manualDelayS_; }
    int ShearUnits() const { return shearUnit_; }  // 0 THz, 1 cm-1
    int DelayUnits() const { return delayUnit_; }  // 0 fs, 1 ps

    // Controls, named as in the form.
    QTabWidget* PageControl1 = nullptr;
    QWidget *AnalysisPage = nullptr, *ProcessingPage = nullptr, *PresentationPage = nullptr, *AdvancedPage = nullptr;
    QGroupBox* EffRangeMethodRG = nullptr;
    QButtonGroup* EffRangeMethodGroup = nullptr;
    KNumInput* EffRangeCutoffNI = nullptr;
    KNumInput* EffRangeOverheadNI = nullptr;
    QGroupBox* CenterMethodRG = nullptr;
    QButtonGroup* CenterMethodGroup = nullptr;
    KNumInput* CenterAtWidthNI = nullptr;
    QCheckBox* AssumeNoBiasCB = nullptr;
    KNumInput* MinProcResNI = nullptr;
    QComboBox* InterpMethodCoB = nullptr;
    QCheckBox* FilterMainCB = nullptr;
    QCheckBox* RemoveBiasCB = nullptr;
    QCheckBox* UseReferenceCB = nullptr;
    QComboBox* AlignModeCombo = nullptr;
    KNumInput* PhaseTruncThreshNI = nullptr;
    QCheckBox* CollinearIACCB = nullptr;
    KNumInput* IACResNI = nullptr;
    QComboBox* ShearModeCombo = nullptr;
    QPushButton* StretcherParamsBtn = nullptr;
    KNumInput* ShearIntervalNI = nullptr;
    QPushButton* ShearUnitsBtn = nullptr;
    QMenu* ShearUnitsMenu = nullptr;
    QAction *THzMI = nullptr, *cm1MI = nullptr;
    QComboBox* DelayModeCombo = nullptr;
    KNumInput* ExactDelayNI = nullptr;
    QPushButton* DelayUnitsBtn = nullptr;
    QMenu* DelayUnitsMenu = nullptr;
    QAction *fsMI = nullptr, *psMI = nullptr;
    QCheckBox* AssumeSHGRefCB = nullptr;
    QCheckBox* UseAsDefaultCB = nullptr;
    QPushButton* RestoreBtn = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* HelpBtn = nullptr;

    // Event handlers.
    void OKBtnClick();
    void CancelBtnClick();
    void ApplyBtnClick();
    void RestoreBtnClick();
    void StretcherParamsBtnClick();
    void SetShearUnits(int unit);  // THzMIClick (0) and cm1MIClick (1)
    void SetDelayUnits(int unit);  // fsMIClick (0) and psMIClick (1)
    void HelpBtnClick();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void createControls();
    void connectHandlers();
    void markChanged(Group g);
    void setModified(bool on);
    void updateEnableStates();
    void showShear();
    void showDelay();
    void pageChanged(int index);
    void stretcherToControls();

    Hooks hooks_;
    TIniFile* profile_ = nullptr;
    TStretcherParamsDlg* stretcher_ = nullptr;
    TStretcherParamsDlg* ownStretcher_ = nullptr;
    bool engineeringMode_ = true;
    bool modified_ = false;
    bool changed_[GroupCount] = {};
    bool updating_ = false;
    int lastPage_ = 0;
    int closeResult_ = 0;  // the modal result a close was asked with
    double manualShearHz_ = 0;
    double manualDelayS_ = 0;
    double shearInUseHz_ = 0;
    double delayInUseS_ = 0;
    int shearUnit_ = 0;
    int delayUnit_ = 0;
};

extern TReconsPrefsDlg* ReconsPrefsDlg;
