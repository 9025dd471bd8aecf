/*
 * Find and replace over a QTextDocument through a caller's QTextCursor. FindNext moves the
 * cursor's selection to the next match; on a miss it clears the selection and moves to the
 * document start, so a later call searches from the top. The replace functions only replace a
 * selection that a search would select exactly, then search on. ReplaceAll repeats this inside one
 * edit block, so it undoes as a single step, and it covers only matches from the cursor onward.
 */
#include "TextSearch.h"

#include <QTextCursor>
#include <QTextDocument>

namespace TextSearch {

namespace {

QTextDocument::FindFlags flagsOf(Options o)
{
    QTextDocument::FindFlags f;
    if (o.matchCase) f |= QTextDocument::FindCaseSensitively;
    if (o.wholeWord) f |= QTextDocument::FindWholeWords;
    return f;
}

} // namespace

bool FindNext(QTextCursor& cursor, const QString& text, Options options)
{
    QTextDocument* doc = cursor.document();
    if (!doc) return false;
    // Starting one past the selection's start skips the match already selected while still
    // allowing overlapping matches: "aa" in "aaa" is found at 0 and then at 1.
    int from = cursor.hasSelection() ? cursor.selectionStart() + 1 : cursor.position();
    QTextCursor found = text.isEmpty() ? QTextCursor() : doc->find(text, from, flagsOf(options));
    if (found.isNull() || !found.hasSelection()) {
        cursor.clearSelection();
        cursor.movePosition(QTextCursor::Start);
        return false;
    }
    cursor = found;
    return true;
}

bool SelectionMatches(const QTextCursor& cursor, const QString& text, Options options)
{
    if (!cursor.hasSelection() || text.isEmpty() || !cursor.document()) return false;
    // A match is what a search starting at the selection's start would select there.
    QTextCursor found = cursor.document()->find(text, cursor.selectionStart(), flagsOf(options));
    // Both ends must agree, so a selection that only begins with a match, or covers a longer span,
    // does not count.
    return !found.isNull() && found.selectionStart() == cursor.selectionStart() &&
           found.selectionEnd() == cursor.selectionEnd();
}

bool ReplaceAndFindNext(QTextCursor& cursor, const QString& text, const QString& replacement, Options options)
{
    if (SelectionMatches(cursor, text, options)) cursor.insertText(replacement);
    return FindNext(cursor, text, options);
}

int ReplaceAll(QTextCursor& cursor, const QString& text, const QString& replacement, Options options)
{
    int count = 0;
    cursor.beginEditBlock();
    for (;;) {
        if (SelectionMatches(cursor, text, options)) {
            cursor.insertText(replacement);
            ++count;
        }
        // After a replacement the cursor sits past the inserted text, so the replacement is never
        // searched again. The first miss ends the loop.
        if (!FindNext(cursor, text, options)) break;
    }
    cursor.endEditBlock();
    return count;
}

} // namespace TextSearch
