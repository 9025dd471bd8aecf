/*
 * A dialog keeps a list of named curves sorted by name with case ignored. It shows the selected
 * curve's knots in a list and, on a chart, its knots and the curve evaluated between them, and it
 * lets the user add, rename and delete curves and knots in one of four x units. curves_ owns the
 * curve objects and current_ is the selected index; each change ends in FillCombo and Refresh,
 * which bring the combo box, list, chart and buttons into line. Files are merged curve by curve
 * through AddSlot or written whole. The default file is handled apart: fileCurves_ holds each
 * curve's stored form as last read or stored, Changes compares the held curves with it, and
 * SaveDefaultFile merges those changes into the file as it stands now, under a folder lock. Build
 * must run before any member that touches the widgets.
 */
#include "CurveDBWindow.h"

#include "Chart.h"
#include "Cp1252.h"
#include "Dialogs.h"
#include "ImportASCII.h"
#include "IniFile.h"
#include "KNumInput.h"
#include "NumInput2Dlg.h"
#include "NumInputDlg.h"
#include "SafeFile.h"
#include "SharedFile.h"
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
#include <QSplitter>
#include <QStringDecoder>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Used to quote curve names in messages.
const QString kQuote = QStringLiteral("\"");

QString UnitText(const char* utf8) { return QString::fromUtf8(utf8); }

// "Frequency (THz)" and the like.
QString AxisCaption(int units)
{
    // Axis and unit name come from the lmvn tables by the same unit code.
    return UnitText(lmvn_domain_name(units)) + " (" + UnitText(lmvn_unit_name(units)) + ")";
}

// The caption label fills its background with the look's colour and shows white bold text.
QLabel* TitleBar(const QString& text, const QString& colour, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setAutoFillBackground(true);
    l->setStyleSheet(QStringLiteral("QLabel { background: ") + colour +
                     QStringLiteral("; color: white; font-weight: bold; }"));
    return l;
}

} // namespace

QString DecodeStoredName(const std::string& bytes)
{
    // Stateless decoding makes hasError reflect only this input.
    auto utf8 = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError()) return text;
    text.clear();
    // One invalid UTF-8 sequence anywhere switches the whole name to code page 1252, one character
    // per byte.
    for (unsigned char b : bytes) text += QChar(DecodeCp1252(b));
    return text;
}

TCurveDBWindow::TCurveDBWindow(QWidget* parent, const TCurveDBLook& look) : QDialog(parent), look_(look) {}

TCurveDBWindow::~TCurveDBWindow() = default;

