// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <string>

namespace brelvon {

// This library's own module (not the process's executable), and its full path; the path is
// empty when the system cannot tell it.
HMODULE thisModule();
std::wstring thisModulePath();

// Keeps this library loaded until the process ends: once a thread's MainForm exists, its open
// port, its window class and its timer belong to this image. keptLoaded says whether it was
// called.
void keepLoaded();
bool keptLoaded();

}  // namespace brelvon
