#pragma once
// The spectrum record and its functions.
//
// Every spectrum in Morva lives in an `lmvn_data` record: the engine's five source spectra, each
// acquisition channel's current spectrum, the result of a text import and the records stored in
// project files. The functions below are plain functions on caller-owned records. They keep no state,
// take a null record as a failure (result 0, nothing touched) and report failure only through their
// result, never by exception.
//
// Memory: `comment`, `y` and (table axis) `x_scale.x` belong to the record and are allocated with
// std::malloc and released with std::free. Code that hands a buffer to a record (the acquisition
// path, the binary record reader) must allocate it the same way. `name` is never owned.
//
// Domains: 0 frequency in hertz, 1 wavelength in metres. Where a function takes a domain other than
// the record's `x_type`, x values are converted by x' = 299792458 / x.

#include <cstdint>
#include <cstdio>
#include <ctime>

// ---------------------------------------------------------------------------------------------
// Constants

// Size of the record's fixed part in the binary spectrum record; a record is valid only with a
// `struct_size` of at least this.
inline constexpr std::int32_t LMVN_DATA_SIZE = 56;

// The default name of a record; `lmvn_init` points `name` at this one shared constant.
inline constexpr char LMVN_NONAME[] = "Noname";

// Speed of light in m/s.
inline constexpr double LMVN_SPEED_OF_LIGHT = 299792458.0;

// Values of `x_type` and of every domain argument.
inline constexpr int LMVN_DOMAIN_FREQUENCY = 0;   // hertz
inline constexpr int LMVN_DOMAIN_WAVELENGTH = 1;  // metres

// Values of `x_mode`.
inline constexpr int LMVN_XMODE_LINEAR = 0;  // x(i) = c.a * i + c.b
inline constexpr int LMVN_XMODE_TABLE = 1;   // x(i) = x_scale.x[i]

// Display units, stored in profiles as these numbers.
inline constexpr int LMVN_UNIT_THZ = 0;
inline constexpr int LMVN_UNIT_CM1 = 1;
inline constexpr int LMVN_UNIT_NM = 2;
inline constexpr int LMVN_UNIT_MICROMETRE = 3;
inline constexpr int LMVN_UNIT_PIXELS = 4;  // has a name, but no conversion

// A display value of a unit 0 ... 3 times LMVN_UNIT_SCALE[unit] is a value in the record's own
// units: hertz for THz and cm-1, metres for nm and micrometres. LMVN_UNIT_INVERSE_SCALE holds the
// reverse factors, each the double nearest the exact reciprocal of the unit's decimal factor (not
// 1.0 / scale, which is 999999999.9999999 for nm), so scaling a whole axis is one multiply per
// sample. A wavelength shown in a frequency unit, or the reverse, goes through
// LMVN_SPEED_OF_LIGHT first.
inline constexpr double LMVN_UNIT_SCALE[4] = {1e12, 2.99792458e10, 1e-9, 1e-6};
inline constexpr double LMVN_UNIT_INVERSE_SCALE[4] = {1e-12, 3.33564095198152e-11, 1e9, 1e6};

// Interpolation methods of `lmvn_interpolate` and `lmvn_resample`.
inline constexpr int LMVN_INTERP_LINEAR = 0;
inline constexpr int LMVN_INTERP_CUBIC = 1;

// Results of `lmvn_import_ascii` other than a sample count (> 0).
inline constexpr int LMVN_IMPORT_IO_ERROR = 0;
inline constexpr int LMVN_IMPORT_BAD_ARGS = -1;
inline constexpr int LMVN_IMPORT_NO_MEMORY = -2;
inline constexpr int LMVN_IMPORT_MISMATCH = -3;

