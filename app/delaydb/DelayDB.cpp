#include "DelayDB.h"

#include "Chart.h"
#include "Dialogs.h"
#include "ImportASCII.h"
#include "IniFile.h"
#include "KNumInput.h"
#include "NumInput2Dlg.h"
#include "NumInputDlg.h"
#include "RtfCodec.h"
#include "SafeFile.h"
#include "fme.h"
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

TDelayDB* DelayDB = nullptr;

namespace {

const char kSection[] = "DelayDB";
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
    l->setStyleSheet(QStringLiteral("QLabel { background: navy; color: white; font-weight: bold; }"));
    return l;
}

} // namespace

QString DecodeStoredName(const std::string& bytes)
{
    auto utf8 = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError()) return text;
    text.clear();
    for (unsigned char b : bytes) text += QChar(Rtf::DecodeCp1252(b));
    return text;
}

TDelayDB::TDelayDB(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("DelayDB"));
    setWindowTitle(QStringLiteral("Delay Calibration Database"));
    setMinimumSize(556, 272);
    setSizeGripEnabled(true);

    hooks_.DelayFromRef = [] { return fme_delay_from_ref != 0; };
    hooks_.ComputeDelay = [] { return false; };
    hooks_.ReconstructedPoint = [](double& hz, double& fs) {
        hz = fme_slot_params[FME_SPEC_SRC_REF].center;
        if (!fme_ref_not_shg) hz *= 0.5;
        fs = fme_delay * 1e15;
    };
    hooks_.SetDelayCalibr = [](double c0, double c1, double c2) { fme_set_delay_calibr(c0, c1, c2); };
    hooks_.MarkSpectraModified = [] {};

    // Left panel: the curves, then their knots.
    auto* nameBox = new QGroupBox(this);
    NameLbl = TitleBar(QStringLiteral("  Delay calibration:"), nameBox);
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
    PointsLbl = TitleBar(QStringLiteral("  Data points:"), pointsBox);
    PointsListView = new QTreeWidget(pointsBox);
    PointsListView->setObjectName(QStringLiteral("PointsListView"));
    PointsListView->setRootIsDecorated(false);
    PointsListView->setSelectionMode(QAbstractItemView::SingleSelection);
    PointsListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    PointsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PointsListView->setHeaderLabels({QStringLiteral("No."), QStringLiteral("X"), QStringLiteral("Delay (fs)")});
    PointsListView->setColumnWidth(0, 30);
    PointsListView->setColumnWidth(1, 100);
    PointsListView->setStyleSheet(QStringLiteral("QTreeView::item { border: 1px solid #d0d0d0; }"));
    AddPointBtn = new QPushButton(QStringLiteral("New..."), pointsBox);
    AddPointBtn->setToolTip(QStringLiteral("Add new point to the list"));
    GetPointBtn = new QPushButton(QStringLiteral("Get"), pointsBox);
    GetPointBtn->setToolTip(QStringLiteral("Get point from reconstruction"));
    EditPointBtn = new QPushButton(QStringLiteral("Change..."), pointsBox);
    EditPointBtn->setToolTip(QStringLiteral("Change point in the list"));
    DeletePointBtn = new QPushButton(QStringLiteral("Delete"), pointsBox);
    DeletePointBtn->setToolTip(QStringLiteral("Delete point from the list "));
    auto* pointButtons = new QHBoxLayout;
    for (QPushButton* b : {AddPointBtn, GetPointBtn, EditPointBtn, DeletePointBtn}) pointButtons->addWidget(b);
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
    SensChart->LeftAxis()->SetTitle(QStringLiteral("Delay (fs)"));
    SplineSeries = SensChart->AddSeries(TSeriesKind::FastLine, Qt::blue);
    PointsSeries = SensChart->AddSeries(TSeriesKind::Points, Qt::red);
    FileBtn = new QPushButton(QStringLiteral("File"), this);
    UnitsBtn = new QPushButton(QStringLiteral("Units"), this);
    SetBtn = new QPushButton(QStringLiteral("Set"), this);
    CloseBtn = new QPushButton(QStringLiteral("Close"), this);
    auto* bar = new QHBoxLayout;
    bar->addWidget(FileBtn);
    bar->addWidget(UnitsBtn);
    bar->addStretch(1);
    bar->addWidget(SetBtn);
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
    MIMerge = FilePopupMenu->addAction(QStringLiteral("&Merge..."));
    ImportASCII1 = FilePopupMenu->addAction(QStringLiteral("&Import ASCII..."));
    ImportASCII1->setStatusTip(QStringLiteral("Import ASCII data file"));
    MIStore = FilePopupMenu->addAction(QStringLiteral("&Store..."));
    FilePopupMenu->addSeparator();
    MIClear = FilePopupMenu->addAction(QStringLiteral("&Clear..."));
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
    connect(PointsListView, &QTreeWidget::itemSelectionChanged, this, &TDelayDB::UpdateActions);
    connect(AddPointBtn, &QPushButton::clicked, this, &TDelayDB::AddPointActionExecute);
    connect(EditPointBtn, &QPushButton::clicked, this, &TDelayDB::ChangePointActionExecute);
    connect(DeletePointBtn, &QPushButton::clicked, this, &TDelayDB::DeletePointActionExecute);
    connect(GetPointBtn, &QPushButton::clicked, this, &TDelayDB::GetPointActionExecute);
    connect(SetBtn, &QPushButton::clicked, this, &TDelayDB::SetCalibrActionExecute);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(FileBtn, &QPushButton::clicked, this,
            [this] { FilePopupMenu->popup(FileBtn->mapToGlobal(QPoint(0, FileBtn->height()))); });
    connect(UnitsBtn, &QPushButton::clicked, this,
            [this] { UnitsPopupMenu->popup(UnitsBtn->mapToGlobal(QPoint(0, UnitsBtn->height()))); });
    connect(MIMerge, &QAction::triggered, this, &TDelayDB::MIMergeClick);
    connect(MIStore, &QAction::triggered, this, &TDelayDB::MIStoreClick);
    connect(ImportASCII1, &QAction::triggered, this, &TDelayDB::ImportASCII);
    connect(MIClear, &QAction::triggered, this, &TDelayDB::MIClearClick);

    resize(640, 360);
    SetUnits(2);
}

