// SPDX-License-Identifier: MIT
// Twips to pixels at a window's dpi, and the dpi calls of newer systems where they exist.
#pragma once

#include <windows.h>

namespace app::win {

// Makes the process per-monitor dpi aware (version 2 where the system has it).
void becomeDpiAware();
// The dpi of `window`'s monitor (96 when the system cannot tell).
int windowDpi(HWND window);
// 15 twips a pixel at 96 dpi: round(twips * dpi / 1440).
inline int twipsAt(int twips, int dpi) { return MulDiv(twips, dpi, 1440); }
// The outer size of a window of `style` whose client area is `width` x `height` at `dpi`.
SIZE outerSize(int width, int height, DWORD style, DWORD exStyle, int dpi);
// The controls' font at `dpi`: 8 pt sans serif. The caller deletes it.
HFONT controlFont(int dpi);

}  // namespace app::win