void TCurveDBWindow::Build()
{
    setObjectName(QString::fromLatin1(look_.objectName));
    setWindowTitle(look_.title);
    setMinimumSize(look_.minimumWidth, 272);
    setSizeGripEnabled(true);

    // Left panel: the curves, then their knots.
    auto* nameBox = new QGroupBox(this);
    NameLbl = TitleBar(look_.curvesCaption, look_.titleColour, nameBox);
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
    PointsLbl = TitleBar(look_.knotsCaption, look_.titleColour, pointsBox);
    // Single row selection and no editing: knots change only through the dialogs below.
    PointsListView = new QTreeWidget(pointsBox);
    PointsListView->setObjectName(QStringLiteral("PointsListView"));
    PointsListView->setRootIsDecorated(false);
    PointsListView->setSelectionMode(QAbstractItemView::SingleSelection);
    PointsListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    PointsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PointsListView->setHeaderLabels({QStringLiteral("No."), QStringLiteral("X"), look_.valueHeader});
    PointsListView->setColumnWidth(0, 30);
    PointsListView->setColumnWidth(1, 100);
    PointsListView->setStyleSheet(QStringLiteral("QTreeView::item { border: 1px solid #d0d0d0; }"));
    // An empty tip leaves the button without a tooltip.
    auto withTip = [](QPushButton* b, const QString& tip) {
        if (!tip.isEmpty()) b->setToolTip(tip);
        return b;
    };
    AddPointBtn = withTip(new QPushButton(look_.addPointText, pointsBox), look_.addPointTip);
    QList<QPushButton*> pointButtonList = {AddPointBtn};
    // Buttons from MakeOwnPointButtons go between Add and Change; this class adds none.
    pointButtonList += MakeOwnPointButtons(pointsBox);
    EditPointBtn = withTip(new QPushButton(QStringLiteral("Change..."), pointsBox), look_.changePointTip);
    DeletePointBtn = withTip(new QPushButton(QStringLiteral("Delete"), pointsBox), look_.deletePointTip);
    pointButtonList += {EditPointBtn, DeletePointBtn};
    auto* pointButtons = new QHBoxLayout;
    for (QPushButton* b : pointButtonList) pointButtons->addWidget(b);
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
    SensChart->LeftAxis()->SetTitle(look_.valueAxisTitle);
    if (look_.valueAxisFromZero) SensChart->LeftAxis()->SetMinimum(0);
    SplineSeries = SensChart->AddSeries(TSeriesKind::FastLine, Qt::blue);
    PointsSeries = SensChart->AddSeries(TSeriesKind::Points, Qt::red);
    FileBtn = new QPushButton(QStringLiteral("File"), this);
    UnitsBtn = new QPushButton(QStringLiteral("Units"), this);
    // Buttons from MakeOwnBarButtons go just before Close; this class adds none.
    QList<QPushButton*> ownBarButtons = MakeOwnBarButtons();
    CloseBtn = new QPushButton(QStringLiteral("Close"), this);
    bottomBar_ = new QHBoxLayout;
    bottomBar_->addWidget(FileBtn);
    bottomBar_->addWidget(UnitsBtn);
    bottomBar_->addStretch(1);
    for (QPushButton* b : ownBarButtons) bottomBar_->addWidget(b);
    bottomBar_->addWidget(CloseBtn);
    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(SensChart, 1);
    rightLayout->addLayout(bottomBar_);

    auto* split = new QSplitter(this);
    split->addWidget(left);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(split);

    FilePopupMenu = new QMenu(this);
    MIMerge = FilePopupMenu->addAction(look_.mergeText);
    ImportASCII1 = FilePopupMenu->addAction(look_.importText);
    ImportASCII1->setStatusTip(QStringLiteral("Import ASCII data file"));
    MIStore = FilePopupMenu->addAction(look_.storeText);
    AddOwnStoreActions(FilePopupMenu);
    FilePopupMenu->addSeparator();
    MIClear = FilePopupMenu->addAction(look_.clearText);
    UnitsPopupMenu = new QMenu(this);
    unitGroup_ = new QActionGroup(this);
    // The four unit actions exclude each other through unitGroup_; the position of each, 0 to 3,
    // is the unit code handed to SetUnits and to the lmvn name tables.
    MITHz1 = UnitsPopupMenu->addAction(QStringLiteral("&THz"));
    MIinvCm1 = UnitsPopupMenu->addAction(QStringLiteral("&cm-1"));
    MInm1 = UnitsPopupMenu->addAction(QStringLiteral("&nm"));
    MImkm1 = UnitsPopupMenu->addAction(UnitText(lmvn_unit_name(3)));
    int u = 0;
    for (QAction* a : {MITHz1, MIinvCm1, MInm1, MImkm1}) {
        a->setCheckable(true);
        unitGroup_->addAction(a);
        // u is captured by value, so each action keeps its own code.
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
    // While FillCombo refills the box it sets filling_, so the index signals from clearing and
    // adding items do not overwrite current_.
    connect(NameCombo, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (filling_) return;
        current_ = i;
        Refresh();
    });
    // A selection change only updates the buttons; list and chart stay as they are.
    connect(PointsListView, &QTreeWidget::itemSelectionChanged, this, &TCurveDBWindow::UpdateActions);
    connect(AddPointBtn, &QPushButton::clicked, this, &TCurveDBWindow::AddPointActionExecute);
    connect(EditPointBtn, &QPushButton::clicked, this, &TCurveDBWindow::ChangePointActionExecute);
    connect(DeletePointBtn, &QPushButton::clicked, this, &TCurveDBWindow::DeletePointActionExecute);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(FileBtn, &QPushButton::clicked, this,
            [this] { FilePopupMenu->popup(FileBtn->mapToGlobal(QPoint(0, FileBtn->height()))); });
    connect(UnitsBtn, &QPushButton::clicked, this,
            [this] { UnitsPopupMenu->popup(UnitsBtn->mapToGlobal(QPoint(0, UnitsBtn->height()))); });
    connect(MIMerge, &QAction::triggered, this, &TCurveDBWindow::MIMergeClick);
    connect(MIStore, &QAction::triggered, this, &TCurveDBWindow::MIStoreClick);
    connect(ImportASCII1, &QAction::triggered, this, &TCurveDBWindow::ImportASCII);
    connect(MIClear, &QAction::triggered, this, &TCurveDBWindow::MIClearClick);

    resize(640, 360);
    // The nm unit is chosen last, once every widget exists, because SetUnits calls Refresh, which
    // reads the list, chart and buttons.
    SetUnits(2);
}

// These four do nothing in this class: no extra buttons, store actions or button states.
QList<QPushButton*> TCurveDBWindow::MakeOwnPointButtons(QWidget*) { return {}; }
QList<QPushButton*> TCurveDBWindow::MakeOwnBarButtons() { return {}; }
void TCurveDBWindow::AddOwnStoreActions(QMenu*) {}
void TCurveDBWindow::UpdateOwnActions(bool) {}

// ---------------------------------------------------------------------------------------------
// Curves

int TCurveDBWindow::IndexOf(const QString& name) const
{
    // lower_bound gives where the name would stand; it is this curve only when that entry matches
    // with case ignored, so "Foo" finds "foo" and a name past the last entry gives -1.
    const int i = InsertPlace(name);
    return i < Count() && curves_[i].name.compare(name, Qt::CaseInsensitive) == 0 ? i : -1;
}

TCurveDBWindow::TSlot* TCurveDBWindow::Slot(int i) const
{
    // Any index outside the list, including -1 for no curve, gives null; callers test for it.
    return i >= 0 && i < Count() ? curves_[i].curve.get() : nullptr;
}