// What made a data row of a text file unusable, with `lmvn_import_ascii`'s result
// LMVN_IMPORT_MISMATCH: a number that converts but cannot be a spectrum's.
inline constexpr int LMVN_FAULT_NONE = 0;
inline constexpr int LMVN_FAULT_X_NOT_FINITE = 1;    // the axis value is infinite or not a number
inline constexpr int LMVN_FAULT_X_NOT_POSITIVE = 2;  // a wavelength or frequency of 0 or less
inline constexpr int LMVN_FAULT_Y_NOT_FINITE = 3;    // the intensity is infinite or not a number
// And what made a whole file unusable:
inline constexpr int LMVN_FAULT_NO_DATA = 4;   // no sample: no row from the first data row on reads as one
inline constexpr int LMVN_FAULT_NOT_TEXT = 5;  // no sample, and the file holds bytes no text holds
// A finite number beyond what the reconstruction's arithmetic takes (see LMVN_IMPORT_AXIS_MIN):
inline constexpr int LMVN_FAULT_X_OUT_OF_RANGE = 6;  // the axis value, in hertz or metres
inline constexpr int LMVN_FAULT_Y_OUT_OF_RANGE = 7;  // the intensity
// A number written with a decimal comma in a column that is read (see lmvn_import_fault):
inline constexpr int LMVN_FAULT_DECIMAL_COMMA = 8;

// What a spectrum read from text may hold. The reconstruction squares intensities, sums them over
// every sample and turns wavelengths into frequencies and back (299792458 / x): values of these
// sizes keep every such result finite, while a value such as 1e308 overflows at its first square
// or sum. No spectrum of light comes anywhere near them.
inline constexpr double LMVN_IMPORT_AXIS_MIN = 1e-100;  // hertz or metres, inclusive
inline constexpr double LMVN_IMPORT_AXIS_MAX = 1e100;
inline constexpr double LMVN_IMPORT_Y_MAX = 1e100;  // the size of an intensity, inclusive

// The row (counted from 1, as the format counts rows; 0 for a whole file) and the reason of such
// a refusal, and for LMVN_FAULT_DECIMAL_COMMA the column. Besides, where the data ended before the
// file did: the data end at the first row that is no sample, so when rows after it would read as
// samples, `end_row` is that row and `rows_after` counts them (both 0 otherwise), whether the
// import succeeded or not.
//
// And where the rows of the data disagree with each other, so that the file is most likely not
// laid out as its format says: `columns_row` is the first data row whose number of columns (the
// tokens between the delimiters) differs from the first data row's `columns`, and `columns_there`
// its own number; `axis_row` is the first data row whose x (from an x column) is that of the row
// before it, or goes the other way than the rows before it went, as `axis_fault` tells. An axis
// that falls from the first row to the last is sound: such a file is only put in order.
// `columns_row` and `axis_row` are 0 when the rows agree; all of these look at the rows read as
// samples only.
//
// A number with a decimal comma (digits, a comma and digits, an exponent may follow) does not read
// as written: the comma parts it into two columns, or ends it where the comma is no delimiter. A
// row of the data (a row read as a sample, or the row the data end at) that writes one in a
// column up to the last one the format reads refuses the file with LMVN_FAULT_DECIMAL_COMMA; so
// does a row of A or B that is such a number. Columns are counted as the row's writer meant
// them, parted by the delimiters other than the comma; a row that only commas part ("800,1200")
// holds two numbers and no decimal comma, and a row whose columns before the comma are not all
// numbers is no row of data.
struct lmvn_import_fault {
  int row = 0;
  int reason = LMVN_FAULT_NONE;
  int end_row = 0;
  int rows_after = 0;
  int columns_row = 0;
  int columns = 0;
  int columns_there = 0;
  int axis_row = 0;
  int axis_fault = 0;  // LMVN_AXIS_REPEATS, LMVN_AXIS_FALLS or LMVN_AXIS_RISES
  int column = 0;      // of a refusal for LMVN_FAULT_DECIMAL_COMMA, counted from 1
};

inline constexpr int LMVN_AXIS_REPEATS = 1;  // x is the same as in the row before
inline constexpr int LMVN_AXIS_FALLS = 2;    // x falls where it rose in the rows before
inline constexpr int LMVN_AXIS_RISES = 3;    // x rises where it fell in the rows before

