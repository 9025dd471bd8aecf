/*
 * Runs one import request: the user loads an ASCII spectrum file for each record the caller passes
 * in, previews the spectra on a chart, and hands them over with Done. InitImportRequest sets up
 * the per-record formats and builds one chart series and one list row per record. It also restores
 * window geometry, units and normalization from the profile. DoneImportRequest, reached from
 * done() and the destructor, writes those settings back and drops the series. A load runs
 * LoadSpectrum, then lmvn_import_ascii, sorting, ShowLoadedSpectrum and DrawSpectrum, which
 * resamples the record into its series through AddPreviewPoint. Row i of the list, entries_[i] and
 * Records_[i] always refer to the same record.
 */
#include "ImportASCII.h"

#include "Chart.h"
#include "ChartCommands.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "lmvn.h"
#include "Presentation.h"
#include "SpImpFormats.h"

#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

// When this is left unset, the Help button does nothing.
std::function<void(int)> TImportASCII::ShowHelpTopic;

namespace {

// Passed as void* through lmvn_resample so that the static AddPreviewPoint can reach the series
// and scale factors. xFactor converts the axis to the shown unit, and yScale applies
// normalization.
struct PreviewContext {
    TChartSeries* series;
    double xFactor;
    double yScale;
};

// The dialog title is made in a buffer of 100 characters.
QString LoadTitle(const char* name)
{
    // snprintf cuts the title to 99 characters plus the terminator. A null name gives "Load
    // Spectrum" with two spaces.
    char buf[100];
    std::snprintf(buf, sizeof buf, "Load %s Spectrum", name ? name : "");
    return QString::fromUtf8(buf);
}

}  // namespace

