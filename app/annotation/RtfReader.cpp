/*
 * Parses RTF bytes into a QTextDocument in one forward pass. Read builds a Reader, and its run
 * clears the document and wraps the whole parse in one edit block. parse walks the bytes with a
 * stack of Group states: each '{' pushes a copy of the enclosing group and each '}' pops it.
 * Control words go to handleWord, which either changes the group's destination (font table, colour
 * table, numbering, picture, skipped) or its character or paragraph state. Plain characters gather
 * in pending_ under the state they began with and are inserted by flushText, while \'hh bytes
 * gather in pendingBytes_ and are decoded per code page by flushBytes. Paragraph marks format the
 * block they end, and finish settles the last paragraph.
 */
#include "RtfCodec.h"

#include "Cp1252.h"

#include <QImage>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

namespace Rtf {

namespace {

// Limits that keep hostile input harmless.
constexpr int kMaxDepth = 200;            // nested groups that carry state
// A word may collect one letter past this limit, so a longer word is recognised and dropped as
// unknown, while its letters are still consumed.
constexpr int kMaxWordLength = 32;        // letters of a control word
// Further digits are read past but not added: an eleven-digit parameter keeps its first ten digits
// and is then clamped to the int range.
constexpr int kMaxDigits = 10;            // digits of a parameter
// Entries already present may still be renamed (commitFont), so the cap only stops new font
// numbers.
constexpr size_t kMaxFonts = 4096;        // font table entries
constexpr size_t kMaxColours = 4096;      // colour table entries
constexpr int kMaxFontNameLength = 256;
// Paragraphs per list object. Qt marks every paragraph of a list for layout each time one joins
// it, so one long list costs time in the square of its length; bulleted paragraphs are therefore
// held in lists of at most this many, which show and write exactly like one list. Numbered lists
// count their items themselves and stay whole up to the larger bound.
constexpr int kBulletsPerList = 64;
// Decimal and letter lists may grow to this many items before applyParagraph starts a fresh list.
constexpr int kNumbersPerList = 1024;

// Where a group's characters go: into the document, into a table, into the picture's hex buffer,
// or nowhere. Pn only records a numbering style.
enum class Dest { Text, Skip, FontTable, ColourTable, Pn, Picture };

// What a {\pict} group holds: the picture's bytes and the size it is shown at.
struct Picture {
    QByteArray bytes;
    int nibble = -1;        // a first hex digit waiting for its second
    bool known = false;     // PNG or JPEG, which Qt decodes
    int widthGoal = 0, heightGoal = 0;  // twips
    int scaleX = 100, scaleY = 100;     // percent
};

// Character state of one group. Nested groups start with a copy, and popping the group restores
// the outer state; charFormat turns it into a QTextCharFormat.
struct CharState {
    int font = -1;          // -1: the default font (\deff)
    int halfPoints = -1;    // -1: the document's default size (no \fs since \plain)
    bool bold = false, italic = false, underline = false, strike = false;
    // Index into colours_. Zero, an index past the table and an entry without components all leave
    // the default colour.
    int colour = 0;
    int upHalf = 0;
    int script = 0;         // 1 \super, 2 \sub
};

// Paragraph state, applied to a block only when its paragraph mark or the end of the stream is
// reached; fi, li and ri are in twips.
struct ParaState {
    int align = 0;          // 0 left, 1 right, 2 centre, 3 justified
    int fi = 0, li = 0, ri = 0;
    int list = 0;           // a QTextListFormat::Style, 0 none
};

struct Group {
    CharState c;
    ParaState p;
    Dest dest = Dest::Text;
    int uc = 1;             // fallback characters after \uN
    int pnStyle = 0;        // numbering read inside a {\*\pn} group
};

// Clamps in long long, so the int parameter and the bounds are compared without overflow.
int clampInt(long long v, int lo, int hi) { return static_cast<int>(std::clamp<long long>(v, lo, hi)); }

class Reader {
public:
    Reader(std::string_view in, QTextDocument& doc) : in_(in), doc_(doc), cursor_(&doc) {}

