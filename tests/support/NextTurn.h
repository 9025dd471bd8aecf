#pragma once
// A callback for the next turn of the event loop, most often the one a modal dialog's loop takes,
// that uses the test's locals. It is disarmed when the object goes: should nothing turn the loop
// before the test ends (the dialog never came up, an assertion ended the test), it does not fire
// later, in another case of the same process, with those locals gone. Declare it after the locals
// its callback uses.
#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>

class NextTurn {
public:
    explicit NextTurn(std::function<void()> callback)
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, std::move(callback));
        timer_.start(0);
    }
    NextTurn(const NextTurn&) = delete;
    NextTurn& operator=(const NextTurn&) = delete;

private:
    QTimer timer_;
};
