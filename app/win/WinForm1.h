// SPDX-License-Identifier: MIT
// The operator's main window as a native Win32 window: the Windows view of WindowLogic, built
// from the same table of controls as the Qt window, with the start-up and shut-down
// registration through regsvr32.exe beside the program.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <string>

#include "app/WindowLogic.h"
#include "app/WindowView.h"
#include "app/win/PreciseTimer.h"
#include "app/win/RegistrationShare.h"

namespace app::win {

class WinForm1 final : private WindowView {
public:
    // `programFolder` is where BRELVON.dll and regsvr32.exe are looked for.
    explicit WinForm1(std::wstring programFolder);
    ~WinForm1() override;

    // Creates the window (hidden). False when it could not be made.
    bool create();
    // Start-up: checks for the library, registers it (waiting up to 10 s for the tool), creates
    // the Stage object. False when the library was missing: the message was shown.
    bool load();
    void show();
    HWND window() const { return window_; }

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void build();
    void layout(int dpi);
    void drawPad(const DRAWITEMSTRUCT& item);
    void paintBracket(HDC dc);
    bool setCursorFor(HWND over);
    // Runs regsvr32.exe from the program's folder with `arguments` and waits for it: its exit
    // status, or an empty text with `failure` set when it could not start.
    bool runTool(const std::wstring& arguments, std::string& failure);
    void shutDown();

    HWND button(Button b) const { return buttons_[static_cast<int>(b)]; }
    HWND box(Box b) const { return boxes_[static_cast<int>(b)]; }

    // WindowView
    void enable(Group group, bool on) override;
    std::string text(Box box) const override;
    void setText(Box box, const std::string& text) override;
    void showMessage(const std::string& text) override;
    std::optional<XYText> askXY(const std::string& prompt) override;
    bool waitTicked() const override;
    void startPadTimers() override;
    void stopPadTimers() override;
    void paintPadFace(int index, bool red) override;
    void showMoveRunning(Button button, bool gettersLive) override;
    void showMoveEnded(Button button) override;

    std::wstring programFolder_;
    WindowLogic logic_;
    HWND window_ = nullptr;
    HWND tooltip_ = nullptr;
    HWND picture_ = nullptr;
    HWND check_ = nullptr;
    std::array<HWND, kButtonCount> buttons_{};
    std::array<HWND, 8> boxes_{};
    // Every control of the table, in its order, for the layout.
    std::array<HWND, 64> controls_{};
    HFONT font_ = nullptr;
    HICON icon_ = nullptr, smallIcon_ = nullptr, pictureIcon_ = nullptr, stopIcon_ = nullptr;
    std::array<HICON, 8> arrows_{};
    std::array<bool, 8> red_{};
    std::unique_ptr<PreciseTimer> refreshTimer_, indicatorTimer_;
    std::unique_ptr<RegistrationShare> share_;
    bool busy_ = false;
    bool gettersLive_ = false;
    bool shutDownDone_ = false;
    bool closePending_ = false;
    int dpi_ = 96;
};

}  // namespace app::win