    // The previous undo setting is restored after the read, whatever its outcome.
    bool run(QString* error)
    {
        // One edit of the whole text: the document is laid out once at the end, not once per run
        // of text, and no undo steps are recorded for what is replaced anyway.
        const bool undo = doc_.isUndoRedoEnabled();
        doc_.setUndoRedoEnabled(false);
        // The document is cleared before the cursor is rebuilt, so the cursor sits in the one
        // empty block that remains.
        doc_.clear();
        cursor_ = QTextCursor(&doc_);
        cursor_.beginEditBlock();
        bool ok = read(error);
        cursor_.endEditBlock();
        doc_.setUndoRedoEnabled(undo);
        return ok;
    }

private:
    // Leading blanks are allowed before the RTF group: "  {\rtf1..." starts parsing at offset 2,
    // and "hello" is read as plain text.
    bool read(QString* error)
    {
        size_t start = 0;
        while (start < in_.size() && (in_[start] == ' ' || in_[start] == '\r' || in_[start] == '\n' || in_[start] == '\t'))
            ++start;
        if (in_.substr(start, 5) != "{\\rtf") {
            readPlain();
            return true;
        }
        pos_ = start;
        bool ok = parse();
        // finish also runs after a failure, so the text read so far still gets its last
        // paragraph's format.
        finish();
        if (!ok && error) *error = error_;
        return ok;
    }

    // The stateless decoder reports any invalid sequence through hasError; one bad byte sends the
    // whole input through DecodeCp1252 byte by byte.
    void readPlain()
    {
        QString text;
        auto utf8 = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString decoded = utf8.decode(QByteArrayView(in_.data(), static_cast<qsizetype>(in_.size())));
        if (!utf8.hasError()) {
            text = decoded;
        } else {
            text.reserve(static_cast<qsizetype>(in_.size()));
            for (unsigned char b : in_) text += QChar(DecodeCp1252(b));
        }
        // Carriage returns are removed so CR LF line ends become one break; insertText turns the
        // remaining line feeds into paragraph breaks.
        text.remove(QChar('\r'));
        text.remove(QChar(u'\0'));
        cursor_.insertText(text);
    }

    // Keeps the message for read and returns false, so callers can end with "return fail(...)".
    bool fail(const char* why)
    {
        error_ = QString::fromLatin1(why);
        return false;
    }

    // Precondition: the stack is not empty; callers check stack_.empty() or are only reached
    // inside a group.
    Group& top() { return stack_.back(); }

    bool parse()
    {
        while (pos_ < in_.size()) {
            char ch = in_[pos_];
            if (skipBytes_ > 0 && ch != '{' && ch != '}') {
                // Fallback text after \uN: a character, an escape or a control word each count once.
                --skipBytes_;
                if (ch == '\\') {
                    size_t save = pos_;
                    pos_ += 1;
                    if (pos_ < in_.size() && in_[pos_] == '\'') pos_ = std::min(in_.size(), pos_ + 3);
                    else if (pos_ < in_.size() && isAlpha(in_[pos_])) skipControlWord();
                    else pos_ = std::min(in_.size(), pos_ + 1);
                    if (pos_ == save) ++pos_;
                } else if (ch == '\r' || ch == '\n') {
                    // Line breaks do not count as fallback characters, so the decrement above is
                    // undone.
                    ++skipBytes_;
                    ++pos_;
                } else {
                    ++pos_;
                }
                continue;
            }
            // Pending escaped bytes are decoded before any brace or control word other than \', so
            // consecutive \'hh escapes are decoded together and a lead byte and its trail byte
            // stay one character.
            if (ch == '{' || ch == '}' || (ch == '\\' && (pos_ + 1 >= in_.size() || in_[pos_ + 1] != '\''))) flushBytes();
            switch (ch) {
            case '{':
                ++pos_;
                // A brace ends any pending fallback and any \* marker that did not reach its word.
                skipBytes_ = 0;
                starred_ = false;
                // Inside a skipped destination, nested groups are only counted: no state is pushed
                // and nothing is inserted until the count drops back.
                if (skipDepth_ > 0 || (!stack_.empty() && top().dest == Dest::Skip)) {
                    ++skipDepth_;
                    break;
                }
                if (static_cast<int>(stack_.size()) >= kMaxDepth) return fail("RTF groups nested too deep.");
                flushText();
                // The first group starts from defaults; every nested group inherits the enclosing
                // state.
                stack_.push_back(stack_.empty() ? Group{} : top());
                break;
            case '}':
                ++pos_;
                skipBytes_ = 0;
                starred_ = false;
                if (skipDepth_ > 0) {
                    --skipDepth_;
                    break;
                }
                if (stack_.empty()) return true;
                closeGroup();
                if (stack_.empty()) return true;  // the document's group is closed: nothing else is RTF
                break;
            case '\\':
                ++pos_;
                if (!controlWord()) return false;
                break;
            // Raw line breaks and NUL bytes in RTF are formatting, not text.
            case '\r':
            case '\n':
            case '\0':
                ++pos_;
                break;
            default:
                ++pos_;
                // Characters before the first group are dropped.
                if (stack_.empty()) break;
                // Raw bytes of 0x80 and above are decoded through the code page like \'hh escapes;
                // other bytes are taken as ASCII.
                if (ch == '\t') textChar(u'\t');
                else if (static_cast<unsigned char>(ch) >= 0x80) emitByte(static_cast<unsigned char>(ch));
                else textChar(static_cast<unsigned char>(ch));
                break;
            }
        }
        flushBytes();
        return stack_.empty() ? true : fail("The RTF text ends before its last group is closed.");
    }

