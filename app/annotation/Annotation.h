#pragma once
#include "DockWindowState.h"
#include "TextSearch.h"

#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QTextCharFormat>
#include <QTextEdit>

class QAction;
class QActionGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPrinter;
class QToolBar;
class TIniFile;

// The font-name list is filled again each time it drops down, so fonts installed meanwhile appear.
class TFontNameComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TFontNameComboBox(QWidget* parent = nullptr);
    void FillFontNames();
    void showPopup() override;
};

// The ruler under the tool bar: a line with tick marks and the three indent markers, which the
// user drags. Positions follow the editor's indents in points at 4/3 pixel per point.
class TAnnotationRuler : public QWidget {
    Q_OBJECT
public:
    explicit TAnnotationRuler(QWidget* parent = nullptr);

    enum Marker { FirstInd = 0, LeftInd = 1, RightInd = 2 };
    int MarkerLeft(Marker m) const { return left_[m]; }
    void SetMarkerLeft(Marker m, int left);
    int MarkerWidth() const { return 5; }
    int LineLeft() const { return 4; }
    int LineWidth() const { return width() - 2 * LineLeft(); }
    QString MarkerHint(Marker m) const;

    // Mouse handling, public so that the editor's tests can drag a marker without a pointer device.
    void MarkerDown(Marker m, int x);
    void MarkerMove(int x);
    void MarkerUp(int x);

signals:
    void MarkerReleased(int marker);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    bool event(QEvent*) override;

private:
    void clamp(Marker m);
    int markerAt(int x, int y) const;
    int left_[3] = {4, 4, 100};
    int dragging_ = -1;
    int dragOffset_ = 0;

public:
    int DragOffset() const { return dragOffset_; }
};

// The find and the replace dialog (one class; the replace form shows the replace field and
// buttons). Non-modal; it reports its commands to the editor.
class TFindReplaceDialog : public QDialog {
    Q_OBJECT
public:
    TFindReplaceDialog(bool replace, QWidget* parent = nullptr);
    QLineEdit* FindEdit() const { return findEdit_; }
    QLineEdit* ReplaceEdit() const { return replaceEdit_; }
    QCheckBox* MatchCaseBox() const { return matchCase_; }
    QCheckBox* WholeWordBox() const { return wholeWord_; }
    TextSearch::Options Options() const;

signals:
    void FindNextClicked();
    void ReplaceClicked();
    void ReplaceAllClicked();

private:
    QLineEdit* findEdit_ = nullptr;
    QLineEdit* replaceEdit_ = nullptr;
    QCheckBox* matchCase_ = nullptr;
    QCheckBox* wholeWord_ = nullptr;
};

// The annotation editor: a dockable rich-text editor for free notes on the current project. Its
// text is stored as RTF at the end of the project file.
//
// The main window hosts it in its dock shell (a QDockWidget, the "window" whose state the profile
// keeps): put it in with setWidget, connect `Changed` to
// TMainForm::MarkProjectModified and `ClosedWhileDocked` to the dock-panel collapse, hand it the
// shared printer with SetPrinter, and call LoadSettings/SaveSettings with the profile at start-up
// and shut-down (after the shell exists), WriteRTF/ReadRTF from the project code and Clear for a
// new project. Its object name "Annotation" is its profile section.
class TAnnotation : public QWidget {
    Q_OBJECT
public:
    explicit TAnnotation(QWidget* parent = nullptr);
    ~TAnnotation() override;

    // Streams the whole text out as RTF to an open file descriptor; true when every byte was written.
    bool WriteRTF(int fd);
    // Replaces the text with the RTF read from the descriptor up to its end; true when the read and
    // the RTF were sound. On failure the text read so far stays in the editor.
    bool ReadRTF(int fd);
    // The same on memory, for callers that hold the bytes already.
    std::string RTF() const;
    bool SetRTF(std::string_view rtf);
    void Clear();

    void SaveSettings(TIniFile& profile) const;
    void LoadSettings(const TIniFile& profile);

    // The printer of the main window's print dialog; without one the window keeps its own.
    void SetPrinter(QPrinter* printer) { printer_ = printer; }
    // Prints the text on the printer under the given job title, with margins of a tenth of the
    // page on every side. A print to a file is put in place whole or not at all (PrintToFileJob);
    // false, with the message in `error`, when it could not be.
    bool PrintTo(QPrinter& printer, const QString& title, QString* error = nullptr);

    // Controls and commands, named as in the form, for the main window's menus and for tests.
    QTextEdit* RichEdit1 = nullptr;
    QToolBar* ToolBar1 = nullptr;
    TAnnotationRuler* Ruler = nullptr;
    TFontNameComboBox* FontNameComboBox = nullptr;
    QComboBox* FontSizeComboBox = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction *EditUndo = nullptr, *EditCut = nullptr, *EditCopy = nullptr, *EditPaste = nullptr;
    QAction *PrintAction = nullptr, *Find = nullptr, *Replace = nullptr, *SelectFont = nullptr;
    QAction *BoldFont = nullptr, *ItalicFont = nullptr, *UnderlineFont = nullptr;
    QAction *SuperscriptAction = nullptr, *SubscriptAction = nullptr;
    QAction *AlignLeft = nullptr, *AlignCenter = nullptr, *AlignRight = nullptr, *Bullets = nullptr;
    QAction *ViewToolbar = nullptr, *ViewRuler = nullptr, *Dockable = nullptr;
    TFindReplaceDialog* FindDialog = nullptr;
    TFindReplaceDialog* ReplaceDialog = nullptr;

    // Editor paragraph indents in points, as the ruler shows them: the first line's indent, the
    // other lines' indent relative to the first line, and the right indent.
    int FirstIndent() const;
    int LeftIndent() const;
    int RightIndent() const;
    void SetIndents(int first, int left, int right);

    bool Updating() const { return updating_; }
    // The dock shell that holds the editor, or null while it stands alone.
    QDockWidget* Dock() const;
    // The last docked size (from the profile or the window), for the main window's dock layout.
    QSize DockedSize() const { return dockState_.DockedSize; }

    // Handlers, named after their controls.
    void RefreshControls();
    void FontNameComboBoxChange();
    void FontSizeComboBoxChange();
    void SuperscriptActionExecute();
    void SubscriptActionExecute();
    void BulletsExecute();
    void AlignExecute(int tag);
    void FindExecute();
    void ReplaceExecute();
    void FindNextExecute(TFindReplaceDialog* dlg);
    void ReplaceOnceExecute();
    void ReplaceAllExecute();
    void RulerMarkerReleased(int marker);
    void ViewToolbarExecute();
    void ViewRulerExecute();
    void DockableExecute();
    void SelectFontExecute();
    void PrintActionExecute();

signals:
    // Any change of the text or its formatting made in the editor.
    void Changed();
    // The user closed the window while it was docked.
    void ClosedWhileDocked();

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    void createActions();
    void createControls();
    void applyCharFormat(const QTextCharFormat& f);
    void toggleScript(bool super);

    bool updating_ = false;
    bool loading_ = false;
    QPrinter* printer_ = nullptr;
    QPrinter* ownPrinter_ = nullptr;
    QActionGroup* alignGroup_ = nullptr;
    TDockWindowState dockState_;
    // This window's keys as this instance read or last wrote them: a save stores only what changed here.
    mutable TIniChanges stored_;
};

extern TAnnotation* Annotation;
