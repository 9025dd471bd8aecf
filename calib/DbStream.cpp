/*
 * Builds and takes apart the database byte layout: writers append little-endian fields to an
 * in-memory string, and readers walk a string_view with a cursor that refuses any read past the
 * end. Guarded counts and knot blocks are each followed by a 32-bit byte sum, which the readers
 * recompute before they use the value. ReadCurveDatabase reads the magic, a guarded record count,
 * then for each record a counted name, a guarded knot count and the knots, and hands every record
 * to the caller's sink before it reads the next.
 */
#include "DbStream.h"

#include <cmath>

#include <cstring>

// Unsigned arithmetic wraps instead of overflowing; bytes {1, 2, 255} give 258.
std::uint32_t ByteSum(const void* data, std::size_t length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < length; ++i) sum += p[i];
    return sum;
}

namespace {

// Writes the low byte first, so the uint16 0x1234 appends 0x34 then 0x12; it is used only with
// unsigned types, so every shift is well defined.
template <typename U>
void PutLE(std::string& out, U v)
{
    for (std::size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The caller must supply at least sizeof(U) bytes; each byte goes through unsigned char so that
// 0x80 and above do not sign-extend into the higher bits.
template <typename U>
U GetLE(std::string_view bytes)
{
    U v = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return v;
}

} // namespace

void TByteWriter::PutUInt16(std::uint16_t v) { PutLE(bytes_, v); }
// The cast keeps the two's-complement bit pattern, so -1 is stored as FF FF FF FF.
void TByteWriter::PutInt32(std::int32_t v) { PutLE(bytes_, static_cast<std::uint32_t>(v)); }
void TByteWriter::PutUInt32(std::uint32_t v) { PutLE(bytes_, v); }

void TByteWriter::PutDouble(double v)
{
    // memcpy copies the IEEE-754 bit pattern without aliasing the double, and that pattern is
    // stored little-endian.
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    PutLE(bytes_, bits);
}

void TByteWriter::PutBytes(const void* data, std::size_t length)
{
    // A zero-length put appends nothing and never touches data.
    if (length) bytes_.append(static_cast<const char*>(data), length);
}

bool WriteCountedString(TByteWriter& out, std::string_view text)
{
    // The check comes before anything is written, so a refused text leaves out unchanged.
    if (text.size() > 0xFFFF) return false;
    out.PutUInt16(static_cast<std::uint16_t>(text.size()));
    out.PutBytes(text.data(), text.size());
    return true;
}

bool TByteReader::GetBytes(std::size_t length, std::string_view& bytes)
{
    // Comparing with Remaining() avoids computing pos_ + length, which could overflow; on failure
    // the position stays put.
    if (length > Remaining()) return false;
    // The view points into the reader's data, so it lives only as long as that buffer does.
    bytes = data_.substr(pos_, length);
    pos_ += length;
    return true;
}

bool TByteReader::GetUInt16(std::uint16_t& v)
{
    std::string_view b;
    if (!GetBytes(2, b)) return false;
    v = GetLE<std::uint16_t>(b);
    return true;
}

bool TByteReader::GetUInt32(std::uint32_t& v)
{
    std::string_view b;
    if (!GetBytes(4, b)) return false;
    v = GetLE<std::uint32_t>(b);
    return true;
}

bool TByteReader::GetInt32(std::int32_t& v)
{
    std::uint32_t u;
    if (!GetUInt32(u)) return false;
    v = static_cast<std::int32_t>(u);
    return true;
}

bool TByteReader::GetDouble(double& v)
{
    std::string_view b;
    if (!GetBytes(8, b)) return false;
    std::uint64_t bits = GetLE<std::uint64_t>(b);
    std::memcpy(&v, &bits, sizeof v);
    return true;
}

bool TByteReader::GetDoubles(std::size_t count, std::vector<double>& values)
{
    // Dividing Remaining() avoids the count*8 product overflowing; once this passes, every
    // GetDouble has its bytes.
    if (count > Remaining() / 8) return false;
    values.resize(count);
    for (double& v : values) GetDouble(v);
    return true;
}

bool ReadCountedString(TByteReader& in, std::string& text)
{
    // Work on a copy so that a string cut short leaves the reader where it was.
    TByteReader probe = in;
    std::uint16_t length;
    std::string_view bytes;
    if (!probe.GetUInt16(length) || !probe.GetBytes(length, bytes)) return false;
    text.assign(bytes);
    in = probe;
    return true;
}

void WriteGuardedCount(TByteWriter& out, std::int32_t count)
{
    // The count is encoded into a scratch writer so that the sum covers exactly the four bytes
    // stored; the result on disk is four count bytes, then four sum bytes.
    TByteWriter bytes;
    bytes.PutInt32(count);
    out.PutBytes(bytes.Bytes().data(), 4);
    out.PutUInt32(ByteSum(bytes.Bytes().data(), 4));
}

bool ReadGuardedCount(TByteReader& in, std::int32_t& count, std::size_t maxCount)
{
    std::string_view bytes;
    std::uint32_t sum;
    if (!in.GetBytes(4, bytes) || !in.GetUInt32(sum)) return false;
    if (sum != ByteSum(bytes.data(), 4)) return false;
    // The count is decoded only after its sum matches; the scratch reader always holds four bytes,
    // and a negative word then fails the range test.
    TByteReader(bytes).GetInt32(count);
    return count >= 0 && static_cast<std::size_t>(count) <= maxCount;
}

void WriteKnots(TByteWriter& out, const std::vector<double>& x, const std::vector<double>& y)
{
    // The sum covers only this record's knots, the x block followed by the y block, and nothing
    // written earlier.
    const std::size_t start = out.Bytes().size();
    for (double v : x) out.PutDouble(v);
    for (double v : y) out.PutDouble(v);
    out.PutUInt32(ByteSum(out.Bytes().data() + start, out.Bytes().size() - start));
}

bool ReadKnots(TByteReader& in, std::int32_t n, std::vector<double>& x, std::vector<double>& y)
{
    // Bounding n by Remaining()/16 before the 16*n product keeps that product within the buffer; n
    // = 0 reads only the sum, which must then be 0.
    if (n < 0 || static_cast<std::size_t>(n) > in.Remaining() / 16) return false;
    std::string_view data;
    std::uint32_t sum;
    if (!in.GetBytes(16 * static_cast<std::size_t>(n), data) || !in.GetUInt32(sum)) return false;
    if (sum != ByteSum(data.data(), data.size())) return false;
    TByteReader knots(data);
    // The view holds exactly 16n bytes, so both reads succeed: the first n doubles are x and the
    // next n are y.
    knots.GetDoubles(static_cast<std::size_t>(n), x);
    knots.GetDoubles(static_cast<std::size_t>(n), y);
    // A NaN or infinity still fails here even when its byte sum matches.
    for (std::int32_t i = 0; i < n; ++i)
        if (!std::isfinite(x[static_cast<std::size_t>(i)]) || !std::isfinite(y[static_cast<std::size_t>(i)])) return false;
    return true;
}

bool WriteCurveDatabase(std::string_view magic, const std::vector<TCurveRecord>& records, std::string& bytes)
{
    TByteWriter w;
    WriteCountedString(w, magic);
    WriteGuardedCount(w, static_cast<std::int32_t>(records.size()));
    for (const TCurveRecord& r : records) {
        if (!WriteCountedString(w, r.name)) return false;
        WriteGuardedCount(w, static_cast<std::int32_t>(r.x.size()));
        WriteKnots(w, r.x, r.y);
    }
    bytes = w.Take();
    return true;
}

bool ReadCurveDatabase(std::string_view bytes, std::string_view magic, const TCurveRecordSink& take)
{
    TByteReader r(bytes);
    std::string found;
    if (!ReadCountedString(r, found) || found != magic) return false;
    // The smallest curve record (empty name, no knots) takes 2 + 8 + 4 bytes.
    std::int32_t count;
    // Bounding the count by the bytes left stops a forged count from driving the loop far past the
    // file; 140 bytes allow at most 10 records.
    if (!ReadGuardedCount(r, count, r.Remaining() / 14)) return false;
    for (std::int32_t c = 0; c < count; ++c) {
        std::string name;
        if (!ReadCountedString(r, name)) return false;
        std::int32_t n;
        std::vector<double> x, y;
        if (!ReadGuardedCount(r, n, r.Remaining() / 16) || !ReadKnots(r, n, x, y)) return false;
        // Name and knots are moved into the sink; Stop ends with success and leaves later records
        // unread.
        switch (take(std::move(name), std::move(x), std::move(y))) {
        case TRecordVerdict::Next: break;
        case TRecordVerdict::Stop: return true;
        case TRecordVerdict::Damaged: return false;
        }
    }
    return true;
}
