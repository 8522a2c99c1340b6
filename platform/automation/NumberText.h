// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/automation/automation.h"

namespace automation {

// The default text form of a double (decimal::format): 15 significant digits, trailing zeros
// removed, exponent form beyond 15 digits. Text shown to the user passes
// regionalDecimalSeparator().
AUT_API std::string formatDouble(double value, char decimalSeparator);

// The default text-to-number conversion (decimal::parse): blanks around the number, a sign,
// digits with at most one decimal separator, an optional exponent; nullopt for anything else or
// a value out of the double range.
AUT_API std::optional<double> parseDouble(std::string_view text, char decimalSeparator);

// The decimal separator of the current regional settings (the process's LC_NUMERIC).
AUT_API char regionalDecimalSeparator();

// ---- inside the runtime: the standard conversions of aut_variant_change_type ----

// The marks of the current regional settings that the standard number reading takes.
struct RegionalMarks {
    char decimal = '.';
    std::string thousands;  // "," where the settings name none ("." when decimal is ',')
    std::string currency;   // "$" where the settings name none
};
RegionalMarks regionalMarks();

// A number read by the standard rules. &H/&O text also keeps its bit pattern, which an integer
// target takes at its own width.
struct StandardNumber {
    double value = 0;
    std::optional<std::uint32_t> pattern;
};

// Reads text by the standard rules (see aut_variant_change_type): AUT_S_OK with number set,
// AUT_E_OVERFLOW for a valid number beyond the double range or a pattern beyond 32 bits,
// AUT_E_TYPEMISMATCH for anything else.
AutStatus readStandardNumber(std::string_view text, const RegionalMarks& marks,
                             StandardNumber& number);

}  // namespace automation