TImportASCII::TImportASCII(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("ASCII file import"));
    setMinimumSize(423, 336);
    setSizeGripEnabled(true);

    SpectraChart = new TChart(this);
    SpectraChart->SetTitleVisible(false);
    SpectraChart->SetLegendVisible(false);
    SpectraChart->RightAxis()->SetVisible(false);
    SpectraChart->LeftAxis()->SetTitle(QStringLiteral("S (a.u.)"));
    SpectraChart->LeftAxis()->SetLabelFormat("#,###0.###");
    SpectraChart->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* listLab = new QLabel(QStringLiteral("Spectra :"), this);
    SpectraLB = new QListWidget(this);
    SpectraLB->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LoadButton = new QPushButton(QStringLiteral("&Load..."), this);
    ClearButton = new QPushButton(QStringLiteral("&Clear"), this);
    FormatButton = new QPushButton(QStringLiteral("&Format..."), this);
    DoneButton = new QPushButton(QStringLiteral("&Done"), this);
    CloseButton = new QPushButton(QStringLiteral("C&lose"), this);
    HelpBtn = new QPushButton(QStringLiteral("&Help"), this);
    // Enter in the dialog triggers Done, which accepts.
    DoneButton->setDefault(true);
    FileInfoLab = new QLabel(QStringLiteral("No file loaded."), this);
    FileInfoLab->setMinimumWidth(10);
    // The Ignored horizontal policy keeps a long path from widening the dialog. UpdateFileInfo
    // elides the text to the label's width instead.
    FileInfoLab->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* side = new QVBoxLayout;
    side->addWidget(listLab);
    side->addWidget(SpectraLB, 1);
    for (QPushButton* b : {LoadButton, ClearButton, FormatButton, DoneButton, CloseButton, HelpBtn}) side->addWidget(b);
    auto* top = new QHBoxLayout;
    top->addWidget(SpectraChart, 1);
    top->addLayout(side);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top, 1);
    all->addWidget(FileInfoLab);
    resize(640, 420);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->addAction(QStringLiteral("Zoom &In"), this, [this] { ZoomIn(SpectraChart); });
    PopupMenu1->addAction(QStringLiteral("Zoom &Out"), this, [this] { ZoomOut(SpectraChart); });
    PopupMenu1->addAction(QStringLiteral("Zoom &Limits"), this, [this] { ZoomLimits(SpectraChart); });
    PopupMenu1->addSeparator();
    // Slots 0 to 3 of unitItems_ match the SpecUnits_ values used by SetUnits, DrawSpectrum and
    // PopupMenu1Popup.
    unitItems_[0] = PopupMenu1->addAction(QStringLiteral("&THz"), this, &TImportASCII::THz1Click);
    unitItems_[1] = PopupMenu1->addAction(QStringLiteral("&cm-1"), this, &TImportASCII::cm11Click);
    unitItems_[2] = PopupMenu1->addAction(QStringLiteral("&nm"), this, &TImportASCII::nm1Click);
    unitItems_[3] = PopupMenu1->addAction(QString::fromUtf8("\xC2\xB5"), this, &TImportASCII::Mkm1Click);
    PopupMenu1->addSeparator();
    normalizationItem_ = PopupMenu1->addAction(QStringLiteral("No&rmalization"), this, &TImportASCII::Normalization1Click);
    for (QAction* a : unitItems_) a->setCheckable(true);
    normalizationItem_->setCheckable(true);
    connect(SpectraChart, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The check marks are set just before exec, so they show the current units and
        // normalization.
        PopupMenu1Popup();
        PopupMenu1->exec(SpectraChart->mapToGlobal(pos));
    });

    connect(SpectraLB, &QListWidget::itemSelectionChanged, this, &TImportASCII::SpectraLBClick);
    // A change of the focused row alone, with the selection unchanged, still changes the chart
    // title and the file info.
    connect(SpectraLB, &QListWidget::currentRowChanged, this, [this](int) { RefreshView(); });
    // A double-click loads every selected row, not only the clicked one, because LoadButtonClick
    // works on the selection.
    connect(SpectraLB, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { LoadButtonClick(); });
    connect(LoadButton, &QPushButton::clicked, this, &TImportASCII::LoadButtonClick);
    connect(ClearButton, &QPushButton::clicked, this, &TImportASCII::ClearButtonClick);
    connect(FormatButton, &QPushButton::clicked, this, &TImportASCII::FormatButtonClick);
    // accept() ends in the done() override, which closes the request.
    connect(DoneButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(HelpBtn, &QPushButton::clicked, this, [] {
        if (ShowHelpTopic) ShowHelpTopic(17);
    });

    // With no rows yet, UpdateButtons disables Load, Format, Clear and Done.
    Formats_ = new KSpImpFormats(this);
    UpdateButtons();
}

TImportASCII::~TImportASCII()
{
    // After done() has run, Profile_ is null and entries_ is empty, so this only flushes the
    // formats again.
    DoneImportRequest();
    // Deleting a QObject child detaches it from its parent, so the dialog does not delete it a
    // second time.
    delete Formats_;
}

const KSpecListObject* TImportASCII::Entry(int i) const
{
    // Also rejects -1, which QListWidget::currentRow returns when there is no current row.
    if (i < 0 || i >= static_cast<int>(entries_.size())) return nullptr;
    return &entries_[static_cast<size_t>(i)];
}

bool TImportASCII::Loaded(int i) const
{
    const KSpecListObject* e = Entry(i);
    // A record counts as loaded exactly while its entry holds a file name; ClearSpectrum empties
    // the name.
    return e && !e->FileName.isEmpty();
}

int TImportASCII::FocusedIndex() const
{
    const int row = SpectraLB->currentRow();
    return Entry(row) ? row : -1;
}

