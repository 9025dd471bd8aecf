/*
 * Keeps a dockable window's docked and floating geometry and writes it to or reads it from a
 * profile section. Follow installs a Watcher on the window; when the window is reparented, the
 * watcher sets Dock to the new parent if it is a dock widget and moves its filter there. From then
 * on Resize and Move events of the dock feed Track, and Close and Show events run the optional
 * callbacks. Track, Save and Load share UndockedPos, UndockedSize and DockedSize, with place_
 * noting whether the floating window has a position of its own.
 */
#include "DockWindowState.h"

#include "IniFile.h"

#include <QDockWidget>
#include <QEvent>
#include <QShowEvent>

// Hears the window's parent changes and its dock widget's events for the state.
class TDockWindowState::Watcher : public QObject {
public:
    Watcher(TDockWindowState& state, QWidget* window) : state_(state), window_(window)
    {
        window_->installEventFilter(this);
    }

    bool eventFilter(QObject* obj, QEvent* e) override
    {
        if (obj == window_ && e->type() == QEvent::ParentChange) {
            // The filter moves from the old dock to the new one; a parent that is not a dock
            // widget leaves Dock null.
            if (state_.Dock) state_.Dock->removeEventFilter(this);
            state_.Dock = qobject_cast<QDockWidget*>(window_->parentWidget());
            if (state_.Dock) {
                state_.Dock->installEventFilter(this);
                if (state_.Docked) state_.Docked();
            }
        } else if (obj == state_.Dock && state_.Dock) {
            switch (e->type()) {
            case QEvent::Resize:
            case QEvent::Move: state_.Track(); break;
            case QEvent::Close:
                // Only a close while docked runs the callback; a floating dock closing does not.
                if (!state_.Dock->isFloating() && state_.ClosedWhileDocked) state_.ClosedWhileDocked();
                break;
            case QEvent::Show:
                // A window first shown floating without a place of its own opens over the main
                // window's client area; one shown docked has its place in the panel.
                if (state_.Dock->isFloating()) state_.place_.Showing(*state_.Dock, static_cast<QShowEvent&>(*e));
                if (state_.Shown) state_.Shown();
                break;
            default: break;
            }
        }
        // The base filter returns false, so the window and dock still get every event.
        return QObject::eventFilter(obj, e);
    }

private:
    TDockWindowState& state_;
    QWidget* window_;
};

TDockWindowState::TDockWindowState() = default;
TDockWindowState::~TDockWindowState() = default;

void TDockWindowState::Follow(QWidget* window)
{
    // Replacing the watcher destroys the old one, and Qt drops a destroyed object's event filters.
    watcher_ = std::make_unique<Watcher>(*this, window);
}

void TDockWindowState::Track()
{
    // Where a hidden window stands is nobody's choice (the window system may put a window that
    // was never shown anywhere).
    if (!Dock || !Dock->isVisible()) return;
    if (Dock->isFloating()) {
        // Floating: position and size are kept and the place counts as given, so a later floating
        // show keeps it.
        UndockedPos = Dock->pos();
        UndockedSize = Dock->size();
        place_.Given();
    } else {
        // Docked: only the size; the panel sets the position.
        DockedSize = Dock->size();
    }
}

