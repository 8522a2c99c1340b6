// SPDX-License-Identifier: MIT
#include "dll/win/Module.h"

#include <atomic>

namespace brelvon {

namespace {

// Set by the first keepLoaded call and not cleared again; atomic because several threads may call
// it.
std::atomic<bool> gKeptLoaded{false};

}  // namespace

HMODULE thisModule()
{
    HMODULE module = nullptr;
    // The function's own address picks out this image, and no reference is taken, so the handle
    // must not be passed to FreeLibrary.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

std::wstring thisModulePath()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(thisModule(), path, MAX_PATH);
    // A count of MAX_PATH means the path was cut short, so it counts as failure; the longest path
    // returned has 259 characters.
    return n == 0 || n == MAX_PATH ? std::wstring() : std::wstring(path, n);
}

void keepLoaded()
{
    if (gKeptLoaded.exchange(true)) return;
    // Pinned: neither COM's unloading of unused libraries nor a stray FreeLibrary unloads it.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&keepLoaded), &module);
}

bool keptLoaded() { return gKeptLoaded.load(); }

}  // namespace brelvon