bool TImportASCII::InitImportRequest(int count, lmvn_data* records, const QColor* colours, TIniFile* profile,
                                     const std::string& requestName)
{
    // records and colours must each hold at least count elements. On failure the previous
    // request's entries stay in place.
    if (!Formats_ || !records || !colours || count <= 0) return false;
    if (!Formats_->SetupFormats(count, records, profile, requestName + ".Formats", LMVN_DEFAULT_IMPORT_FORMAT)) return false;
    // Whatever a previous request left behind goes first.
    for (KSpecListObject& e : entries_) SpectraChart->RemoveSeries(e.Series);
    entries_.clear();

    Profile_ = profile;
    RequestName_ = requestName;
    RecordCount_ = count;
    Records_ = records;

    // Each key defaults to -1, so a missing key keeps the current value. For example, only
    // Left=100 stored gives move(100, y()).
    if (Profile_ && !RequestName_.empty()) {
        const std::string sec = RequestName_ + ".Window";
        const int left = stored_.ReadInteger(*Profile_, sec, "Left", -1);
        const int top = stored_.ReadInteger(*Profile_, sec, "Top", -1);
        const int width = stored_.ReadInteger(*Profile_, sec, "Width", -1);
        const int height = stored_.ReadInteger(*Profile_, sec, "Height", -1);
        // Left and Top are where the window's frame stands, as x() and y() report them when the
        // request ends; Width and Height are the inside. Placing the inside at Left and Top would
        // move the window by its frame on every request.
        if (left >= 0 || top >= 0) {
            move(left >= 0 ? left : x(), top >= 0 ? top : y());
            place_.Given();
        }
        if (width >= 0 || height >= 0) resize(width >= 0 ? width : this->width(), height >= 0 ? height : this->height());
        if (stored_.ReadBool(*Profile_, sec, "Maximized", false)) setWindowState(windowState() | Qt::WindowMaximized);
        Normalization_ = stored_.ReadBool(*Profile_, sec, "Normalization", Normalization_);
        const int unit = stored_.ReadInteger(*Profile_, sec, "SpecUnits", SpecUnits_);
        // Units outside 0..3 keep the current SpecUnits_. entries_ is empty at this point, so
        // SetUnits only stores the value; showEvent sets the axis title later.
        SetUnits(unit >= 0 && unit <= 3 ? unit : SpecUnits_);
    }

    // Signals stay blocked while the rows are rebuilt, so the selection handlers do not fire once
    // per row. UpdateButtons and RefreshView run once at the end instead.
    SpectraLB->blockSignals(true);
    SpectraLB->clear();
    entries_.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        KSpecListObject& e = entries_[static_cast<size_t>(i)];
        e.Series = SpectraChart->AddSeries(TSeriesKind::FastLine, colours[i], TAxisSide::Left);
        // Series start inactive. RefreshView activates only rows that are both selected and
        // loaded.
        e.Series->SetActive(false);
        e.Series->SetTitle(QString::fromUtf8(records[i].name ? records[i].name : ""));
        SpectraLB->addItem(QString::fromUtf8(records[i].name ? records[i].name : ""));
    }
    SpectraLB->setCurrentRow(0);
    // count > 0 was checked above, so row 0 exists.
    SpectraLB->item(0)->setSelected(true);
    SpectraLB->blockSignals(false);
    SpectraLB->setFocus();
    UpdateButtons();
    RefreshView();
    return true;
}

void TImportASCII::DoneImportRequest()
{
    if (Formats_) Formats_->FlushFormats();
    for (KSpecListObject& e : entries_) SpectraChart->RemoveSeries(e.Series);
    entries_.clear();
    SpectraLB->blockSignals(true);
    SpectraLB->clear();
    SpectraLB->blockSignals(false);
    if (Profile_ && !RequestName_.empty()) {
        const std::string sec = RequestName_ + ".Window";
        TIniFile::Batch batch(*Profile_);
        const bool maximized = isMaximized();
        stored_.WriteBool(*Profile_, sec, "Maximized", maximized);
        // Geometry is saved only for a normal window, so the next request restores the normal
        // size, and the Maximized flag brings the maximized state back.
        if (!maximized) {
            stored_.WriteInteger(*Profile_, sec, "Left", x());
            stored_.WriteInteger(*Profile_, sec, "Top", y());
            stored_.WriteInteger(*Profile_, sec, "Width", width());
            stored_.WriteInteger(*Profile_, sec, "Height", height());
        }
        stored_.WriteBool(*Profile_, sec, "Normalization", Normalization_);
        stored_.WriteInteger(*Profile_, sec, "SpecUnits", SpecUnits_);
        Profile_->UpdateFile();
    }
    // With Records_ null and RecordCount_ 0, LoadSpectrum and DrawSpectrum refuse to work until
    // the next InitImportRequest.
    Profile_ = nullptr;
    RequestName_.clear();
    RecordCount_ = 0;
    Records_ = nullptr;
}

