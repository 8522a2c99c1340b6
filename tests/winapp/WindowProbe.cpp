// SPDX-License-Identifier: MIT
// WindowProbe COMMAND ...: finds Test_BRELVON.exe's window from another process and reads or
// drives it as a user's tool would (button messages, typed characters, the Escape key), for
// scripts/test-wine.sh. Commands:
//   wait SECONDS [COUNT]      the main window is shown (COUNT of them, 1 unless given)
//   layout                    every control at its place and size, with its caption
//   click NAME                clicks the control NAME (a name of the table, MoveInDirection0-7,
//                             MoveInDirectionStop)
//   type NAME TEXT            replaces the box's text by typing TEXT
//   read NAME                 prints the control's text
//   wait-text NAME SECONDS [TEXT]  waits until the text is TEXT (default: not empty)
//   enabled NAME              prints 1 when on, shown and not held down, else 0
//   input SECONDS X Y|close   waits for the input dialog, checks its layout, types X and Y and
//                             clicks OK, or closes it with its close box
//   escape                    presses and releases Escape
//   answer TITLE ok|cancel [SECONDS]  waits for a message box TITLE (20 s), prints its text,
//                             clicks the button
//   registered                exit 0 when BRELVON.Stage is registered
//   close [SECONDS]           closes the main window; with SECONDS, waits for its program's end
//   program                   prints the path of the program behind the main window
//   hover NAME                moves the pointer onto the control, then prints "tip TEXT" for
//                             the tooltip it shows, or "no tip"
//   startup PROGRAM RUNS      starts PROGRAM RUNS times, each until its window is shown and then
//                             closed, and prints the milliseconds from the start to the window
// Checks print "N passed, M failed" last.
#include <windows.h>

#include <objbase.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "app/ControlTable.h"
#include "app/win/ControlIds.h"
#include "app/win/Dpi.h"
#include "platform/win32/Wide.h"

namespace {

using namespace app;
using app::win::twipsAt;
namespace ids = app::win::ids;

int passed = 0;
int failed = 0;

void check(bool ok, const std::string& what)
{
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL %s\n", what.c_str());
    }
}

int summary()
{
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

// The text of a window of the program: asked with WM_GETTEXT, which GetWindowText does not send
// across processes (it would read an edit box's as empty).
std::string textOf(HWND window)
{
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return "<no answer>";
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 5000, &copied);
    return win32::utf8(text.data(), static_cast<int>(copied));
}

