#pragma once
// The binary spectrum record and the pieces of the engine state stream that project files embed.
// Everything is written and read field by field, little-endian, through a plain file descriptor.
//
// Results of the record reader and writer and of fme_save_state / fme_load_state (declared in fme.h):
//   1 ok, 0 I/O error (a read or write call failed, or a write could not be completed),
//  -1 bad descriptor or record, -2 out of memory, -3 format error (bad marker, short or corrupt data).

#include <cstdint>

#include "lmvn.h"

inline constexpr std::uint32_t LMVN_RECORD_MARKER = 0xFF1E0001u;   // starts a record
inline constexpr std::uint32_t LMVN_COMMENT_MARKER = 0xFF1E0002u;  // precedes the comment length

inline constexpr std::uint32_t FME_STATE_BEGIN = 0xFCBA1000u;
inline constexpr std::uint32_t FME_STATE_SPECTRUM = 0xFCBA0000u;  // + slot
inline constexpr std::uint32_t FME_STATE_END = 0xFCBA2000u;
inline constexpr std::uint32_t FME_STATE_PARAMS = 0xFCBA3000u;    // the 208-byte block follows
inline constexpr std::uint32_t FME_STATE_PARAMS_END = 0xFCBA4000u;
inline constexpr std::uint32_t FME_STATE_PARAMS2 = 0xFCBA5000u;   // the 128-byte block follows
inline constexpr int FME_STATE_PARAMS_SIZE = 208;
inline constexpr int FME_STATE_PARAMS2_SIZE = 128;

inline constexpr int LMVN_IO_OK = 1;
inline constexpr int LMVN_IO_ERROR = 0;
inline constexpr int LMVN_IO_BAD_ARGS = -1;
inline constexpr int LMVN_IO_NO_MEMORY = -2;
inline constexpr int LMVN_IO_FORMAT = -3;

// Largest fixed part a stored record may declare. Only the first 56 bytes mean anything; the rest
// is summed and skipped.
inline constexpr std::int32_t LMVN_MAX_STORED_FIXED_SIZE = 65536;

// Byte sum of a block: its bytes as unsigned values, accumulated in 32 bits. 0 for a null block or a
// negative count.
std::int32_t lmvn_checksum(const void* block, int count);

// Writes a valid record (-1 for fd <= 0, a null or invalid record). The fixed part is always
// written with struct_size 56.
int lmvn_write(int fd, const lmvn_data* record);
// Reads one record. On success the record's previous contents are released and replaced; it gets
// the name "Noname" and struct_size 56. On failure the record is untouched. Counts and lengths are
// checked against what the descriptor can still deliver before anything is allocated.
int lmvn_read(int fd, lmvn_data* record);

// Low-level helpers shared by the record and the stream code.
namespace fme_io {

// Writes all of `size` bytes, retrying interrupted and partial writes. false when the descriptor
// refuses the rest.
bool write_all(int fd, const void* data, std::size_t size);
// Reads exactly `size` bytes: 1 done, 0 a read call failed, -3 the data ended first.
int read_exact(int fd, void* data, std::size_t size);
// Bytes left to read when the descriptor is a regular file; -1 when that cannot be known.
std::int64_t remaining(int fd);

void put_u32(unsigned char* p, std::uint32_t v);
void put_f64(unsigned char* p, double v);
std::uint32_t get_u32(const unsigned char* p);
std::int32_t get_i32(const unsigned char* p);
double get_f64(const unsigned char* p);

}  // namespace fme_io
