#include "OutputFiles.h"

#include "SafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QPrinter>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// A failure that left no reason of its own is still an input/output failure.
QString systemText(int err) { return QString::fromLocal8Bit(std::strerror(err ? err : EIO)); }

// A PDF is complete once its trailer's end mark is written, after every page and the table that
// finds them; Qt writes its files' last bytes as "%%EOF\n".
bool completePdf(const std::string& data)
{
    if (data.compare(0, 5, "%PDF-") != 0) return false;
    const size_t end = data.find_last_not_of(" \t\r\n");
    return end != std::string::npos && end >= 4 && data.compare(end - 4, 5, "%%EOF") == 0;
}

bool readAll(int fd, std::string& data, int& err)
{
    data.clear();
    char buf[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            return false;
        }
        if (n == 0) return true;
        data.append(buf, static_cast<size_t>(n));
        at += n;
    }
}

} // namespace

QString OutputFileFailure(const QString& fileName, int err)
{
    const QFileInfo folder(QFileInfo(fileName).absolutePath());
    if (!folder.isDir() || !folder.isWritable()) return QStringLiteral("Unable to create:\n") + fileName;
    return QStringLiteral("File write error:\n") + fileName + QStringLiteral("\n") + systemText(err);
}

PrintToFileJob::PrintToFileJob(QPrinter& printer) : printer_(printer), fileName_(printer.outputFileName())
{
    if (fileName_.isEmpty()) return;
    // Qt writes the pages through a buffer whose last flush it does not check, and so leaves a
    // file cut short on a full disk without a word. It writes them to memory instead, where only
    // a lack of memory stops it, and that Finish finds in the pages themselves. The memory goes
    // with the job, or with the program however it ends: nothing is left behind to clear away.
    pages_ = ::memfd_create("printed pages", MFD_CLOEXEC);
    if (pages_ < 0) {
        err_ = errno;
        return;
    }
    // Qt opens the file by its name; a name without a suffix leaves the printer's output format
    // as the user set it.
    printer_.setOutputFileName(QStringLiteral("/proc/self/fd/%1").arg(pages_));
}

PrintToFileJob::~PrintToFileJob()
{
    if (fileName_.isEmpty()) return;
    printer_.setOutputFileName(fileName_);
    if (pages_ >= 0) ::close(pages_);
}

bool PrintToFileJob::Ready(QString* error) const
{
    if (fileName_.isEmpty() || pages_ >= 0) return true;
    if (error) *error = QStringLiteral("Unable to start printing.\n") + systemText(err_);
    return false;
}

bool PrintToFileJob::Finish(QString* error)
{
    if (fileName_.isEmpty()) return true;
    if (!Ready(error)) return false;
    std::string data;
    int err = 0;
    if (!readAll(pages_, data, err) || !completePdf(data)) {
        if (error) *error = OutputFileFailure(fileName_, err);
        return false;
    }
    if (WriteFileAtomically(QFile::encodeName(fileName_).toStdString(), data)) return true;
    if (error) *error = OutputFileFailure(fileName_, errno);
    return false;
}
