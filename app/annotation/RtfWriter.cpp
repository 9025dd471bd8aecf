/*
 * Turns a QTextDocument into an RTF string in two passes over its blocks. collectTables first
 * gathers the distinct font families and foreground colours of every fragment that will produce
 * output, or of the block's own format when none does. run then writes the font and colour tables
 * and walks the blocks again, writing \pard only when paragraph properties change and control
 * words only for run attributes that differ from current_. run depends on collectTables having
 * filled fonts_ and colours_, because runProps looks indices up there, and pendingSpace_ is shared
 * so control words are delimited before literal text.
 */
#include "RtfCodec.h"

#include "Cp1252.h"

#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

#include <cmath>
#include <cstdio>
#include <vector>

namespace Rtf {

namespace {

// What the writer tracks of a text run, in RTF's own units.
struct RunProps {
    // Index into fonts_. The -1 left in a fresh current_ matches no real index, so the first run
    // always writes its \f.
    int font = -1;
    int halfPoints = -1;  // -1: the document's default size, written as no \fs at all
    bool bold = false, italic = false, underline = false, strike = false;
    int colour = 0;   // index into the colour table, 0 = automatic
    int upHalf = 0;   // \up (positive) or \dn (negative), half-points
    int script = 0;   // 1 \super, 2 \sub
};

struct ParaProps {
    int align = 0;  // 0 left, 1 right, 2 centre, 3 justified
    int fi = 0, li = 0, ri = 0;
    // Holds a QTextListFormat::Style. Every list style is a nonzero value, so 0 can safely mean
    // "not in a list".
    int list = 0;   // 0 none, else a QTextListFormat::Style
    bool operator==(const ParaProps&) const = default;
};

// A font name as the font table can hold it and a reader gives it back: no control characters,
// no ";" (which ends an entry), no surrounding blanks, at most 256 characters.
QString tableName(const QString& name)
{
    // Drops control characters and ";" and then trims, so " Arial;Bold " becomes "ArialBold".
    QString out;
    for (QChar ch : name)
        if (ch.unicode() >= 0x20 && ch.unicode() != 0x7F && ch != QLatin1Char(';')) out += ch;
    return out.trimmed().left(256).trimmed();
}

QString familyOf(const QTextCharFormat& f, const QTextDocument& doc)
{
    // Candidates are tried in order: the run's first family, its single family, then the document
    // default font's first family and family. The first one that survives tableName wins.
    QStringList candidates;
    if (f.hasProperty(QTextFormat::FontFamilies)) candidates += f.property(QTextFormat::FontFamilies).toStringList().mid(0, 1);
    if (f.hasProperty(QTextFormat::FontFamily)) candidates += f.stringProperty(QTextFormat::FontFamily);
    candidates += doc.defaultFont().families().mid(0, 1);
    candidates += doc.defaultFont().family();
    for (const QString& c : candidates)
        if (QString name = tableName(c); !name.isEmpty()) return name;
    return QStringLiteral("Times New Roman");
}

// The run's own size in points; 0 when it has none and shows in the document's default size.
double pointSizeOf(const QTextCharFormat& f)
{
    if (f.hasProperty(QTextFormat::FontPointSize) && f.fontPointSize() > 0) return f.fontPointSize();
    if (f.hasProperty(QTextFormat::FontPixelSize) && f.intProperty(QTextFormat::FontPixelSize) > 0)
        return f.intProperty(QTextFormat::FontPixelSize) * 0.75;
    return 0;
}

// A picture of the document as PNG bytes; empty when the document does not hold it.
QByteArray pictureBytes(const QTextDocument& doc, const QTextImageFormat& f, QSize& size)
{
    const QVariant v = doc.resource(QTextDocument::ImageResource, QUrl(f.name()));
    QImage image;
    // Accepts a stored QImage directly, converts a QPixmap, or decodes raw bytes. Any other
    // resource type leaves the image null.
    if (v.canConvert<QImage>() && v.typeId() == QMetaType::QImage) image = v.value<QImage>();
    else if (v.typeId() == QMetaType::QPixmap) image = v.value<QPixmap>().toImage();
    else if (v.typeId() == QMetaType::QByteArray) image = QImage::fromData(v.toByteArray());
    if (image.isNull()) return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    // size is only written when encoding succeeded, so callers must test the returned bytes first.
    size = image.size();
    return png;
}

// Characters the writer has no RTF for: control characters other than tab and line feed, the
// object mark of a picture the document cannot show, and the paragraph separator.
bool leftOut(char16_t c)
{
    return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F || c == QChar::ObjectReplacementCharacter || c == 0x2029;
}

// Rounds, then clamps to [lo, hi]. For example, toInt(24.6, 2, 3276) gives 25 and 5000 gives 3276.
// A NaN or infinite value returns 0 without clamping.
int toInt(double v, int lo, int hi)
{
    if (!std::isfinite(v)) return 0;
    double r = std::round(v);
    if (r < lo) return lo;
    if (r > hi) return hi;
    return static_cast<int>(r);
}

class Writer {
public:
    explicit Writer(const QTextDocument& doc) : doc_(doc) {}

