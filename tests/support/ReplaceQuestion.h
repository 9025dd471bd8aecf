#pragma once
// A store command given a name without its extension, over a file of the completed name that
// exists: No to the question keeps the file (and the command asks for another name, which is
// cancelled here); Yes writes it.
#include "Dialogs.h"

#include <QFile>
#include <QString>

#include <functional>

#include <gtest/gtest.h>

inline void ExpectAskedBeforeReplacing(ScriptedDialogs& dialogs, const QString& typed, const QString& extension,
                                       const std::function<void()>& store)
{
    const QString file = typed + "." + extension;
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept");
    }
    dialogs.shown.clear();
    dialogs.fileAnswers = {{typed}};
    dialogs.answers = {mrNo};
    store();
    ASSERT_EQ(dialogs.shown.size(), 1u) << extension.toStdString();
    EXPECT_EQ(dialogs.shown[0].text, file.section('/', -1) + " already exists.\nDo you want to replace it?");
    EXPECT_EQ(dialogs.shown[0].buttons, mbYesNo);
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept") << extension.toStdString();
    kept.close();

    dialogs.fileAnswers = {{typed}};
    dialogs.answers = {mrYes};
    store();
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_NE(kept.readAll(), "kept") << extension.toStdString();
}
