// SPDX-License-Identifier: MIT
// A library that loads but is no COM server (no DllRegisterServer): regsvr32.exe must say so.
#include <windows.h>

extern "C" __declspec(dllexport) int notAServer() { return 0; }