void TImportASCII::done(int r)
{
    QDialog::done(r);
    DoneImportRequest();
    // entries_ is now empty, so the chart title is hidden and the file info label goes blank.
    RefreshView();
}

namespace {

// The row the data of a file end at, when rows after it would have been read as data.
QString DataEndText(const lmvn_import_fault& fault)
{
    // For example, rows_after 1 gives "the row after it was not read.", and rows_after 3 gives
    // "the 3 rows after it were not read."
    const QString after = fault.rows_after == 1 ? QStringLiteral("the row after it was not read.")
                                                : QStringLiteral("the %1 rows after it were not read.").arg(fault.rows_after);
    return QStringLiteral("Data end at row %1: ").arg(fault.end_row) + after;
}

QString AxisName(int xType)
{
    return xType == LMVN_DOMAIN_WAVELENGTH ? QStringLiteral("wavelength") : QStringLiteral("frequency");
}

QString ColumnsText(int n)
{
    // For example, 1 gives "1 column" and 4 gives "4 columns".
    return n == 1 ? QStringLiteral("1 column") : QStringLiteral("%1 columns").arg(n);
}

// What a file that was read says against itself: rows that change their number of columns, an
// axis that repeats or turns back, rows after the end of the data.
// Each such file reads, but not as its writer meant; the user hears of it before "Done" hands the
// spectrum over.
QStringList WarningTexts(const lmvn_import_fault& fault, int xType)
{
    QStringList lines;
    if (fault.columns_row > 0)
        lines << QStringLiteral("Row %1 holds %2 where the rows before it hold %3.")
                     .arg(fault.columns_row)
                     .arg(ColumnsText(fault.columns_there))
                     .arg(fault.columns);
    // The prefix is always built, but it is used only for the three axis faults listed below.
    const QString axis = QStringLiteral("Row %1: the ").arg(fault.axis_row) + AxisName(xType);
    switch (fault.axis_fault) {
    case LMVN_AXIS_REPEATS:
        lines << axis + QStringLiteral(" is the same as in the row before it.");
        break;
    case LMVN_AXIS_FALLS:
        lines << axis + QStringLiteral(" falls where the rows before it rise.");
        break;
    case LMVN_AXIS_RISES:
        lines << axis + QStringLiteral(" rises where the rows before it fall.");
        break;
    default:
        break;
    }
    if (fault.rows_after > 0) lines << DataEndText(fault);
    return lines;
}

// Why a file gave no spectrum: the row that holds a number no spectrum can have and what is wrong
// with it, or what is wrong with the whole file; empty when the file only does not fit the format.
QString ReasonText(const lmvn_import_fault& fault, int xType)
{
    const QString axis = QStringLiteral("the ") + AxisName(xType);
    QString what;
    // Whole-file reasons and the decimal comma return a finished sentence. The remaining cases get
    // a "Row N: " prefix; for example, a non-positive wavelength in row 12 reads "Row 12: the
    // wavelength is not positive."
    switch (fault.reason) {
    case LMVN_FAULT_NOT_TEXT:
        return QStringLiteral("The file is not text.");
    case LMVN_FAULT_NO_DATA:
        return fault.rows_after > 0 ? DataEndText(fault) : QStringLiteral("The file holds no data rows.");
    case LMVN_FAULT_X_NOT_FINITE:
        what = axis + QStringLiteral(" is not a finite number.");
        break;
    case LMVN_FAULT_X_NOT_POSITIVE:
        what = axis + QStringLiteral(" is not positive.");
        break;
    case LMVN_FAULT_X_OUT_OF_RANGE:
        what = axis + QStringLiteral(" lies outside what the processing can take (%1 ... %2 %3).")
                          .arg(LMVN_IMPORT_AXIS_MIN)
                          .arg(LMVN_IMPORT_AXIS_MAX)
                          .arg(xType == LMVN_DOMAIN_WAVELENGTH ? QStringLiteral("m") : QStringLiteral("Hz"));
        break;
    case LMVN_FAULT_Y_NOT_FINITE:
        what = QStringLiteral("the intensity is not a finite number.");
        break;
    case LMVN_FAULT_Y_OUT_OF_RANGE:
        what = QStringLiteral("the intensity lies outside what the processing can take (%1 ... %2).")
                   .arg(-LMVN_IMPORT_Y_MAX)
                   .arg(LMVN_IMPORT_Y_MAX);
        break;
    case LMVN_FAULT_DECIMAL_COMMA:
        // The file most often comes from a program set to a language that writes decimal commas.
        return QStringLiteral("Row %1, column %2 writes a number with a decimal comma, which is not read as one: "
                              "numbers must be written with a decimal point.")
            .arg(fault.row)
            .arg(fault.column);
    default:
        return {};
    }
    return QStringLiteral("Row %1: ").arg(fault.row) + what;
}

// The lines that follow "File does not match format specificaton." for a file that gave no
// spectrum: why, when the file says.
QStringList FaultTexts(const lmvn_import_fault& fault, int xType)
{
    const QString why = ReasonText(fault, xType);
    // An empty reason gives an empty list, so the mismatch message then stands alone.
    return why.isEmpty() ? QStringList() : QStringList{why};
}

}  // namespace

