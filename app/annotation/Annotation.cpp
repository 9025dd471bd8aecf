/*
 * Rich-text annotation editor. It combines a text editor whose pastes and drops are rewritten
 * through the RTF codec, a toolbar and popup menu built from one set of actions, a ruler whose
 * markers mirror the current paragraph's indents, modeless find and replace dialogs, printing and
 * profile settings. Text goes in and out as RTF, either as a string or through a file descriptor.
 * RefreshControls copies the cursor's format into the controls while updating_ is set, and each
 * control handler returns early while that flag is set, so showing a format never applies it back.
 * loading_ keeps loading and clearing from raising Changed.
 */
#include "Annotation.h"

#include "Dialogs.h"
#include "IniFile.h"
#include "OutputFiles.h"
#include "RtfCodec.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextDocument>
#include <QTextList>
#include <QToolBar>
#include <QToolTip>
#include <QVBoxLayout>

#include <cerrno>
#include <cmath>
#include <memory>
#include <unistd.h>

TAnnotation* Annotation = nullptr;

namespace {

// Used as the object name, the profile section and the dock state's section.
const char* const kSection = "Annotation";
// Block indents are held in pixels and shown in points; for example 12 points is 16 pixels and 16
// pixels is 12 points.
constexpr double kPxPerPoint = 4.0 / 3.0;
// The size a raised or lowered run had before, while it is raised or lowered (0: none).
constexpr int kOriginalSizeProperty = QTextFormat::UserProperty + 2;
// An annotation larger than this is not an annotation; refuse it rather than exhaust memory.
constexpr size_t kMaxRtfBytes = 256u << 20;

// Rich text pasted or dropped from elsewhere, made up in a document of its own first. Its pictures
// come from the editor's own document (a copy within the editor) or from "data:" addresses in the
// pasted HTML; nothing is fetched from anywhere else.
class TPastedDocument : public QTextDocument {
public:
    // editor_ is not owned; the pasted document lives only inside one insertFromMimeData call, so
    // the editor's document outlives it.
    explicit TPastedDocument(const QTextDocument* editor) : editor_(editor) {}

protected:
    QVariant loadResource(int type, const QUrl& name) override
    {
        // Only pictures are resolved; style sheets and any other resource come back empty.
        if (type != QTextDocument::ImageResource) return {};
        // A picture already in the editor's document, for example one copied within the editor, is
        // reused under its own name.
        QVariant own = editor_->resource(type, name);
        if (own.isValid()) return own;
        if (name.scheme() == QLatin1String("data")) {
            // data:[<type>][;base64],<bytes>
            const QByteArray whole = name.toString(QUrl::FullyEncoded).toLatin1();
            // The bytes start after the first comma; without one the address cannot be read and
            // nothing is returned.
            const qsizetype comma = whole.indexOf(',');
            if (comma < 0) return {};
            // Offset 5 skips the "data:" scheme and its colon, so head holds the media type and
            // parameters; for "data:image/png;base64,<bytes>" it is "image/png;base64".
            const QByteArray head = whole.mid(5, comma - 5);
            QByteArray bytes = QByteArray::fromPercentEncoding(whole.mid(comma + 1));
            // Without ";base64" the percent-decoded bytes are taken as the image data themselves.
            if (head.endsWith(";base64")) bytes = QByteArray::fromBase64(bytes);
            QImage image = QImage::fromData(bytes);
            if (!image.isNull()) return image;
        }
        // Any other scheme, or data that does not decode as an image, leaves the picture empty:
        // nothing is fetched.
        return {};
    }

private:
    const QTextDocument* editor_;
};

class TAnnotationEdit : public QTextEdit {
public:
    using QTextEdit::QTextEdit;
    using QAbstractScrollArea::setViewportMargins;

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override
    {
        // Accepting images here is what lets insertFromMimeData see a bare picture from the
        // clipboard.
        return source->hasImage() || QTextEdit::canInsertFromMimeData(source);
    }

    // The editor takes only what a project keeps of it: rich text goes through the annotation's
    // own RTF writer and reader before it is inserted, so tables arrive as their cells' text,
    // links as their text, and pictures as pictures that are saved with the project.
    void insertFromMimeData(const QMimeData* source) override
    {
        // Rich text counts only while the editor accepts it; plain text without a picture goes to
        // the base class unchanged.
        const bool rich = acceptRichText() && (source->hasHtml() || source->hasFormat("application/x-qrichtext"));
        if (!rich && !source->hasImage()) {
            QTextEdit::insertFromMimeData(source);
            return;
        }
        TPastedDocument pasted(document());
        pasted.setDefaultFont(document()->defaultFont());
        if (rich) {
            // Qt's own rich-text format is preferred when present; the HTML is used otherwise.
            const QByteArray qrich = source->data("application/x-qrichtext");
            pasted.setHtml(qrich.isEmpty() ? source->html() : QString::fromUtf8(qrich));
        } else {
            // A format that is not an image leaves the clipboard content unused and nothing is
            // inserted.
            const QImage image = qvariant_cast<QImage>(source->imageData());
            if (image.isNull()) return;
            // The counter belongs to the editor, so each pasted picture gets a name of its own,
            // such as "morva-pasted-1.png", then "morva-pasted-2.png", and a later paste never
            // replaces an earlier picture's resource.
            const QString name = QStringLiteral("morva-pasted-%1.png").arg(++pastedPictures_);
            pasted.addResource(QTextDocument::ImageResource, QUrl(name), image);
            QTextImageFormat f;
            f.setName(name);
            f.setWidth(image.width());
            f.setHeight(image.height());
            QTextCursor(&pasted).insertImage(f);
        }
        QTextDocument kept;
        kept.setDefaultFont(document()->defaultFont());
        // Writing to RTF and reading it back keeps only what the annotation's RTF carries, which
        // is what a project stores.
        Rtf::Read(Rtf::Write(pasted), kept);
        // The pictures now belong to the editor's document.
        for (QTextBlock b = kept.begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat()) {
                    // A fragment carries a picture's name only, and kept is destroyed at the end
                    // of this call, so the picture data is registered in the editor's document
                    // under the same name.
                    const QUrl name(it.fragment().charFormat().toImageFormat().name());
                    document()->addResource(QTextDocument::ImageResource, name,
                                            kept.resource(QTextDocument::ImageResource, name));
                }
        textCursor().insertFragment(QTextDocumentFragment(&kept));
        ensureCursorVisible();
    }

private:
    // Counts pastes of bare pictures; it only ever grows.
    int pastedPictures_ = 0;
};

// The editor's font dialog: face, style, size and effects as Qt's font dialog offers them, plus
// the text colour from the sixteen basic colours, as a Windows font dialog offers it.
class TFontDialog : public QDialog {
public:
    // The Qt font dialog is embedded as a plain widget without buttons, so this dialog's own OK
    // and Cancel close both the font and the colour choice together.
    TFontDialog(const QFont& font, const QColor& colour, QWidget* parent) : QDialog(parent)
    {
        setWindowTitle("Font");
        fonts_ = new QFontDialog(this);
        fonts_->setWindowFlags(Qt::Widget);
        fonts_->setOption(QFontDialog::NoButtons);
        fonts_->setCurrentFont(font);
        colours_ = new QComboBox(this);
        static const std::pair<const char*, QRgb> basic[] = {
            {"Black", 0x000000}, {"Maroon", 0x800000}, {"Green", 0x008000}, {"Olive", 0x808000},
            {"Navy", 0x000080},  {"Purple", 0x800080}, {"Teal", 0x008080},  {"Gray", 0x808080},
            {"Silver", 0xC0C0C0}, {"Red", 0xFF0000},   {"Lime", 0x00FF00},  {"Yellow", 0xFFFF00},
            {"Blue", 0x0000FF},  {"Fuchsia", 0xFF00FF}, {"Aqua", 0x00FFFF}, {"White", 0xFFFFFF}};
        for (const auto& b : basic) {
            QPixmap swatch(12, 12);
            swatch.fill(QColor(b.second));
            colours_->addItem(QIcon(swatch), b.first, QColor(b.second));
        }
        // rgb() drops alpha, so a translucent basic colour still finds its entry; an invalid
        // colour selects Black.
        int at = colours_->findData(colour.isValid() ? QColor(colour.rgb()) : QColor(Qt::black));
        // A colour outside the sixteen is kept as a "Custom" entry at the end, so accepting the
        // dialog does not change it.
        if (at < 0) {
            QPixmap swatch(12, 12);
            swatch.fill(colour);
            colours_->addItem(QIcon(swatch), "Custom", colour);
            at = colours_->count() - 1;
        }
        colours_->setCurrentIndex(at);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel("&Color:", this));
        row->addWidget(colours_, 1);
        auto* lay = new QVBoxLayout(this);
        lay->addWidget(fonts_);
        lay->addLayout(row);
        lay->addWidget(buttons);
    }
    QFont font() const { return fonts_->currentFont(); }
    // Answers the colour stored with the chosen entry, the custom one included.
    QColor colour() const { return colours_->currentData().value<QColor>(); }

private:
    QFontDialog* fonts_;
    QComboBox* colours_;
};

