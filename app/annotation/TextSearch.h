#pragma once
#include <QString>

class QTextCursor;

// Find and replace in a rich-text document, as the annotation editor's find and replace dialogs do
// it. The search always runs forward from the caret; a found match becomes the cursor's selection.
namespace TextSearch {

struct Options {
    bool matchCase = false;
    bool wholeWord = false;
};

// Searches from the caret to the end of the document. With a selection, the search starts one
// character past the selection's start, so that the current match is skipped. Found: the match
// is selected and the result is true. Not found: the caret goes to the start of the document (so
// the next search wraps) and the result is false.
bool FindNext(QTextCursor& cursor, const QString& text, Options options);

// True when the cursor's selection is a match of the search text under the options.
bool SelectionMatches(const QTextCursor& cursor, const QString& text, Options options);

// Replaces the selection with `replacement` only when the selection is a match of `text`, then
// finds the next match. The result is that of the search.
bool ReplaceAndFindNext(QTextCursor& cursor, const QString& text, const QString& replacement, Options options);

// Replaces the current match (when the selection is one) and every match after it; returns how
// many were replaced. The caret ends at the start of the document, as after a failed search.
int ReplaceAll(QTextCursor& cursor, const QString& text, const QString& replacement, Options options);

} // namespace TextSearch