    std::string run()
    {
        collectTables();
        // \deff0 makes fonts_[0] the default font. \ansicpg1252 matches the \'hh escapes that
        // appendText writes.
        std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl";
        for (size_t i = 0; i < fonts_.size(); ++i) {
            out += "{\\f" + std::to_string(i) + "\\fnil\\fcharset0 ";
            appendText(out, fonts_[i], false);
            out += ";}";
        }
        // The Symbol font takes the index after every collected family and carries charset 2. Only
        // list markers use it.
        if (symbolFont_ >= 0) out += "{\\f" + std::to_string(symbolFont_) + "\\fnil\\fcharset2 Symbol;}";
        out += "}\r\n";
        if (!colours_.empty()) {
            // The leading ";" is the empty entry 0 (automatic), so colours_[i] is written as
            // \cf(i+1).
            out += "{\\colortbl ;";
            for (QRgb c : colours_) {
                out += "\\red" + std::to_string(qRed(c)) + "\\green" + std::to_string(qGreen(c)) + "\\blue" +
                       std::to_string(qBlue(c)) + ";";
            }
            out += "}\r\n";
        }
        out += "\\viewkind4\\uc1";

        bool firstPara = true;
        ParaProps para;
        for (QTextBlock b = doc_.begin(); b.isValid(); b = b.next()) {
            ParaProps p = paraProps(b);
            // \pard resets all paragraph properties, so every nonzero property is written again.
            // Consecutive paragraphs with equal properties share one \pard.
            if (firstPara || !(p == para)) {
                out += "\\pard";
                if (p.list) out += pnGroup(p.list);
                if (p.fi) out += "\\fi" + std::to_string(p.fi);
                if (p.li) out += "\\li" + std::to_string(p.li);
                if (p.ri) out += "\\ri" + std::to_string(p.ri);
                static const char* const align[] = {"", "\\qr", "\\qc", "\\qj"};
                out += align[p.align];
                // The last token was a control word, so the next literal text needs a delimiting
                // space.
                pendingSpace_ = true;
                para = p;
                firstPara = false;
            }
            if (p.list) {
                out += pnText(b);
                // The pntext group ends in "}", which already delimits it.
                pendingSpace_ = false;
            }
            bool any = false;
            for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
                QTextFragment frag = it.fragment();
                if (!frag.isValid() || !writesSomething(frag)) continue;
                switchTo(out, runProps(frag.charFormat()));
                if (frag.charFormat().isImageFormat()) {
                    // Each character of an image fragment is one object mark, so one picture is
                    // written per character.
                    for (qsizetype i = 0; i < frag.text().size(); ++i)
                        appendPicture(out, frag.charFormat().toImageFormat());
                } else {
                    appendText(out, frag.text(), true);
                }
                any = true;
            }
            // An empty paragraph still switches to the block's character format, so its \par
            // carries that font and size.
            if (!any) switchTo(out, runProps(b.charFormat()));
            out += "\\par\r\n";
            pendingSpace_ = false;
        }
        out += "}\r\n";
        return out;
    }

private:
    // Whether a fragment leaves anything in the RTF: a run of nothing but characters the writer
    // leaves out must not leave its font or attributes behind either.
    bool writesSomething(const QTextFragment& frag) const
    {
        // An image counts only if it can be encoded. This encodes the picture once here and again
        // in appendPicture.
        if (frag.charFormat().isImageFormat()) {
            QSize size;
            return !pictureBytes(doc_, frag.charFormat().toImageFormat(), size).isEmpty();
        }
        const QString text = frag.text();
        for (qsizetype i = 0; i < text.size(); ++i)
            if (!leftOut(text.at(i).unicode())) return true;
        return false;
    }

