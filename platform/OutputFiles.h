#pragma once
// The files the user asks the program for, over any file of that name: a chart's export and a
// print to a file. Each is put in place by the safe writer (SafeFile.h) once it is complete, so that
// one that cannot be written whole (a full disk) is told, and a file of that name that existed
// stays as it was.
#include <QString>

class QPrinter;

// The message for a file the safe writer could not put in place (`err`: the errno it left):
// "Unable to create:\n" + name where its folder takes no file (it is missing, or may not be
// written), otherwise "File write error:\n" + name + "\n" + the system's reason.
QString OutputFileFailure(const QString& fileName, int err);

// A print job on `printer` from its making to its end. When the printer prints to a file (the
// print dialog's "Print to file"), the pages are made in memory while it lives and written to the
// file by Finish, once they are complete; the printer keeps the file name the user chose. A printer
// that prints on paper is left to itself.
class PrintToFileJob {
public:
    explicit PrintToFileJob(QPrinter& printer);
    ~PrintToFileJob();
    PrintToFileJob(const PrintToFileJob&) = delete;
    PrintToFileJob& operator=(const PrintToFileJob&) = delete;

    // False when the pages of a print to a file have no place to be made in; `error` says why.
    bool Ready(QString* error = nullptr) const;
    // After the painter on the printer has ended: the printed file put in place. False, with the
    // message in `error` (OutputFileFailure's), when it could not be written whole, or Qt left its
    // pages incomplete; nothing is then written.
    bool Finish(QString* error = nullptr);

private:
    QPrinter& printer_;
    QString fileName_;  // the user's; empty: printed on paper
    int pages_ = -1;    // where the pages are made
    int err_ = 0;       // why there is no such place
};
