/*
 * Sends every message box, file prompt and text query through one provider, by default the
 * Qt-backed one here, which SetDialogProvider can replace and later restore. MessageDlg chooses
 * the box's owner at the moment it is shown, from the active modal widget, then the window set by
 * a live MessageOwner, then the active window, then the caller's parent. MessageOwner saves the
 * previous owner and puts it back when it ends, so these scopes nest. The helpers map the
 * program's button flags and results onto Qt's and turn an empty file answer into an empty string.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

class QtDialogs : public DialogProvider {
public:
    int message(const QString& text, MsgType type, int buttons, QWidget* parent, const QString& caption) override
    {
        QMessageBox box(parent);
        // A box owned by a stay-on-top window takes that flag as well, so it does not open behind
        // its owner.
        if (parent && parent->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        switch (type) {
        case MsgType::Warning: box.setIcon(QMessageBox::Warning); break;
        case MsgType::Error: box.setIcon(QMessageBox::Critical); break;
        case MsgType::Information: box.setIcon(QMessageBox::Information); break;
        case MsgType::Confirmation: box.setIcon(QMessageBox::Question); break;
        }
        // The application's title, as the main window's caption shows it ("Morva - run1.mvx").
        box.setWindowTitle(caption.isEmpty() ? QGuiApplication::applicationDisplayName() : caption);
        box.setText(text);
        // Each row links one mb flag to Qt's button and to the mr result returned when that button
        // is clicked; the same table serves both directions.
        struct Map { int flag; QMessageBox::StandardButton button; int result; };
        static const Map map[] = {
            {mbYes, QMessageBox::Yes, mrYes},       {mbNo, QMessageBox::No, mrNo},
            {mbOK, QMessageBox::Ok, mrOk},          {mbCancel, QMessageBox::Cancel, mrCancel},
            {mbAbort, QMessageBox::Abort, mrAbort}, {mbRetry, QMessageBox::Retry, mrRetry},
            {mbIgnore, QMessageBox::Ignore, mrIgnore}, {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
        };
        QMessageBox::StandardButtons set;
        for (const Map& m : map)
            if (buttons & m.flag) set |= m.button;
        // When buttons holds no known flag, an OK button is still shown so the box can be closed.
        if (!set) set = QMessageBox::Ok;
        box.setStandardButtons(set);
        // Closing the box without a button gives the cancel result if Cancel is offered, else No,
        // else OK; for example, mbYesNo closed that way returns mrNo.
        int escape = (buttons & mbCancel) ? mrCancel : (buttons & mbNo) ? mrNo : mrOk;
        box.exec();
        QAbstractButton* clicked = box.clickedButton();
        if (!clicked) return escape;
        QMessageBox::StandardButton which = box.standardButton(clicked);
        for (const Map& m : map)
            if (m.button == which) return m.result;
        return escape;
    }

    QStringList files(FileMode mode, QWidget* parent, const QString& title, const QString& dir,
                      const QString& filter, QString* selectedFilter) override
    {
        switch (mode) {
        case FileMode::Open: {
            QString f = QFileDialog::getOpenFileName(parent, title, dir, filter, selectedFilter);
            return f.isEmpty() ? QStringList() : QStringList{f};
        }
        case FileMode::Save: {
            QString f = QFileDialog::getSaveFileName(parent, title, dir, filter, selectedFilter);
            return f.isEmpty() ? QStringList() : QStringList{f};
        }
        }
        // A mode outside the switch yields no file.
        return {};
    }

    std::optional<QString> query(const QString& caption, const QString& prompt, const QString& value,
                                 QWidget* parent) override
    {
        QInputDialog dlg(parent);
        dlg.setWindowTitle(caption);
        dlg.setLabelText(prompt);
        dlg.setTextValue(value);
        // A rejected dialog gives no value, so InputQuery leaves the caller's text as it was.
        if (dlg.exec() != QDialog::Accepted) return std::nullopt;
        return dlg.textValue();
    }
};

QtDialogs g_qt;
DialogProvider* g_provider = &g_qt;
// The window whose action runs (MessageOwner); cleared when that window goes.
QPointer<QWidget> g_owner;

} // namespace

DialogProvider* SetDialogProvider(DialogProvider* provider)
{
    DialogProvider* old = g_provider;
    g_provider = provider ? provider : &g_qt;
    // Returns the provider that was replaced, or null when it was the built-in one; since null
    // restores the built-in one, passing the returned value back undoes the change.
    return old == &g_qt ? nullptr : old;
}

MessageOwner::MessageOwner(QWidget* window) : previous_(g_owner)
{
    // The top-level window is stored, so a child widget passed in stands for its whole window.
    g_owner = window ? window->window() : nullptr;
}

MessageOwner::~MessageOwner() { g_owner = previous_; }

int MessageDlg(const QString& text, MsgType type, int buttons, QWidget* parent, const QString& caption)
{
    // A box belongs to the window in front when it is shown: the dialog that waits for an answer,
    // else the window whose action brings it up, else the active window. Owned by a window behind
    // a dialog that stays on top, it would open behind that dialog and leave it blocked with no
    // answer in sight.
    QWidget* owner = QApplication::activeModalWidget();
    // The QPointer is null once that window is destroyed, and a hidden owner is passed over.
    if (!owner && g_owner && g_owner->isVisible()) owner = g_owner;
    if (!owner) owner = QApplication::activeWindow();
    if (!owner) owner = parent;
    return g_provider->message(text, type, buttons, owner, caption);
}

int ExecFrom(QDialog* dialog, QWidget* opener)
{
    if (!dialog) return QDialog::Rejected;
    QWidget* front = opener ? opener->window() : nullptr;
    // With no opener, or when the dialog is itself the front window, it runs where it is.
    if (!front || front == dialog) return dialog->exec();
    QPointer<QWidget> owner = dialog->parentWidget();
    const Qt::WindowFlags flags = dialog->windowFlags();
    // For the run the dialog is parented to the opener's window and takes its stay-on-top flag.
    // The old parent and flags are restored only if the dialog still exists, since it may be
    // deleted during exec.
    dialog->setParent(front, flags | (front->windowFlags() & Qt::WindowStaysOnTopHint));
    QPointer<QDialog> alive = dialog;
    const int result = dialog->exec();
    if (alive) dialog->setParent(owner, flags);
    return result;
}

void ShowError(const QString& text, QWidget* parent) { MessageDlg(text, MsgType::Error, mbOK, parent); }
void ShowInformation(const QString& text, QWidget* parent) { MessageDlg(text, MsgType::Information, mbOK, parent); }

void ShowSettingsNotSaved(const QString& file, const QString& reason, QWidget* parent)
{
    ShowError("The settings cannot be saved to\n  " + file + "\n" + reason +
                  "\nThe changes are kept and saved the next time settings are saved, at the latest when "
                  "Morva ends, if the file can be written by then; otherwise they are lost.",
              parent);
}

bool InputQuery(const QString& caption, const QString& prompt, QString& value, QWidget* parent)
{
    std::optional<QString> answer = g_provider->query(caption, prompt, value, parent);
    if (!answer) return false;
    value = *answer;
    return true;
}

QString PromptOpenFile(QWidget* parent, const QString& title, const QString& dir, const QString& filter,
                       QString* selectedFilter)
{
    QStringList l = g_provider->files(DialogProvider::FileMode::Open, parent, title, dir, filter, selectedFilter);
    return l.isEmpty() ? QString() : l.front();
}

QString PromptSaveFile(QWidget* parent, const QString& title, const QString& dir, const QString& filter,
                       QString* selectedFilter)
{
    QStringList l = g_provider->files(DialogProvider::FileMode::Save, parent, title, dir, filter, selectedFilter);
    return l.isEmpty() ? QString() : l.front();
}

QString PromptSaveFileWithExtension(QWidget* parent, const QString& title, const QString& dir, const QString& filter,
                                    const QString& extension)
{
    for (;;) {
        QString name = PromptSaveFile(parent, title, dir, filter);
        // An empty answer, a name with a suffix, or one ending in a dot is returned as typed; only
        // a bare name gets the extension added.
        if (name.isEmpty() || !QFileInfo(name).suffix().isEmpty() || name.endsWith('.')) return name;
        name += '.' + extension;
        if (!QFileInfo::exists(name)) return name;
        // If the extended name exists and the user declines to replace it, the save prompt opens
        // again.
        if (MessageDlg(QFileInfo(name).fileName() + " already exists.\nDo you want to replace it?", MsgType::Warning,
                       mbYesNo, parent) == mrYes)
            return name;
    }
}