    static bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Consumes a word in the same shape controlWord reads it: letters, an optional minus, digits,
    // one delimiting space.
    void skipControlWord()
    {
        while (pos_ < in_.size() && isAlpha(in_[pos_])) ++pos_;
        if (pos_ < in_.size() && in_[pos_] == '-') ++pos_;
        while (pos_ < in_.size() && isDigit(in_[pos_])) ++pos_;
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    }

    bool controlWord()
    {
        if (pos_ >= in_.size()) return fail("The RTF text ends inside a control word.");
        char c = in_[pos_];
        if (!isAlpha(c)) {
            ++pos_;
            return controlSymbol(c);
        }
        std::string word;
        while (pos_ < in_.size() && isAlpha(in_[pos_])) {
            if (static_cast<int>(word.size()) <= kMaxWordLength) word += in_[pos_];
            ++pos_;
        }
        bool hasParam = false, negative = false;
        long long value = 0;
        // A minus counts only when a digit follows, so in "\b-" the word has no parameter and the
        // minus is read as text.
        if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && isDigit(in_[pos_ + 1])) {
            negative = true;
            ++pos_;
        }
        int digits = 0;
        while (pos_ < in_.size() && isDigit(in_[pos_])) {
            hasParam = true;
            if (digits < kMaxDigits) value = value * 10 + (in_[pos_] - '0');
            ++digits;
            ++pos_;
        }
        if (negative) value = -value;
        value = std::clamp<long long>(value, INT32_MIN, INT32_MAX);
        // Only the one space that delimits the word is consumed; a second space is text.
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
        if (static_cast<int>(word.size()) > kMaxWordLength) return true;  // no such word: ignored
        // Control words outside every group are ignored.
        if (stack_.empty()) return true;
        handleWord(word, hasParam, static_cast<int>(value));
        return true;
    }

