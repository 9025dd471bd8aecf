/*
 * Converts one dock panel's layout between entries, bytes and profile text. WriteDockLayout packs
 * a 4-byte entry count and, for each entry, a 4-byte name length, the name bytes and a 4-byte
 * extent, all little-endian; EncodeDockPanelText appends the byte-sum and writes each byte as two
 * hex digits. ReadDockLayoutText runs the other way: it decodes the hex, checks and strips the
 * sum, then parses the entries. Every fault on that path throws EBadConfig through BadData.
 */
#include "DockData.h"

#include "BadConfig.h"

namespace {

const char kBadDockData[] = "Bad dock panel data.";

[[noreturn]] void BadData() { throw EBadConfig(kBadDockData); }

int HexValue(char c)
{
    // Only the digits the writer produces: lower-case letters are refused like any other character.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void PutU32(DockBytes& out, uint32_t v)
{
    // Least significant byte first: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const DockBytes& in, size_t pos)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[pos + i]) << (8 * i);
    return v;
}

} // namespace

uint8_t DecodeDockData(char high, char low)
{
    int h = HexValue(high), l = HexValue(low);
    if (h < 0 || l < 0) BadData();
    // Example: "3F" gives h 3 and l 15, so 3 * 16 + 15 = 63.
    return static_cast<uint8_t>(h * 16 + l);
}

uint32_t DockDataChecksum(const DockBytes& stream)
{
    uint32_t sum = 0;
    // Unsigned addition wraps modulo 2^32, so a very long stream still gives a defined sum.
    for (uint8_t b : stream) sum += b;
    return sum;
}

void AppendDockDataChecksum(DockBytes& stream) { PutU32(stream, DockDataChecksum(stream)); }

bool CheckDockDataChecksum(DockBytes& stream)
{
    const std::size_t size = stream.size();
    // Fewer than four bytes cannot carry a sum, so such a stream fails without being changed.
    if (size < 4) return false;
    const std::size_t body = size - 4;
    uint32_t stored = GetU32(stream, body);
    // Only ever shrinks: the four checksum bytes come off the end.
    stream.erase(stream.begin() + static_cast<std::ptrdiff_t>(body), stream.end());
    return DockDataChecksum(stream) == stored;
}

std::string EncodeDockPanelText(DockBytes layout)
{
    static const char digits[] = "0123456789ABCDEF";
    AppendDockDataChecksum(layout);
    std::string text;
    text.reserve(layout.size() * 2);
    for (uint8_t b : layout) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

DockBytes DecodeDockPanelText(const std::string& text)
{
    // An odd length cannot be split into digit pairs.
    if (text.size() % 2 != 0) BadData();
    DockBytes bytes;
    // Empty text skips the checksum test, which would otherwise fail for want of four bytes.
    if (text.empty()) return bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) bytes.push_back(DecodeDockData(text[i], text[i + 1]));
    if (!CheckDockDataChecksum(bytes)) BadData();
    return bytes;
}

DockBytes WriteDockLayout(const std::vector<DockLayoutEntry>& entries)
{
    DockBytes out;
    PutU32(out, static_cast<uint32_t>(entries.size()));
    for (const DockLayoutEntry& e : entries) {
        PutU32(out, static_cast<uint32_t>(e.name.size()));
        out.insert(out.end(), e.name.begin(), e.name.end());
        PutU32(out, static_cast<uint32_t>(e.extent));
    }
    return out;
}

std::vector<DockLayoutEntry> ReadDockLayout(const DockBytes& bytes)
{
    size_t pos = 0;
    auto need = [&](size_t n) {
        // Written as a subtraction: pos never passes the size, so this cannot wrap the way pos + n
        // could.
        if (bytes.size() - pos < n) BadData();
    };
    need(4);
    uint32_t count = GetU32(bytes, pos);
    pos += 4;
    // Each entry takes at least its two 4-byte fields.
    if (count > (bytes.size() - pos) / 8) BadData();
    std::vector<DockLayoutEntry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        need(4);
        uint32_t len = GetU32(bytes, pos);
        pos += 4;
        need(len);
        DockLayoutEntry e;
        e.name.assign(reinterpret_cast<const char*>(bytes.data() + pos), len);
        pos += len;
        need(4);
        e.extent = static_cast<int32_t>(GetU32(bytes, pos));
        pos += 4;
        entries.push_back(std::move(e));
    }
    // Bytes left after the last entry are refused as well.
    if (pos != bytes.size()) BadData();
    return entries;
}

std::vector<DockLayoutEntry> ReadDockLayoutText(const std::string& text)
{
    if (text.empty()) return {};
    return ReadDockLayout(DecodeDockPanelText(text));
}