bool TImportASCII::LoadSpectrum(int i)
{
    // Returns false on a cancelled file dialog, an open failure, a missing format, a failed
    // import, or contents that are still not ascending after sorting. LoadSelected stops at the
    // first false.
    if (i < 0 || i >= RecordCount_ || !Records_) return false;
    lmvn_data* rec = &Records_[i];
    const QString name = QString::fromUtf8(rec->name ? rec->name : "");
    const QString file = PromptOpenFile(this, LoadTitle(rec->name), QString(),
                                        QStringLiteral("ASCII Files (*.txt *.dat *.TXT *.DAT);;All files (*)"));
    if (file.isEmpty()) return false;

    // encodeName converts the path to the platform's 8-bit file name encoding before fopen.
    std::FILE* f = std::fopen(QFile::encodeName(file).constData(), "r");
    if (!f) {
        // The system's reason tells a missing file from one the user may not read.
        ShowError(QStringLiteral("Unable to open:\n  ") + file + "\n  " + QString::fromLocal8Bit(std::strerror(errno)),
                  this);
        return false;
    }
    lmvn_ascii_import_format* format = Formats_->GetImportFormat(i);
    if (!format) {
        std::fclose(f);
        ShowError(QStringLiteral("Format for ") + name + QStringLiteral(" does not exist."), this);
        return false;
    }
    // A result of 0 or less is an error code for ShowLoadError. fault_ is filled for both errors
    // and warnings.
    const int n = lmvn_import_ascii(f, format, rec, &fault_);
    std::fclose(f);
    // chosenFile_ is set before the result is checked, so error messages can name the file and
    // ShowLoadedSpectrum can store it.
    chosenFile_ = file;
    if (n <= 0) {
        ShowLoadError(n, i);
        return false;
    }
    if (!lmvn_isascending(rec)) {
        // Duplicates are merged only when sorting succeeded. The ascending check below decides the
        // outcome either way.
        if (lmvn_sort(rec, 1)) lmvn_merge_duplicates(rec);
    }
    if (lmvn_isascending(rec)) {
        if (!ShowLoadedSpectrum(i)) return false;
        // The spectrum is what the data block holds, but a stray row may have cut it short, or
        // the file may not be laid out as the format says.
        const QStringList warnings = WarningTexts(fault_, format->x_type);
        if (!warnings.isEmpty()) MessageDlg(warnings.join(QLatin1Char('\n')), MsgType::Warning, mbOK, this);
        return true;
    }
    ShowError(QStringLiteral("Invalid file contents."), this);
    // The rejected record's data is freed and its row no longer counts as loaded.
    ClearSpectrum(i);
    return false;
}

