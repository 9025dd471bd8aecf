#pragma once
#include "IniChanges.h"
#include "WindowPlace.h"

#include <QPoint>
#include <QSize>
#include <functional>
#include <memory>
#include <string>

class QDockWidget;
class QWidget;
class TIniFile;

// The place and size of a dockable tool window as its profile section keeps them: "WindowState",
// "Visible", "Left", "Top", "Width", "Height", "LRDockWidth", "TBDockHeight", optionally
// "UndockWidth" and "UndockHeight", and "Dockable". The window lives in a dock widget of the main
// window; its undocked place and size are remembered while it is docked.
class TDockWindowState {
public:
    TDockWindowState();
    ~TDockWindowState();
    TDockWindowState(const TDockWindowState&) = delete;
    TDockWindowState& operator=(const TDockWindowState&) = delete;

    // The dock widget that holds the window (null while it has none).
    QDockWidget* Dock = nullptr;
    QPoint UndockedPos{-1, -1};
    QSize UndockedSize{-1, -1};
    QSize DockedSize{-1, -1};

    // Writes the keys up to "TBDockHeight" (and the undocked size when `undockSize`), those that
    // changed since Load read them or the last Save wrote them.
    void Save(TIniFile& profile, const std::string& section, bool undockSize) const;
    // Reads them and applies the place to a floating window; returns the "Visible" key, which the
    // caller applies last.
    bool Load(const TIniFile& profile, const std::string& section);
    // Dockable on: the window may dock anywhere. Off: a docked window is floated at its place on
    // the screen with its undocked size, and docks nowhere.
    void SetDockable(bool on);
    // Remembers the current place and sizes of the shown window (called on the dock widget's
    // moves and resizes).
    void Track();

    // From now on `Dock` is the dock widget that holds `window`, whenever the window is put into
    // one: its moves and resizes are tracked, and the handlers below hear of the rest.
    void Follow(QWidget* window);
    std::function<void()> Docked;             // the window is in a new dock widget
    std::function<void()> ClosedWhileDocked;  // the user closed the dock widget while docked
    std::function<void()> Shown;              // the dock widget was shown

private:
    class Watcher;
    std::unique_ptr<Watcher> watcher_;
    // The keys as this instance read or last wrote them: a save stores only what changed here.
    mutable TIniChanges stored_;
    // The floating window's place: stored, or had once the window was shown floating, where a
    // window without one opens over the main window's client area.
    TWindowPlace place_;
};
