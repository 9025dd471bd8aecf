/*
 * Keeps the import formats of one import request and converts each to and from its ten-number
 * profile text with std::to_chars and std::from_chars, which ignore the locale. SetupFormats fills
 * the list through LoadFromProfile, from the profile record or else the default text.
 * AskUserFormat edits one entry in the options dialog and stores it at once. FlushFormats, also
 * run by the destructor, stores every kept format and then forgets profile, section and list. All
 * writes pass through stored_ with importFormatForm as the comparison form, so a record read and
 * kept unchanged is not rewritten.
 */
#include "SpImpFormats.h"

#include "ASCIIOptions.h"
#include "Dialogs.h"
#include "IniFile.h"

#include <QDialog>
#include <cctype>
#include <charconv>
#include <climits>
#include <exception>

namespace {

// The profile record passes through a buffer of this size in both directions.
constexpr size_t kRecordBuffer = 1024;

void AppendInt(std::string& s, int v)
{
    // Sixteen characters hold any 32-bit value with its sign, at most eleven characters, so
    // to_chars cannot fail here.
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

void AppendG(std::string& s, double v)
{
    char buf[64];
    // General format with precision 6 spells the number as printf's %g does, e.g. 0.000000001
    // becomes "1e-09".
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    s.append(buf, r.ptr);
}

void SkipSpace(const std::string& t, size_t& p)
{
    while (p < t.size() && std::isspace(static_cast<unsigned char>(t[p]))) ++p;
}

bool ScanInt(const std::string& t, size_t& p, std::int32_t& out)
{
    // On any failure p stays where it was, so the caller's position is unchanged.
    SkipSpace(t, p);
    size_t q = p;
    bool neg = false;
    if (q < t.size() && (t[q] == '+' || t[q] == '-')) neg = t[q++] == '-';
    const size_t digits = q;
    long long v = 0;
    while (q < t.size() && std::isdigit(static_cast<unsigned char>(t[q]))) {
        v = v * 10 + (t[q] - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) return false;  // no sensible row or column
        ++q;
    }
    // A lone sign or a non-digit is no field, as with scanf's %d.
    if (q == digits) return false;
    if (neg) v = -v;
    if (v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<std::int32_t>(v);
    p = q;
    return true;
}

bool ScanDouble(const std::string& t, size_t& p, double& out)
{
    SkipSpace(t, p);
    size_t q = p;
    bool neg = false;
    // The sign is taken off here because from_chars refuses a leading '+'.
    if (q < t.size() && (t[q] == '+' || t[q] == '-')) neg = t[q++] == '-';
    double v = 0;
    auto r = std::from_chars(t.data() + q, t.data() + t.size(), v, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument || r.ptr == t.data() + q) return false;
    // Out of range: the scanf conversion still consumes the number (and gives infinity or 0).
    out = neg ? -v : v;
    p = static_cast<size_t>(r.ptr - t.data());
    return true;
}

}  // namespace

std::string ImportFormatToText(const lmvn_ascii_import_format& f)
{
    std::string s;
    // Seven integers, each followed by one blank, then a, b and multiplier separated by blanks
    // with no trailing blank.
    for (std::int32_t v : {f.x_type, f.x_column, f.y_column, f.comment_row, f.a_row, f.b_row, f.data_row}) {
        AppendInt(s, v);
        s += ' ';
    }
    AppendG(s, f.a);
    s += ' ';
    AppendG(s, f.b);
    s += ' ';
    AppendG(s, f.multiplier);
    return s;
}

int ImportFormatFromText(const std::string& text, lmvn_ascii_import_format& f)
{
    // The text is cut to what the 1024-byte record buffer holds, 1023 characters.
    const std::string t = text.substr(0, kRecordBuffer - 1);
    size_t p = 0;
    std::int32_t* ints[] = {&f.x_type, &f.x_column, &f.y_column, &f.comment_row, &f.a_row, &f.b_row, &f.data_row};
    int n = 0;
    for (std::int32_t* dst : ints) {
        // Fields before the failing one are already written into f; a return of 10 means every
        // field was read.
        if (!ScanInt(t, p, *dst)) return n;
        ++n;
    }
    for (double* dst : {&f.a, &f.b, &f.multiplier}) {
        if (!ScanDouble(t, p, *dst)) return n;
        ++n;
    }
    return n;
}

namespace {

// A stored record spelt as ImportFormatToText spells the ten numbers it holds ("1.0e-9" is
// "1e-09"): a record read and kept as it was is no change, however it was written. A record of
// fewer numbers stays as it is.
std::string importFormatForm(const std::string& text)
{
    lmvn_ascii_import_format f = LMVN_DEFAULT_FORMAT;
    // Text that does not scan to all ten numbers is compared as written.
    return ImportFormatFromText(text, f) == 10 ? ImportFormatToText(f) : text;
}

}  // namespace

KSpImpFormats::KSpImpFormats(QWidget* dialogParent)
{
    OptionsDlg_ = new TASCIIOptions(dialogParent);
    // By default the dialog runs modally; tests swap ExecDialog.
    ExecDialog = [](TASCIIOptions* dlg) { return dlg->exec(); };
}

KSpImpFormats::~KSpImpFormats()
{
    // Changed formats reach the profile before the dialog is deleted.
    FlushFormats();
    delete OptionsDlg_;
}

lmvn_ascii_import_format* KSpImpFormats::GetImportFormat(int index)
{
    if (index < 0 || index >= Count()) return nullptr;
    return Formats[static_cast<size_t>(index)].second.get();
}

bool KSpImpFormats::LoadFromProfile(const std::string& name, lmvn_ascii_import_format* format, const std::string& defaultText)
{
    if (defaultText.empty() || !format) return false;
    // The scanner never touches delimiters, so it is cleared here.
    format->delimiters = nullptr;
    bool scanned = false;
    // Without a profile, section or record name, the default text is used directly.
    if (Profile_ && !Section_.empty() && !name.empty()) {
        const std::string value = stored_.ReadString(*Profile_, Section_, name, defaultText);
        if (ImportFormatFromText(value, *format) == 10) {
            scanned = true;
        } else {
            ShowError(QStringLiteral("Invalid initialization file record\nfor ") + QString::fromStdString(name) +
                      QStringLiteral(" spectrum import format.\nDefault initial values will be used."));
        }
    }
    // After a bad profile record the default text is scanned again into the same format; when it
    // yields all ten fields it overwrites whatever fields the bad record had set.
    if (!scanned && ImportFormatFromText(defaultText, *format) != 10) {
        ShowError(QStringLiteral("Invalid default format record\nfor ") + QString::fromStdString(name) +
                  QStringLiteral(" spectrum import.\n"));
        return false;
    }
    // Validity is checked on whichever text was used, so a well-formed but invalid default still
    // fails.
    if (!lmvn_import_format_isvalid(format)) {
        ShowError(QStringLiteral("Invalid import format\nfor ") + QString::fromStdString(name) + QStringLiteral(" spectrum.\n"));
        return false;
    }
    return true;
}

void KSpImpFormats::StoreToProfile(const std::string& name, lmvn_ascii_import_format* format)
{
    if (!Profile_ || Section_.empty() || name.empty() || !format) return;
    // Invalid formats are never written.
    if (!lmvn_import_format_isvalid(format)) return;
    stored_.WriteString(*Profile_, Section_, name, ImportFormatToText(*format), importFormatForm);
}

bool KSpImpFormats::SetupFormats(int count, const lmvn_data* records, TIniFile* profile, const std::string& section,
                                 const std::string& defaultText)
{
    bool ok = count > 0 && records && !defaultText.empty();
    if (ok) {
        // The previous request's formats are written to their own profile before the profile and
        // section switch.
        FlushFormats();
        if (profile && !section.empty()) {
            Profile_ = profile;
            Section_ = section;
        } else {
            Profile_ = nullptr;
            Section_.clear();
        }
        for (int i = 0; i < count && ok; ++i) {
            const std::string name = records[i].name ? records[i].name : "";
            auto format = std::make_unique<lmvn_ascii_import_format>(LMVN_DEFAULT_FORMAT);
            // The first record that fails stops the loop; the formats kept so far are discarded
            // below.
            if (!LoadFromProfile(name, format.get(), defaultText)) {
                ok = false;
                break;
            }
            Formats.emplace_back(name, std::move(format));
        }
    }
    if (!ok) {
        // The formats read so far go without being written.
        Profile_ = nullptr;
        Section_.clear();
        FlushFormats();
    }
    return ok;
}

void KSpImpFormats::FlushFormats()
{
    // With an empty list, profile and section are left as they are.
    if (Formats.empty()) return;
    for (auto& [name, format] : Formats) StoreToProfile(name, format.get());
    Formats.clear();
    Profile_ = nullptr;
    Section_.clear();
}

int KSpImpFormats::AskUserFormat(int index)
{
    lmvn_ascii_import_format* format = GetImportFormat(index);
    // Returns 0 when the index is out of range or when the dialog has gone with its parent, since
    // the QPointer is then null.
    if (!OptionsDlg_ || !format) return 0;
    const std::string& name = NameAt(index);
    OptionsDlg_->SetCaptionPrefix(QString::fromStdString(name) + QLatin1Char(' '));
    int result = 0;
    try {
        // A refused SetFormat or a cancel returns 0 and leaves the format untouched.
        if (OptionsDlg_->SetFormat(format) && ExecDialog(OptionsDlg_) == QDialog::Accepted) {
            OptionsDlg_->GetFormat(format);
            StoreToProfile(name, format);
            result = 1;
            // With "apply to all", each other record gets a copy and is stored, so the result is
            // 2.
            if (OptionsDlg_->ApplyToAll()) {
                for (int k = 0; k < Count(); ++k) {
                    auto& item = Formats[static_cast<size_t>(k)];
                    if (k == index || !item.second) continue;
                    *item.second = *format;
                    StoreToProfile(item.first, item.second.get());
                }
                result = 2;
            }
        }
    } catch (const std::exception&) {
        // Any std::exception from the dialog gives 0, whatever was stored before the throw.
        ShowError(QStringLiteral("Unable to get new import format"));
        result = 0;
    }
    // The record-name prefix is removed on every path that reached the dialog.
    OptionsDlg_->SetCaptionPrefix(QString());
    return result;
}

// Null once the parent has deleted the dialog.
TASCIIOptions* KSpImpFormats::OptionsDlg() const { return OptionsDlg_.data(); }
