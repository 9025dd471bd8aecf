/*
 * Tests an RTF codec by round-tripping rich text: a QTextDocument is built with QTextCursor,
 * turned into RTF text by Rtf::Write, read back into a second document by Rtf::Read, and the runs,
 * paragraphs, lists and pictures that come back are compared with what went in. Other tests feed
 * hand-written RTF to the reader to check rich-edit output, unknown destinations, code pages,
 * Unicode escapes, clamped numbers, malformed input and random damage. Helpers in the anonymous
 * namespaces flatten a document into (text, format) runs or shown pictures. Two tests measure
 * layout work with scaling::ExpectLinear so that reading stays linear in the number of runs and
 * list items.
 */
#include "RtfCodec.h"
#include "Scaling.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>

namespace {

// Every run in the tests starts from this format, so a neighbour run carries only family and size
// and any other property found on it after reading came from the reader.
QTextCharFormat baseFormat(const QString& family = "Times New Roman", double size = 10)
{
    QTextCharFormat f;
    f.setFontFamilies({family});
    f.setFontPointSize(size);
    return f;
}

// The runs of a document as (text, format) pairs, paragraph marks as "\n".
struct Run {
    QString text;
    QTextCharFormat fmt;
};

// Walks blocks in order and pushes one Run per valid fragment; a "\n" run with an empty format
// goes between blocks but not after the last one, so a one-paragraph document gives no trailing
// mark.
std::vector<Run> runsOf(const QTextDocument& doc)
{
    std::vector<Run> out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().isValid()) out.push_back({it.fragment().text(), it.fragment().charFormat()});
        if (b.next().isValid()) out.push_back({"\n", {}});
    }
    return out;
}

// Reads the FontFamilies property directly and returns its first entry, or an empty string when
// the format sets no family, so an unset family is never confused with a resolved default font.
QString familyOf(const QTextCharFormat& f)
{
    QStringList l = f.property(QTextFormat::FontFamilies).toStringList();
    return l.isEmpty() ? QString() : l.front();
}

// The EXPECT only records a failure, so the test goes on with whatever the reader put into out;
// the error text and the full RTF are printed with it, and the RTF is returned so callers can
// print it on later failures.
std::string roundTrip(const QTextDocument& in, QTextDocument& out)
{
    std::string rtf = Rtf::Write(in);
    QString err;
    EXPECT_TRUE(Rtf::Read(rtf, out, &err)) << err.toStdString() << "\n" << rtf;
    return rtf;
}

// One character attribute under test: set applies it to the middle run's format and check asserts
// it on the run that was read back.
struct CharCase {
    const char* name;
    std::function<void(QTextCharFormat&)> set;
    std::function<void(const QTextCharFormat&)> check;
};
void PrintTo(const CharCase& c, std::ostream* os) { *os << c.name; }

class RtfCharRoundTrip : public ::testing::TestWithParam<CharCase> {};

TEST_P(RtfCharRoundTrip, AttributeSurvivesAndNeighboursStayPlain)
{
    // Plain, special, plain: the first neighbour shows the attribute is not applied early and the
    // second shows the writer switched it off again after the middle run.
    QTextDocument doc;
    QTextCursor c(&doc);
    QTextCharFormat plain = baseFormat();
    QTextCharFormat special = baseFormat();
    GetParam().set(special);
    c.insertText("before ", plain);
    c.insertText("marked", special);
    c.insertText(" after", plain);

    QTextDocument back;
    std::string rtf = roundTrip(doc, back);
    auto runs = runsOf(back);
    // Exactly three runs means the writer did not split the special run and the reader did not
    // merge it into a neighbour; an extra run would show a leftover or spurious format change.
    ASSERT_EQ(runs.size(), 3u) << rtf;
    EXPECT_EQ(runs[0].text, "before ");
    EXPECT_EQ(runs[1].text, "marked");
    EXPECT_EQ(runs[2].text, " after");
    GetParam().check(runs[1].fmt);
    for (int i : {0, 2}) {
        EXPECT_EQ(familyOf(runs[i].fmt), "Times New Roman");
        EXPECT_EQ(runs[i].fmt.fontPointSize(), 10);
        // Compared with Medium rather than Normal so that an unset weight, which reads as 0,
        // counts as not bold just like an explicit Normal.
        EXPECT_FALSE(runs[i].fmt.fontWeight() > QFont::Medium);
        EXPECT_FALSE(runs[i].fmt.fontItalic());
        EXPECT_FALSE(runs[i].fmt.fontUnderline());
        EXPECT_FALSE(runs[i].fmt.fontStrikeOut());
        // The neighbours must carry no foreground property at all, not merely black, because a
        // \cf0 reset must clear the colour rather than store a default one.
        EXPECT_FALSE(runs[i].fmt.hasProperty(QTextFormat::ForegroundBrush));
        // Zero covers both an unset offset and an explicit zero, so a reset after a raised or
        // lowered run passes either way.
        EXPECT_EQ(Rtf::VerticalOffset(runs[i].fmt), 0);
    }
}

