#include "SpectralSensDB.h"

#include "DelayDB.h"

#include "Chart.h"
#include "Dialogs.h"
#include "ImportASCII.h"
#include "IniFile.h"
#include "KNumInput.h"
#include "NumInput2Dlg.h"
#include "NumInputDlg.h"
#include "SafeFile.h"
#include "lmvn.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStringDecoder>
#include <QTreeWidget>
#include <QVBoxLayout>

TSpectralSensDB* SpectralSensDB = nullptr;

namespace {

const char kSection[] = "SpectralSensDB";
const QString kQuote = QStringLiteral("\"");

QString UnitText(const char* utf8) { return QString::fromUtf8(utf8); }

// "Frequency (THz)" and the like.
QString AxisCaption(int units)
{
    return UnitText(lmvn_domain_name(units)) + " (" + UnitText(lmvn_unit_name(units)) + ")";
}

QLabel* TitleBar(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setAutoFillBackground(true);
    l->setStyleSheet(QStringLiteral("QLabel { background: teal; color: white; font-weight: bold; }"));
    return l;
}

} // namespace

TSpectralSensDB::TSpectralSensDB(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SpectralSensDB"));
    setWindowTitle(QStringLiteral("Spectral Sensitivity Database"));
    setMinimumSize(513, 272);
    setSizeGripEnabled(true);

    // Left panel: the curves, then their knots.
    auto* nameBox = new QGroupBox(this);
    NameLbl = TitleBar(QStringLiteral("  Sensitivity curve:"), nameBox);
    NameCombo = new QComboBox(nameBox);
    NameCombo->setObjectName(QStringLiteral("NameCombo"));
    NameCombo->setEditable(false);
    AddNameBtn = new QPushButton(QStringLiteral("Add..."), nameBox);
    RenameBtn = new QPushButton(QStringLiteral("Rename..."), nameBox);
    DeleteNameBtn = new QPushButton(QStringLiteral("Delete..."), nameBox);
    auto* nameButtons = new QHBoxLayout;
    for (QPushButton* b : {AddNameBtn, RenameBtn, DeleteNameBtn}) nameButtons->addWidget(b);
    auto* nameLayout = new QVBoxLayout(nameBox);
    nameLayout->addWidget(NameLbl);
    nameLayout->addWidget(NameCombo);
    nameLayout->addLayout(nameButtons);

    auto* pointsBox = new QGroupBox(this);
    PointsLbl = TitleBar(QStringLiteral("  Knot points:"), pointsBox);
    PointsListView = new QTreeWidget(pointsBox);
    PointsListView->setObjectName(QStringLiteral("PointsListView"));
    PointsListView->setRootIsDecorated(false);
    PointsListView->setSelectionMode(QAbstractItemView::SingleSelection);
    PointsListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    PointsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PointsListView->setHeaderLabels({QStringLiteral("No."), QStringLiteral("X"), QStringLiteral("Rel. Sensit. (a.u.)")});
    PointsListView->setColumnWidth(0, 30);
    PointsListView->setColumnWidth(1, 100);
    PointsListView->setStyleSheet(QStringLiteral("QTreeView::item { border: 1px solid #d0d0d0; }"));
    AddPointBtn = new QPushButton(QStringLiteral("Add..."), pointsBox);
    EditPointBtn = new QPushButton(QStringLiteral("Change..."), pointsBox);
    DeletePointBtn = new QPushButton(QStringLiteral("Delete"), pointsBox);
    auto* pointButtons = new QHBoxLayout;
    for (QPushButton* b : {AddPointBtn, EditPointBtn, DeletePointBtn}) pointButtons->addWidget(b);
    auto* pointsLayout = new QVBoxLayout(pointsBox);
    pointsLayout->addWidget(PointsLbl);
    pointsLayout->addWidget(PointsListView, 1);
    pointsLayout->addLayout(pointButtons);

    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(nameBox);
    leftLayout->addWidget(pointsBox, 1);

    // Right panel: the chart and the bottom bar.
    SensChart = new TChart(this);
    SensChart->setObjectName(QStringLiteral("SensChart"));
    SensChart->setMinimumSize(250, 150);
    SensChart->SetLegendVisible(false);
    SensChart->LeftAxis()->SetTitle(QStringLiteral("Relative Sensitivity (a.u.)"));
    SensChart->LeftAxis()->SetAutomaticMinimum(false);
    SensChart->LeftAxis()->SetMinimum(0);
    SplineSeries = SensChart->AddSeries(TSeriesKind::FastLine, Qt::blue);
    PointsSeries = SensChart->AddSeries(TSeriesKind::Points, Qt::red);
    FileBtn = new QPushButton(QStringLiteral("File"), this);
    UnitsBtn = new QPushButton(QStringLiteral("Units"), this);
    CloseBtn = new QPushButton(QStringLiteral("Close"), this);
    auto* bar = new QHBoxLayout;
    bar->addWidget(FileBtn);
    bar->addWidget(UnitsBtn);
    bar->addStretch(1);
    bar->addWidget(CloseBtn);
    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(SensChart, 1);
    rightLayout->addLayout(bar);

    auto* split = new QSplitter(this);
    split->addWidget(left);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(split);

    FilePopupMenu = new QMenu(this);
    MIMerge = FilePopupMenu->addAction(QStringLiteral("&Merge database..."));
    ImportASCII1 = FilePopupMenu->addAction(QStringLiteral("&Import from ASCII..."));
    ImportASCII1->setStatusTip(QStringLiteral("Import ASCII data file"));
    MIStore = FilePopupMenu->addAction(QStringLiteral("Store &all curves..."));
    Storecurrentcurve1 = FilePopupMenu->addAction(QStringLiteral("&Store current curve..."));
    FilePopupMenu->addSeparator();
    MIClear = FilePopupMenu->addAction(QStringLiteral("&Clear database..."));
    UnitsPopupMenu = new QMenu(this);
    unitGroup_ = new QActionGroup(this);
    MITHz1 = UnitsPopupMenu->addAction(QStringLiteral("&THz"));
    MIinvCm1 = UnitsPopupMenu->addAction(QStringLiteral("&cm-1"));
    MInm1 = UnitsPopupMenu->addAction(QStringLiteral("&nm"));
    MImkm1 = UnitsPopupMenu->addAction(UnitText(lmvn_unit_name(3)));
    int u = 0;
    for (QAction* a : {MITHz1, MIinvCm1, MInm1, MImkm1}) {
        a->setCheckable(true);
        unitGroup_->addAction(a);
        connect(a, &QAction::triggered, this, [this, u] { SetUnits(u); });
        ++u;
    }

    connect(AddNameBtn, &QPushButton::clicked, this, [this] {
        AddNewCurve();
        Refresh();
    });
    connect(RenameBtn, &QPushButton::clicked, this, [this] {
        RenameCurve(current_);
        Refresh();
    });
    connect(DeleteNameBtn, &QPushButton::clicked, this, [this] {
        DeleteCurve(current_, false);
        FillCombo();
        Refresh();
    });
    connect(NameCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (filling_) return;
        current_ = i;
        Refresh();
    });
    connect(PointsListView, &QTreeWidget::itemSelectionChanged, this, &TSpectralSensDB::UpdateActions);
    connect(AddPointBtn, &QPushButton::clicked, this, &TSpectralSensDB::AddPointActionExecute);
    connect(EditPointBtn, &QPushButton::clicked, this, &TSpectralSensDB::ChangePointActionExecute);
    connect(DeletePointBtn, &QPushButton::clicked, this, &TSpectralSensDB::DeletePointActionExecute);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(FileBtn, &QPushButton::clicked, this,
            [this] { FilePopupMenu->popup(FileBtn->mapToGlobal(QPoint(0, FileBtn->height()))); });
    connect(UnitsBtn, &QPushButton::clicked, this,
            [this] { UnitsPopupMenu->popup(UnitsBtn->mapToGlobal(QPoint(0, UnitsBtn->height()))); });
    connect(MIMerge, &QAction::triggered, this, &TSpectralSensDB::MIMergeClick);
    connect(MIStore, &QAction::triggered, this, &TSpectralSensDB::MIStoreClick);
    connect(Storecurrentcurve1, &QAction::triggered, this, &TSpectralSensDB::Storecurrentcurve1Click);
    connect(ImportASCII1, &QAction::triggered, this, &TSpectralSensDB::ImportASCII);
    connect(MIClear, &QAction::triggered, this, &TSpectralSensDB::MIClearClick);

    resize(640, 360);
    SetUnits(2);
}

