#pragma once
#include "KNumInput.h"

#include <QDialog>
#include <QTest>
#include <QTimer>

#include <functional>

// Runs `act` once the dialog's modal loop has started (the next pass of the event loop).
inline void WhenShown(QObject* context, std::function<void()> act)
{
    QTimer::singleShot(0, context, std::move(act));
}

// Replaces a field's text as typing would.
inline void TypeInto(KNumInput* ni, const QString& text)
{
    ni->selectAll();
    QTest::keyClicks(ni, text);
}
