// SPDX-License-Identifier: MIT
// The version block of the library file, kept as data in its own ELF section so that a tool
// can read it without loading the library (regsvr32 --version-info). NUL-terminated
// "Key=Value" strings; an empty OLESelfRegister marks the file as able to register itself.

#include "platform/automation/automation.h"

namespace {

// Two blanks after "a" in Comments: the text is the product's own, quoted byte for byte by
// whoever reads the version block; it is not to be tidied.
[[gnu::section(AUT_VERSION_SECTION), gnu::used]] const char kVersionBlock[] =
    "FileVersion=1.0.0.0\0"
    "ProductVersion=1.0.0.0\0"
    "FileVersionText=1.00\0"
    "ProductVersionText=1.00\0"
    "Language=US English\0"
    "CharacterSet=Unicode\0"
    "Comments=DLL for direct communication with a  microscopic stage controller type "
    "Zeiss/Kontron MCP4 via RS232\0"
    "ProductName=BRELVON\0"
    "InternalName=BRELVON\0"
    "OriginalFilename=BRELVON.dll\0"
    "OLESelfRegister=";

}  // namespace
