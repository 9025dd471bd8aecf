#pragma once
#include <QString>

#include <map>
#include <vector>

// Where the help pages are and which page answers which context number. No widgets here, so the
// map can be checked without a window.

// The pages every help folder holds.
inline constexpr char HelpContentsPage[] = "index.html";
inline constexpr char HelpOnHelpPage[] = "usinghelp.html";
// The map of context numbers, in the help folder beside the pages.
inline constexpr char HelpContextMapFile[] = "contexts.txt";

// A page of the help folder and an anchor in it (empty: the top of the page).
struct HelpTarget {
    QString page;
    QString anchor;
    bool operator==(const HelpTarget&) const = default;
};

// "page.html#anchor" or "page.html"; an empty page means the text was not a target.
HelpTarget ParseHelpTarget(const QString& text);

// Context number -> target, read from the map file's text: one topic a line, the number, blanks
// and the target; empty lines and lines starting with "#" are skipped.
class THelpTopicMap {
public:
    // Reads the whole text; false with the first fault in `error` (the line number and why) when a
    // line is not a topic or a number comes twice. The lines before the fault are kept.
    bool Parse(const QString& text, QString* error = nullptr);
    // Reads the map file; false when it cannot be read or does not parse.
    bool Load(const QString& path, QString* error = nullptr);

    const HelpTarget* Find(int topic) const;
    std::vector<int> Topics() const;
    bool IsEmpty() const { return targets_.empty(); }

private:
    std::map<int, HelpTarget> targets_;
};

// The folder the help window reads its pages from: the one set by SetHelpDirectory, or else the
// folder "help" beside the program.
QString HelpDirectory();
// Points the help at another folder (tests); an empty text returns to the folder beside the program.
void SetHelpDirectory(const QString& folder);
