// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string_view>

namespace automation {

// True when a and b are equal but for the case of ASCII letters. Member names and the words
// "True"/"False" match this way whatever the process's locale; other bytes must be equal.
inline bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace automation
