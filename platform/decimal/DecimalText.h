// SPDX-License-Identifier: MIT
// Decimal number text without locale, I/O or the automation runtime: the controller protocol's
// numbers and the runtime's own number conversions both read and write through it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace decimal {

// The default text form of a double: 15 significant digits, trailing zeros removed, no separator
// for a whole value, "-" when negative, no grouping. Fixed notation while at most 15 significant
// digits reach the value, exponent form beyond ("1E+15", "5.6789E-12"). The largest doubles,
// whose rounding would pass the double range, are cut instead ("1.79769313486231E+308"), so
// the text always reads back as a finite number.
std::string format(double value, char decimalSeparator);

// Blanks around the number, a sign, digits with at most one decimal separator, an optional
// exponent. Empty text, text with anything else, or a value out of the double range gives
// nullopt.
std::optional<double> parse(std::string_view text, char decimalSeparator);

// ---- the pieces of parse, for the runtime's fuller reading of numbers ----

constexpr bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Whether text holds mark at `at` (never for an empty mark).
bool hasAt(std::string_view text, std::size_t at, std::string_view mark);

// Digits with at most one decimal separator, then an optional exponent, from text[i] on;
// appended to classic in the "C" form, which classicValue then reads. Thousands separators (when
// given) may stand anywhere among the whole digits after the first. False when there is no
// digit, or an exponent mark without digits.
bool scanDecimal(std::string_view text, std::size_t& i, char decimal, std::string_view thousands,
                 std::string& classic);

// The value of a classic form built by scanDecimal: infinite beyond the double range; an
// underflow towards zero keeps the tiny (or zero) value.
double classicValue(const std::string& classic);

}  // namespace decimal