QString TCurveDBWindow::CurveName(int i) const
{
    return i >= 0 && i < Count() ? curves_[i].name : QStringLiteral("ERROR!");
}

void TCurveDBWindow::SetCurrentIndex(int i)
{
    // An invalid index selects the first curve, or none when the list is empty.
    current_ = i >= 0 && i < Count() ? i : (Count() ? 0 : -1);
    FillCombo();
}

int TCurveDBWindow::InsertPlace(const QString& name) const
{
    // The curves stand sorted by name, case ignored.
    const auto at = std::lower_bound(curves_.begin(), curves_.end(), name, [](const Entry& e, const QString& n) {
        return e.name.compare(n, Qt::CaseInsensitive) < 0;
    });
    // The place lies in 0 ... Count(); inserting there keeps the order IndexOf relies on.
    return static_cast<int>(at - curves_.begin());
}

void TCurveDBWindow::FillCombo()
{
    // A merge fills the list once, at its end.
    if (merging_) return;
    filling_ = true;
    NameCombo->clear();
    for (const Entry& e : curves_) NameCombo->addItem(e.name);
    // A current_ of -1 leaves the combo box without a selection.
    NameCombo->setCurrentIndex(current_);
    filling_ = false;
}

std::unique_ptr<TCurveDBWindow::TSlot> TCurveDBWindow::TakeCurve(int i)
{
    // i must be valid. The object is moved out before its entry is erased, so the caller owns it;
    // current_ is pulled back to the new last index, or -1 when the list became empty.
    std::unique_ptr<TSlot> c = std::move(curves_[i].curve);
    curves_.erase(curves_.begin() + i);
    if (current_ >= Count()) current_ = Count() - 1;
    return c;
}

bool TCurveDBWindow::AddSlot(const QString& name, std::unique_ptr<TSlot> curve, bool silent)
{
    int existing = IndexOf(name);
    if (existing >= 0) {
        if (!silent) {
            int answer = MessageDlg("Curve " + kQuote + name + kQuote + " already exists.\n" +
                                        "Would you like to overwrite it?",
                                    MsgType::Confirmation, mbYesNoCancel, this);
            if (answer == mrNo) {
                // No keeps the existing curve and selects it; the new curve is destroyed with its
                // unique_ptr, yet true is returned.
                SetCurrentIndex(existing);
                return true;
            }
            // Cancel, or any answer other than Yes, gives false and changes nothing.
            if (answer != mrYes) return false;
        }
        // The old curve is removed before InsertPlace is asked, since the removal shifts every
        // index after it.
        TakeCurve(existing);
    }
    int at = InsertPlace(name);
    curves_.insert(curves_.begin() + at, Entry{name, std::move(curve)});
    // The added curve becomes the current one.
    current_ = at;
    FillCombo();
    return true;
}

void TCurveDBWindow::DeleteCurve(int i, bool silent)
{
    if (i < 0 || i >= Count()) return;
    if (!silent && MessageDlg("This will permanently delete curve " + kQuote + curves_[i].name + kQuote +
                                  ".\nContinue?",
                              MsgType::Confirmation, mbYesNo, this) != mrYes)
        return;
    curves_.erase(curves_.begin() + i);
    // The curve before the deleted one becomes current: deleting index 3 selects 2, deleting index
    // 0 selects the new first curve, or none when nothing is left.
    current_ = i > 0 ? i - 1 : (Count() ? 0 : -1);
    FillCombo();
}

void TCurveDBWindow::ClearAll()
{
    while (Count()) DeleteCurve(0, true);
    // Runs once even when the list was already empty.
    FillCombo();
    Refresh();
}

void TCurveDBWindow::MIClearClick()
{
    // The question is asked only when there is something to delete.
    if (Count() && MessageDlg(QStringLiteral("This will permanently delete all curves!\nContinue?"),
                              MsgType::Confirmation, mbYesNo, this) == mrYes)
        ClearAll();
}

void TCurveDBWindow::AddNewCurve()
{
    // LastCurveName goes in and out: the prompt opens with the name typed last time and keeps the
    // new one.
    if (!InputQuery(look_.addTitle, QStringLiteral("Name:"), LastCurveName, this)) return;
    if (LastCurveName.isEmpty()) {
        ShowError(QStringLiteral("Name must not be empty!"), this);
        return;
    }
    // The new slot is prepared before AddSlot, which drops it when the user keeps an existing
    // curve of that name.
    std::unique_ptr<TSlot> curve = NewSlot();
    PrepareNewSlot(*curve);
    AddSlot(LastCurveName, std::move(curve), false);
}

