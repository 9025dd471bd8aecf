#pragma once
// The window of a database of named knot curves (the delay calibrations, the spectral
// sensitivities): the curves by name, kept in the order of their names (case ignored, each name
// once), their knots in a table and on a chart with the curve through them, merged from and stored
// in the database's file, imported from text files, and the window's place and unit in the
// profile. Each database gives its own words, file and curve kind; what it does differently
// comes in through the hooks below.
#include "DbStream.h"
#include "IniChanges.h"
#include "WindowPlace.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QAction;
class QActionGroup;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class QWidget;
class TChart;
class TChartSeries;
class TIniFile;
class TImportASCII;

// Decodes a name read from a file: valid UTF-8 as it is, anything else as Windows-1252.
QString DecodeStoredName(const std::string& bytes);

// The message of a failed write of the database file `path`, naming the cause that the system's
// errno gives: no room left (`spaceTail` follows the path), a file or folder that may not be written
// or is not there, or another failure. `reason` is the system's own words.
QString WriteFailureText(const QString& path, int error, const std::string& reason, const QString& spaceTail);

// The words, sizes and limits that make one database's window its own.
struct TCurveDBLook {
    const char* objectName;
    const char* section; // of the profile
    QString title;
    int minimumWidth;
    QString titleColour;     // behind the two panel captions
    QString curvesCaption;   // above the names
    QString knotsCaption;    // above the knots
    QString valueHeader;     // the knot table's third column
    QString addPointText;    // the first knot button
    QString addPointTip, changePointTip, deletePointTip; // empty: none
    QString valueAxisTitle;
    bool valueAxisFromZero;
    QString mergeText, importText, storeText, clearText;
    QString addTitle, renameTitle; // of the name questions
    // The knot dialog: the value's caption, range top and unit; 0 digits leave them as they are.
    QString valueLabel;
    double valueMaximum;
    QString valueUnit;
    int xDigits, valueDigits;
    int valueListDigits; // in the knot table
    int minimumKnots;    // a knot is deleted only from a curve with more
    QString writeFailedTail; // after "Can't write file:\n<path>"
    QString unreadableHead, unreadableTail; // the question before replacing an unreadable default file
    const char* filter;
    const char* defaultExtension;
    const char* importRecordName;
};

class TCurveDBWindow : public QDialog {
    Q_OBJECT
public:
    ~TCurveDBWindow() override;

    void SetImportWindow(TImportASCII* w) { import_ = w; }

    // Curves, in the order of their names.
    int Count() const { return static_cast<int>(curves_.size()); }
    int IndexOf(const QString& name) const;
    QString CurveName(int i) const;
    int CurrentIndex() const { return current_; }
    void SetCurrentIndex(int i);

    // Merges a file into the curves (a name that exists asks whether to overwrite). Every failure
    // is shown and gives false: a file that cannot be read with the system's reason, a damaged one
    // as such; the curves read before the damage stay.
    bool LoadFromFile(const QString& path);
    // The default file, which other instances of the program (and other users of its folder) store
    // too: loaded at start-up when it exists, stored after the window is shown and at shut-down.
    // A store writes what this instance changed since it last read or stored the file (curves
    // added, changed or deleted) on top of what the file holds at that moment, under the folder's
    // lock, and writes nothing when that is what the file holds; the window then holds what was
    // stored. A file that cannot be read is never replaced: the store fails, told with the reason
    // (once while the stores go on failing, as any failed store), and its changes stay for a later
    // store. A file that was read but is damaged is only replaced, with the curves held now, after
    // the user agrees, and only asked about when there is something to store.
    bool LoadDefaultFile(const QString& path);
    bool SaveDefaultFile();
    // Whether this instance holds changes of its curves that no store has put in the default file
    // (a store failed, the file could not be read, the user would not have it replaced, or no
    // store was made since).
    bool UnstoredChanges() const;

    void LoadSettings(TIniFile* profile);
    void SaveSettings(TIniFile* profile);

    void DeleteCurve(int i, bool silent);
    void AddNewCurve();
    void RenameCurve(int i);
    void ClearAll();
    bool EditPoint(const QString& title, double point[2]);
    void ImportASCII();
    void SetUnits(int u);
    int GetUnits() const { return units_; }

    // The commands (the form's handlers).
    void AddPointActionExecute();
    void ChangePointActionExecute();
    void DeletePointActionExecute();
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
    QPushButton *AddPointBtn = nullptr, *EditPointBtn = nullptr, *DeletePointBtn = nullptr;
    TChart* SensChart = nullptr;
    TChartSeries* PointsSeries = nullptr;
    TChartSeries* SplineSeries = nullptr;
    QPushButton *FileBtn = nullptr, *UnitsBtn = nullptr, *CloseBtn = nullptr;
    QMenu* FilePopupMenu = nullptr;
    QMenu* UnitsPopupMenu = nullptr;
    QAction *MIMerge = nullptr, *ImportASCII1 = nullptr, *MIStore = nullptr, *MIClear = nullptr;
    QAction *MITHz1 = nullptr, *MIinvCm1 = nullptr, *MInm1 = nullptr, *MImkm1 = nullptr;

