// SPDX-License-Identifier: MIT
// A periodic timer that keeps its interval to the millisecond: a high-resolution waitable timer
// on its own thread, each expiry posted to a window as `message` (the default timer of the
// window system rounds to its 10-16 ms tick). A tick not yet handled is not posted again, so a
// busy window gets one tick, not a backlog.
#pragma once

#include <windows.h>

#include <atomic>

namespace app::win {

class PreciseTimer {
public:
    // Ticks arrive at `window` as `message` with this timer's `id` as wParam.
    PreciseTimer(HWND window, UINT message, WPARAM id, int intervalMs);
    ~PreciseTimer();
    PreciseTimer(const PreciseTimer&) = delete;
    PreciseTimer& operator=(const PreciseTimer&) = delete;

    // Starts from now (restarting a running timer); stops. A tick posted before stop() is dropped.
    void start();
    void stop();
    // For the window: whether the message with `lParam` is a live tick; marks it handled.
    bool take(LPARAM lParam);

private:
    static DWORD WINAPI threadMain(void* self);

    HWND window_;
    UINT message_;
    WPARAM id_;
    int intervalMs_;
    HANDLE timer_ = nullptr;
    HANDLE quit_ = nullptr;
    HANDLE thread_ = nullptr;
    std::atomic<long> generation_{0};
    std::atomic<bool> pending_{false};
};

}  // namespace app::win
