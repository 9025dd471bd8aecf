#include "WindowPlace.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QWidget>

#include <algorithm>

void PlaceFirstOpening(QWidget& window, QWidget* main)
{
    if (main) main = main->window();
    QScreen* screen = main ? main->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect desk = screen->availableGeometry();
    // Windows of this program get the frame the main window has; a frame is not known before the
    // window is first shown.
    QMargins frame;
    QRect client = desk;
    if (main && main->isVisible()) {
        const QRect inner = main->geometry(), outer = main->frameGeometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
        QWidget* area = main;
        if (auto* mw = qobject_cast<QMainWindow*>(main); mw && mw->centralWidget() && mw->centralWidget()->isVisible())
            area = mw->centralWidget();
        client = QRect(area->mapToGlobal(QPoint(0, 0)), area->size()) & desk;
        if (client.isEmpty()) client = desk;
    }
    // A window larger than the screen is made to fit it.
    const QSize room(desk.width() - frame.left() - frame.right(), desk.height() - frame.top() - frame.bottom());
    if (window.width() > room.width() || window.height() > room.height())
        window.resize(std::max(std::min(window.width(), room.width()), window.minimumWidth()),
                      std::max(std::min(window.height(), room.height()), window.minimumHeight()));
    const QSize outer = window.size().grownBy(frame);

    // Each window so placed one title bar's height right of and below the one before; a window
    // that would leave the client area or the screen starts the cascade again at its corner.
    static int cascade = 0;
    const int step = std::max(frame.top(), window.fontMetrics().height() + 8);
    QPoint at = client.topLeft() + QPoint(cascade * step, cascade * step);
    if (!client.contains(at) || !desk.contains(QRect(at, outer))) {
        cascade = 0;
        at = client.topLeft();
    }
    ++cascade;
    at.setX(std::max(desk.left(), std::min(at.x(), desk.right() + 1 - outer.width())));
    at.setY(std::max(desk.top(), std::min(at.y(), desk.bottom() + 1 - outer.height())));
    // The frame's corner goes to `at`: the inside is placed its frame's width further in. A window
    // that was never shown has no frame yet, and a move() of it places its inside at the point
    // under a window manager, which would put the title bar over what lies above `at`.
    window.setGeometry(QRect(at + QPoint(frame.left(), frame.top()), window.size()));
}

namespace {

QPointer<QWidget>& programMainWindow()
{
    static QPointer<QWidget> main;
    return main;
}

} // namespace

void SetProgramMainWindow(QWidget* main)
{
    programMainWindow() = main;
}

QWidget* MainWindowOf(const QWidget& window)
{
    // A window of the whole program belongs to its main window. Which window the user works in is
    // the window system's word, and none may be active while the focus passes between windows.
    QWidget* w = window.parentWidget();
    if (!w) w = programMainWindow();
    if (!w || w == &window) w = QApplication::activeModalWidget();
    if (!w || w == &window) w = QApplication::activeWindow();
    if (w == &window) return nullptr;
    while (w && w->window()->parentWidget()) w = w->window()->parentWidget();
    return w ? w->window() : nullptr;
}

void TWindowPlace::Showing(QWidget& window, const QShowEvent& event, const std::function<QWidget*()>& main)
{
    // A place given before the first showing (stored, or set by a caller) is kept.
    if (!placed_ && !event.spontaneous() && !window.testAttribute(Qt::WA_Moved))
        PlaceFirstOpening(window, main ? main() : MainWindowOf(window));
    placed_ = true;
}
