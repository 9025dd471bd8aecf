// Pixel decoding, the calibration files and the defect correction.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>
#include <sys/stat.h>

#include "NumText.h"
#include "Ops.h"
#include "Sensors.h"

namespace camlink {
namespace {

// Calibration files are small; anything larger is not one.
constexpr long long kMaxFileBytes = 16 * 1024 * 1024;

// Only a regular file is read, and its size is checked before any of it is read, so an oversized
// one costs no memory; a missing or unopenable file gives false without a message.
bool ReadWholeFile(const std::string& path, std::string& content)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_size > kMaxFileBytes) {
        AddMessage("Calibration file " + path + " is too large and is not used.");
        return false;
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    content = s.str();
    return true;
}

// Lines of "name=value"; names without regard to case, the first matching line counts, and an
// absent name reads as empty text. The file is read once into a table: the defect lists name
// thousands of entries, and a count in the file may announce far more than it holds.
class NameValueFile {
public:
    bool Load(const std::string& path)
    {
        std::string content;
        if (!ReadWholeFile(path, content)) return false;
        std::istringstream in(content);
        std::string line;
        while (std::getline(in, line)) {
            // A line ended by CR LF keeps no CR in its value.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t eq = line.find('=');
            // A line with no '=' is skipped; the name ends at the first '=', so a value may hold
            // '=' itself.
            if (eq == std::string::npos) continue;
            values_.emplace(Lower(Trim(line.substr(0, eq))), Trim(line.substr(eq + 1)));
        }
        return true;
    }
    std::string Value(const std::string& name) const
    {
        const auto it = values_.find(Lower(name));
        return it == values_.end() ? std::string() : it->second;
    }
    // The values of the numbered names of a stem ("ErPixel" gives "ErPixel0", "ErPixel1", ...) by
    // their number; never more than the file has lines.
    std::map<int64_t, std::string> Numbered(const std::string& stem) const
    {
        const std::string lower = Lower(stem);
        std::map<int64_t, std::string> numbered;
        for (const auto& [name, value] : values_) {
            // The name must be longer than the stem, so the stem alone names no entry.
            if (name.size() <= lower.size() || name.compare(0, lower.size(), lower) != 0) continue;
            const std::string digits = name.substr(lower.size());
            // Only the number as it is written in decimal names an entry: "ErPixel07" names none.
            if (digits.size() > 18 || (digits.size() > 1 && digits[0] == '0') ||
                digits.find_first_not_of("0123456789") != std::string::npos)
                continue;
            // At most 18 digits keeps std::stoll in range; the map is ordered, so callers see the
            // entries by rising number.
            numbered.emplace(std::stoll(digits), value);
        }
        return numbered;
    }
    // False when the value is not an integer; an empty value sets `empty`.
    bool Integer(const std::string& name, int& value, bool* empty = nullptr) const
    {
        std::string v = Value(name);
        // `empty` is set before parsing, so a caller can tell an absent or empty value from a
        // malformed one.
        if (empty) *empty = v.empty();
        return ParseInt(v, value);
    }

private:
    static std::string Lower(std::string s)
    {
        // The cast to unsigned char keeps std::tolower defined for bytes above 127.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    static std::string Trim(const std::string& s)
    {
        // Only spaces and tabs are trimmed; a value of blanks alone becomes empty.
        size_t b = s.find_first_not_of(" \t");
        if (b == std::string::npos) return {};
        return s.substr(b, s.find_last_not_of(" \t") - b + 1);
    }
    std::unordered_map<std::string, std::string> values_;
};

// The last five characters of the Id: "AB123456" gives "23456"; a shorter Id is used whole.
std::string SerialOf(const CameraSlot& s) { return s.Id.size() >= 5 ? s.Id.substr(s.Id.size() - 5) : s.Id; }

uint32_t Mask(const CameraSlot& s)
{
    const uint32_t bits = s.Record.AdcBits;
    // 12 ADC bits give 0x0FFF; 16 or more give 0xFFFF, which also keeps the shift in range.
    return bits >= 16 ? 0xFFFFu : (1u << bits) - 1u;
}

// Sensor 8 and 9 deliver the ADC bits in their own order.
uint32_t ReorderBits(uint32_t x)
{
    // The low eight bits move up to bits 6..13, and bits 8..13 become bits 0..5 with each pair
    // swapped (8 to 1, 9 to 0, 10 to 3, and so on); bits above 13 are dropped.
    uint32_t y = (x & 0xFF) << 6;
    y |= ((x >> 8) & 1) << 1;
    y |= ((x >> 9) & 1) << 0;
    y |= ((x >> 10) & 1) << 3;
    y |= ((x >> 11) & 1) << 2;
    y |= ((x >> 12) & 1) << 5;
    y |= ((x >> 13) & 1) << 4;
    return y;
}

uint32_t Gain(const CameraSlot& s, uint32_t x, int32_t column)
{
    // The gain is picked by the column modulo 4 and modulo the number of gains; a slot with no
    // gains reads as gain 1.
    const float coef = s.Coef.empty() ? 1.0f : s.Coef[static_cast<size_t>(column) % 4 % s.Coef.size()];
    const double v = Rnd(static_cast<double>(x) * coef);
    // The negated test catches NaN as well as negative values; both give 0.
    if (!(v >= 0)) return 0;
    // The clamp keeps the conversion defined; the result then keeps only its low 16 bits.
    return static_cast<uint32_t>(std::min(v, 4294967295.0)) & 0xFFFF;
}

template <typename T>
void Store(T* buffer, size_t length, int64_t position, uint32_t value)
{
    // A null buffer or a position outside it drops the value silently, so a bad map entry or scan
    // number writes nothing.
    if (buffer && position >= 0 && static_cast<uint64_t>(position) < length)
        buffer[position] = static_cast<T>(value);
}

template <typename T>
void Decode(CameraSlot& s, T* buffer, size_t length, int32_t c, int32_t scan, int32_t w, uint16_t raw)
{
    const uint32_t m = Mask(s);
    uint32_t x = raw;
    const int32_t type = s.ControllerType, sensor = s.Sensor;
    // Here the sample's two bytes are swapped and its two low bits dropped: raw 0x3412 becomes
    // 0x1234 >> 2 = 0x048D. At 16 bits the top bit is flipped instead, so raw 0x0000 reads 0x8000.
    if (s.Record.AdcBits == 14 && (type == 4 || type == 6) && sensor != 18)
        x = static_cast<uint16_t>((raw >> 8) | (raw << 8)) >> 2;
    else if (s.Record.AdcBits == 16)
        x = raw ^ 0x8000u;
    // Scans count from 1: scan 1 starts at position 0, each further one w positions later.
    const int64_t base = static_cast<int64_t>(scan - 1) * w;
    switch (sensor) {
    case 5:
    case 11:
        // Even columns fill the first half of the line and odd ones the second: with w = 8,
        // columns 0, 1, 2, 3 go to 0, 4, 1, 5.
        Store(buffer, length, c % 2 == 0 ? base + c / 2 : base + (c - 1) / 2 + w / 2, x & m);
        break;
    case 8:
    case 9:
    case 10: {
        // A column outside the pixel map writes nothing; the map gives each column its place in
        // the line.
        if (c < 0 || static_cast<size_t>(c) >= s.PixelMap.size()) return;
        const uint32_t y = sensor == 10 ? x : ReorderBits(x);
        Store(buffer, length, base + s.PixelMap[static_cast<size_t>(c)], Gain(s, y, c) & m);
        break;
    }
    case 18: {
        // The column's place in a group of eight, kept in 0..7 also for a negative column.
        const int32_t g = ((c % 8) + 8) % 8;
        const uint16_t lo = raw & 0xFF, hi = raw >> 8;
        auto& w8 = s.Group;
        // Columns 0..3 of a group give the high bytes of the eight words, two each, and columns
        // 4..7 their low bytes, so the words are whole only after the group's last column; the
        // group lives in the slot between calls.
        if (g < 4) {
            w8[2 * g] = static_cast<uint16_t>((w8[2 * g] & 0x00FF) | (lo << 8));
            w8[2 * g + 1] = static_cast<uint16_t>((w8[2 * g + 1] & 0x00FF) | (hi << 8));
        } else {
            w8[2 * (g - 4)] = static_cast<uint16_t>((w8[2 * (g - 4)] & 0xFF00) | lo);
            w8[2 * (g - 4) + 1] = static_cast<uint16_t>((w8[2 * (g - 4) + 1] & 0xFF00) | hi);
        }
        // On the eighth column word k goes to the group's index plus k times w/8, its two low bits
        // dropped: with w = 1024 and c = 7, word 0 goes to 0 and word 7 to 896.
        if (g == 7)
            for (int k = 0; k < 8; ++k)
                Store(buffer, length, base + (c - k) / 8 + static_cast<int64_t>(k) * (w / 8), (w8[k] >> 2) & m);
        break;
    }
    default: Store(buffer, length, base + c, x & m); break;
    }
}

}  // namespace

void DecodePixelsToResult(CameraSlot& slot, int32_t* buffer, size_t length, int32_t column, int32_t scan,
                          int32_t width, uint16_t raw)
{
    Decode(slot, buffer, length, column, scan, width, raw);
}

void DecodePixelsToFrame(CameraSlot& slot, uint16_t* buffer, size_t length, int32_t column, int32_t scan,
                         int32_t width, uint16_t raw)
{
    Decode(slot, buffer, length, column, scan, width, raw);
}

void ReadGainAndMap(CameraSlot& s)
{
    const std::string id = Lib().HostFolder + s.Id;
    NameValueFile cnf;
    // Without a gain file four gains of 1 are kept; sensor 18 reads eight, the others four.
    s.Coef.assign(4, 1.0f);
    if (cnf.Load(id + ".cnf")) {
        const int n = s.Sensor == 18 ? 8 : 4;
        s.Coef.assign(static_cast<size_t>(n), 1.0f);
        for (int i = 0; i < n; ++i) {
            double v;
            // A missing or malformed gain keeps 1.0, so the camera stays usable.
            if (ParseFloat(cnf.Value("Coef" + std::to_string(i)), v, '.') && std::isfinite(v))
                s.Coef[static_cast<size_t>(i)] = static_cast<float>(v);
            else
                AddMessage("Gain file " + id + ".cnf: Coef" + std::to_string(i) + " is not a number; 1 is used.");
        }
    }
    const size_t total = static_cast<size_t>(s.TotalPixels);
    s.PixelMap.resize(total);
    std::string map;
    bool fromFile = ReadWholeFile(id + ".ind", map);
    // Each entry takes four bytes, so the file must hold at least 4 * TotalPixels bytes; bytes
    // beyond are ignored.
    if (fromFile && map.size() < total * 4) {
        AddMessage("Pixel map " + id + ".ind holds fewer than " + std::to_string(total) + " entries; the default map is used.");
        fromFile = false;
    }
    if (fromFile) {
        int32_t largest = -1;
        for (size_t i = 0; i < total; ++i) {
            const auto* b = reinterpret_cast<const unsigned char*>(map.data() + 4 * i);
            // Entries are little-endian 32-bit integers: bytes 01 02 00 00 read 513.
            int32_t v = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
            // An output column outside the line would write past it.
            if (v < 0 || v >= s.TotalPixels) {
                AddMessage("Pixel map " + id + ".ind: entry " + std::to_string(i) + " (" + std::to_string(v) +
                           ") is outside the line; the default map is used.");
                fromFile = false;
                break;
            }
            s.PixelMap[i] = v;
            largest = std::max(largest, v);
        }
        // The line is as long as the largest column the map names plus one.
        if (fromFile) s.Record.Pixels = largest + 1;
    }
    // The default map, used also when an entry was refused after part of the file was copied,
    // deals the samples over four quarters in turn: with 8 pixels, samples 0..7 go to 0, 2, 4, 6,
    // 1, 3, 5, 7.
    if (!fromFile) {
        for (size_t i = 0; i < total; ++i)
            s.PixelMap[i] = static_cast<int32_t>(i / 4 + (total / 4) * (i % 4));
        s.Record.Pixels = ActivePixels(s);
    }
}

void ReadLineDefects(CameraSlot& s)
{
    s.DefectsPresent = false;
    const std::string path = Lib().HostFolder + s.Id + ".erp";
    NameValueFile erp;
    // Without a line-defect file the .cnf file named by the serial is read instead.
    if (!erp.Load(path)) {
        ReadCameraDefects(s);
        return;
    }
    int np = 0;
    // A count missing, malformed or below 2 leaves the list as it was and the correction off.
    if (!erp.Integer("Np", np) || np < 2) return;
    // No rows count as one row, so a line of 1024 pixels takes positions 0..1023.
    const int64_t image = static_cast<int64_t>(s.Record.Pixels) * std::max(s.Record.Rows, 1);
    const auto entries = erp.Numbered("ErPixel");
    const int64_t n = std::min<int64_t>(np, image);
    // An absent entry is not a number and abandons the file; a count beyond the entries the file
    // has names one that is absent.
    if (n > static_cast<int64_t>(entries.size())) {
        s.DefectPixels.clear();
        return;
    }
    std::vector<int32_t> list;
    for (int64_t i = 0; i < n; ++i) {
        const auto it = entries.find(i);
        int p;
        if (it == entries.end() || !ParseInt(it->second, p)) {
            s.DefectPixels.clear();
            return;
        }
        // A position outside the image is dropped without abandoning the file.
        if (p >= 0 && p < image) list.push_back(p);
    }
    s.DefectPixels = std::move(list);
    s.DefectsPresent = true;
}

void ReadCameraDefects(CameraSlot& s)
{
    // A missing file leaves the earlier defects and the correction flag as they were.
    const std::string path = Lib().HostFolder + SerialOf(s) + ".cnf";
    NameValueFile cnf;
    if (!cnf.Load(path)) return;
    s.DefectsPresent = false;
    s.DefectPixels.clear();
    s.DefectRows.clear();
    const int32_t P = std::max(s.Record.Pixels, 0), R = std::max(s.Record.Rows, 0);
    const int64_t image = static_cast<int64_t>(P) * R;
    auto count = [&](const char* name, int64_t limit) {
        int n = 0;
        // A count missing, malformed or negative lists nothing.
        if (!cnf.Integer(name, n) || n < 0) return int64_t{0};
        // More entries than the image has places can only be a broken file.
        return std::min<int64_t>(n, limit);
    };
    const int64_t np = count("ErNp", image), nc = count("ErNCol", P), nr = count("ErNCol", R);

    // A value that is not a number ends its stage; an empty one lists nothing, and so does an
    // absent one: only the entries the file has are looked at, in the order of their numbers.
    bool bad = false;
    for (const auto& [i, v] : cnf.Numbered("ErPixel")) {
        // Entries come by rising number, so the loop stops at the first at or past the count.
        if (i >= np || bad) break;
        if (v.empty()) continue;
        int x = 0, y = 0;
        const size_t comma = v.find(',');
        int64_t position;
        // An entry without a comma is a position in the flat image; "x,y" is column x of row y, so
        // "10,2" with 1024 pixels gives 2058, and an x outside the line drops the entry.
        if (comma == std::string::npos) {
            bad = !ParseInt(v, x);
            position = x;
        } else {
            bad = !ParseInt(v.substr(0, comma), x) || !ParseInt(v.substr(comma + 1), y);
            position = (x >= 0 && x < P) ? static_cast<int64_t>(y) * P + x : -1;
        }
        if (!bad && position >= 0 && position < image) s.DefectPixels.push_back(static_cast<int32_t>(position));
    }
    // Pixels turn the correction on only when a count was given and no entry was malformed.
    if (np > 0 && !bad) s.DefectsPresent = true;

    bad = false;
    for (const auto& [i, v] : cnf.Numbered("ErCol")) {
        if (i >= nc || bad) break;
        if (v.empty()) continue;
        int x = 0;
        bad = !ParseInt(v, x);
        // A column expands into one position in every row: x, x + P, x + 2P and so on.
        if (!bad && x >= 0 && x < P)
            for (int32_t r = 0; r < R; ++r) s.DefectPixels.push_back(x + P * r);
    }
    // This turns the correction on whenever the column stage ended on no malformed value, even
    // when it listed nothing.
    if (!bad) s.DefectsPresent = true;

    // Rows go to their own list, which CorrectDefects repairs from the rows above and below.
    for (const auto& [i, v] : cnf.Numbered("ErRow")) {
        if (i >= nr) break;
        if (v.empty()) continue;
        int y = 0;
        // A malformed row ends the reading with the rows read so far and the flag as the earlier
        // stages left it.
        if (!ParseInt(v, y)) return;
        if (y >= 0 && y < R)
            for (int32_t k = 0; k < P; ++k) s.DefectRows.push_back(P * y + k);
    }
    s.DefectsPresent = true;
}

void LoadFrontEndSettings(CameraSlot& s)
{
    const std::string path = Lib().HostFolder + SerialOf(s) + ".cnf";
    NameValueFile cnf;
    // Both start at 0, so a file that lacks them, or is missing, leaves them 0.
    s.FrontEndGain = 0;
    s.FrontEndOffset = 0;
    if (!cnf.Load(path)) {
        AddMessage("File open error: File " + path + " not exist.");
        s.DefectsPresent = false;
        return;
    }
    int v = 0;
    // Only the low eight bits are kept: 300 becomes 44.
    if (cnf.Integer("K2000", v)) s.FrontEndGain = static_cast<uint8_t>(v & 0xFF);
    if (cnf.Integer("Offset2000", v)) s.FrontEndOffset = v;
    s.DefectsPresent = false;
    ReadCameraDefects(s);
}

void CorrectDefects(CameraSlot& s, int32_t* buffer, size_t length)
{
    if (!buffer) return;
    // Pixels or rows below zero count as none, and an empty image corrects nothing.
    const int64_t P = std::max(s.Record.Pixels, 0), R = std::max(s.Record.Rows, 0), image = P * R;
    if (image <= 0) return;
    // The rounded mean of two neighbours: 10 and 13 give Rnd(11.5).
    auto mean = [](int64_t a, int64_t b) { return static_cast<int32_t>(Rnd((static_cast<double>(a) + b) / 2)); };
    // One pixel from its neighbours at -d and +d inside the scan; at the border the one neighbour
    // there is.
    auto fix = [&](int32_t* scan, int64_t p, int64_t d) {
        if (p < 0 || p >= image) return;
        const bool before = p - d >= 0, after = p + d < image;
        if (before && after) scan[p] = mean(scan[p - d], scan[p + d]);
        else if (before) scan[p] = scan[p - d];
        else if (after) scan[p] = scan[p + d];
    };
    const int64_t scans = std::max(s.Record.Scans, 0);
    for (int64_t sc = 0; sc < scans; ++sc) {
        // A scan that does not fit whole in `length` ends the correction, so a short buffer
        // corrects only the scans it holds.
        if (static_cast<uint64_t>((sc + 1) * image) > length) break;
        int32_t* b = buffer + sc * image;
        // In every scan row 289 is copied from row 288 and row 290 from row 291, whether or not
        // defects were read.
        if (s.Sensor == 15 && R > 291)
            for (int64_t k = 0; k < P; ++k) {
                b[289 * P + k] = b[288 * P + k];
                b[290 * P + k] = b[291 * P + k];
            }
        if (!s.DefectsPresent) continue;
        // Defects are fixed in list order, each from values already fixed: of two adjacent
        // defective pixels, the first takes its still-defective neighbour into its mean, the
        // second the fixed first.
        for (int32_t p : s.DefectPixels) fix(b, p, 1);
        // Rows come after pixels, each pixel from the rows above and below; the first row takes
        // the row below only.
        for (int32_t p : s.DefectRows) fix(b, p, P);
    }
}

}  // namespace camlink