// The hint may hold a tooltip and a status tip split by '|': "Print|Print annotation text" gives
// the tooltip "Print" and the status tip "Print annotation text"; without '|' both get the whole
// hint.
QAction* makeAction(QWidget* owner, const QString& caption, const QString& hint, const QKeySequence& key = {})
{
    auto* a = new QAction(caption, owner);
    QString h = hint.section('|', 0, 0);
    a->setToolTip(h);
    a->setStatusTip(hint.contains('|') ? hint.section('|', 1) : h);
    if (!key.isEmpty()) {
        a->setShortcut(key);
        // The shortcut works only while the focus is inside the owner, so these keys do not clash
        // with the same keys elsewhere in the main window.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
    // Added to the owner so the shortcut works even while the toolbar is hidden.
    owner->addAction(a);
    return a;
}

QIcon glyph(const QString& text, bool bold = false, bool italic = false, bool underline = false)
{
    // The icon is drawn once, in the palette's text colour at creation time, on a transparent 20
    // by 20 pixmap.
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    QFont f("Serif");
    f.setPixelSize(13);
    f.setBold(bold);
    f.setItalic(italic);
    f.setUnderline(underline);
    p.setFont(f);
    p.setPen(QApplication::palette().color(QPalette::WindowText));
    p.drawText(pm.rect(), Qt::AlignCenter, text);
    return QIcon(pm);
}

QIcon alignGlyph(int kind)
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QApplication::palette().color(QPalette::WindowText));
    static const int widths[] = {14, 10, 14, 8};
    for (int i = 0; i < 4; ++i) {
        int w = widths[i], y = 4 + i * 4;
        // Kind 0 starts each line at x 3, kind 1 ends it at x 16, any other kind centres it; a
        // 10-pixel line in kind 1 runs from 7 to 16.
        int x = kind == 0 ? 3 : kind == 1 ? 17 - w : (20 - w) / 2;
        p.drawLine(x, y, x + w - 1, y);
    }
    return QIcon(pm);
}

QIcon bulletGlyph()
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    QColor c = QApplication::palette().color(QPalette::WindowText);
    p.setPen(c);
    p.setBrush(c);
    for (int i = 0; i < 3; ++i) {
        // Three dots at y 5.5, 10.5 and 15.5, each followed by a line from x 8 to 17.
        p.drawEllipse(QPointF(4.5, 5.5 + i * 5), 1.5, 1.5);
        p.drawLine(8, 5 + i * 5, 17, 5 + i * 5);
    }
    return QIcon(pm);
}

} // namespace

// ---------------------------------------------------------------------------------------------

TFontNameComboBox::TFontNameComboBox(QWidget* parent) : QComboBox(parent)
{
    setToolTip("Font name");
    setInsertPolicy(QComboBox::NoInsert);
    // Filled at creation and again before every popup, so fonts installed while the program runs
    // appear in the list.
    FillFontNames();
}

void TFontNameComboBox::FillFontNames()
{
    QString current = currentText();
    QStringList names = QFontDatabase::families();
    names.sort(Qt::CaseInsensitive);
    // Signals are blocked while the list is rebuilt, so clearing and refilling do not report a
    // change of font to the editor.
    QSignalBlocker block(this);
    clear();
    addItems(names);
    if (!current.isEmpty()) {
        int at = findText(current);
        // A current name that is not an installed family is kept as an extra entry, so the box
        // still shows the text's font.
        if (at < 0) {
            addItem(current);
            at = count() - 1;
        }
        setCurrentIndex(at);
    }
}

void TFontNameComboBox::showPopup()
{
    FillFontNames();
    QComboBox::showPopup();
}

// ---------------------------------------------------------------------------------------------

TAnnotationRuler::TAnnotationRuler(QWidget* parent) : QWidget(parent)
{
    // Fixed at 28 pixels; painting and hit testing split it at its middle, y 14.
    setFixedHeight(28);
    setMouseTracking(false);
}

QString TAnnotationRuler::MarkerHint(Marker m) const
{
    static const char* const hints[] = {"First indent", "Left indent", "Rignt indent"};
    return hints[m];
}

void TAnnotationRuler::SetMarkerLeft(Marker m, int left)
{
    left_[m] = left;
    // Only stores and repaints; clamping applies to dragged markers alone.
    update();
}

void TAnnotationRuler::clamp(Marker m)
{
    // The whole marker stays on the line: its left edge runs from LineLeft() to the line's end
    // less one marker width.
    int lo = LineLeft(), hi = LineLeft() + LineWidth() - MarkerWidth();
    if (left_[m] > hi) left_[m] = hi;
    if (left_[m] < lo) left_[m] = lo;
}

void TAnnotationRuler::MarkerDown(Marker m, int x)
{
    // x is the press position relative to the marker's left edge, so the marker jumps to centre
    // its middle under the pointer; the offset is kept for RulerMarkerReleased.
    dragOffset_ = MarkerWidth() / 2;
    left_[m] = x + left_[m] - dragOffset_;
    clamp(m);
    dragging_ = m;
    update();
}

