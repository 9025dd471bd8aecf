#pragma once
// "Spectral Sensitivity Database": every sensitivity curve by name (case ignored, each name once,
// kept in the order of the names), edited knot by knot, drawn with its spline, merged from and
// stored in ".SDB" files, imported from text files, and served to the channels' equalisation.
#include "CurveDBWindow.h"
#include "SensDBFile.h"

using TSpectralSensDBBase = TCurveDB<KSpecSensData, &WriteSensDatabase, &ReadSensDatabase>;

class TSpectralSensDB : public TSpectralSensDBBase {
    Q_OBJECT
public:
    explicit TSpectralSensDB(QWidget* parent = nullptr);
    ~TSpectralSensDB() override;

    // Writes all curves, or the current one alone, safely.
    bool SaveToFile(const QString& path, bool allCurves) { return SaveCurves(path, allCurves); }

    void Storecurrentcurve1Click();

    QAction* Storecurrentcurve1 = nullptr;

private:
    void AddOwnStoreActions(QMenu* menu) override;
    void UpdateOwnActions(bool hasCurve) override;
    bool PutCurveKnot(KSpecSensData& curve, int row, double x, double y) override;
    bool SetImportedKnots(KSpecSensData& curve, std::vector<double> x, std::vector<double> y) override;
};

// Created by the main window, lives until it closes.
extern TSpectralSensDB* SpectralSensDB;
