// The binary spectrum record.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "fme_state.h"

namespace fme_io {

// A write that returns 0 counts as failure, so a descriptor that accepts nothing cannot loop
// forever. EINTR is retried.
bool write_all(int fd, const void* data, std::size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t w = ::write(fd, p, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    size -= static_cast<std::size_t>(w);
  }
  return true;
}

// Tells end of data (format error) apart from a failing read call.
int read_exact(int fd, void* data, std::size_t size) {
  unsigned char* p = static_cast<unsigned char*>(data);
  while (size > 0) {
    const ssize_t r = ::read(fd, p, size);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return LMVN_IO_ERROR;
    if (r == 0) return LMVN_IO_FORMAT;
    p += r;
    size -= static_cast<std::size_t>(r);
  }
  return LMVN_IO_OK;
}

// Only regular files report a size. For pipes and sockets it returns -1, and the callers then skip
// their length checks. A position past the end gives 0.
std::int64_t remaining(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return -1;
  return st.st_size > pos ? static_cast<std::int64_t>(st.st_size - pos) : 0;
}

// Least significant byte first, whatever the host's byte order.
void put_u32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The bit pattern of the double is copied whole, so NaN and infinity payloads survive the round
// trip.
void put_f64(unsigned char* p, double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

std::uint32_t get_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The unsigned value is reinterpreted, so stored values of 0x80000000 and above come back
// negative.
std::int32_t get_i32(const unsigned char* p) { return static_cast<std::int32_t>(get_u32(p)); }

double get_f64(const unsigned char* p) {
  std::uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}

}  // namespace fme_io

using namespace fme_io;

namespace {

// Wraps modulo 2^32. Passing the previous sum lets a block be summed in pieces, matching a single
// pass over all its bytes.
std::uint32_t byte_sum(const unsigned char* p, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}

// Writes n doubles little-endian followed by their byte sum, through a small buffer.
bool write_doubles(int fd, const double* v, std::int64_t n) {
  unsigned char buf[8 * 512];
  std::uint32_t sum = 0;
  for (std::int64_t i = 0; i < n;) {
    const std::int64_t k = std::min<std::int64_t>(512, n - i);
    for (std::int64_t j = 0; j < k; ++j) put_f64(buf + 8 * j, v[i + j]);
    // The sum covers the encoded bytes, so it equals what the reader computes over the raw stored
    // bytes.
    sum = byte_sum(buf, static_cast<std::size_t>(8 * k), sum);
    if (!write_all(fd, buf, static_cast<std::size_t>(8 * k))) return false;
    i += k;
  }
  unsigned char s[4];
  put_u32(s, sum);
  return write_all(fd, s, 4);
}

// Reads `bytes` bytes that the descriptor claims to hold. The length has been checked against what a
// regular file still holds; on a pipe or socket the buffer grows only as data actually arrive, so a
// forged length ends in a short read rather than a huge allocation.
int read_block(int fd, std::int64_t bytes, unsigned char** out) {
  *out = nullptr;
  if (bytes <= 0) return LMVN_IO_OK;
  const std::int64_t left = remaining(fd);
  if (left >= 0 && bytes > left) return LMVN_IO_FORMAT;
  if (static_cast<std::uint64_t>(bytes) > std::numeric_limits<std::size_t>::max()) return LMVN_IO_FORMAT;
  // When the size is unknown, the buffer starts at 1 MiB and doubles until it reaches the wanted
  // size. For 3 MiB on a pipe it goes 1, 2, 3 MiB.
  std::size_t cap = left >= 0 ? static_cast<std::size_t>(bytes) : std::min<std::size_t>(static_cast<std::size_t>(bytes), std::size_t{1} << 20);
  unsigned char* buf = static_cast<unsigned char*>(std::malloc(cap));
  if (!buf) return LMVN_IO_NO_MEMORY;
  std::size_t have = 0;
  const std::size_t want = static_cast<std::size_t>(bytes);
  while (have < want) {
    if (have == cap) {
      const std::size_t next = std::min(want, cap * 2);
      unsigned char* grown = static_cast<unsigned char*>(std::realloc(buf, next));
      if (!grown) {
        std::free(buf);
        return LMVN_IO_NO_MEMORY;
      }
      buf = grown;
      cap = next;
    }
    // Each pass fills the buffer to its current capacity. If data end early, the partial buffer is
    // freed and the format error is returned.
    const int r = read_exact(fd, buf + have, cap - have);
    if (r != LMVN_IO_OK) {
      std::free(buf);
      return r;
    }
    have = cap;
  }
  *out = buf;
  return LMVN_IO_OK;
}

// Reads the 4-byte sum that follows a block and compares it.
int check_sum(int fd, std::uint32_t sum) {
  unsigned char s[4];
  const int r = read_exact(fd, s, 4);
  if (r != LMVN_IO_OK) return r;
  return get_u32(s) == sum ? LMVN_IO_OK : LMVN_IO_FORMAT;
}

// Reads n stored doubles and their sum into a new malloc'd array.
int read_doubles(int fd, std::int32_t n, double** out) {
  *out = nullptr;
  unsigned char* raw = nullptr;
  // The byte count is computed in 64 bits so that a large n cannot overflow. The caller frees the
  // returned array.
  const std::int64_t bytes = static_cast<std::int64_t>(n) * 8;
  int r = read_block(fd, bytes, &raw);
  if (r != LMVN_IO_OK) return r;
  r = check_sum(fd, byte_sum(raw, static_cast<std::size_t>(bytes)));
  if (r != LMVN_IO_OK) {
    std::free(raw);
    return r;
  }
  // Decoded in place: each double is read from its own eight bytes before they are overwritten.
  double* v = reinterpret_cast<double*>(raw);
  for (std::int32_t i = 0; i < n; ++i) {
    const double d = get_f64(raw + 8 * static_cast<std::size_t>(i));
    std::memcpy(v + i, &d, 8);
  }
  *out = v;
  return LMVN_IO_OK;
}

}  // namespace

// The unsigned sum is truncated to int32, so sums of 2^31 or more come back negative.
std::int32_t lmvn_checksum(const void* block, int count) {
  if (!block || count < 0) return 0;
  return static_cast<std::int32_t>(byte_sum(static_cast<const unsigned char*>(block), static_cast<std::size_t>(count)));
}

// Writes the record marker, the 56-byte fixed part and its sum, the comment marker and comment
// length, the comment with its NUL and its sum, y with its sum, and in table mode x with its sum.
// In the fixed part, 0 holds the size, 4 reserved, 16 the time stamp cut to 32 bits, 20 x_type, 24
// x_mode, 28 the count, and 40 and 48 the linear scale. Every other byte is 0.
int lmvn_write(int fd, const lmvn_data* record) {
  if (fd < 0 || !record || !lmvn_isvalid(record)) return LMVN_IO_BAD_ARGS;
  const std::size_t comment_len = record->comment ? std::strlen(record->comment) + 1 : 0;
  if (comment_len > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return LMVN_IO_BAD_ARGS;
  const std::int32_t n = record->n_samples;
  const bool table = record->x_mode == LMVN_XMODE_TABLE;

  unsigned char head[4 + 56 + 4 + 4 + 4] = {};
  unsigned char* f = head + 4;
  put_u32(head, LMVN_RECORD_MARKER);
  put_u32(f + 0, static_cast<std::uint32_t>(LMVN_DATA_SIZE));
  put_u32(f + 4, static_cast<std::uint32_t>(record->reserved));
  put_u32(f + 16, static_cast<std::uint32_t>(static_cast<std::int64_t>(record->time_stamp)));
  put_u32(f + 20, static_cast<std::uint32_t>(record->x_type));
  put_u32(f + 24, static_cast<std::uint32_t>(record->x_mode));
  put_u32(f + 28, static_cast<std::uint32_t>(n));
  if (!table) {
    put_f64(f + 40, record->x_scale.c.a);
    put_f64(f + 48, record->x_scale.c.b);
  }
  // The sum covers the 56 fixed bytes but not the marker, as the reader computes it.
  put_u32(f + 56, byte_sum(f, 56));
  put_u32(f + 60, LMVN_COMMENT_MARKER);
  put_u32(f + 64, static_cast<std::uint32_t>(comment_len));
  if (!write_all(fd, head, sizeof head)) return LMVN_IO_ERROR;
  if (comment_len > 0) {
    unsigned char s[4];
    put_u32(s, byte_sum(reinterpret_cast<const unsigned char*>(record->comment), comment_len));
    if (!write_all(fd, record->comment, comment_len) || !write_all(fd, s, 4)) return LMVN_IO_ERROR;
  }
  if (n > 0) {
    if (!write_doubles(fd, record->y, n)) return LMVN_IO_ERROR;
    if (table && !write_doubles(fd, record->x_scale.x, n)) return LMVN_IO_ERROR;
  }
  return LMVN_IO_OK;
}

// Everything is parsed into tmp, and record is only replaced after every check passes.
int lmvn_read(int fd, lmvn_data* record) {
  if (fd < 0 || !record) return LMVN_IO_BAD_ARGS;
  unsigned char b[8];
  int r = read_exact(fd, b, 8);
  if (r != LMVN_IO_OK) return r;
  if (get_u32(b) != LMVN_RECORD_MARKER) return LMVN_IO_FORMAT;
  const std::int32_t size = get_i32(b + 4);
  if (size < LMVN_DATA_SIZE || size > LMVN_MAX_STORED_FIXED_SIZE) return LMVN_IO_FORMAT;
  const std::int64_t left = remaining(fd);
  // The stored size counts its own 4 bytes, already consumed, so size-4 fixed bytes must still
  // follow.
  if (left >= 0 && left < static_cast<std::int64_t>(size) - 4) return LMVN_IO_FORMAT;

  // The fixed part: its meaningful first 56 bytes, then whatever a larger stored part holds.
  unsigned char fixed[56];
  std::memcpy(fixed, b + 4, 4);
  r = read_exact(fd, fixed + 4, 52);
  if (r != LMVN_IO_OK) return r;
  std::uint32_t sum = byte_sum(fixed, 56);
  // For a stored size of 100, the 44 extra bytes are read in chunks and added to the sum but not
  // kept.
  for (std::int32_t extra = size - 56; extra > 0;) {
    unsigned char skip[512];
    const std::int32_t k = std::min<std::int32_t>(extra, sizeof skip);
    r = read_exact(fd, skip, static_cast<std::size_t>(k));
    if (r != LMVN_IO_OK) return r;
    sum = byte_sum(skip, static_cast<std::size_t>(k), sum);
    extra -= k;
  }
  if ((r = check_sum(fd, sum)) != LMVN_IO_OK) return r;

  lmvn_data tmp;
  std::memset(&tmp, 0, sizeof tmp);
  tmp.struct_size = LMVN_DATA_SIZE;
  tmp.reserved = get_i32(fixed + 4);
  tmp.name = LMVN_NONAME;
  // The stored 32-bit time stamp is sign-extended.
  tmp.time_stamp = static_cast<std::time_t>(get_i32(fixed + 16));
  tmp.x_type = get_i32(fixed + 20);
  tmp.x_mode = get_i32(fixed + 24);
  tmp.n_samples = get_i32(fixed + 28);
  const bool table = tmp.x_mode == LMVN_XMODE_TABLE;
  if (!table) {
    tmp.x_scale.c.a = get_f64(fixed + 40);
    tmp.x_scale.c.b = get_f64(fixed + 48);
  }
  const std::int32_t n = tmp.n_samples;
  if (n < 0) return LMVN_IO_FORMAT;

  if ((r = read_exact(fd, b, 8)) != LMVN_IO_OK) return r;
  if (get_u32(b) != LMVN_COMMENT_MARKER) return LMVN_IO_FORMAT;
  // A length of 0 or below means no comment: nothing of it follows, not even a sum.
  const std::int32_t comment_len = get_i32(b + 4);

  // Everything that follows must fit in what is left, before any of it is allocated.
  const std::int64_t need = (comment_len > 0 ? static_cast<std::int64_t>(comment_len) + 4 : 0) +
                            (n > 0 ? (static_cast<std::int64_t>(n) * 8 + 4) * (table ? 2 : 1) : 0);
  const std::int64_t rest = remaining(fd);
  if (rest >= 0 && need > rest) return LMVN_IO_FORMAT;

  unsigned char* comment = nullptr;
  if (comment_len > 0) {
    r = read_block(fd, comment_len, &comment);
    if (r == LMVN_IO_OK) r = check_sum(fd, byte_sum(comment, static_cast<std::size_t>(comment_len)));
    // The comment must end in a NUL so it can be used as a C string. comment_len > 0 keeps the
    // index valid.
    if (r == LMVN_IO_OK && comment[comment_len - 1] != 0) r = LMVN_IO_FORMAT;
    if (r != LMVN_IO_OK) {
      std::free(comment);
      return r;
    }
  }
  tmp.comment = reinterpret_cast<char*>(comment);

  if (n > 0) {
    double* y = nullptr;
    double* x = nullptr;
    r = read_doubles(fd, n, &y);
    if (r == LMVN_IO_OK && table) r = read_doubles(fd, n, &x);
    if (r != LMVN_IO_OK) {
      std::free(y);
      std::free(comment);
      return r;
    }
    tmp.y = y;
    if (table) tmp.x_scale.x = x;
  }
  if (!lmvn_isvalid(&tmp)) {
    std::free(tmp.y);
    // Outside table mode, x_scale holds the linear coefficients rather than an allocated table, so
    // it is not freed.
    if (table) std::free(tmp.x_scale.x);
    std::free(comment);
    return LMVN_IO_FORMAT;
  }
  // Released the way lmvn_move releases a destination: only a well-formed record's pointers are
  // known to be its own.
  lmvn_move(record, &tmp);
  return LMVN_IO_OK;
}
