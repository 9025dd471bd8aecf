#include "IniFile.h"

#include "IniFileSeam.h"
#include "NumText.h"
#include "SafeFile.h"
#include "SharedFile.h"

#include <cstring>
#include <sys/stat.h>
#include <time.h>

#include <map>
#include <new>

namespace {

// An object made at its first use in static storage and never destroyed. The profile's lock and
// table of open groups are such objects, so that a profile object that is itself static (a
// plug-in's lives as long as its library) still finds them when the library's statics are
// destroyed, in whatever order. Nothing of them is on the heap: a library unloaded leaves nothing
// behind.
template <class T>
T& neverDestroyed()
{
    alignas(T) static unsigned char place[sizeof(T)];
    static T* object = new (place) T();
    return *object;
}

// One lock for every profile object of this copy of the class: objects on the same file hand each
// other a group's writes, and no two of them may then wait for each other's lock. Other copies
// (a plug-in's) and other processes are kept apart by the file lock.
std::recursive_mutex& profileMutex()
{
    return neverDestroyed<std::recursive_mutex>();
}

// The lines every profile object went through (TIniFile::LinesVisited); under the profile lock.
unsigned long long linesVisited = 0;

// The object that holds an unfinished group of writes, by file name; empty whenever no group is
// open.
std::map<std::string, TIniFile*>& openGroups()
{
    return neverDestroyed<std::map<std::string, TIniFile*>>();
}

// Under the profile lock.
std::function<timespec()> clockSeam;
std::function<void(struct stat&)> statSeam;
std::function<void(const std::string&)> storeSeam;
std::function<int(int, int)> flockSeam;

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

long long now()
{
    if (clockSeam) return nanoseconds(clockSeam());
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

// A stamp proves that a file is unchanged only when the file was not changed in the stamp's own
// tick after it was read: the stamp of a later change may then equal it. The coarsest stamps
// (FAT's) count in 2 seconds, and the system's stamp clock may lag its real-time clock by a tick.
constexpr long long kStampSettles = 3000000000LL;

// Names compare without regard to the case of ASCII letters.
char foldedChar(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldedChar(a[i]) != foldedChar(b[i])) return false;
    return true;
}

std::string trimmed(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// Text up to its first line feed: the rest would stand on a line of its own in the file.
std::string firstLine(const std::string& s)
{
    return s.substr(0, s.find('\n'));
}

std::string reasonOf(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

} // namespace

void ini_seam::SetClock(std::function<timespec()> clock)
{
    std::lock_guard lock(profileMutex());
    clockSeam = std::move(clock);
}

void ini_seam::SetStatFilter(std::function<void(struct stat&)> filter)
{
    std::lock_guard lock(profileMutex());
    statSeam = std::move(filter);
}

void ini_seam::SetStoreHook(std::function<void(const std::string& fileName)> hook)
{
    std::lock_guard lock(profileMutex());
    storeSeam = std::move(hook);
}

void ini_seam::SetFileLocking(std::function<int(int fd, int operation)> flock)
{
    std::lock_guard lock(profileMutex());
    flockSeam = std::move(flock);
}

std::string ini_seam::LockedFolderOf(const std::string& fileName)
{
    return ::LockedFolderOf(fileName);
}

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

TIniFile::~TIniFile()
{
    // Changes whose store failed have no later store of this object to be made at: one more try,
    // under the lock as any store. Should it fail too, they are given up without a word, as
    // whoever would be told may be gone.
    try {
        if (batchDepth_ > 0) {
            batchDepth_ = 1;
            endBatch();
        } else {
            std::lock_guard lock(profileMutex());
            if (!unstored_.empty()) commit({});
        }
    } catch (...) {
    }
}

bool TIniFile::FileExists() const
{
    struct stat st {};
    return ::stat(fileName_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

template <class Stamp>
Stamp stampOf(bool exists, struct stat st)
{
    Stamp s;
    if (!exists) return s;
    if (statSeam) statSeam(st);
    s.exists = true;
    s.dev = static_cast<long long>(st.st_dev);
    s.ino = static_cast<long long>(st.st_ino);
    s.size = st.st_size;
    s.mtime = nanoseconds(st.st_mtim);
    s.ctime = nanoseconds(st.st_ctim);
    return s;
}

} // namespace

void TIniFile::handOver() const
{
    auto& groups = openGroups();
    if (auto it = groups.find(fileName_); it != groups.end() && it->second != this && !it->second->pending_.empty()) {
        TIniFile* owner = it->second;
        std::vector<Change> changes = std::move(owner->pending_);
        owner->pending_.clear();
        owner->commit(std::move(changes));
    }
}

void TIniFile::refresh() const
{
    // Another object's group of writes on this file goes to the file before this one looks at it.
    handOver();

    // The clock first: a change made while the file is being read must not find the reading newer
    // than itself.
    const long long reading = now();
    struct stat st {};
    const bool there = ::stat(fileName_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const Stamp current = stampOf<Stamp>(there, st);
    if (loaded_ && trusted_ && current == stamp_) return;

    TFileReading f = ReadFileAsItIs(fileName_);
    readError_ = f.error;
    if (!loaded_ || f.text != parsedText_) {
        parse(f.text);
        // This object's open group stays on top of what the file holds now.
        for (const Change& c : pending_) apply(c, true);
    }
    parsedText_ = std::move(f.text);
    loaded_ = true;
    stamp_ = stampOf<Stamp>(f.exists, f.st);
    trusted_ = f.error == 0 && (!stamp_.exists || (stamp_.mtime <= reading - kStampSettles &&
                                                   stamp_.ctime <= reading - kStampSettles));
}

void TIniFile::parse(const std::string& text) const
{
    preamble_.clear();
    sections_.clear();
    size_t pos = 0;
    std::vector<Line>* target = &preamble_;
    while (pos < text.size()) {
        ++linesVisited;
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string raw = text.substr(pos, eol - pos);
        pos = eol + 1;
        // Every carriage return at the end goes, not only the one of a Windows line end: a line
        // ending "\r\r\n" must read the same before and after a write stores it with "\n".
        while (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string t = trimmed(raw);
        if (t.size() >= 2 && t.front() == '[' && t.find(']') != std::string::npos) {
            sections_.push_back(Section{trimmed(t.substr(1, t.find(']') - 1)), {}});
            target = &sections_.back().lines;
            continue;
        }
        Line line;
        line.raw = raw;
        size_t eq = t.find('=');
        // A key has a name: "=v" (or a name of carriage returns alone) is no entry.
        if (!t.empty() && t[0] != ';' && eq != std::string::npos && !trimmed(t.substr(0, eq)).empty()) {
            line.isKey = true;
            line.key = trimmed(t.substr(0, eq));
            line.value = trimmed(t.substr(eq + 1));
        }
        target->push_back(std::move(line));
    }
}

bool TIniFile::apply(const Change& c, bool inGroup) const
{
    switch (c.kind) {
    case Change::Set: {
        Section* s = find(c.section);
        if (!s) {
            sections_.push_back(Section{c.section, {}});
            s = &sections_.back();
        }
        const bool revived = s->erased;
        s->erased = false;
        Line* l = findKey(*s, c.key);
        // The value the file already holds: nothing to store, and the file is not replaced (the
        // plug-ins write their settings at every start of an acquisition).
        if (l && l->value == trimmed(c.text)) return revived;
        if (!l) {
            // New keys follow the last key of the section, before trailing blank lines.
            size_t at = s->lines.size();
            while (at > 0 && trimmed(s->lines[at - 1].raw).empty()) --at;
            s->lines.insert(s->lines.begin() + static_cast<long>(at), Line{});
            l = &s->lines[at];
            l->isKey = true;
            l->key = c.key;
        }
        l->value = trimmed(c.text);
        l->raw = l->key + "=" + c.text;
        return true;
    }
    case Change::Delete: {
        Section* s = find(c.section);
        if (!s) return false;
        bool any = false;
        linesVisited += s->lines.size();
        for (size_t i = s->lines.size(); i-- > 0;)
            if (s->lines[i].isKey && sameName(s->lines[i].key, c.key)) {
                s->lines.erase(s->lines.begin() + static_cast<long>(i));
                any = true;
            }
        return any;
    }
    case Change::Erase: {
        bool any = false;
        linesVisited += sections_.size();
        // Within a group the first of them stays as an empty place: a section written again in
        // the same group (a list saved whole) keeps its place in the file.
        Section* kept = inGroup ? find(c.section) : nullptr;
        for (size_t i = sections_.size(); i-- > 0;) {
            Section& s = sections_[i];
            if (!sameName(s.name, c.section) || (&s == kept && s.erased)) continue;
            any = true;
            if (&s == kept) {
                // Blank lines that part it from the next section stay with the place.
                size_t blanks = s.lines.size();
                while (blanks > 0 && trimmed(s.lines[blanks - 1].raw).empty()) --blanks;
                s.lines.erase(s.lines.begin(), s.lines.begin() + static_cast<long>(blanks));
                s.erased = true;
            } else {
                sections_.erase(sections_.begin() + static_cast<long>(i));
            }
        }
        return any;
    }
    }
    return false;
}

std::string TIniFile::compose() const
{
    std::string text;
    for (const Line& l : preamble_) text += l.raw + "\n";
    for (const Section& s : sections_) {
        if (s.erased) continue;
        text += "[" + s.name + "]\n";
        for (const Line& l : s.lines) text += l.raw + "\n";
        linesVisited += 1 + s.lines.size();
    }
    linesVisited += preamble_.size();
    return text;
}

bool TIniFile::change(std::vector<Change> changes)
{
    bool ok = true;
    {
        std::lock_guard lock(profileMutex());
        refresh();
        const bool inGroup = batchDepth_ > 0;
        bool any = false;
        for (const Change& c : changes) any = apply(c, inGroup) || any;
        if (inGroup) {
            // Made again when the group ends, also where the file shows it made now: another
            // writer may store the same entries before then.
            for (Change& c : changes) {
                c.grouped = true;
                keep(pending_, std::move(c));
            }
        } else if (any || !unstored_.empty()) {
            ok = commit(std::move(changes));
        }
        // Otherwise nothing changes as far as this object can tell: the file stays as it is.
    }
    report();
    return ok;
}

void TIniFile::keep(std::vector<Change>& list, Change c)
{
    // A key set again takes the place of its earlier setting, which is then made with the later
    // value: the same file results, and a list that waits for a store that keeps failing does not
    // grow with every write of the same key. Not past an erasure of its section or a deletion of
    // the key, which the later value must follow.
    if (c.kind == Change::Set)
        for (size_t i = list.size(); i-- > 0;) {
            Change& e = list[i];
            if (!sameName(e.section, c.section)) continue;
            if (e.kind == Change::Erase) break;
            if (!sameName(e.key, c.key)) continue;
            if (e.kind == Change::Set) {
                e.text = std::move(c.text);
                return;
            }
            break;
        }
    list.push_back(std::move(c));
}

bool TIniFile::commit(std::vector<Change> newer)
{
    // What failed to be stored before goes first: the newer changes were made after it.
    std::vector<Change> changes = std::move(unstored_);
    unstored_.clear();
    for (Change& c : newer) keep(changes, std::move(c));
    handOver();
    const long long reading = now();
    const TFolderLock lock(fileName_, flockSeam);
    std::string err = lock.Error();
    // Every writer of the profile replaces it under this lock: a temporary file of it that stands
    // here now is one that a store killed in the middle left behind. Without the lock, one may be
    // another writer's, being written.
    if (lock.Held()) RemoveUnfinishedReplacements(fileName_);
    // Under the lock, what the file holds now, whatever its stamp says: nothing another writer
    // stored before this moment may be put back.
    const TFileReading f = err.empty() ? ReadFileAsItIs(fileName_) : TFileReading{};
    if (err.empty() && f.error != 0) err = reasonOf("cannot read the file", f.error);
    if (!err.empty()) {
        lastError_ = err;
        failed_ = true;
        loaded_ = false;  // later reads see the file as it still is
        unstored_ = std::move(changes);
        return false;
    }
    parse(f.text);
    parsedText_ = f.text;
    loaded_ = true;
    stamp_ = stampOf<Stamp>(f.exists, f.st);
    trusted_ = false;
    const std::string before = compose();
    for (const Change& c : changes) apply(c, c.grouped);
    std::erase_if(sections_, [](const Section& s) { return s.erased; });
    const std::string text = compose();
    if (storeSeam) storeSeam(fileName_);
    // Changes that end where the file stands (a section erased and written again as it was)
    // leave the file in place: nothing to store, and whatever another writer put there stays.
    if (text == before) {
        trusted_ = !stamp_.exists ||
                   (stamp_.mtime <= reading - kStampSettles && stamp_.ctime <= reading - kStampSettles);
        stored();
        return true;
    }
    ++writes_;
    if (!WriteFileAtomically(fileName_, text, &err)) {
        lastError_ = err;
        failed_ = true;
        // Later reads see the file as it still is.
        parse(f.text);
        unstored_ = std::move(changes);
        return false;
    }
    stored();
    // The model as a reader of the new file finds it; its stamp is as new as it gets.
    parse(text);
    parsedText_ = text;
    struct stat st {};
    const bool there = ::stat(fileName_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    stamp_ = stampOf<Stamp>(there, st);
    return true;
}

void TIniFile::stored()
{
    lastError_.clear();
    // Whatever failed before is in the file now: a store that fails from here on is news again.
    reported_ = false;
}

void TIniFile::report()
{
    FailureHandler handler;
    std::string reason;
    {
        std::lock_guard lock(profileMutex());
        // Only a store failing now: one that failed and was made since is no news.
        if (lastError_.empty() || reported_ || !onFailure_) return;
        reported_ = true;
        handler = onFailure_;
        reason = lastError_;
    }
    handler(fileName_, reason);
}

void TIniFile::beginBatch()
{
    std::lock_guard lock(profileMutex());
    if (batchDepth_++ > 0) return;
    refresh();  // the group starts from the file as it is
    auto& groups = openGroups();
    auto it = groups.find(fileName_);
    if (it == groups.end()) {
        groups.emplace(fileName_, this);
    } else if (it->second != this) {
        // Another object's group on the same file: each object's writes go to the file before
        // the other one uses it, so this one need not be a group of its own.
        batchDepth_ = 0;
    }
}

void TIniFile::endBatch()
{
    {
        std::lock_guard lock(profileMutex());
        if (batchDepth_ == 0 || --batchDepth_ > 0) return;
        auto& groups = openGroups();
        if (auto it = groups.find(fileName_); it != groups.end() && it->second == this) groups.erase(it);
        if (!pending_.empty() || !unstored_.empty()) {
            std::vector<Change> changes = std::move(pending_);
            pending_.clear();
            commit(std::move(changes));
        }
        std::erase_if(sections_, [](const Section& s) { return s.erased; });
    }
    report();
}

TIniFile::Batch::Batch(TIniFile& ini) : ini_(ini) { ini_.beginBatch(); }
TIniFile::Batch::~Batch() { ini_.endBatch(); }

TIniFile::Section* TIniFile::find(const std::string& section) const
{
    for (Section& s : sections_) {
        ++linesVisited;
        if (sameName(s.name, section)) return &s;
    }
    return nullptr;
}

TIniFile::Line* TIniFile::findKey(Section& s, const std::string& key)
{
    for (Line& l : s.lines) {
        ++linesVisited;
        if (l.isKey && sameName(l.key, key)) return &l;
    }
    return nullptr;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const
{
    std::lock_guard lock(profileMutex());
    refresh();
    Section* s = find(section);
    if (!s) return def;
    Line* l = findKey(*s, key);
    return l ? l->value : def;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const
{
    int v = 0;
    return ParseInt(ReadString(section, key, ""), v) ? v : def;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

TIniFile::Change TIniFile::setting(const std::string& section, const std::string& key, const std::string& value)
{
    // A line end would end the entry in the file and start another one there; what follows it is
    // not kept, exactly as a later read would find it.
    return Change{Change::Set, trimmed(firstLine(section)), trimmed(firstLine(key)), firstLine(value)};
}

bool TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    Change c = setting(section, key, value);
    if (c.key.empty()) return false;  // "=value" would be no entry at all
    return change({std::move(c)});
}

bool TIniFile::WriteKeys(const std::string& section, const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::vector<Change> changes;
    bool ok = true;
    for (const auto& [key, value] : entries) {
        Change c = setting(section, key, value);
        if (c.key.empty())
            ok = false;
        else
            changes.push_back(std::move(c));
    }
    return change(std::move(changes)) && ok;
}

bool TIniFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
    return WriteString(section, key, std::to_string(value));
}

bool TIniFile::WriteBool(const std::string& section, const std::string& key, bool value)
{
    return WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::WriteFloat(const std::string& section, const std::string& key, double value)
{
    return WriteString(section, key, FormatFloat(value));
}

bool TIniFile::SectionExists(const std::string& section) const
{
    std::lock_guard lock(profileMutex());
    refresh();
    const Section* s = find(section);
    return s && !s->erased;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const
{
    std::lock_guard lock(profileMutex());
    refresh();
    std::vector<std::string> keys;
    if (Section* s = find(section)) {
        linesVisited += s->lines.size();
        for (const Line& l : s->lines)
            if (l.isKey) keys.push_back(l.key);
    }
    return keys;
}

std::vector<std::string> TIniFile::ReadSections() const
{
    std::lock_guard lock(profileMutex());
    refresh();
    std::vector<std::string> names;
    linesVisited += sections_.size();
    for (const Section& s : sections_)
        if (!s.erased) names.push_back(s.name);
    return names;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(const std::string& section) const
{
    std::lock_guard lock(profileMutex());
    refresh();
    std::vector<std::pair<std::string, std::string>> values;
    if (Section* s = find(section)) {
        linesVisited += s->lines.size();
        for (const Line& l : s->lines)
            if (l.isKey) values.emplace_back(l.key, l.value);
    }
    return values;
}

bool TIniFile::EraseSection(const std::string& section)
{
    return change({Change{Change::Erase, section, {}, {}}});
}

bool TIniFile::DeleteKey(const std::string& section, const std::string& key)
{
    return change({Change{Change::Delete, section, key, {}}});
}

bool TIniFile::UpdateFile()
{
    bool ok;
    {
        std::lock_guard lock(profileMutex());
        if (!pending_.empty() || !unstored_.empty()) {
            std::vector<Change> changes = std::move(pending_);
            pending_.clear();
            commit(std::move(changes));
        }
        ok = lastError_.empty();
    }
    report();
    return ok;
}

bool TIniFile::ReadFailed() const
{
    std::lock_guard lock(profileMutex());
    refresh();
    return readError_ != 0;
}

std::string TIniFile::ReadError() const
{
    std::lock_guard lock(profileMutex());
    return readError_ != 0 ? std::strerror(readError_) : std::string();
}

bool TIniFile::WriteFailed() const
{
    std::lock_guard lock(profileMutex());
    return failed_;
}

bool TIniFile::UnstoredChanges() const
{
    std::lock_guard lock(profileMutex());
    return !unstored_.empty() || !pending_.empty();
}

void TIniFile::SetFailureHandler(FailureHandler handler)
{
    {
        std::lock_guard lock(profileMutex());
        onFailure_ = std::move(handler);
    }
    report();  // a failure before the handler was set is told now
}

unsigned long TIniFile::WriteCount() const
{
    std::lock_guard lock(profileMutex());
    return writes_;
}

unsigned long long TIniFile::LinesVisited()
{
    std::lock_guard lock(profileMutex());
    return linesVisited;
}

std::string IniFoldedName(std::string name)
{
    for (char& c : name) c = foldedChar(c);
    return name;
}

// ---------------------------------------------------------------------------------------------
// TIniSection

TIniSection::TIniSection(const TIniFile& profile, const std::string& section)
{
    auto values = profile.ReadSectionValues(section);
    count_ = static_cast<int>(values.size());
    values_.reserve(values.size());
    for (auto& [key, value] : values) values_.emplace(IniFoldedName(key), std::move(value));
}

std::string TIniSection::ReadString(const std::string& key, const std::string& def) const
{
    const auto it = values_.find(IniFoldedName(key));
    return it == values_.end() ? def : it->second;
}

int TIniSection::ReadInteger(const std::string& key, int def) const
{
    int v = 0;
    return ParseInt(ReadString(key, ""), v) ? v : def;
}
