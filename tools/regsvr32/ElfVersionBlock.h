// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace regsvr32 {

// The "Key=Value" strings of a library's ".aut_version" section, read from the file's section
// headers without loading it. Only 64-bit little-endian ELF files are accepted.
struct VersionBlock {
    bool ok = false;
    std::string error;                 // why not, when !ok
    std::vector<std::string> entries;  // as stored, empty strings (padding) left out
};

VersionBlock readVersionBlock(const std::string& path);

}  // namespace regsvr32