    bool controlSymbol(char c)
    {
        if (stack_.empty()) return true;
        switch (c) {
        case '\'': {
            // An escape cut off by the end of the input ends the read as malformed.
            if (pos_ + 2 > in_.size()) return fail("The RTF text ends inside a character escape.");
            int hi = hexValue(in_[pos_]), lo = hexValue(in_[pos_ + 1]);
            // With bad hex, only the backslash and quote are consumed; the next two characters are
            // then read as ordinary input.
            if (hi < 0 || lo < 0) return true;  // not an escape after all: ignored
            pos_ += 2;
            emitByte(static_cast<unsigned char>(hi * 16 + lo));
            return true;
        }
        case '\\':
        case '{':
        case '}': textChar(static_cast<char16_t>(c)); return true;
        case '~': textChar(0x00A0); return true;
        case '_': textChar(0x2011); return true;
        // A backslash before a line break is a paragraph mark.
        case '\r':
        case '\n': paragraph(); return true;
        case '*':
            // An ignorable destination: skipped unless its first word is one we know.
            starred_ = true;
            return true;
        default: return true;  // \- \: \| and the rest: nothing to show
        }
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Destination words are tested before the Skip check, so a skipped group can still be turned
    // back into Skip, and \bin data is passed over even in skipped groups instead of being parsed.
    void handleWord(const std::string& w, bool hasParam, int v)
    {
        // A \* applies only to the word right after it.
        bool starred = starred_;
        starred_ = false;
        Group& g = top();

        // Destinations.
        static const char* const skipped[] = {
            "stylesheet", "info", "object", "header", "footer", "headerl", "headerr", "headerf",
            "footerl", "footerr", "footerf", "footnote", "pntext", "listtext", "listtable", "listoverridetable",
            "fldinst", "xe", "tc", "txe", "rxe", "filetbl", "revtbl", "rsidtbl", "generator", "themedata",
            "colorschememapping", "latentstyles", "datastore", "xmlnstbl", "pntxtb", "pntxta", "nonshppict",
            "bkmkstart", "bkmkend", "annotation", "atnid", "atnauthor", "comment", "template", "userprops"};
        if (w == "fonttbl") {
            g.dest = Dest::FontTable;
            return;
        }
        if (w == "colortbl") {
            g.dest = Dest::ColourTable;
            return;
        }
        // A {\pn} group means bullets unless a later numbering word inside it changes the style.
        if (w == "pn") {
            g.dest = Dest::Pn;
            g.pnStyle = QTextListFormat::ListDisc;
            return;
        }
        // A picture outside text is skipped. pictureDepth_ records the group's stack size, so
        // closeGroup can tell the picture's own '}' from a nested group's.
        if (w == "pict") {
            if (g.dest != Dest::Text) {
                g.dest = Dest::Skip;
                return;
            }
            g.dest = Dest::Picture;
            picture_ = Picture{};
            pictureDepth_ = stack_.size();
            return;
        }
        // The picture inside a shape: its {\pict} is read like one standing alone.
        if (w == "shppict") return;
        for (const char* s : skipped)
            if (w == s) {
                g.dest = Dest::Skip;
                return;
            }
        // \binN takes the next N raw bytes, bounded by the input left: \bin4 with two bytes
        // remaining takes those two. The bytes are kept only inside a picture.
        if (w == "bin") {
            long long n = hasParam && v > 0 ? v : 0;
            const size_t take = static_cast<size_t>(std::min<long long>(n, static_cast<long long>(in_.size() - pos_)));
            if (g.dest == Dest::Picture)
                picture_.bytes.append(in_.data() + pos_, static_cast<qsizetype>(take));
            pos_ += take;
            return;
        }

        if (g.dest == Dest::Skip) return;
        if (starred) {
            // An ignorable destination we do not know (panose, falt, ...).
            g.dest = Dest::Skip;
            return;
        }

        // A character by number, in the text and in font names alike.
        if (w == "u" && hasParam) {
            textChar(static_cast<char16_t>(static_cast<uint16_t>(v < 0 ? v + 65536 : v)));
            skipBytes_ = g.uc;
            return;
        }

        if (g.dest == Dest::FontTable) {
            // \fcharset is stored only after the entry's \f number is known; the size test caps
            // new entries.
            if (w == "fcharset" && hasParam && fontNumber_ >= 0 && fontCharsets_.size() < kMaxFonts)
                fontCharsets_[fontNumber_] = v;
            if (w == "f" && hasParam) {
                fontNumber_ = v;
                // Records the depth of the entry's group, so its '}' commits a name that lacks a
                // ';'.
                fontEntryDepth_ = stack_.size();
            }
            return;
        }
        if (g.dest == Dest::ColourTable) {
            // Components accumulate until the ';' in putChar closes the entry.
            if (w == "red") colour_[0] = clampInt(v, 0, 255), colourSet_ = true;
            else if (w == "green") colour_[1] = clampInt(v, 0, 255), colourSet_ = true;
            else if (w == "blue") colour_[2] = clampInt(v, 0, 255), colourSet_ = true;
            return;
        }
        if (g.dest == Dest::Picture) {
            if (w == "pngblip" || w == "jpegblip") picture_.known = true;
            else if (w == "picwgoal") picture_.widthGoal = clampInt(v, 0, 31680 * 4);
            else if (w == "pichgoal") picture_.heightGoal = clampInt(v, 0, 31680 * 4);
            else if (w == "picscalex") picture_.scaleX = clampInt(v, 1, 1000);
            else if (w == "picscaley") picture_.scaleY = clampInt(v, 1, 1000);
            return;
        }
        if (g.dest == Dest::Pn) {
            if (w == "pnlvlblt") g.pnStyle = QTextListFormat::ListDisc;
            else if (w == "pndec") g.pnStyle = QTextListFormat::ListDecimal;
            else if (w == "pnlcltr") g.pnStyle = QTextListFormat::ListLowerAlpha;
            else if (w == "pnucltr") g.pnStyle = QTextListFormat::ListUpperAlpha;
            else if (w == "pnlcrm") g.pnStyle = QTextListFormat::ListLowerRoman;
            else if (w == "pnucrm") g.pnStyle = QTextListFormat::ListUpperRoman;
            return;
        }

        CharState& c = g.c;
        ParaState& p = g.p;
        // Pending text must be inserted under the state it was gathered in before any character
        // attribute changes.
        auto charChange = [&]() { flushText(); };
        // \b and \b1 turn an attribute on, \b0 turns it off.
        const bool on = !hasParam || v != 0;

        // Text.
        if (w == "par" || w == "sect" || w == "page" || w == "row") return paragraph();
        if (w == "line") return textChar(0x2028);
        // Table cells are flattened into tab-separated text, and rows end paragraphs.
        if (w == "tab" || w == "cell") return textChar(u'\t');
        static const std::pair<const char*, char16_t> specials[] = {
            {"emdash", 0x2014}, {"endash", 0x2013}, {"bullet", 0x2022}, {"lquote", 0x2018}, {"rquote", 0x2019},
            {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"emspace", 0x2003}, {"enspace", 0x2002},
            {"qmspace", 0x2005}};
        for (const auto& s : specials)
            if (w == s.first) return textChar(s.second);

        // Document.
        if (w == "uc") {
            g.uc = hasParam ? clampInt(v, 0, 8) : 1;
            return;
        }
        if (w == "ansicpg" && hasParam) {
            ansiCodePage_ = v;
            return;
        }
        if (w == "deff" && hasParam) {
            defaultFont_ = v;
            return;
        }

        // Characters.
        if (w == "plain") {
            charChange();
            c = CharState{};
            return;
        }
        if (w == "f" && hasParam) return charChange(), void(c.font = v);
        // Half points clamped to 2–3276 (1 to 1638 points); \fs alone gives 24, that is 12 points.
        if (w == "fs") return charChange(), void(c.halfPoints = hasParam ? clampInt(v, 2, 3276) : 24);
        if (w == "b") return charChange(), void(c.bold = on);
        if (w == "i") return charChange(), void(c.italic = on);
        if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "uldash" || w == "ulth" || w == "ulwave")
            return charChange(), void(c.underline = on);
        if (w == "ulnone") return charChange(), void(c.underline = false);
        if (w == "strike") return charChange(), void(c.strike = on);
        if (w == "cf") return charChange(), void(c.colour = hasParam ? std::max(0, v) : 0);
        if (w == "up") return charChange(), void(c.upHalf = hasParam ? clampInt(v, 0, 3276) : 6);
        if (w == "dn") return charChange(), void(c.upHalf = -(hasParam ? clampInt(v, 0, 3276) : 6));
        if (w == "super") return charChange(), void(c.script = 1);
        if (w == "sub") return charChange(), void(c.script = 2);
        if (w == "nosupersub") return charChange(), void(c.script = 0);

        // Paragraphs.
        if (w == "pard") {
            p = ParaState{};
            return;
        }
        if (w == "ql") return void(p.align = 0);
        if (w == "qr") return void(p.align = 1);
        if (w == "qc") return void(p.align = 2);
        if (w == "qj") return void(p.align = 3);
        if (w == "fi") return void(p.fi = clampInt(v, -31680, 31680));
        if (w == "li") return void(p.li = clampInt(v, -31680, 31680));
        if (w == "ri") return void(p.ri = clampInt(v, -31680, 31680));
        // The list table is skipped, so a positive \ls can only give bullets.
        if (w == "ls") return void(p.list = hasParam && v > 0 ? QTextListFormat::ListDisc : 0);
        // Anything else is a word we do not need.
    }