// The screen's dpi, Wine's LogPixels: one screen, and the scale the program lays itself out for
// (GetDpiForWindow reads 96 for another process's window under Wine).
int screenDpi()
{
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

HWND waitFor(const wchar_t* windowClass, const wchar_t* title, double seconds)
{
    const DWORD start = GetTickCount();
    for (;;) {
        HWND found = FindWindowW(windowClass, title);
        if (found != nullptr && IsWindowVisible(found)) return found;
        if (GetTickCount() - start > seconds * 1000) return nullptr;
        Sleep(50);
    }
}

HWND mainWindow() { return FindWindowW(ids::kForm1Class, nullptr); }

int idOf(const std::string& name)
{
    for (int i = 0; i < static_cast<int>(std::size(table::kControls)); ++i)
        if (name == table::kControls[i].name) return ids::kFirstControl + i;
    if (name == "MoveInDirectionStop") return ids::kPad + 8;
    if (name.rfind("MoveInDirection", 0) == 0) return ids::kPad + std::stoi(name.substr(15));
    return -1;
}

HWND control(const std::string& name)
{
    HWND form = mainWindow();
    HWND found = form == nullptr ? nullptr : GetDlgItem(form, idOf(name));
    if (found == nullptr) std::printf("no control %s\n", name.c_str());
    return found;
}

// The control's place in its parent's client area.
RECT placeOf(HWND child)
{
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void checkPlace(HWND child, const std::string& name, int left, int top, int width, int height,
                int dpi)
{
    const RECT r = placeOf(child);
    const RECT want{twipsAt(left, dpi), twipsAt(top, dpi), twipsAt(left, dpi) + twipsAt(width, dpi),
                    twipsAt(top, dpi) + twipsAt(height, dpi)};
    char text[256];
    std::snprintf(text, sizeof text, "%s at %ld,%ld %ldx%ld, not %ld,%ld %ldx%ld", name.c_str(),
                  r.left, r.top, r.right - r.left, r.bottom - r.top, want.left, want.top,
                  want.right - want.left, want.bottom - want.top);
    check(EqualRect(&r, &want), text);
}

void checkClientSize(HWND window, const std::string& name, int width, int height, int dpi)
{
    RECT client;
    GetClientRect(window, &client);
    char text[256];
    std::snprintf(text, sizeof text, "%s's client area %ldx%ld, not %dx%d", name.c_str(),
                  client.right, client.bottom, twipsAt(width, dpi), twipsAt(height, dpi));
    check(client.right == twipsAt(width, dpi) && client.bottom == twipsAt(height, dpi), text);
}

int layout()
{
    HWND form = mainWindow();
    if (form == nullptr) return std::puts("no window"), 1;
    const int dpi = screenDpi();
    std::printf("dpi %d\n", dpi);
    check(textOf(form) == table::kForm1Caption, "the window's caption");
    checkClientSize(form, "Form1", table::kForm1Size[0], table::kForm1Size[1], dpi);
    for (int i = 0; i < static_cast<int>(std::size(table::kControls)); ++i) {
        const table::Control& c = table::kControls[i];
        HWND child = GetDlgItem(form, ids::kFirstControl + i);
        check(child != nullptr, std::string("control ") + c.name + " exists");
        if (child == nullptr) continue;
        checkPlace(child, c.name, c.left, c.top, c.width, c.height, dpi);
        // The boxes hold what Connect and the tests put there; labels and buttons their caption.
        if (c.kind != table::Control::box)
            check(textOf(child) == c.caption,
                  std::string(c.name) + "'s caption is \"" + textOf(child) + "\"");
    }
    const table::Place& f = table::kPadFrame;
    for (int d = 0; d < 8; ++d)
        checkPlace(GetDlgItem(form, ids::kPad + d), "MoveInDirection" + std::to_string(d),
                   f.left + table::kPadPlaces[d][0], f.top + table::kPadPlaces[d][1],
                   table::kPadButtonTwips, table::kPadButtonTwips, dpi);
    checkPlace(GetDlgItem(form, ids::kPad + 8), "MoveInDirectionStop",
               f.left + table::kPadStopPlace[0], f.top + table::kPadStopPlace[1],
               table::kPadButtonTwips, table::kPadButtonTwips, dpi);
    const table::Place& p = table::kPicture;
    checkPlace(GetDlgItem(form, ids::kPicture), "Picture1", p.left, p.top, p.width, p.height, dpi);
    // The window's icon is the program's WINDOW_ICON, exported from the Linux artwork: read back
    // from the program file of the window's process (Wine answers another process's WM_GETICON
    // and class icon with 0).
    DWORD pid = 0;
    GetWindowThreadProcessId(form, &pid);
    std::wstring image(MAX_PATH, L'\0');
    DWORD size = MAX_PATH;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    const bool named =
        process != nullptr && QueryFullProcessImageNameW(process, 0, image.data(), &size);
    if (process != nullptr) CloseHandle(process);
    image.resize(named ? size : 0);
    const HMODULE file =
        named ? LoadLibraryExW(image.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE) : nullptr;
    const auto icon = [file](int side) {
        return file != nullptr &&
               LoadImageW(file, L"WINDOW_ICON", IMAGE_ICON, side, side, 0) != nullptr;
    };
    check(icon(16) && icon(32), "the program file holds the window icon at 16 and 32 pixels");
    if (file != nullptr) FreeLibrary(file);
    return summary();
}

void typeInto(HWND box, const std::string& text)
{
    // The first character replaces the selected text: an emptied box would correct itself to 0.
    SendMessageW(box, EM_SETSEL, 0, -1);
    for (wchar_t c : win32::wide(text)) PostMessageW(box, WM_CHAR, c, 0);
    // Typed characters are handled in order; wait until the last one has been.
    const DWORD start = GetTickCount();
    while (textOf(box) != text && GetTickCount() - start < 5000) Sleep(20);
}

int input(double seconds, int argc, wchar_t** argv)
{
    HWND dialog = waitFor(ids::kFormInputClass, nullptr, seconds);
    if (dialog == nullptr) return std::puts("no input dialog"), 1;
    const int dpi = screenDpi();
    std::printf("prompt %s\n", textOf(dialog).c_str());
    checkClientSize(dialog, "FormInput", table::kFormInputSize[0], table::kFormInputSize[1], dpi);
    HWND x = GetDlgItem(dialog, ids::kInputX);
    HWND y = GetDlgItem(dialog, ids::kInputY);
    HWND ok = GetDlgItem(dialog, ids::kInputOk);
    checkPlace(x, "X", table::kInputX.left, table::kInputX.top, table::kInputX.width,
               table::kInputX.height, dpi);
    checkPlace(y, "Y", table::kInputY.left, table::kInputY.top, table::kInputY.width,
               table::kInputY.height, dpi);
    checkPlace(ok, "OK", table::kInputOk.left, table::kInputOk.top, table::kInputOk.width,
               table::kInputOk.height, dpi);
    check(textOf(x) == table::kInputStartText, "X starts at 0");
    check(textOf(ok) == table::kInputConfirmed, "OK's caption");
    if (argc > 0 && std::wcscmp(argv[0], L"close") == 0) {
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    } else if (argc > 1) {
        typeInto(x, win32::utf8(argv[0]));
        typeInto(y, win32::utf8(argv[1]));
        check(textOf(x) == win32::utf8(argv[0]), "X holds what was typed");
        PostMessageW(ok, BM_CLICK, 0, 0);
    } else {
        return summary();
    }
    // A user acts on the window once the dialog has gone; under Wine with no window manager
    // that takes a second or two after the click.
    const DWORD start = GetTickCount();
    while (IsWindow(dialog) && GetTickCount() - start < seconds * 1000) Sleep(50);
    check(!IsWindow(dialog), "the dialog closed");
    return summary();
}

int answer(const wchar_t* title, const wchar_t* button, double seconds)
{
    HWND box = waitFor(L"#32770", title, seconds);
    if (box == nullptr) return std::puts("no message box"), 1;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t className[32] = L"";
        GetClassNameW(child, className, 32);
        if (_wcsicmp(className, L"Static") == 0 && GetWindowTextLengthW(child) > 0)
            std::printf("text %s\n", textOf(child).c_str());
    }
    const int id = std::wcscmp(button, L"ok") == 0 ? IDOK : IDCANCEL;
    HWND target = GetDlgItem(box, id);
    if (target == nullptr) return std::puts("no such button"), 1;
    PostMessageW(target, BM_CLICK, 0, 0);
    return 0;
}

void pressEscape()
{
    // Wine takes injected keys into the key state of the window that has the focus: the
    // program's window first, as a user would click it.
    if (HWND form = mainWindow()) {
        SetForegroundWindow(form);
        Sleep(200);
    }
    INPUT keys[2]{};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_ESCAPE;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &keys[0], sizeof(INPUT));
    Sleep(60);
    SendInput(1, &keys[1], sizeof(INPUT));
}

