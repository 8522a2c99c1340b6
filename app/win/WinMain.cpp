// SPDX-License-Identifier: MIT
// Test_BRELVON.exe: the operator's window onto one BRELVON Stage object, on Windows.
#include <windows.h>

#include <objbase.h>

#include <string>

#include "app/win/Dpi.h"
#include "app/win/WinForm1.h"

namespace {

std::wstring programFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/"));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    app::win::becomeDpiAware();
    // The library's hidden window and its pump live on this thread: a single-threaded apartment.
    if (FAILED(OleInitialize(nullptr))) return 1;
    int status = 0;
    {
        app::win::WinForm1 form(programFolder());
        if (!form.create()) return 1;
        // A missing library has been reported: the program ends.
        if (form.load()) {
            form.show();
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                if (IsDialogMessageW(form.window(), &message)) continue;
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            status = static_cast<int>(message.wParam);
        }
    }
    OleUninitialize();
    return status;
}
