// SPDX-License-Identifier: MIT
#pragma once

#include <cstdlib>
#include <string>

namespace simtest {

// The text of a stage-sim trace line with its escapes (\r \n \t \\ \xHH) undone. Free of POSIX,
// so that the Windows test rigs read the same traces the same way.
inline std::string unescapeTrace(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x':
            if (i + 2 < text.size()) {
                const std::string hex = text.substr(i + 1, 2);
                out += static_cast<char>(std::strtol(hex.c_str(), nullptr, 16));
                i += 2;
            }
            break;
        default:
            out += '\\';
            out += c;
            break;
        }
    }
    return out;
}

}  // namespace simtest
