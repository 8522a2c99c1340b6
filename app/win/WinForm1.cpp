// SPDX-License-Identifier: MIT
#include "app/win/WinForm1.h"

#include <commctrl.h>
#include <objbase.h>

#include "app/ControlTable.h"
#include "app/win/ControlIds.h"
#include "app/win/Dpi.h"
#include "app/win/WinFormInput.h"
#include "platform/win32/Wide.h"

namespace app::win {

using win32::wide;
using win32::windowText;

namespace {

using namespace table;

// Runs the operator's main window: it builds the controls from kControls, turns their messages
// into calls on logic_, and carries out what logic_ asks for through the WindowView overrides.
// create comes first, making the window, its controls and the timers; load then registers the
// library and gives logic_ its object, and show follows. Input reaches windowProc, passes to
// handle and from there to logic_, which answers by changing texts, enabling groups or colouring
// the pad. While busy_ stands, between showMoveRunning and showMoveEnded, a close is put off.
constexpr const wchar_t* kClass = ids::kForm1Class;
// Without WS_THICKFRAME or a maximise box the user cannot resize the window, so its size comes
// from layout. layout passes this same style to outerSize; if the two differed, the client area
// would not fit the controls. WS_CLIPCHILDREN keeps the parent's painting off the controls.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// Both timers are built with this one message; handle tells them apart by the id in wParam.
constexpr UINT kTick = WM_APP + 1;
constexpr WPARAM kRefreshTimer = 1;
constexpr WPARAM kIndicatorTimer = 2;
// Control ids: the table's index, then the pad's buttons and the picture.
constexpr int kFirstId = ids::kFirstControl;
// Nine ids from here belong to the pad: 0 to 7 are the arrows, 8 is the stop. The range must stay
// clear of the table's ids, because handle tests it first.
constexpr int kPadId = ids::kPad;
constexpr int kPictureId = ids::kPicture;
// build fills one slot of controls_ for each entry, and that array has 64, so the table must not
// outgrow it.
constexpr int kControlCount = static_cast<int>(std::size(kControls));

// The result is still null when neither load finds the icon, which is why build, drawPad and the
// destructor test before using one.
HICON loadIcon(const wchar_t* name, int width, int height)
{
    const auto icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), name, IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
    // The system's own size where the one asked for cannot be made.
    return icon != nullptr ? icon : LoadIconW(GetModuleHandleW(nullptr), name);
}

}  // namespace

// logic_ receives this form as its view before window_ and the handle arrays are initialised, so
// its constructor must not call back into the view.
WinForm1::WinForm1(std::wstring programFolder)
    : programFolder_(std::move(programFolder)), logic_(*this)
{
}

// Releases in order of use: the object and timers first, then the window, and last the font and
// icons that the window and its controls were drawing with.
WinForm1::~WinForm1()
{
    // A window destroyed without a close still leaves no registration behind.
    if (!shutDownDone_) shutDown();
    refreshTimer_.reset();
    indicatorTimer_.reset();
    // WM_CLOSE destroys the window but leaves window_ set, so IsWindow decides. When the window
    // still exists, its last messages come back to handle, which works because the members are
    // alive until this body ends.
    if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
    if (font_ != nullptr) DeleteObject(font_);
    for (HICON icon : {icon_, smallIcon_, pictureIcon_, stopIcon_})
        if (icon != nullptr) DestroyIcon(icon);
    for (HICON icon : arrows_)
        if (icon != nullptr) DestroyIcon(icon);
}