TSpectralSensDB::~TSpectralSensDB()
{
    if (SpectralSensDB == this) SpectralSensDB = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Curves

int TSpectralSensDB::IndexOf(const QString& name) const
{
    for (int i = 0; i < Count(); ++i)
        if (curves_[i].name.compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

KSpecSensData* TSpectralSensDB::Curve(int i) const { return i >= 0 && i < Count() ? curves_[i].curve.get() : nullptr; }

QString TSpectralSensDB::CurveName(int i) const
{
    return i >= 0 && i < Count() ? curves_[i].name : QStringLiteral("ERROR!");
}

void TSpectralSensDB::SetCurrentIndex(int i)
{
    current_ = i >= 0 && i < Count() ? i : (Count() ? 0 : -1);
    FillCombo();
}

int TSpectralSensDB::InsertPlace(const QString& name) const
{
    int i = 0;
    while (i < Count() && curves_[i].name.compare(name, Qt::CaseInsensitive) < 0) ++i;
    return i;
}

void TSpectralSensDB::FillCombo()
{
    filling_ = true;
    NameCombo->clear();
    for (const Entry& e : curves_) NameCombo->addItem(e.name);
    NameCombo->setCurrentIndex(current_);
    filling_ = false;
}

std::unique_ptr<KSpecSensData> TSpectralSensDB::TakeCurve(int i)
{
    std::unique_ptr<KSpecSensData> c = std::move(curves_[i].curve);
    curves_.erase(curves_.begin() + i);
    if (current_ >= Count()) current_ = Count() - 1;
    return c;
}

bool TSpectralSensDB::AddCurve(const QString& name, std::unique_ptr<KSpecSensData> curve, bool silent)
{
    int existing = IndexOf(name);
    if (existing >= 0) {
        if (!silent) {
            int answer = MessageDlg("Curve " + kQuote + name + kQuote + " already exists.\n" +
                                        "Would you like to overwrite it?",
                                    MsgType::Confirmation, mbYesNoCancel, this);
            if (answer == mrNo) {
                SetCurrentIndex(existing);
                return true;
            }
            if (answer != mrYes) return false;
        }
        TakeCurve(existing);
    }
    int at = InsertPlace(name);
    curves_.insert(curves_.begin() + at, Entry{name, std::move(curve)});
    current_ = at;
    FillCombo();
    return true;
}

void TSpectralSensDB::DeleteCurve(int i, bool silent)
{
    if (i < 0 || i >= Count()) return;
    if (!silent && MessageDlg("This will permanently delete curve " + kQuote + curves_[i].name + kQuote +
                                  ".\nContinue?",
                              MsgType::Confirmation, mbYesNo, this) != mrYes)
        return;
    curves_.erase(curves_.begin() + i);
    current_ = i > 0 ? i - 1 : (Count() ? 0 : -1);
    FillCombo();
}

void TSpectralSensDB::ClearAll()
{
    while (Count()) DeleteCurve(0, true);
    FillCombo();
    Refresh();
}

void TSpectralSensDB::MIClearClick()
{
    if (Count() && MessageDlg(QStringLiteral("This will permanently delete all curves!\nContinue?"),
                              MsgType::Confirmation, mbYesNo, this) == mrYes)
        ClearAll();
}

void TSpectralSensDB::AddNewCurve()
{
    if (!InputQuery(QStringLiteral("Add Sensitivity Curve"), QStringLiteral("Name:"), LastCurveName, this)) return;
    if (LastCurveName.isEmpty()) {
        ShowError(QStringLiteral("Name must not be empty!"), this);
        return;
    }
    // A new curve starts with the four default knots, edited afterwards.
    AddCurve(LastCurveName, std::make_unique<KSpecSensData>(), false);
}

void TSpectralSensDB::RenameCurve(int i)
{
    if (i < 0 || i >= Count()) return;
    QString name = curves_[i].name;
    if (!InputQuery(QStringLiteral("Rename Sensitivity Curve"), QStringLiteral("New name:"), name, this)) return;
    if (name.isEmpty()) {
        ShowError(QStringLiteral("Name must not be empty!"), this);
        return;
    }
    // The curve stays in the list until the overwrite question is answered, so that No or Cancel
    // leave it under its old name.
    int other = IndexOf(name);
    if (other >= 0 && other != i) {
        int answer = MessageDlg("Curve " + kQuote + name + kQuote + " already exists.\n" +
                                    "Would you like to overwrite it?",
                                MsgType::Confirmation, mbYesNoCancel, this);
        if (answer != mrYes) return;
    }
    std::unique_ptr<KSpecSensData> curve = TakeCurve(i);
    AddCurve(name, std::move(curve), true);
}

// ---------------------------------------------------------------------------------------------
// Knots

bool TSpectralSensDB::EditPoint(const QString& title, double point[2])
{
    TNumInput2Dlg* dlg = NumInput2Dlg;
    if (!dlg) return false;
    dlg->setWindowTitle(title);
    dlg->Num1Lbl->setText(UnitText(lmvn_domain_name(units_)) + ":");
    dlg->Num2Lbl->setText(QStringLiteral("Relative Sensitivity:"));
    // The significant digits stay as the dialog last had them.
    SetNumInputRange(dlg->NumInput1, 1e-100, 1e100);
    dlg->NumInput1->SetUnitsName(UnitText(lmvn_unit_name(units_)));
    dlg->NumInput1->SetValue(point[0]);
    SetNumInputRange(dlg->NumInput2, 1e-10, 1);
    dlg->NumInput2->SetUnitsName(QStringLiteral("a.u."));
    dlg->NumInput2->SetValue(point[1]);
    // Each showing starts undecided: closing the window any other way than OK is a cancel.
    dlg->setResult(QDialog::Rejected);
    if (dlg->exec() != QDialog::Accepted) return false;
    point[0] = dlg->NumInput1->GetValue();
    point[1] = dlg->NumInput2->GetValue();
    return true;
}

int TSpectralSensDB::SelectedRow() const
{
    QList<QTreeWidgetItem*> sel = PointsListView->selectedItems();
    return sel.isEmpty() ? -1 : PointsListView->indexOfTopLevelItem(sel.front());
}

void TSpectralSensDB::SelectRow(int row)
{
    PointsListView->clearSelection();
    if (QTreeWidgetItem* it = PointsListView->topLevelItem(row)) it->setSelected(true);
}

void TSpectralSensDB::AddPointActionExecute()
{
    KSpecSensData* c = Curve(current_);
    if (!c) return;
    double point[2] = {NewPointX, NewPointY};
    if (!c->GetPoint(SelectedRow(), point[0], point[1], units_)) {
        point[0] = NewPointX;
        point[1] = NewPointY;
        if (!lmvn_hz_to_units(&point[0], units_)) point[0] = NewPointX;
    }
    if (!EditPoint(QStringLiteral("Add Point"), point)) return;
    if (!c->IsNewX(point[0], -1, units_)) {
        ShowDuplicateX();
        return;
    }
    c->InsertPoint(point[0], point[1], units_);
    Refresh();
    double hz = point[0];
    if (lmvn_units_to_hz(&hz, units_)) {
        NewPointX = hz;
        NewPointY = point[1];
    }
}

void TSpectralSensDB::ChangePointActionExecute()
{
    KSpecSensData* c = Curve(current_);
    int row = SelectedRow();
    double point[2];
    if (!c || !c->GetPoint(row, point[0], point[1], units_)) return;
    if (!EditPoint(QStringLiteral("Change Point"), point)) return;
    if (!c->IsNewX(point[0], row, units_)) {
        ShowDuplicateX();
        return;
    }
    c->ChangePoint(row, point[0], point[1], units_);
    Refresh();
    SelectRow(row);
}

void TSpectralSensDB::DeletePointActionExecute()
{
    KSpecSensData* c = Curve(current_);
    int row = SelectedRow();
    // A curve keeps at least the four knots its spline needs.
    if (!c || c->NPoints() <= 4 || row < 0) return;
    c->DeletePoint(row);
    Refresh();
}

void TSpectralSensDB::ShowDuplicateX()
{
    ShowError(UnitText(lmvn_domain_name(units_)) + QStringLiteral(" value must be\ndifferent for each point!"), this);
}

// ---------------------------------------------------------------------------------------------
// Showing

void TSpectralSensDB::Refresh()
{
    UpdatePointsList();
    UpdateChart();
    UpdateActions();
}

void TSpectralSensDB::UpdatePointsList()
{
    PointsListView->headerItem()->setText(1, AxisCaption(units_));
    PointsListView->clear();
    KSpecSensData* c = Curve(current_);
    if (!c) return;
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < c->NPoints(); ++i) {
        double x, y;
        auto* row = new QTreeWidgetItem;
        row->setText(0, QString::number(i + 1));
        if (c->GetPoint(i, x, y, units_)) {
            row->setText(1, QString::number(x, 'g', 5));
            row->setText(2, QString::number(y, 'g', 5));
        }
        rows.append(row);
    }
    PointsListView->addTopLevelItems(rows);
}

void TSpectralSensDB::UpdateChart()
{
    SensChart->BottomAxis()->SetTitle(AxisCaption(units_));
    PointsSeries->Clear();
    SplineSeries->Clear();
    KSpecSensData* c = Curve(current_);
    if (c) {
        for (int i = 0; i < c->NPoints(); ++i) {
            double x, y;
            if (c->GetPoint(i, x, y, units_)) PointsSeries->AddXY(x, y);
        }
        double lo, hi;
        if (c->GetRange(lo, hi, units_)) {
            const int n = 512;
            double step = (hi - lo) / n;
            std::vector<double> xs(n), ys(n);
            for (int j = 0; j < n; ++j) {
                xs[j] = lo + j * step;
                ys[j] = c->Evaluate(xs[j], units_);
            }
            SplineSeries->SetData(std::move(xs), std::move(ys));
        }
    }
    SensChart->Refresh();
}

void TSpectralSensDB::UpdateActions()
{
    KSpecSensData* c = Curve(current_);
    int row = SelectedRow();
    RenameBtn->setEnabled(c);
    DeleteNameBtn->setEnabled(c);
    AddPointBtn->setEnabled(c);
    EditPointBtn->setEnabled(c && row >= 0);
    DeletePointBtn->setEnabled(c && c->NPoints() > 4 && row >= 0);
    Storecurrentcurve1->setEnabled(c);
}

void TSpectralSensDB::SetUnits(int u)
{
    units_ = u >= 0 && u <= 2 ? u : 3;
    QAction* items[] = {MITHz1, MIinvCm1, MInm1, MImkm1};
    items[units_]->setChecked(true);
    Refresh();
}


// ---------------------------------------------------------------------------------------------
// Files

bool TSpectralSensDB::LoadFromFile(const QString& path)
{
    std::string bytes;
    if (!ReadWholeFile(path.toStdString(), bytes)) {
        ShowError("Can't open file:\n" + path, this);
        return false;
    }
    bool read = ReadSensDatabase(bytes, [this](std::string name, std::unique_ptr<KSpecSensData> curve) {
        return AddCurve(DecodeStoredName(name), std::move(curve), false);
    });
    Refresh();
    if (!read) {
        ShowError("Can't read file:\n" + path + "\nProbably file has invalid format.", this);
        return false;
    }
    return true;
}

bool TSpectralSensDB::SaveToFile(const QString& path, bool allCurves)
{
    std::vector<TNamedSensCurve> list;
    for (int i = 0; i < Count(); ++i)
        if (allCurves || i == current_) list.push_back({curves_[i].name.toStdString(), curves_[i].curve.get()});
    std::string bytes;
    std::string error;
    if (WriteSensDatabase(list, bytes) && WriteFileAtomically(path.toStdString(), bytes, &error)) return true;
    QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.isDir() || !folder.isWritable())
        ShowError("Can't create file:\n" + path, this);
    else
        ShowError("Can't write file:\n" + path + "\nProbably disk full.", this);
    return false;
}

bool TSpectralSensDB::LoadDefaultFile(const QString& path)
{
    defaultPath_ = path;
    defaultUnreadable_ = false;
    if (!QFileInfo::exists(path)) return true;
    if (LoadFromFile(path)) return true;
    defaultUnreadable_ = true;
    return false;
}

bool TSpectralSensDB::SaveDefaultFile()
{
    if (defaultPath_.isEmpty()) return false;
    if (defaultUnreadable_) {
        if (MessageDlg("The sensitivity curves could not all be read from\n" + defaultPath_ +
                           "\nReplace that file with the curves held now?",
                       MsgType::Confirmation, mbYesNo, this) != mrYes)
            return false;
    }
    if (!SaveToFile(defaultPath_, true)) return false;
    defaultUnreadable_ = false;
    return true;
}

void TSpectralSensDB::MIMergeClick()
{
    QString path = PromptOpenFile(this, QStringLiteral("Merge"), QString(), SensDBFormat::kFilter);
    if (!path.isEmpty()) LoadFromFile(path);
}

void TSpectralSensDB::MIStoreClick()
{
    QString path = PromptSaveFile(this, QStringLiteral("Store"), QString(), SensDBFormat::kFilter);
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".") + SensDBFormat::kDefaultExtension;
    SaveToFile(path, true);
}

