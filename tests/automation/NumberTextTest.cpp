// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "platform/automation/NumberText.h"

using automation::formatDouble;
using automation::parseDouble;

namespace {

// Checks the conversion between doubles and text, with '.' or ',' as the decimal separator. One
// table drives formatDouble() and another parseDouble(), a round trip joins the two, and a last
// test changes the process locale to show that neither depends on it.
struct FormatCase {
    double value;
    const char* dot;
    const char* comma;
};

// The rows mark out the rule: 15 significant digits, in plain form while at most 15 digits stand
// before the separator and 15 after it. 5.6789e-11 fits as 0.000000000056789, but 5.6789e-12 would
// need 16 decimals and gets an exponent. Negative zero loses its sign. The largest double,
// 1.7976931348623157e308, would round to 1.79769313486232E+308, which is out of range, so its last
// digit is rounded down.
const FormatCase kFormatCases[] = {
    {0.0, "0", "0"},
    {-0.0, "0", "0"},
    {1.0, "1", "1"},
    {-3.0, "-3", "-3"},
    {12.5, "12.5", "12,5"},
    {-50.25, "-50.25", "-50,25"},
    {1.0 / 3.0, "0.333333333333333", "0,333333333333333"},
    {2.0 / 3.0, "0.666666666666667", "0,666666666666667"},
    {0.00001, "0.00001", "0,00001"},
    {999999999999999.0, "999999999999999", "999999999999999"},
    {0.000000000056789, "0.000000000056789", "0,000000000056789"},
    {1e15, "1E+15", "1E+15"},
    {1.2e15, "1.2E+15", "1,2E+15"},
    {5.6789e-12, "5.6789E-12", "5,6789E-12"},
    {-5.6789e-12, "-5.6789E-12", "-5,6789E-12"},
    {0.0123456789012345678, "1.23456789012346E-02", "1,23456789012346E-02"},
    {9999999999999999.0, "1E+16", "1E+16"},  // rounds up into the next decade
    {1e100, "1E+100", "1E+100"},
    {1e-100, "1E-100", "1E-100"},
    {123456.7890123456789, "123456.789012346", "123456,789012346"},
    {100.0, "100", "100"},
    // Rounded up, the largest doubles would read back as beyond the double range.
    {std::numeric_limits<double>::max(), "1.79769313486231E+308", "1,79769313486231E+308"},
    {-std::numeric_limits<double>::max(), "-1.79769313486231E+308", "-1,79769313486231E+308"},
    {1.797693134862315e308, "1.79769313486231E+308", "1,79769313486231E+308"},
    {1.797693134862314e308, "1.79769313486231E+308", "1,79769313486231E+308"},
    {1.5e308, "1.5E+308", "1,5E+308"},
};

TEST(NumberText, FormatsTheDefaultTextFormWithEitherSeparator)
{
    for (const auto& c : kFormatCases) {
        EXPECT_EQ(formatDouble(c.value, '.'), c.dot) << c.dot;
        EXPECT_EQ(formatDouble(c.value, ','), c.comma) << c.dot;
    }
}

TEST(NumberText, FormattedTextReadsBackAsTheRoundedValue)
{
    const double largest = std::numeric_limits<double>::max();
    for (const double v : {1.0 / 3.0, -2.5e-7, 6.02214076e23, 12345.678, 1e-300, largest, -largest,
                           std::nextafter(largest, 0.0), 1.797693134862315e308}) {
        const auto back = parseDouble(formatDouble(v, '.'), '.');
        // Stops the test before *back is read from an empty optional.
        ASSERT_TRUE(back.has_value()) << v;
        // Rounding to 15 significant digits moves a value by at most about 5e-15 of its size, so
        // 1e-14 leaves some margin at any magnitude.
        EXPECT_NEAR(*back, v, std::abs(v) * 1e-14) << v;
    }
}

struct ParseCase {
    const char* text;
    char separator;
    // nullopt means the text must be refused, as distinct from being read as zero.
    std::optional<double> expected;
};

// Spaces and tabs around a number are accepted, but a line break is not, nor is a space inside it.
// Digits may be missing on one side of the separator, not on both.
const ParseCase kParseCases[] = {
    {"0", '.', 0.0},
    {"12.5", '.', 12.5},
    {"12,5", ',', 12.5},
    {"  -3 ", '.', -3.0},
    {"\t+7\t", '.', 7.0},
    {".5", '.', 0.5},
    {"5.", '.', 5.0},
    {",5", ',', 0.5},
    {"1E+15", '.', 1e15},
    {"5.6789e-12", '.', 5.6789e-12},
    {"2E3", '.', 2000.0},
    {"1e-400", '.', 0.0},  // underflow reads as zero, not as an error
    {"", '.', std::nullopt},
    {"   ", '.', std::nullopt},
    {"-", '.', std::nullopt},
    {"+", '.', std::nullopt},
    {".", '.', std::nullopt},
    {"12,5", '.', std::nullopt},  // the other separator is not part of a number
    {"12.5", ',', std::nullopt},
    {"1.2.3", '.', std::nullopt},
    {"1e", '.', std::nullopt},
    {"1e+", '.', std::nullopt},
    {"e5", '.', std::nullopt},
    {"5 mm", '.', std::nullopt},
    {"- 5", '.', std::nullopt},
    {"--5", '.', std::nullopt},
    {"1 000", '.', std::nullopt},
    {"inf", '.', std::nullopt},
    {"-Infinity", '.', std::nullopt},
    {"nan", '.', std::nullopt},
    {"0x1A", '.', std::nullopt},
    {"1e400", '.', std::nullopt},  // beyond the double range
    {"12\n", '.', std::nullopt},
};

TEST(NumberText, ParsesOnlyWhatTheDefaultConversionReads)
{
    for (const auto& c : kParseCases) {
        const auto got = parseDouble(c.text, c.separator);
        // Both must agree on having a value before either is dereferenced below.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << '"' << c.text << '"';
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.expected) << '"' << c.text << '"';
        }
    }
}

TEST(NumberText, ParsingAndFormattingIgnoreTheProcessLocale)
{
    // A process locale with ',' must not leak into the wire form, nor into parsing with '.'.
    const char* chosen = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // setlocale returns null and changes nothing where the German locale is not installed; the
    // checks then run under C.UTF-8.
    if (chosen == nullptr) chosen = std::setlocale(LC_NUMERIC, "C.UTF-8");
    EXPECT_EQ(formatDouble(12.5, '.'), "12.5");
    EXPECT_EQ(formatDouble(5.6789e-12, '.'), "5.6789E-12");
    EXPECT_EQ(parseDouble("12.5", '.'), 12.5);
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(automation::regionalDecimalSeparator(), '.');
}

}  // namespace