bool WinForm1::create()
{
    // The tooltip class used by build belongs to ICC_WIN95_CLASSES and has to be registered before
    // the window is created, since build runs inside that creation.
    INITCOMMONCONTROLSEX common{sizeof common, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&common);
    icon_ = loadIcon(L"WINDOW_ICON", GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    smallIcon_ =
        loadIcon(L"WINDOW_ICON", GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
    pictureIcon_ = loadIcon(L"STAGE_PICTURE", 150, 118);
    stopIcon_ = loadIcon(L"STOP_SIGN", 32, 32);
    for (int i = 0; i < 8; ++i) {
        const std::wstring name = L"ARROW" + std::to_wstring(i);
        arrows_[i] = loadIcon(name.c_str(), 16, 16);
    }

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &WinForm1::windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Windows accepts a system colour index plus one in place of a brush handle; nothing has to be
    // freed for it.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.hIcon = icon_;
    windowClass.hIconSm = smallIcon_;
    windowClass.lpszClassName = kClass;
    RegisterClassExW(&windowClass);
    // The last argument, this, reaches windowProc in WM_NCCREATE. WM_CREATE then runs build before
    // the call returns, so the controls exist once window_ is known to be non-null. The 100 by 100
    // size is provisional until layout.
    window_ =
        CreateWindowExW(0, kClass, wide(kForm1Caption).c_str(), kStyle, CW_USEDEFAULT,
                        CW_USEDEFAULT, 100, 100, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (window_ == nullptr) return false;
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    // The timers need the window's handle, so they are made only now; startPadTimers sets them
    // going.
    refreshTimer_ = std::make_unique<PreciseTimer>(window_, kTick, kRefreshTimer, kRefreshPosMs);
    indicatorTimer_ =
        std::make_unique<PreciseTimer>(window_, kTick, kIndicatorTimer, kRunIndicatorMs);
    // The dpi can be asked for only once the window exists. This first layout gives the controls
    // their places and font, as build made each one 10 by 10 at the origin.
    layout(windowDpi(window_));
    return true;
}

// Runs inside WM_CREATE, with window_ already set by windowProc. Each control's id is kFirstId
// plus its table index, so handle can go from a message straight back to the table entry; buttons_
// and boxes_ are indexed by the entry's own id instead.
void WinForm1::build()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto make = [&](const wchar_t* type, const char* text, DWORD style, DWORD exStyle,
                          int id) {
        return CreateWindowExW(exStyle, type, wide(text).c_str(), WS_CHILD | style, 0, 0, 10, 10,
                               window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                               nullptr);
    };
    // Tab order follows the order of creation, as in the table of controls; the pad is made
    // where it sits in that order, after StopMove.
    for (int i = 0; i < kControlCount; ++i) {
        const Control& c = kControls[i];
        HWND made = nullptr;
        switch (c.kind) {
        case Control::button:
            made = make(L"BUTTON", c.caption, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0,
                        kFirstId + i);
            EnableWindow(made, c.on);
            buttons_[c.id] = made;
            break;
        case Control::label:
        case Control::rightLabel:
            made = make(L"STATIC", c.caption,
                        WS_VISIBLE | (c.kind == Control::rightLabel ? SS_RIGHT : SS_LEFT), 0,
                        kFirstId + i);
            break;
        case Control::box:
            made = make(L"EDIT", c.caption, WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                        WS_EX_CLIENTEDGE, kFirstId + i);
            // Stored before the SetWindowTextW below, because setting an edit's text sends
            // EN_CHANGE, and handle passes that to logic_.boxChanged while build is still running.
            boxes_[c.id] = made;
            break;
        case Control::checkBox:
            made = make(L"BUTTON", c.caption, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0,
                        kFirstId + i);
            // Waiting is the initial choice: waitTicked answers true until the operator clears the
            // box.
            SendMessageW(made, BM_SETCHECK, BST_CHECKED, 0);
            check_ = made;
            break;
        }
        SetWindowTextW(made, wide(c.caption).c_str());
        controls_[i] = made;
        if (c.kind == Control::button && c.id == static_cast<int>(Button::stopMove)) {
            const int pad0 = static_cast<int>(Button::pad0);
            // The pad buttons lack WS_VISIBLE, so they stay hidden until enable(Group::pad, true).
            // BS_OWNERDRAW makes them send WM_DRAWITEM, which drawPad answers.
            for (int d = 0; d <= 8; ++d)
                buttons_[pad0 + d] = make(L"BUTTON", "", WS_TABSTOP | BS_OWNERDRAW, 0, kPadId + d);
        }
    }
    picture_ = make(L"STATIC", "", WS_VISIBLE | SS_ICON | SS_REALSIZEIMAGE, 0, kPictureId);
    if (pictureIcon_ != nullptr)
        SendMessageW(picture_, STM_SETICON, reinterpret_cast<WPARAM>(pictureIcon_), 0);

    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_,
                               nullptr, instance, nullptr);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // TTF_IDISHWND says that uId is a window handle, here StopMove's, and TTF_SUBCLASS lets the
    // tooltip watch that button's mouse messages itself.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(button(Button::stopMove));
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // The tip starts switched off with an empty text; showMoveRunning fills it in and activates it
    // for the length of a move.
    SendMessageW(tooltip_, TTM_ACTIVATE, FALSE, 0);
}

// Can be run again at any dpi, because each place is computed afresh from the table's twips and
// not from the current pixels, so no rounding builds up. A twip is 1/1440 inch: 1440 of them make
// 96 pixels at 96 dpi and 144 pixels at 144 dpi. dpi_ is kept for paintBracket.
void WinForm1::layout(int dpi)
{
    dpi_ = dpi;
    const auto t = [dpi](int twips) { return twipsAt(twips, dpi); };
    if (font_ != nullptr) DeleteObject(font_);
    font_ = controlFont(dpi);
    // The table gives the client area; outerSize adds caption and borders for this style and dpi.
    const SIZE outer = outerSize(t(kForm1Size[0]), t(kForm1Size[1]), kStyle, 0, dpi);
    SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (int i = 0; i < kControlCount; ++i) {
        const Control& c = kControls[i];
        MoveWindow(controls_[i], t(c.left), t(c.top), t(c.width), t(c.height), TRUE);
        SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    }
    const int side = t(kPadButtonTwips);
    const int pad0 = static_cast<int>(Button::pad0);
    for (int d = 0; d < 8; ++d)
        MoveWindow(buttons_[pad0 + d], t(kPadFrame.left + kPadPlaces[d][0]),
                   t(kPadFrame.top + kPadPlaces[d][1]), side, side, TRUE);
    MoveWindow(button(Button::padStop), t(kPadFrame.left + kPadStopPlace[0]),
               t(kPadFrame.top + kPadStopPlace[1]), side, side, TRUE);
    MoveWindow(picture_, t(kPicture.left), t(kPicture.top), t(kPicture.width), t(kPicture.height),
               TRUE);
    // The bracket is drawn on the window itself, so it has to be repainted at the new scale;
    // moving the controls would not redraw all of it.
    InvalidateRect(window_, nullptr, TRUE);
}

void WinForm1::show()
{
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    if (IsWindowEnabled(button(Button::connect))) SetFocus(button(Button::connect));
}

// ---- start-up and shut-down -------------------------------------------------------------

bool WinForm1::runTool(const std::wstring& arguments, std::string& failure)
{
    // Only our own tool, the one beside the program: another regsvr32 on the search path would
    // register nothing of ours.
    const std::wstring tool = programFolder_ + L"\\regsvr32.exe";
    if (GetFileAttributesW(tool.c_str()) == INVALID_FILE_ATTRIBUTES) {
        failure = kToolMissing;
        return false;
    }
    // The tool's path is quoted so that a folder name with spaces stays one argument. The string
    // is a local, non-const one because CreateProcessW may write into the command line it is
    // given.
    std::wstring commandLine = L"\"" + tool + L"\" " + arguments;
    STARTUPINFOW start{};
    start.cb = sizeof start;
    // Without this flag wShowWindow would be ignored and the tool's window could appear.
    start.dwFlags = STARTF_USESHOWWINDOW;
    start.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(tool.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        programFolder_.c_str(), &start, &process)) {
        failure =
            "regsvr32.exe could not be started (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // Creating before the tool has written the registration would race it.
    WaitForSingleObject(process.hProcess, kRegistrationWaitMs);
    // Closing the handles gives up this program's hold on the process and does not end it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// Only a missing library returns false. When the tool or the object's creation fails, the operator
// sees the message and the window still opens, in the state noObject gives it.
bool WinForm1::load()
{
    const std::wstring library = programFolder_ + L"\\" + wide(kLibraryFile);
    if (GetFileAttributesW(library.c_str()) == INVALID_FILE_ATTRIBUTES) {
        showMessage(kDllMissing);
        return false;
    }
    // Whether anyone had registered the class before the first running instance started.
    share_ = std::make_unique<RegistrationShare>([] {
        CLSID clsid;
        return SUCCEEDED(CLSIDFromProgID(wide(kClassName).c_str(), &clsid));
    });
    std::string failure;
    // The /s switch silences regsvr32's own message boxes; the path is quoted because it may hold
    // spaces.
    if (!runTool(L"/s \"" + library + L"\"", failure)) {
        showMessage(failure);
    } else {
        try {
            logic_.setObject(automation::Object::create(kClassName));
        } catch (const automation::Error& error) {
            showMessage(error.description());
        } catch (const std::exception& error) {
            showMessage(error.what());
        }
    }
    if (logic_.stageObject().empty()) logic_.noObject();
    return true;
}

void WinForm1::shutDown()
{
    // Set first, so that the destructor does not repeat the work after a normal close.
    shutDownDone_ = true;
    // Ticks already in the queue may still arrive after this; handle finds the pointer null and
    // drops them.
    refreshTimer_.reset();
    indicatorTimer_.reset();
    // The object goes before its library's registration does.
    logic_.setObject(automation::Object());
    if (!share_) return;
    // Every failure is ignored: the close goes on regardless.
    const std::wstring library = programFolder_ + L"\\" + wide(kLibraryFile);
    share_->leave([&] {
        std::string ignored;
        runTool(L"/u /s \"" + library + L"\"", ignored);
    });
}

// ---- the window's messages ------------------------------------------------------------

LRESULT CALLBACK WinForm1::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The form's address travels in lpCreateParams and is kept in the window's user data for later
    // messages. window_ is set here because build needs it as the parent before CreateWindowExW
    // has returned.
    if (message == WM_NCCREATE) {
        auto* form =
            static_cast<WinForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
        form->window_ = window;
    }
    auto* form = reinterpret_cast<WinForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Windows sends WM_GETMINMAXINFO ahead of WM_NCCREATE, when no form is attached yet.
    if (form == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return form->handle(message, wParam, lParam);
}

LRESULT WinForm1::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: build(); return 0;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        // The pad's ids and its Button values run in parallel: id kPadId + 3 becomes Button::pad0
        // + 3.
        if (id >= kPadId && id <= kPadId + 8) {
            if (code == BN_CLICKED)
                logic_.click(static_cast<Button>(static_cast<int>(Button::pad0) + id - kPadId));
        } else if (id >= kFirstId && id < kFirstId + kControlCount) {
            const Control& c = kControls[id - kFirstId];
            if (c.kind == Control::button && code == BN_CLICKED)
                logic_.click(static_cast<Button>(c.id));
            else if (c.kind == Control::box && code == EN_CHANGE)
                logic_.boxChanged(static_cast<Box>(c.id));
        }
        return 0;
    }
    case kTick:
        // A tick reaches logic_ only if its timer still exists and take accepts the lParam it came
        // with.
        if (wParam == kRefreshTimer && refreshTimer_ && refreshTimer_->take(lParam))
            logic_.refreshTick();
        else if (wParam == kIndicatorTimer && indicatorTimer_ && indicatorTimer_->take(lParam))
            logic_.indicatorTick();
        return 0;
    case WM_DRAWITEM: drawPad(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)); return TRUE;
    // An edit that is read-only or disabled asks for its colours with WM_CTLCOLORSTATIC, an
    // ordinary one with WM_CTLCOLOREDIT, so both messages are answered alike.
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
        const auto control = reinterpret_cast<HWND>(lParam);
        if (control == box(Box::errorMsg) || control == box(Box::receivedStr)) {
            // Made once and kept for the life of the process: Windows goes on painting with the
            // returned brush and does not free it.
            static const HBRUSH grey =
                CreateSolidBrush(RGB(kReadOutGrey[0], kReadOutGrey[1], kReadOutGrey[2]));
            SetBkColor(reinterpret_cast<HDC>(wParam),
                       RGB(kReadOutGrey[0], kReadOutGrey[1], kReadOutGrey[2]));
            return reinterpret_cast<LRESULT>(grey);
        }
        return DefWindowProcW(window_, message, wParam, lParam);
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        const HDC dc = BeginPaint(window_, &paint);
        paintBracket(dc);
        EndPaint(window_, &paint);
        return 0;
    }
    case WM_SETCURSOR:
        // A child's WM_SETCURSOR is offered to its parent first, with the child's handle in
        // wParam. TRUE ends the search; otherwise the usual cursor is set.
        if (busy_ && setCursorFor(reinterpret_cast<HWND>(wParam))) return TRUE;
        return DefWindowProcW(window_, message, wParam, lParam);
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        // Just the suggested position is taken. The size follows from the table's twips in layout.
        SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        layout(HIWORD(wParam));
        return 0;
    }
    case WM_CLOSE:
        // A waited move runs inside the library's pump below this message: the object must
        // outlive it. The move is stopped, and the close comes again when it has ended.
        if (busy_) {
            closePending_ = true;
            logic_.click(Button::stopMove);
            return 0;
        }
        shutDown();
        DestroyWindow(window_);
        return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(window_, message, wParam, lParam);
    }
}

