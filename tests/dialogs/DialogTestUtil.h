#pragma once
#include <QDialog>
#include <QTimer>

#include <functional>

// Runs `act` once the dialog's modal loop has started (the next pass of the event loop).
inline void WhenShown(QObject* context, std::function<void()> act)
{
    QTimer::singleShot(0, context, std::move(act));
}
