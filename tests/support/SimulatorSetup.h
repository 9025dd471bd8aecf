#pragma once
// The simulator's settings dialog answered as the user answers it, from inside its own event loop
// (a NextTurn callback armed before the dialog is opened).
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

// The kind of spectra (`kind`, the button's number) and, when given, a ratio typed, then OK;
// `pressed` tells whether OK was pressed. The dialog is closed however the answer ends, so that a
// failed check never leaves it waiting.
inline void AnswerSimulatorSetup(int kind, const char* ratio, bool& pressed)
{
    QPointer<QDialog> dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    const struct Closed {
        QPointer<QDialog>& dialog;
        ~Closed()
        {
            if (dialog && dialog->isVisible()) dialog->reject();
        }
    } closed{dlg};
    ASSERT_NE(dlg, nullptr);
    ASSERT_EQ(dlg->windowTitle(), "Simulator Setup");
    auto* group = dlg->findChild<QButtonGroup*>();
    ASSERT_TRUE(group && group->button(kind));
    group->button(kind)->click();
    if (ratio) {
        auto* field = dlg->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, ratio);
    }
    for (QPushButton* b : dlg->findChildren<QPushButton*>())
        if (b->text() == "OK" && b->isEnabled()) {
            pressed = true;
            b->click();
            return;
        }
}