void TCurveDBWindow::RenameCurve(int i)
{
    if (i < 0 || i >= Count()) return;
    QString name = curves_[i].name;
    if (!InputQuery(look_.renameTitle, QStringLiteral("New name:"), name, this)) return;
    if (name.isEmpty()) {
        ShowError(QStringLiteral("Name must not be empty!"), this);
        return;
    }
    // The curve stays in the list until the overwrite question is answered, so that No or Cancel
    // leave it under its old name.
    int other = IndexOf(name);
    // A new name that differs from the old one only in case finds the curve itself, so nothing is
    // asked.
    if (other >= 0 && other != i) {
        int answer = MessageDlg("Curve " + kQuote + name + kQuote + " already exists.\n" +
                                    "Would you like to overwrite it?",
                                MsgType::Confirmation, mbYesNoCancel, this);
        if (answer != mrYes) return;
    }
    // Taking the curve out and adding it silently puts it at its new sorted place and replaces any
    // other curve of that name, already agreed to above.
    std::unique_ptr<TSlot> curve = TakeCurve(i);
    AddSlot(name, std::move(curve), true);
}

// ---------------------------------------------------------------------------------------------
// Knots

bool TCurveDBWindow::EditPoint(const QString& title, double point[2])
{
    // NumInput2Dlg is a shared dialog; without one nothing can be edited.
    TNumInput2Dlg* dlg = NumInput2Dlg;
    if (!dlg) return false;
    dlg->setWindowTitle(title);
    dlg->Num1Lbl->setText(UnitText(lmvn_domain_name(units_)) + ":");
    dlg->Num2Lbl->setText(look_.valueLabel);
    // Without digits of its own the dialog keeps those it last had.
    if (look_.xDigits) dlg->NumInput1->SetDecs(look_.xDigits);
    // The x input takes values from 1e-100 to 1e100 in the current unit, the value input from
    // 1e-10 to look_.valueMaximum.
    SetNumInputRange(dlg->NumInput1, 1e-100, 1e100);
    dlg->NumInput1->SetUnitsName(UnitText(lmvn_unit_name(units_)));
    dlg->NumInput1->SetValue(point[0]);
    if (look_.valueDigits) dlg->NumInput2->SetDecs(look_.valueDigits);
    SetNumInputRange(dlg->NumInput2, 1e-10, look_.valueMaximum);
    dlg->NumInput2->SetUnitsName(look_.valueUnit);
    dlg->NumInput2->SetValue(point[1]);
    // Each showing starts undecided: closing the window any other way than OK is a cancel.
    dlg->setResult(QDialog::Rejected);
    if (dlg->exec() != QDialog::Accepted) return false;
    // point is written only on OK, in the current units.
    point[0] = dlg->NumInput1->GetValue();
    point[1] = dlg->NumInput2->GetValue();
    return true;
}

int TCurveDBWindow::SelectedRow() const
{
    QList<QTreeWidgetItem*> sel = PointsListView->selectedItems();
    // Gives -1 without a selection; with single selection the first selected item is the only one.
    return sel.isEmpty() ? -1 : PointsListView->indexOfTopLevelItem(sel.front());
}

void TCurveDBWindow::SelectRow(int row)
{
    PointsListView->clearSelection();
    // A row that does not exist, such as -1, leaves nothing selected.
    if (QTreeWidgetItem* it = PointsListView->topLevelItem(row)) it->setSelected(true);
}

void TCurveDBWindow::AddPointActionExecute()
{
    TSlot* c = Slot(current_);
    if (!c) return;
    // NewPointX and NewPointY hold the last added knot with its x in Hz.
    double point[2] = {NewPointX, NewPointY};
    // With a selected knot the dialog starts from that knot in the current units; otherwise from
    // the last added knot converted from Hz, keeping the Hz value itself when the conversion
    // fails.
    if (!c->GetPoint(SelectedRow(), point[0], point[1], units_)) {
        point[0] = NewPointX;
        point[1] = NewPointY;
        if (!lmvn_hz_to_units(&point[0], units_)) point[0] = NewPointX;
    }
    if (!EditPoint(QStringLiteral("Add Point"), point)) return;
    // Row -1 is passed for an added knot, while ChangePointActionExecute passes the selected row;
    // a false from PutKnot stops before any refresh.
    if (!PutKnot(*c, -1, point[0], point[1])) return;
    Refresh();
    // The knot is remembered in Hz so that it still fits after a unit change; when the conversion
    // fails the previous one is kept.
    double hz = point[0];
    if (lmvn_units_to_hz(&hz, units_)) {
        NewPointX = hz;
        NewPointY = point[1];
    }
}

void TCurveDBWindow::ChangePointActionExecute()
{
    TSlot* c = Slot(current_);
    int row = SelectedRow();
    double point[2];
    // Needs a current curve and a selected knot that can be read in the current units.
    if (!c || !c->GetPoint(row, point[0], point[1], units_)) return;
    if (!EditPoint(QStringLiteral("Change Point"), point)) return;
    if (!PutKnot(*c, row, point[0], point[1])) return;
    Refresh();
    // The refresh cleared the selection, so the edited row is selected again.
    SelectRow(row);
}

void TCurveDBWindow::DeletePointActionExecute()
{
    TSlot* c = Slot(current_);
    int row = SelectedRow();
    // A curve never drops to fewer than look_.minimumKnots knots; UpdateActions disables the
    // button by the same test.
    if (!c || c->NPoints() <= look_.minimumKnots || row < 0) return;
    c->DeletePoint(row);
    Refresh();
}

