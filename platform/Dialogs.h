#pragma once
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <optional>
#include <vector>

class QDialog;

// Every message box, question and file dialog of the program goes through these functions, so that
// tests can answer them (ScriptedDialogs) and the texts stay in one known shape.

enum class MsgType { Warning, Error, Information, Confirmation };

// Buttons, combined as flags.
enum MsgButton : int {
    mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbRetry = 32, mbIgnore = 64, mbYesToAll = 128
};
constexpr int mbYesNo = mbYes | mbNo;
constexpr int mbYesNoCancel = mbYes | mbNo | mbCancel;
constexpr int mbOKCancel = mbOK | mbCancel;

// What a dialog returns: the button chosen.
enum ModalResult : int {
    mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7, mrYesToAll = 10
};

// Modal message box. The caption defaults to the application's name; closing the box without a
// button counts as Cancel (or No when there is no Cancel, or OK for a single OK button). The box
// opens in front of the window it belongs to: the modal dialog of the moment; else the window whose
// action brings it up (MessageOwner); else the active window; `parent` counts only when there is
// none of them.
int MessageDlg(const QString& text, MsgType type, int buttons, QWidget* parent = nullptr, const QString& caption = {});

// While it lives, the message boxes that the program brings up belong to `window` (unless a modal
// dialog is in front): an action of a window that stays on top, such as Apply in the reconstruction
// preferences, owns the boxes it brings up wherever in the program they are raised, so they open in
// front of it. The window system's active window cannot tell: it may be another window, or none,
// while the window system has not yet given the focus back after a box closed. Scopes nest.
class MessageOwner {
public:
    explicit MessageOwner(QWidget* window);
    ~MessageOwner();
    MessageOwner(const MessageOwner&) = delete;
    MessageOwner& operator=(const MessageOwner&) = delete;

private:
    QPointer<QWidget> previous_;
};

// Short forms for the three kinds the program shows.
void ShowError(const QString& text, QWidget* parent = nullptr);
void ShowInformation(const QString& text, QWidget* parent = nullptr);
// The error box of a failed store of settings, the program's own or a plug-in's: the file, the
// system's reason, and what becomes of the changes.
void ShowSettingsNotSaved(const QString& file, const QString& reason, QWidget* parent = nullptr);

// File dialogs; an empty result means the user cancelled. `filter` uses Qt's form
// ("Spectra (*.txt *.dat);;All files (*)"); `selectedFilter` receives the filter chosen.
QString PromptOpenFile(QWidget* parent, const QString& title, const QString& dir, const QString& filter,
                       QString* selectedFilter = nullptr);
QString PromptSaveFile(QWidget* parent, const QString& title, const QString& dir, const QString& filter,
                       QString* selectedFilter = nullptr);
// A save dialog for files with a default extension. A name chosen without an extension gets
// ".<extension>"; the dialog asked about replacing the name without it, so replacing an existing
// file under the completed name is asked here ("<file> already exists.\nDo you want to replace
// it?"), and No shows the dialog again. Empty when cancelled.
QString PromptSaveFileWithExtension(QWidget* parent, const QString& title, const QString& dir, const QString& filter,
                                    const QString& extension);

// Shows a dialog modally in front of the window it is opened from, whoever owns it: while it is
// shown it is that window's child, and stays on top with it when that window stays on top; then it
// goes back to its owner. The dialog's result.
int ExecFrom(QDialog* dialog, QWidget* opener);

// A one-line text query with OK and Cancel. `value` holds the text offered and, after OK, the text
// entered (true); Cancel leaves it (false).
bool InputQuery(const QString& caption, const QString& prompt, QString& value, QWidget* parent = nullptr);

// The back end behind the functions above. The default one shows real Qt dialogs.
class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    virtual int message(const QString& text, MsgType type, int buttons, QWidget* parent, const QString& caption) = 0;
    enum class FileMode { Open, Save };
    virtual QStringList files(FileMode mode, QWidget* parent, const QString& title, const QString& dir,
                              const QString& filter, QString* selectedFilter) = 0;
    // Null: cancelled. A provider that cannot ask cancels.
    virtual std::optional<QString> query(const QString& caption, const QString& prompt, const QString& value,
                                         QWidget* parent)
    {
        (void)caption, (void)prompt, (void)value, (void)parent;
        return std::nullopt;
    }
};

// Installs a provider (nullptr restores the real dialogs); returns the previous one. Not owned.
DialogProvider* SetDialogProvider(DialogProvider* provider);

// For tests: records every message and answers from queues. An empty answer queue answers with the
// first button of Yes, OK, Cancel present; an empty file queue answers "cancelled".
class ScriptedDialogs : public DialogProvider {
public:
    struct Shown {
        QString text;
        MsgType type;
        int buttons;
        QString caption;
        QWidget* parent;  // the window the box belongs to
    };
    std::vector<Shown> shown;
    std::deque<int> answers;
    std::deque<QStringList> fileAnswers;
    std::vector<QString> fileTitles;
    // Text queries: what was asked, and the answers (null: cancel). An empty queue cancels.
    struct Query {
        QString caption, prompt, offered;
    };
    std::vector<Query> queries;
    std::deque<std::optional<QString>> queryAnswers;

    ScriptedDialogs() { previous_ = SetDialogProvider(this); }
    ~ScriptedDialogs() override { SetDialogProvider(previous_); }

    int message(const QString& text, MsgType type, int buttons, QWidget* parent, const QString& caption) override
    {
        shown.push_back({text, type, buttons, caption, parent});
        if (!answers.empty()) {
            int a = answers.front();
            answers.pop_front();
            return a;
        }
        if (buttons & mbYes) return mrYes;
        if (buttons & mbYesToAll) return mrYesToAll;
        if (buttons & mbOK) return mrOk;
        return mrCancel;
    }
    QStringList files(FileMode, QWidget*, const QString& title, const QString&, const QString&, QString*) override
    {
        fileTitles.push_back(title);
        if (fileAnswers.empty()) return {};
        QStringList a = fileAnswers.front();
        fileAnswers.pop_front();
        return a;
    }
    std::optional<QString> query(const QString& caption, const QString& prompt, const QString& value,
                                 QWidget*) override
    {
        queries.push_back({caption, prompt, value});
        if (queryAnswers.empty()) return std::nullopt;
        // Taken apart: a local optional<QString> makes GCC 12 at -O2 warn falsely of an
        // uninitialised QString.
        const bool given = queryAnswers.front().has_value();
        QString text = given ? *queryAnswers.front() : QString();
        queryAnswers.pop_front();
        if (!given) return std::nullopt;
        return text;
    }
    QString lastText() const { return shown.empty() ? QString() : shown.back().text; }

private:
    DialogProvider* previous_ = nullptr;
};
