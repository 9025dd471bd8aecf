/*
 * Checks that ParseFloat and FormatFloat use the separator they are given rather than the C
 * library's LC_NUMERIC setting. It also runs ParseFloat and ParseInt over tables of inputs, each
 * saying whether parsing must succeed and what value it must give.
 */
#include "NumText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>

TEST(NumText, ParsesTheSameWhateverTheCLocale)
{
    // The current name is copied into a std::string before the next setlocale call, which may
    // overwrite the returned text; null falls back to "C".
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    // A German locale is used because its decimal separator is a comma, so a locale-following
    // parser would misread "1.25".
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not generated";
    double v = 0;
    EXPECT_TRUE(ParseFloat("1.25", v, '.'));
    EXPECT_DOUBLE_EQ(v, 1.25);
    EXPECT_TRUE(ParseFloat(" 1,25 ", v, ','));
    EXPECT_DOUBLE_EQ(v, 1.25);
    EXPECT_EQ(FormatFloat(2.5, '.'), "2.5");
    EXPECT_EQ(FormatFloat(2.5, ','), "2,5");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(NumText, FloatCases)
{
    struct Case { const char* text; char sep; bool ok; double value; };
    const Case cases[] = {
        {"8.005e-7", '.', true, 8.005e-7}, {"-3", '.', true, -3},   {"+4.5", '.', true, 4.5},
        {"1.5", ',', false, 0},            {"1,5", '.', false, 0},  {"", '.', false, 0},
        {"1.5x", '.', false, 0},           {"  ", '.', false, 0},   {"1e400", '.', false, 0},
    };
    for (const Case& c : cases) {
        double v = 0;
        EXPECT_EQ(ParseFloat(c.text, v, c.sep), c.ok) << c.text;
        // The value is compared only on success; rejected cases carry a placeholder 0.
        if (c.ok) { EXPECT_DOUBLE_EQ(v, c.value) << c.text; }
    }
}

TEST(NumText, IntCases)
{
    struct Case { const char* text; bool ok; int value; };
    // Hex text is read as a 32-bit pattern, so "0xFFFFFFFF" gives -1, while decimal 2147483648
    // exceeds INT32_MAX and fails.
    const Case cases[] = {
        {"42", true, 42},  {"-7", true, -7},           {"0x10", true, 16},  {"$ff", true, 255},
        {"0xFFFFFFFF", true, -1}, {"2147483648", false, 0}, {"1.0", false, 0}, {"", false, 0}, {"0x", false, 0},
        {"-2147483648", true, INT32_MIN}, {"-2147483649", false, 0}, {"+5", true, 5}, {"-0x10", true, -16},
        // One sign at most, and nothing but digits after the base prefix.
        {"--5", false, 0}, {"+-5", false, 0}, {"-+5", false, 0}, {"0x-1", false, 0}, {"$-10", false, 0},
        {"0x+1", false, 0}, {"- 5", false, 0}, {"-", false, 0},
        // Out of range is an error whatever the length, never an overflow.
        {"--9223372036854775808", false, 0}, {"-9223372036854775808", false, 0},
        {"99999999999999999999999999", false, 0}, {"0x1FFFFFFFF", false, 0}, {"-0xFFFFFFFF", false, 0},
    };
    for (const Case& c : cases) {
        int v = 0;
        EXPECT_EQ(ParseInt(c.text, v), c.ok) << c.text;
        if (c.ok) { EXPECT_EQ(v, c.value) << c.text; }
    }
}
