#pragma once
// The firmware file: Intel HEX text read into a 64 KiB image and the list of segments to send.
#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace camlink {

struct HexSegment {
    uint16_t start = 0;
    uint16_t length = 0;      // at most kMaxSegmentBytes
    uint32_t position = 0;    // in the image
};

constexpr size_t kMaxSegmentBytes = 4096;
constexpr size_t kMaxSegments = 4095;

struct HexImage {
    std::array<uint8_t, 65536> bytes{};
    std::vector<HexSegment> segments;
};

// Reads records up to the end record. Data records that continue the last segment join it
// (up to kMaxSegmentBytes), others open a new one. `spaced` reads records written with blanks
// between count, address and type (a line whose second character is a blank is read so too).
// Every record is checked: leading colon, hex digits, the count against the line, the checksum,
// the image's end and the number of segments. Returns the bytes read, or -1 with `error` saying
// which line was wrong; on -1 nothing of the file may be used.
int ReadIntelHex(std::istream& in, HexImage& image, bool spaced, std::string& error);

}  // namespace camlink