// The lambda names each instance after its case, so a failing case shows up by name, for example
// Attributes/RtfCharRoundTrip.Bold.
INSTANTIATE_TEST_SUITE_P(
    Attributes, RtfCharRoundTrip,
    ::testing::Values(
        CharCase{"Font", [](QTextCharFormat& f) { f.setFontFamilies({"Courier New"}); },
                 [](const QTextCharFormat& f) { EXPECT_EQ(familyOf(f), "Courier New"); }},
        CharCase{"Size", [](QTextCharFormat& f) { f.setFontPointSize(13); },
                 [](const QTextCharFormat& f) { EXPECT_EQ(f.fontPointSize(), 13); }},
        CharCase{"HalfPointSize", [](QTextCharFormat& f) { f.setFontPointSize(6.5); },
                 [](const QTextCharFormat& f) { EXPECT_EQ(f.fontPointSize(), 6.5); }},
        CharCase{"Bold", [](QTextCharFormat& f) { f.setFontWeight(QFont::Bold); },
                 [](const QTextCharFormat& f) { EXPECT_EQ(f.fontWeight(), QFont::Bold); }},
        CharCase{"Italic", [](QTextCharFormat& f) { f.setFontItalic(true); },
                 [](const QTextCharFormat& f) { EXPECT_TRUE(f.fontItalic()); }},
        CharCase{"Underline", [](QTextCharFormat& f) { f.setFontUnderline(true); },
                 [](const QTextCharFormat& f) { EXPECT_TRUE(f.fontUnderline()); }},
        CharCase{"StrikeOut", [](QTextCharFormat& f) { f.setFontStrikeOut(true); },
                 [](const QTextCharFormat& f) { EXPECT_TRUE(f.fontStrikeOut()); }},
        CharCase{"Colour", [](QTextCharFormat& f) { f.setForeground(QColor(200, 10, 30)); },
                 [](const QTextCharFormat& f) { EXPECT_EQ(f.foreground().color(), QColor(200, 10, 30)); }},
        CharCase{"Raised",
                 [](QTextCharFormat& f) {
                     f.setFontPointSize(6);
                     Rtf::SetVerticalOffset(f, 6);
                 },
                 [](const QTextCharFormat& f) {
                     EXPECT_EQ(f.fontPointSize(), 6);
                     EXPECT_EQ(Rtf::VerticalOffset(f), 6);
                 }},
        CharCase{"Lowered",
                 [](QTextCharFormat& f) {
                     f.setFontPointSize(6);
                     Rtf::SetVerticalOffset(f, -2.5);
                 },
                 [](const QTextCharFormat& f) { EXPECT_EQ(Rtf::VerticalOffset(f), -2.5); }},
        CharCase{"Superscript", [](QTextCharFormat& f) { f.setVerticalAlignment(QTextCharFormat::AlignSuperScript); },
                 [](const QTextCharFormat& f) { EXPECT_EQ(f.verticalAlignment(), QTextCharFormat::AlignSuperScript); }},
        CharCase{"AllAtOnce",
                 [](QTextCharFormat& f) {
                     f.setFontFamilies({"Arial"});
                     f.setFontPointSize(24);
                     f.setFontWeight(QFont::Bold);
                     f.setFontItalic(true);
                     f.setFontUnderline(true);
                     f.setForeground(QColor(0, 0, 255));
                 },
                 [](const QTextCharFormat& f) {
                     EXPECT_EQ(familyOf(f), "Arial");
                     EXPECT_EQ(f.fontPointSize(), 24);
                     EXPECT_EQ(f.fontWeight(), QFont::Bold);
                     EXPECT_TRUE(f.fontItalic());
                     EXPECT_TRUE(f.fontUnderline());
                     EXPECT_EQ(f.foreground().color(), QColor(0, 0, 255));
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// One paragraph format under test; bullet adds a disc list to the first paragraph so list output
// is checked along with the block format.
struct ParaCase {
    const char* name;
    std::function<void(QTextBlockFormat&)> set;
    bool bullet;
};
void PrintTo(const ParaCase& c, std::ostream* os) { *os << c.name; }

class RtfParaRoundTrip : public ::testing::TestWithParam<ParaCase> {};

TEST_P(RtfParaRoundTrip, ParagraphFormatSurvivesAndNextParagraphIsPlain)
{
    // The first paragraph gets the special format and the second a default one, so the test also
    // proves that paragraph properties are reset and do not leak into the next paragraph.
    QTextDocument doc;
    QTextCursor c(&doc);
    QTextBlockFormat special;
    GetParam().set(special);
    c.setBlockFormat(special);
    // The list is created after the block format is set, so the first block is both formatted and
    // a list item.
    if (GetParam().bullet) c.createList(QTextListFormat::ListDisc);
    c.insertText("first", baseFormat());
    // A default QTextBlockFormat for the new block, so any alignment, margin or list found on the
    // second paragraph came from the reader.
    c.insertBlock(QTextBlockFormat(), baseFormat());
    c.insertText("second", baseFormat());

    QTextDocument back;
    std::string rtf = roundTrip(doc, back);
    ASSERT_EQ(back.blockCount(), 2) << rtf;
    QTextBlock b1 = back.begin(), b2 = b1.next();
    EXPECT_EQ(b1.text(), "first");
    EXPECT_EQ(b2.text(), "second");
    QTextBlockFormat f1 = b1.blockFormat(), f2 = b2.blockFormat();
    // Only the horizontal bits are compared, since the alignment read back may carry other flags
    // beside them.
    EXPECT_EQ(f1.alignment() & Qt::AlignHorizontal_Mask, special.alignment() & Qt::AlignHorizontal_Mask) << rtf;
    EXPECT_DOUBLE_EQ(f1.leftMargin(), special.leftMargin());
    EXPECT_DOUBLE_EQ(f1.rightMargin(), special.rightMargin());
    EXPECT_DOUBLE_EQ(f1.textIndent(), special.textIndent());
    EXPECT_EQ(b1.textList() != nullptr, GetParam().bullet);
    if (GetParam().bullet) {
        EXPECT_EQ(b1.textList()->format().style(), QTextListFormat::ListDisc);
        EXPECT_NE(rtf.find("\\pnlvlblt"), std::string::npos);
    }
    // The second paragraph must read back left-aligned with no indent and no list.
    EXPECT_EQ(f2.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    EXPECT_EQ(f2.leftMargin(), 0);
    EXPECT_EQ(f2.textIndent(), 0);
    EXPECT_EQ(b2.textList(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Paragraphs, RtfParaRoundTrip,
    ::testing::Values(ParaCase{"Centre", [](QTextBlockFormat& f) { f.setAlignment(Qt::AlignHCenter); }, false},
                      ParaCase{"Right", [](QTextBlockFormat& f) { f.setAlignment(Qt::AlignRight); }, false},
                      ParaCase{"Justify", [](QTextBlockFormat& f) { f.setAlignment(Qt::AlignJustify); }, false},
                      ParaCase{"Indents",
                               [](QTextBlockFormat& f) {
                                   f.setLeftMargin(48);    // 720 twips
                                   f.setRightMargin(24);   // 360 twips
                                   f.setTextIndent(-16);   // -240 twips
                               },
                               false},
                      ParaCase{"Bullets", [](QTextBlockFormat& f) { f.setAlignment(Qt::AlignLeft); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RtfWriter, WritesWhatARichEditControlWrites)
{
    QTextDocument doc;
    QTextCursor c(&doc);
    QTextCharFormat f = baseFormat("Times New Roman", 10);
    c.insertText("Hello ", f);
    QTextCharFormat b = f;
    b.setFontWeight(QFont::Bold);
    c.insertText("bold", b);
    c.insertBlock(QTextBlockFormat(), f);
    QTextBlockFormat centre;
    centre.setAlignment(Qt::AlignHCenter);
    c.setBlockFormat(centre);
    c.insertText(QString::fromUtf8("caf\u00e9 \u20ac \u03a9 {x}\\"), f);

    // Character state carries across \pard: bold from "bold" is still on at the second paragraph,
    // so \b0 is written there, after \qc, while \f0\fs20 are not repeated.
    EXPECT_EQ(Rtf::Write(doc),
              "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Times New Roman;}}\r\n"
              "\\viewkind4\\uc1\\pard\\f0\\fs20 Hello \\b bold\\par\r\n"
              "\\pard\\qc\\b0 caf\\'e9 \\'80 \\u937? \\{x\\}\\\\\\par\r\n"
              "}\r\n");
}

TEST(RtfWriter, CharactersOutsideTheCodePageAreUnicodeEscapes)
{
    // The CJK ideograph, the emoji and U+FFFD all lie outside code page 1252.
    QTextDocument doc;
    QTextCursor c(&doc);
    c.insertText(QString::fromUtf8("\u4e2d\U0001F600\ufffd"), baseFormat());
    std::string rtf = Rtf::Write(doc);
    EXPECT_NE(rtf.find("\\u20013?\\u-10179?\\u-8704?\\u-3?"), std::string::npos) << rtf;
    // Every byte of the output must be 7-bit, so the RTF is pure ASCII whatever the document
    // holds.
    for (char ch : rtf) EXPECT_TRUE(static_cast<unsigned char>(ch) < 0x80);

    QTextDocument back;
    // The surrogate pair must join back into one emoji rather than two replacement characters.
    roundTrip(doc, back);
    EXPECT_EQ(back.toPlainText(), QString::fromUtf8("\u4e2d\U0001F600\ufffd"));
}

TEST(RtfRoundTrip, TextWithTabsLineBreaksAndEmptyParagraphs)
{
    QTextDocument doc;
    QTextCursor c(&doc);
    // U+2028 is a line break inside a block rather than a new paragraph, so the first block must
    // hold it along with the tab.
    c.insertText(QString("a\tb") + QChar(0x2028) + "c", baseFormat());
    c.insertBlock(QTextBlockFormat(), baseFormat());
    c.insertBlock(QTextBlockFormat(), baseFormat());
    c.insertText("end", baseFormat());
    // Ends in an empty last paragraph, which the writer's final \par has to preserve: four
    // paragraphs in total.
    c.insertBlock(QTextBlockFormat(), baseFormat());

    QTextDocument back;
    roundTrip(doc, back);
    // Four blocks: the text line, an empty one, "end", and the empty last one.
    ASSERT_EQ(back.blockCount(), 4);
    EXPECT_EQ(back.begin().text(), QString("a\tb") + QChar(0x2028) + "c");
    EXPECT_EQ(back.toPlainText(), doc.toPlainText());
}

TEST(RtfRoundTrip, EmptyDocumentStaysEmpty)
{
    // A QTextDocument always holds at least one block, so "empty" means one empty block.
    QTextDocument doc, back;
    roundTrip(doc, back);
    EXPECT_TRUE(back.isEmpty());
    EXPECT_EQ(back.blockCount(), 1);
}

// RTF as WordPad and the rich-edit control write it, with destinations we do not know.
TEST(RtfReader, ReadsRichEditOutput)
{
    const char* rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Times New Roman;}"
        "{\\f1\\fswiss\\fprq2\\fcharset0 Arial;}{\\f2\\fnil\\fcharset2 Symbol;}}\r\n"
        "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green128\\blue0;}\r\n"
        "{\\*\\generator Riched20 5.50.99.2014;}\\viewkind4\\uc1\\pard\\f0\\fs20 Plain \\b bold\\b0  "
        "\\i italic\\i0  \\ul under\\ulnone  \\cf1 red\\cf0  \\f1\\fs28 big\\f0\\fs20  E=mc\\up6\\fs10 2\\up0\\fs20 "
        " H\\dn4\\fs10 2\\dn0\\fs20 O \\'e9\\u8364?\\par\r\n"
        "\\pard{\\pntext\\f2\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf2\\pnindent0{\\pntxtb\\'B7}}\\fi-360\\li720 item one\\par\r\n"
        "{\\pntext\\f2\\'B7\\tab}item two\\par\r\n"
        "\\pard\\qr\\ri144 right\\par\r\n"
        "}\r\n";
    QTextDocument doc;
    QString err;
    ASSERT_TRUE(Rtf::Read(rtf, doc, &err)) << err.toStdString();
    // The \pntext groups hold the bullet's text for readers without lists; they must be dropped
    // rather than added to the paragraph text.
    ASSERT_EQ(doc.blockCount(), 4);
    QTextBlock b = doc.begin();
    EXPECT_EQ(b.text(), QString::fromUtf8("Plain bold italic under red big E=mc2 H2O \u00e9\u20ac"));

    // Finds the fragment holding the first occurrence of word in the block; when the word is
    // missing the EXPECT records it and a default format is returned.
    auto fmtAt = [&](const QTextBlock& blk, const QString& word) {
        int at = blk.text().indexOf(word);
        EXPECT_GE(at, 0) << word.toStdString();
        for (auto it = blk.begin(); !it.atEnd(); ++it) {
            QTextFragment fr = it.fragment();
            int s = fr.position() - blk.position();
            if (at >= s && at < s + fr.length()) return fr.charFormat();
        }
        return QTextCharFormat();
    };
    // \fs counts half points, so \fs20 gives 10 and \fs28 gives 14.
    EXPECT_EQ(fmtAt(b, "Plain").fontPointSize(), 10);
    EXPECT_EQ(familyOf(fmtAt(b, "Plain")), "Times New Roman");
    EXPECT_EQ(fmtAt(b, "bold").fontWeight(), QFont::Bold);
    EXPECT_TRUE(fmtAt(b, "italic").fontItalic());
    EXPECT_TRUE(fmtAt(b, "under").fontUnderline());
    EXPECT_EQ(fmtAt(b, "red").foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(familyOf(fmtAt(b, "big")), "Arial");
    EXPECT_EQ(fmtAt(b, "big").fontPointSize(), 14);
    QTextCharFormat sup = fmtAt(b, "2 H");
    EXPECT_EQ(sup.fontPointSize(), 5);
    EXPECT_EQ(Rtf::VerticalOffset(sup), 3);
    // "2O" picks the subscript 2 of H2O, where \dn4 gives an offset of -2.
    QTextCharFormat sub = fmtAt(b, "2O");
    EXPECT_EQ(Rtf::VerticalOffset(sub), -2);

    QTextBlock item1 = b.next(), item2 = item1.next(), right = item2.next();
    EXPECT_EQ(item1.text(), "item one");
    EXPECT_EQ(item2.text(), "item two");
    // The second item has no \pard and no \pn of its own; it inherits the paragraph properties, so
    // both items must be in the same list.
    ASSERT_NE(item1.textList(), nullptr);
    EXPECT_EQ(item1.textList(), item2.textList());
    EXPECT_DOUBLE_EQ(item1.blockFormat().leftMargin(), 48);
    // Twips divided by 15 give pixels: \li720 gives 48 and \fi-360 gives -24.
    EXPECT_DOUBLE_EQ(item1.blockFormat().textIndent(), -24);
    EXPECT_EQ(right.textList(), nullptr);
    EXPECT_EQ(right.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // \ri144 gives 144 / 15 = 9.6 pixels; the \pard before it cleared the list and the left
    // indent.
    EXPECT_DOUBLE_EQ(right.blockFormat().rightMargin(), 9.6);
    EXPECT_DOUBLE_EQ(right.blockFormat().leftMargin(), 0);
}

TEST(RtfReader, SkipsWhatItDoesNotKnow)
{
    // The font name must be the text outside the nested \*\panose and \*\falt groups. \bin3 makes
    // the next three bytes raw data, so those braces count for no group and D is read as text.
    const char* rtf =
        "{\\rtf1\\ansi{\\fonttbl{\\f0\\froman{\\*\\panose 02020603050405020304}Times New Roman{\\*\\falt Times};}}"
        "{\\stylesheet{\\s1 heading 1;}}{\\info{\\author someone}{\\title t}}"
        "{\\*\\unknowndest hidden {\\nested text}}\\unknownword42 \\foo A"
        "{\\pict\\wmetafile8 0102030405}{\\*\\bkmkstart b}B{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt C}}"
        "\\bin3 {}}D}";
    QTextDocument doc;
    ASSERT_TRUE(Rtf::Read(rtf, doc));
    // A, B and D are plain text, and C is the visible result of the field, whose instruction is
    // skipped along with the picture, bookmark, stylesheet and info groups.
    EXPECT_EQ(doc.toPlainText(), "ABCD");
    EXPECT_EQ(familyOf(doc.begin().begin().fragment().charFormat()), "Times New Roman");
}

TEST(RtfReader, UnicodeFallbackCountsAndSpecialSymbols)
{
    struct Case {
        const char* rtf;
        const char* text;
    } cases[] = {
        {"{\\rtf1 \\u937?x}", "\u03a9x"},
        {"{\\rtf1\\uc2 \\u937\\'3f\\'3fx}", "\u03a9x"},
        {"{\\rtf1\\uc0 \\u937 x}", "\u03a9x"},
        {"{\\rtf1 \\u-3?}", "\ufffd"},
        {"{\\rtf1 \\u-10179?\\u-8704?}", "\U0001F600"},
        {"{\\rtf1 \\u-10179?x}", "\ufffdx"},   // a lone surrogate never reaches the document
        {"{\\rtf1 a\\~b\\_c\\emdash\\lquote q\\rquote}", "a\u00a0b\u2011c\u2014\u2018q\u2019"},
        {"{\\rtf1 \\'zz}", "zz"},
        {"{\\rtf1 caf\xe9}", "caf\u00e9"},
    };
    for (const Case& c : cases) {
        QTextDocument doc;
        EXPECT_TRUE(Rtf::Read(c.rtf, doc)) << c.rtf;
        // toRawText keeps characters such as the no-break space as they are, which toPlainText
        // would turn into an ordinary space.
        EXPECT_EQ(doc.toRawText(), QString::fromUtf8(c.text)) << c.rtf;
    }
}

TEST(RtfReader, EscapedBytesFollowTheFontsCharacterSet)
{
    struct Case {
        const char* rtf;
        const char* text;
    } cases[] = {
        // Russian Windows: Cyrillic fonts, and a Western font beside them.
        {"{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Times New Roman;}"
         "{\\f1\\fnil\\fcharset0 Arial;}}\\f0 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2 \\f1 caf\\'e9}",
         "\u041f\u0440\u0438\u0432\u0435\u0442 caf\u00e9"},
        // The document's code page for a font of the default character set.
        {"{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset1 X;}}\\f0 \\'e0}", "\u0430"},
        // Two-byte characters of a Japanese code page come out whole.
        {"{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fcharset128 MS Mincho;}}\\f0 \\'82\\'a0x}", "\u3042x"},
        // A code page nobody knows reads as 1252.
        {"{\\rtf1\\ansi\\ansicpg77777 \\'e9}", "\u00e9"},
        // A font name in the font's own code page.
        {"{\\rtf1{\\fonttbl{\\f0\\fcharset204 \\'c0\\'e1;}}\\f0 a}", "a"},
    };
    // Each case sets the code page either through the font's \fcharset or through the document's
    // \ansicpg; the expected text shows which one won.
    for (const Case& c : cases) {
        QTextDocument doc;
        EXPECT_TRUE(Rtf::Read(c.rtf, doc)) << c.rtf;
        EXPECT_EQ(doc.toRawText(), QString::fromUtf8(c.text)) << c.rtf;
    }
    QTextDocument doc;
    // Read again outside the loop to check that the font name itself was decoded with the font's
    // Cyrillic character set.
    Rtf::Read("{\\rtf1{\\fonttbl{\\f0\\fcharset204 \\'c0\\'e1;}}\\f0 a}", doc);
    EXPECT_EQ(familyOf(doc.begin().begin().fragment().charFormat()), QString::fromUtf8("\u0410\u0431"));
}

TEST(RtfReader, LastParagraphMarkOpensNoEmptyParagraph)
{
    struct Case {
        const char* rtf;
        int blocks;
    } cases[] = {{"{\\rtf1 A}", 1}, {"{\\rtf1 A\\par}", 1}, {"{\\rtf1 A\\par\\par}", 2}, {"{\\rtf1 \\par}", 1},
                 {"{\\rtf1 A\\par B}", 2}, {"{\\rtf1 A\\par}\r\n\0", 1}};
    // A closing \par ends the last paragraph without opening an empty one after it, while a \par
    // between two paragraphs or a doubled \par still counts.
    for (const Case& c : cases) {
        QTextDocument doc;
        EXPECT_TRUE(Rtf::Read(c.rtf, doc)) << c.rtf;
        EXPECT_EQ(doc.blockCount(), c.blocks) << c.rtf;
    }
}

TEST(RtfReader, PlainTextAndEmptyInput)
{
    QTextDocument doc;
    // Empty input reads successfully as an empty document.
    EXPECT_TRUE(Rtf::Read("", doc));
    EXPECT_TRUE(doc.isEmpty());
    // Input that is not RTF reads as plain text with CRLF as a paragraph break; each Read replaces
    // the document, so only the new text shows. The lone byte E9 is not valid UTF-8 and reads as
    // é.
    EXPECT_TRUE(Rtf::Read("line one\r\nline \xe9", doc));
    EXPECT_EQ(doc.toPlainText(), QString::fromUtf8("line one\nline \u00e9"));
    // Valid UTF-8 is decoded as UTF-8, so these two bytes also give é.
    EXPECT_TRUE(Rtf::Read("utf \xc3\xa9", doc));
    EXPECT_EQ(doc.toPlainText(), QString::fromUtf8("utf \u00e9"));
}

TEST(RtfReader, NumbersAreClampedAndTablesBounded)
{
    QTextDocument doc;
    // Oversized numbers, an unknown colour index and an unknown font number must neither fail the
    // read nor drop text.
    ASSERT_TRUE(Rtf::Read("{\\rtf1\\fs99999999999999999999 a\\fs0 b\\li-99999999 c\\cf77 d\\f12345678 e\\up999999 f}", doc));
    auto runs = runsOf(doc);
    ASSERT_GE(runs.size(), 2u);
    // The huge \fs is clamped to 1638 points, and the following \fs0 is clamped up to 1 point.
    EXPECT_EQ(runs[0].fmt.fontPointSize(), 1638);
    EXPECT_EQ(runs[1].fmt.fontPointSize(), 1);
    // \li is clamped to -31680 twips before the conversion to pixels.
    EXPECT_DOUBLE_EQ(doc.begin().blockFormat().leftMargin(), -31680 / Rtf::kTwipsPerPixel);
    EXPECT_EQ(doc.toPlainText(), "abcdef");
}

TEST(RtfReader, MalformedInputIsReportedAndKeepsWhatWasRead)
{
    QTextDocument doc;
    QString err;
    // An unclosed group is an error: Read returns false with a message but keeps the text read so
    // far, including the paragraph begun after \par.
    EXPECT_FALSE(Rtf::Read("{\\rtf1 kept\\par more", doc, &err));
    EXPECT_FALSE(err.isEmpty());
    EXPECT_EQ(doc.toPlainText(), "kept\nmore");

    // Nesting this deep makes the reader stop with an error; y is never added and only x is kept.
    std::string deep = "{\\rtf1 x" + std::string(100000, '{') + "y";
    EXPECT_FALSE(Rtf::Read(deep, doc, &err));
    EXPECT_EQ(doc.toPlainText(), "x");

    // Deep nesting inside a skipped group costs nothing and still ends cleanly.
    std::string skipped = "{\\rtf1 a{\\*\\x" + std::string(100000, '{') + std::string(100000, '}') + "}b}";
    // The same depth inside a skipped \* destination is only counted, so the read succeeds and the
    // text around it survives.
    EXPECT_TRUE(Rtf::Read(skipped, doc));
    EXPECT_EQ(doc.toPlainText(), "ab");

    for (const char* bad : {"{\\rtf1 \\", "{\\rtf1 \\'", "{\\rtf1 \\'4", "{\\rtf1 \\bin999999999 x", "{\\rtf1 \\u",
                            "{\\rtf1 \\u-", "{\\rtf1{\\fonttbl{\\f0 A", "{\\rtf1{\\colortbl\\red300"})
        EXPECT_NO_FATAL_FAILURE(Rtf::Read(bad, doc)) << bad;
}

TEST(RtfReader, EveryPrefixOfADocumentAndRandomDamageAreSafe)
{
    QTextDocument doc;
    QTextCursor c(&doc);
    QTextCharFormat f = baseFormat();
    f.setForeground(Qt::red);
    f.setFontWeight(QFont::Bold);
    c.insertText(QString::fromUtf8("Caf\u00e9 \u03a9 text"), f);
    c.createList(QTextListFormat::ListDisc);
    c.insertText("bullet", baseFormat());
    // A real document with a colour, bold, non-1252 text and a list serves as the source of
    // truncated and damaged input.
    std::string rtf = Rtf::Write(doc);

    QTextDocument out;
    // Every prefix of the writer's output, from empty to complete, is read once.
    for (size_t n = 0; n <= rtf.size(); ++n) Rtf::Read(std::string_view(rtf).substr(0, n), out);

    // A fixed seed makes each damaged input the same on every run, so a failure can be reproduced.
    std::mt19937 rng(12345);
    // Mostly RTF syntax bytes plus a high byte; sizeof minus one leaves out the terminating NUL.
    const char alphabet[] = "{}\\'0123456789-abcdefuz *;\r\n\xff";
    for (int round = 0; round < 3000; ++round) {
        std::string s = rtf;
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            size_t at = rng() % s.size();
            s[at] = alphabet[rng() % (sizeof alphabet - 1)];
        }
        Rtf::Read(s, out);
    }
    // The only checks are that no read crashes or hangs, so the test ends with an explicit
    // success.
    SUCCEED();
}

} // namespace

namespace {

// A small picture whose every pixel is known.
QImage testPicture()
{
    // Three by two pixels with one yellow pixel at (1, 1), so a swapped axis or row order changes
    // the image and fails the comparison.
    QImage img(3, 2, QImage::Format_RGB32);
    img.fill(qRgb(10, 120, 240));
    img.setPixel(1, 1, qRgb(255, 255, 0));
    return img;
}

// The pictures of a document with their shown sizes, in text order.
struct ShownPicture {
    QImage image;
    double width, height;
};
// Lists the image fragments in text order, with the image looked up as a document resource by the
// format's name and the width and height the format shows it at.
std::vector<ShownPicture> picturesOf(const QTextDocument& doc)
{
    std::vector<ShownPicture> out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) {
                QTextImageFormat f = it.fragment().charFormat().toImageFormat();
                QVariant v = doc.resource(QTextDocument::ImageResource, QUrl(f.name()));
                out.push_back({v.value<QImage>(), f.width(), f.height()});
            }
    return out;
}

} // namespace

TEST(RtfRoundTrip, PicturesAreKeptAsPng)
{
    QTextDocument doc;
    // The picture is a document resource under the name the image format refers to.
    doc.addResource(QTextDocument::ImageResource, QUrl("beam.png"), testPicture());
    QTextCursor c(&doc);
    c.insertText("beam ", baseFormat());
    QTextImageFormat f;
    f.setName("beam.png");
    f.setWidth(30);
    f.setHeight(20);
    c.insertImage(f);
    c.insertText(" profile", baseFormat());

    QTextDocument back;
    std::string rtf = roundTrip(doc, back);
    // \picw and \pich are the image's own pixel size, and the goals are the shown size in twips:
    // 30 and 20 pixels times 15 give 450 and 300; the hex data follows after a CRLF.
    EXPECT_NE(rtf.find("{\\pict\\pngblip\\picw3\\pich2\\picwgoal450\\pichgoal300\r\n89504e47"), std::string::npos) << rtf;
    EXPECT_EQ(back.toPlainText(), QString("beam ") + QChar(QChar::ObjectReplacementCharacter) + " profile");
    auto pics = picturesOf(back);
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_EQ(pics[0].width, 30);
    EXPECT_EQ(pics[0].height, 20);
    // Compared after conversion to RGB32 so that only pixels count, not the format PNG decoding
    // chose.
    EXPECT_EQ(pics[0].image.convertToFormat(QImage::Format_RGB32), testPicture());
    // Saved again, the picture is written exactly as before.
    EXPECT_EQ(Rtf::Write(back), rtf);
}

TEST(RtfReader, ReadsThePortablePictureOfAShapeAndSkipsTheOthers)
{
    QByteArray png;
    {
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        testPicture().save(&buf, "PNG");
    }
    // A real PNG as hex, split below over two lines so the reader must skip a line break inside
    // picture data.
    const std::string hex = png.toHex().toStdString();
    const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard\\f0\\fs20 a"
                            "{\\*\\shppict{\\pict{\\*\\picprop{\\sp{\\sn x}{\\sv 1}}}\\pngblip\\picscalex50\\picscaley200"
                            "\\picwgoal900\\pichgoal600 " + hex.substr(0, 40) + "\r\n" + hex.substr(40) + "}}"
                            "{\\nonshppict{\\pict\\wmetafile8\\picw3\\pich2 0100090000}}"
                            "b{\\pict\\emfblip 01000000}{\\pict\\pngblip 00ff}c\\par}";
    QTextDocument doc;
    QString err;
    // The \*\shppict picture is read, its \picprop skipped, and the \nonshppict alternative, the
    // EMF picture and the PNG whose data does not decode add no character at all.
    ASSERT_TRUE(Rtf::Read(rtf, doc, &err)) << err.toStdString();
    EXPECT_EQ(doc.toPlainText(), QString("a") + QChar(QChar::ObjectReplacementCharacter) + "bc");
    auto pics = picturesOf(doc);
    ASSERT_EQ(pics.size(), 1u);
    // The goal of 900 twips is 60 pixels, which \picscalex50 halves.
    EXPECT_EQ(pics[0].width, 30);   // 900 twips at 50 %
    EXPECT_EQ(pics[0].height, 80);  // 600 twips at 200 %
    EXPECT_EQ(pics[0].image.convertToFormat(QImage::Format_RGB32), testPicture());
}

TEST(RtfRoundTrip, TextInTheDefaultSizeKeepsIt)
{
    // The editor's text is 13 pixels, which no RTF size can hold (9.75 points).
    QFont f("Times New Roman");
    // 13 pixels at 96 dots per inch is 9.75 points, which half points cannot express.
    f.setPixelSize(13);
    QTextDocument doc;
    doc.setDefaultFont(f);
    QTextCursor c(&doc);
    c.insertText("default ");
    QTextCharFormat big;
    big.setFontPointSize(14);
    c.insertText("big", big);
    QTextCharFormat boldDefault;
    boldDefault.setFontWeight(QFont::Bold);
    c.insertText(" bold", boldDefault);

    QTextDocument back;
    back.setDefaultFont(f);
    std::string rtf = roundTrip(doc, back);
    auto runs = runsOf(back);
    ASSERT_EQ(runs.size(), 3u) << rtf;
    // Runs that had no size of their own must come back without a size, so the default font still
    // gives 13 pixels rather than a rounded point size.
    EXPECT_FALSE(runs[0].fmt.hasProperty(QTextFormat::FontPointSize)) << rtf;
    EXPECT_EQ(runs[1].fmt.fontPointSize(), 14);
    EXPECT_FALSE(runs[2].fmt.hasProperty(QTextFormat::FontPointSize));
    EXPECT_EQ(runs[2].fmt.fontWeight(), QFont::Bold);
    EXPECT_EQ(back.defaultFont().resolve(runs[0].fmt.font()).pixelSize(), 13);
    // Writing the read document gives the same bytes, so a save after a load does not shift sizes.
    EXPECT_EQ(Rtf::Write(back), rtf);
}

namespace {

// What laying the document out costs while it is read: every change of its contents has the
// blocks it touches laid out again, so the characters of those blocks count for each change. A
// reader that changed the document run by run, each time laying out the paragraph so far, would
// cost n squared for a paragraph of n runs.
double LayoutWorkOfReading(const std::string& rtf)
{
    // The text width and the layout make each contents change lay out again as it does in the
    // editor.
    QTextDocument doc;
    doc.setTextWidth(400);
    doc.documentLayout();  // laid out as the editor lays it out
    double work = 0;
    // Each change adds the length of every block from the one holding from through the last block
    // starting at or before from + added.
    QObject::connect(&doc, &QTextDocument::contentsChange, [&](int from, int, int added) {
        for (QTextBlock b = doc.findBlock(from); b.isValid() && b.position() <= from + added; b = b.next())
            work += b.length();
    });
    EXPECT_TRUE(Rtf::Read(rtf, doc));
    // Asking for the size finishes any layout still pending after the read.
    doc.size();
    return work;
}

} // namespace

TEST(RtfReader, ReadingManyRunsGrowsWithTheirNumber)
{
    // Alternating bold runs in one paragraph.
    scaling::ExpectLinear(
        [](int n) {
            // n runs in one paragraph, alternating plain and bold so that each run starts a format
            // change.
            std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard\\f0\\fs20 ";
            for (int i = 0; i < n; ++i) rtf += i % 2 ? "\\b run\\b0 " : "plain ";
            rtf += "\\par}";
            return LayoutWorkOfReading(rtf);
        },
        300, "characters laid out");
}

TEST(RtfReader, ReadingALongListGrowsWithItsLength)
{
    // Counted in what the lists cost to build: a paragraph joining a list has every paragraph of
    // that list laid out again, so a list of k items costs k squared. One list of n paragraphs
    // would cost n squared; lists of bounded length cost n.
    scaling::ExpectLinear(
        [](int n) {
            // A bulleted list whose n items each end in \par and inherit the list header.
            std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset2 Symbol;}}"
                              "\\pard{\\*\\pn\\pnlvlblt\\pnf1\\pnindent0{\\pntxtb\\'b7}}\\fi-360\\li720\\f0\\fs20 ";
            for (int i = 0; i < n; ++i) rtf += "x\\par ";
            rtf += "}";
            QTextDocument doc;
            EXPECT_TRUE(Rtf::Read(rtf, doc));
            EXPECT_EQ(doc.blockCount(), n);
            // Work counts k squared for a list of k items, so the total is linear in n only when
            // the reader spreads the paragraphs over lists of bounded length.
            std::set<QTextList*> lists;
            for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
                EXPECT_NE(b.textList(), nullptr);
                lists.insert(b.textList());
            }
            double work = 0;
            for (QTextList* list : lists)
                if (list) work += static_cast<double>(list->count()) * list->count();
            return work;
        },
        1000, "list items laid out");
}

TEST(RtfReader, LongBulletedListsShowAndWriteAsOne)
{
    // 300 bullets written as rich-edit writes them, then 300 numbered items with their own \pn
    // header and \pntext numbers.
    std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset2 Symbol;}}"
                      "\\pard{\\*\\pn\\pnlvlblt\\pnf1\\pnindent0{\\pntxtb\\'b7}}\\fi-360\\li720\\f0\\fs20 ";
    for (int i = 0; i < 300; ++i) rtf += "{\\pntext\\f1\\'b7\\tab}item " + std::to_string(i) + "\\par\r\n";
    rtf += "\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart1\\pnindent0{\\pntxta.}}\\f0\\fs20 ";
    for (int i = 0; i < 300; ++i) rtf += "{\\pntext\\f0 " + std::to_string(i + 1) + ".\\tab}n\\par\r\n";
    rtf += "}";
    QTextDocument doc;
    ASSERT_TRUE(Rtf::Read(rtf, doc));
    // The \pntext numbers and bullets are not text: 600 paragraphs with no extra ones.
    ASSERT_EQ(doc.blockCount(), 600);
    QTextBlock b = doc.begin();
    // Every bullet paragraph is in a disc list, however the reader divides them among lists.
    for (int i = 0; i < 300; ++i, b = b.next()) {
        ASSERT_NE(b.textList(), nullptr) << i;
        EXPECT_EQ(b.textList()->format().style(), QTextListFormat::ListDisc);
    }
    // Numbers go on counting through the whole list.
    for (int i = 0; i < 300; ++i, b = b.next()) EXPECT_EQ(b.textList()->itemText(b), QString::number(i + 1) + ".");
    // Written again, the bullets are one list with one list header.
    std::string again = Rtf::Write(doc);
    // Counts bullet list headers in the rewritten RTF; exactly one means the writer treats
    // consecutive bullet lists as a single list.
    size_t headers = 0;
    for (size_t at = again.find("{\\*\\pn\\pnlvlblt"); at != std::string::npos; at = again.find("{\\*\\pn\\pnlvlblt", at + 1))
        ++headers;
    EXPECT_EQ(headers, 1u);
}
