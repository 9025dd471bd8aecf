#include "DockWindowState.h"

#include "IniFile.h"

#include <QDockWidget>
#include <QEvent>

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
                if (!state_.Dock->isFloating() && state_.ClosedWhileDocked) state_.ClosedWhileDocked();
                break;
            case QEvent::Show:
                if (state_.Shown) state_.Shown();
                break;
            default: break;
            }
        }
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
    watcher_ = std::make_unique<Watcher>(*this, window);
}

void TDockWindowState::Track()
{
    if (!Dock) return;
    if (Dock->isFloating()) {
        UndockedPos = Dock->pos();
        UndockedSize = Dock->size();
    } else if (Dock->isVisible()) {
        DockedSize = Dock->size();
    }
}

void TDockWindowState::Save(TIniFile& profile, const std::string& section, bool undockSize) const
{
    bool floating = !Dock || Dock->isFloating();
    int state = 0;
    if (Dock && floating && Dock->isMaximized()) state = 2;
    else if (Dock && floating && Dock->isMinimized()) state = 1;
    profile.WriteInteger(section, "WindowState", state);
    profile.WriteBool(section, "Visible", Dock && !Dock->isHidden());
    QPoint at = Dock && floating ? Dock->pos() : UndockedPos;
    QSize undocked = Dock && floating ? Dock->size() : UndockedSize;
    QSize docked = Dock && !floating && Dock->isVisible() ? Dock->size() : DockedSize;
    if (state != 2) {
        profile.WriteInteger(section, "Left", at.x());
        profile.WriteInteger(section, "Top", at.y());
        profile.WriteInteger(section, "Width", undocked.width());
        profile.WriteInteger(section, "Height", undocked.height());
    }
    profile.WriteInteger(section, "LRDockWidth", docked.width());
    profile.WriteInteger(section, "TBDockHeight", docked.height());
    if (undockSize) {
        profile.WriteInteger(section, "UndockWidth", undocked.width());
        profile.WriteInteger(section, "UndockHeight", undocked.height());
    }
}

bool TDockWindowState::Load(const TIniFile& profile, const std::string& section)
{
    int state = profile.ReadInteger(section, "WindowState", 0);
    int left = profile.ReadInteger(section, "Left", -1), top = profile.ReadInteger(section, "Top", -1);
    int w = profile.ReadInteger(section, "Width", -1), h = profile.ReadInteger(section, "Height", -1);
    int dw = profile.ReadInteger(section, "LRDockWidth", -1), dh = profile.ReadInteger(section, "TBDockHeight", -1);
    int uw = profile.ReadInteger(section, "UndockWidth", -1), uh = profile.ReadInteger(section, "UndockHeight", -1);
    if (left >= 0) UndockedPos.setX(left);
    if (top >= 0) UndockedPos.setY(top);
    if (w >= 0) UndockedSize.setWidth(w);
    if (h >= 0) UndockedSize.setHeight(h);
    if (uw >= 0) UndockedSize.setWidth(uw);
    if (uh >= 0) UndockedSize.setHeight(uh);
    if (dw >= 0) DockedSize.setWidth(dw);
    if (dh >= 0) DockedSize.setHeight(dh);
    if (Dock && Dock->isFloating()) {
        if (UndockedPos.x() >= 0 && UndockedPos.y() >= 0) Dock->move(UndockedPos);
        if (UndockedSize.width() > 0 && UndockedSize.height() > 0) Dock->resize(UndockedSize);
        if (state == 1) Dock->setWindowState(Qt::WindowMinimized);
        else if (state == 2) Dock->setWindowState(Qt::WindowMaximized);
    }
    return profile.ReadBool(section, "Visible", false);
}

void TDockWindowState::SetDockable(bool on)
{
    if (!Dock) return;
    if (on) {
        Dock->setAllowedAreas(Qt::AllDockWidgetAreas);
        return;
    }
    QPoint at = Dock->mapToGlobal(QPoint(0, 0));
    Dock->setAllowedAreas(Qt::NoDockWidgetArea);
    if (!Dock->isFloating()) {
        Dock->setFloating(true);
        Dock->move(at);
        if (UndockedSize.width() > 0 && UndockedSize.height() > 0) Dock->resize(UndockedSize);
    }
}