// ---------------------------------------------------------------------------------------------
// Showing

void TCurveDBWindow::Refresh()
{
    // The list is filled before UpdateActions, which reads the selection from it.
    UpdatePointsList();
    UpdateChart();
    UpdateActions();
}

void TCurveDBWindow::UpdatePointsList()
{
    PointsListView->headerItem()->setText(1, AxisCaption(units_));
    // Clearing drops the selection, so after a refresh no knot is selected.
    PointsListView->clear();
    TSlot* c = Slot(current_);
    if (!c) return;
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < c->NPoints(); ++i) {
        double x, y;
        auto* row = new QTreeWidgetItem;
        row->setText(0, QString::number(i + 1));
        // A knot that cannot be shown in this unit keeps only its number.
        if (c->GetPoint(i, x, y, units_)) {
            row->setText(1, QString::number(x, 'g', 5));
            row->setText(2, QString::number(y, 'g', look_.valueListDigits));
        }
        rows.append(row);
    }
    PointsListView->addTopLevelItems(rows);
}

void TCurveDBWindow::UpdateChart()
{
    SensChart->BottomAxis()->SetTitle(AxisCaption(units_));
    PointsSeries->Clear();
    SplineSeries->Clear();
    TSlot* c = Slot(current_);
    if (c) {
        for (int i = 0; i < c->NPoints(); ++i) {
            double x, y;
            // Knots that cannot be shown in this unit are left off the chart.
            if (c->GetPoint(i, x, y, units_)) PointsSeries->AddXY(x, y);
        }
        double lo, hi;
        // 512 samples start at lo in steps of (hi - lo) / 512, so j up to 511 ends one step short
        // of hi: lo 400 and hi 912 give 400, 401 ... 911.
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

void TCurveDBWindow::showEvent(QShowEvent* event)
{
    // Buttons are brought up to date and place_ is told before the base class handles the event.
    UpdateActions();
    place_.Showing(*this, *event);
    QDialog::showEvent(event);
}

void TCurveDBWindow::UpdateActions()
{
    TSlot* c = Slot(current_);
    int row = SelectedRow();
    RenameBtn->setEnabled(c);
    DeleteNameBtn->setEnabled(c);
    AddPointBtn->setEnabled(c);
    EditPointBtn->setEnabled(c && row >= 0);
    // Same test as in DeletePointActionExecute.
    DeletePointBtn->setEnabled(c && c->NPoints() > look_.minimumKnots && row >= 0);
    UpdateOwnActions(c != nullptr);
}

void TCurveDBWindow::SetUnits(int u)
{
    // Any code outside 0 ... 2 becomes 3, so items[units_] is always in range; a stored 7 selects
    // unit 3.
    units_ = u >= 0 && u <= 2 ? u : 3;
    QAction* items[] = {MITHz1, MIinvCm1, MInm1, MImkm1};
    // Checking one action unchecks the others through unitGroup_.
    items[units_]->setChecked(true);
    Refresh();
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Told with every failed store of the default file: what becomes of the changes.
const QString kChangesKept = QStringLiteral(
    "\nThe changes to the curves are kept and stored the next time the database is stored, at the latest when "
    "Morva ends, if the file can be read and written by then; otherwise they are lost.");

} // namespace

TCurveDBWindow::TFileRead TCurveDBWindow::ReadFile(const QString& path, const TSlotSink& take, int& error)
{
    const TFileReading f = ReadFileAsItIs(path.toStdString());
    error = f.error;
    // A read error wins over existence; a file that is not there is Missing, not an error, and
    // anything ReadCurves rejects counts as Damaged.
    if (f.error) return TFileRead::Unreadable;
    if (!f.exists) return TFileRead::Missing;
    return ReadCurves(f.text, take) ? TFileRead::Whole : TFileRead::Damaged;
}

TCurveDBWindow::TFileRead TCurveDBWindow::MergeFile(const QString& path, bool missingTold)
{
    // merging_ stops AddSlot's FillCombo from refilling the box for each curve; the one FillCombo
    // below runs after merging_ is reset.
    merging_ = true;
    int error = 0;
    // Each curve goes through AddSlot, so the user is asked before a held curve of the same name
    // is overwritten.
    const TFileRead read = ReadFile(
        path, [this](QString name, std::unique_ptr<TSlot> curve) { return AddSlot(name, std::move(curve), false); },
        error);
    merging_ = false;
    FillCombo();
    Refresh();
    switch (read) {
    case TFileRead::Whole: break;
    case TFileRead::Damaged:
        ShowError("Can't read file:\n" + path + "\nProbably file has invalid format.", this);
        break;
    case TFileRead::Missing:
        // A missing file is reported only when asked, as LoadFromFile does; the default file may
        // simply not exist yet.
        if (missingTold) ShowError("Can't open file:\n" + path + "\n" + SystemText(ENOENT) + ".", this);
        break;
    case TFileRead::Unreadable: ShowError("Can't open file:\n" + path + "\n" + SystemText(error) + ".", this); break;
    }
    return read;
}

// Only a whole read counts as loaded.
bool TCurveDBWindow::LoadFromFile(const QString& path) { return MergeFile(path, true) == TFileRead::Whole; }

QString WriteFailureText(const QString& path, int error, const std::string& reason, const QString& spaceTail)
{
    const QString why = "\n" + QString::fromLocal8Bit(reason) + ".";
    switch (error) {
    case ENOSPC:
    // A full disk or quota also gets the look's spaceTail before the reason.
    case EDQUOT: return "Can't write file:\n" + path + spaceTail + why;
    // A file or folder the storer may not write, or that is not there to write in.
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EEXIST: return "Can't create file:\n" + path + why;
    default: return "Can't write file:\n" + path + why;
    }
}

QString TCurveDBWindow::WriteCurvesTo(const QString& path,
                                      const std::vector<std::pair<std::string, const TSlot*>>& list) const
{
    std::string bytes, reason;
    if (!WriteCurves(list, bytes)) return "Can't write file:\n" + path + "\nA curve's name is too long to be stored.";
    // An empty string means the write succeeded; on failure errno is read right after the call,
    // before anything else can change it.
    if (!WriteFileAtomically(path.toStdString(), bytes, &reason))
        return WriteFailureText(path, errno, reason, look_.writeFailedTail);
    return QString();
}

bool TCurveDBWindow::SaveCurves(const QString& path, bool allCurves)
{
    std::vector<std::pair<std::string, const TSlot*>> list;
    // With allCurves false only the current curve is written.
    for (int i = 0; i < Count(); ++i)
        if (allCurves || i == current_) list.emplace_back(curves_[i].name.toStdString(), curves_[i].curve.get());
    const QString failure = WriteCurvesTo(path, list);
    if (failure.isEmpty()) return true;
    ShowError(failure, this);
    return false;
}

std::string TCurveDBWindow::FormOf(const QString& name, const TSlot& curve) const
{
    // A curve's form is what WriteCurves makes of it alone, so two curves compare equal exactly
    // when they would be written the same way.
    std::string form;
    WriteCurves({{name.toStdString(), &curve}}, form);
    return form;
}

TCurveDBWindow::TChanges TCurveDBWindow::Changes() const
{
    TChanges changes;
    for (int i = 0; i < Count(); ++i) {
        // A curve counts as changed when the snapshot lacks its name or holds another form; put
        // collects indices into curves_.
        const auto stored = fileCurves_.find(curves_[i].name);
        if (stored == fileCurves_.end() || stored->second != FormOf(curves_[i].name, *curves_[i].curve))
            changes.put.push_back(i);
    }
    // A name in the snapshot that is no longer held counts as deleted.
    for (const auto& [name, form] : fileCurves_)
        if (IndexOf(name) < 0) changes.deleted.push_back(name);
    return changes;
}

// Without a default file there is nothing to store.
bool TCurveDBWindow::UnstoredChanges() const { return !defaultPath_.isEmpty() && !Changes().Empty(); }

bool TCurveDBWindow::LoadDefaultFile(const QString& path)
{
    defaultPath_ = path;
    // A missing default file is not reported.
    const TFileRead read = MergeFile(path, false);
    // What was read of the file is what this instance holds of it: the window was empty.
    fileCurves_.clear();
    // The snapshot is rebuilt from every curve held after the merge, keyed by name.
    for (const Entry& e : curves_) fileCurves_.insert_or_assign(e.name, FormOf(e.name, *e.curve));
    // A missing default file means a fresh start and counts as success; a damaged or unreadable
    // one does not.
    return read == TFileRead::Whole || read == TFileRead::Missing;
}

TCurveDBWindow::TStoreStep TCurveDBWindow::StoreLocked(const TChanges& changes, bool replaceDamaged,
                                                       std::vector<Entry>& read, TStoredCurves& stored,
                                                       QString& failure)
{
    // The lock is held until this function returns, covering the read of the current file and the
    // write, and is let go before any question is asked.
    const TFolderLock lock(defaultPath_.toStdString());
    if (!lock.Error().empty()) {
        failure = WriteFailureText(defaultPath_, lock.ErrorNumber(), lock.Error(), look_.writeFailedTail);
        return TStoreStep::Failed;
    }
    int error = 0;
    // read belongs to the caller because stored keeps pointers into its entries for Adopt after
    // the return; it is filled completely before any pointer is taken, so no growth moves the
    // entries.
    const TFileRead found = ReadFile(
        defaultPath_,
        [&read](QString name, std::unique_ptr<TSlot> curve) {
            read.push_back({std::move(name), std::move(curve)});
            return true;
        },
        error);
    if (found == TFileRead::Unreadable) {
        // Another user's file, or one the system fails to read: never replaced.
        failure = "Can't open file:\n" + defaultPath_ + "\n" + SystemText(error) + ".";
        return TStoreStep::Failed;
    }
    // A damaged file with nothing to store is left as it is.
    if (found == TFileRead::Damaged && changes.Empty()) return TStoreStep::Nothing;
    // The caller asks and calls again with replaceDamaged set.
    if (found == TFileRead::Damaged && !replaceDamaged) return TStoreStep::AskFirst;

    // The file as it is now (of a name read twice, the later record), then this instance's changes.
    const auto put = [&stored, this](Entry& e) {
        // Each entry records the name, the form and a pointer to the unique_ptr owning the object,
        // in read or in curves_; a later put of the same name replaces the earlier one.
        stored.insert_or_assign(e.name, TStoredCurve{e.name, FormOf(e.name, *e.curve), &e.curve});
    };
    for (Entry& e : read) put(e);
    // before is the file's content as read, so a result equal to it needs no write.
    const TStoredCurves before = stored;
    for (const QString& name : changes.deleted) stored.erase(name);
    for (int i : changes.put) put(curves_[static_cast<size_t>(i)]);
    // A damaged file is replaced with the curves held now, whether or not the damage let them be
    // read, and what could be read of the others.
    if (found == TFileRead::Damaged)
        for (Entry& e : curves_)
            if (!stored.count(e.name)) put(e);
    // Only a whole file can be skipped: with every stored form equal to before, in the same order
    // and count, nothing is written and the step is still Stored, so Adopt takes on the file as it
    // is.
    const bool same = found == TFileRead::Whole &&
                      std::equal(stored.begin(), stored.end(), before.begin(), before.end(),
                                 [](const auto& a, const auto& b) { return a.second.form == b.second.form; });
    if (same) return TStoreStep::Stored;
    std::vector<std::pair<std::string, const TSlot*>> list;
    for (const auto& [key, c] : stored) list.emplace_back(c.name.toStdString(), c.owner->get());
    failure = WriteCurvesTo(defaultPath_, list);
    return failure.isEmpty() ? TStoreStep::Stored : TStoreStep::Failed;
}

bool TCurveDBWindow::SaveDefaultFile()
{
    if (defaultPath_.isEmpty()) return false;
    // Set once the user agreed to replace a damaged file. The question is asked with the lock let
    // go: no box may wait on the user while other stores (this program's profile's too) wait on
    // the lock.
    bool replaceDamaged = false;
    // Each round computes Changes anew and calls StoreLocked; only AskFirst loops, once the user
    // has agreed.
    for (;;) {
        const TChanges changes = Changes();
        std::vector<Entry> read;
        TStoredCurves stored;
        QString failure;
        switch (StoreLocked(changes, replaceDamaged, read, stored, failure)) {
        case TStoreStep::Failed:
            // Nothing is lost when there was nothing to store.
            if (!changes.Empty() && !storeFailureTold_) {
                ShowError(failure + kChangesKept, this);
                // The failure is told once until a store succeeds.
                storeFailureTold_ = true;
            }
            return false;
        case TStoreStep::AskFirst:
            if (MessageDlg(look_.unreadableHead + defaultPath_ + look_.unreadableTail, MsgType::Confirmation, mbYesNo,
                           this) != mrYes)
                return false;
            replaceDamaged = true;
            continue;
        // After a store the held curves become the stored set, which may include curves that
        // another store put into the file.
        case TStoreStep::Stored: Adopt(stored); break;
        case TStoreStep::Nothing: break;
        }
        // Any success, Nothing included, lets the next failure be told again.
        storeFailureTold_ = false;
        return true;
    }
}

void TCurveDBWindow::Adopt(TStoredCurves& stored)
{
    // The current curve is remembered by name and by index before curves_ is replaced.
    const QString currentName = current_ >= 0 ? curves_[static_cast<size_t>(current_)].name : QString();
    const int currentAt = current_;
    std::vector<Entry> next;
    next.reserve(stored.size());
    // The snapshot becomes exactly the stored set.
    fileCurves_.clear();
    for (auto& [key, c] : stored) {
        // A curve held here that is what was stored keeps its object.
        std::unique_ptr<TSlot>* owner = c.owner;
        const int held = IndexOf(c.name);
        if (held >= 0) {
            Entry& e = curves_[static_cast<size_t>(held)];
            // A held curve whose form matches the stored one keeps its own object.
            if (e.curve && FormOf(e.name, *e.curve) == c.form) owner = &e.curve;
        }
        // Otherwise the object comes from wherever the stored entry points: the record read from
        // the file or the entry in curves_.
        next.push_back({c.name, std::move(*owner)});
        fileCurves_.emplace(c.name, c.form);
    }
    curves_ = std::move(next);
    const int found = currentAt >= 0 ? IndexOf(currentName) : -1;
    // The current curve is found again by name; otherwise the old index is clamped into the new
    // list, so index 5 in a list of 3 becomes 2, and an empty list gives -1.
    current_ = found >= 0 ? found : Count() ? std::clamp(currentAt, 0, Count() - 1) : -1;
    FillCombo();
    Refresh();
}

void TCurveDBWindow::MIMergeClick()
{
    QString path = PromptOpenFile(this, QStringLiteral("Merge"), QString(), look_.filter);
    // A cancelled prompt gives an empty path and nothing is merged.
    if (!path.isEmpty()) LoadFromFile(path);
}

QString TCurveDBWindow::PromptStorePath()
{
    return PromptSaveFileWithExtension(this, QStringLiteral("Store"), QString(), look_.filter, look_.defaultExtension);
}

void TCurveDBWindow::MIStoreClick()
{
    QString path = PromptStorePath();
    // Every curve held is written, and the default file's snapshot is left as it is.
    if (!path.isEmpty()) SaveCurves(path, true);
}

void TCurveDBWindow::ImportASCII()
{
    // Without an import dialog nothing happens.
    if (!import_) return;
    lmvn_data record;
    // From here on, every path frees the record with lmvn_free.
    lmvn_init(&record, 1);
    record.name = look_.importRecordName;
    QColor colour = Qt::blue;
    if (!import_->InitImportRequest(1, &record, &colour, profile_, "Lumivane.ASCII.Import")) {
        ShowError(QStringLiteral("Unable to initialize Lumivane ASCII import request."), this);
        lmvn_free(&record, 1);
        return;
    }
    // A cancelled import or a record without samples adds nothing.
    if (import_->exec() == QDialog::Accepted && record.n_samples > 0) {
        QString name;
        if (record.comment && *record.comment) {
            // Names were read into 256 characters by the program's older versions.
            name = QString::fromUtf8(record.comment).left(256);
        } else {
            // Without a comment the name is Import followed by ImportCounter, which then rises by
            // one.
            name = QStringLiteral("Import") + QString::number(ImportCounter++);
        }
        int n = record.n_samples;
        std::vector<double> x(n), y(n);
        // Wavelength records are read back to front, so when their wavelengths ascend the
        // frequency x values handed to AddImported ascend as well.
        bool reverse = record.x_type == LMVN_DOMAIN_WAVELENGTH;
        for (int i = 0; i < n; ++i) {
            int k = reverse ? n - 1 - i : i;
            // x is always taken in the frequency domain, y as the record holds it.
            x[i] = lmvn_getx(&record, LMVN_DOMAIN_FREQUENCY, k);
            y[i] = lmvn_gety(&record, k);
        }
        AddImported(name, std::move(x), std::move(y));
        Refresh();
    }
    // The request is ended after an accept and after a cancel alike.
    import_->DoneImportRequest();
    lmvn_free(&record, 1);
}

// ---------------------------------------------------------------------------------------------
// Settings

void TCurveDBWindow::LoadSettings(TIniFile* profile)
{
    if (!profile) return;
    // The profile is kept for the import request.
    profile_ = profile;
    const char* section = look_.section;
    // A stored -1 or a missing key means the position or size was never stored.
    int state = stored_.ReadInteger(*profile, section, "WindowState", 0);
    int left = stored_.ReadInteger(*profile, section, "Left", -1);
    int top = stored_.ReadInteger(*profile, section, "Top", -1);
    int width = stored_.ReadInteger(*profile, section, "Width", -1);
    int height = stored_.ReadInteger(*profile, section, "Height", -1);
    // Left and Top are where the frame stands, as x() and y() give them on saving; Width and
    // Height are the inside. Without a stored place the window is placed as it is first shown.
    if (left >= 0 || top >= 0) {
        move(left >= 0 ? left : x(), top >= 0 ? top : y());
        place_.Given();
    }
    // A size that was not stored keeps the current one.
    resize(width >= 0 ? width : this->width(), height >= 0 ? height : this->height());
    // A state value other than 0, 1 or 2 leaves the window state unchanged.
    if (state == 1) setWindowState(Qt::WindowMinimized);
    else if (state == 2) setWindowState(Qt::WindowMaximized);
    else if (state == 0) setWindowState(Qt::WindowNoState);
    // The stored unit passes through SetUnits, which maps unknown codes to 3; without a stored
    // value the current unit stays.
    SetUnits(stored_.ReadInteger(*profile, section, "XUnits", units_));
    int current = stored_.ReadInteger(*profile, section, "Current", current_);
    // The stored Current applies only when that many curves are already held, so the curves are to
    // be loaded before the settings.
    if (current >= 0 && current < Count()) {
        current_ = current;
        FillCombo();
        Refresh();
    }
}

void TCurveDBWindow::SaveSettings(TIniFile* profile)
{
    if (!profile) return;
    const char* section = look_.section;
    // Maximized is tested first, so a window that is both is stored as 2.
    int state = isMaximized() ? 2 : isMinimized() ? 1 : 0;
    stored_.WriteInteger(*profile, section, "WindowState", state);
    // A window never shown and given no place stands nowhere yet.
    if (state != 2 && place_.Placed()) {
        // A maximized window writes no geometry, so the last normal geometry stored stays in the
        // profile.
        stored_.WriteInteger(*profile, section, "Left", x());
        stored_.WriteInteger(*profile, section, "Top", y());
        stored_.WriteInteger(*profile, section, "Width", width());
        stored_.WriteInteger(*profile, section, "Height", height());
    }
    // The unit and current index are written in every case.
    stored_.WriteInteger(*profile, section, "XUnits", units_);
    stored_.WriteInteger(*profile, section, "Current", current_);
}