void TAnnotationRuler::MarkerMove(int x)
{
    if (dragging_ < 0) return;
    Marker m = static_cast<Marker>(dragging_);
    // x is again relative to the marker's current left edge; the half-width offset keeps the
    // marker centred under the pointer.
    left_[m] = x + left_[m] - dragOffset_;
    clamp(m);
    update();
}

void TAnnotationRuler::MarkerUp(int)
{
    if (dragging_ < 0) return;
    int m = dragging_;
    // The drag ends before the signal goes out, so the receiver sees no marker being dragged.
    dragging_ = -1;
    emit MarkerReleased(m);
}

int TAnnotationRuler::markerAt(int x, int y) const
{
    // The first-indent marker hangs from the top, the other two stand on the bottom.
    const int order[] = {FirstInd, RightInd, LeftInd};
    // Above the middle only the first-indent marker can be hit; below it the right-indent marker
    // is tried before the left one, so where the two overlap the right one wins.
    for (int m : order) {
        bool top = m == FirstInd;
        if ((top && y > height() / 2) || (!top && y <= height() / 2)) continue;
        // The glyph and its grip are wider than the marker's own width.
        if (x >= left_[m] - 3 && x < left_[m] + MarkerWidth() + 3) return m;
    }
    // -1 means no marker; callers check for it before indexing left_.
    return -1;
}

void TAnnotationRuler::mousePressEvent(QMouseEvent* e)
{
    int x = qRound(e->position().x()), y = qRound(e->position().y());
    int m = markerAt(x, y);
    // Only the left button starts a drag; the position is passed relative to the marker, as
    // MarkerDown expects.
    if (m >= 0 && e->button() == Qt::LeftButton) MarkerDown(static_cast<Marker>(m), x - left_[m]);
}

void TAnnotationRuler::mouseMoveEvent(QMouseEvent* e)
{
    // Movement without a running drag is ignored.
    if (dragging_ >= 0) MarkerMove(qRound(e->position().x()) - left_[dragging_]);
}

void TAnnotationRuler::mouseReleaseEvent(QMouseEvent* e)
{
    if (dragging_ >= 0) MarkerUp(qRound(e->position().x()) - left_[dragging_]);
}

bool TAnnotationRuler::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        auto* h = static_cast<QHelpEvent*>(e);
        int m = markerAt(h->pos().x(), h->pos().y());
        if (m >= 0) QToolTip::showText(h->globalPos(), MarkerHint(static_cast<Marker>(m)), this);
        else QToolTip::hideText();
        // The tooltip event is consumed in both cases, so the base class shows no tooltip of its
        // own.
        return true;
    }
    return QWidget::event(e);
}

void TAnnotationRuler::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The line is an 8-pixel band centred on the ruler's middle, filled with the palette's base
    // colour and outlined in its mid colour.
    p.fillRect(rect(), palette().color(QPalette::Window));
    int y = height() / 2;
    p.setPen(palette().color(QPalette::Mid));
    p.fillRect(QRect(LineLeft(), y - 4, LineWidth(), 8), palette().color(QPalette::Base));
    p.drawRect(QRect(LineLeft(), y - 4, LineWidth() - 1, 8));
    p.setPen(palette().color(QPalette::WindowText));
    // A tick at every default tab stop (half an inch).
    for (int x = LineLeft() + 6 + 48; x < LineLeft() + LineWidth(); x += 48) p.drawLine(x, y - 2, x, y + 2);
    // Each marker is a triangle 9 pixels wide centred on the marker: the first-indent one hangs
    // above the line pointing down, the left and right ones stand below it pointing up.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 128));
    auto triangle = [&](int markerLeft, bool down) {
        QPainterPath path;
        double w = 9;
        double left = markerLeft + MarkerWidth() / 2.0 - w / 2;
        if (down) {
            path.moveTo(left, y - 10);
            path.lineTo(left + w, y - 10);
            path.lineTo(left + w / 2, y - 3);
        } else {
            path.moveTo(left, y + 10);
            path.lineTo(left + w, y + 10);
            path.lineTo(left + w / 2, y + 3);
        }
        path.closeSubpath();
        p.drawPath(path);
    };
    triangle(left_[FirstInd], true);
    triangle(left_[LeftInd], false);
    triangle(left_[RightInd], false);
}

// ---------------------------------------------------------------------------------------------

TFindReplaceDialog::TFindReplaceDialog(bool replace, QWidget* parent) : QDialog(parent)
{
    // Modeless, so the editor stays usable while the dialog is open.
    setWindowTitle(replace ? "Replace" : "Find");
    setModal(false);
    findEdit_ = new QLineEdit(this);
    matchCase_ = new QCheckBox("Match &case", this);
    wholeWord_ = new QCheckBox("Match &whole word only", this);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Fi&nd what:", this), 0, 0);
    grid->addWidget(findEdit_, 0, 1);
    // Only the replace dialog gets the second field and the two replace buttons; the check boxes
    // keep rows 2 and 3 in both.
    if (replace) {
        replaceEdit_ = new QLineEdit(this);
        grid->addWidget(new QLabel("Re&place with:", this), 1, 0);
        grid->addWidget(replaceEdit_, 1, 1);
    }
    grid->addWidget(wholeWord_, 2, 0, 1, 2);
    grid->addWidget(matchCase_, 3, 0, 1, 2);
    auto* buttons = new QVBoxLayout;
    auto* next = new QPushButton("&Find Next", this);
    // Return in either field runs Find Next.
    next->setDefault(true);
    buttons->addWidget(next);
    connect(next, &QPushButton::clicked, this, &TFindReplaceDialog::FindNextClicked);
    if (replace) {
        auto* one = new QPushButton("&Replace", this);
        auto* all = new QPushButton("Replace &All", this);
        buttons->addWidget(one);
        buttons->addWidget(all);
        connect(one, &QPushButton::clicked, this, &TFindReplaceDialog::ReplaceClicked);
        connect(all, &QPushButton::clicked, this, &TFindReplaceDialog::ReplaceAllClicked);
    }
    auto* cancel = new QPushButton("Cancel", this);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* lay = new QHBoxLayout(this);
    lay->addLayout(grid, 1);
    lay->addLayout(buttons);
}

TextSearch::Options TFindReplaceDialog::Options() const
{
    // Match case first, then whole word, in the order TextSearch::Options takes them.
    return {matchCase_->isChecked(), wholeWord_->isChecked()};
}

// ---------------------------------------------------------------------------------------------

TAnnotation::TAnnotation(QWidget* parent) : QWidget(parent)
{
    // The object name is the profile section, which the dock state saves and loads under.
    setObjectName(kSection);
    setWindowTitle("Annotation Editor");
    createControls();
    createActions();
    dockState_.Follow(this);
    // While docked, the allowed areas follow the Dockable action: unchecked, the dock may not be
    // moved to any area.
    dockState_.Docked = [this] {
        dockState_.Dock->setAllowedAreas(Dockable->isChecked() ? Qt::AllDockWidgetAreas : Qt::NoDockWidgetArea);
    };
    dockState_.ClosedWhileDocked = [this] { emit ClosedWhileDocked(); };
    // Brings the controls in line with the empty editor before anything is loaded.
    RefreshControls();
}

