#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/automation/automation.h"

namespace automation {

// The default text form of a double: 15 significant digits, trailing zeros removed, no separator
// for a whole value, "-" when negative, no grouping. Fixed notation while at most 15 significant
// digits reach the value, exponent form beyond ("1E+15", "5.6789E-12"). The largest doubles,
// whose rounding would pass the double range, are cut instead ("1.79769313486231E+308"), so
// the text always reads back as a finite number. The wire passes '.';
// text shown to the user passes regionalDecimalSeparator().
AUT_API std::string formatDouble(double value, char decimalSeparator);

// The default text-to-number conversion: blanks around the number, a sign, digits with at most
// one decimal separator, an optional exponent. Empty text, text with anything else, or a value
// out of the double range gives nullopt.
AUT_API std::optional<double> parseDouble(std::string_view text, char decimalSeparator);

// The decimal separator of the current regional settings (the process's LC_NUMERIC).
AUT_API char regionalDecimalSeparator();

}  // namespace automation
