#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The settings profile: an ini file of sections ("[Name]") holding "Key=Value" lines.
//
// It behaves like the Windows private-profile functions that the program and its plug-ins were
// designed around:
//  - section and key names compare without regard to ASCII case;
//  - keys stay in file order, new keys go to the end of their section, new sections to the end;
//  - values are kept exactly as written (no quoting or escaping), only surrounding blanks are cut;
//  - every write goes to the file at once (replaced safely, see WriteFileAtomically), and every
//    read sees what any other writer in the process wrote, because the file is re-read whenever
//    it changed on disk (its size, inode or modification time), and only then;
//  - a write of the value that the file already holds for the key leaves the file as it is;
//  - a group of writes (TIniFile::Batch) is stored once, when the group ends, and not at all when
//    the file already reads as the group left it (a section erased and written again within a
//    group keeps its place in the file); until then the file
//    is still current for every other profile object on it, because each of them has the group's
//    writes stored before it reads or writes the file;
//  - a missing key gives the caller's default; a bool is written as "1" or "0".
// Lines that are neither sections nor keys (comments, blank lines) are kept as they are.
//
// The file is the one truth: a write that cannot be stored returns false and later reads see the
// file as it still is. The first failure is handed once, with the system's reason, to the failure
// handler, so that the user learns that the settings of this run are not kept.
class TIniFile {
public:
    explicit TIniFile(std::string fileName);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& FileName() const { return fileName_; }
    bool FileExists() const;

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Decimal or hexadecimal ("0x", "$"); the default on a missing key or a value that is no integer.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    // Any integer other than 0 is true.
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteInteger(const std::string& section, const std::string& key, int value);
    bool WriteBool(const std::string& section, const std::string& key, bool value);
    bool WriteFloat(const std::string& section, const std::string& key, double value);

    bool SectionExists(const std::string& section) const;
    // Key names of one section, in file order.
    std::vector<std::string> ReadSection(const std::string& section) const;
    // Section names, in file order.
    std::vector<std::string> ReadSections() const;
    // Key and value pairs of one section, in file order.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& section) const;

    bool EraseSection(const std::string& section);
    bool DeleteKey(const std::string& section, const std::string& key);

    // Stores a group's writes now (other writes are immediate). True when the file is current.
    bool UpdateFile();

    // Whether any write of this object failed so far.
    bool WriteFailed() const;
    // Called (outside any lock) at the first write of this object that fails, with the file's name
    // and the system's reason; never again afterwards.
    using FailureHandler = std::function<void(const std::string& fileName, const std::string& reason)>;
    void SetFailureHandler(FailureHandler handler);
    // How many times this object replaced its file.
    unsigned long WriteCount() const;
    // How many lines the profiles of this process have gone through so far, in reading and writing
    // their files and in looking up sections and keys: what reading them costs, counted. A reader
    // that takes a section of n keys at once costs about n; one that looks each key up by a walk
    // through the section costs n squared.
    static unsigned long long LinesVisited();

    // A group of writes that costs one replacement of the file: from its start to its end the
    // writes of this object stay in memory (its own reads see them) and go to the file when the
    // group ends, or earlier when another profile object on the same file is about to use it.
    // Groups nest; only the outermost end stores. A write inside a group reports success; a
    // failure to store shows at the end (UpdateFile's result, the failure handler).
    class Batch {
    public:
        explicit Batch(TIniFile& ini);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        TIniFile& ini_;
    };

private:
    struct Line {
        std::string raw;    // the line as it stands in the file (without its line end)
        bool isKey = false;
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Line> lines;
        bool erased = false;  // erased within a group: no section, but its place if written again
    };

    void refresh() const;              // re-read when the file changed on disk; lock held
    bool store();                      // write the whole file, or mark it due in a group; lock held
    bool writeFile();                  // write the whole file now; lock held
    std::string compose() const;       // the file's text as it would be written
    void beginBatch();
    void endBatch();
    void report();                     // hands a new failure to the handler; lock not held
    Section* find(const std::string& section) const;
    static Line* findKey(Section& s, const std::string& key);

    std::string fileName_;
    mutable std::vector<Line> preamble_;
    mutable std::vector<Section> sections_;
    mutable std::string diskText_;     // the file as it was last read, as this class writes it
    mutable bool loaded_ = false;
    mutable long long stampSize_ = -1, stampIno_ = -1, stampSec_ = -1, stampNsec_ = -1;
    mutable bool racy_ = false;        // the stamp was as new as the reading: it proves nothing yet
    std::string lastError_;
    bool failed_ = false;
    bool reported_ = false;
    FailureHandler onFailure_;
    unsigned long writes_ = 0;
    int batchDepth_ = 0;
    bool dirty_ = false;               // a group's writes not in the file yet
};

// One section of a profile read once into a table, for a reader of many of its keys: each key is
// then found at once instead of by a walk through the section (which makes reading a section of
// n keys cost n squared). Names compare as the profile compares them; a key that stands twice reads
// as its first line, as the profile reads it.
class TIniSection {
public:
    TIniSection(const TIniFile& profile, const std::string& section);

    // The number of key lines of the section.
    int Count() const { return count_; }
    std::string ReadString(const std::string& key, const std::string& def) const;
    // As TIniFile::ReadInteger.
    int ReadInteger(const std::string& key, int def) const;

private:
    std::unordered_map<std::string, std::string> values_;  // by the key folded to lower case
    int count_ = 0;
};
