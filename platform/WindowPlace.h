#pragma once
#include <functional>

class QShowEvent;
class QWidget;

// Places `window`, shown for the first time without a place of its own, over the client area of
// the program's main window `main` (its central widget, below the menu bar and the tool bars),
// cascaded after the windows placed so before it, whole on the screen. Called as the window is
// shown, before the window system maps it. Without a visible main window it goes to the screen's
// corner.
void PlaceFirstOpening(QWidget& window, QWidget* main);

// The program's main window, for as long as it exists: a window without a parent of its own (a
// dialog or window of the whole program) belongs to it.
void SetProgramMainWindow(QWidget* main);

// The main window `window` belongs to: the outermost window above its parent, or, for a window
// without a parent, the program's main window (without one, the modal window waiting for it or the
// window active as it opens).
QWidget* MainWindowOf(const QWidget& window);

// Whether a window has a place of its own: one given to it (stored, or set by a caller before its
// first showing) or the one of its first showing. A window that never had one stands nowhere yet:
// what its geometry reads is no place, and stored it would be taken for one at the next start.
class TWindowPlace {
public:
    // The window was given its place.
    void Given() { placed_ = true; }
    bool Placed() const { return placed_; }
    // From the window's show event: a window shown for the first time without a place opens over
    // the client area of the main window that `main` gives (PlaceFirstOpening), by default the
    // one the window belongs to (MainWindowOf).
    void Showing(QWidget& window, const QShowEvent& event, const std::function<QWidget*()>& main = {});

private:
    bool placed_ = false;
};