// Column delimiters used when a format's `delimiters` is null: blank, tab, comma, semicolon, colon.
inline constexpr char LMVN_DEFAULT_DELIMITERS[] = " \t,;:";

// Longest line the text import reads at once; a longer line is cut and the rest read as the next row.
inline constexpr int LMVN_MAX_LINE = 2047;

// The profile form of the default import format (the fields of `lmvn_ascii_import_format` in
// order, written "%d %d %d %d %d %d %d %g %g %g"): wavelength axis, x in column 2 in nanometres,
// y in column 3, comment in row 1, data from row 4.
inline constexpr char LMVN_DEFAULT_IMPORT_FORMAT[] = "1 2 3 1 0 0 4 0 0 1e-09";

// ---------------------------------------------------------------------------------------------
// The spectrum record

struct lmvn_linear_scale {
  double a;  // step
  double b;  // x of sample 0
};

union lmvn_x_scale {
  lmvn_linear_scale c;  // x_mode 0 (linear)
  double* x;            // x_mode 1 (table): n_samples values, owned
};

struct lmvn_data {
  std::int32_t struct_size;  // LMVN_DATA_SIZE
  std::int32_t reserved;     // 1 after lmvn_init; copied and stored, never tested
  const char* name;          // display name, not owned; LMVN_NONAME by default
  char* comment;             // owned, NUL-terminated UTF-8, may be null
  std::time_t time_stamp;    // seconds since 1970; the binary record stores it in 32 bits
  std::int32_t x_type;       // LMVN_DOMAIN_FREQUENCY or LMVN_DOMAIN_WAVELENGTH
  std::int32_t x_mode;       // LMVN_XMODE_LINEAR or LMVN_XMODE_TABLE
  std::int32_t n_samples;
  double* y;                 // n_samples values, owned
  lmvn_x_scale x_scale;
};

// Life cycle. Each takes the first of `count` consecutive records; a null pointer or count <= 0
// does nothing.
//
// lmvn_init: struct_size 56, reserved 1, name LMVN_NONAME, no comment, time stamp now, frequency,
// linear axis with c.a = 1 and c.b = 0, no samples.
void lmvn_init(lmvn_data* records, int count);
// lmvn_free: releases comment, y and a table's x, sets n_samples to 0. Name, domain, mode, time stamp
// and a linear axis's c.a and c.b stay.
void lmvn_free(lmvn_data* records, int count);

// Deep copy (the name pointer is shared). Allocates everything first; on failure returns 0 and
// leaves dst exactly as it was. 1 on success.
int lmvn_copy(lmvn_data* dst, const lmvn_data* src);
// Hands src's comment and arrays to dst (dst's own contents are released first); src keeps its
// name, domain and mode but no comment and no samples. 1 on success, 0 for a null argument.
int lmvn_move(lmvn_data* dst, lmvn_data* src);

// Queries.
int lmvn_isvalid(const lmvn_data* record);     // 1 when the record is well formed (possibly empty)
int lmvn_hasdata(const lmvn_data* record);     // 1 when valid and n_samples != 0
// 0 no data or mixed; 1 one sample, or all x ascending; -1 all descending (equal neighbours count
// as descending).
int lmvn_direction(const lmvn_data* record);
// 1 when the record has data, ascends, and (table) no two neighbouring x are nearly equal. This is
// the test a spectrum must pass before the engine accepts it.
int lmvn_isascending(const lmvn_data* record);
// 1 when a and b agree to double precision: |2(a - b)/(a + b)| < 5e-16, or a == b.
int lmvn_nearly_equal(double a, double b);

// x of sample i in the record's own domain; no checks.
double lmvn_x_raw(const lmvn_data* record, int i);
// x of sample i in `domain`; 0 when the record has no data or i is out of range.
double lmvn_getx(const lmvn_data* record, int domain, int i);
// y of sample i with i clamped into range; 0 when the record has no data.
double lmvn_gety(const lmvn_data* record, int i);

