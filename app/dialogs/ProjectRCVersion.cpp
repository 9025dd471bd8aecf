/*
 * Builds a version record from a block of path and text pairs and looks texts up by name. Read
 * copies the block into one buffer of NUL-terminated path and text pairs, and takes the
 * translation from the first translation entry. Query rebuilds the full string path from that
 * translation and scans the buffer pair by pair.
 */
#include "ProjectRCVersion.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef MORVA_VERSION_TEXT
#define MORVA_VERSION_TEXT "0.0.0"
#endif

namespace {
const char* const kTranslationPath = "\\VarFileInfo\\Translation";
}

std::vector<ProjectRCVersion::Entry> ProjectRCVersion::ProgramBlock()
{
    // US English, Windows Latin-1 code page: the translation every Morva build carries.
    const std::string sfi = "\\StringFileInfo\\040904e4\\";
    return {
        {kTranslationPath, "0409 04e4"},
        {sfi + "ProductName", "Morva"},
        {sfi + "ProductVersion", MORVA_VERSION_TEXT},
        {sfi + "FileVersion", MORVA_VERSION_TEXT},
        {sfi + "LegalCopyright", "Copyright \xC2\xA9 2026 The Morva developers"},
    };
}

ProjectRCVersion::ProjectRCVersion() { Read(ProgramBlock()); }

ProjectRCVersion::ProjectRCVersion(const std::vector<Entry>& block) { Read(block); }

void ProjectRCVersion::Read(const std::vector<Entry>& block)
{
    data_.clear();
    translation_ = 0;
    const std::string* translation = nullptr;
    for (const Entry& e : block) {
        data_.insert(data_.end(), e.first.begin(), e.first.end());
        data_.push_back('\0');
        data_.insert(data_.end(), e.second.begin(), e.second.end());
        data_.push_back('\0');
        // Only the first translation entry counts; a later one stays in the buffer as an ordinary
        // pair.
        if (!translation && e.first == kTranslationPath) translation = &e.second;
    }
    unsigned lang = 0, cp = 0;
    if (!translation || std::sscanf(translation->c_str(), "%x %x", &lang, &cp) != 2 || lang > 0xFFFF ||
        cp > 0xFFFF) {
        data_.clear();  // no translation: the record has no data
        return;
    }
    // E.g. "0409 04e4" gives lang 0x409 and cp 0x4e4, so translation_ is 0x040904e4.
    translation_ = (static_cast<unsigned long>(lang) << 16) | cp;
}

bool ProjectRCVersion::Query(const char* name, const char*& text) const
{
    if (data_.empty()) return false;
    char path[128];
    // Paths are compared byte for byte, so a block's paths must spell the translation as these
    // eight lowercase hex digits.
    std::snprintf(path, sizeof path, "\\StringFileInfo\\%08lx\\%s", translation_, name);
    const char* p = data_.data();
    const char* end = p + data_.size();
    while (p < end) {
        const char* value = p + std::strlen(p) + 1;
        if (value >= end) break;
        if (std::strcmp(p, path) == 0) {
            text = value;
            return true;
        }
        // Skips past the value's terminator to the next path.
        p = value + std::strlen(value) + 1;
    }
    return false;
}
