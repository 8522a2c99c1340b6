#include "platform/automation/NumberText.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <locale.h>

namespace automation {

namespace {

constexpr int kSignificantDigits = 15;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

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
    const std::string text = digits.substr(0, 1) + "." + digits.substr(1) + "e" +
                             std::to_string(exponent);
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

// The rule: round to 15 significant digits and strip trailing zeros, leaving k digits
// d1 d2 ... dk with the value d1.d2...dk x 10^e. The last digit stands at decimal position
// e-k+1. The fixed form is used iff e < 15 and e-k+1 >= -15, i.e. the integer part has at most
// 15 digits and every digit fits within 15 places after the point; otherwise the exponent form
// d1[.d2...dk] "E" sign and at least two exponent digits ("1E+15", "5.6789E-12").
std::string formatDouble(double value, char decimalSeparator)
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

std::optional<double> parseDouble(std::string_view text, char decimalSeparator)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;

    // Rebuilt in the classic form, which strtod_l then reads under the "C" locale.
    std::string classic;
    std::size_t i = begin;
    if (i < end && (text[i] == '+' || text[i] == '-')) classic += text[i++];
    int mantissaDigits = 0;
    bool separatorSeen = false;
    for (; i < end; ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            classic += c;
            ++mantissaDigits;
        } else if (c == decimalSeparator && !separatorSeen) {
            classic += '.';
            separatorSeen = true;
        } else {
            break;
        }
    }
    if (mantissaDigits == 0) return std::nullopt;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        classic += 'e';
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-')) classic += text[i++];
        int exponentDigits = 0;
        for (; i < end && isDigit(text[i]); ++i) {
            classic += text[i];
            ++exponentDigits;
        }
        if (exponentDigits == 0) return std::nullopt;
    }
    if (i != end) return std::nullopt;

    errno = 0;
    char* parsedEnd = nullptr;
    const double value = strtod_l(classic.c_str(), &parsedEnd, classicLocale());
    if (parsedEnd != classic.c_str() + classic.size()) return std::nullopt;
    // Overflow is out of range; an underflow towards zero keeps the tiny (or zero) value.
    if (errno == ERANGE && std::isinf(value)) return std::nullopt;
    return value;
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

}  // namespace automation
