#pragma once
#include "IniChanges.h"
#include "WindowPlace.h"
#include "lmvn.h"

#include <QColor>
#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class KSpImpFormats;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class TChart;
class TChartSeries;
class TIniFile;

// One entry of the list: the file loaded for a record and the record's preview curve.
struct KSpecListObject {
    QString FileName;              // empty: nothing loaded
    TChartSeries* Series = nullptr;
};

// "ASCII file import": the one window through which spectra are read from text files. A caller
// opens an import request with its named records, shows the window modally, and after "Done"
// finds each loaded record filled (ascending x, its own domain, comment and file time).
//
// Use (the main window's "Import spectra..."):
//   if (!ImportASCII->InitImportRequest(count, records, colours, profile, "Lumivane.ASCII.Import"))
//       { ShowError("Unable to initialize Lumivane ASCII import request."); return; }
//   const bool ok = ImportASCII->exec() == QDialog::Accepted;
//   ... on ok use the records ...
//   ImportASCII->DoneImportRequest();    // the caller then frees the records' data (lmvn_free)
class TImportASCII : public QDialog {
    Q_OBJECT
public:
    explicit TImportASCII(QWidget* parent = nullptr);
    ~TImportASCII() override;

    // Records must be initialised and named; one colour per record; the profile may be null.
    bool InitImportRequest(int count, lmvn_data* records, const QColor* colours, TIniFile* profile,
                           const std::string& requestName);
    void DoneImportRequest();

    bool LoadSpectrum(int i);
    void ShowLoadError(int code, int i);
    bool ShowLoadedSpectrum(int i);
    void ClearSpectrum(int i);
    bool DrawSpectrum(TChartSeries* series, int i);
    void SetUnits(int unit);
    void RefreshView();
    void UpdateFileInfo();
    void LoadSelected();
    void ClearSelected();
    void AskFormats();
    bool AnySelected() const;
    bool AnyLoaded() const;
    void UpdateButtons();

    // The list line under the chart: the file name, two blanks and the file's time; a text wider
    // than `width` loses characters after its first three, replaced by "...".
    static QString ElideFileInfo(const QString& text, int width, const std::function<int(const QString&)>& textWidth);
    // The 24-character local time layout "Sun Dec 13 18:20:57 2026" in English whatever the locale.
    static QString TimeText(std::time_t t);

    // Shows a help topic (17 for this window); unset: nothing.
    static std::function<void(int)> ShowHelpTopic;

    const std::string& RequestName() const { return RequestName_; }
    int RecordCount() const { return RecordCount_; }
    int SpecUnits() const { return SpecUnits_; }
    bool Normalization() const { return Normalization_; }
    void SetNormalization(bool on) { Normalization_ = on; }
    KSpImpFormats* Formats() const { return Formats_; }
    const KSpecListObject* Entry(int i) const;

    // Controls, as the form names them.
    TChart* SpectraChart;
    QListWidget* SpectraLB;
    QPushButton* LoadButton;
    QPushButton* ClearButton;
    QPushButton* FormatButton;
    QPushButton* DoneButton;
    QPushButton* CloseButton;
    QPushButton* HelpBtn;
    QLabel* FileInfoLab;
    QMenu* PopupMenu1;

    // Event handlers.
    void SpectraLBClick();
    void LoadButtonClick();
    void ClearButtonClick();
    void FormatButtonClick() { AskFormats(); }
    void THz1Click() { SetUnits(0); }
    void cm11Click() { SetUnits(1); }
    void nm1Click() { SetUnits(2); }
    void Mkm1Click() { SetUnits(3); }
    void Normalization1Click();
    void PopupMenu1Popup();

public slots:
    void done(int r) override;

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    static int AddPreviewPoint(int index, double x, double y, void* context);
    int FocusedIndex() const;
    bool Loaded(int i) const;

    std::string RequestName_;
    int RecordCount_ = 0;
    TIniFile* Profile_ = nullptr;
    // The window's keys as this instance read or last wrote them: the end of a request stores
    // only what changed here.
    TIniChanges stored_;
    // Where the window stands from the profile or its first showing; the import window opens over
    // the client area of the main window the first time, and keeps that place.
    TWindowPlace place_;
    lmvn_data* Records_ = nullptr;
    KSpImpFormats* Formats_ = nullptr;
    int SpecUnits_ = 2;
    bool Normalization_ = false;
    std::vector<KSpecListObject> entries_;
    QString chosenFile_;
    lmvn_import_fault fault_;  // the row that refused the last file read, if one did
    QAction* unitItems_[4] = {};
    QAction* normalizationItem_ = nullptr;
    QString fileInfoText_;
};