    // A copy, since the group is popped below.
    void closeGroup()
    {
        Group closing = top();
        // Text of the closing group is inserted before its state is lost.
        if (closing.dest == Dest::Text) flushText();
        // The picture group is popped first, so insertPicture sees the enclosing group's
        // destination and character state.
        if (closing.dest == Dest::Picture && stack_.size() == pictureDepth_) {
            stack_.pop_back();
            insertPicture();
            return;
        }
        // Covers both the entry's own group and the font table group, committing any name that
        // lacks its ';'.
        if (closing.dest == Dest::FontTable && stack_.size() <= fontEntryDepth_) {
            // An entry may lack its closing ";".
            commitFont();
            fontNumber_ = -1;
            fontEntryDepth_ = 0;
        }
        stack_.pop_back();
        // The outermost group's paragraph state is kept for finish, which runs after the stack is
        // empty.
        if (stack_.empty()) finalPara_ = closing.p;
        // A {\pn} group hands its numbering style to the enclosing text group's paragraph.
        if (closing.dest == Dest::Pn && !stack_.empty() && top().dest == Dest::Text) top().p.list = closing.pnStyle;
    }

    // The code page of escaped bytes: the current font's character set, else the document's.
    int codePage() const
    {
        if (stack_.empty()) return 1252;
        const Group& g = stack_.back();
        // In the font table the entry being read sets the code page, so its name decodes in its
        // own character set; elsewhere the current font or \deff does.
        int font = g.dest == Dest::FontTable ? fontNumber_ : (g.c.font >= 0 ? g.c.font : defaultFont_);
        auto it = fontCharsets_.find(font);
        if (it == fontCharsets_.end()) return ansiCodePage_;
        // A charset number maps to a fixed code page; unknown numbers and fonts without \fcharset
        // use \ansicpg.
        switch (it->second) {
        case 0: case 2: return 1252;  // ANSI, and symbol fonts (whose glyphs we do not map)
        case 1: return ansiCodePage_;  // the default character set
        case 128: return 932;
        case 129: return 949;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        default: return ansiCodePage_;
        }
    }

