#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TIniFile;

// The profile sits beside the program: its folder + the program file's name with its extension
// (taken from the last path component only) replaced by ".ini"; "/opt/x.y/morva" gives
// "/opt/x.y/morva.ini".
std::string ProfilePathFor(const std::string& programPath);

// Opens the profile. An existing file must be readable and hold "Version" = 1 in "Morva Profile";
// otherwise EBadConfig is raised, saying which of the two, and nothing is written. Then, with
// `write`, "Version" = 1 is written, which creates the file on a first start.
std::unique_ptr<TIniFile> OpenProfile(const std::string& path, bool write = true);

// Whether a file can be created in the folder, found by creating one and removing it again (the
// folder's mode alone does not tell: it does not show a read-only file system, and the superuser
// passes it). The reason when not.
bool FolderTakesFiles(const std::string& folder, std::string* reason = nullptr);

// The command line after the program name, scanned in order: "-P" (exact) sets batch mode; the
// first argument naming an existing file is the project and ends the scan; the rest is ignored.
struct CommandLine {
    bool batch = false;
    std::string projectFile; // empty: no project named
};
CommandLine ScanCommandLine(const std::vector<std::string>& args,
                            const std::function<bool(const std::string&)>& isExistingFile);

// One tool bar's place as the profile keeps it: "visible site left top".
struct ToolBarPlace {
    int visible = -1; // 1 or 0; negative: nothing stored
    int site = 0;     // 0 floating, 1 top site, 2 bottom site
    int left = 0;
    int top = 0;
};
// False when the text holds fewer than four integers.
bool ParseToolBarPlace(const std::string& text, ToolBarPlace& place);
std::string FormatToolBarPlace(const ToolBarPlace& place);
// A stored place spelt as FormatToolBarPlace spells the numbers it holds ("+1 1  0 00" is
// "1 1 0 0"); a text that holds no place stays as it is.
std::string ToolBarPlaceForm(const std::string& text);