    // Module-wide values of the window.
    QString LastCurveName;
    double NewPointX = 5.7197e14;
    double NewPointY = 1.0;
    int ImportCounter = 0;

protected:
    // The commands follow the program's state at every showing (the reconstruction's delay source
    // may have changed since the window was last refreshed).
    void showEvent(QShowEvent* event) override;

    // What the window reads of a curve, whatever its kind.
    class TSlot {
    public:
        virtual ~TSlot() = default;
        virtual int NPoints() const = 0;
        virtual bool GetPoint(int i, double& x, double& y, int units) const = 0;
        virtual bool GetRange(double& lo, double& hi, int units) const = 0;
        virtual double Evaluate(double x, int units) const = 0;
        virtual bool DeletePoint(int i) = 0;
    };

    TCurveDBWindow(QWidget* parent, const TCurveDBLook& look);
    // Builds the controls; called by the database's own constructor, so that the hooks that add
    // its own controls are its own.
    void Build();

    // The controls a database adds to the knot buttons (after the first one) and to the bottom
    // bar (before Close), and the file commands after MIStore.
    virtual QList<QPushButton*> MakeOwnPointButtons(QWidget* box);
    virtual QList<QPushButton*> MakeOwnBarButtons();
    virtual void AddOwnStoreActions(QMenu* menu);
    virtual void UpdateOwnActions(bool hasCurve);

    // The curve kind's part.
    virtual std::unique_ptr<TSlot> NewSlot() = 0;
    // A new curve before it is added (its first knot, say).
    virtual void PrepareNewSlot(TSlot& curve) = 0;
    // Puts a knot the user gave (row -1: a new one); false when nothing changed and the window
    // needs no redrawing.
    virtual bool PutKnot(TSlot& curve, int row, double x, double y) = 0;
    // Adds the curve made of imported knots (Hz) under `name`.
    virtual void AddImported(const QString& name, std::vector<double> x, std::vector<double> y) = 0;
    // Hands every curve of a file to `take` as it is read, until `take` returns false; false for a
    // damaged file.
    using TSlotSink = std::function<bool(QString name, std::unique_ptr<TSlot> curve)>;
    virtual bool ReadCurves(std::string_view bytes, const TSlotSink& take) = 0;
    virtual bool WriteCurves(const std::vector<std::pair<std::string, const TSlot*>>& curves,
                             std::string& bytes) const = 0;

    TSlot* Slot(int i) const;
    bool AddSlot(const QString& name, std::unique_ptr<TSlot> curve, bool silent);
    // Writes all curves, or the current one alone, safely (a temporary file renamed over the old
    // one).
    bool SaveCurves(const QString& path, bool allCurves);
    // The file name for a store command, with the default extension when it has none; empty when
    // the user cancels.
    QString PromptStorePath();

    const TCurveDBLook look_;
    QHBoxLayout* bottomBar_ = nullptr;

private:
    void UpdatePointsList();
    void UpdateChart();
    void FillCombo();
    // The name's sorted place among the curves.
    int InsertPlace(const QString& name) const;
    std::unique_ptr<TSlot> TakeCurve(int i);

    struct Entry {
        QString name;
        std::unique_ptr<TSlot> curve;
    };
    // Names in the window's order: case ignored.
    struct TNameOrder {
        bool operator()(const QString& a, const QString& b) const { return a.compare(b, Qt::CaseInsensitive) < 0; }
    };
    // A curve as a file holds it: its record (name and knots) written alone. Two curves are the
    // same exactly when their forms are.
    std::string FormOf(const QString& name, const TSlot& curve) const;
    // What this instance changed since it last read or stored the default file.
    struct TChanges {
        std::vector<int> put;          // curves added or changed (a renamed one is added)
        std::vector<QString> deleted;  // names of curves no longer held (a renamed one's old name)
        bool Empty() const { return put.empty() && deleted.empty(); }
    };
    TChanges Changes() const;
    // A curve of a store's result and the curve object that holds it (the window's or one read).
    struct TStoredCurve {
        QString name;
        std::string form;
        std::unique_ptr<TSlot>* owner;
    };
    using TStoredCurves = std::map<QString, TStoredCurve, TNameOrder>;
    // How a reading of a database file ended; `error` is the system's errno for Unreadable.
    enum class TFileRead { Missing, Unreadable, Damaged, Whole };
    TFileRead ReadFile(const QString& path, const TSlotSink& take, int& error);
    // Adds the file's curves to the window, asking about names it holds, and tells a failure (a
    // missing file only when `missingTold`).
    TFileRead MergeFile(const QString& path, bool missingTold);
    // One try of a store of the default file, under the folder's lock: reads the file into `read`,
    // puts this instance's changes on top into `stored` and writes that unless the file holds it.
    // A damaged file is only replaced when `replaceDamaged`; otherwise the user is to be asked
    // first, with the lock let go.
    enum class TStoreStep { Stored, Nothing, AskFirst, Failed };
    TStoreStep StoreLocked(const TChanges& changes, bool replaceDamaged, std::vector<Entry>& read,
                           TStoredCurves& stored, QString& failure);
    // The window takes the curves of a store: the objects of curves that did not change stay, for
    // other code may hold them; the current curve stays current by its name.
    void Adopt(TStoredCurves& stored);
    // Writes the curves given; the message of the failure, empty when they were written.
    QString WriteCurvesTo(const QString& path, const std::vector<std::pair<std::string, const TSlot*>>& list) const;