void TImportASCII::ShowLoadError(int code, int i)
{
    // The name stays empty when the index is out of range or the record has no name.
    const QString name = (Records_ && i >= 0 && i < RecordCount_ && Records_[i].name) ? QString::fromUtf8(Records_[i].name) : QString();
    QString text;
    switch (code) {
    case LMVN_IMPORT_IO_ERROR:
        text = QStringLiteral("I/O error reading:\n  ") + chosenFile_;
        break;
    case LMVN_IMPORT_BAD_ARGS:
        text = QStringLiteral("Invalid format specification for ") + name;
        break;
    case LMVN_IMPORT_NO_MEMORY:
        text = QStringLiteral("Not enough memory to load:\n ") + chosenFile_;
        break;
    case LMVN_IMPORT_MISMATCH:
        text = QStringLiteral("File does not match format specificaton.");
        {
            const lmvn_ascii_import_format* format = Formats_->GetImportFormat(i);
            // Without a format, the fault text uses the frequency wording.
            for (const QString& line : FaultTexts(fault_, format ? format->x_type : LMVN_DOMAIN_FREQUENCY))
                text += QLatin1Char('\n') + line;
        }
        break;
    default:
        text = QStringLiteral("Unknown import error.");
        break;
    }
    ShowError(text, this);
}

bool TImportASCII::ShowLoadedSpectrum(int i)
{
    if (i < 0 || i >= static_cast<int>(entries_.size()) || !entries_[static_cast<size_t>(i)].Series) return false;
    KSpecListObject& e = entries_[static_cast<size_t>(i)];
    // The file name is set before drawing, so Loaded(i) is already true when RefreshView runs.
    e.FileName = chosenFile_;
    e.Series->SetActive(false);
    DrawSpectrum(e.Series, i);
    RefreshView();
    return true;
}

void TImportASCII::ClearSpectrum(int i)
{
    if (i < 0 || i >= static_cast<int>(entries_.size())) return;
    KSpecListObject& e = entries_[static_cast<size_t>(i)];
    e.FileName.clear();
    if (e.Series) {
        e.Series->SetActive(false);
        e.Series->Clear();
    }
    // Frees the record's samples through lmvn_free with a count of one record.
    if (Records_ && i < RecordCount_) lmvn_free(&Records_[i], 1);
}

int TImportASCII::AddPreviewPoint(int, double x, double y, void* context)
{
    // The first argument, the point's index, is not used.
    auto* c = static_cast<PreviewContext*>(context);
    c->series->AddXY(x * c->xFactor, y * c->yScale);
    return 1;
}

bool TImportASCII::DrawSpectrum(TChartSeries* series, int i)
{
    if (!series || !Records_ || i < 0 || i >= RecordCount_) return false;
    const lmvn_data* rec = &Records_[i];
    series->Clear();
    int imin = 0, imax = 0;
    // The maximum is searched over every sample, from 0 to n_samples-1.
    if (!lmvn_minmax_index(rec, 0, rec->n_samples - 1, &imin, &imax)) return false;
    double ymax = lmvn_gety(rec, imax);
    // A peak that is practically zero is treated as 1, so normalization never divides by it.
    if (std::fabs(ymax) < 1e-100) ymax = 1;
    // With normalization on, the peak is scaled to 1. For example, a peak of 250 gives yScale
    // 0.004.
    PreviewContext ctx{series, 1.0, Normalization_ ? 1.0 / ymax : 1.0};
    int domain = LMVN_DOMAIN_WAVELENGTH;
    // Units 0 and 1 plot against frequency and index LMVN_UNIT_INVERSE_SCALE directly by
    // SpecUnits_. Unit 2 uses nanometres, and any other value uses micrometres, both against
    // wavelength.
    switch (SpecUnits_) {
    case 0:
    case 1:
        domain = LMVN_DOMAIN_FREQUENCY;
        ctx.xFactor = LMVN_UNIT_INVERSE_SCALE[SpecUnits_];
        break;
    case 2:
        ctx.xFactor = LMVN_UNIT_INVERSE_SCALE[LMVN_UNIT_NM];
        break;
    default:
        ctx.xFactor = LMVN_UNIT_INVERSE_SCALE[LMVN_UNIT_MICROMETRE];
        break;
    }
    double lo = 0, hi = 0;
    if (!lmvn_xrange(rec, domain, &lo, &hi)) return false;
    const int n = rec->n_samples;
    series->Reserve(static_cast<size_t>(n));
    // The n points start at lo with a step of (hi-lo)/n. For example, with lo 0, hi 8 and n 4 they
    // fall at 0, 2, 4 and 6.
    return lmvn_resample(rec, domain, lo, (hi - lo) / n, n, LMVN_INTERP_LINEAR, &TImportASCII::AddPreviewPoint, &ctx) != 0;
}

