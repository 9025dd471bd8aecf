#pragma once
#include <string>
#include <utility>
#include <vector>

// The program's version record: product name, versions and legal notice, looked up like a
// version resource under "\StringFileInfo\<translation>\<name>", the translation (language in the
// high word, code page in the low word) coming from "\VarFileInfo\Translation".
class ProjectRCVersion {
public:
    // One entry of a version block: a query path and its text.
    using Entry = std::pair<std::string, std::string>;

    // The record built into this program.
    ProjectRCVersion();
    // A record over the given block. Without a translation entry ("lang codepage", two hex words,
    // language first) the record has no data.
    explicit ProjectRCVersion(const std::vector<Entry>& block);

    ProjectRCVersion(const ProjectRCVersion&) = delete;
    ProjectRCVersion& operator=(const ProjectRCVersion&) = delete;

    // False when there is no version data or the value is missing; otherwise `text` points into
    // the record and lives as long as it.
    bool GetProductName(const char*& text) const { return Query("ProductName", text); }
    bool GetProductVersion(const char*& text) const { return Query("ProductVersion", text); }
    bool GetFileVersion(const char*& text) const { return Query("FileVersion", text); }
    bool GetLegalCopyright(const char*& text) const { return Query("LegalCopyright", text); }
    bool GetSpecialBuild(const char*& text) const { return Query("SpecialBuild", text); }

    bool HasData() const { return !data_.empty(); }
    unsigned long Translation() const { return translation_; }

    // The program's own block.
    static std::vector<Entry> ProgramBlock();

private:
    bool Query(const char* name, const char*& text) const;
    void Read(const std::vector<Entry>& block);

    unsigned long translation_ = 0;
    // Owned copy of the block: "path\0text\0" one after the other.
    std::vector<char> data_;
};