void WinForm1::drawPad(const DRAWITEMSTRUCT& item)
{
    const int index = static_cast<int>(item.CtlID) - kPadId;
    RECT r = item.rcItem;
    UINT state = DFCS_BUTTONPUSH;
    if (item.itemState & ODS_SELECTED) state |= DFCS_PUSHED;
    if (item.itemState & ODS_DISABLED) state |= DFCS_INACTIVE;
    DrawFrameControl(item.hDC, &r, DFC_BUTTON, state);
    // Index 8, the stop, has no entry in red_, so the bound is tested before the array is read.
    if (index >= 0 && index < 8 && red_[index]) {
        RECT face = r;
        // Two pixels are left free on each side so that the button's raised or pushed edge stays
        // visible around the red.
        InflateRect(&face, -2, -2);
        const HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(item.hDC, &face, red);
        DeleteObject(red);
    }
    const HICON picture = index == 8 ? stopIcon_ : arrows_[index];
    // The stop sign shrinks to fit: on a face 24 pixels wide it is min(32, 24 - 4) = 20. Arrows
    // stay at 16 and start at (0 + 24 - 16) / 2 = 4, which centres them.
    const int size = index == 8 ? std::min(32, static_cast<int>(r.right - r.left) - 4) : 16;
    if (picture != nullptr)
        DrawIconEx(item.hDC, (r.left + r.right - size) / 2, (r.top + r.bottom - size) / 2, picture,
                   size, size, 0, nullptr, DI_NORMAL);
    if (item.itemState & ODS_FOCUS) {
        InflateRect(&r, -4, -4);
        DrawFocusRect(item.hDC, &r);
    }
}

