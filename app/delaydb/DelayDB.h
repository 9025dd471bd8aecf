#pragma once
#include "CurveDBWindow.h"
#include "DelayCalibrData.h"

#include <functional>

using TDelayDBBase = TCurveDB<TDelayCalibrData, &WriteDelayDatabase, &ReadDelayDatabase>;

// "Delay Calibration Database": every delay calibration by name, kept in the order of their names
// (case ignored, each name once), edited knot by knot, drawn with its fit, merged from and stored
// in ".DDB" files, imported from text files, and handed to the engine.
class TDelayDB : public TDelayDBBase {
    Q_OBJECT
public:
    // What the window needs from the engine and the main window; the defaults reach the engine's
    // globals directly.
    struct Hooks {
        std::function<bool()> DelayFromRef;                  // the delay comes from the reference
        std::function<bool()> ComputeDelay;                  // TMainForm::ComputeDelay
        // The reconstructed knot: the reference's centre in Hz (halved for a second-harmonic
        // reference) and the delay in fs.
        std::function<void(double& hz, double& fs)> ReconstructedPoint;
        std::function<void(double c0, double c1, double c2)> SetDelayCalibr;
        std::function<void()> MarkSpectraModified;
    };

    explicit TDelayDB(QWidget* parent = nullptr);
    ~TDelayDB() override;

    Hooks& GetHooks() { return hooks_; }

    // Writes all curves safely (a temporary file renamed over the old one).
    bool SaveToFile(const QString& path) { return SaveCurves(path, true); }

    void GetPointActionExecute();
    void SetCalibrActionExecute();

    QPushButton* GetPointBtn = nullptr;
    QPushButton* SetBtn = nullptr;

private:
    QList<QPushButton*> MakeOwnPointButtons(QWidget* box) override;
    QList<QPushButton*> MakeOwnBarButtons() override;
    void UpdateOwnActions(bool hasCurve) override;
    // A new calibration starts from the default knot, which the user may move first.
    void PrepareNewCurve(TDelayCalibrData& curve) override;
    bool PutCurveKnot(TDelayCalibrData& curve, int row, double x, double y) override;
    bool SetImportedKnots(TDelayCalibrData& curve, std::vector<double> x, std::vector<double> y) override;

    Hooks hooks_;
};

// Created by the main window, lives until it closes.
extern TDelayDB* DelayDB;