    // Escaped bytes are collected and decoded together, so that two-byte characters of East Asian
    // code pages come out whole.
    void emitByte(unsigned char b)
    {
        int cp = codePage();
        // A change of code page flushes, so each batch is decoded in one code page.
        if (!pendingBytes_.empty() && cp != pendingCodePage_) flushBytes();
        pendingCodePage_ = cp;
        // A run longer than 4096 bytes is decoded in batches of that size.
        if (pendingBytes_.size() < 4096) pendingBytes_ += static_cast<char>(b);
        else {
            flushBytes();
            pendingBytes_ += static_cast<char>(b);
        }
    }

    void flushBytes()
    {
        if (pendingBytes_.empty()) return;
        std::string bytes;
        bytes.swap(pendingBytes_);
        QString text;
        // Code page 1251 becomes the decoder name "windows-1251". An unknown name gives an invalid
        // decoder and empty text, so the loop below falls back to DecodeCp1252.
        if (pendingCodePage_ != 1252 && pendingCodePage_ > 0) {
            std::string name = pendingCodePage_ == 932   ? "Shift_JIS"
                               : pendingCodePage_ == 936 ? "GBK"
                               : pendingCodePage_ == 950 ? "Big5"
                               : pendingCodePage_ == 949 ? "windows-949"
                                                         : "windows-" + std::to_string(pendingCodePage_);
            QStringDecoder dec(name.c_str());
            if (dec.isValid()) text = dec.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
        }
        if (text.isEmpty())
            for (unsigned char b : bytes) text += QChar(DecodeCp1252(b));
        for (QChar c : text) putChar(c.unicode());
    }

    // Escaped bytes before this character are decoded first, keeping the order of the text.
    void textChar(char16_t ch)
    {
        flushBytes();
        putChar(ch);
    }

    void putChar(char16_t ch)
    {
        if (stack_.empty()) return;
        Group& g = top();
        switch (g.dest) {
        case Dest::Text:
            // The state is taken at the first character of a run; charChange flushes before any
            // change, so the whole run shares it.
            if (pending_.isEmpty()) pendingState_ = g.c;
            pending_ += QChar(ch);
            break;
        case Dest::FontTable:
            // A ';' ends a font entry; names longer than kMaxFontNameLength are cut.
            if (ch == ';') {
                commitFont();
            } else if (fontName_.size() < kMaxFontNameLength) {
                fontName_ += QChar(ch);
            }
            break;
        case Dest::ColourTable:
            // An entry with no components becomes an invalid QColor, which charFormat treats as
            // the default colour.
            if (ch == ';') {
                if (colours_.size() < kMaxColours)
                    colours_.push_back(colourSet_ ? QColor(colour_[0], colour_[1], colour_[2]) : QColor());
                colour_[0] = colour_[1] = colour_[2] = 0;
                colourSet_ = false;
            }
            break;
        case Dest::Picture:
            // Non-hex characters such as spaces are ignored, so digit pairs may straddle them;
            // characters above ASCII map to 0, which is not hex.
            if (int h = hexValue(static_cast<char>(ch < 0x80 ? ch : 0)); h >= 0) {
                if (picture_.nibble < 0) {
                    picture_.nibble = h;
                } else {
                    picture_.bytes.append(static_cast<char>(picture_.nibble * 16 + h));
                    picture_.nibble = -1;
                }
            }
            break;
        case Dest::Skip:
        case Dest::Pn: break;
        }
    }

