// SPDX-License-Identifier: MIT
// MessageBoxProbe TITLE [SECONDS]: waits for a message box titled TITLE (from any process on the
// desktop), prints its text on one line and presses its OK button, as the user would. Exits 0
// when it found one, 1 when none came within SECONDS (default 20). Run under Wine by
// scripts/test-wine-installer.sh to read back what regsvr32.exe shows.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct Search {
    const wchar_t* title;
    HWND found = nullptr;
};

BOOL CALLBACK findBox(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<Search*>(data);
    wchar_t className[64] = L"";
    wchar_t title[256] = L"";
    GetClassNameW(window, className, 64);
    GetWindowTextW(window, title, 256);
    // #32770: the dialog class a message box is made of.
    if (IsWindowVisible(window) && std::wcscmp(className, L"#32770") == 0 &&
        std::wcscmp(title, search->title) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK collectText(HWND child, LPARAM data)
{
    wchar_t className[64] = L"";
    GetClassNameW(child, className, 64);
    if (_wcsicmp(className, L"Static") == 0) {
        wchar_t text[2048] = L"";
        GetWindowTextW(child, text, 2048);
        auto* all = reinterpret_cast<std::wstring*>(data);
        if (text[0] != L'\0') all->append(all->empty() ? L"" : L" ").append(text);
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fputs("usage: MessageBoxProbe TITLE [SECONDS]\n", stderr);
        return 2;
    }
    const DWORD limit = (argc > 2 ? std::wcstoul(argv[2], nullptr, 10) : 20) * 1000;
    Search search{argv[1]};
    const DWORD start = GetTickCount();
    while (search.found == nullptr && GetTickCount() - start < limit) {
        EnumWindows(findBox, reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) Sleep(100);
    }
    if (search.found == nullptr) {
        std::puts("no message box");
        return 1;
    }
    std::wstring text;
    EnumChildWindows(search.found, collectText, reinterpret_cast<LPARAM>(&text));
    for (wchar_t& c : text)
        if (c == L'\r' || c == L'\n') c = L' ';
    // UTF-8, so that the script compares the paths as written.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), size, nullptr, nullptr);
    std::printf("%s\n", utf8.c_str());
    std::fflush(stdout);
    // The OK button, clicked.
    HWND ok = GetDlgItem(search.found, IDOK);
    if (ok != nullptr)
        SendMessageW(ok, BM_CLICK, 0, 0);
    else
        PostMessageW(search.found, WM_COMMAND, IDOK, 0);
    return 0;
}