    void collectTables()
    {
        // Linear de-duplication keeps first-seen order, so font 0, the \deff0 default, is the
        // first family in document order.
        auto addFont = [this](const QString& name) {
            for (const QString& f : fonts_)
                if (f == name) return;
            fonts_.push_back(name);
        };
        auto addColour = [this](const QTextCharFormat& f) {
            if (!f.hasProperty(QTextFormat::ForegroundBrush)) return;
            QBrush br = f.foreground();
            if (br.style() == Qt::NoBrush) return;
            // Alpha is forced opaque, so colours differing only in alpha share one entry. runProps
            // applies the same mask, so its lookups match.
            QRgb c = br.color().rgb() | 0xFF000000u;
            for (QRgb x : colours_)
                if (x == c) return;
            colours_.push_back(c);
        };
        bool bullets = false;
        for (QTextBlock b = doc_.begin(); b.isValid(); b = b.next()) {
            bool any = false;
            for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
                QTextFragment frag = it.fragment();
                if (!frag.isValid() || !writesSomething(frag)) continue;
                addFont(familyOf(frag.charFormat(), doc_));
                addColour(frag.charFormat());
                any = true;
            }
            if (!any) {
                addFont(familyOf(b.charFormat(), doc_));
                addColour(b.charFormat());
            }
            // Any list, numbered or not, reserves the Symbol font, because pnText falls back to a
            // Symbol bullet.
            if (b.textList()) bullets = true;
        }
        // Guarantees at least one font, so \deff0 and the index-0 fallback in runProps always name
        // a table entry.
        if (fonts_.empty()) addFont(familyOf(QTextCharFormat(), doc_));
        if (bullets) symbolFont_ = static_cast<int>(fonts_.size());
    }