void TDockWindowState::Save(TIniFile& profile, const std::string& section, bool undockSize) const
{
    // No dock counts as floating, so the stored members are written.
    bool floating = !Dock || Dock->isFloating();
    int state = 0;
    // Codes 0 normal, 1 minimized, 2 maximized, as Load reads them.
    if (Dock && floating && Dock->isMaximized()) state = 2;
    else if (Dock && floating && Dock->isMinimized()) state = 1;
    stored_.WriteInteger(profile, section, "WindowState", state);
    stored_.WriteBool(profile, section, "Visible", Dock && !Dock->isHidden());
    // A hidden window keeps the place it was last shown at, or the one read; one never shown
    // floating has none (-1), whatever the window system made of its geometry.
    const bool shownFloating = Dock && floating && Dock->isVisible();
    QPoint at = shownFloating ? Dock->pos() : UndockedPos;
    QSize undocked = shownFloating ? Dock->size() : UndockedSize;
    QSize docked = Dock && !floating && Dock->isVisible() ? Dock->size() : DockedSize;
    // Maximized: the section keeps the Left, Top, Width and Height it already held.
    if (state != 2) {
        stored_.WriteInteger(profile, section, "Left", at.x());
        stored_.WriteInteger(profile, section, "Top", at.y());
        stored_.WriteInteger(profile, section, "Width", undocked.width());
        stored_.WriteInteger(profile, section, "Height", undocked.height());
    }
    stored_.WriteInteger(profile, section, "LRDockWidth", docked.width());
    stored_.WriteInteger(profile, section, "TBDockHeight", docked.height());
    // Load lets UndockWidth and UndockHeight override Width and Height.
    if (undockSize) {
        stored_.WriteInteger(profile, section, "UndockWidth", undocked.width());
        stored_.WriteInteger(profile, section, "UndockHeight", undocked.height());
    }
}

bool TDockWindowState::Load(const TIniFile& profile, const std::string& section)
{
    int state = stored_.ReadInteger(profile, section, "WindowState", 0);
    // -1 marks an absent key; each value of 0 or more replaces only its own coordinate, so a
    // partial section leaves the rest as it was.
    int left = stored_.ReadInteger(profile, section, "Left", -1), top = stored_.ReadInteger(profile, section, "Top", -1);
    int w = stored_.ReadInteger(profile, section, "Width", -1), h = stored_.ReadInteger(profile, section, "Height", -1);
    int dw = stored_.ReadInteger(profile, section, "LRDockWidth", -1), dh = stored_.ReadInteger(profile, section, "TBDockHeight", -1);
    int uw = stored_.ReadInteger(profile, section, "UndockWidth", -1), uh = stored_.ReadInteger(profile, section, "UndockHeight", -1);
    if (left >= 0) UndockedPos.setX(left);
    if (top >= 0) UndockedPos.setY(top);
    if (left >= 0 || top >= 0) place_.Given();
    if (w >= 0) UndockedSize.setWidth(w);
    if (h >= 0) UndockedSize.setHeight(h);
    // E.g. Width 300 and UndockWidth 350 give a floating width of 350.
    if (uw >= 0) UndockedSize.setWidth(uw);
    if (uh >= 0) UndockedSize.setHeight(uh);
    if (dw >= 0) DockedSize.setWidth(dw);
    if (dh >= 0) DockedSize.setHeight(dh);
    // Geometry is applied only to a dock already floating; a docked one keeps it for later.
    if (Dock && Dock->isFloating()) {
        // Moved only when both coordinates are known, resized only when both sides are positive.
        if (UndockedPos.x() >= 0 && UndockedPos.y() >= 0) Dock->move(UndockedPos);
        if (UndockedSize.width() > 0 && UndockedSize.height() > 0) Dock->resize(UndockedSize);
        if (state == 1) Dock->setWindowState(Qt::WindowMinimized);
        else if (state == 2) Dock->setWindowState(Qt::WindowMaximized);
    }
    // Visibility is returned, not applied.
    return stored_.ReadBool(profile, section, "Visible", false);
}

void TDockWindowState::SetDockable(bool on)
{
    // Without a dock there is nothing to change.
    if (!Dock) return;
    if (on) {
        Dock->setAllowedAreas(Qt::AllDockWidgetAreas);
        return;
    }
    // Taken before floating, so the floated window opens where it stood in the panel.
    QPoint at = Dock->mapToGlobal(QPoint(0, 0));
    Dock->setAllowedAreas(Qt::NoDockWidgetArea);
    if (!Dock->isFloating()) {
        Dock->setFloating(true);
        Dock->move(at);
        if (UndockedSize.width() > 0 && UndockedSize.height() > 0) Dock->resize(UndockedSize);
    }
}
