// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace desktop {

// The short form of a path: its canonical absolute form when it exists, else empty text.
std::string shortPath(const std::string& path);

}  // namespace desktop
