// SPDX-License-Identifier: MIT
// UTF-8 and the system's UTF-16, both ways, for every Windows part of the system.
#pragma once

#include <windows.h>

#include <string>

namespace win32 {

inline std::wstring wide(const std::string& utf8)
{
    // The conversion call fails on a length of 0, so empty text is answered here.
    if (utf8.empty()) return {};
    // The first call only measures. With an explicit length no terminator is counted, so n is
    // exactly the size of the result.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
    return text;
}

inline std::string utf8(const wchar_t* text, int length)
{
    // Also covers windowText when the title is empty or can't be read.
    if (length <= 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

inline std::string utf8(const std::wstring& text)
{
    return utf8(text.data(), static_cast<int>(text.size()));
}

// The text of a window.
inline std::string windowText(HWND window)
{
    // One more for the terminator that GetWindowTextW writes: "Hello" needs 6, and n comes back as
    // 5, without it.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    const int n = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    return utf8(text.data(), n);
}

}  // namespace win32
