#pragma once
// The checks of a file the user asks for (an export, a print to a file) on a disk that fills up
// under it (FullDisk.h): every way a full disk meets it, over a good file of its name and to a new
// name.
#include "FullDisk.h"
#include "NextTurn.h"

#include <QApplication>
#include <QPrintDialog>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace full_disk {

// How a disk that fills up meets a file written in one go: every write taken and the flush at the
// end refused, the first write refused, or the writes cut off in the middle. `room` is a share of
// the file's size.
struct Case {
    const char* what;
    FullAt at;
    double room;
};
inline constexpr Case kCases[] = {
    {"refused at the flush", FullAt::Flush, 0.0},
    {"nothing fits", FullAt::Write, 0.0},
    {"cut off in the middle", FullAt::Write, 0.5},
};

inline std::string FileBytes(const QString& name)
{
    std::ifstream f(name.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// What a folder holds: the names of its entries, sorted.
inline std::vector<std::string> FolderEntries(const QString& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder.toStdString()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// `write` writes the file `name` as a command of the program does, the message it shows in
// `message`, and says whether it wrote it. In every case of a full disk (with `size` the file's
// size), over a good file of that name (`write`'s own) and to a new name: `write` fails with
// "File write error:\n" + name + "\nNo space left on device", the good file stays as it was, and
// the folder holds nothing else. Then, with room on the disk, the same `write` puts the file there.
inline void ExpectToldAndNothingChanged(const QString& fileName, size_t size,
                                        const std::function<bool(const QString& name, QString& message)>& write)
{
    for (const Case& c : kCases) {
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (existing ? ", over a good file" : ", new name"));
            QTemporaryDir dir;
            const QString name = dir.filePath(fileName);
            const std::vector<std::string> only{fileName.toStdString()};
            QString message;
            std::string before;
            if (existing) {
                ASSERT_TRUE(write(name, message)) << message.toStdString();
                before = FileBytes(name);
                ASSERT_FALSE(before.empty());
            }
            message.clear();
            {
                const FullDisk disk(c.at, static_cast<size_t>(c.room * static_cast<double>(size)));
                EXPECT_FALSE(write(name, message));
            }
            EXPECT_EQ(message, "File write error:\n" + name + "\nNo space left on device");
            if (existing) {
                EXPECT_EQ(FileBytes(name), before);
                EXPECT_EQ(FolderEntries(dir.path()), only);
            } else {
                EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{});
            }
            message.clear();
            ASSERT_TRUE(write(name, message)) << message.toStdString();
            EXPECT_EQ(FolderEntries(dir.path()), only);
        }
    }
}

// Runs a print command on a disk that fills up as the printed file is flushed, accepting the
// print dialog the command shows as the user would; whether that dialog came.
inline bool PrintedWithTheDialogAcceptedOnAFullDisk(const std::function<void()>& command)
{
    bool accepted = false;
    const NextTurn whenShown([&] {
        auto* d = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        accepted = true;
        d->accept();
    });
    const FullDisk disk(FullAt::Flush);
    command();
    return accepted;
}

}  // namespace full_disk
