// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace serial {

// The text with \r, \n, \t and \\ as those escapes and every other control or non-ASCII byte as
// "\xhh" (lower-case hex), for traces and messages: the port's trace and the simulator's write
// the same form.
inline std::string visibleText(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (byte < 0x20 || byte >= 0x7f) {
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xf];
            } else {
                out += c;
            }
        }
    }
    return out;
}

}  // namespace serial