QDockWidget* TAnnotation::Dock() const { return dockState_.Dock; }

TAnnotation::~TAnnotation()
{
    // Only the printer this object made is deleted here.
    delete ownPrinter_;
    // The global is cleared only when it points at this editor.
    if (Annotation == this) Annotation = nullptr;
}

void TAnnotation::createControls()
{
    QWidget* body = this;
    auto* lay = new QVBoxLayout(body);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    ToolBar1 = new QToolBar(body);
    ToolBar1->setIconSize(QSize(20, 20));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    Ruler = new TAnnotationRuler(body);

    auto* edit = new TAnnotationEdit(body);
    RichEdit1 = edit;
    // 13 pixels: with no point size set, RefreshControls shows 13 × 0.75 = 9.75 in the size box.
    QFont f("Times New Roman");
    f.setPixelSize(13);
    RichEdit1->setFont(f);
    RichEdit1->document()->setDefaultFont(f);
    RichEdit1->setAcceptRichText(true);
    RichEdit1->setTabChangesFocus(false);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Keep the selection visible while the editor has no focus (find and replace work on it).
    QPalette pal = RichEdit1->palette();
    // The inactive highlight is given the active colours.
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    RichEdit1->setPalette(pal);
    // A 6-pixel gutter on both sides of the text.
    edit->setViewportMargins(6, 0, 6, 0);
    // The popup menu built in createActions is shown on right click instead of the standard one.
    RichEdit1->setContextMenuPolicy(Qt::CustomContextMenu);

    lay->addWidget(ToolBar1);
    lay->addWidget(Ruler);
    lay->addWidget(RichEdit1, 1);
    // Giving the annotation window the focus puts the cursor into the editor.
    setFocusProxy(RichEdit1);

    FontNameComboBox = new TFontNameComboBox(ToolBar1);
    FontNameComboBox->setMinimumContentsLength(14);
    FontSizeComboBox = new QComboBox(ToolBar1);
    FontSizeComboBox->setToolTip("Font size");
    FontSizeComboBox->setEditable(true);
    FontSizeComboBox->setInsertPolicy(QComboBox::NoInsert);
    // Sizes 8 to 126 in steps of 2: 60 entries; other sizes can be typed.
    for (int s = 8; s <= 126; s += 2) FontSizeComboBox->addItem(QString::number(s));
    FontSizeComboBox->setMinimumContentsLength(3);

    connect(RichEdit1, &QTextEdit::cursorPositionChanged, this, &TAnnotation::RefreshControls);
    connect(RichEdit1, &QTextEdit::currentCharFormatChanged, this, &TAnnotation::RefreshControls);
    // loading_ is set while SetRTF and Clear replace the text, so only the user's edits raise
    // Changed.
    connect(RichEdit1->document(), &QTextDocument::contentsChanged, this, [this] {
        if (!loading_) emit Changed();
    });
    connect(FontNameComboBox, &QComboBox::textActivated, this, &TAnnotation::FontNameComboBoxChange);
    // Fires for each keystroke as well as for a chosen entry; the handler reads the leading
    // integer and ignores text without one.
    connect(FontSizeComboBox, &QComboBox::editTextChanged, this, &TAnnotation::FontSizeComboBoxChange);
    connect(Ruler, &TAnnotationRuler::MarkerReleased, this, &TAnnotation::RulerMarkerReleased);
    // Both resize events reach eventFilter, which moves the markers; the right marker depends on
    // the ruler's width.
    RichEdit1->installEventFilter(this);
    Ruler->installEventFilter(this);
}