// Redraws every loaded series in the new unit or scale and retitles the bottom axis. UndoZoom
// drops a zoom range that was expressed in the old unit. Normalization1Click also calls this to
// redraw.
void TImportASCII::SetUnits(int unit)
{
    SpecUnits_ = unit;
    // With no entries, only the value is stored and the axis title keeps its old text.
    if (entries_.empty()) return;
    for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
        KSpecListObject& e = entries_[static_cast<size_t>(i)];
        e.Series->SetActive(false);
        if (!e.FileName.isEmpty()) DrawSpectrum(e.Series, i);
    }
    SpectraChart->BottomAxis()->SetTitle(QString::fromUtf8(SpecAxisName(unit)) + QStringLiteral(" (") +
                                         QString::fromUtf8(SpecUnitName(unit)) + QStringLiteral(")"));
    SpectraChart->UndoZoom();
    RefreshView();
}

void TImportASCII::RefreshView()
{
    for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
        QListWidgetItem* item = SpectraLB->item(i);
        // Each series is shown only while its row is selected and its record is loaded.
        entries_[static_cast<size_t>(i)].Series->SetActive(item && item->isSelected() && Loaded(i));
    }
    const int f = FocusedIndex();
    if (f >= 0 && Loaded(f) && Records_) {
        QString comment = QString::fromUtf8(Records_[f].comment ? Records_[f].comment : "");
        // Only the first line of the record's comment becomes the chart title.
        comment = comment.section('\n', 0, 0);
        SpectraChart->SetTitleLines({comment});
        SpectraChart->SetTitleVisible(true);
    } else {
        SpectraChart->SetTitleVisible(false);
        SpectraChart->SetTitleLines({});
    }
    SpectraChart->Refresh();
    UpdateFileInfo();
}

QString TImportASCII::TimeText(std::time_t t)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm {};
    // An empty string is returned when the time cannot be converted to local time.
    if (!localtime_r(&t, &tm)) return QString();
    char buf[64];
    // The %7 and %12 keep the table indices in range. %3d pads the day to three characters, so day
    // 5 is printed with two leading spaces.
    std::snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[tm.tm_wday % 7], months[tm.tm_mon % 12],
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 1900 + tm.tm_year);
    return QString::fromLatin1(buf);
}

// Keeps the first three characters and removes, from index 3 on, enough characters to cover the
// overflow plus three more, then inserts "...". For example, an excess of 20 with 7-pixel
// characters takes k=3, so 6 characters are removed. Text that fits, or that is at most 3
// characters long, is returned unchanged.
QString TImportASCII::ElideFileInfo(const QString& text, int width, const std::function<int(const QString&)>& textWidth)
{
    int excess = textWidth(text) - width;
    if (excess <= 0 || text.size() <= 3) return text;
    int k = 0;
    for (int c = 3; c < text.size() && excess > 0; ++c) {
        excess -= textWidth(text.mid(c, 1));
        ++k;
    }
    QString out = text;
    out.remove(3, std::min<qsizetype>(k + 3, out.size() - 3));
    out.insert(3, QStringLiteral("..."));
    return out;
}

