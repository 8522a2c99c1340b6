// SPDX-License-Identifier: MIT
// The hidden MainForm on Windows: a message-only window on the creating thread, a waitable timer
// for TimerWait whose expiry is posted to that window, the thread's message queue as the pump,
// GetAsyncKeyState for Escape and MessageBoxW for the question.
#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "dll/SerialPortForm.h"
#include "dll/win/Module.h"
#include "platform/win32/Wide.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION  // Windows 10 1803; not in MinGW 10's headers
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

constexpr UINT kTimerTick = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"BRELVON.MainForm";

using win32::wide;

class WinMainForm final : public SerialPortForm {
public:
    WinMainForm()
    {
        brelvon::keepLoaded();
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &WinMainForm::windowProc;
        windowClass.hInstance = brelvon::thisModule();
        windowClass.lpszClassName = kWindowClass;
        RegisterClassW(&windowClass);  // a second thread finds it registered: fine
        window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  brelvon::thisModule(), nullptr);
        if (window_ == nullptr) throw std::runtime_error("Could not create the hidden window");
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // A high-resolution timer where the system has one: the default rounds to the system
        // tick (10-16 ms) and would stretch the 100 ms cycles.
        timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
        if (timer_ == nullptr) timer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
        if (timer_ == nullptr) throw std::runtime_error("Could not create the wait timer");
    }

    // Never destroyed while the thread runs (MainForm is per thread and lives to the end).
    ~WinMainForm() override
    {
        CloseHandle(timer_);
        DestroyWindow(window_);
    }

    void setTimerWaitInterval(int milliseconds) override
    {
        interval_ = milliseconds < 0 ? 0 : milliseconds;
        if (enabled_) arm();
    }

    void setTimerWaitEnabled(bool enabled) override
    {
        // Enabling an armed timer re-arms it: a nested wait restarts the one shared timer.
        enabled_ = enabled;
        if (enabled) {
            arm();
        } else {
            ++generation_;
            CancelWaitableTimer(timer_);
        }
    }

    bool timerWaitEnabled() override { return enabled_; }

    void doEvents() override
    {
        if (enabled_ && WaitForSingleObject(timer_, 0) == WAIT_OBJECT_0) postTick();
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    void waitForEvents() override
    {
        // Wakes for a message of the thread or for the timer, without spinning.
        const DWORD woke =
            MsgWaitForMultipleObjectsEx(1, &timer_, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke == WAIT_OBJECT_0) postTick();  // the wait took the timer's signal
        doEvents();
    }

    std::int16_t escapeKeyState() override { return GetAsyncKeyState(27); }

    Answer ask(const std::string& text, const std::string& title) override
    {
        const int answer = MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(),
                                       MB_OKCANCEL | MB_DEFBUTTON1 | MB_TASKMODAL);
        return answer == IDOK ? Answer::Ok : Answer::Cancel;
    }

private:
    void arm()
    {
        ++generation_;
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(interval_) * 10000;  // relative, in 100 ns
        SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE);
    }

    // The timer's expiry becomes a message to the form, so that the tick runs in the pump.
    void postTick() { PostMessageW(window_, kTimerTick, static_cast<WPARAM>(generation_), 0); }

    void tick(WPARAM generation)
    {
        // A tick of an earlier arming, overtaken by a re-arm, is stale.
        if (generation == static_cast<WPARAM>(generation_)) enabled_ = false;
    }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == kTimerTick) {
            auto* form = reinterpret_cast<WinMainForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (form != nullptr) form->tick(wParam);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND window_ = nullptr;
    HANDLE timer_ = nullptr;
    int interval_ = 100;
    bool enabled_ = false;
    unsigned generation_ = 0;
};

}  // namespace

std::unique_ptr<MainForm> createPlatformMainForm() { return std::make_unique<WinMainForm>(); }