void TAnnotation::createActions()
{
    EditUndo = makeAction(this, "&Undo", "Undo", QKeySequence(Qt::ALT | Qt::Key_Backspace));
    EditUndo->setIcon(glyph(QString::fromUtf8("\u21b6")));
    EditCut = makeAction(this, "Cu&t", "Cut", QKeySequence(Qt::CTRL | Qt::Key_X));
    EditCut->setIcon(glyph(QString::fromUtf8("\u2702")));
    EditCopy = makeAction(this, "&Copy", "Copy", QKeySequence(Qt::CTRL | Qt::Key_C));
    EditCopy->setIcon(glyph(QString::fromUtf8("\u2750")));
    EditPaste = makeAction(this, "&Paste", "Paste", QKeySequence(Qt::CTRL | Qt::Key_V));
    EditPaste->setIcon(glyph(QString::fromUtf8("\u2398")));
    PrintAction = makeAction(this, "&Print...", "Print|Print annotation text");
    PrintAction->setIcon(glyph("P"));
    Find = makeAction(this, "&Find...", "Find", QKeySequence(Qt::CTRL | Qt::Key_F));
    Find->setIcon(glyph(QString::fromUtf8("\u2315")));
    Replace = makeAction(this, "&Replace...", "Replace", QKeySequence(Qt::CTRL | Qt::Key_R));
    Replace->setIcon(glyph(QString::fromUtf8("\u21c4")));
    SelectFont = makeAction(this, "&Font...", "Select font");
    SelectFont->setIcon(glyph("F"));
    BoldFont = makeAction(this, "&Bold", "Bold", QKeySequence(Qt::CTRL | Qt::Key_B));
    BoldFont->setIcon(glyph("B", true));
    ItalicFont = makeAction(this, "&Italic", "Italic", QKeySequence(Qt::CTRL | Qt::Key_I));
    ItalicFont->setIcon(glyph("I", false, true));
    UnderlineFont = makeAction(this, "U&nderline", "Underline", QKeySequence(Qt::CTRL | Qt::Key_U));
    UnderlineFont->setIcon(glyph("U", false, false, true));
    SuperscriptAction = makeAction(this, "Su&perscript", "Superscript");
    SuperscriptAction->setIcon(glyph(QString::fromUtf8("x\u00b2")));
    SubscriptAction = makeAction(this, "Su&bscript", "Subscript");
    SubscriptAction->setIcon(glyph(QString::fromUtf8("x\u2082")));
    AlignLeft = makeAction(this, QString(), "Left");
    AlignLeft->setIcon(alignGlyph(0));
    AlignCenter = makeAction(this, QString(), "Center");
    AlignCenter->setIcon(alignGlyph(2));
    AlignRight = makeAction(this, QString(), "Right");
    AlignRight->setIcon(alignGlyph(1));
    Bullets = makeAction(this, "Bu&llets", "Bullets", QKeySequence(Qt::CTRL | Qt::Key_L));
    Bullets->setIcon(bulletGlyph());
    ViewToolbar = makeAction(this, "&Toolbar", "Show/hide toolbar");
    ViewRuler = makeAction(this, "&Ruler", "Show/hide ruler bar");
    Dockable = makeAction(this, "Doc&kable", QString());

    // The style, alignment, bullet and view actions show their state; the rest are plain commands.
    for (QAction* a : {BoldFont, ItalicFont, UnderlineFont, SuperscriptAction, SubscriptAction, AlignLeft, AlignCenter,
                       AlignRight, Bullets, ViewToolbar, ViewRuler, Dockable})
        a->setCheckable(true);
    ViewToolbar->setChecked(true);
    ViewRuler->setChecked(true);
    Dockable->setChecked(true);
    // Exclusive, so exactly one alignment button is checked when the user picks one.
    alignGroup_ = new QActionGroup(this);
    alignGroup_->setExclusive(true);
    for (QAction* a : {AlignLeft, AlignCenter, AlignRight}) alignGroup_->addAction(a);
    // The data tags are the ones AlignExecute reads: 0 left, 1 right, 2 centre.
    AlignLeft->setData(0);
    AlignRight->setData(1);
    AlignCenter->setData(2);

    EditUndo->setEnabled(false);
    // The Undo action follows the document's undo stack, so it is disabled after a load or Clear
    // empties the stack.
    connect(RichEdit1->document(), &QTextDocument::undoAvailable, EditUndo, &QAction::setEnabled);
    connect(EditUndo, &QAction::triggered, this, [this] {
        RichEdit1->undo();
        RefreshControls();
    });
    connect(EditCut, &QAction::triggered, RichEdit1, &QTextEdit::cut);
    connect(EditCopy, &QAction::triggered, RichEdit1, &QTextEdit::copy);
    connect(EditPaste, &QAction::triggered, RichEdit1, &QTextEdit::paste);
    connect(PrintAction, &QAction::triggered, this, &TAnnotation::PrintActionExecute);
    connect(Find, &QAction::triggered, this, &TAnnotation::FindExecute);
    connect(Replace, &QAction::triggered, this, &TAnnotation::ReplaceExecute);
    connect(SelectFont, &QAction::triggered, this, &TAnnotation::SelectFontExecute);
    // Each style handler returns while RefreshControls runs and merges only the one property,
    // leaving the rest of the selection's format as it is.
    connect(BoldFont, &QAction::triggered, this, [this](bool on) {
        if (updating_) return;
        QTextCharFormat f;
        f.setFontWeight(on ? QFont::Bold : QFont::Normal);
        applyCharFormat(f);
    });
    connect(ItalicFont, &QAction::triggered, this, [this](bool on) {
        if (updating_) return;
        QTextCharFormat f;
        f.setFontItalic(on);
        applyCharFormat(f);
    });
    connect(UnderlineFont, &QAction::triggered, this, [this](bool on) {
        if (updating_) return;
        QTextCharFormat f;
        f.setFontUnderline(on);
        applyCharFormat(f);
    });
    connect(SuperscriptAction, &QAction::triggered, this, &TAnnotation::SuperscriptActionExecute);
    connect(SubscriptAction, &QAction::triggered, this, &TAnnotation::SubscriptActionExecute);
    // Each alignment action's tag is read when it is triggered.
    for (QAction* a : {AlignLeft, AlignCenter, AlignRight})
        connect(a, &QAction::triggered, this, [this, a] { AlignExecute(a->data().toInt()); });
    connect(Bullets, &QAction::triggered, this, &TAnnotation::BulletsExecute);
    connect(ViewToolbar, &QAction::triggered, this, &TAnnotation::ViewToolbarExecute);
    connect(ViewRuler, &QAction::triggered, this, &TAnnotation::ViewRulerExecute);
    connect(Dockable, &QAction::triggered, this, &TAnnotation::DockableExecute);

    ToolBar1->addAction(EditUndo);
    ToolBar1->addSeparator();
    ToolBar1->addActions({EditCut, EditCopy, EditPaste});
    ToolBar1->addSeparator();
    ToolBar1->addAction(PrintAction);
    ToolBar1->addSeparator();
    ToolBar1->addActions({Find, Replace});
    ToolBar1->addSeparator();
    ToolBar1->addWidget(FontNameComboBox);
    ToolBar1->addWidget(FontSizeComboBox);
    ToolBar1->addSeparator();
    ToolBar1->addAction(SelectFont);
    ToolBar1->addSeparator();
    ToolBar1->addActions({BoldFont, ItalicFont, UnderlineFont});
    ToolBar1->addSeparator();
    ToolBar1->addActions({SuperscriptAction, SubscriptAction});
    ToolBar1->addSeparator();
    ToolBar1->addActions({AlignLeft, AlignCenter, AlignRight});
    ToolBar1->addSeparator();
    ToolBar1->addAction(Bullets);

    PopupMenu = new QMenu(this);
    PopupMenu->addAction(EditUndo);
    PopupMenu->addSeparator();
    PopupMenu->addActions({EditCut, EditCopy, EditPaste});
    PopupMenu->addSeparator();
    PopupMenu->addAction(PrintAction);
    PopupMenu->addSeparator();
    PopupMenu->addActions({Find, Replace});
    PopupMenu->addSeparator();
    QMenu* style = PopupMenu->addMenu("&Style");
    style->addActions({BoldFont, ItalicFont, UnderlineFont});
    PopupMenu->addAction(SelectFont);
    PopupMenu->addAction(Bullets);
    PopupMenu->addSeparator();
    PopupMenu->addActions({ViewToolbar, ViewRuler});
    PopupMenu->addSeparator();
    PopupMenu->addAction(Dockable);
    // The menu opens at the click, mapped from editor to screen coordinates.
    connect(RichEdit1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu->popup(RichEdit1->mapToGlobal(at)); });
}

// ---------------------------------------------------------------------------------------------
// Streams

std::string TAnnotation::RTF() const { return Rtf::Write(*RichEdit1->document()); }

bool TAnnotation::SetRTF(std::string_view rtf)
{
    // Set before reading, so replacing the text does not raise Changed.
    loading_ = true;
    bool ok = Rtf::Read(rtf, *RichEdit1->document());
    // A loaded text cannot be undone back to the previous one.
    RichEdit1->document()->clearUndoRedoStacks();
    RichEdit1->moveCursor(QTextCursor::Start);
    loading_ = false;
    RefreshControls();
    // Answers the reader's result; whatever it managed to read stays in the editor either way.
    return ok;
}

bool TAnnotation::WriteRTF(int fd)
{
    // The descriptor is neither opened nor closed here; the caller owns it.
    if (fd < 0) return false;
    std::string rtf = RTF();
    const char* p = rtf.data();
    size_t left = rtf.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // A write interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so a descriptor that accepts nothing cannot
        // loop forever.
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool TAnnotation::ReadRTF(int fd)
{
    if (fd < 0) return false;
    std::string rtf;
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        // Reading stops once the text would pass kMaxRtfBytes, 256 MiB (268,435,456 bytes).
        if (rtf.size() + static_cast<size_t>(n) > kMaxRtfBytes) {
            ok = false;
            break;
        }
        rtf.append(buf, static_cast<size_t>(n));
    }
    // The text read so far is loaded even after a read error or the size limit, so the editor is
    // replaced either way; the answer is then false.
    bool parsed = SetRTF(rtf);
    return ok && parsed;
}

void TAnnotation::Clear()
{
    loading_ = true;
    RichEdit1->clear();
    // Resets the typing format, so text typed next uses the document's default font.
    RichEdit1->setCurrentCharFormat(QTextCharFormat());
    RichEdit1->document()->clearUndoRedoStacks();
    loading_ = false;
    RefreshControls();
}