    std::vector<Entry> curves_;
    int current_ = -1;
    int units_ = 2;
    TIniFile* profile_ = nullptr;
    // The window's keys as this instance read or last wrote them: a save stores only what changed here.
    TIniChanges stored_;
    // Where the window stands: from the profile, or from its first showing over the main window's
    // client area.
    TWindowPlace place_;
    TImportASCII* import_ = nullptr;
    QActionGroup* unitGroup_ = nullptr;
    QString defaultPath_;
    // The default file's curves as this instance last read or stored them: their forms by name.
    std::map<QString, std::string, TNameOrder> fileCurves_;
    bool storeFailureTold_ = false;
    bool filling_ = false;
    bool merging_ = false;  // a file's curves are being added: the name list waits for the last
};

// The window for one curve kind and its file: `Write` and `Read` are the file's writer and reader.
// The curve kind offers NPoints, GetPoint, GetRange, Evaluate and DeletePoint as the slots do.
template <class TCurve, auto Write, auto Read>
class TCurveDB : public TCurveDBWindow {
public:
    TCurve* Curve(int i) const
    {
        auto* s = static_cast<TCurveSlot*>(Slot(i));
        return s ? s->curve.get() : nullptr;
    }
    bool AddCurve(const QString& name, std::unique_ptr<TCurve> curve, bool silent)
    {
        return AddSlot(name, std::make_unique<TCurveSlot>(std::move(curve)), silent);
    }

protected:
    using TCurveDBWindow::TCurveDBWindow;

    virtual void PrepareNewCurve(TCurve&) {}
    virtual bool PutCurveKnot(TCurve& curve, int row, double x, double y) = 0;
    // Gives the curve imported knots; false when the curve is not to be added.
    virtual bool SetImportedKnots(TCurve& curve, std::vector<double> x, std::vector<double> y) = 0;

private:
    class TCurveSlot final : public TSlot {
    public:
        explicit TCurveSlot(std::unique_ptr<TCurve> c) : curve(std::move(c)) {}
        int NPoints() const override { return curve->NPoints(); }
        bool GetPoint(int i, double& x, double& y, int units) const override { return curve->GetPoint(i, x, y, units); }
        bool GetRange(double& lo, double& hi, int units) const override { return curve->GetRange(lo, hi, units); }
        double Evaluate(double x, int units) const override { return curve->Evaluate(x, units); }
        bool DeletePoint(int i) override { return curve->DeletePoint(i); }
        std::unique_ptr<TCurve> curve;
    };
    static TCurve& Of(TSlot& s) { return *static_cast<TCurveSlot&>(s).curve; }

    std::unique_ptr<TSlot> NewSlot() override { return std::make_unique<TCurveSlot>(std::make_unique<TCurve>()); }
    void PrepareNewSlot(TSlot& curve) override { PrepareNewCurve(Of(curve)); }
    bool PutKnot(TSlot& curve, int row, double x, double y) override { return PutCurveKnot(Of(curve), row, x, y); }
    void AddImported(const QString& name, std::vector<double> x, std::vector<double> y) override
    {
        auto curve = std::make_unique<TCurve>();
        if (SetImportedKnots(*curve, std::move(x), std::move(y))) AddCurve(name, std::move(curve), false);
    }
    bool ReadCurves(std::string_view bytes, const TSlotSink& take) override
    {
        return Read(bytes, [&take](std::string name, std::unique_ptr<TCurve> curve) {
            return take(DecodeStoredName(name), std::make_unique<TCurveSlot>(std::move(curve)));
        });
    }
    bool WriteCurves(const std::vector<std::pair<std::string, const TSlot*>>& curves,
                     std::string& bytes) const override
    {
        std::vector<TNamedCurve<TCurve>> list;
        for (const auto& [name, slot] : curves)
            list.push_back({name, static_cast<const TCurveSlot*>(slot)->curve.get()});
        return Write(list, bytes);
    }
};
