// SPDX-License-Identifier: MIT
#include "platform/decimal/DecimalText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "platform/Blank.h"

namespace decimal {

namespace {

constexpr int kSignificantDigits = 15;

// A "C" locale of our own, so that parsing never depends on the process's LC_NUMERIC.
locale_t classicLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Whether d1.d2...dk x 10^exponent lies beyond the largest double: rounding the largest
// doubles to 15 digits carries upward (1.7976931348623157e308 to 1.79769313486232e308), and
// no reader takes that text back as a finite number.
bool roundedPastLargest(const std::string& digits, int exponent)
{
    if (exponent < std::numeric_limits<double>::max_exponent10) return false;
    const std::string text =
        digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent);
    return std::isinf(strtod_l(text.c_str(), nullptr, classicLocale()));
}

// Lowers the digits by one unit in their last place, which undoes a rounding upward: the
// result is the nearest text of as many digits that still reads back as a finite number.
void stepTowardZero(std::string& digits)
{
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '0') {
            --digits[i];
            return;
        }
        digits[i] = '9';
    }
}

}  // namespace

bool hasAt(std::string_view text, std::size_t at, std::string_view mark)
{
    return !mark.empty() && text.substr(at).starts_with(mark);
}

bool scanDecimal(std::string_view text, std::size_t& i, char decimal, std::string_view thousands,
                 std::string& classic)
{
    int mantissaDigits = 0;
    bool separatorSeen = false;
    while (i < text.size()) {
        const char c = text[i];
        if (isDigit(c)) {
            classic += c;
            ++mantissaDigits;
            ++i;
        } else if (c == decimal && !separatorSeen) {
            classic += '.';
            separatorSeen = true;
            ++i;
        } else if (!separatorSeen && mantissaDigits > 0 && hasAt(text, i, thousands)) {
            i += thousands.size();
        } else {
            break;
        }
    }
    if (mantissaDigits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        classic += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) classic += text[i++];
        int exponentDigits = 0;
        for (; i < text.size() && isDigit(text[i]); ++i) {
            classic += text[i];
            ++exponentDigits;
        }
        if (exponentDigits == 0) return false;
    }
    return true;
}

double classicValue(const std::string& classic)
{
    return strtod_l(classic.c_str(), nullptr, classicLocale());
}

// The rule: round to 15 significant digits and strip trailing zeros, leaving k digits
// d1 d2 ... dk with the value d1.d2...dk x 10^e. The last digit stands at decimal position
// e-k+1. The fixed form is used iff e < 15 and e-k+1 >= -15, i.e. the integer part has at most
// 15 digits and every digit fits within 15 places after the point; otherwise the exponent form
// d1[.d2...dk] "E" sign and at least two exponent digits ("1E+15", "5.6789E-12").
std::string format(double value, char decimalSeparator)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    if (value == 0) return "0";  // also -0.0

    // %.14e rounds correctly to 15 significant digits; the separator it prints follows
    // LC_NUMERIC, so only the digits and the exponent are taken from it.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*e", kSignificantDigits - 1, value);
    std::string digits;
    const char* p = buffer;
    const bool negative = *p == '-';
    if (negative) ++p;
    for (; *p != '\0' && *p != 'e'; ++p) {
        if (isDigit(*p)) digits += *p;
    }
    const int exponent = (*p == 'e') ? std::atoi(p + 1) : 0;
    if (roundedPastLargest(digits, exponent)) stepTowardZero(digits);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int k = static_cast<int>(digits.size());

    std::string text = negative ? "-" : "";
    if (exponent < kSignificantDigits && exponent - k + 1 >= -kSignificantDigits) {
        if (exponent < 0) {
            text += '0';
            text += decimalSeparator;
            text.append(static_cast<std::size_t>(-exponent - 1), '0');
            text += digits;
        } else if (k <= exponent + 1) {
            text += digits;
            text.append(static_cast<std::size_t>(exponent + 1 - k), '0');
        } else {
            text.append(digits, 0, static_cast<std::size_t>(exponent + 1));
            text += decimalSeparator;
            text.append(digits, static_cast<std::size_t>(exponent + 1));
        }
        return text;
    }

    text += digits[0];
    if (k > 1) {
        text += decimalSeparator;
        text.append(digits, 1);
    }
    char exponentText[16];
    std::snprintf(exponentText, sizeof exponentText, "E%c%02d", exponent < 0 ? '-' : '+',
                  std::abs(exponent));
    return text + exponentText;
}

std::optional<double> parse(std::string_view text, char decimalSeparator)
{
    text = platform::trimmed(text);
    std::string classic;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) classic += text[i++];
    if (!scanDecimal(text, i, decimalSeparator, {}, classic) || i != text.size())
        return std::nullopt;
    const double value = classicValue(classic);
    if (std::isinf(value)) return std::nullopt;
    return value;
}

}  // namespace decimal
