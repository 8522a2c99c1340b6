// SPDX-License-Identifier: MIT
#include "platform/desktop/ShortPath.h"

#include <cstdlib>

namespace desktop {

// Lets realpath resolve the path into a buffer that it allocates, then copies and frees it; any
// failure gives empty text.
std::string shortPath(const std::string& path)
{
    if (path.empty()) return {};
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace desktop