void TImportASCII::UpdateFileInfo()
{
    const int f = FocusedIndex();
    QString text;
    if (f >= 0) {
        if (!Loaded(f)) {
            text = QStringLiteral("No file loaded");
        } else {
            text = entries_[static_cast<size_t>(f)].FileName + QStringLiteral("  ") +
                   TimeText(Records_ ? Records_[f].time_stamp : 0) + QLatin1Char('\n');
            const QFontMetrics fm(FileInfoLab->font());
            text = ElideFileInfo(text, FileInfoLab->width(), [&fm](const QString& s) { return fm.horizontalAdvance(s); });
        }
    }
    FileInfoLab->setText(text.trimmed());
    // fileInfoText_ keeps the untrimmed text. It is empty when no row is focused.
    fileInfoText_ = text;
}

bool TImportASCII::AnySelected() const
{
    for (int i = 0; i < SpectraLB->count(); ++i)
        if (SpectraLB->item(i)->isSelected()) return true;
    return false;
}

bool TImportASCII::AnyLoaded() const
{
    for (int i = 0; i < static_cast<int>(entries_.size()); ++i)
        if (Loaded(i)) return true;
    return false;
}

void TImportASCII::UpdateButtons()
{
    const bool selected = AnySelected();
    const bool loaded = AnyLoaded();
    LoadButton->setEnabled(selected);
    FormatButton->setEnabled(selected);
    // Clear needs a selection and a loaded record anywhere, not necessarily a selected one.
    // ClearSelected checks the selected rows itself.
    ClearButton->setEnabled(selected && loaded);
    DoneButton->setEnabled(loaded);
}

void TImportASCII::LoadSelected()
{
    for (int i = 0; i < SpectraLB->count(); ++i) {
        if (!SpectraLB->item(i)->isSelected()) continue;
        // A cancelled or failed load stops the remaining selected rows from loading.
        if (!LoadSpectrum(i)) break;
    }
}

void TImportASCII::ClearSelected()
{
    bool anyLoaded = false;
    for (int i = 0; i < SpectraLB->count(); ++i)
        if (SpectraLB->item(i)->isSelected() && Loaded(i)) anyLoaded = true;
    // The confirmation is asked only when at least one selected row is loaded.
    if (!anyLoaded) return;
    if (MessageDlg(QStringLiteral("Do you wish to clear selected spectrum(a) data?"), MsgType::Confirmation,
                   mbYes | mbCancel, this) != mrYes)
        return;
    for (int i = 0; i < SpectraLB->count(); ++i)
        if (SpectraLB->item(i)->isSelected()) ClearSpectrum(i);
    RefreshView();
}

void TImportASCII::AskFormats()
{
    for (int i = 0; i < SpectraLB->count(); ++i) {
        if (!SpectraLB->item(i)->isSelected()) continue;
        // Asking stops at the first answer other than 1.
        if (Formats_->AskUserFormat(i) != 1) break;
    }
}

void TImportASCII::SpectraLBClick()
{
    UpdateButtons();
    RefreshView();
}

void TImportASCII::LoadButtonClick()
{
    LoadSelected();
    UpdateButtons();
}

void TImportASCII::ClearButtonClick()
{
    ClearSelected();
    UpdateButtons();
}

void TImportASCII::Normalization1Click()
{
    Normalization_ = !Normalization_;
    // Redraws the loaded spectra with the new y scale.
    SetUnits(SpecUnits_);
}

void TImportASCII::PopupMenu1Popup()
{
    for (int k = 0; k < 4; ++k) unitItems_[k]->setChecked(k == SpecUnits_);
    normalizationItem_->setChecked(Normalization_);
}

void TImportASCII::showEvent(QShowEvent* e)
{
    // place_ sees the event before the base class shows the window.
    place_.Showing(*this, *e);
    QDialog::showEvent(e);
    // The axis title is set here, because the call in InitImportRequest ran before any entries
    // existed.
    SetUnits(SpecUnits_);
    UpdateButtons();
}

void TImportASCII::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    // A new label width changes how much of the path fits, so the file info is elided again.
    UpdateFileInfo();
}
