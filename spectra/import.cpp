// Spectrum text import: the format record, number and column parsing, and the file reader.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <string>

#include "lmvn.h"
#include "lmvn_alloc.h"

namespace {

// Numbers in spectrum files always use "." whatever locale the process runs in, so the
// conversion runs in a "C" locale of its own rather than the global one.
locale_t CLocale() {
  static const locale_t loc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

bool IsDelimiter(char c, const char* delimiters) { return c != '\0' && std::strchr(delimiters, c) != nullptr; }

// Converts one token [begin, end) of a line with lmvn_parse_number.
bool ParseToken(const char* begin, const char* end, double* out) {
  const std::size_t len = static_cast<std::size_t>(end - begin);
  char small[128];
  if (len < sizeof small) {
    std::memcpy(small, begin, len);
    small[len] = '\0';
    return lmvn_parse_number(small, out) != 0;
  }
  const std::string token(begin, len);
  return lmvn_parse_number(token.c_str(), out) != 0;
}

// The number of columns of a data line: the runs of characters that are neither delimiters nor
// the line end.
int CountColumns(const char* line, const char* delimiters) {
  const auto separates = [delimiters](char c) { return c == '\n' || c == '\r' || IsDelimiter(c, delimiters); };
  int count = 0;
  for (const char* p = line; *p != '\0';) {
    while (*p != '\0' && separates(*p)) ++p;
    if (*p == '\0') break;
    ++count;
    while (*p != '\0' && !separates(*p)) ++p;
  }
  return count;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether [p, end) is a number written with a decimal comma: leading blanks, an optional sign,
// digits, a comma, digits, and an optional exponent.
bool IsCommaNumber(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  const char* digits = p;
  while (p < end && IsDigit(*p)) ++p;
  if (p == digits || p == end || *p != ',') return false;
  digits = ++p;
  while (p < end && IsDigit(*p)) ++p;
  if (p == digits) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    digits = p;
    while (p < end && IsDigit(*p)) ++p;
    if (p == digits) return false;
  }
  return p == end;
}

// The column (counted from 1) in which a data row writes a number with a decimal comma among the
// columns up to `last_column`, the last one the format reads; 0 when it writes none there. Such a
// number does not read as written: where the comma is a delimiter it parts the number into two
// columns and moves every column after it, elsewhere it ends the number and the data with it.
//
// The row's columns are taken as its writer meant them: parted by the delimiters other than the
// comma. A row of one such column whose commas are delimiters is a row parted by commas alone
// ("800,1200" is two numbers). A row is the data only when its columns up to the one with the
// comma are numbers, so a line of text after the data ("integration 1,5 s") is no spectrum's.
int DecimalCommaColumn(const char* line, const char* delimiters, int last_column) {
  const auto parts = [delimiters](char c) { return c == '\n' || c == '\r' || (c != ',' && IsDelimiter(c, delimiters)); };
  int count = 0;
  int column = 0;
  for (const char* p = line; *p != '\0' && (column == 0 || count < 2);) {
    while (*p != '\0' && parts(*p)) ++p;
    if (*p == '\0') break;
    const char* end = p;
    while (*end != '\0' && !parts(*end)) ++end;
    ++count;
    if (column == 0) {
      if (count > last_column) return 0;
      double value;
      if (IsCommaNumber(p, end)) {
        column = count;
      } else if (!ParseToken(p, end, &value)) {
        return 0;
      }
    }
    p = end;
  }
  if (count == 1 && IsDelimiter(',', delimiters)) return 0;
  return column;
}

// Control characters that text files hold: tab, line feed, vertical tab, form feed, carriage
// return, and the end-of-file mark some old programs put after the last line. Any other (a zero
// byte above all) says that the file is no text.
bool IsTextControl(int c) { return (c >= '\t' && c <= '\r') || c == 0x1A; }

// One line of at most LMVN_MAX_LINE characters, as a text-mode stream on Windows gives it: a
// carriage return right before the line feed (or at the very end of the file) is dropped, so a
// file made on Windows reads exactly like the same file with "\n" line ends. The line feed, when
// reached, stays in the line. False when nothing could be read (end of file or read error).
// `binary` is set when the line holds a byte that no text holds.
bool ReadLine(std::FILE* file, char (&line)[LMVN_MAX_LINE + 1], bool& binary) {
  int len = 0;
  bool consumed = false;
  while (len < LMVN_MAX_LINE) {
    int c = getc_unlocked(file);
    if (c == EOF) break;
    consumed = true;
    if (c < 0x20 && !IsTextControl(c)) binary = true;
    if (c == '\r') {
      const int next = getc_unlocked(file);
      if (next == EOF) break;
      if (next == '\n') {
        c = '\n';
      } else {
        std::ungetc(next, file);
      }
    }
    line[len++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[len] = '\0';
  return consumed;
}

bool IsUtf8(const unsigned char* s) {
  while (*s) {
    int follow;
    unsigned int cp;
    if (*s < 0x80) {
      ++s;
      continue;
    } else if ((*s & 0xE0) == 0xC0) {
      follow = 1;
      cp = *s & 0x1F;
    } else if ((*s & 0xF0) == 0xE0) {
      follow = 2;
      cp = *s & 0x0F;
    } else if ((*s & 0xF8) == 0xF0) {
      follow = 3;
      cp = *s & 0x07;
    } else {
      return false;
    }
    ++s;
    for (int k = 0; k < follow; ++k, ++s) {
      if ((*s & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (*s & 0x3F);
    }
    static const unsigned int kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[follow] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  }
  return true;
}

// Text inside the program is UTF-8; files from Windows programs may hold Windows-1252 text.
// Valid UTF-8 is taken as it is, anything else is decoded as Windows-1252.
char* CommentText(const char* raw) {
  const auto* s = reinterpret_cast<const unsigned char*>(raw);
  std::size_t len = std::strlen(raw);
  if (IsUtf8(s)) {
    auto* out = static_cast<char*>(lmvn_detail::allocate(len + 1));
    if (out) std::memcpy(out, raw, len + 1);
    return out;
  }
  static const unsigned short k80[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  auto* out = static_cast<char*>(lmvn_detail::allocate(len * 3 + 1));
  if (!out) return nullptr;
  char* p = out;
  for (; *s; ++s) {
    unsigned int cp = *s;
    if (cp >= 0x80 && cp < 0xA0) cp = k80[cp - 0x80];
    if (cp < 0x80) {
      *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *p++ = static_cast<char>(0xC0 | (cp >> 6));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *p++ = static_cast<char>(0xE0 | (cp >> 12));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  *p = '\0';
  return out;
}

// The growing sample arrays of one import; freed unless handed to the record.
struct Samples {
  double* x = nullptr;
  double* y = nullptr;
  char* comment = nullptr;
  std::size_t capacity = 0;
  int count = 0;

  ~Samples() {
    std::free(x);
    std::free(y);
    std::free(comment);
  }

  // Room for one more sample. Full arrays double (from 512 samples), so a long file costs a
  // few copies of its samples, not one per 512 of them.
  bool Reserve(bool with_x) {
    if (static_cast<std::size_t>(count) < capacity) return true;
    if (count == INT_MAX) return false;
    const std::size_t grown = std::min<std::size_t>(capacity == 0 ? 512 : capacity * 2, INT_MAX);
    auto* ny = static_cast<double*>(lmvn_detail::reallocate(y, grown * sizeof(double)));
    if (!ny) return false;
    y = ny;
    if (with_x) {
      auto* nx = static_cast<double*>(lmvn_detail::reallocate(x, grown * sizeof(double)));
      if (!nx) return false;
      x = nx;
    }
    capacity = grown;
    return true;
  }

  void Shrink(bool with_x) {
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(double);
    if (auto* ny = static_cast<double*>(lmvn_detail::reallocate(y, bytes))) y = ny;
    if (with_x) {
      if (auto* nx = static_cast<double*>(lmvn_detail::reallocate(x, bytes))) x = nx;
    }
  }
};

std::time_t FileTime(std::FILE* file) {
  struct stat st;
  const int fd = fileno(file);
  if (fd >= 0 && fstat(fd, &st) == 0) return st.st_mtime;
  return std::time(nullptr);
}

}  // namespace

int lmvn_import_format_isvalid(lmvn_ascii_import_format* f) {
  if (!f) return 0;
  if (!f->delimiters) f->delimiters = LMVN_DEFAULT_DELIMITERS;
  if (f->data_row <= 0 || f->y_column <= 0 || f->multiplier == 0.0) return 0;
  if (f->x_type != LMVN_DOMAIN_FREQUENCY && f->x_type != LMVN_DOMAIN_WAVELENGTH) return 0;
  if (f->comment_row < 0 || f->comment_row >= f->data_row) return 0;
  if (f->x_column > 0) return 1;
  if (f->a_row < 0 || f->a_row >= f->data_row || f->b_row < 0 || f->b_row >= f->data_row) return 0;
  if (f->a_row != 0 && f->a_row == f->comment_row) return 0;
  if (f->b_row != 0 && (f->b_row == f->comment_row || f->b_row == f->a_row)) return 0;
  if (f->a_row == 0 && f->a == 0.0) return 0;
  return 1;
}

int lmvn_parse_number(const char* text, double* out) {
  if (!text || !out) return 0;
  const locale_t loc = CLocale();
  if (!loc) return 0;
  char* end = nullptr;
  const double value = strtod_l(text, &end, loc);
  if (end == text) return 0;
  if (*end == '\n') ++end;
  if (*end != '\0') return 0;
  *out = value;
  return 1;
}

int lmvn_parse_columns(const char* line, const char* delimiters, int x_column, double* x, int y_column,
                       double* y) {
  if (!line) return 0;
  if (!delimiters) delimiters = LMVN_DEFAULT_DELIMITERS;
  bool need_x = x_column > 0;
  bool need_y = y_column > 0;
  const char* p = line;
  for (int column = 1; need_x || need_y; ++column) {
    while (IsDelimiter(*p, delimiters)) ++p;
    if (*p == '\0') return 0;
    const char* end = p;
    while (*end != '\0' && !IsDelimiter(*end, delimiters)) ++end;
    // Every token up to the last wanted one must be a number, wanted or not.
    double value;
    if (!ParseToken(p, end, &value)) return 0;
    if (column == x_column) {
      if (x) *x = value;
      need_x = false;
    } else if (column == y_column) {
      if (y) *y = value;
      need_y = false;
    }
    p = end;
  }
  return 1;
}

int lmvn_import_ascii(std::FILE* file, lmvn_ascii_import_format* format, lmvn_data* out,
                      lmvn_import_fault* fault) {
  lmvn_import_fault unused;
  if (!fault) fault = &unused;
  *fault = lmvn_import_fault{};
  // Refuses the file for a number that converted but can be no spectrum's, or that is not read as
  // it is written.
  const auto refuse = [fault](int row, int reason) {
    fault->row = row;
    fault->reason = reason;
    return LMVN_IMPORT_MISMATCH;
  };
  if (!format || !lmvn_import_format_isvalid(format) || !file || !out || !lmvn_isvalid(out)) {
    return LMVN_IMPORT_BAD_ARGS;
  }
  const bool with_x = format->x_column > 0;
  double A = 0, B = 0;
  if (!with_x) {
    if (format->a_row == 0) {
      A = format->a * format->multiplier;
      // A step that underflows to 0 would make the record invalid.
      if (A == 0.0) return LMVN_IMPORT_BAD_ARGS;
    }
    if (format->b_row == 0) B = format->b * format->multiplier;
  }

  flockfile(file);
  struct Unlock {
    std::FILE* f;
    ~Unlock() { funlockfile(f); }
  } unlock{file};

  Samples s;
  char line[LMVN_MAX_LINE + 1];
  bool binary = false;
  // A file that does not match; when it is no text at all, that is the reason to give.
  const auto mismatch = [fault, &binary](int reason) {
    fault->reason = binary ? LMVN_FAULT_NOT_TEXT : reason;
    return LMVN_IMPORT_MISMATCH;
  };
  for (int row = 1; row < format->data_row; ++row) {
    if (!ReadLine(file, line, binary)) return std::ferror(file) ? LMVN_IMPORT_IO_ERROR : mismatch(LMVN_FAULT_NO_DATA);
    if (row == format->comment_row) {
      if (char* nl = std::strchr(line, '\n')) *nl = '\0';
      std::free(s.comment);
      if (!(s.comment = CommentText(line))) return LMVN_IMPORT_NO_MEMORY;
    }
    if (with_x) continue;
    if ((row == format->a_row || row == format->b_row) && DecimalCommaColumn(line, "", 1) == 1) {
      fault->column = 1;
      return refuse(row, LMVN_FAULT_DECIMAL_COMMA);
    }
    if (row == format->a_row) {
      double value;
      if (!lmvn_parse_number(line, &value) || value == 0.0) return mismatch(LMVN_FAULT_NONE);
      A = value * format->multiplier;
      if (A == 0.0) return mismatch(LMVN_FAULT_NONE);
      if (!std::isfinite(A)) return refuse(row, LMVN_FAULT_X_NOT_FINITE);
    } else if (row == format->b_row) {
      double value;
      if (!lmvn_parse_number(line, &value)) return mismatch(LMVN_FAULT_NONE);
      B = value * format->multiplier;
      if (!std::isfinite(B)) return refuse(row, LMVN_FAULT_X_NOT_FINITE);
    }
  }

  const int x_column = with_x ? format->x_column : 0;
  const int last_column = std::max(x_column, format->y_column);
  int direction = 0;  // of the axis so far: 1 rising, -1 falling, 0 not known yet
  for (int row = format->data_row; ReadLine(file, line, binary); ++row) {
    double x = 0, y = 0;
    if (const int column = DecimalCommaColumn(line, format->delimiters, last_column)) {
      fault->column = column;
      return refuse(row, LMVN_FAULT_DECIMAL_COMMA);
    }
    if (!lmvn_parse_columns(line, format->delimiters, x_column, &x, format->y_column, &y)) {
      // The data end here. Rows after it that would read as samples are counted, so that a
      // spectrum cut short by one stray row does not pass for a whole one.
      int rows_after = 0;
      while (ReadLine(file, line, binary)) {
        if (lmvn_parse_columns(line, format->delimiters, x_column, nullptr, format->y_column, nullptr)) ++rows_after;
      }
      if (rows_after > 0) {
        fault->end_row = row;
        fault->rows_after = rows_after;
      }
      break;
    }
    // The axis value as the record will give it back (lmvn_getx), in hertz or metres.
    x = with_x ? x * format->multiplier : A * s.count + B;
    if (!std::isfinite(x)) return refuse(row, LMVN_FAULT_X_NOT_FINITE);
    if (x <= 0.0) return refuse(row, LMVN_FAULT_X_NOT_POSITIVE);
    if (!std::isfinite(y)) return refuse(row, LMVN_FAULT_Y_NOT_FINITE);
    if (x < LMVN_IMPORT_AXIS_MIN || x > LMVN_IMPORT_AXIS_MAX) return refuse(row, LMVN_FAULT_X_OUT_OF_RANGE);
    if (std::fabs(y) > LMVN_IMPORT_Y_MAX) return refuse(row, LMVN_FAULT_Y_OUT_OF_RANGE);
    // Rows that disagree with the rows before them read, but are told: they are what a file
    // laid out otherwise than its format says gives.
    const int columns = CountColumns(line, format->delimiters);
    if (s.count == 0) {
      fault->columns = columns;
    } else if (fault->columns_row == 0 && columns != fault->columns) {
      fault->columns_row = row;
      fault->columns_there = columns;
    }
    if (with_x && s.count > 0) {
      const double before = s.x[s.count - 1];
      const int way = x > before ? 1 : x < before ? -1 : 0;
      if (fault->axis_row == 0 && (way == 0 || way == -direction)) {
        fault->axis_row = row;
        fault->axis_fault = way == 0 ? LMVN_AXIS_REPEATS : way < 0 ? LMVN_AXIS_FALLS : LMVN_AXIS_RISES;
      }
      if (direction == 0) direction = way;
    }
    if (!s.Reserve(with_x)) return LMVN_IMPORT_NO_MEMORY;
    if (with_x) s.x[s.count] = x;
    s.y[s.count] = y;
    ++s.count;
  }

  // Without a single sample the file does not match, even when the data then failed to read.
  if (s.count == 0) return mismatch(LMVN_FAULT_NO_DATA);
  if (std::ferror(file)) return LMVN_IMPORT_IO_ERROR;

  s.Shrink(with_x);
  lmvn_free(out, 1);
  out->time_stamp = FileTime(file);
  out->comment = s.comment;
  out->x_type = format->x_type;
  if (with_x) {
    out->x_mode = LMVN_XMODE_TABLE;
    out->x_scale.x = s.x;
  } else {
    out->x_mode = LMVN_XMODE_LINEAR;
    out->x_scale.c.a = A;
    out->x_scale.c.b = B;
  }
  out->n_samples = s.count;
  out->y = s.y;
  s.x = s.y = nullptr;
  s.comment = nullptr;
  return s.count;
}