    // A picture Qt can show goes into the text at its shown size; any other is left out.
    void insertPicture()
    {
        // The picture state is reset whether or not the picture is inserted.
        Picture p = std::move(picture_);
        picture_ = Picture{};
        pictureDepth_ = 0;
        if (stack_.empty() || top().dest != Dest::Text || !p.known) return;
        QImage image = QImage::fromData(p.bytes);
        if (image.isNull()) return;
        flushText();
        // The counter is shared by all readers, so resource names never repeat within the process.
        static std::atomic<unsigned> serial{0};
        const QString name = QStringLiteral("morva-picture-%1.png").arg(++serial);
        doc_.addResource(QTextDocument::ImageResource, QUrl(name), image);
        QTextImageFormat f;
        // The picture carries the current character format, as the text around it does.
        f.merge(charFormat(top().c));
        f.setName(name);
        // A goal of 1500 twips is 100 pixels; with \picscalex50 it shows 50 pixels wide. Without a
        // goal the image's own size is used.
        const double w = p.widthGoal > 0 ? p.widthGoal / kTwipsPerPixel : image.width();
        const double h = p.heightGoal > 0 ? p.heightGoal / kTwipsPerPixel : image.height();
        f.setWidth(w * p.scaleX / 100.0);
        f.setHeight(h * p.scaleY / 100.0);
        cursor_.insertImage(f);
        // Marks the paragraph as not empty, so finish does not remove it.
        paraHasText_ = true;
    }

    void commitFont()
    {
        // "{\f0 Name;}" gives number 0 the name "Name"; blank names are ignored.
        QString name = fontName_.trimmed();
        fontName_.clear();
        if (fontNumber_ < 0 || name.isEmpty()) return;
        if (fonts_.size() < kMaxFonts || fonts_.count(fontNumber_)) fonts_[fontNumber_] = name;
    }

    QTextCharFormat charFormat(const CharState& c) const
    {
        QTextCharFormat f;
        // Unknown font numbers fall back to the \deff font, and then to no family.
        int fontNo = c.font >= 0 ? c.font : defaultFont_;
        auto it = fonts_.find(fontNo);
        if (it == fonts_.end()) it = fonts_.find(defaultFont_);
        if (it != fonts_.end() && !it->second.isEmpty()) f.setFontFamilies({it->second});
        // halfPoints stays -1 when no \fs was seen, so no size is set and the document default
        // applies.
        if (c.halfPoints > 0) f.setFontPointSize(c.halfPoints / 2.0);
        // Attributes are set explicitly, off as well as on, so each run states its whole format.
        f.setFontWeight(c.bold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(c.italic);
        f.setFontUnderline(c.underline);
        f.setFontStrikeOut(c.strike);
        // Index 0 is never applied.
        if (c.colour > 0 && static_cast<size_t>(c.colour) < colours_.size() && colours_[c.colour].isValid())
            f.setForeground(colours_[c.colour]);
        if (c.upHalf != 0) SetVerticalOffset(f, c.upHalf / 2.0);
        if (c.script == 1) f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
        else if (c.script == 2) f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
        return f;
    }

    static QString fixSurrogates(const QString& s)
    {
        QString out = s;
        for (qsizetype i = 0; i < out.size(); ++i) {
            QChar ch = out.at(i);
            if (ch.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
                ++i;
            } else if (ch.isSurrogate()) {
                out[i] = QChar::ReplacementCharacter;
            }
        }
        return out;
    }

    void flushText()
    {
        if (pending_.isEmpty()) return;
        cursor_.insertText(fixSurrogates(pending_), charFormat(pendingState_));
        pending_.clear();
        paraHasText_ = true;
    }

    // Formats the block the cursor is in, which is the one a paragraph mark ends.
    void applyParagraph(const ParaState& p)
    {
        QTextBlockFormat bf;
        static const Qt::Alignment align[] = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignHCenter, Qt::AlignJustify};
        bf.setAlignment(align[p.align]);
        // Twips to pixels: \li720 gives a 48-pixel left margin.
        bf.setTextIndent(p.fi / kTwipsPerPixel);
        bf.setLeftMargin(p.li / kTwipsPerPixel);
        bf.setRightMargin(p.ri / kTwipsPerPixel);
        cursor_.setBlockFormat(bf);
        // A paragraph joins the open list when its style matches and the list is below its cap;
        // the 65th bulleted paragraph in a row starts a new list.
        if (p.list) {
            const bool bullets = p.list == QTextListFormat::ListDisc || p.list == QTextListFormat::ListCircle ||
                                 p.list == QTextListFormat::ListSquare;
            if (list_ && list_->format().style() == p.list &&
                listItems_ < (bullets ? kBulletsPerList : kNumbersPerList)) {
                list_->add(cursor_.block());
                ++listItems_;
            } else {
                QTextListFormat lf;
                lf.setStyle(static_cast<QTextListFormat::Style>(p.list));
                list_ = cursor_.createList(lf);
                listItems_ = 1;
            }
        } else {
            // A paragraph without a list breaks the run, so the next list paragraph starts a new
            // list.
            list_ = nullptr;
        }
    }

