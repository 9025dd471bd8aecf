#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The dock panels' layout data as kept in the profile: the layout bytes followed by a 4-byte
// little-endian byte-sum, the whole written as two upper-case hex digits per byte. Every decoding
// fault raises EBadConfig("Bad dock panel data.").

using DockBytes = std::vector<uint8_t>;

// Two hex digits ("0"-"9", "A"-"F", high digit first) to one byte; anything else is bad data.
uint8_t DecodeDockData(char high, char low);
// The 32-bit sum of all bytes taken as unsigned values.
uint32_t DockDataChecksum(const DockBytes& stream);
void AppendDockDataChecksum(DockBytes& stream);
// Takes the stored sum off the end and compares; false when the stream cannot hold one or it differs.
bool CheckDockDataChecksum(DockBytes& stream);

// Layout bytes (checksum appended here) to the profile text.
std::string EncodeDockPanelText(DockBytes layout);
// Profile text to layout bytes (checksum checked and removed). Empty text gives no bytes.
DockBytes DecodeDockPanelText(const std::string& text);

// What the main window keeps of one dock panel's inner layout: each docked window's name with its
// extent along the panel (width in a top or bottom panel, height in a side panel), in dock order.
struct DockLayoutEntry {
    std::string name;
    int32_t extent = 0;
    bool operator==(const DockLayoutEntry&) const = default;
};
DockBytes WriteDockLayout(const std::vector<DockLayoutEntry>& entries);
// Raises EBadConfig("Bad dock panel data.") on a layout that is truncated, has trailing bytes or
// holds counts that do not fit.
std::vector<DockLayoutEntry> ReadDockLayout(const DockBytes& bytes);


// The layout stored in a profile text; none for an empty text.
std::vector<DockLayoutEntry> ReadDockLayoutText(const std::string& text);
