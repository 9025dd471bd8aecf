#pragma once
// A callback for the next turn of the event loop, most often the one a modal dialog's loop takes,
// that uses the test's locals. It is disarmed when the object goes: should nothing turn the loop
// before the test ends (the dialog never came up, an assertion ended the test), it does not fire
// later, in another case of the same process, with those locals gone. Declare it after the locals
// its callback uses.
//
// A callback in which an assertion of the test fails ends the test's wait for it: an assertion that
// returns from the callback, or one after which the callback cannot click what it came for, would
// otherwise leave the dialog waiting for a click that never comes, and the test would run into
// CTest's time-out. The modal dialogs, message boxes and popup menus open then are closed, and so
// is every one that opens while the object lives (the program may answer a closed dialog with a
// box), so that the code under test returns and the test ends with its failure.
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <utility>

class NextTurn {
public:
    explicit NextTurn(std::function<void()> callback)
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this, callback = std::move(callback)] {
            const int failures = Failures();
            callback();
            if (Failures() > failures && !closer_) closer_ = std::make_unique<Closer>();
        });
        timer_.start(0);
    }
    NextTurn(const NextTurn&) = delete;
    NextTurn& operator=(const NextTurn&) = delete;

private:
    // The failed assertions of the running test so far.
    static int Failures()
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        if (!test) return 0;
        const ::testing::TestResult* result = test->result();
        int failed = 0;
        for (int i = 0; i < result->total_part_count(); ++i)
            if (result->GetTestPartResult(i).failed()) ++failed;
        return failed;
    }

    // Closes the modal windows and popups open when it is made, and each one that shows while it
    // lives, on the next turn of the loop that shows it: one closed as it shows, before its
    // dialog's loop runs, would leave that loop nothing to end.
    class Closer : public QObject {
    public:
        Closer()
        {
            qApp->installEventFilter(this);
            std::set<QWidget*> closed;
            for (;;) {
                QWidget* w = QApplication::activePopupWidget();
                if (!w) w = QApplication::activeModalWidget();
                if (!w || !closed.insert(w).second) break;
                Close(w);
            }
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show && watched->isWidgetType()) {
                auto* w = static_cast<QWidget*>(watched);
                if (w->isWindow() && (w->isModal() || w->testAttribute(Qt::WA_ShowModal) || w->windowType() == Qt::Popup))
                    QTimer::singleShot(0, this, [w = QPointer<QWidget>(w)] {
                        if (w && w->isVisible()) Close(w);
                    });
            }
            return false;
        }

    private:
        static void Close(QWidget* w)
        {
            // A dialog's own reject may refuse (a dialog that asks before it goes); done ends its
            // loop whatever it holds.
            if (auto* dialog = qobject_cast<QDialog*>(w))
                dialog->QDialog::done(QDialog::Rejected);
            else if (!w->close())
                w->hide();
        }
    };

    QTimer timer_;
    std::unique_ptr<Closer> closer_;
};
