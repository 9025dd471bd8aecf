#pragma once
// "Spectral Sensitivity Database": every sensitivity curve by name (case ignored, each name once,
// kept in the order of the names), edited knot by knot, drawn with its spline, merged from and
// stored in ".SDB" files, imported from text files, and served to the channels' equalisation.
#include "SensDBFile.h"

#include <QDialog>

#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class TChart;
class TChartSeries;
class TIniFile;
class TImportASCII;

class TSpectralSensDB : public QDialog {
    Q_OBJECT
public:
    explicit TSpectralSensDB(QWidget* parent = nullptr);
    ~TSpectralSensDB() override;

    void SetImportWindow(TImportASCII* w) { import_ = w; }

    int Count() const { return static_cast<int>(curves_.size()); }
    int IndexOf(const QString& name) const;
    KSpecSensData* Curve(int i) const;
    QString CurveName(int i) const;
    int CurrentIndex() const { return current_; }
    void SetCurrentIndex(int i);

    // Merges a file into the curves (a name that exists asks whether to overwrite). Every failure
    // is shown and gives false; the curves read before it stay.
    bool LoadFromFile(const QString& path);
    // Writes all curves, or the current one alone, safely.
    bool SaveToFile(const QString& path, bool allCurves);
    // The default file: loaded at start-up when it exists, saved with all curves after the window
    // is shown and at shut-down. A default file that could not be read is only replaced after the
    // user agrees.
    bool LoadDefaultFile(const QString& path);
    bool SaveDefaultFile();

    void LoadSettings(TIniFile* profile);
    void SaveSettings(TIniFile* profile);

    bool AddCurve(const QString& name, std::unique_ptr<KSpecSensData> curve, bool silent);
    void DeleteCurve(int i, bool silent);
    void AddNewCurve();
    void RenameCurve(int i);
    void ClearAll();
    bool EditPoint(const QString& title, double point[2]);
    void ImportASCII();
    void SetUnits(int u);
    int GetUnits() const { return units_; }

    void AddPointActionExecute();
    void ChangePointActionExecute();
    void DeletePointActionExecute();
    void MIMergeClick();
    void MIStoreClick();
    void Storecurrentcurve1Click();
    void MIClearClick();
    void UpdateActions();
    void Refresh();

    int SelectedRow() const;
    void SelectRow(int row);

    QLabel* NameLbl = nullptr;
    QComboBox* NameCombo = nullptr;
    QPushButton *AddNameBtn = nullptr, *RenameBtn = nullptr, *DeleteNameBtn = nullptr;
    QLabel* PointsLbl = nullptr;
    QTreeWidget* PointsListView = nullptr;
    QPushButton *AddPointBtn = nullptr, *EditPointBtn = nullptr, *DeletePointBtn = nullptr;
    TChart* SensChart = nullptr;
    TChartSeries* PointsSeries = nullptr;
    TChartSeries* SplineSeries = nullptr;
    QPushButton *FileBtn = nullptr, *UnitsBtn = nullptr, *CloseBtn = nullptr;
    QMenu* FilePopupMenu = nullptr;
    QMenu* UnitsPopupMenu = nullptr;
    QAction *MIMerge = nullptr, *ImportASCII1 = nullptr, *MIStore = nullptr, *Storecurrentcurve1 = nullptr,
            *MIClear = nullptr;
    QAction *MITHz1 = nullptr, *MIinvCm1 = nullptr, *MInm1 = nullptr, *MImkm1 = nullptr;

    QString LastCurveName;
    double NewPointX = 5.7197e14;
    double NewPointY = 1.0;
    int ImportCounter = 0;

private:
    void UpdatePointsList();
    void UpdateChart();
    void FillCombo();
    int InsertPlace(const QString& name) const;
    std::unique_ptr<KSpecSensData> TakeCurve(int i);
    // The knot-duplicate message for the display unit.
    void ShowDuplicateX();

    struct Entry {
        QString name;
        std::unique_ptr<KSpecSensData> curve;
    };
    std::vector<Entry> curves_;
    int current_ = -1;
    int units_ = 2;
    TIniFile* profile_ = nullptr;
    TImportASCII* import_ = nullptr;
    QActionGroup* unitGroup_ = nullptr;
    QString defaultPath_;
    bool defaultUnreadable_ = false;
    bool filling_ = false;
};

// Created by the main window, lives until it closes.
extern TSpectralSensDB* SpectralSensDB;
