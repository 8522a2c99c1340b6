// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <string>

namespace brelvon {

// This library's own module (not the process's executable), and its full path; the path is
// empty when the system cannot tell it.
HMODULE thisModule();
std::wstring thisModulePath();

}  // namespace brelvon
