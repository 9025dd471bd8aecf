/*
 * Reads Intel HEX text into a HexImage. HexAt decodes fixed-width hex fields, and in spaced
 * records it lets blanks stand in for leading zeros. ReadIntelHex checks each record's colon,
 * fields, length, checksum and what follows the checksum. It copies data records into the 64 KiB
 * array and extends the last segment or opens a new one. It stops at the first end record and
 * returns the bytes read, or -1 with the 1-based line number in `error`.
 */
#include "IntelHex.h"

namespace camlink {
namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `digits` hex digits at 0-based position `pos`; -1 when the line is short or a digit is not one.
// Spaced records may pad a field with blanks in place of leading zeros (" 3" for a count of 3).
long HexAt(const std::string& line, size_t pos, int digits, bool padded = false)
{
    if (pos + static_cast<size_t>(digits) > line.size()) return -1;
    long v = 0;
    bool leading = padded;
    for (int i = 0; i < digits; ++i) {
        const char c = line[pos + static_cast<size_t>(i)];
        // A blank is skipped only before the last digit: " 3" reads as 3, while "  " reaches
        // HexDigit(' ') and gives -1.
        if (leading && c == ' ' && i + 1 < digits) continue;
        leading = false;
        int d = HexDigit(c);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

int ReadIntelHex(std::istream& in, HexImage& image, bool spaced, std::string& error)
{
    // Only the segment list is emptied; bytes of the array that no record writes keep what the
    // image held before.
    image.segments.clear();
    int total = 0;
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return -1;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        // Strips the carriage return of CRLF files, so the end-of-line check further down still
        // holds.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] != ':') return fail("a record must begin with ':'");
        const bool blanks = spaced || (line.size() > 1 && line[1] == ' ');
        // 0-based positions of count, address, type and data.
        const size_t countAt = 1, addressAt = blanks ? 4 : 3, typeAt = blanks ? 9 : 7,
                     dataAt = blanks ? 12 : 9;
        const long n = HexAt(line, countAt, 2, blanks), a = HexAt(line, addressAt, 4, blanks),
                   type = HexAt(line, typeAt, 2, blanks);
        if (n < 0 || a < 0 || type < 0) return fail("count, address or type is not hexadecimal");
        // Count, both address bytes, type, data and checksum must add to 0 modulo 256:
        // ":00000001FF" gives 0x01 + 0xFF = 0x100.
        unsigned sum = static_cast<unsigned>(n + (a >> 8) + (a & 0xFF) + type);
        std::vector<uint8_t> data(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i) {
            long b = HexAt(line, dataAt + 2 * static_cast<size_t>(i), 2);
            if (b < 0) return fail("the record is shorter than its count");
            data[static_cast<size_t>(i)] = static_cast<uint8_t>(b);
            sum += static_cast<unsigned>(b);
        }
        size_t checkAt = dataAt + 2 * static_cast<size_t>(n);
        // In spaced records one blank may separate the data from the checksum; the data bytes
        // themselves are read without blanks.
        if (blanks && checkAt < line.size() && line[checkAt] == ' ') ++checkAt;
        const long check = HexAt(line, checkAt, 2);
        if (check < 0) return fail("the checksum is missing");
        if (((sum + static_cast<unsigned>(check)) & 0xFF) != 0) return fail("wrong checksum");
        if (checkAt + 2 != line.size()) return fail("characters after the checksum");

        if (type == 0x01) return total;
        if (type != 0x00) continue;  // extended addresses and other records carry nothing we load
        // For example, 0x20 bytes at 0xFFF0 reach 65552 and fail.
        if (a + n > 65536) return fail("data past the end of the 64 KiB memory");
        if (n == 0) continue;
        HexSegment* last = image.segments.empty() ? nullptr : &image.segments.back();
        // A record that starts where the last segment ends joins it: 16 bytes at 0x110 after a
        // segment at 0x100 of 16 make it 32 long.
        if (last && a == last->start + last->length && last->length + n <= static_cast<long>(kMaxSegmentBytes)) {
            last->length = static_cast<uint16_t>(last->length + n);
        } else {
            if (image.segments.size() >= kMaxSegments) return fail("too many segments");
            image.segments.push_back({static_cast<uint16_t>(a), static_cast<uint16_t>(n), static_cast<uint32_t>(a)});
        }
        std::copy(data.begin(), data.end(), image.bytes.begin() + a);
        // Bytes that a later record writes again are counted again.
        total += static_cast<int>(n);
    }
    error = "the file ends without an end record";
    return -1;
}

}  // namespace camlink
