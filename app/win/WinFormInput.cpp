// SPDX-License-Identifier: MIT
#include "app/win/WinFormInput.h"

#include "app/ControlTable.h"
#include "app/win/ControlIds.h"
#include "app/NumberRules.h"
#include "app/win/Dpi.h"
#include "platform/win32/Wide.h"
#include "platform/automation/NumberText.h"

namespace app::win {

using win32::wide;
using win32::windowText;

namespace {

// Asks for an X and a Y text in a modal dialog that runs its own message loop. ask creates the
// window over its owner, disables the owner and pumps messages until handle sets done_. OK copies
// the two texts and sets confirmed_, while the close box leaves it false; both merely hide the
// window, and ask destroys it afterwards. While the user types, each change goes through correct,
// which may rewrite the box.
constexpr const wchar_t* kClass = ids::kFormInputClass;
constexpr int kOkId = ids::kInputOk;
constexpr int kXId = ids::kInputX;
constexpr int kYId = ids::kInputY;
// Used both to create the window and to work out its outer size in ask, so the two agree on
// caption and borders.
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME;

// Scales one table entry from twips to pixels and moves the control there.
void place(HWND control, const table::Place& p, int dpi)
{
    MoveWindow(control, twipsAt(p.left, dpi), twipsAt(p.top, dpi), twipsAt(p.width, dpi),
               twipsAt(p.height, dpi), TRUE);
}

}  // namespace

WinFormInput::WinFormInput(HWND owner) : owner_(owner) {}

// The dialog object lives on this call's stack and the window keeps a pointer to it, so the window
// must be gone before ask returns. nullopt also comes back when the window cannot be created or
// the loop ends without OK.
std::optional<XYText> WinFormInput::ask(HWND owner, const std::string& prompt)
{
    // A static initialiser runs once, so later calls reuse the class; registering the same name
    // twice would fail.
    static const bool registered = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &WinFormInput::windowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.hIcon = LoadIconW(GetModuleHandleW(nullptr), L"WINDOW_ICON");
        windowClass.lpszClassName = kClass;
        return RegisterClassW(&windowClass) != 0;
    }();
    (void)registered;

    WinFormInput dialog(owner);
    dialog.window_ = CreateWindowExW(kExStyle, kClass, wide(prompt).c_str(), kStyle, CW_USEDEFAULT,
                                     CW_USEDEFAULT, 100, 100, owner, nullptr,
                                     GetModuleHandleW(nullptr), &dialog);
    if (dialog.window_ == nullptr) return std::nullopt;
    // Centred over the owner, at the owner's dpi.
    const int dpi = windowDpi(dialog.window_);
    const SIZE outer = outerSize(twipsAt(table::kFormInputSize[0], dpi),
                                 twipsAt(table::kFormInputSize[1], dpi), kStyle, kExStyle, dpi);
    RECT ownerRect{};
    GetWindowRect(owner, &ownerRect);
    // Centring example: with an owner from 100 to 700 and a dialog 200 wide, left is (100 + 700 -
    // 200) / 2 = 300, which leaves 200 on either side.
    SetWindowPos(dialog.window_, nullptr, (ownerRect.left + ownerRect.right - outer.cx) / 2,
                 (ownerRect.top + ownerRect.bottom - outer.cy) / 2, outer.cx, outer.cy,
                 SWP_NOZORDER);
    dialog.layout(dpi);

    // Disabling the owner is what makes the dialog modal: it blocks mouse and keyboard there. The
    // loop below takes messages for any window of the thread, so the owner's posted messages, such
    // as timer ticks, are still handled.
    EnableWindow(owner, FALSE);
    ShowWindow(dialog.window_, SW_SHOW);
    SetFocus(dialog.x_);
    MSG message;
    // done_ is tested before each wait. The handlers that set it run inside the dispatch of a
    // message, so the loop ends without needing another one. A WM_QUIT ends it too, with
    // confirmed_ still false.
    while (!dialog.done_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(dialog.window_, &message)) continue;  // Tab between the controls
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // The owner is enabled before the dialog is destroyed, since a disabled window cannot take the
    // activation and Windows would pass it to another one.
    EnableWindow(owner, TRUE);
    SetActiveWindow(owner);
    if (IsWindow(dialog.window_)) DestroyWindow(dialog.window_);
    // Freed after the window, whose controls were using it until then.
    if (dialog.font_ != nullptr) DeleteObject(dialog.font_);
    // An Escape pressed here was the dialog's key: the key state would still report it as
    // pressed since the last query, and the next supervised move would stop at its first look.
    GetAsyncKeyState(VK_ESCAPE);
    if (!dialog.confirmed_) return std::nullopt;
    return XYText{dialog.xText_, dialog.yText_};
}