void TSpectralSensDB::Storecurrentcurve1Click()
{
    // Without a current curve the file would claim a curve it does not hold.
    if (!Curve(current_)) {
        ShowError(QStringLiteral("There is no current curve to store."), this);
        return;
    }
    QString path = PromptSaveFile(this, QStringLiteral("Store"), QString(), SensDBFormat::kFilter);
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".") + SensDBFormat::kDefaultExtension;
    SaveToFile(path, false);
}

void TSpectralSensDB::ImportASCII()
{
    if (!import_) return;
    lmvn_data record;
    lmvn_init(&record, 1);
    record.name = "Sensitivity";
    QColor colour = Qt::blue;
    if (!import_->InitImportRequest(1, &record, &colour, profile_, "Lumivane.ASCII.Import")) {
        ShowError(QStringLiteral("Unable to initialize Lumivane ASCII import request."), this);
        lmvn_free(&record, 1);
        return;
    }
    if (import_->exec() == QDialog::Accepted && record.n_samples > 0) {
        QString name;
        if (record.comment && *record.comment) {
            // Names were read into 256 characters by the program's older versions.
            name = QString::fromUtf8(record.comment).left(256);
        } else {
            name = QStringLiteral("Import") + QString::number(ImportCounter++);
        }
        int n = record.n_samples;
        std::vector<double> x(n), y(n);
        bool reverse = record.x_type == LMVN_DOMAIN_WAVELENGTH;
        for (int i = 0; i < n; ++i) {
            int k = reverse ? n - 1 - i : i;
            x[i] = lmvn_getx(&record, LMVN_DOMAIN_FREQUENCY, k);
            y[i] = lmvn_gety(&record, k);
        }
        // Fewer than four knots, or knots without a spline, leave the default curve.
        auto curve = std::make_unique<KSpecSensData>();
        curve->SetPoints(std::move(x), std::move(y));
        AddCurve(name, std::move(curve), false);
        Refresh();
    }
    import_->DoneImportRequest();
    lmvn_free(&record, 1);
}