// Unit conversions in place. A value below 1e-100 or a unit outside 0 ... 3 is refused and left
// unchanged (result 0); otherwise the converted value is stored and the result says whether it lies
// within the representable bounds.
int lmvn_hz_to_units(double* value, int unit);
int lmvn_units_to_hz(double* value, int unit);
int lmvn_m_to_units(double* value, int unit);
int lmvn_units_to_m(double* value, int unit);

// "THz", "cm-1", "nm", "µ" (micrometres, shown as the micro sign alone), "pixels"; "?" otherwise.
const char* lmvn_unit_name(int unit);
// "Frequency" (units 0, 1), "Wavelength" (2, 3), "Raw" (4); "?" otherwise.
const char* lmvn_domain_name(int unit);

// ---------------------------------------------------------------------------------------------
// Processing

// Called by lmvn_resample for each grid point; return 0 to stop the walk.
typedef int (*lmvn_point_callback)(int index, double x, double y, void* context);

// Four points of a cubic interpolation window and their Newton divided differences.
struct lmvn_cubic {
  double x0, x1, x2, x3;
  double y0, y1, y2, y3;
  double d01, d12, d23;
  double d012, d123;
  double d0123;
};

// One (x, y) sample, the element that lmvn_sort orders.
struct lmvn_xy_pair {
  double x;
  double y;
};

// Comparators of lmvn_xy_pair by x for qsort: 1, -1 or 0 by the sign of the x difference.
int lmvn_cmp_ascending(const void* a, const void* b);
int lmvn_cmp_descending(const void* a, const void* b);

// Swaps element i with element n-1-i for i < n/2.
void lmvn_reverse_array(double* values, int n);
// Reverses the samples of a record with data; a linear axis gets the mirrored c.a and c.b.
void lmvn_reverse(lmvn_data* record);
// dir +1 ascending, -1 descending. Monotonic records are reversed when needed; other tables are
// sorted by x. 0 for dir 0, a record without data, or a failed allocation (record unchanged).
int lmvn_sort(lmvn_data* record, int dir);
// Table axis: a run of samples whose x are nearly equal to the x of the sample before the run is
// merged into that sample with the mean y; n_samples shrinks, the arrays keep their size.
void lmvn_merge_duplicates(lmvn_data* record);

// x of the first and last sample in `domain`, ordered lo <= hi. Either output may be null, not both.
int lmvn_xrange(const lmvn_data* record, int domain, double* lo, double* hi);
// side != 0: the sample with the smallest x >= x; side 0: the sample with the largest x <= x.
// -2 for a bad domain, a record without data, or x outside the record's range.
int lmvn_index_of(const lmvn_data* record, int domain, int side, double x);
// The pair of samples (*i, *j) around x (record's own domain) for a record ascending (dir > 0) or
// descending (dir <= 0); -1 in both when there is none. A linear axis's bracket is kept within
// 0 ... n-2.
void lmvn_bracket(const lmvn_data* record, double x, int dir, int* i, int* j);

// y at x (given in `domain`) by method 0 linear or 1 cubic; the end values outside the range;
// 0 without data or for another method.
double lmvn_interpolate(const lmvn_data* record, int domain, double x, int method);

// Walks x_k = x0 + k*step (k = 0 ... count-1, in `domain`), interpolates y at each point and calls
// fn(k, x_k, y, context). 0 (and no call) for bad arguments; 1 after the walk, also when fn stopped
// it; 0 when the method is neither 0 nor 1. The record must ascend in its own domain.
int lmvn_resample(const lmvn_data* record, int domain, double x0, double step, int count, int method,
                  lmvn_point_callback fn, void* context);