void WinForm1::paintBracket(HDC dc)
{
    // The bracket from MoveToPos and MoveDist to the check box that governs them.
    const HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWTEXT));
    const HGDIOBJ old = SelectObject(dc, pen);
    for (const auto& line : kBracket) {
        MoveToEx(dc, twipsAt(line[0], dpi_), twipsAt(line[1], dpi_), nullptr);
        LineTo(dc, twipsAt(line[2], dpi_), twipsAt(line[3], dpi_));
    }
    // The old pen goes back first, because a pen must not be deleted while it is selected into a
    // device context.
    SelectObject(dc, old);
    DeleteObject(pen);
}

bool WinForm1::setCursorFor(HWND over)
{
    // The busy cursor, except over the controls that stay live during the move.
    std::vector<Button> live{Button::refreshPos, Button::stopMove, Button::disconnect};
    if (gettersLive_) live.insert(live.end(), {Button::getErrorMsg, Button::getReceivedStr});
    for (const Button b : live)
        if (over == button(b)) return false;
    SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
    return true;
}

// ---- the view -----------------------------------------------------------------------------

void WinForm1::enable(Group group, bool on)
{
    // Switching off the focused control would leave the keyboard nowhere: the focus moves on.
    const auto leave = [this](HWND control) {
        if (GetFocus() == control) SetFocus(GetNextDlgTabItem(window_, control, FALSE));
    };
    if (group == Group::pad) {
        for (int d = 0; d <= 8; ++d) {
            const HWND control = buttons_[static_cast<int>(Button::pad0) + d];
            if (!on) leave(control);
            // The pad is shown and hidden rather than greyed; SW_SHOWNA shows a button without
            // activating it.
            ShowWindow(control, on ? SW_SHOWNA : SW_HIDE);
        }
        return;
    }
    for (const Button b : groupButtons(group)) {
        const HWND control = button(b);
        if (!on) leave(control);
        EnableWindow(control, on);
    }
}

