#pragma once
#include <QString>
#include <QTextFormat>
#include <string>
#include <string_view>

class QTextDocument;

// Rich Text Format to and from QTextDocument, for what the annotation editor can produce: font
// name and size, bold, italic, underline, strike-out, colour, raised and lowered text,
// alignment, first/left/right indents, bulleted paragraphs and pictures (kept as PNG in {\pict}).
// Text in the document's default size is written without a size, and RTF text without one reads
// back in the document's default size, so that the default survives a save exactly.
//
// The writer produces the RTF that a Windows rich-edit control writes for these attributes, so
// that project files stay readable by the program's older versions: code page 1252, characters of
// that page as \'hh escapes, everything else as \uN with a "?" fallback.
//
// The reader takes such RTF back, and any other RTF as far as these attributes go: it skips the
// groups and control words it does not know. Escaped bytes are decoded in the code page of the
// font's character set (or the document's \ansicpg), so notes written on a Windows system with
// another code page keep their letters. It never trusts the input: nesting is bounded,
// numbers are clamped, tables are limited in size, and a truncated or malformed stream ends the
// read with what was read so far kept in the document.
namespace Rtf {

// Raised or lowered text keeps its offset from the baseline in points under this property (up is
// positive), since Qt's baseline offset is a percentage of the font size and cannot hold the
// rich-edit offset exactly.
constexpr int VerticalOffsetProperty = QTextFormat::UserProperty + 1;

// Indents: a rich-edit control counts in twips; QTextDocument in pixels at 96 per inch.
constexpr double kTwipsPerPixel = 15.0;

// The size raised or lowered text is measured against when it carries no size of its own.
constexpr double kDefaultPointSize = 12.0;

// Sets the vertical offset (points, up positive) of a character format, with the matching
// rendering offset. Zero removes it.
void SetVerticalOffset(QTextCharFormat& fmt, double points);
double VerticalOffset(const QTextFormat& fmt);

// The whole document as RTF (ASCII bytes).
std::string Write(const QTextDocument& doc);

// Replaces the document's content with the RTF. Input that does not start with an RTF group is
// taken as plain text (UTF-8 when it is valid UTF-8, else Windows-1252), as a rich-edit control
// does. False when the RTF is malformed or truncated, or nests too deep; `error` then tells why.
// The document holds whatever was read before the fault in every case.
bool Read(std::string_view rtf, QTextDocument& doc, QString* error = nullptr);

} // namespace Rtf
