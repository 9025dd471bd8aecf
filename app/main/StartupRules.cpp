#include "StartupRules.h"

#include "BadConfig.h"
#include "IniFile.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

std::string ProfilePathFor(const std::string& programPath)
{
    size_t slash = programPath.find_last_of('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = programPath.find_last_of('.');
    // A dot in a folder name, or a leading dot of a hidden file's name, is no extension.
    if (dot == std::string::npos || dot <= nameStart) return programPath + ".ini";
    return programPath.substr(0, dot) + ".ini";
}

std::unique_ptr<TIniFile> OpenProfile(const std::string& path, bool write)
{
    auto profile = std::make_unique<TIniFile>(path);
    if (profile->FileExists()) {
        const int version = profile->ReadInteger("Morva Profile", "Version", -1);
        // A file that cannot be read (another user's, a failing disk) holds no version we could
        // see, and nothing wrong we know of: it is told as unreadable and left as it is, never
        // called a wrong version to delete, which would destroy its owner's settings.
        if (const std::string why = profile->ReadError(); !why.empty())
            throw EBadConfig("Fatal! The configuration file cannot be read: \n" + path + "\n(" + why +
                             ").\nIt is left as it is. Start the program again once it can be read.");
        if (version != 1)
            throw EBadConfig("Fatal! Invalid version of configuration file. Delete the file: \n" + path +
                             "\nand start the program again.");
    }
    if (write) {
        profile->WriteInteger("Morva Profile", "Version", 1);
        profile->UpdateFile();
    }
    return profile;
}

bool FolderTakesFiles(const std::string& folder, std::string* reason)
{
    std::string probe = (folder.empty() ? std::string(".") : folder) + "/.morva-write-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        if (reason) *reason = std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

CommandLine ScanCommandLine(const std::vector<std::string>& args,
                            const std::function<bool(const std::string&)>& isExistingFile)
{
    CommandLine cl;
    for (const std::string& a : args) {
        if (a == "-P") {
            cl.batch = true;
        } else if (isExistingFile(a)) {
            cl.projectFile = a;
            break;
        }
    }
    return cl;
}

bool ParseToolBarPlace(const std::string& text, ToolBarPlace& place)
{
    int v[4];
    const char* p = text.c_str();
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        errno = 0;
        long x = std::strtol(p, &end, 10);
        if (end == p || errno == ERANGE || x < INT_MIN || x > INT_MAX) return false;
        v[i] = static_cast<int>(x);
        p = end;
    }
    place = {v[0], v[1], v[2], v[3]};
    return true;
}

std::string FormatToolBarPlace(const ToolBarPlace& place)
{
    return std::to_string(place.visible) + " " + std::to_string(place.site) + " " + std::to_string(place.left) + " " +
           std::to_string(place.top);
}

std::string ToolBarPlaceForm(const std::string& text)
{
    ToolBarPlace place;
    return ParseToolBarPlace(text, place) ? FormatToolBarPlace(place) : text;
}