TDelayDB::~TDelayDB()
{
    if (DelayDB == this) DelayDB = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Curves

int TDelayDB::IndexOf(const QString& name) const
{
    for (int i = 0; i < Count(); ++i)
        if (curves_[i].name.compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

TDelayCalibrData* TDelayDB::Curve(int i) const { return i >= 0 && i < Count() ? curves_[i].curve.get() : nullptr; }

QString TDelayDB::CurveName(int i) const
{
    return i >= 0 && i < Count() ? curves_[i].name : QStringLiteral("ERROR!");
}

void TDelayDB::SetCurrentIndex(int i)
{
    current_ = i >= 0 && i < Count() ? i : (Count() ? 0 : -1);
    FillCombo();
}

int TDelayDB::InsertPlace(const QString& name) const
{
    int i = 0;
    while (i < Count() && curves_[i].name.compare(name, Qt::CaseInsensitive) < 0) ++i;
    return i;
}

void TDelayDB::FillCombo()
{
    filling_ = true;
    NameCombo->clear();
    for (const Entry& e : curves_) NameCombo->addItem(e.name);
    NameCombo->setCurrentIndex(current_);
    filling_ = false;
}

std::unique_ptr<TDelayCalibrData> TDelayDB::TakeCurve(int i)
{
    std::unique_ptr<TDelayCalibrData> c = std::move(curves_[i].curve);
    curves_.erase(curves_.begin() + i);
    if (current_ >= Count()) current_ = Count() - 1;
    return c;
}

bool TDelayDB::AddCurve(const QString& name, std::unique_ptr<TDelayCalibrData> curve, bool silent)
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

void TDelayDB::DeleteCurve(int i, bool silent)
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

void TDelayDB::ClearAll()
{
    while (Count()) DeleteCurve(0, true);
    FillCombo();
    Refresh();
}

void TDelayDB::MIClearClick()
{
    if (Count() && MessageDlg(QStringLiteral("This will permanently delete all curves!\nContinue?"),
                              MsgType::Confirmation, mbYesNo, this) == mrYes)
        ClearAll();
}

void TDelayDB::AddNewCurve()
{
    if (!InputQuery(QStringLiteral("Add Delay Calibration"), QStringLiteral("Name:"), LastCurveName, this)) return;
    if (LastCurveName.isEmpty()) {
        ShowError(QStringLiteral("Name must not be empty!"), this);
        return;
    }
    auto curve = std::make_unique<TDelayCalibrData>();
    double point[2];
    if (curve->GetPoint(0, point[0], point[1], units_) && EditPoint(QStringLiteral("Initial Point"), point))
        curve->ChangePoint(0, point[0], point[1], units_);
    AddCurve(LastCurveName, std::move(curve), false);
}

void TDelayDB::RenameCurve(int i)
{
    if (i < 0 || i >= Count()) return;
    QString name = curves_[i].name;
    if (!InputQuery(QStringLiteral("Rename Delay Calibration"), QStringLiteral("New name:"), name, this)) return;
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
    std::unique_ptr<TDelayCalibrData> curve = TakeCurve(i);
    AddCurve(name, std::move(curve), true);
}

// ---------------------------------------------------------------------------------------------
// Knots

bool TDelayDB::EditPoint(const QString& title, double point[2])
{
    TNumInput2Dlg* dlg = NumInput2Dlg;
    if (!dlg) return false;
    dlg->setWindowTitle(title);
    dlg->Num1Lbl->setText(UnitText(lmvn_domain_name(units_)) + ":");
    dlg->Num2Lbl->setText(QStringLiteral("Delay:"));
    dlg->NumInput1->SetDecs(5);
    SetNumInputRange(dlg->NumInput1, 1e-100, 1e100);
    dlg->NumInput1->SetUnitsName(UnitText(lmvn_unit_name(units_)));
    dlg->NumInput1->SetValue(point[0]);
    dlg->NumInput2->SetDecs(8);
    SetNumInputRange(dlg->NumInput2, 1e-10, 1e100);
    dlg->NumInput2->SetUnitsName(QStringLiteral("fs"));
    dlg->NumInput2->SetValue(point[1]);
    // Each showing starts undecided: closing the window any other way than OK is a cancel.
    dlg->setResult(QDialog::Rejected);
    if (dlg->exec() != QDialog::Accepted) return false;
    point[0] = dlg->NumInput1->GetValue();
    point[1] = dlg->NumInput2->GetValue();
    return true;
}

int TDelayDB::SelectedRow() const
{
    QList<QTreeWidgetItem*> sel = PointsListView->selectedItems();
    return sel.isEmpty() ? -1 : PointsListView->indexOfTopLevelItem(sel.front());
}

void TDelayDB::SelectRow(int row)
{
    PointsListView->clearSelection();
    if (QTreeWidgetItem* it = PointsListView->topLevelItem(row)) it->setSelected(true);
}

void TDelayDB::AddPointActionExecute()
{
    TDelayCalibrData* c = Curve(current_);
    if (!c) return;
    double point[2] = {NewPointX, NewPointY};
    if (!c->GetPoint(SelectedRow(), point[0], point[1], units_)) {
        point[0] = NewPointX;
        point[1] = NewPointY;
        if (!lmvn_hz_to_units(&point[0], units_)) point[0] = NewPointX;
    }
    if (!EditPoint(QStringLiteral("Add Point"), point)) return;
    if (!c->InsertPoint(point[0], point[1], units_)) ShowError(QStringLiteral("Fitting failed!"), this);
    Refresh();
    double hz = point[0];
    if (lmvn_units_to_hz(&hz, units_)) {
        NewPointX = hz;
        NewPointY = point[1];
    }
}

void TDelayDB::ChangePointActionExecute()
{
    TDelayCalibrData* c = Curve(current_);
    int row = SelectedRow();
    double point[2];
    if (!c || !c->GetPoint(row, point[0], point[1], units_)) return;
    if (!EditPoint(QStringLiteral("Change Point"), point)) return;
    if (!c->ChangePoint(row, point[0], point[1], units_)) ShowError(QStringLiteral("Fitting failed!"), this);
    Refresh();
    SelectRow(row);
}

void TDelayDB::DeletePointActionExecute()
{
    TDelayCalibrData* c = Curve(current_);
    int row = SelectedRow();
    if (!c || c->FNPoints() <= 1 || row < 0) return;
    c->DeletePoint(row);
    Refresh();
}

void TDelayDB::GetPointActionExecute()
{
    if (!hooks_.DelayFromRef()) {
        ShowError(QStringLiteral("You must use 'Reference spectrum' mode for delay determination\n"
                                 "to get data points from reconstructor!"),
                  this);
        return;
    }
    if (!hooks_.ComputeDelay()) {
        ShowError(QStringLiteral("Unable to get delay time from reconstruction!"), this);
        return;
    }
    TDelayCalibrData* c = Curve(current_);
    if (!c) return;
    double hz = 0, fs = 0;
    hooks_.ReconstructedPoint(hz, fs);
    if (!c->InsertPoint(hz * 1e-12, fs, 0)) ShowError(QStringLiteral("Fitting failed!"), this);
    Refresh();
}

void TDelayDB::SetCalibrActionExecute()
{
    TDelayCalibrData* c = Curve(current_);
    if (!c) return;
    hooks_.SetDelayCalibr(c->C0, c->C1, c->C2);
    hooks_.MarkSpectraModified();
}

// ---------------------------------------------------------------------------------------------
// Showing

void TDelayDB::Refresh()
{
    UpdatePointsList();
    UpdateChart();
    UpdateActions();
}

void TDelayDB::UpdatePointsList()
{
    PointsListView->headerItem()->setText(1, AxisCaption(units_));
    PointsListView->clear();
    TDelayCalibrData* c = Curve(current_);
    if (!c) return;
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < c->FNPoints(); ++i) {
        double x, y;
        auto* row = new QTreeWidgetItem;
        row->setText(0, QString::number(i + 1));
        if (c->GetPoint(i, x, y, units_)) {
            row->setText(1, QString::number(x, 'g', 5));
            row->setText(2, QString::number(y, 'g', 8));
        }
        rows.append(row);
    }
    PointsListView->addTopLevelItems(rows);
}

void TDelayDB::UpdateChart()
{
    SensChart->BottomAxis()->SetTitle(AxisCaption(units_));
    PointsSeries->Clear();
    SplineSeries->Clear();
    TDelayCalibrData* c = Curve(current_);
    if (c) {
        for (int i = 0; i < c->FNPoints(); ++i) {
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

void TDelayDB::UpdateActions()
{
    TDelayCalibrData* c = Curve(current_);
    int row = SelectedRow();
    RenameBtn->setEnabled(c);
    DeleteNameBtn->setEnabled(c);
    AddPointBtn->setEnabled(c);
    SetBtn->setEnabled(c);
    EditPointBtn->setEnabled(c && row >= 0);
    DeletePointBtn->setEnabled(c && c->FNPoints() > 1 && row >= 0);
    GetPointBtn->setEnabled(hooks_.DelayFromRef && hooks_.DelayFromRef());
}

void TDelayDB::SetUnits(int u)
{
    units_ = u >= 0 && u <= 2 ? u : 3;
    QAction* items[] = {MITHz1, MIinvCm1, MInm1, MImkm1};
    items[units_]->setChecked(true);
    Refresh();
}

int TDelayDB::GetUnits() const { return units_; }

// ---------------------------------------------------------------------------------------------
// Files

bool TDelayDB::LoadFromFile(const QString& path)
{
    std::string bytes;
    if (!ReadWholeFile(path.toStdString(), bytes)) {
        ShowError("Can't open file:\n" + path, this);
        return false;
    }
    bool read = ReadDelayDatabase(bytes, [this](std::string name, std::unique_ptr<TDelayCalibrData> curve) {
        return AddCurve(DecodeStoredName(name), std::move(curve), false);
    });
    Refresh();
    if (!read) {
        ShowError("Can't read file:\n" + path + "\nProbably file has invalid format.", this);
        return false;
    }
    return true;
}

bool TDelayDB::SaveToFile(const QString& path)
{
    std::vector<std::string> names;
    std::vector<TNamedDelayCurve> list;
    names.reserve(curves_.size());
    for (const Entry& e : curves_) names.push_back(e.name.toStdString());
    for (size_t i = 0; i < curves_.size(); ++i) list.push_back({names[i], curves_[i].curve.get()});
    std::string bytes;
    std::string error;
    if (WriteDelayDatabase(list, bytes) && WriteFileAtomically(path.toStdString(), bytes, &error)) return true;
    QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.isDir() || !folder.isWritable())
        ShowError("Can't create file:\n" + path, this);
    else
        ShowError("Can't write file:\n" + path + "\nProbably file system full.", this);
    return false;
}

bool TDelayDB::LoadDefaultFile(const QString& path)
{
    defaultPath_ = path;
    defaultUnreadable_ = false;
    if (!QFileInfo::exists(path)) return true;
    if (LoadFromFile(path)) return true;
    defaultUnreadable_ = true;
    return false;
}

bool TDelayDB::SaveDefaultFile()
{
    if (defaultPath_.isEmpty()) return false;
    if (defaultUnreadable_) {
        if (MessageDlg("The delay calibrations could not all be read from\n" + defaultPath_ +
                           "\nReplace that file with the calibrations held now?",
                       MsgType::Confirmation, mbYesNo, this) != mrYes)
            return false;
    }
    if (!SaveToFile(defaultPath_)) return false;
    defaultUnreadable_ = false;
    return true;
}

void TDelayDB::MIMergeClick()
{
    QString path = PromptOpenFile(this, QStringLiteral("Merge"), QString(), DelayDBFormat::kFilter);
    if (!path.isEmpty()) LoadFromFile(path);
}

void TDelayDB::MIStoreClick()
{
    QString path = PromptSaveFile(this, QStringLiteral("Store"), QString(), DelayDBFormat::kFilter);
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".") + DelayDBFormat::kDefaultExtension;
    SaveToFile(path);
}

void TDelayDB::ImportASCII()
{
    if (!import_) return;
    lmvn_data record;
    lmvn_init(&record, 1);
    record.name = "Delay";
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
        auto curve = std::make_unique<TDelayCalibrData>();
        if (curve->SetPoints(std::move(x), std::move(y)))
            AddCurve(name, std::move(curve), false);
        else
            ShowError(QStringLiteral("Fitting failed!"), this);
        Refresh();
    }
    import_->DoneImportRequest();
    lmvn_free(&record, 1);
}

// ---------------------------------------------------------------------------------------------
// Settings

void TDelayDB::LoadSettings(TIniFile* profile)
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

void TDelayDB::SaveSettings(TIniFile* profile)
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
