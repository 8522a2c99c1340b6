// SPDX-License-Identifier: MIT
#include "app/win/Dpi.h"

namespace app::win {

namespace {

// Looks up newer user32 functions by name at run time, so the program still starts on systems
// without them. Awareness, window dpi and outer size each try the newer call first and fall back
// to an older one.
template <typename Function>
Function user32(const char* name)
{
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

}  // namespace

void becomeDpiAware()
{
    using SetContext = BOOL(WINAPI*)(HANDLE);
    if (auto set = user32<SetContext>("SetProcessDpiAwarenessContext")) {
        // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then _PER_MONITOR_AWARE.
        if (set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4))) ||
            set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3))))
            return;
    }
    // Reached when the newer function is absent or refuses both contexts; the process then gets
    // one system-wide dpi.
    SetProcessDPIAware();
}

int windowDpi(HWND window)
{
    using GetDpi = UINT(WINAPI*)(HWND);
    if (auto get = user32<GetDpi>("GetDpiForWindow"); get != nullptr && window != nullptr) {
        const UINT dpi = get(window);
        if (dpi != 0) return static_cast<int>(dpi);
    }
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

SIZE outerSize(int width, int height, DWORD style, DWORD exStyle, int dpi)
{
    RECT r{0, 0, width, height};
    using Adjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    if (auto adjust = user32<Adjust>("AdjustWindowRectExForDpi"))
        adjust(&r, style, FALSE, exStyle, static_cast<UINT>(dpi));
    else
        AdjustWindowRectEx(&r, style, FALSE, exStyle);
    // The adjusted rectangle grows outwards from 0,0, so left and top turn negative; the
    // differences include the frame on both sides.
    return SIZE{r.right - r.left, r.bottom - r.top};
}

HFONT controlFont(int dpi)
{
    // A negative height asks for character height without internal leading. At 96 dpi 8 pt gives
    // -11, at 144 dpi -16.
    return CreateFontW(-MulDiv(8, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"MS Shell Dlg 2");
}

}  // namespace app::win
