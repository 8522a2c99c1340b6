// SPDX-License-Identifier: MIT
#include "app/NumberRules.h"

#include <charconv>

#include "platform/automation/NumberText.h"

namespace app {

// Judges typed text and hands back a result without touching any box, so the caller does the
// writing. A replacement passes its own check when it comes round again: "40000" becomes "32000",
// which is not above the limit and stays.
std::optional<std::string> positionCorrection(std::string_view text, char separator)
{
    if (automation::parseDouble(text, separator)) return std::nullopt;
    return std::string("0");
}

std::optional<std::string> speedCorrection(std::string_view text, char separator)
{
    const auto value = automation::parseDouble(text, separator);
    if (!value) return std::string("0");
    if (*value > kSpeedLimit) return std::string("32000");
    if (*value < -kSpeedLimit) return std::string("-32000");
    return std::nullopt;
}

std::optional<std::int16_t> parseCommPort(std::string_view text, std::string& error)
{
    std::string_view digits = text;
    while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
    while (!digits.empty() && digits.back() == ' ') digits.remove_suffix(1);
    const bool negative = !digits.empty() && digits.front() == '-';
    // from_chars accepts no leading '+', so the sign comes off here and is applied after the
    // parse.
    if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
    // One sign only: from_chars would take a second '-' itself ("--1", "+-1").
    int value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    // Blank text fails as empty, "3x" because ptr stops short of end, and a number too big for int
    // through ec.
    if (!digits.empty() && digits.front() != '-' && ec == std::errc() && ptr == end) {
        // Negated before the range check: "-32768" is read as 32768, which fits 16 bits only with
        // its sign.
        if (negative) value = -value;
        if (value >= -32768 && value <= 32767) {
            error.clear();
            return static_cast<std::int16_t>(value);
        }
    }
    error =
        "CommPort must be a whole number from -32768 to 32767, not \"" + std::string(text) + "\".";
    return std::nullopt;
}

}  // namespace app
