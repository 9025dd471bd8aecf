/*
 * Parses the help folder's map of context numbers into targets and says where that folder is.
 * ParseHelpTarget splits and vets one "page#anchor" text, THelpTopicMap::Parse applies it to what
 * follows the number on each line, and Load hands Parse the file's bytes read as UTF-8.
 * HelpDirectory prefers the folder kept by SetHelpDirectory to the program's own.
 */
#include "HelpTopics.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

HelpTarget ParseHelpTarget(const QString& text)
{
    const QString t = text.trimmed();
    // After trimming, any blank left inside means more than one word, so the text is no target; an
    // empty text is none either.
    if (t.isEmpty() || t.contains(QRegularExpression(QStringLiteral("\\s")))) return {};
    const qsizetype hash = t.indexOf(QLatin1Char('#'));
    // Splits at the first "#": "faq.html#top" gives page "faq.html" and anchor "top", "faq.html"
    // an empty anchor, and "faq.html#a#b" the anchor "a#b", which is rejected below.
    HelpTarget target{hash < 0 ? t : t.left(hash), hash < 0 ? QString() : t.mid(hash + 1)};
    // A target names a page of the help folder itself, never a path out of it.
    if (target.page.isEmpty() || target.page.contains(QLatin1Char('/')) || target.page.contains(QLatin1Char('\\'))
        || target.page.startsWith(QLatin1Char('.')) || target.anchor.contains(QLatin1Char('#')))
        return {};
    return target;
}

bool THelpTopicMap::Parse(const QString& text, QString* error)
{
    targets_.clear();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        line = line.trimmed();
        // Trimming comes first, so an indented "#" line is skipped too.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        auto fail = [&](const QString& why) {
            if (error) *error = QStringLiteral("line %1: %2").arg(i + 1).arg(why);
            return false;
        };
        // The first blank ends the number and the rest is the target: "12 faq.html#top" gives
        // topic 12, while "12" alone has no gap and fails.
        const qsizetype gap = line.indexOf(QRegularExpression(QStringLiteral("\\s")));
        if (gap < 0) return fail(QStringLiteral("a number and a page are needed"));
        bool ok = false;
        // toInt takes the whole left part, so "12a" or "1.5" fails, and a negative number is
        // refused below.
        const int topic = line.left(gap).toInt(&ok);
        if (!ok || topic < 0) return fail(QStringLiteral("\"%1\" is not a context number").arg(line.left(gap)));
        const HelpTarget target = ParseHelpTarget(line.mid(gap));
        if (target.page.isEmpty()) return fail(QStringLiteral("\"%1\" is not a page").arg(line.mid(gap).trimmed()));
        // emplace keeps the first entry and reports false for a repeat, which ends the parse.
        if (!targets_.emplace(topic, target).second) return fail(QStringLiteral("topic %1 comes twice").arg(topic));
    }
    return true;
}

bool THelpTopicMap::Load(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that cannot be opened leaves the map empty, as the start of a parse would.
        targets_.clear();
        if (error) *error = file.errorString();
        return false;
    }
    return Parse(QString::fromUtf8(file.readAll()), error);
}

const HelpTarget* THelpTopicMap::Find(int topic) const
{
    // The pointer stays valid only until the next Parse or Load, which both clear the map.
    auto it = targets_.find(topic);
    return it == targets_.end() ? nullptr : &it->second;
}

std::vector<int> THelpTopicMap::Topics() const
{
    std::vector<int> topics;
    topics.reserve(targets_.size());
    // std::map keeps its keys ordered, so the numbers come out ascending.
    for (const auto& entry : targets_) topics.push_back(entry.first);
    return topics;
}

namespace {
QString& HelpDirectoryOverride()
{
    static QString folder;
    return folder;
}
}  // namespace

QString HelpDirectory()
{
    // An empty override means none is set, or that SetHelpDirectory("") cleared it.
    if (!HelpDirectoryOverride().isEmpty()) return HelpDirectoryOverride();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/help");
}

void SetHelpDirectory(const QString& folder) { HelpDirectoryOverride() = folder; }