    RunProps runProps(const QTextCharFormat& f) const
    {
        RunProps r;
        QString fam = familyOf(f, doc_);
        for (size_t i = 0; i < fonts_.size(); ++i)
            if (fonts_[i] == fam) r.font = static_cast<int>(i);
        if (r.font < 0) r.font = 0;
        const double points = pointSizeOf(f);
        // Points are converted to half-points, so 10.5 pt becomes \fs21. Runs with no size of
        // their own get -1.
        r.halfPoints = points > 0 ? toInt(points * 2, 2, 3276) : -1;
        // Any weight above Medium counts as bold, so DemiBold and heavier become \b.
        r.bold = f.fontWeight() > QFont::Medium;
        r.italic = f.fontItalic();
        r.underline = f.fontUnderline();
        r.strike = f.fontStrikeOut();
        if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush) {
            QRgb c = f.foreground().color().rgb() | 0xFF000000u;
            for (size_t i = 0; i < colours_.size(); ++i)
                if (colours_[i] == c) r.colour = static_cast<int>(i) + 1;
        }
        r.upHalf = toInt(VerticalOffset(f) * 2, -3276, 3276);
        if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript) r.script = 1;
        else if (f.verticalAlignment() == QTextCharFormat::AlignSubScript) r.script = 2;
        return r;
    }

    ParaProps paraProps(const QTextBlock& b) const
    {
        QTextBlockFormat f = b.blockFormat();
        ParaProps p;
        // Alignments are tested in the order right, centre, justify. Left or no alignment leaves
        // 0.
        Qt::Alignment a = f.alignment() & Qt::AlignHorizontal_Mask;
        if (a & Qt::AlignRight) p.align = 1;
        else if (a & Qt::AlignHCenter) p.align = 2;
        else if (a & Qt::AlignJustify) p.align = 3;
        p.fi = toInt(f.textIndent() * kTwipsPerPixel, -31680, 31680);
        p.li = toInt(f.leftMargin() * kTwipsPerPixel, -31680, 31680);
        p.ri = toInt(f.rightMargin() * kTwipsPerPixel, -31680, 31680);
        if (QTextList* l = b.textList()) {
            int s = l->format().style();
            // An unset style (0) is written as a disc bullet, which keeps p.list nonzero for every
            // block in a list.
            p.list = s == 0 ? QTextListFormat::ListDisc : s;
        }
        return p;
    }

    static bool isBulletStyle(int style)
    {
        return style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle ||
               style == QTextListFormat::ListSquare;
    }

    std::string pnGroup(int style) const
    {
        std::string sym = std::to_string(symbolFont_);
        // Bullet lists point \pnf at the Symbol font and give the bullet text in \pntxtb.
        if (isBulletStyle(style)) return "{\\*\\pn\\pnlvlblt\\pnf" + sym + "\\pnindent0{\\pntxtb\\'b7}}";
        const char* kind = "\\pndec";
        switch (style) {
        case QTextListFormat::ListLowerAlpha: kind = "\\pnlcltr"; break;
        case QTextListFormat::ListUpperAlpha: kind = "\\pnucltr"; break;
        case QTextListFormat::ListLowerRoman: kind = "\\pnlcrm"; break;
        case QTextListFormat::ListUpperRoman: kind = "\\pnucrm"; break;
        default: break;
        }
        // Numbered lists start at 1 with "." written after the number.
        return std::string("{\\*\\pn\\pnlvlbody") + kind + "\\pnstart1\\pnindent0{\\pntxta.}}";
    }

    // The rendered bullet or number that precedes a list paragraph; readers that know lists skip it.
    std::string pnText(const QTextBlock& b) const
    {
        QTextList* l = b.textList();
        int style = l ? l->format().style() : 0;
        // Bullet styles, an unset style, or a block without a list all get the Symbol bullet.
        // Other styles use the marker Qt itself computes for this item.
        if (!l || isBulletStyle(style) || style == 0) return "{\\pntext\\f" + std::to_string(symbolFont_) + "\\'b7\\tab}";
        std::string marker;
        appendText(marker, l->itemText(b), false);
        // Uses the font left in current_ by the previous paragraph, or 0 before any run has been
        // written.
        return "{\\pntext\\f" + std::to_string(current_.font < 0 ? 0 : current_.font) + " " + marker + "\\tab}";
    }

    void word(std::string& out, const std::string& w)
    {
        // Setting the flag keeps a following letter from extending the word: "\b" followed by
        // "old" must not become "\bold".
        out += w;
        pendingSpace_ = true;
    }

    // A picture as RTF keeps it portably: PNG bytes in hex, with the size it is shown at in twips.
    void appendPicture(std::string& out, const QTextImageFormat& f)
    {
        QSize pixels;
        const QByteArray png = pictureBytes(doc_, f, pixels);
        if (png.isEmpty()) return;  // nothing the document can show
        // The display size comes from the format's width and height when positive, otherwise the
        // natural pixel size. \picw and \pich always give the natural size.
        const double w = f.width() > 0 ? f.width() : pixels.width();
        const double h = f.height() > 0 ? f.height() : pixels.height();
        out += "{\\pict\\pngblip\\picw" + std::to_string(pixels.width()) + "\\pich" + std::to_string(pixels.height()) +
               "\\picwgoal" + std::to_string(toInt(w * kTwipsPerPixel, 1, 31680 * 4)) + "\\pichgoal" +
               std::to_string(toInt(h * kTwipsPerPixel, 1, 31680 * 4)) + "\r\n";
        static const char hex[] = "0123456789abcdef";
        for (qsizetype i = 0; i < png.size(); ++i) {
            const auto b = static_cast<unsigned char>(png[i]);
            out += hex[b >> 4];
            out += hex[b & 15];
            // Breaks the hex after every 64 bytes, which is 128 hex digits per line.
            if (i % 64 == 63) out += "\r\n";
        }
        out += "}";
        pendingSpace_ = false;
    }

    void switchTo(std::string& out, const RunProps& r)
    {
        RunProps& c = current_;
        // Back to the default size: only \plain gets there, and it resets every attribute.
        if (r.halfPoints < 0 && c.halfPoints >= 0) {
            word(out, "\\plain");
            // After the reset, current_ has font -1 and no attributes, so every attribute r sets,
            // including its font, is written again below.
            c = RunProps{};
        }
        if (r.font != c.font) word(out, "\\f" + std::to_string(r.font));
        // A -1 size never writes \fs. That case is handled by the \plain reset above.
        if (r.halfPoints != c.halfPoints && r.halfPoints > 0) word(out, "\\fs" + std::to_string(r.halfPoints));
        if (r.bold != c.bold) word(out, r.bold ? "\\b" : "\\b0");
        if (r.italic != c.italic) word(out, r.italic ? "\\i" : "\\i0");
        if (r.underline != c.underline) word(out, r.underline ? "\\ul" : "\\ulnone");
        if (r.strike != c.strike) word(out, r.strike ? "\\strike" : "\\strike0");
        if (r.colour != c.colour) word(out, "\\cf" + std::to_string(r.colour));
        if (r.upHalf != c.upHalf) {
            if (r.upHalf > 0) word(out, "\\up" + std::to_string(r.upHalf));
            else if (r.upHalf < 0) word(out, "\\dn" + std::to_string(-r.upHalf));
            else word(out, c.upHalf > 0 ? "\\up0" : "\\dn0");
        }
        if (r.script != c.script) word(out, r.script == 1 ? "\\super" : r.script == 2 ? "\\sub" : "\\nosupersub");
        // current_ now mirrors what a reader's character state is after these words.
        c = r;
    }

    // Text in RTF: ASCII as it is (with \, { and } escaped), code page 1252 as \'hh, anything else
    // as \uN with "?" for readers that do not know Unicode.
    void appendText(std::string& out, const QString& text, bool body) const
    {
        auto sep = [&]() {
            if (pendingSpace_) {
                out += ' ';
                pendingSpace_ = false;
            }
        };
        for (qsizetype i = 0; i < text.size(); ++i) {
            char16_t c = text.at(i).unicode();
            if (c == '\\' || c == '{' || c == '}') {
                sep();
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == '\t' && body) {
                out += "\\tab";
                pendingSpace_ = true;
            } else if ((c == 0x2028 || c == '\n') && body) {
                out += "\\line";
                pendingSpace_ = true;
            } else if (c >= 0x20 && c < 0x7F) {
                sep();
                out += static_cast<char>(c);
            } else if (c < 0x20 || leftOut(c)) {
                continue;
            } else if (int b = EncodeCp1252(c); b >= 0) {
                static const char hex[] = "0123456789abcdef";
                out += "\\'";
                out += hex[(b >> 4) & 15];
                out += hex[b & 15];
                pendingSpace_ = false;
            } else {
                out += "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
                pendingSpace_ = false;
            }
        }
    }

    const QTextDocument& doc_;
    std::vector<QString> fonts_;
    std::vector<QRgb> colours_;
    int symbolFont_ = -1;
    RunProps current_;
    // Mutable because const appendText both reads and clears the flag.
    mutable bool pendingSpace_ = false;
};

} // namespace

// Stores the offset in points in a custom property and mirrors it as Qt's baseline offset, a
// percentage of the font size: 3 pt on a 12 pt font gives 25. A zero offset removes both
// properties.
void SetVerticalOffset(QTextCharFormat& fmt, double points)
{
    if (points == 0) {
        fmt.clearProperty(VerticalOffsetProperty);
        fmt.clearProperty(QTextFormat::TextBaselineOffset);
        return;
    }
    fmt.setProperty(VerticalOffsetProperty, points);
    double size = fmt.hasProperty(QTextFormat::FontPointSize) ? fmt.fontPointSize() : kDefaultPointSize;
    // Falls back to kDefaultPointSize when the format has no positive size.
    if (size <= 0) size = kDefaultPointSize;
    fmt.setBaselineOffset(points / size * 100.0);
}

double VerticalOffset(const QTextFormat& fmt)
{
    return fmt.hasProperty(VerticalOffsetProperty) ? fmt.doubleProperty(VerticalOffsetProperty) : 0.0;
}

// A fresh Writer per call, so tables and run state never carry over between documents.
std::string Write(const QTextDocument& doc) { return Writer(doc).run(); }

} // namespace Rtf