// ---------------------------------------------------------------------------------------------
// Controls

int TAnnotation::FirstIndent() const
{
    QTextBlockFormat f = RichEdit1->textCursor().blockFormat();
    // Block formats hold the first line at leftMargin + textIndent. With first 10 and left 20
    // points, SetIndents stores leftMargin 40 px and textIndent about -26.67 px, and this answers
    // 10.
    return static_cast<int>(std::lround((f.leftMargin() + f.textIndent()) / kPxPerPoint));
}

int TAnnotation::LeftIndent() const
{
    // The later lines' offset from the first line, in points: 20 in the example above.
    return static_cast<int>(std::lround(-RichEdit1->textCursor().blockFormat().textIndent() / kPxPerPoint));
}

int TAnnotation::RightIndent() const
{
    return static_cast<int>(std::lround(RichEdit1->textCursor().blockFormat().rightMargin() / kPxPerPoint));
}

void TAnnotation::SetIndents(int first, int left, int right)
{
    QTextBlockFormat f;
    // Later lines start at first + left points, and the negative text indent brings the first line
    // back to first.
    f.setLeftMargin((first + left) * kPxPerPoint);
    f.setTextIndent(-left * kPxPerPoint);
    f.setRightMargin(right * kPxPerPoint);
    // Merging changes only the indents, and only in the paragraphs under the cursor or selection.
    RichEdit1->textCursor().mergeBlockFormat(f);
}

void TAnnotation::RefreshControls()
{
    // Controls set below can report changes that come back here; the flag makes those calls
    // return.
    if (updating_) return;
    updating_ = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{updating_};

    // The ruler's markers at 4/3 pixel per point, truncated.
    Ruler->SetMarkerLeft(TAnnotationRuler::FirstInd, static_cast<int>(std::trunc(FirstIndent() * kPxPerPoint)) + 4);
    // With first 10 and left 20 points, the first marker sits at trunc(13.33) + 4 = 17 and the
    // left marker at trunc(40) + 4 = 44; with right 0 on a 400-pixel ruler the right marker sits
    // at 400 - 8 - 8 = 384.
    Ruler->SetMarkerLeft(TAnnotationRuler::LeftInd,
                         static_cast<int>(std::trunc((LeftIndent() + FirstIndent()) * kPxPerPoint)) + 4);
    Ruler->SetMarkerLeft(TAnnotationRuler::RightInd,
                         Ruler->width() - static_cast<int>(std::trunc((RightIndent() + 6) * kPxPerPoint)) - 8);

    QTextCharFormat cf = RichEdit1->currentCharFormat();
    // Weights above Medium count as bold, so semibold shows as bold.
    BoldFont->setChecked(cf.fontWeight() > QFont::Medium);
    ItalicFont->setChecked(cf.fontItalic());
    UnderlineFont->setChecked(cf.fontUnderline());
    double offset = Rtf::VerticalOffset(cf);
    // Text counts as raised or lowered by the sign of the RTF offset or by Qt's own super- or
    // subscript alignment.
    SuperscriptAction->setChecked(offset > 0 || cf.verticalAlignment() == QTextCharFormat::AlignSuperScript);
    SubscriptAction->setChecked(offset < 0 || cf.verticalAlignment() == QTextCharFormat::AlignSubScript);
    Bullets->setChecked(RichEdit1->textCursor().currentList() != nullptr);

    // Without a point size the document's default is shown: its point size, or its pixel size ×
    // 0.75.
    double size = cf.hasProperty(QTextFormat::FontPointSize) ? cf.fontPointSize() : -1;
    if (size <= 0) {
        QFont d = RichEdit1->document()->defaultFont();
        size = d.pointSizeF() > 0 ? d.pointSizeF() : d.pixelSize() * 0.75;
    }
    // Two decimals at most: 9.75 shows as "9.75" and 12 as "12".
    FontSizeComboBox->setEditText(QString::number(std::round(size * 100) / 100));
    QStringList fams = cf.fontFamilies().toStringList();
    QString family = !fams.isEmpty() ? fams.front() : RichEdit1->document()->defaultFont().family();
    int at = FontNameComboBox->findText(family);
    // A family that is not in the list is added, so the box can always show the text's font.
    if (at < 0) {
        FontNameComboBox->addItem(family);
        at = FontNameComboBox->count() - 1;
    }
    FontNameComboBox->setCurrentIndex(at);

    Qt::Alignment a = RichEdit1->alignment() & Qt::AlignHorizontal_Mask;
    // Left is checked whenever neither right nor centre nor justify is set.
    AlignLeft->setChecked(!(a & (Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify)));
    AlignRight->setChecked(a & Qt::AlignRight);
    AlignCenter->setChecked(a & Qt::AlignHCenter);
}

void TAnnotation::applyCharFormat(const QTextCharFormat& f)
{
    RichEdit1->mergeCurrentCharFormat(f);
}

void TAnnotation::FontNameComboBoxChange()
{
    // Reacts only to a name the user picks; RefreshControls changes the box with updating_ set.
    if (updating_) return;
    QTextCharFormat f;
    f.setFontFamilies({FontNameComboBox->currentText()});
    applyCharFormat(f);
}

void TAnnotation::FontSizeComboBoxChange()
{
    if (updating_) return;
    // The leading integer of the text, 0 when there is none.
    QString t = FontSizeComboBox->currentText().trimmed();
    // "12.5" gives 12, "abc" gives 0 and is ignored, "-3" gives -3. Digits stop once n reaches
    // 100000, so "9999999" stops at 999999 and cannot overflow.
    long long n = 0;
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    for (; i < t.size() && t[i].isDigit() && n < 100000; ++i) n = n * 10 + t[i].digitValue();
    if (negative) n = -n;
    if (n == 0) return;
    // Held while the corrected text is put back, so that edit's own signal does not enter here and
    // show the box a second time.
    updating_ = true;
    if (n < 0) {
        MessageDlg("The character size must be greater than 1.", MsgType::Error, mbOK, this);
        FontSizeComboBox->setEditText("1");
        n = 1;
    } else if (n > 1638) {
        MessageDlg("The character size must be lesser than 1638.", MsgType::Error, mbOK, this);
        FontSizeComboBox->setEditText("1638");
        n = 1638;
    }
    updating_ = false;
    QTextCharFormat f;
    f.setFontPointSize(static_cast<double>(n));
    applyCharFormat(f);
}

