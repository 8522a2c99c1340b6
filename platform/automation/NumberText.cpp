// SPDX-License-Identifier: MIT
#include "platform/automation/NumberText.h"

#include <clocale>
#include <cmath>
#include <string>

#include "platform/Blank.h"
#include "platform/decimal/DecimalText.h"

namespace automation {

namespace {

using decimal::classicValue;
using decimal::hasAt;
using decimal::isDigit;
using decimal::scanDecimal;

// Converts between numbers and text, both in the plain form of formatDouble and parseDouble and by
// the looser standard rules. readStandardNumber trims the text, sends "&" forms to readRadix, and
// otherwise takes signs, parentheses and currency around the digits that scanDecimal reads. The
// marks it accepts come from regionalMarks, which fills them from the process's locale.
int digitValue(char c, int radix)
{
    int value = radix;
    if (isDigit(c)) value = c - '0';
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value < radix ? value : -1;
}

// "&H" or "&O" (any case) and hexadecimal or octal digits: the whole text.
AutStatus readRadix(std::string_view text, StandardNumber& number)
{
    // A bare "&H" has no digits, so it gets no mark and ends as a type mismatch.
    const char mark = text.size() > 2 ? text[1] : '\0';
    const int radix = (mark == 'H' || mark == 'h') ? 16 : (mark == 'O' || mark == 'o') ? 8 : 0;
    if (radix == 0) return AUT_E_TYPEMISMATCH;
    std::uint64_t value = 0;
    bool tooLarge = false;
    for (const char c : text.substr(2)) {
        const int digit = digitValue(c, radix);
        if (digit < 0) return AUT_E_TYPEMISMATCH;
        // The value stops growing once it passes 32 bits, so it can't wrap however long the text
        // is. The scan goes on, because a bad digit further along makes the text a mismatch, not
        // an overflow.
        if (!tooLarge) value = value * static_cast<std::uint64_t>(radix) + digit;
        tooLarge = tooLarge || value > UINT32_MAX;
    }
    if (tooLarge) return AUT_E_OVERFLOW;
    number.value = static_cast<double>(value);
    // "&HFFFF" gives the value 65535 and the pattern 0xFFFF.
    number.pattern = static_cast<std::uint32_t>(value);
    return AUT_S_OK;
}

// The mark the settings name, or fallback where they name none.
std::string markOr(const char* mark, const char* fallback)
{
    return mark != nullptr && mark[0] != '\0' ? std::string(mark) : std::string(fallback);
}

}  // namespace

std::string formatDouble(double value, char decimalSeparator)
{
    return decimal::format(value, decimalSeparator);
}

std::optional<double> parseDouble(std::string_view text, char decimalSeparator)
{
    return decimal::parse(text, decimalSeparator);
}

AutStatus readStandardNumber(std::string_view text, const RegionalMarks& marks,
                             StandardNumber& number)
{
    text = platform::trimmed(text);
    if (text.starts_with('&')) return readRadix(text, number);

    const auto signAt = [&](std::size_t at) {
        return at < text.size() && (text[at] == '+' || text[at] == '-');
    };
    char sign = 0;
    bool parenthesis = false;
    bool currency = false;
    std::size_t i = 0;
    // Before the digits: a sign or an opening parenthesis, and the currency sign, either first.
    for (;;) {
        // A sign and a parenthesis exclude each other: "-(5)" stops at the parenthesis, where
        // scanDecimal then has to find digits.
        if (sign == 0 && !parenthesis && signAt(i)) {
            sign = text[i++];
        } else if (sign == 0 && !parenthesis && i < text.size() && text[i] == '(') {
            parenthesis = true;
            ++i;
        } else if (!currency && hasAt(text, i, marks.currency)) {
            currency = true;
            i += marks.currency.size();
        } else {
            break;
        }
    }
    std::string classic;
    if (!scanDecimal(text, i, marks.decimal, marks.thousands, classic)) return AUT_E_TYPEMISMATCH;
    // After them: the currency sign, a sign or the closing parenthesis, in any order.
    bool closed = false;
    for (;;) {
        if (!currency && hasAt(text, i, marks.currency)) {
            currency = true;
            i += marks.currency.size();
        } else if (sign == 0 && !parenthesis && signAt(i)) {
            sign = text[i++];
        } else if (parenthesis && !closed && i < text.size() && text[i] == ')') {
            closed = true;
            ++i;
        } else {
            break;
        }
    }
    // Text left over, as in "5 x", or an opening parenthesis without its partner makes the whole
    // text a mismatch.
    if (i != text.size() || parenthesis != closed) return AUT_E_TYPEMISMATCH;

    const double value = classicValue(classic);
    if (std::isinf(value)) return AUT_E_OVERFLOW;
    // Parentheses mean negative, as in accounting: "($5)" and "5-" both give -5.
    number.value = (sign == '-' || parenthesis) ? -value : value;
    // Clears a pattern left in number by an earlier "&H" reading.
    number.pattern.reset();
    return AUT_S_OK;
}

char regionalDecimalSeparator()
{
    const std::lconv* conventions = std::localeconv();
    if (conventions == nullptr || conventions->decimal_point == nullptr ||
        conventions->decimal_point[0] == '\0') {
        return '.';
    }
    return conventions->decimal_point[0];
}

RegionalMarks regionalMarks()
{
    RegionalMarks marks;
    marks.decimal = regionalDecimalSeparator();
    const std::lconv* conventions = std::localeconv();
    // The fallback must differ from the decimal mark, or "1,5" could be read two ways.
    const char* fallback = marks.decimal == ',' ? "." : ",";
    marks.thousands =
        markOr(conventions == nullptr ? nullptr : conventions->thousands_sep, fallback);
    // Settings may name the same character for both marks; the decimal meaning wins and grouping
    // is switched off.
    if (marks.thousands == std::string(1, marks.decimal)) marks.thousands.clear();
    marks.currency = markOr(conventions == nullptr ? nullptr : conventions->currency_symbol, "$");
    return marks;
}

}  // namespace automation
