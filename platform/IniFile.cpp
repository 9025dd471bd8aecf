#include "IniFile.h"

#include "NumText.h"
#include "SafeFile.h"

#include <sys/stat.h>
#include <time.h>

#include <map>

namespace {

// One lock for every profile object: objects on the same file hand each other a group's writes,
// and no two of them may then wait for each other's lock.
std::recursive_mutex& profileMutex()
{
    static std::recursive_mutex m;
    return m;
}

// The lines every profile object went through (TIniFile::LinesVisited); under the profile lock.
unsigned long long linesVisited = 0;

// The object that holds an unfinished group of writes, by file name.
std::map<std::string, TIniFile*>& openGroups()
{
    static std::map<std::string, TIniFile*> groups;
    return groups;
}

bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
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

} // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

TIniFile::~TIniFile()
{
    if (batchDepth_ > 0) {
        batchDepth_ = 1;
        endBatch();
    }
}

bool TIniFile::FileExists() const
{
    struct stat st {};
    return ::stat(fileName_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void TIniFile::refresh() const
{
    // Another object's group of writes on this file goes to the file before this one looks at it.
    auto& groups = openGroups();
    if (auto it = groups.find(fileName_); it != groups.end() && it->second != this && it->second->dirty_)
        it->second->writeFile();
    // This object's own group is newer than the file.
    if (dirty_) return;

    struct stat st {};
    long long size = -1, ino = -1, sec = -1, nsec = -1;
    if (::stat(fileName_.c_str(), &st) == 0) {
        size = st.st_size;
        ino = static_cast<long long>(st.st_ino);
        sec = st.st_mtim.tv_sec;
        nsec = st.st_mtim.tv_nsec;
    }
    if (loaded_ && !racy_ && size == stampSize_ && ino == stampIno_ && sec == stampSec_ && nsec == stampNsec_)
        return;

    preamble_.clear();
    sections_.clear();
    std::string text;
    if (size >= 0) ReadWholeFile(fileName_, text);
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
    diskText_ = compose();
    loaded_ = true;
    // The system stamps a change with the time of its clock tick: a file changed in the tick in
    // which it was read may change again, in place and to the same size, without a new stamp. Such
    // a file is read again next time, until its stamp is older than the tick of the reading.
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    racy_ = size >= 0 && (sec > now.tv_sec || (sec == now.tv_sec && nsec >= now.tv_nsec));
    stampSize_ = size;
    stampIno_ = ino;
    stampSec_ = sec;
    stampNsec_ = nsec;
}

bool TIniFile::store()
{
    if (batchDepth_ > 0) {
        dirty_ = true;
        return true;
    }
    return writeFile();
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

bool TIniFile::writeFile()
{
    dirty_ = false;
    const std::string text = compose();
    // Writes that end where the file stands (a section erased and written again as it was) leave
    // the file in place: nothing to store, and whatever another writer put there since stays.
    if (loaded_ && text == diskText_) return true;
    std::string err;
    ++writes_;
    if (!WriteFileAtomically(fileName_, text, &err)) {
        lastError_ = err;
        failed_ = true;
        loaded_ = false;  // re-read from disk next time: the file still holds the old state
        return false;
    }
    lastError_.clear();
    loaded_ = false;
    refresh();
    return true;
}

void TIniFile::report()
{
    FailureHandler handler;
    std::string reason;
    {
        std::lock_guard lock(profileMutex());
        if (!failed_ || reported_ || !onFailure_) return;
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
        if (dirty_) writeFile();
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

bool TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    bool ok;
    {
        std::lock_guard lock(profileMutex());
        refresh();
        // A line end would end the entry in the file and start another one there; what follows
        // it is not kept, exactly as a later read would find it.
        const std::string sectionName = trimmed(firstLine(section)), keyName = trimmed(firstLine(key));
        const std::string text = firstLine(value);
        if (keyName.empty()) return false;  // "=value" would be no entry at all
        Section* s = find(sectionName);
        if (!s) {
            sections_.push_back(Section{sectionName, {}});
            s = &sections_.back();
        }
        s->erased = false;
        Line* l = findKey(*s, keyName);
        // The value the file already holds: nothing to store, and the file is not replaced (the
        // plug-ins write their settings at every start of an acquisition).
        if (l && l->value == trimmed(text)) return true;
        if (!l) {
            // New keys follow the last key of the section, before trailing blank lines.
            size_t at = s->lines.size();
            while (at > 0 && trimmed(s->lines[at - 1].raw).empty()) --at;
            s->lines.insert(s->lines.begin() + static_cast<long>(at), Line{});
            l = &s->lines[at];
            l->isKey = true;
            l->key = keyName;
        }
        l->value = trimmed(text);
        l->raw = l->key + "=" + text;
        ok = store();
    }
    report();
    return ok;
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
    bool ok = true;
    {
        std::lock_guard lock(profileMutex());
        refresh();
        bool any = false;
        linesVisited += sections_.size();
        // Within a group the first of them stays as an empty place: a section written again in
        // the same group (a list saved whole) keeps its place in the file.
        Section* kept = batchDepth_ > 0 ? find(section) : nullptr;
        for (size_t i = sections_.size(); i-- > 0;) {
            Section& s = sections_[i];
            if (!sameName(s.name, section) || (&s == kept && s.erased)) continue;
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
        if (any) ok = store();
    }
    report();
    return ok;
}

bool TIniFile::DeleteKey(const std::string& section, const std::string& key)
{
    bool ok = true;
    {
        std::lock_guard lock(profileMutex());
        refresh();
        Section* s = find(section);
        if (!s) return true;
        bool any = false;
        linesVisited += s->lines.size();
        for (size_t i = s->lines.size(); i-- > 0;)
            if (s->lines[i].isKey && sameName(s->lines[i].key, key)) {
                s->lines.erase(s->lines.begin() + static_cast<long>(i));
                any = true;
            }
        if (any) ok = store();
    }
    report();
    return ok;
}

bool TIniFile::UpdateFile()
{
    bool ok;
    {
        std::lock_guard lock(profileMutex());
        if (dirty_) writeFile();
        ok = lastError_.empty();
    }
    report();
    return ok;
}

bool TIniFile::WriteFailed() const
{
    std::lock_guard lock(profileMutex());
    return failed_;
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

// ---------------------------------------------------------------------------------------------
// TIniSection

namespace {

std::string folded(std::string name)
{
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

}  // namespace

TIniSection::TIniSection(const TIniFile& profile, const std::string& section)
{
    auto values = profile.ReadSectionValues(section);
    count_ = static_cast<int>(values.size());
    values_.reserve(values.size());
    for (auto& [key, value] : values) values_.emplace(folded(key), std::move(value));
}

std::string TIniSection::ReadString(const std::string& key, const std::string& def) const
{
    const auto it = values_.find(folded(key));
    return it == values_.end() ? def : it->second;
}

int TIniSection::ReadInteger(const std::string& key, int def) const
{
    int v = 0;
    return ParseInt(ReadString(key, ""), v) ? v : def;
}