// Raising halves the height and lifts the text by the new height; lowering halves it and drops
// the text by a fifth of the old height; switching off restores the height the text had before,
// exactly (it is kept with the format while the text is raised or lowered). Switching from one to
// the other only moves the text.
void TAnnotation::toggleScript(bool super)
{
    // The rule: 12 points raised gives 6 points lifted 6 points (baseline offset 100 %); lowered
    // gives 6 points dropped 2.4 points (-40 %); switching off gives 12 again.
    if (updating_) return;
    QAction* action = super ? SuperscriptAction : SubscriptAction;
    // Triggering has already toggled the action, so this is the state the user asked for.
    bool on = action->isChecked();
    QTextCharFormat cf = RichEdit1->currentCharFormat();
    double h = cf.hasProperty(QTextFormat::FontPointSize) ? cf.fontPointSize() : 0;
    if (h <= 0) {
        QFont d = RichEdit1->document()->defaultFont();
        h = d.pointSizeF() > 0 ? d.pointSizeF() : d.pixelSize() * 0.75;
    }
    double original = cf.doubleProperty(kOriginalSizeProperty);
    bool scripted = Rtf::VerticalOffset(cf) != 0;
    // Raised or lowered text with no stored size, as from a loaded file, is taken to have had
    // twice its current size.
    if (original <= 0) original = scripted ? h * 2 : h;
    QTextCharFormat f;
    if (on) {
        h = original / 2;
        // Super and sub are not exclusive; turning one on replaces the other's offset and size,
        // and RefreshControls then unchecks the other by the offset's sign.
        double offset = super ? h : -(original / 5);
        f.setProperty(kOriginalSizeProperty, original);
        f.setFontPointSize(h);
        f.setProperty(Rtf::VerticalOffsetProperty, offset);
        // Qt's baseline offset is a percentage of the new height, so 6 points of lift on 6-point
        // text is 100.
        f.setBaselineOffset(offset / h * 100.0);
    } else {
        f.setProperty(kOriginalSizeProperty, 0.0);
        f.setFontPointSize(original);
        f.setProperty(Rtf::VerticalOffsetProperty, 0.0);
        f.setBaselineOffset(0);
    }
    applyCharFormat(f);
    RefreshControls();
}

void TAnnotation::SuperscriptActionExecute() { toggleScript(true); }
void TAnnotation::SubscriptActionExecute() { toggleScript(false); }

void TAnnotation::AlignExecute(int tag)
{
    if (updating_) return;
    // Tag 2 centres, 1 aligns right, anything else aligns left.
    RichEdit1->setAlignment(tag == 2 ? Qt::AlignHCenter : tag == 1 ? Qt::AlignRight : Qt::AlignLeft);
    RefreshControls();
}

void TAnnotation::BulletsExecute()
{
    if (updating_) return;
    QTextCursor c = RichEdit1->textCursor();
    // One edit block, so the whole change is undone in one step.
    c.beginEditBlock();
    if (Bullets->isChecked()) {
        // A list is made only when the cursor is not already in one, so ticking again does not
        // nest lists.
        if (!c.currentList()) c.createList(QTextListFormat::ListDisc);
    } else {
        QTextDocument* doc = RichEdit1->document();
        QTextBlock first = doc->findBlock(c.selectionStart()), last = doc->findBlock(c.selectionEnd());
        // Every paragraph from the selection's start to its end leaves its list and gets indent 0,
        // so it does not keep the list's indentation.
        for (QTextBlock b = first; b.isValid(); b = b.next()) {
            if (QTextList* l = b.textList()) {
                l->remove(b);
                QTextCursor bc(b);
                QTextBlockFormat bf = b.blockFormat();
                bf.setIndent(0);
                bc.setBlockFormat(bf);
            }
            // Stops at the last selected paragraph; the rest of the document is left alone.
            if (b == last) break;
        }
    }
    c.endEditBlock();
    RefreshControls();
}

void TAnnotation::RulerMarkerReleased(int marker)
{
    // Marker positions are truncated from the indents; rounding on the way back makes a press
    // without a move keep the indent exactly.
    auto points = [](double px) { return static_cast<int>(std::lround(px / kPxPerPoint)); };
    // The drag offset added back here is the one MarkerDown and MarkerMove subtracted.
    int off = Ruler->DragOffset();
    int first = FirstIndent(), left = LeftIndent(), right = RightIndent();
    // Moving the first marker recomputes left as well: left is relative to first, and recomputing
    // it keeps the later lines where the left marker shows them.
    if (marker == TAnnotationRuler::FirstInd) first = points(Ruler->MarkerLeft(TAnnotationRuler::FirstInd) + off - 6);
    if (marker == TAnnotationRuler::FirstInd || marker == TAnnotationRuler::LeftInd)
        left = points(Ruler->MarkerLeft(TAnnotationRuler::LeftInd) + off - 6) - first;
    // The right indent is measured back from the ruler's right edge, the mirror of the formula in
    // RefreshControls.
    if (marker == TAnnotationRuler::RightInd)
        right = points(Ruler->width() + off - Ruler->MarkerLeft(TAnnotationRuler::RightInd) - 2) - 12;
    SetIndents(first, left, right);
    RefreshControls();
}

void TAnnotation::ViewToolbarExecute()
{
    // Only hides or shows the bar; the actions keep their shortcuts through the annotation window.
    ToolBar1->setVisible(ViewToolbar->isChecked());
}

void TAnnotation::ViewRulerExecute()
{
    Ruler->setVisible(ViewRuler->isChecked());
    RefreshControls();
}

// Reached from the action and from LoadSettings, so the dock state follows the check mark in both
// cases.
void TAnnotation::DockableExecute() { dockState_.SetDockable(Dockable->isChecked()); }

void TAnnotation::SelectFontExecute()
{
    QTextCharFormat cf = RichEdit1->currentCharFormat();
    QFont font = RichEdit1->document()->defaultFont();
    // Unset font properties come from the document's default font; an explicit point size then
    // wins over the resolved one.
    font = cf.font().resolve(font);
    if (cf.hasProperty(QTextFormat::FontPointSize)) font.setPointSizeF(cf.fontPointSize());
    // Text with no colour of its own opens the dialog at Black.
    QColor colour = cf.hasProperty(QTextFormat::ForegroundBrush) ? cf.foreground().color() : QColor(Qt::black);
    TFontDialog dlg(font, colour, this);
    if (dlg.exec() == QDialog::Accepted) {
        QFont nf = dlg.font();
        QTextCharFormat f;
        f.setFontFamilies({nf.family()});
        // A point size of zero or less from the dialog leaves the text's size as it is.
        if (nf.pointSizeF() > 0) f.setFontPointSize(nf.pointSizeF());
        f.setFontWeight(nf.bold() ? QFont::Bold : QFont::Normal);
        f.setFontItalic(nf.italic());
        f.setFontUnderline(nf.underline());
        f.setFontStrikeOut(nf.strikeOut());
        f.setForeground(dlg.colour());
        applyCharFormat(f);
        RefreshControls();
    }
    // The dialog had the focus; the editor gets it back whether or not the dialog was accepted.
    RichEdit1->setFocus();
}

// ---------------------------------------------------------------------------------------------
// Find and replace

void TAnnotation::FindExecute()
{
    // Made on first use and kept, so its last search text and options stay between uses.
    if (!FindDialog) {
        FindDialog = new TFindReplaceDialog(false, this);
        connect(FindDialog, &TFindReplaceDialog::FindNextClicked, this, [this] { FindNextExecute(FindDialog); });
    }
    // The dialog opens with the current selection as the search text.
    FindDialog->FindEdit()->setText(RichEdit1->textCursor().selectedText());
    FindDialog->show();
    FindDialog->raise();
}

