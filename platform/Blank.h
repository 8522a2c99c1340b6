// SPDX-License-Identifier: MIT
// The one definition of a blank for every trim in the tree.
#pragma once

#include <string_view>

namespace platform {

// Space, tab, and the carriage return that ends a line written on Windows or sent by a terminal.
// ASCII only, so that no locale changes what is trimmed.
constexpr bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r'; }

// The text without the blanks at either end.
constexpr std::string_view trimmed(std::string_view text) noexcept
{
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace platform
