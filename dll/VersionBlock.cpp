// SPDX-License-Identifier: MIT
// The version block of the library file, kept as data in its own ELF section so that a tool
// can read it without loading the library (regsvr32 --version-info). NUL-terminated
// "Key=Value" strings; an empty OLESelfRegister marks the file as able to register itself.

#include "dll/Identifiers.h"
#include "platform/automation/automation.h"

namespace {

[[gnu::section(AUT_VERSION_SECTION), gnu::used]] const char kVersionBlock[] =
    "FileVersion=" BRELVON_VERSION_NUMBERS "\0"
    "ProductVersion=" BRELVON_VERSION_NUMBERS "\0"
    "FileVersionText=" BRELVON_VERSION_TEXT "\0"
    "ProductVersionText=" BRELVON_VERSION_TEXT "\0"
    "Language=US English\0"
    "CharacterSet=Unicode\0"
    "Comments=" BRELVON_VERSION_COMMENTS "\0"
    "ProductName=" BRELVON_PRODUCT_NAME "\0"
    "InternalName=" BRELVON_INTERNAL_NAME "\0"
    "OriginalFilename=" BRELVON_FILE_NAME "\0"
    "OLESelfRegister=";

}  // namespace
