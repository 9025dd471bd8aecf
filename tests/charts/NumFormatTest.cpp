/*
 * Checks FormatNumberPattern against a table of value, picture and separator, with each row run as
 * its own parameterized test. The rows cover rounding to the picture's decimals, dropped trailing
 * zeros, a required decimal, digit grouping and signs.
 */
#include "NumFormat.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    double value;
    const char* pattern;
    // The decimal separator; with ',' the picture's grouping comma is written as '.', so 1234.0 in
    // "#,##0.0###" gives "1.234,0".
    char sep;
    const char* expected;
};

class NumFormatTest : public ::testing::TestWithParam<Case> {};

TEST_P(NumFormatTest, FormatsLikeThePicture)
{
    const Case& c = GetParam();
    EXPECT_EQ(FormatNumberPattern(c.value, c.pattern, c.sep), c.expected) << c.value << " " << c.pattern;
}

// "# ##0.##" has a single blank group, so 1234567.891 gives "1234 567.89"; 999.996 rounds to 1000
// before grouping, and -0.001 rounds to a zero written without a sign.
INSTANTIATE_TEST_SUITE_P(
    Patterns, NumFormatTest,
    ::testing::Values(
        // positions and widths: two decimals, no trailing zeros, a blank before the last three digits
        Case{45.234, "# ##0.##", '.', "45.23"}, Case{45.2, "# ##0.##", '.', "45.2"},
        Case{45.0, "# ##0.##", '.', "45"}, Case{0.004, "# ##0.##", '.', "0"},
        Case{0.5, "# ##0.##", '.', "0.5"}, Case{999.996, "# ##0.##", '.', "1 000"},
        Case{1234.567, "# ##0.##", '.', "1 234.57"}, Case{1234567.891, "# ##0.##", '.', "1234 567.89"},
        Case{-1234.5, "# ##0.##", '.', "-1 234.5"}, Case{-0.001, "# ##0.##", '.', "0"},
        Case{21.4583, "# ##0.###", '.', "21.458"}, Case{21.4583, "# ##0.##", ',', "21,46"},
        Case{1234.5, "# ##0.##", ',', "1 234,5"},
        // axis labels
        Case{1234567.5, "#,##0.#####", '.', "1,234,567.5"}, Case{0.000012, "#,##0.#####", '.', "0.00001"},
        Case{1.0, "#,##0.0###", '.', "1.0"}, Case{-0.05, "#,##0.0###", '.', "-0.05"},
        Case{1234.0, "#,##0.0###", ',', "1.234,0"}, Case{800.0, "#,##0.#####", '.', "800"}));

}  // namespace
