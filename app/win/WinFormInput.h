// SPDX-License-Identifier: MIT
// The input dialog FormInput as a native window: two number boxes X and Y and OK, modal over
// its owner, its caption the prompt. OK confirms; the close box cancels; Escape and Enter do
// nothing here.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "app/WindowView.h"

namespace app::win {

class WinFormInput {
public:
    // Shows the dialog under `prompt` over `owner` until it is confirmed or closed: the boxes'
    // texts when confirmed with OK, nullopt otherwise.
    static std::optional<XYText> ask(HWND owner, const std::string& prompt);

private:
    explicit WinFormInput(HWND owner);
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void build();
    void layout(int dpi);
    void correct(HWND box);

    HWND owner_;
    HWND window_ = nullptr;
    HWND labelX_ = nullptr, x_ = nullptr, labelY_ = nullptr, y_ = nullptr, ok_ = nullptr;
    HFONT font_ = nullptr;
    bool done_ = false;
    bool confirmed_ = false;
    bool correcting_ = false;
    std::string xText_, yText_;
};

}  // namespace app::win
