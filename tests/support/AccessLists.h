#pragma once
// POSIX ACLs for the tests, written and read as the system keeps them (the attribute
// system.posix_acl_access, or system.posix_acl_default on a folder), so that no ACL library or
// tool is needed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace access_lists {

enum Tag : std::uint16_t { UserObject = 0x01, User = 0x02, GroupObject = 0x04, Group = 0x08, Mask = 0x10, Other = 0x20 };
enum Perm : std::uint16_t { None = 0, X = 1, W = 2, R = 4, RW = 6 };

struct Entry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id = 0xFFFFFFFFu;  // for User and Group entries only
    bool operator==(const Entry&) const = default;
};
using List = std::vector<Entry>;

inline std::ostream& operator<<(std::ostream& out, const Entry& e)
{
    out << "{tag " << e.tag << ", perm " << e.perm;
    if (e.tag == User || e.tag == Group) out << ", id " << e.id;
    return out << "}";
}

inline constexpr char kAccess[] = "system.posix_acl_access";
inline constexpr char kDefault[] = "system.posix_acl_default";

// The attribute's bytes: version 2, then the entries (the system wants them in the order of
// their tags, and User and Group entries by id), little-endian.
inline std::string Encode(const List& entries)
{
    std::string bytes;
    const auto put = [&bytes](std::uint32_t v, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>(v >> (8 * i) & 0xff);
    };
    put(2, 4);
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return bytes;
}

inline List Decode(const std::string& bytes)
{
    const auto get = [&bytes](size_t at, int size) {
        std::uint32_t v = 0;
        for (int i = 0; i < size; ++i) v |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        return v;
    };
    List entries;
    for (size_t at = 4; at + 8 <= bytes.size(); at += 8) {
        Entry e{static_cast<std::uint16_t>(get(at, 2)), static_cast<std::uint16_t>(get(at + 2, 2)), get(at + 4, 4)};
        if (e.tag != User && e.tag != Group) e.id = 0xFFFFFFFFu;
        entries.push_back(e);
    }
    return entries;
}

// Gives the file (or, with kDefault, the folder) these entries; false with errno set.
inline bool Set(const std::string& path, const List& entries, const char* name = kAccess)
{
    const std::string bytes = Encode(entries);
    return ::setxattr(path.c_str(), name, bytes.data(), bytes.size(), 0) == 0;
}

// The file's entries, empty when it has none beyond its mode; nothing when they cannot be read.
inline std::optional<List> Of(const std::string& path, const char* name = kAccess)
{
    std::string bytes(1024, '\0');
    const ssize_t n = ::getxattr(path.c_str(), name, bytes.data(), bytes.size());
    if (n < 0) return errno == ENODATA ? std::optional<List>(List{}) : std::nullopt;
    bytes.resize(static_cast<size_t>(n));
    return Decode(bytes);
}

// Whether files in `folder` keep ACLs: tried on a file made there and removed again.
inline bool Supported(const std::string& folder)
{
    const std::string probe = folder + "/acl-probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    const bool kept = Set(probe, {{UserObject, RW}, {User, R, 4243}, {GroupObject, None}, {Mask, R}, {Other, None}}) &&
                      Of(probe).value_or(List{}).size() == 5;
    ::unlink(probe.c_str());
    return kept;
}

} // namespace access_lists
