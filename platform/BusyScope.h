#pragma once
#include <QGuiApplication>
#include <QString>

#include <functional>

// Long work on the window thread: the owner's busy indication (a status text with the hourglass)
// from construction to the end of the scope, on every way out, exceptions included. Without an
// owner's indication the hourglass alone is shown.
class BusyScope {
public:
    using Begin = std::function<void(const QString&)>;
    using End = std::function<void()>;

    explicit BusyScope(const QString& text, const Begin& begin = {}, End end = {})
    {
        if (begin && end) {
            begin(text);
            end_ = std::move(end);
        } else {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        }
    }
    ~BusyScope()
    {
        if (end_)
            end_();
        else
            QGuiApplication::restoreOverrideCursor();
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    End end_;
};
