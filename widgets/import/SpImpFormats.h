#pragma once
#include "IniChanges.h"
#include "lmvn.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TIniFile;
class TASCIIOptions;
class QWidget;

// The profile form of an import format: the ten numbers of the record, written as printf's
// "%d %d %d %d %d %d %d %g %g %g" in the C locale (whatever the process's locale is).
std::string ImportFormatToText(const lmvn_ascii_import_format& format);
// Scans text as scanf's "%d %d %d %d %d %d %d %lf %lf %lf" would (numbers always with a "."):
// returns how many fields were converted before the first that fails; only those are written.
// `delimiters` is left alone.
int ImportFormatFromText(const std::string& text, lmvn_ascii_import_format& format);

// The import formats of one import request, one per named record, loaded from and kept in the
// profile (section: the request name + ".Formats", key: the record name), and edited through the
// "Spectrum ASCII Import Format" dialog.
class KSpImpFormats : public QObject {
    Q_OBJECT
public:
    // The edit dialog is created with the store, as a child of `dialogParent`.
    explicit KSpImpFormats(QWidget* dialogParent = nullptr);
    ~KSpImpFormats() override;

    // One format per record (by the records' names): from the profile, or from the default text.
    bool SetupFormats(int count, const lmvn_data* records, TIniFile* profile, const std::string& section,
                      const std::string& defaultText);
    bool LoadFromProfile(const std::string& name, lmvn_ascii_import_format* format, const std::string& defaultText);
    void StoreToProfile(const std::string& name, lmvn_ascii_import_format* format);
    // Writes every kept format that changed since it was read or written, frees them, and forgets
    // profile, section and list.
    void FlushFormats();
    // Lets the user edit format `index`: 0 failed or cancelled, 1 changed, 2 changed and copied to
    // every other record.
    int AskUserFormat(int index);
    // The kept format; null outside 0 ... count-1.
    lmvn_ascii_import_format* GetImportFormat(int index);

    int Count() const { return static_cast<int>(Formats.size()); }
    const std::string& NameAt(int index) const { return Formats[static_cast<size_t>(index)].first; }
    TIniFile* Profile() const { return Profile_; }
    const std::string& Section() const { return Section_; }
    TASCIIOptions* OptionsDlg() const;

    // How the edit dialog is run; tests replace it. Returns a QDialog result code.
    std::function<int(TASCIIOptions*)> ExecDialog;

private:
    TIniFile* Profile_ = nullptr;
    std::string Section_;
    // The formats as this instance read or last wrote them: only what changed here is written.
    TIniChanges stored_;
    std::vector<std::pair<std::string, std::unique_ptr<lmvn_ascii_import_format>>> Formats;
    // A child of the dialog parent, which may go first.
    QPointer<TASCIIOptions> OptionsDlg_;
};
