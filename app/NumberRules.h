// SPDX-License-Identifier: MIT
// The rules of the window's number boxes and of the port number, as pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

inline constexpr double kSpeedLimit = 32000;

// The position box rule: the replacement text when `text` is not a number under the decimal
// separator `separator` ("0"), nullopt when the text may stay.
std::optional<std::string> positionCorrection(std::string_view text, char separator);

// The speed box rule, three checks in order: not a number gives "0", above 32000 gives "32000",
// below -32000 gives "-32000". Nullopt when the text may stay.
std::optional<std::string> speedCorrection(std::string_view text, char separator);

// The port number typed into CommPort: a whole number within the 16-bit range, a sign and
// blanks around allowed. Which of those numbers name a port is Connect's to judge. Returns the
// number, or nullopt with `error` set to a message that says what is wrong.
std::optional<std::int16_t> parseCommPort(std::string_view text, std::string& error);

}  // namespace app
