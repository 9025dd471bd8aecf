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
//    read sees what any other writer wrote, in this process or another (see below);
//  - a write of the value that the file already holds for the key leaves the file as it is;
//  - a group of writes (TIniFile::Batch) is stored once, when the group ends, and not at all when
//    the file then already reads as the group leaves it (a section erased and written again
//    within a group keeps its place in the file); until then the file
//    is still current for every other profile object on it in this process, because each of
//    them has the group's writes stored before it reads or writes the file;
//  - a missing key gives the caller's default; a bool is written as "1" or "0".
// Lines that are neither sections nor keys (comments, blank lines) are kept as they are.
//
// Several writers share one file: the program's objects, the plug-ins' own copy of this class,
// another instance of the program on the same folder, an editor. A write changes only what its
// caller changed: under a lock that every copy of this class honours (flock on the file's folder,
// which conflicts between processes and between the copies in one process alike, held for one
// store; no file is made for it) it reads the file as it is at that moment, whatever its stamp
// says, makes the change there and stores the result. A group keeps every change it is asked for
// (set, delete, erase), also one that the file shows made already when it is asked, and makes them
// so on the file as it is when the group ends: nothing another writer stored meanwhile is put
// back, and where the other writer stored the same entries, the group's are the later ones.
//
// A read reads the file again when it may have changed: when its stamp (size, inode, modification
// and change time) differs from the one of the last reading, or when that stamp was too recent to
// prove anything (not older than the moment the reading began by more than the 2 seconds of the
// coarsest file system stamps and a tick). Then the bytes are read, and parsed only when they
// differ from those parsed last.
class TIniFile {
public:
    explicit TIniFile(std::string fileName);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& FileName() const { return fileName_; }
    bool FileExists() const;
    // Whether the file is there but could not be read: its keys then read as missing.
    bool ReadFailed() const;
    // Why the file could not be read at the reading that this object's last read went by (the
    // system's reason), without reading it again; empty when it was read, or was not there. What
    // a read found missing was missing from the file only when this is empty.
    std::string ReadError() const;

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Decimal or hexadecimal ("0x", "$"); the default on a missing key or a value that is no integer.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    // Any integer other than 0 is true.
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteInteger(const std::string& section, const std::string& key, int value);
    bool WriteBool(const std::string& section, const std::string& key, bool value);
    bool WriteFloat(const std::string& section, const std::string& key, double value);
    // Keys that hold one setting together, written as one: in one store (or in the open group's),
    // each of them made so on the file as it is then, also one whose value the file holds when it
    // is asked, so that the file never holds some of them from another writer. Nothing is stored
    // when the file holds all of them already.
    bool WriteKeys(const std::string& section, const std::vector<std::pair<std::string, std::string>>& entries);

    bool SectionExists(const std::string& section) const;
    // Key names of one section, in file order.
    std::vector<std::string> ReadSection(const std::string& section) const;
    // Section names, in file order.
    std::vector<std::string> ReadSections() const;
    // Key and value pairs of one section, in file order.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& section) const;

    bool EraseSection(const std::string& section);
    bool DeleteKey(const std::string& section, const std::string& key);

    // Stores a group's writes now (other writes are immediate), and those whose store failed.
    // True when the file is current.
    bool UpdateFile();

    // Whether any write of this object failed so far. A write whose store failed is made again at
    // the next store of this object (a write, the end of a group, UpdateFile), before what that
    // store is for; until then this object's reads see the file as it is. One that no store
    // made when the object is destroyed is tried once more then, and given up quietly should it
    // fail again.
    bool WriteFailed() const;
    // Whether this object holds changes that are not in its file now: those whose store failed and
    // that no store of this object has made since (WriteFailed stays true once one failed), and an
    // open group's until the group ends.
    bool UnstoredChanges() const;
    // Called (outside any lock) at a write of this object that fails, with the file's name and the
    // system's reason: at the first one, and at the first one after a store of this object that
    // succeeded; not again while its stores go on failing.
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
    // writes of this object stay in memory (its own reads see them, on top of what other writers
    // store meanwhile) and go to the file when the group ends, or earlier when another profile
    // object of this copy of the class on the same file is about to use it.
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
    // One change a caller made, kept so that it can be made again on the file as it is then.
    struct Change {
        enum Kind { Set, Delete, Erase } kind;
        std::string section;
        std::string key;
        std::string text;   // Set: the value as given (its first line)
        bool grouped = false;  // asked for within a group
    };
    // What tells whether the file changed without reading it.
    struct Stamp {
        bool exists = false;
        long long dev = 0, ino = 0, size = 0, mtime = 0, ctime = 0;  // times in nanoseconds
        bool operator==(const Stamp&) const = default;
    };

    void refresh() const;                                      // lock held
    void parse(const std::string& text) const;                 // the model from the file's text
    bool apply(const Change& c, bool inGroup) const;           // true when the model changed
    bool change(std::vector<Change> changes);                  // a caller's changes; lock not held
    static Change setting(const std::string& section, const std::string& key, const std::string& value);
    bool commit(std::vector<Change> changes);  // stores those unstored and these; lock held
    static void keep(std::vector<Change>& list, Change c);  // appends c, or makes an earlier set c
    void handOver() const;             // another object's group on this file is stored now
    std::string compose() const;       // the file's text as it would be written
    void beginBatch();
    void endBatch();
    void stored();                     // a store succeeded; lock held
    void report();                     // hands a new failure to the handler; lock not held
    Section* find(const std::string& section) const;
    static Line* findKey(Section& s, const std::string& key);

    std::string fileName_;
    mutable std::vector<Line> preamble_;
    mutable std::vector<Section> sections_;
    mutable std::string parsedText_;   // the file's bytes the model was parsed from
    mutable bool loaded_ = false;
    mutable Stamp stamp_;
    mutable bool trusted_ = false;     // the stamp was old enough at the reading to prove the file unchanged
    mutable int readError_ = 0;        // why the last reading of the file failed (errno), or 0
    std::vector<Change> pending_;      // the open group's changes not in the file yet
    std::vector<Change> unstored_;     // changes whose store failed, for the next store
    std::string lastError_;
    bool failed_ = false;
    bool reported_ = false;            // the failures since the last store that succeeded are told
    FailureHandler onFailure_;
    unsigned long writes_ = 0;
    int batchDepth_ = 0;
};

// A section or key name as the profile compares it: ASCII letters in lower case.
std::string IniFoldedName(std::string name);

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