// The process behind the main window, opened to wait for it and to read its path.
HANDLE openProgram(HWND form)
{
    DWORD id = 0;
    GetWindowThreadProcessId(form, &id);
    return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_OPERATION |
                           PROCESS_VM_READ | PROCESS_VM_WRITE,
                       FALSE, id);
}

int close(double seconds)
{
    HWND form = mainWindow();
    if (form == nullptr) return std::puts("no window"), 1;
    HANDLE program = seconds > 0 ? openProgram(form) : nullptr;
    PostMessageW(form, WM_CLOSE, 0, 0);
    if (program == nullptr) return 0;
    const bool ended = WaitForSingleObject(program, static_cast<DWORD>(seconds * 1000)) == 0;
    DWORD status = 1;
    if (ended) GetExitCodeProcess(program, &status);
    CloseHandle(program);
    if (!ended) return std::puts("still running"), 1;
    std::printf("ended %lu\n", status);
    return static_cast<int>(status);
}

int program()
{
    HWND form = mainWindow();
    HANDLE process = form == nullptr ? nullptr : openProgram(form);
    if (process == nullptr) return std::puts("no program"), 1;
    wchar_t path[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    const bool read = QueryFullProcessImageNameW(process, 0, path, &size) != 0;
    CloseHandle(process);
    if (!read) return std::puts("no path"), 1;
    std::printf("%s\n", win32::utf8(path, static_cast<int>(size)).c_str());
    return 0;
}

// The pointer onto the control as a user moves it there, then the program's shown tooltip. Its
// text is asked for with a buffer in the program's memory: a tooltip's messages carry pointers.
int hover(HWND target)
{
    RECT r;
    GetWindowRect(target, &r);
    INPUT move{};
    move.type = INPUT_MOUSE;
    move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    const auto normal = [](LONG v, int extent) { return static_cast<LONG>(v * 65535 / extent); };
    for (int step = 0; step < 2; ++step) {
        move.mi.dx = normal((r.left + r.right) / 2 + step, GetSystemMetrics(SM_CXSCREEN) - 1);
        move.mi.dy = normal((r.top + r.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) - 1);
        SendInput(1, &move, sizeof move);
        Sleep(100);
    }
    HWND form = GetAncestor(target, GA_ROOT);
    DWORD formProcess = 0;
    GetWindowThreadProcessId(form, &formProcess);
    // A shown tooltip appears after its initial delay (half a second): two seconds at most.
    HWND tip = nullptr;
    for (int i = 0; i < 40 && tip == nullptr; ++i) {
        for (HWND w = FindWindowExW(nullptr, nullptr, TOOLTIPS_CLASSW, nullptr); w != nullptr;
             w = FindWindowExW(nullptr, w, TOOLTIPS_CLASSW, nullptr)) {
            DWORD process = 0;
            GetWindowThreadProcessId(w, &process);
            if (process == formProcess && IsWindowVisible(w)) tip = w;
        }
        if (tip == nullptr) Sleep(50);
    }
    if (tip == nullptr) return std::puts("no tip"), 0;
    HANDLE process = openProgram(form);
    if (process == nullptr) return std::puts("no program"), 1;
    constexpr SIZE_T kChars = 1024;
    auto* remote = static_cast<char*>(VirtualAllocEx(process, nullptr,
                                                     sizeof(TTTOOLINFOW) + kChars * sizeof(wchar_t),
                                                     MEM_COMMIT, PAGE_READWRITE));
    if (remote == nullptr) return CloseHandle(process), std::puts("no memory in the program"), 1;
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = form;
    tool.uId = reinterpret_cast<UINT_PTR>(target);
    tool.lpszText = reinterpret_cast<wchar_t*>(remote + sizeof tool);
    std::wstring text(kChars, L'\0');
    DWORD_PTR answered = 0;
    const bool read =
        WriteProcessMemory(process, remote, &tool, sizeof tool, nullptr) &&
        WriteProcessMemory(process, remote + sizeof tool, text.data(), sizeof(wchar_t), nullptr) &&
        SendMessageTimeoutW(tip, TTM_GETTEXTW, kChars, reinterpret_cast<LPARAM>(remote),
                            SMTO_ABORTIFHUNG, 5000, &answered) &&
        ReadProcessMemory(process, remote + sizeof tool, text.data(), kChars * sizeof(wchar_t),
                          nullptr);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    if (!read) return std::puts("tip, unread"), 1;
    std::printf("tip %s\n", win32::utf8(text.c_str()).c_str());
    return 0;
}

// From the program's start to its window shown, which it shows once its object is created.
int startup(const std::wstring& path, int runs)
{
    std::vector<double> times;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (int run = 0; run < runs; ++run) {
        std::wstring commandLine = L"\"" + path + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        LARGE_INTEGER begin, shown;
        QueryPerformanceCounter(&begin);
        if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &started))
            return std::printf("cannot start: error %lu\n", GetLastError()), 1;
        HWND form = nullptr;
        while (form == nullptr && WaitForSingleObject(started.hProcess, 1) == WAIT_TIMEOUT) {
            for (HWND w = FindWindowW(ids::kForm1Class, nullptr); w != nullptr;
                 w = FindWindowExW(nullptr, w, ids::kForm1Class, nullptr)) {
                DWORD process = 0;
                GetWindowThreadProcessId(w, &process);
                if (process == started.dwProcessId && IsWindowVisible(w)) form = w;
            }
        }
        QueryPerformanceCounter(&shown);
        if (form == nullptr) return std::puts("the program ended without its window"), 1;
        times.push_back(1000.0 * static_cast<double>(shown.QuadPart - begin.QuadPart) /
                        static_cast<double>(frequency.QuadPart));
        PostMessageW(form, WM_CLOSE, 0, 0);
        WaitForSingleObject(started.hProcess, 60000);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        std::printf("run %.1f\n", times.back());
    }
    std::sort(times.begin(), times.end());
    std::printf("median %.1f\n", times[times.size() / 2]);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) return std::fputs("usage: WindowProbe COMMAND ...\n", stderr), 2;
    app::win::becomeDpiAware();
    const std::wstring command = argv[1];
    const auto arg = [&](int i) { return i < argc ? win32::utf8(argv[i]) : std::string(); };
    if (command == L"wait") {
        const int wanted = argc > 3 ? std::stoi(arg(3)) : 1;
        const DWORD start = GetTickCount();
        int shown = 0;
        for (;;) {
            shown = 0;
            for (HWND w = FindWindowW(ids::kForm1Class, nullptr); w != nullptr;
                 w = FindWindowExW(nullptr, w, ids::kForm1Class, nullptr))
                shown += IsWindowVisible(w) ? 1 : 0;
            if (shown >= wanted || GetTickCount() - start > std::stod(arg(2)) * 1000) break;
            Sleep(50);
        }
        std::printf("%d window(s)\n", shown);
        return shown >= wanted ? 0 : 1;
    }
    if (command == L"layout") return layout();
    if (command == L"click") {
        HWND c = control(arg(2));
        if (c == nullptr) return 1;
        PostMessageW(c, BM_CLICK, 0, 0);
        return 0;
    }
    if (command == L"type") {
        HWND c = control(arg(2));
        if (c == nullptr) return 1;
        typeInto(c, arg(3));
        return textOf(c) == arg(3) ? 0 : 1;
    }
    if (command == L"read") {
        HWND c = control(arg(2));
        if (c == nullptr) return 1;
        std::printf("%s\n", textOf(c).c_str());
        return 0;
    }
    if (command == L"wait-text") {
        HWND c = control(arg(2));
        if (c == nullptr) return 1;
        const bool any = argc < 5;
        const DWORD start = GetTickCount();
        for (;;) {
            const std::string text = textOf(c);
            if (any ? !text.empty() : text == arg(4)) return std::printf("%s\n", text.c_str()), 0;
            if (GetTickCount() - start > std::stod(arg(3)) * 1000)
                return std::printf("still \"%s\"\n", text.c_str()), 1;
            Sleep(50);
        }
    }
    if (command == L"enabled") {
        HWND c = control(arg(2));
        if (c == nullptr) return 1;
        // A button shown held down still has its move running: not yet free for a click.
        DWORD_PTR state = 0;
        SendMessageTimeoutW(c, BM_GETSTATE, 0, 0, SMTO_ABORTIFHUNG, 5000, &state);
        const bool held = (state & BST_PUSHED) != 0;
        std::printf("%d\n", IsWindowEnabled(c) && IsWindowVisible(c) && !held ? 1 : 0);
        return 0;
    }
    if (command == L"input") return input(std::stod(arg(2)), argc - 3, argv + 3);
    if (command == L"escape") return pressEscape(), 0;
    if (command == L"answer" && argc > 3)
        return answer(argv[2], argv[3], argc > 4 ? std::stod(arg(4)) : 20);
    if (command == L"registered") {
        CLSID clsid;
        const bool registered = SUCCEEDED(CLSIDFromProgID(L"BRELVON.Stage", &clsid));
        std::puts(registered ? "registered" : "not registered");
        return registered ? 0 : 1;
    }
    if (command == L"close") return close(argc > 2 ? std::stod(arg(2)) : 0);
    if (command == L"program") return program();
    if (command == L"hover") {
        HWND c = control(arg(2));
        return c == nullptr ? 1 : hover(c);
    }
    if (command == L"startup" && argc > 3) return startup(argv[2], std::stoi(arg(3)));
    std::fputs("unknown command\n", stderr);
    return 2;
}