// ---------------------------------------------------------------------------------------------
// Settings

void TSpectralSensDB::LoadSettings(TIniFile* profile)
{
    if (!profile) return;
    profile_ = profile;
    int state = profile->ReadInteger(kSection, "WindowState", 0);
    int left = profile->ReadInteger(kSection, "Left", -1);
    int top = profile->ReadInteger(kSection, "Top", -1);
    int width = profile->ReadInteger(kSection, "Width", -1);
    int height = profile->ReadInteger(kSection, "Height", -1);
    QRect g = geometry();
    if (left >= 0) g.moveLeft(left);
    if (top >= 0) g.moveTop(top);
    if (width >= 0) g.setWidth(width);
    if (height >= 0) g.setHeight(height);
    setGeometry(g);
    if (state == 1) setWindowState(Qt::WindowMinimized);
    else if (state == 2) setWindowState(Qt::WindowMaximized);
    else if (state == 0) setWindowState(Qt::WindowNoState);
    SetUnits(profile->ReadInteger(kSection, "XUnits", units_));
    int current = profile->ReadInteger(kSection, "Current", current_);
    if (current >= 0 && current < Count()) {
        current_ = current;
        FillCombo();
        Refresh();
    }
}

void TSpectralSensDB::SaveSettings(TIniFile* profile)
{
    if (!profile) return;
    int state = isMaximized() ? 2 : isMinimized() ? 1 : 0;
    profile->WriteInteger(kSection, "WindowState", state);
    if (state != 2) {
        profile->WriteInteger(kSection, "Left", x());
        profile->WriteInteger(kSection, "Top", y());
        profile->WriteInteger(kSection, "Width", width());
        profile->WriteInteger(kSection, "Height", height());
    }
    profile->WriteInteger(kSection, "XUnits", units_);
    profile->WriteInteger(kSection, "Current", current_);
}
