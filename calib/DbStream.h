#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The pieces that the delay calibration database (".DDB") and the spectral sensitivity database
// (".SDB") files are made of: little-endian integers and IEEE-754 doubles written field by field,
// strings that carry their length in front, and byte sums that guard the counts and the data.
//
// A file is built in memory with TByteWriter and written in one safe step (WriteFileAtomically);
// it is read whole and taken apart with TByteReader, whose every read first checks what remains,
// so that a truncated or forged file ends in a failed read, never in a read past the end or a huge
// allocation.

// The sum of the bytes taken as unsigned values 0 ... 255, kept as an unsigned 32-bit number (it
// wraps round instead of overflowing). The files store it as a 32-bit integer; compare the stored
// word, read as unsigned, with this.
std::uint32_t ByteSum(const void* data, std::size_t length);

class TByteWriter {
public:
    void PutUInt16(std::uint16_t v);
    void PutInt32(std::int32_t v);
    void PutUInt32(std::uint32_t v);
    void PutDouble(double v);
    void PutBytes(const void* data, std::size_t length);

    const std::string& Bytes() const { return bytes_; }
    std::string Take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// uint16 length L, then the L bytes, no terminator (nothing after the length when L = 0). False,
// with nothing written, for a text longer than 65535 bytes, which the length cannot hold.
bool WriteCountedString(TByteWriter& out, std::string_view text);

class TByteReader {
public:
    explicit TByteReader(std::string_view data) : data_(data) {}

    std::size_t Offset() const { return pos_; }
    std::size_t Remaining() const { return data_.size() - pos_; }

    // Each read takes its bytes only when all of them remain; otherwise it returns false and
    // leaves the position where it was.
    bool GetUInt16(std::uint16_t& v);
    bool GetInt32(std::int32_t& v);
    bool GetUInt32(std::uint32_t& v);
    bool GetDouble(double& v);
    // `length` raw bytes, viewed in place.
    bool GetBytes(std::size_t length, std::string_view& bytes);
    // `count` doubles; the count is checked against what remains before anything is allocated.
    bool GetDoubles(std::size_t count, std::vector<double>& values);

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// uint16 length L, then L bytes; `text` receives exactly those bytes. False when the length or the
// bytes are not all there.
bool ReadCountedString(TByteReader& in, std::string& text);

// A count as both database files store it: the int32 and the byte sum of its four bytes.
void WriteGuardedCount(TByteWriter& out, std::int32_t count);
// False when the bytes are not there, the sum does not match, or the count is negative or larger
// than `maxCount`.
bool ReadGuardedCount(TByteReader& in, std::int32_t& count, std::size_t maxCount);

// The knots of one curve record: n doubles x, n doubles y, and the byte sum of all of them.
void WriteKnots(TByteWriter& out, const std::vector<double>& x, const std::vector<double>& y);
// Reads n knots (n checked against what remains first); false when they are not all there, the
// sum does not match, or a value is not a finite number.
bool ReadKnots(TByteReader& in, std::int32_t n, std::vector<double>& x, std::vector<double>& y);

// ---------------------------------------------------------------------------------------------
// The layout both database files share after their own magic string: the number of curves as a
// guarded count, then per curve its counted name, its knot count as a guarded count and its knots.

// A curve of either database with its name (UTF-8), as the writers take them.
template <class TCurve>
struct TNamedCurve {
    std::string name;
    const TCurve* curve;
};
// The readers of both files hand each curve over as soon as it is complete; the sink returns false
// to stop reading (the result is then true). They give false for any damage: another magic, a
// byte sum that does not match, a negative count or one larger than what the file still holds,
// knots that are not finite, or a file cut short. Curves handed over before the damage stay with
// the caller.
template <class TCurve>
using TCurveSink = std::function<bool(std::string name, std::unique_ptr<TCurve> curve)>;

struct TCurveRecord {
    std::string_view name;
    const std::vector<double>& x; // the knot frequencies (Hz)
    const std::vector<double>& y;
};
// The whole file. False when a name is too long to be counted.
bool WriteCurveDatabase(std::string_view magic, const std::vector<TCurveRecord>& records, std::string& bytes);

// What a reader's caller makes of one record's knots: read on, stop (a success), or refuse the
// file as damaged.
enum class TRecordVerdict { Next, Stop, Damaged };
using TCurveRecordSink = std::function<TRecordVerdict(std::string name, std::vector<double> x, std::vector<double> y)>;
// Checks the magic, then hands each record to `take` as soon as it is read. False for another
// magic, damage (see ReadGuardedCount and ReadKnots), a file cut short or a record `take` refuses.
bool ReadCurveDatabase(std::string_view bytes, std::string_view magic, const TCurveRecordSink& take);