// Runs inside WM_CREATE. The order of creation is the tab order, X, then Y, then OK; the labels
// have no WS_TABSTOP and are passed over.
void WinFormInput::build()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto make = [&](const wchar_t* type, const char* text, DWORD style, DWORD exStyle,
                          int id) {
        return CreateWindowExW(
            exStyle, type, wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, window_,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };
    labelX_ = make(L"STATIC", "X", SS_LEFT, 0, 0);
    x_ = make(L"EDIT", table::kInputStartText, WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, kXId);
    labelY_ = make(L"STATIC", "Y", SS_LEFT, 0, 0);
    y_ = make(L"EDIT", table::kInputStartText, WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, kYId);
    ok_ = make(L"BUTTON", table::kInputConfirmed, WS_TABSTOP | BS_PUSHBUTTON, 0, kOkId);
}

// Places the children and renews their font but leaves the window's own size to the caller: ask
// sets it at first, the WM_DPICHANGED case later.
void WinFormInput::layout(int dpi)
{
    if (font_ != nullptr) DeleteObject(font_);
    font_ = controlFont(dpi);
    place(labelX_, table::kInputLabelX, dpi);
    place(x_, table::kInputX, dpi);
    place(labelY_, table::kInputLabelY, dpi);
    place(y_, table::kInputY, dpi);
    place(ok_, table::kInputOk, dpi);
    for (HWND control : {labelX_, x_, labelY_, y_, ok_})
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
}

// Asks positionCorrection, with the regional decimal separator, whether the text needs changing;
// an empty result leaves the box untouched.
void WinFormInput::correct(HWND box)
{
    if (correcting_) return;
    const auto fix = positionCorrection(windowText(box), automation::regionalDecimalSeparator());
    if (!fix) return;
    // SetWindowTextW sends EN_CHANGE straight back into handle and so into correct before it
    // returns. The flag makes that inner call do nothing.
    correcting_ = true;
    SetWindowTextW(box, wide(*fix).c_str());
    correcting_ = false;
}

LRESULT CALLBACK WinFormInput::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Ties the window to its dialog object at the first message that carries the pointer; window_
    // must be set here because build uses it as the parent during WM_CREATE.
    if (message == WM_NCCREATE) {
        auto* dialog =
            static_cast<WinFormInput*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dialog));
        dialog->window_ = window;
    }
    auto* dialog = reinterpret_cast<WinFormInput*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (dialog == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return dialog->handle(message, wParam, lParam);
}

LRESULT WinFormInput::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: build(); return 0;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id == kOkId && HIWORD(wParam) == BN_CLICKED) {
            SetWindowTextW(window_, wide(table::kInputConfirmed).c_str());
            // The texts are copied now, because the boxes no longer exist when ask builds its
            // result.
            xText_ = windowText(x_);
            yText_ = windowText(y_);
            confirmed_ = true;
            done_ = true;
            ShowWindow(window_, SW_HIDE);
        } else if ((id == kXId || id == kYId) && HIWORD(wParam) == EN_CHANGE) {
            // For a control's notification lParam holds the control's handle, so one branch serves
            // both boxes.
            correct(reinterpret_cast<HWND>(lParam));
        }
        // IDOK and IDCANCEL (Enter and Escape through the dialog keys) mean nothing here.
        return 0;
    }
    case WM_CLOSE:
        // The close box throws the dialog and its typed texts away: cancelled.
        confirmed_ = false;
        done_ = true;
        ShowWindow(window_, SW_HIDE);
        return 0;
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        // Here the suggested size is taken along with the position, as layout does not resize the
        // window.
        SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        layout(HIWORD(wParam));
        return 0;
    }
    default: return DefWindowProcW(window_, message, wParam, lParam);
    }
}

}  // namespace app::win