void TAnnotation::ReplaceExecute()
{
    // Made once, like the find dialog; its three buttons go to the three search handlers.
    if (!ReplaceDialog) {
        ReplaceDialog = new TFindReplaceDialog(true, this);
        connect(ReplaceDialog, &TFindReplaceDialog::FindNextClicked, this, [this] { FindNextExecute(ReplaceDialog); });
        connect(ReplaceDialog, &TFindReplaceDialog::ReplaceClicked, this, &TAnnotation::ReplaceOnceExecute);
        connect(ReplaceDialog, &TFindReplaceDialog::ReplaceAllClicked, this, &TAnnotation::ReplaceAllExecute);
    }
    ReplaceDialog->FindEdit()->setText(RichEdit1->textCursor().selectedText());
    ReplaceDialog->show();
    ReplaceDialog->raise();
}

void TAnnotation::FindNextExecute(TFindReplaceDialog* dlg)
{
    QTextCursor c = RichEdit1->textCursor();
    bool found = TextSearch::FindNext(c, dlg->FindEdit()->text(), dlg->Options());
    // The cursor is set back even when nothing was found, so the editor shows where the search
    // ended.
    RichEdit1->setTextCursor(c);
    if (!found) MessageDlg("End of text reached.", MsgType::Information, mbOK, this, "Find/Replace");
}

void TAnnotation::ReplaceOnceExecute()
{
    QTextCursor c = RichEdit1->textCursor();
    bool found = TextSearch::ReplaceAndFindNext(c, ReplaceDialog->FindEdit()->text(),
                                                ReplaceDialog->ReplaceEdit()->text(), ReplaceDialog->Options());
    RichEdit1->setTextCursor(c);
    // The replacement works on the editor's current selection and moves to the next match.
    if (!found) MessageDlg("End of text reached.", MsgType::Information, mbOK, this, "Find/Replace");
}

void TAnnotation::ReplaceAllExecute()
{
    QTextCursor c = RichEdit1->textCursor();
    TextSearch::ReplaceAll(c, ReplaceDialog->FindEdit()->text(), ReplaceDialog->ReplaceEdit()->text(),
                           ReplaceDialog->Options());
    RichEdit1->setTextCursor(c);
    // The message is shown whenever Replace All ends.
    MessageDlg("End of text reached.", MsgType::Information, mbOK, this, "Find/Replace");
}

// ---------------------------------------------------------------------------------------------
// Printing

void TAnnotation::PrintActionExecute()
{
    // Uses printer_ when one is set; otherwise a high-resolution printer is made once and kept, so
    // the print dialog's settings stay between prints.
    if (!printer_) {
        if (!ownPrinter_) ownPrinter_ = new QPrinter(QPrinter::HighResolution);
        printer_ = ownPrinter_;
    }
    QPrintDialog dlg(printer_, this);
    if (dlg.exec() != QDialog::Accepted) return;
    // The job title comes from the main window's title: through the dock's parent when docked,
    // through the own parent otherwise.
    QWidget* host = Dock() ? Dock()->parentWidget() : parentWidget();
    QWidget* main = host ? host->window() : nullptr;
    QString caption = main ? main->windowTitle() : QApplication::applicationDisplayName();
    QString error;
    if (!PrintTo(*printer_, caption + " - Annotation", &error)) ShowError(error, this);
}

bool TAnnotation::PrintTo(QPrinter& printer, const QString& title, QString* error)
{
    printer.setDocName(title);
    PrintToFileJob job(printer);
    if (!job.Ready(error)) return false;
    QPainter p;
    if (!p.begin(&printer)) {
        if (error) *error = QStringLiteral("Unable to start printing.");
        return false;
    }
    QRectF paper = printer.paperRect(QPrinter::DevicePixel);
    // The text fills the middle 80 % of the paper with 10 % margins; on 1000 by 1400 device pixels
    // the body is 800 by 1120 starting at (100, 140).
    QRectF body(paper.width() * 0.1, paper.height() * 0.1, paper.width() * 0.8, paper.height() * 0.8);
    // Map the page onto the device: Qt's printable area starts at the printer's own margin.
    QRectF printable = printer.pageRect(QPrinter::DevicePixel);
    // The painter's origin is the printable area's corner, so the body is shifted by that area's
    // offset to stay at its place on the paper.
    body.translate(-printable.left(), -printable.top());

    // A copy is laid out for the printer, so the editor's own layout is left as it is.
    std::unique_ptr<QTextDocument> doc(RichEdit1->document()->clone());
    doc->documentLayout()->setPaintDevice(&printer);
    doc->setDocumentMargin(0);
    doc->setPageSize(body.size());
    // At least one page, so an empty annotation still prints one page.
    int pages = std::max(1, doc->pageCount());
    for (int i = 0; i < pages; ++i) {
        if (i > 0) printer.newPage();
        p.save();
        // Page i draws the band of the laid-out text from i × body height onward, shifted up onto
        // the paper and clipped to that band.
        p.translate(body.left(), body.top() - i * body.height());
        QRectF clip(0, i * body.height(), body.width(), body.height());
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.clip = clip;
        p.setClipRect(clip);
        doc->documentLayout()->draw(&p, ctx);
        p.restore();
    }
    // A failed end reports failure, and the job is then not finished.
    if (!p.end()) {
        if (error) *error = QStringLiteral("Printing failed.");
        return false;
    }
    return job.Finish(error);
}

// ---------------------------------------------------------------------------------------------
// Window state

bool TAnnotation::eventFilter(QObject* obj, QEvent* e)
{
    // Either resize can move the markers: the right marker depends on the ruler's width.
    if (obj == Ruler && e->type() == QEvent::Resize) RefreshControls();
    if (obj == RichEdit1 && e->type() == QEvent::Resize) RefreshControls();
    return QWidget::eventFilter(obj, e);
}

void TAnnotation::SaveSettings(TIniFile& profile) const
{
    // The dock state comes first, then the three check marks under the same section.
    dockState_.Save(profile, kSection, true);
    stored_.WriteBool(profile, kSection, "Dockable", Dockable->isChecked());
    stored_.WriteBool(profile, kSection, "Toolbar", ViewToolbar->isChecked());
    stored_.WriteBool(profile, kSection, "Ruler", ViewRuler->isChecked());
}

void TAnnotation::LoadSettings(const TIniFile& profile)
{
    // Each check mark defaults to on when the profile has no entry for it.
    const bool visible = dockState_.Load(profile, kSection);
    Dockable->setChecked(stored_.ReadBool(profile, kSection, "Dockable", true));
    // Setting the check mark does not trigger the action, so the dock state is updated here.
    DockableExecute();
    // trigger() toggles the action and runs its handler, so it is called only when the stored
    // state differs from the current one.
    if (stored_.ReadBool(profile, kSection, "Toolbar", true) != ViewToolbar->isChecked()) ViewToolbar->trigger();
    if (stored_.ReadBool(profile, kSection, "Ruler", true) != ViewRuler->isChecked()) ViewRuler->trigger();
    (Dock() ? static_cast<QWidget*>(Dock()) : this)->setVisible(visible);
}