std::string WinForm1::text(Box b) const { return windowText(box(b)); }

void WinForm1::setText(Box b, const std::string& text)
{
    // This sends EN_CHANGE, so logic_.boxChanged runs before setText returns, just as if the
    // operator had typed.
    SetWindowTextW(box(b), wide(text).c_str());
    // The start of a long text stays in view.
    SendMessageW(box(b), EM_SETSEL, 0, 0);
}

void WinForm1::showMessage(const std::string& text)
{
    MessageBoxW(window_, wide(text).c_str(), wide(kMessageCaption).c_str(), MB_OK);
}

std::optional<XYText> WinForm1::askXY(const std::string& prompt)
{
    return WinFormInput::ask(window_, prompt);
}

bool WinForm1::waitTicked() const { return SendMessageW(check_, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void WinForm1::startPadTimers()
{
    refreshTimer_->start();
    indicatorTimer_->start();
}

void WinForm1::stopPadTimers()
{
    refreshTimer_->stop();
    indicatorTimer_->stop();
}

// Records the colour and asks for a repaint; drawPad reads red_ when the WM_DRAWITEM comes. index
// must be 0 to 7, the arrows.
void WinForm1::paintPadFace(int index, bool red)
{
    red_[index] = red;
    InvalidateRect(buttons_[static_cast<int>(Button::pad0) + index], nullptr, TRUE);
}

void WinForm1::showMoveRunning(Button b, bool gettersLive)
{
    busy_ = true;
    gettersLive_ = gettersLive;
    // BM_SETSTATE draws the button as pressed without producing a click, so the running command
    // stays visible until showMoveEnded releases it.
    SendMessageW(button(b), BM_SETSTATE, TRUE, 0);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = window_;
    // The tooltip finds the tool by hwnd and uId together, so both must match what build
    // registered.
    tool.uId = reinterpret_cast<UINT_PTR>(button(Button::stopMove));
    const std::wstring tip = wide(kStopMoveTip);
    tool.lpszText = const_cast<wchar_t*>(tip.c_str());
    SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    SendMessageW(tooltip_, TTM_ACTIVATE, TRUE, 0);
}

void WinForm1::showMoveEnded(Button b)
{
    busy_ = false;
    SendMessageW(button(b), BM_SETSTATE, FALSE, 0);
    // Posted, not sent: the calls of the ended move can return before WM_CLOSE is handled and
    // shutDown lets the object go. busy_ is already false, so this time the close goes through.
    if (closePending_) PostMessageW(window_, WM_CLOSE, 0, 0);
    SendMessageW(tooltip_, TTM_ACTIVATE, FALSE, 0);
}

}  // namespace app::win