// Searches: 1 on success, 0 on failure; all fail for a record without data.
//
// imin: first index of the smallest y in [start, end]; imax: middle of the first run of the largest
// y. start and end are clamped into range.
int lmvn_minmax_index(const lmvn_data* record, int start, int end, int* imin, int* imax);
// first / last index in [start, end] with y >= level.
int lmvn_level_span(const lmvn_data* record, double level, int start, int end, int* first, int* last);
// x (in `domain`) where the curve crosses `level` left and right of its span inside [xa, xb],
// interpolated between the span's end sample and its outer neighbour; the record's end sample where
// the span reaches it, and the span's end sample where the neighbour is above the level too.
int lmvn_level_edges(const lmvn_data* record, double level, int domain, double xa, double xb, double* lo,
                     double* hi);
// Centre of gravity sum(y*x)/sum(y), x in `domain`, over the samples that cover [xa, xb].
int lmvn_centroid(const lmvn_data* record, int domain, double xa, double xb, double* c);

// ---------------------------------------------------------------------------------------------
// Text import

struct lmvn_ascii_import_format {
  std::int32_t x_type;       // domain of the result
  std::int32_t x_column;     // column of x (from 1); <= 0: linear axis x(i) = A*i + B
  std::int32_t y_column;     // column of y (from 1)
  std::int32_t comment_row;  // row (from 1) that becomes the comment; 0 none
  std::int32_t a_row;        // row that holds A (linear axis); 0: A = a
  std::int32_t b_row;        // row that holds B (linear axis); 0: B = b
  std::int32_t data_row;     // first data row (from 1)
  double a;
  double b;
  double multiplier;         // applied to x, A and B, not to y
  const char* delimiters;    // null: LMVN_DEFAULT_DELIMITERS
};

// The default format, LMVN_DEFAULT_IMPORT_FORMAT as a record.
inline constexpr lmvn_ascii_import_format LMVN_DEFAULT_FORMAT = {1, 2, 3, 1, 0, 0, 4, 0.0, 0.0, 1e-9, nullptr};

// 1 when the format describes a readable layout, 0 otherwise (and for null). A null `delimiters`
// is replaced by LMVN_DEFAULT_DELIMITERS first.
int lmvn_import_format_isvalid(lmvn_ascii_import_format* format);
// Converts text by the rules of strtod in the "C" locale (whatever the process's locale is):
// leading blanks, optional sign, decimal point, exponent. 1 only when nothing but an optional line
// feed follows the number.
int lmvn_parse_number(const char* text, double* out);
// Splits the line at runs of delimiter characters, numbers the tokens from 1 and converts token
// x_column into *x and token y_column into *y (a column <= 0 is not wanted). 1 as soon as every
// wanted column was converted; 0 at the first token that is not a number or when the line ends
// first.
int lmvn_parse_columns(const char* line, const char* delimiters, int x_column, double* x, int y_column,
                       double* y);
// Reads one spectrum from a text file. Result: the number of samples (> 0), or one of
// LMVN_IMPORT_IO_ERROR, LMVN_IMPORT_BAD_ARGS, LMVN_IMPORT_NO_MEMORY, LMVN_IMPORT_MISMATCH. Windows
// line ends read like Unix ones. A failed import leaves `out` unchanged; `out`'s name never changes.
// A sample whose axis value is not finite, not positive or outside LMVN_IMPORT_AXIS_MIN ...
// LMVN_IMPORT_AXIS_MAX, or whose intensity is not finite or larger than LMVN_IMPORT_Y_MAX either
// way, refuses the whole file with LMVN_IMPORT_MISMATCH, and so does a number written with a
// decimal comma in a column that is read; `fault` (when given) then names its row and the reason
// (and the column of the comma). A file that holds bytes no text holds and fails for any other reason gets
// LMVN_FAULT_NOT_TEXT; a text file that ends before its first sample, or whose first data row is no
// sample, gets LMVN_FAULT_NO_DATA. `fault` also tells where the data ended when samples would
// follow (see lmvn_import_fault), and is cleared otherwise.
int lmvn_import_ascii(std::FILE* file, lmvn_ascii_import_format* format, lmvn_data* out,
                      lmvn_import_fault* fault = nullptr);
