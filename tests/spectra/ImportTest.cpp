#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Scaling.h"
#include "SpectrumTestUtil.h"

namespace {

// The text in an anonymous temporary file, positioned at its start.
class TextFile {
 public:
  explicit TextFile(const std::string& text) : f_(std::tmpfile()) {
    EXPECT_NE(f_, nullptr);
    std::fwrite(text.data(), 1, text.size(), f_);
    std::rewind(f_);
  }
  ~TextFile() { std::fclose(f_); }
  std::FILE* get() const { return f_; }

 private:
  std::FILE* f_;
};

int Import(const std::string& text, lmvn_ascii_import_format format, lmvn_data* out) {
  TextFile file(text);
  return lmvn_import_ascii(file.get(), &format, out);
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

lmvn_ascii_import_format LinearFormat() {
  // x from A and B in rows 2 and 3 (nanometres), y in column 1 from row 4, comment in row 1.
  return {1, 0, 1, 1, 2, 3, 4, 0.0, 0.0, 1e-9, nullptr};
}

// ---------------------------------------------------------------------------------------------
// Format

TEST(SpectrumImportFormat, Validity) {
  struct Case {
    const char* what;
    lmvn_ascii_import_format f;
    int valid;
  };
  const Case cases[] = {
      {"default", LMVN_DEFAULT_FORMAT, 1},
      {"linear with rows", LinearFormat(), 1},
      {"frequency", {0, 1, 2, 0, 0, 0, 1, 0, 0, 1e12, nullptr}, 1},
      {"data row 0", {1, 2, 3, 0, 0, 0, 0, 0, 0, 1, nullptr}, 0},
      {"y column 0", {1, 2, 0, 0, 0, 0, 1, 0, 0, 1, nullptr}, 0},
      {"multiplier 0", {1, 2, 3, 0, 0, 0, 1, 0, 0, 0, nullptr}, 0},
      {"domain 2", {2, 2, 3, 0, 0, 0, 1, 0, 0, 1, nullptr}, 0},
      {"comment in data", {1, 2, 3, 4, 0, 0, 4, 0, 0, 1, nullptr}, 0},
      {"negative comment row", {1, 2, 3, -1, 0, 0, 4, 0, 0, 1, nullptr}, 0},
      {"x column ignores scale rows", {1, 2, 3, 1, 9, 9, 4, 0, 0, 1, nullptr}, 1},
      {"linear, constants", {1, 0, 1, 0, 0, 0, 1, 2.0, 5.0, 1, nullptr}, 1},
      {"linear, A undefined", {1, 0, 1, 0, 0, 0, 1, 0.0, 5.0, 1, nullptr}, 0},
      {"linear, A row in data", {1, 0, 1, 0, 4, 0, 4, 0, 0, 1, nullptr}, 0},
      {"linear, B row in data", {1, 0, 1, 0, 1, 5, 4, 0, 0, 1, nullptr}, 0},
      {"linear, A row is comment", {1, 0, 1, 1, 1, 0, 4, 0, 0, 1, nullptr}, 0},
      {"linear, B row is comment", {1, 0, 1, 2, 1, 2, 4, 0, 0, 1, nullptr}, 0},
      {"linear, B row is A row", {1, 0, 1, 0, 2, 2, 4, 0, 0, 1, nullptr}, 0},
      {"linear, B row only", {1, -1, 1, 0, 0, 2, 4, 3.0, 0, 1, nullptr}, 1},
      {"linear, negative A row", {1, 0, 1, 0, -1, 0, 4, 3.0, 0, 1, nullptr}, 0},
  };
  for (const auto& c : cases) {
    lmvn_ascii_import_format f = c.f;
    EXPECT_EQ(lmvn_import_format_isvalid(&f), c.valid) << c.what;
    EXPECT_STREQ(f.delimiters, " \t,;:") << c.what;  // a missing delimiter set gets the default
  }
  lmvn_ascii_import_format custom = LMVN_DEFAULT_FORMAT;
  custom.delimiters = "|";
  EXPECT_EQ(lmvn_import_format_isvalid(&custom), 1);
  EXPECT_STREQ(custom.delimiters, "|");
  EXPECT_EQ(lmvn_import_format_isvalid(nullptr), 0);
}

TEST(SpectrumImportFormat, DefaultFormatMatchesItsProfileText) {
  lmvn_ascii_import_format f{};
  ASSERT_EQ(std::sscanf(LMVN_DEFAULT_IMPORT_FORMAT, "%d %d %d %d %d %d %d %lf %lf %lf", &f.x_type, &f.x_column,
                        &f.y_column, &f.comment_row, &f.a_row, &f.b_row, &f.data_row, &f.a, &f.b, &f.multiplier),
            10);
  const lmvn_ascii_import_format& d = LMVN_DEFAULT_FORMAT;
  EXPECT_EQ(std::vector<int>({f.x_type, f.x_column, f.y_column, f.comment_row, f.a_row, f.b_row, f.data_row}),
            std::vector<int>({d.x_type, d.x_column, d.y_column, d.comment_row, d.a_row, d.b_row, d.data_row}));
  EXPECT_EQ(f.a, d.a);
  EXPECT_EQ(f.b, d.b);
  EXPECT_EQ(f.multiplier, d.multiplier);
}

// ---------------------------------------------------------------------------------------------
// Numbers and columns

struct NumberCase {
  const char* text;
  int ok;
  double value;
};

const NumberCase kNumbers[] = {
    {"1.5", 1, 1.5},     {"  -2e3", 1, -2000},   {"+7", 1, 7},        {"800.5\n", 1, 800.5},
    {".5", 1, 0.5},      {"1E-9", 1, 1e-9},      {"1.5 ", 0, 0},      {"1.5\n\n", 0, 0},
    {"1,5", 0, 0},       {"abc", 0, 0},          {"", 0, 0},          {"\n", 0, 0},
    {"12abc", 0, 0},     {"1.5\r", 0, 0},
};

void CheckNumbers() {
  for (const auto& c : kNumbers) {
    double v = -77;
    EXPECT_EQ(lmvn_parse_number(c.text, &v), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.ok ? c.value : -77) << '"' << c.text << '"';
  }
}

TEST(SpectrumImportParse, Numbers) {
  CheckNumbers();
  double v;
  EXPECT_EQ(lmvn_parse_number(nullptr, &v), 0);
  EXPECT_EQ(lmvn_parse_number("1", nullptr), 0);
}

// Restores the "C" locale however the test ends.
class SpectrumImportGermanLocale : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 not generated"; }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(SpectrumImportGermanLocale, NumbersParseAsInTheCLocale) {
  ASSERT_EQ(std::localeconv()->decimal_point[0], ',');  // the locale really uses a comma
  CheckNumbers();
  Spectrum s;
  ASSERT_EQ(Import("c\nh\nh\n2 800.5 1200\n", LMVN_DEFAULT_FORMAT, s.get()), 1);
  EXPECT_DOUBLE_EQ(s->x_scale.x[0], 8.005e-7);
  EXPECT_EQ(s->y[0], 1200);
}

TEST(SpectrumImportParse, Columns) {
  struct Case {
    const char* line;
    const char* delimiters;
    int xc, yc, ok;
    double x, y;
  };
  const Case cases[] = {
      {"1.5e2, 3", nullptr, 1, 2, 1, 150, 3},
      {"2 800.5 1200\n", nullptr, 2, 3, 1, 800.5, 1200},
      {"\t1;;2::3,4 ", nullptr, 4, 2, 1, 4, 2},
      {"1 2 3", nullptr, 0, 3, 1, -1, 3},           // x not wanted
      {"1 2", nullptr, 2, 0, 1, 2, -1},             // y not wanted
      {"abc 2 3", nullptr, 2, 3, 0, -1, -1},        // every token before the last wanted one converts
      {"1 2 abc", nullptr, 1, 2, 1, 1, 2},          // tokens after the last wanted one are not read
      {"1 abc 3", nullptr, 1, 3, 0, 1, -1},         // x is taken before the line fails
      {"1 2", nullptr, 1, 3, 0, 1, -1},             // the line ends first
      {"1 x 3", nullptr, 1, 2, 0, 1, -1},           // a wanted column is no number
      {"1 2 3", nullptr, 2, 2, 0, 2, -1},           // the same column twice: x takes it, y is missing
      {"", nullptr, 1, 2, 0, -1, -1},
      {"1|2.5|3", "|", 3, 2, 1, 3, 2.5},
      {"1 2|3", "|", 1, 2, 0, -1, -1},              // "1 2" is one token here
      {"1,5 2,5", " ", 1, 2, 0, -1, -1},            // no decimal commas
      {"1 2\r\n", nullptr, 1, 2, 0, 1, -1},         // the caller strips carriage returns
      {"7 8", nullptr, 0, 0, 1, -1, -1},            // nothing wanted
  };
  for (const auto& c : cases) {
    double x = -1, y = -1;
    EXPECT_EQ(lmvn_parse_columns(c.line, c.delimiters, c.xc, &x, c.yc, &y), c.ok) << '"' << c.line << '"';
    EXPECT_EQ(x, c.x) << '"' << c.line << '"';
    EXPECT_EQ(y, c.y) << '"' << c.line << '"';
  }
  EXPECT_EQ(lmvn_parse_columns(nullptr, nullptr, 1, nullptr, 2, nullptr), 0);
  const std::string long_token = "1." + std::string(300, '0') + "1 2";
  double x = 0;
  ASSERT_EQ(lmvn_parse_columns(long_token.c_str(), nullptr, 1, &x, 2, nullptr), 1);
  EXPECT_EQ(x, 1.0);
}

// ---------------------------------------------------------------------------------------------
// Import

const char kDefaultFile[] =
    "Ti:sapphire oscillator\n"
    "pixel wavelength counts\n"
    "---\n"
    "2 800.5 1200\n"
    "3 801.0 1300.25\n"
    "4\t801.5\t-5\n";

TEST(SpectrumImport, DefaultFormat) {
  Spectrum s;
  s->name = "Main";
  ASSERT_EQ(Import(kDefaultFile, LMVN_DEFAULT_FORMAT, s.get()), 3);
  EXPECT_STREQ(s->name, "Main");
  EXPECT_STREQ(s->comment, "Ti:sapphire oscillator");
  EXPECT_EQ(s->x_type, LMVN_DOMAIN_WAVELENGTH);
  EXPECT_EQ(s->x_mode, LMVN_XMODE_TABLE);
  EXPECT_EQ(s->n_samples, 3);
  EXPECT_DOUBLE_EQ(s->x_scale.x[0], 8.005e-7);
  EXPECT_DOUBLE_EQ(s->x_scale.x[2], 8.015e-7);
  EXPECT_EQ(Ys(s.get()), (std::vector<double>{1200, 1300.25, -5}));
  EXPECT_EQ(lmvn_isascending(s.get()), 1);
}

TEST(SpectrumImport, WindowsLineEndsReadLikeUnixOnes) {
  const std::string texts[] = {
      kDefaultFile,
      "c\nh\nh\n1 2 3\n2 4 6",  // no line end after the last line
  };
  for (const std::string& unix_text : texts) {
    for (const std::string& other : {WithCrLf(unix_text), WithCrLf(unix_text) + "\r"}) {
      Spectrum a, b;
      const int na = Import(unix_text, LMVN_DEFAULT_FORMAT, a.get());
      ASSERT_GT(na, 0);
      ASSERT_EQ(Import(other, LMVN_DEFAULT_FORMAT, b.get()), na);
      EXPECT_STREQ(a->comment, b->comment);
      EXPECT_EQ(Xs(a.get()), Xs(b.get()));
      EXPECT_EQ(Ys(a.get()), Ys(b.get()));
    }
  }
  // Scale rows too.
  Spectrum s;
  ASSERT_EQ(Import("comment\r\n0.5\r\n700\r\n1\r\n2\r\n", LinearFormat(), s.get()), 2);
  EXPECT_STREQ(s->comment, "comment");
  EXPECT_DOUBLE_EQ(s->x_scale.c.a, 0.5e-9);
  EXPECT_DOUBLE_EQ(s->x_scale.c.b, 700e-9);
}

// The data end at the first row that is no sample; the rows after it that would read as samples
// are counted, so that the caller can tell a spectrum cut short from a whole one.
TEST(SpectrumImport, DataEndAtTheFirstLineThatIsNoSample) {
  const struct {
    const char* data;
    int count;
    int end_row;     // rows counted from the comment row, the data from row 4
    int rows_after;
  } cases[] = {
      {"2 800 1\n3 801 2\n\n4 802 3\n", 2, 6, 1},
      {"2 800 1\n3 801 2\nend of data\n4 802 3\n", 2, 6, 1},
      {"2 800 1\n3 801\n4 802 3\n", 1, 5, 1},
      {"2 800 1\n499 abc 0.5\n4 802 3\n5 803 4\n", 1, 5, 2},
      // Between the rows that would read, other rows are not counted.
      {"2 800 1\n\nfooter\n4 802 3\n\n5 803 4\nend\n", 1, 5, 2},
      // What follows the data but is no sample is no loss.
      {"2 800 1\n3 801 2\n   \n", 2, 0, 0},
      {"2 800 1\n3 801 2\n\n\nend of data\n", 2, 0, 0},
      {"2 800 1\n3 801 2\n", 2, 0, 0},
  };
  for (const auto& c : cases) {
    Spectrum s;
    TextFile file(std::string("c\nh\nh\n") + c.data);
    lmvn_ascii_import_format format = LMVN_DEFAULT_FORMAT;
    lmvn_import_fault fault;
    EXPECT_EQ(lmvn_import_ascii(file.get(), &format, s.get(), &fault), c.count) << c.data;
    EXPECT_EQ(fault.end_row, c.end_row) << c.data;
    EXPECT_EQ(fault.rows_after, c.rows_after) << c.data;
    EXPECT_EQ(fault.reason, LMVN_FAULT_NONE) << c.data;
  }
}

// A long spectrum with one stray row in the middle (a letter for a number, or a column missing):
// the samples before it are the spectrum, and the 1551 rows after it are counted.
TEST(SpectrumImport, AStrayRowInALongFileCutsItAndIsFound) {
  for (const char* stray : {"499 abc 0.5", "499 780.6", "499\t780.6;"}) {
    std::string text = "c\nh\nh\n";
    for (int i = 0; i < 2048; ++i) {
      text += i == 496 ? std::string(stray) : std::to_string(i) + " " + std::to_string(760 + 0.04 * i) + " 1";
      text += "\n";
    }
    Spectrum s;
    TextFile file(text);
    lmvn_ascii_import_format format = LMVN_DEFAULT_FORMAT;
    lmvn_import_fault fault;
    ASSERT_EQ(lmvn_import_ascii(file.get(), &format, s.get(), &fault), 496) << stray;
    EXPECT_EQ(fault.end_row, 500) << stray;
    EXPECT_EQ(fault.rows_after, 1551) << stray;
    EXPECT_DOUBLE_EQ(s->x_scale.x[495], (760 + 0.04 * 495) * 1e-9) << stray;
  }
}

// Rows that change their number of columns, and an axis column that repeats a value or turns
// back, read as the format says but are found. An axis that falls all along, or a linear one, is
// no fault.
TEST(SpectrumImport, RowsThatDisagreeWithTheRowsBeforeThemAreFound) {
  const lmvn_ascii_import_format linear = {1, 0, 2, 0, 0, 0, 1, 0.5, 700.0, 1e-9, nullptr};
  const struct {
    const char* what;
    lmvn_ascii_import_format format;
    const char* text;
    int count;
    int columns, columns_row, columns_there;
    int axis_row, axis_fault;
  } cases[] = {
      {"rising", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 1\n2 801 2\n3 802 3\n", 3, 3, 0, 0, 0, 0},
      {"falling all along", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 802 1\n2 801 2\n3 800 3\n", 3, 3, 0, 0, 0, 0},
      {"blanks, tabs and line ends around the columns", LMVN_DEFAULT_FORMAT,
       "c\nh\nh\n1 800 1 \n\t2\t801\t2\r\n3  802  3", 3, 3, 0, 0, 0, 0},
      {"one row", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 1\n", 1, 3, 0, 0, 0, 0},
      {"a fourth column from row 6 on", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 1\n2 801 2\n3 802 3 x\n4 803 4 x\n", 4,
       3, 6, 4, 0, 0},
      {"a repeated x", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 1\n2 801 2\n3 801 3\n4 802 4\n", 4, 3, 0, 0, 6,
       LMVN_AXIS_REPEATS},
      {"repeated from the start", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 1\n2 800 2\n3 801 3\n", 3, 3, 0, 0, 5,
       LMVN_AXIS_REPEATS},
      {"falling after rising", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 1\n2 801 2\n3 799 3\n", 3, 3, 0, 0, 6,
       LMVN_AXIS_FALLS},
      {"rising after falling", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 802 1\n2 801 2\n3 803 3\n", 3, 3, 0, 0, 6,
       LMVN_AXIS_RISES},
      // Only the first of each is told.
      {"first faults only", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 1\n2 800 1 x\n3 799 1\n4 799 1 x y\n", 4, 3, 5, 4,
       5, LMVN_AXIS_REPEATS},
      // A linear axis cannot repeat; its rows still count their columns.
      {"linear axis", linear, "1 10\n2 20\n3 30 40\n", 3, 2, 3, 3, 0, 0},
  };
  for (const auto& c : cases) {
    Spectrum s;
    TextFile file(c.text);
    lmvn_ascii_import_format format = c.format;
    lmvn_import_fault fault;
    ASSERT_EQ(lmvn_import_ascii(file.get(), &format, s.get(), &fault), c.count) << c.what;
    EXPECT_EQ(fault.reason, LMVN_FAULT_NONE) << c.what;
    EXPECT_EQ(fault.columns, c.columns) << c.what;
    EXPECT_EQ(fault.columns_row, c.columns_row) << c.what;
    EXPECT_EQ(fault.columns_there, c.columns_there) << c.what;
    EXPECT_EQ(fault.axis_row, c.axis_row) << c.what;
    EXPECT_EQ(fault.axis_fault, c.axis_fault) << c.what;
  }

  // A later import that finds nothing clears what an earlier one found.
  Spectrum s;
  lmvn_import_fault fault{0, 0, 0, 0, 6, 3, 4, 6, LMVN_AXIS_FALLS};
  TextFile file("c\nh\nh\n1 800 1\n2 801 2\n");
  lmvn_ascii_import_format format = LMVN_DEFAULT_FORMAT;
  ASSERT_EQ(lmvn_import_ascii(file.get(), &format, s.get(), &fault), 2);
  EXPECT_EQ(fault.columns_row, 0);
  EXPECT_EQ(fault.axis_row, 0);
  EXPECT_EQ(fault.axis_fault, 0);
}

// A number written with a decimal comma in a column that is read refuses the file, naming its row
// and column: the comma parts the number into two columns (moving the columns after it), or ends
// it where the comma is no delimiter, so the spectrum would not be what the file says. Commas
// that part columns are no decimal commas; nor is anything in a column that is not read, in the
// header, after the data, or in a line of text.
TEST(SpectrumImport, NumbersWithADecimalCommaInAColumnReadRefuseTheFile) {
  const char* const blanks = " \t";
  // y alone in column 1, the axis typed in; and y in column 2 with the index in column 1.
  const lmvn_ascii_import_format y_only = {1, 0, 1, 0, 0, 0, 1, 0.5, 700.0, 1e-9, blanks};
  const lmvn_ascii_import_format y_second = {1, 0, 2, 0, 0, 0, 1, 0.5, 700.0, 1e-9, nullptr};
  const struct {
    const char* what;
    lmvn_ascii_import_format format;
    const char* text;
    int result;  // the sample count, or LMVN_IMPORT_MISMATCH
    int row, column;
  } cases[] = {
      // The intensities of the example written with commas, the wavelengths with points.
      {"intensity column", LMVN_DEFAULT_FORMAT, "c\nh\nh\n0\t760.095011876\t1,7763568394e-15\n", LMVN_IMPORT_MISMATCH,
       4, 3},
      {"intensity from a later row on", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1\t800.5\t1\n2\t801.5\t0,99972\n",
       LMVN_IMPORT_MISMATCH, 5, 3},
      {"every column, axis in whole units", LMVN_DEFAULT_FORMAT, "c\nh\nh\n0\t800,0\t0,125\n1\t801,0\t0,250\n",
       LMVN_IMPORT_MISMATCH, 4, 2},
      {"blanks between the columns", LMVN_DEFAULT_FORMAT, "c\nh\nh\n0 800,5 -3,25\n", LMVN_IMPORT_MISMATCH, 4, 2},
      {"semicolons between the columns", LMVN_DEFAULT_FORMAT, "c\nh\nh\n0;800,5;1,25\n", LMVN_IMPORT_MISMATCH, 4, 2},
      {"with an exponent", LMVN_DEFAULT_FORMAT, "c\nh\nh\n0 800 1,5E+3\n", LMVN_IMPORT_MISMATCH, 4, 3},
      // Before the columns read, the comma moves them.
      {"a column before the ones read", LMVN_DEFAULT_FORMAT, "c\nh\nh\n0,5\t800.5\t1.25\n", LMVN_IMPORT_MISMATCH, 4,
       1},
      {"the comma no delimiter", {1, 2, 3, 1, 0, 0, 4, 0.0, 0.0, 1e-9, blanks}, "c\nh\nh\n0\t800,5\t1\n",
       LMVN_IMPORT_MISMATCH, 4, 2},
      // Where the comma is no delimiter it ends the data at its row.
      {"the row the data end at", {1, 2, 3, 1, 0, 0, 4, 0.0, 0.0, 1e-9, blanks}, "c\nh\nh\n0\t800\t1\n1\t801,5\t2\n",
       LMVN_IMPORT_MISMATCH, 5, 2},
      {"one column", y_only, "0,5\n1,5\n", LMVN_IMPORT_MISMATCH, 1, 1},
      {"axis typed in, intensity in column 2", y_second, "1 10\n2 10,5\n", LMVN_IMPORT_MISMATCH, 2, 2},
      {"the row of A", LinearFormat(), "c\n0,5\n700\n10\n", LMVN_IMPORT_MISMATCH, 2, 1},
      {"the row of B", LinearFormat(), "c\n0.5\n700,5\n10\n", LMVN_IMPORT_MISMATCH, 3, 1},
      // None of these is a decimal comma in a column that is read.
      {"decimal points", LMVN_DEFAULT_FORMAT, "c\nh\nh\n0\t800.5\t1.25\n", 1, 0, 0},
      {"columns parted by commas", LMVN_DEFAULT_FORMAT, "c\nh\nh\n0,800.5,1.25\n", 1, 0, 0},
      {"whole numbers parted by commas", LMVN_DEFAULT_FORMAT, "c\nh\nh\n0,800,1\n1,801,2\n", 2, 0, 0},
      {"commas and blanks", LMVN_DEFAULT_FORMAT, "c\nh\nh\n0, 800, 1\n", 1, 0, 0},
      {"a column after the ones read", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 1 2,5\n", 1, 0, 0},
      {"a comma between words", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 1 a,b\n", 1, 0, 0},
      {"in the header", LMVN_DEFAULT_FORMAT, "c 0,5\n1,5 2,5\nh\n1 800 1\n", 1, 0, 0},
      {"after the data", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 1\n\n2,5 3,5\n", 1, 0, 0},
      {"a line of text ending the data", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 1\nintegration 1,5 s\n", 1, 0, 0},
      {"one column parted by commas", {1, 0, 1, 0, 0, 0, 1, 0.5, 700.0, 1e-9, nullptr}, "800,1200\n", 1, 0, 0},
  };
  for (const auto& c : cases) {
    Spectrum s;
    TextFile file(c.text);
    lmvn_ascii_import_format format = c.format;
    lmvn_import_fault fault{9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(lmvn_import_ascii(file.get(), &format, s.get(), &fault), c.result) << c.what;
    EXPECT_EQ(fault.row, c.row) << c.what;
    EXPECT_EQ(fault.column, c.column) << c.what;
    EXPECT_EQ(fault.reason, c.row ? LMVN_FAULT_DECIMAL_COMMA : LMVN_FAULT_NONE) << c.what;
    if (c.result < 0) {
      EXPECT_EQ(s->n_samples, 0) << c.what;
    }
  }
}

TEST(SpectrumImport, LinearAxisFromRowsAndConstants) {
  Spectrum s;
  ASSERT_EQ(Import("lamp\n0.5\n700\n10\n20\n30\n", LinearFormat(), s.get()), 3);
  EXPECT_EQ(s->x_mode, LMVN_XMODE_LINEAR);
  EXPECT_DOUBLE_EQ(s->x_scale.c.a, 0.5e-9);
  EXPECT_DOUBLE_EQ(s->x_scale.c.b, 700e-9);
  EXPECT_EQ(Ys(s.get()), (std::vector<double>{10, 20, 30}));

  // An A row reading 0 is no axis. (A B row reading 0 reads, but puts the first sample at a
  // wavelength of 0, which no spectrum has: see the refusals below.)
  EXPECT_EQ(Import("lamp\n0\n700\n10\n", LinearFormat(), s.get()), LMVN_IMPORT_MISMATCH);
  EXPECT_EQ(Import("lamp\n0.5 nm\n700\n10\n", LinearFormat(), s.get()), LMVN_IMPORT_MISMATCH);
  EXPECT_EQ(Import("lamp\n0.5\nstart\n10\n", LinearFormat(), s.get()), LMVN_IMPORT_MISMATCH);

  lmvn_ascii_import_format constants = {0, 0, 2, 0, 0, 0, 1, 2.0, 300.0, 1e12, ";"};
  ASSERT_EQ(Import("0;1\n1;2\n", constants, s.get()), 2);
  EXPECT_EQ(s->x_type, LMVN_DOMAIN_FREQUENCY);
  EXPECT_EQ(s->x_scale.c.a, 2e12);
  EXPECT_EQ(s->x_scale.c.b, 3e14);
  EXPECT_EQ(s->comment, nullptr);
}

// A file that gives no sample says why: it holds no data rows, or it is no text at all.
TEST(SpectrumImport, FilesThatDoNotMatch) {
  using namespace std::string_literals;
  const std::string utf16 = "c\0\n\0h\0\n\0h\0\n\0001\0 \08\0000\0 \0001\0\n\0"s;
  const struct {
    const char* what;
    std::string text;
    lmvn_ascii_import_format format;
    int reason;
    int end_row, rows_after;
  } cases[] = {
      {"empty", "", LMVN_DEFAULT_FORMAT, LMVN_FAULT_NO_DATA, 0, 0},
      {"only header", "c\nh\nh\n", LMVN_DEFAULT_FORMAT, LMVN_FAULT_NO_DATA, 0, 0},
      {"header cut short", "c\nh", LMVN_DEFAULT_FORMAT, LMVN_FAULT_NO_DATA, 0, 0},
      {"text with a tab and a form feed", "c\tx\nh\nh\n\f\n", LMVN_DEFAULT_FORMAT, LMVN_FAULT_NO_DATA, 0, 0},
      {"no sample in the first data line", "c\nh\nh\nx y z\n2 800 1\n", LMVN_DEFAULT_FORMAT, LMVN_FAULT_NO_DATA, 4, 1},
      {"binary, short", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, LMVN_DEFAULT_FORMAT, LMVN_FAULT_NOT_TEXT, 0, 0},
      {"binary, with line feeds", "\x7f" "ELF\2\1\1\n\0\0\n\3\0>\0\n\1\0\0\0\n"s, LMVN_DEFAULT_FORMAT,
       LMVN_FAULT_NOT_TEXT, 0, 0},
      {"text, then binary", "c\nh\nh\n\x01\x02\x03\n", LMVN_DEFAULT_FORMAT, LMVN_FAULT_NOT_TEXT, 0, 0},
      {"UTF-16 text", utf16, LMVN_DEFAULT_FORMAT, LMVN_FAULT_NOT_TEXT, 0, 0},
      {"binary scale row", "c\n\x01\x02\n700\n10\n"s, LinearFormat(), LMVN_FAULT_NOT_TEXT, 0, 0},
      // A text scale row that is no number is a layout that does not fit, not a file without data.
      {"text scale row", "c\nstep\n700\n10\n", LinearFormat(), LMVN_FAULT_NONE, 0, 0},
  };
  for (const auto& c : cases) {
    Spectrum s;
    TextFile file(c.text);
    lmvn_ascii_import_format format = c.format;
    lmvn_import_fault fault{9, LMVN_FAULT_X_NOT_FINITE, 9, 9};
    EXPECT_EQ(lmvn_import_ascii(file.get(), &format, s.get(), &fault), LMVN_IMPORT_MISMATCH) << c.what;
    EXPECT_EQ(fault.reason, c.reason) << c.what;
    EXPECT_EQ(fault.row, 0) << c.what;
    EXPECT_EQ(fault.end_row, c.end_row) << c.what;
    EXPECT_EQ(fault.rows_after, c.rows_after) << c.what;
  }
}

// Numbers that convert but that no spectrum can hold refuse the whole file, naming their row.
TEST(SpectrumImport, ValuesNoSpectrumCanHaveRefuseTheFileAtTheirRow) {
  // x in THz in column 1, y in column 2, data from row 1; and an axis typed in as 1 n - 2 (THz).
  const lmvn_ascii_import_format frequency_column = {0, 1, 2, 0, 0, 0, 1, 0.0, 0.0, 1e12, nullptr};
  const lmvn_ascii_import_format typed_axis = {0, 0, 1, 0, 0, 0, 2, 1.0, -2.0, 1e12, nullptr};
  const struct {
    const char* what;
    lmvn_ascii_import_format format;
    const char* text;
    int row;
    int reason;
  } cases[] = {
      {"negative wavelength", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 1\n2 -801 2\n", 5, LMVN_FAULT_X_NOT_POSITIVE},
      {"zero wavelength", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 0 1\n", 4, LMVN_FAULT_X_NOT_POSITIVE},
      {"wavelength that underflows to 0", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 1e-320 1\n", 4, LMVN_FAULT_X_NOT_POSITIVE},
      {"NaN wavelength", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 1\n2 nan 2\n", 5, LMVN_FAULT_X_NOT_FINITE},
      {"infinite wavelength", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 -inf 1\n", 4, LMVN_FAULT_X_NOT_FINITE},
      {"NaN intensity", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 1\n2 801 2\n3 802 NaN\n", 6, LMVN_FAULT_Y_NOT_FINITE},
      {"infinite intensity", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 inf\n", 4, LMVN_FAULT_Y_NOT_FINITE},
      {"intensity beyond double", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 -1e999\n", 4, LMVN_FAULT_Y_NOT_FINITE},
      {"negative frequency", frequency_column, "375 1\n-376 1\n", 2, LMVN_FAULT_X_NOT_POSITIVE},
      {"frequency that overflows", frequency_column, "375 1\n1e300 1\n", 2, LMVN_FAULT_X_NOT_FINITE},
      {"axis from rows starting at 0", LinearFormat(), "c\n0.5\n0\n10\n", 4, LMVN_FAULT_X_NOT_POSITIVE},
      {"axis from rows falling below 0", LinearFormat(), "c\n-400\n700\n10\n20\n30\n", 6, LMVN_FAULT_X_NOT_POSITIVE},
      {"infinite step row", LinearFormat(), "c\ninf\n700\n10\n", 2, LMVN_FAULT_X_NOT_FINITE},
      {"NaN start row", LinearFormat(), "c\n0.5\nnan\n10\n", 3, LMVN_FAULT_X_NOT_FINITE},
      {"typed axis starting below 0", typed_axis, "h\n5\n6\n7\n", 2, LMVN_FAULT_X_NOT_POSITIVE},
      // Finite numbers whose squares and sums the reconstruction cannot take.
      {"intensity of 1e308", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 1\n2 801 1e308\n", 5, LMVN_FAULT_Y_OUT_OF_RANGE},
      {"intensity of -1e308", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 -1e308\n", 4, LMVN_FAULT_Y_OUT_OF_RANGE},
      {"intensity just beyond 1e100", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 800 1.0000001e100\n", 4,
       LMVN_FAULT_Y_OUT_OF_RANGE},
      {"wavelength of 1e300 nm", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 1e300 1\n", 4, LMVN_FAULT_X_OUT_OF_RANGE},
      {"wavelength of 1e-300 nm", LMVN_DEFAULT_FORMAT, "c\nh\nh\n1 1e-300 1\n", 4, LMVN_FAULT_X_OUT_OF_RANGE},
      {"frequency of 1e-120 THz", frequency_column, "375 1\n1e-120 1\n", 2, LMVN_FAULT_X_OUT_OF_RANGE},
      {"axis from rows reaching beyond 1e100 m", LinearFormat(), "c\n1e109\n1e108\n10\n20\n", 5,
       LMVN_FAULT_X_OUT_OF_RANGE},
  };
  for (const auto& c : cases) {
    Spectrum s;
    lmvn_import_fault fault;
    TextFile file(c.text);
    lmvn_ascii_import_format format = c.format;
    EXPECT_EQ(lmvn_import_ascii(file.get(), &format, s.get(), &fault), LMVN_IMPORT_MISMATCH) << c.what;
    EXPECT_EQ(fault.row, c.row) << c.what;
    EXPECT_EQ(fault.reason, c.reason) << c.what;
    EXPECT_EQ(s->n_samples, 0) << c.what;
  }
}

// The checks refuse nothing a real spectrum holds, up to the bounds themselves, and a later import
// clears an old refusal.
TEST(SpectrumImport, PositiveAxisAndFiniteIntensitiesRead) {
  Spectrum s;
  lmvn_import_fault fault{7, LMVN_FAULT_Y_NOT_FINITE, 8, 9};
  TextFile file("c\nh\nh\n1 1e-90 -5\n2 800 0\n3 801 -1e100\n4 1e108 1e100\n5 5e108 1e-300\n");
  lmvn_ascii_import_format format = LMVN_DEFAULT_FORMAT;
  ASSERT_EQ(lmvn_import_ascii(file.get(), &format, s.get(), &fault), 5);
  EXPECT_EQ(fault.row, 0);
  EXPECT_EQ(fault.reason, LMVN_FAULT_NONE);
  EXPECT_EQ(fault.end_row, 0);
  EXPECT_EQ(fault.rows_after, 0);
  EXPECT_EQ(Ys(s.get()), (std::vector<double>{-5, 0, -1e100, 1e100, 1e-300}));
}

TEST(SpectrumImport, BadArguments) {
  TextFile file(kDefaultFile);
  Spectrum s;
  lmvn_ascii_import_format f = LMVN_DEFAULT_FORMAT;
  EXPECT_EQ(lmvn_import_ascii(nullptr, &f, s.get()), LMVN_IMPORT_BAD_ARGS);
  EXPECT_EQ(lmvn_import_ascii(file.get(), nullptr, s.get()), LMVN_IMPORT_BAD_ARGS);
  EXPECT_EQ(lmvn_import_ascii(file.get(), &f, nullptr), LMVN_IMPORT_BAD_ARGS);
  lmvn_ascii_import_format no_axis = {1, 0, 1, 0, 0, 0, 1, 0.0, 0.0, 1, nullptr};
  EXPECT_EQ(lmvn_import_ascii(file.get(), &no_axis, s.get()), LMVN_IMPORT_BAD_ARGS);
  lmvn_data broken = s.r;
  broken.struct_size = 0;
  EXPECT_EQ(lmvn_import_ascii(file.get(), &f, &broken), LMVN_IMPORT_BAD_ARGS);
}

TEST(SpectrumImport, FailureLeavesTheRecordAsItWas) {
  Spectrum s;
  SetLinear(s.get(), 2.0, 1.0, {1, 2, 3});
  s->comment = MallocText("keep me");
  s->time_stamp = 42;
  const double* y = s->y;
  EXPECT_EQ(Import("c\nh\nh\n", LMVN_DEFAULT_FORMAT, s.get()), LMVN_IMPORT_MISMATCH);
  EXPECT_EQ(s->y, y);
  EXPECT_EQ(s->n_samples, 3);
  EXPECT_STREQ(s->comment, "keep me");
  EXPECT_EQ(s->time_stamp, 42);
  EXPECT_EQ(s->x_mode, LMVN_XMODE_LINEAR);
  // A successful import replaces everything but the name.
  ASSERT_EQ(Import("c\nh\nh\n1 2 3\n", LMVN_DEFAULT_FORMAT, s.get()), 1);
  EXPECT_STREQ(s->comment, "c");
  EXPECT_EQ(s->x_mode, LMVN_XMODE_TABLE);
}

TEST(SpectrumImport, OutOfMemory) {
  // 600 samples: comment, two growths of y and x, then shrinking both to size.
  std::string text = "comment\nh\nh\n";
  for (int i = 0; i < 600; ++i) text += std::to_string(i) + " " + std::to_string(700 + i) + " " + std::to_string(i * i) + "\n";
  int allocations = 0;
  {
    Spectrum s;
    FailAllocation count_only(-1);
    ASSERT_EQ(Import(text, LMVN_DEFAULT_FORMAT, s.get()), 600);
    allocations = FailAllocation::Seen();
  }
  ASSERT_EQ(allocations, 7);
  for (int fail_at = 0; fail_at < allocations; ++fail_at) {
    Spectrum s;
    SetLinear(s.get(), 2.0, 1.0, {1, 2, 3});
    int result;
    {
      FailAllocation fail(fail_at);
      result = Import(text, LMVN_DEFAULT_FORMAT, s.get());
    }
    if (fail_at < 5) {
      EXPECT_EQ(result, LMVN_IMPORT_NO_MEMORY) << fail_at;
      EXPECT_EQ(s->n_samples, 3);
      EXPECT_EQ(s->x_mode, LMVN_XMODE_LINEAR);
    } else {  // a failed shrink keeps the larger arrays
      ASSERT_EQ(result, 600) << fail_at;
      EXPECT_EQ(s->y[599], 599.0 * 599);
      EXPECT_DOUBLE_EQ(s->x_scale.x[599], 1299e-9);
    }
  }
}

TEST(SpectrumImport, LongLinesAreReadInPieces) {
  // A comment row of 3000 characters: its first 2047 are the comment, the rest is row 2.
  const std::string comment(3000, 'c');
  Spectrum s;
  lmvn_ascii_import_format f = LMVN_DEFAULT_FORMAT;
  f.data_row = 3;
  ASSERT_EQ(Import(comment + "\nheader\n1 2 3\n", f, s.get()), LMVN_IMPORT_MISMATCH);  // row 3 is "header"
  ASSERT_EQ(Import(comment + "\n1 2 3\n", f, s.get()), 1);
  EXPECT_EQ(std::strlen(s->comment), 2047u);
  // A carriage return right at the cut still belongs to the line end.
  const std::string exact(2046, 'c');
  ASSERT_EQ(Import(exact + "\r\nh\nh\n1 2 3\n", LMVN_DEFAULT_FORMAT, s.get()), 1);
  EXPECT_EQ(std::string(s->comment), exact);
}

TEST(SpectrumImport, ManySamples) {
  std::string text = "c\nh\nh\n";
  for (int i = 0; i < 1500; ++i) text += "0 " + std::to_string(1000 + i) + " " + std::to_string(i) + "\n";
  Spectrum s;
  ASSERT_EQ(Import(text, LMVN_DEFAULT_FORMAT, s.get()), 1500);
  for (int i = 0; i < 1500; ++i) {
    ASSERT_EQ(s->y[i], i);
    ASSERT_DOUBLE_EQ(s->x_scale.x[i], (1000 + i) * 1e-9);
  }
}

TEST(SpectrumImport, ArraysGrowGeometrically) {
  // 100 000 samples: the arrays double from 512, so each is grown 9 times, not 196 times.
  std::string text = "c\nh\nh\n";
  for (int i = 0; i < 100000; ++i) text += "0 " + std::to_string(1000 + i) + " 1\n";
  Spectrum s;
  FailAllocation count_only(-1);
  ASSERT_EQ(Import(text, LMVN_DEFAULT_FORMAT, s.get()), 100000);
  // The comment, 9 growths of x and y each, and the two shrinks to size.
  EXPECT_EQ(FailAllocation::Seen(), 1 + 2 * 9 + 2);
}

TEST(SpectrumImport, ReadingGrowsWithTheFileLength) {
  // Counted in what the import allocates, the growth of its sample arrays among it.
  scaling::ExpectLinearHeapUse(
      [](int n) {
        std::string text = "c\nh\nh\n";
        for (int i = 0; i < n; ++i) text += "0 " + std::to_string(1000 + i) + " " + std::to_string(i % 977) + "\n";
        return [text, n] {
          Spectrum s;
          ASSERT_EQ(Import(text, LMVN_DEFAULT_FORMAT, s.get()), n);
        };
      },
      8000);
}

TEST(SpectrumImport, TimeStampIsTheFilesModificationTime) {
  TextFile file(kDefaultFile);
  const struct timespec times[2] = {{1600000000, 0}, {1500000000, 0}};
  ASSERT_EQ(futimens(fileno(file.get()), times), 0);
  Spectrum s;
  lmvn_ascii_import_format f = LMVN_DEFAULT_FORMAT;
  ASSERT_EQ(lmvn_import_ascii(file.get(), &f, s.get()), 3);
  EXPECT_EQ(s->time_stamp, 1500000000);
}

TEST(SpectrumImport, ReadErrorIsAnIoError) {
  char path[] = "/tmp/spectra-import-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // A header row that cannot be read is an I/O error; a read error before the first sample leaves
  // no sample, which is a file that does not match.
  const struct {
    int data_row, result;
  } cases[] = {{4, LMVN_IMPORT_IO_ERROR}, {1, LMVN_IMPORT_MISMATCH}};
  for (const auto& c : cases) {
    std::FILE* write_only = std::fopen(path, "w");
    ASSERT_NE(write_only, nullptr);
    Spectrum s;
    lmvn_ascii_import_format f = LMVN_DEFAULT_FORMAT;
    f.data_row = c.data_row;
    f.comment_row = 0;
    EXPECT_EQ(lmvn_import_ascii(write_only, &f, s.get()), c.result) << c.data_row;
    EXPECT_EQ(s->n_samples, 0);
    std::fclose(write_only);
  }
  std::remove(path);
}

// A stream that hands out its text once and then fails every read.
std::FILE* FailingAfter(const std::string& text) {
  struct Source {
    std::string text;
    bool given = false;
  };
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buf, size_t size) -> ssize_t {
    auto* src = static_cast<Source*>(cookie);
    if (src->given) {
      errno = EIO;
      return -1;
    }
    src->given = true;
    const size_t n = std::min(size, src->text.size());
    std::memcpy(buf, src->text.data(), n);
    return static_cast<ssize_t>(n);
  };
  io.close = [](void* cookie) -> int {
    delete static_cast<Source*>(cookie);
    return 0;
  };
  return fopencookie(new Source{text}, "r", io);
}

TEST(SpectrumImport, ReadErrorAfterSamplesIsAnIoErrorAndKeepsTheRecord) {
  std::FILE* file = FailingAfter("c\nh\nh\n2 800 1\n3 801 2\n");
  ASSERT_NE(file, nullptr);
  Spectrum s;
  SetLinear(s.get(), 1.0, 5.0, {7, 8});
  lmvn_ascii_import_format f = LMVN_DEFAULT_FORMAT;
  EXPECT_EQ(lmvn_import_ascii(file, &f, s.get()), LMVN_IMPORT_IO_ERROR);
  EXPECT_EQ(Ys(s.get()), (std::vector<double>{7, 8}));
  std::fclose(file);

  file = FailingAfter("c\nh\nh\n");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(lmvn_import_ascii(file, &f, s.get()), LMVN_IMPORT_MISMATCH);
  std::fclose(file);
}

TEST(SpectrumImport, CommentsBecomeUtf8) {
  const struct {
    const char* row;
    const char* comment;
  } cases[] = {
      {"Lamp 5 \xB5m \x80", "Lamp 5 \xC2\xB5m \xE2\x82\xAC"},  // Windows-1252
      {"Lamp 5 \xC2\xB5m", "Lamp 5 \xC2\xB5m"},                // already UTF-8
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    Spectrum s;
    ASSERT_EQ(Import(std::string(c.row) + "\nh\nh\n1 2 3\n", LMVN_DEFAULT_FORMAT, s.get()), 1);
    EXPECT_STREQ(s->comment, c.comment);
  }
}

}  // namespace