    // Only text groups make paragraphs; marks inside tables of fonts or colours are ignored.
    void paragraph()
    {
        if (stack_.empty() || top().dest != Dest::Text) return;
        flushText();
        applyParagraph(top().p);
        // The ending paragraph's mark and the new block both take the current character format.
        cursor_.setBlockCharFormat(charFormat(top().c));
        cursor_.insertBlock(QTextBlockFormat(), charFormat(top().c));
        paraHasText_ = false;
        endedWithPar_ = true;
    }

    // The last paragraph mark of a rich-edit stream closes the text; it opens no empty paragraph.
    void finish()
    {
        flushBytes();
        flushText();
        // A paragraph with content, or a stream that never had a \par, keeps its last paragraph
        // and just gets its format.
        if (paraHasText_ || !endedWithPar_) {
            applyParagraph(stack_.empty() ? finalPara_ : top().p);
            return;
        }
        QTextCursor c(&doc_);
        c.movePosition(QTextCursor::End);
        // An empty last block after a \par is removed unless it is the only block.
        if (c.block().length() <= 1 && doc_.blockCount() > 1) {
            // Joining the two takes the empty paragraph's format: the last real paragraph keeps
            // its own (its list among it).
            const QTextBlock last = c.block().previous();
            const QTextBlockFormat format = last.blockFormat();
            const QTextCharFormat mark = last.charFormat();
            // Deleting the break merges the empty block into the one before it; the format is then
            // restored from that block.
            c.deletePreviousChar();
            c.setBlockFormat(format);
            c.setBlockCharFormat(mark);
        }
    }

    // A view into the caller's bytes, which must outlive the Reader.
    std::string_view in_;
    QTextDocument& doc_;
    QTextCursor cursor_;
    size_t pos_ = 0;
    std::vector<Group> stack_;
    // Depth of groups nested inside a skipped destination that were not pushed.
    int skipDepth_ = 0;
    int skipBytes_ = 0;
    bool starred_ = false;
    QString error_;

    std::map<int, QString> fonts_;
    std::map<int, int> fontCharsets_;
    int ansiCodePage_ = 1252;
    std::string pendingBytes_;
    int pendingCodePage_ = 1252;
    int fontNumber_ = -1;
    // Stack size of the current font entry's group; 0 when no entry is open.
    size_t fontEntryDepth_ = 0;
    QString fontName_;
    // The \deff font number, 0 until the document sets one.
    int defaultFont_ = 0;
    // Indexed by \cf; index 0 is the default colour.
    std::vector<QColor> colours_;
    int colour_[3] = {0, 0, 0};
    bool colourSet_ = false;

    QString pending_;
    CharState pendingState_;
    // The list the last list paragraph joined, or null after a paragraph without one.
    QTextList* list_ = nullptr;
    int listItems_ = 0;
    Picture picture_;
    size_t pictureDepth_ = 0;
    // Whether the current block got text or a picture since the last paragraph mark.
    bool paraHasText_ = false;
    bool endedWithPar_ = false;
    ParaState finalPara_;
};

} // namespace

// Each call uses a fresh Reader, so no parse state carries over from one read to the next.
bool Read(std::string_view rtf, QTextDocument& doc, QString* error)
{
    Reader r(rtf, doc);
    return r.run(error);
}

} // namespace Rtf
