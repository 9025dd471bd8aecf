#pragma once
#include "DelayCalibrData.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class QAction;
class QActionGroup;
class TChart;
class TChartSeries;
class TIniFile;
class TImportASCII;

// "Delay Calibration Database": every delay calibration by name, kept in the order of their names
// (case ignored, each name once), edited knot by knot, drawn with its fit, merged from and stored
// in ".DDB" files, imported from text files, and handed to the engine.
class TDelayDB : public QDialog {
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
    void SetImportWindow(TImportASCII* w) { import_ = w; }

    // Curves, in the order of their names.
    int Count() const { return static_cast<int>(curves_.size()); }
    int IndexOf(const QString& name) const;
    TDelayCalibrData* Curve(int i) const;
    QString CurveName(int i) const;
    int CurrentIndex() const { return current_; }
    void SetCurrentIndex(int i);

    // Merges a file into the curves (a name that exists asks whether to overwrite). Every failure
    // is shown and gives false; the curves read before it stay.
    bool LoadFromFile(const QString& path);
    // Writes all curves safely (a temporary file renamed over the old one).
    bool SaveToFile(const QString& path);
    // The default file: loaded at start-up when it exists, saved after the window is shown and at
    // shut-down. A default file that could not be read is only replaced after the user agrees.
    bool LoadDefaultFile(const QString& path);
    bool SaveDefaultFile();

    void LoadSettings(TIniFile* profile);
    void SaveSettings(TIniFile* profile);

    bool AddCurve(const QString& name, std::unique_ptr<TDelayCalibrData> curve, bool silent);
    void DeleteCurve(int i, bool silent);
    void AddNewCurve();
    void RenameCurve(int i);
    void ClearAll();
    bool EditPoint(const QString& title, double point[2]);
    void ImportASCII();
    void SetUnits(int u);
    int GetUnits() const;

    // The commands (the form's handlers).
    void AddPointActionExecute();
    void ChangePointActionExecute();
    void DeletePointActionExecute();
    void GetPointActionExecute();
    void SetCalibrActionExecute();
    void MIMergeClick();
    void MIStoreClick();
    void MIClearClick();
    void UpdateActions();
    void Refresh(); // NameComboChange: the knots list and the chart

    // The selected knot row, -1 for none.
    int SelectedRow() const;
    void SelectRow(int row);

    // The form's controls.
    QLabel* NameLbl = nullptr;
    QComboBox* NameCombo = nullptr;
    QPushButton *AddNameBtn = nullptr, *RenameBtn = nullptr, *DeleteNameBtn = nullptr;
    QLabel* PointsLbl = nullptr;
    QTreeWidget* PointsListView = nullptr;
    QPushButton *AddPointBtn = nullptr, *GetPointBtn = nullptr, *EditPointBtn = nullptr, *DeletePointBtn = nullptr;
    TChart* SensChart = nullptr;
    TChartSeries* PointsSeries = nullptr;
    TChartSeries* SplineSeries = nullptr;
    QPushButton *FileBtn = nullptr, *UnitsBtn = nullptr, *SetBtn = nullptr, *CloseBtn = nullptr;
    QMenu* FilePopupMenu = nullptr;
    QMenu* UnitsPopupMenu = nullptr;
    QAction *MIMerge = nullptr, *ImportASCII1 = nullptr, *MIStore = nullptr, *MIClear = nullptr;
    QAction *MITHz1 = nullptr, *MIinvCm1 = nullptr, *MInm1 = nullptr, *MImkm1 = nullptr;

    // Module-wide values of the window.
    QString LastCurveName;
    double NewPointX = 5.7197e14;
    double NewPointY = 1.0;
    int ImportCounter = 0;

private:
    void UpdatePointsList();
    void UpdateChart();
    void FillCombo();
    // The name's sorted place among the curves.
    int InsertPlace(const QString& name) const;
    std::unique_ptr<TDelayCalibrData> TakeCurve(int i);

    struct Entry {
        QString name;
        std::unique_ptr<TDelayCalibrData> curve;
    };
    std::vector<Entry> curves_;
    int current_ = -1;
    int units_ = 2;
    TIniFile* profile_ = nullptr;
    TImportASCII* import_ = nullptr;
    Hooks hooks_;
    QActionGroup* unitGroup_ = nullptr;
    QString defaultPath_;
    bool defaultUnreadable_ = false;
    bool filling_ = false;
};

// Decodes a name read from a file: valid UTF-8 as it is, anything else as Windows-1252.
QString DecodeStoredName(const std::string& bytes);

// Created by the main window, lives until it closes.
extern TDelayDB* DelayDB;
