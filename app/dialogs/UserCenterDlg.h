#pragma once
#include <QDialog>

#include <functional>

class KNumInput;
class QCheckBox;
class QLabel;
class QPushButton;
class TvyrLabel;

// Display units of a spectral centre: 0 THz, 1 cm-1, 2 nm, 3 micrometres.
QString CenterUnitsText(int unit);
double CenterIncrement(int unit);
// The shown value of a centre frequency (Hz). A wavelength of a centre that is not positive (no
// spectrum analysed yet) shows as 0, as the frequency units do.
double CenterToShown(int unit, double hz);
// The centre frequency (Hz) of a shown value.
double ShownToCenter(int unit, double shown);

// What the centre dialog reads from and writes to the reconstruction engine.
class TSpecCenterLink {
public:
    virtual ~TSpecCenterLink() = default;
    // The slot's centre frequency (Hz) as the engine's spectrum parameters hold it.
    virtual double SpecCenter(int slot) const = 0;
    // True when the slot's centre was set by hand.
    virtual bool ManualCenter(int slot) const = 0;
    virtual void SetSpecCenter(int slot, double hz, bool automatic) = 0;
};

// The link to the program's engine.
class TEngineCenterLink : public TSpecCenterLink {
public:
    double SpecCenter(int slot) const override;
    bool ManualCenter(int slot) const override;
    void SetSpecCenter(int slot, double hz, bool automatic) override;
};

// "Spectra Align Control": the centre frequencies of the main, signal and reference spectra, set by
// hand or left to the engine. Modeless and on top; every showing refills it from the engine.
class TUserCenterDlg : public QDialog {
    Q_OBJECT
public:
    // Engine slots of the three rows.
    static constexpr int MainSlot = 0;
    static constexpr int SignalSlot = 4;
    static constexpr int ReferenceSlot = 3;

    // `link` (not owned) null: the program's engine.
    explicit TUserCenterDlg(QWidget* parent = nullptr, TSpecCenterLink* link = nullptr);
    ~TUserCenterDlg() override;

    // Set by the main window: the spectra window's current unit, and what an applied change
    // triggers. Unset: nanometres, and nothing.
    std::function<int()> GetSpecUnits;
    std::function<void()> Recompute;
    std::function<void()> MarkProjectModified;

    void FormShow();
    void LoadFromEngine();
    void StoreToEngine();
    bool Validate();
    void ApplyChanges();
    void ControlsChanged();

    void MainNIChange();
    void SignalNIChange();
    void ReferenceNIChange();
    void AutoMainCBClick();
    void AutoSignalCBClick();
    void AutoReferenceCBClick();
    void ApplyBtnClick();
    void OKBtnClick();
    void CancelBtnClick();
    // Whether the dialog may close now: after OK only with valid input (which is then applied);
    // otherwise pending edits are dropped.
    bool FormCloseQuery();

    // False while the dialog fills its controls, so that their change events are not user edits.
    bool Updating() const { return updating_; }

    TvyrLabel* vyrLabel1 = nullptr;
    QLabel* MainLabel = nullptr;
    KNumInput* MainNI = nullptr;
    QCheckBox* AutoMainCB = nullptr;
    QLabel* SignalLabel = nullptr;
    KNumInput* SignalNI = nullptr;
    QCheckBox* AutoSignalCB = nullptr;
    QLabel* ReferenceLabel = nullptr;
    KNumInput* ReferenceNI = nullptr;
    QCheckBox* AutoReferenceCB = nullptr;
    QCheckBox* AutoTrackCB = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    struct Row {
        KNumInput* ni;
        QCheckBox* cb;
        int slot;
        bool typed;          // text being typed under automatic tracking: refills leave it alone
        double loadedHz;     // the centre the field was last filled from
        double loadedShown;  // and the value the field took for it
    };
    void ValueChanged(int row, bool typing);
    void EntryFinished(int row);

    TSpecCenterLink* link_;
    TEngineCenterLink* ownLink_ = nullptr;
    Row rows_[3];
    bool updating_ = true;
    bool keepTypedText_ = false;
    bool okPressed_ = false;
    int shownUnit_ = 2;
};

// Created at start-up, lives until the program ends.
extern TUserCenterDlg* UserCenterDlg;
