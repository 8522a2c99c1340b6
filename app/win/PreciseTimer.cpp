// SPDX-License-Identifier: MIT
#include "app/win/PreciseTimer.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION  // Windows 10 1803; not in MinGW 10's headers
// Runs a waitable timer on its own thread and posts its expiries to a window, which passes each
// message to take. Two atomics link the sides: generation_ tells the current run from earlier
// ones, and pending_ holds back further posts until the last tick is handled.
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace app::win {

PreciseTimer::PreciseTimer(HWND window, UINT message, WPARAM id, int intervalMs)
    : window_(window), message_(message), id_(id), intervalMs_(intervalMs)
{
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_ALL_ACCESS);
    // Systems that reject the high-resolution flag get an ordinary auto-reset timer.
    if (timer_ == nullptr) timer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    quit_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &PreciseTimer::threadMain, this, 0, nullptr);
}

PreciseTimer::~PreciseTimer()
{
    SetEvent(quit_);
    // The thread uses the handles and this object, so it must have ended before they go.
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(quit_);
    CloseHandle(timer_);
}

void PreciseTimer::start()
{
    ++generation_;
    pending_ = false;
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(intervalMs_) * 10000;  // relative, in 100 ns
    SetWaitableTimer(timer_, &due, intervalMs_, nullptr, nullptr, FALSE);
}

void PreciseTimer::stop()
{
    ++generation_;
    CancelWaitableTimer(timer_);
    pending_ = false;
}

bool PreciseTimer::take(LPARAM lParam)
{
    // A stale tick leaves pending_ alone, since that mark may belong to the current run.
    if (static_cast<long>(lParam) != generation_) return false;
    pending_ = false;
    return true;
}

DWORD WINAPI PreciseTimer::threadMain(void* self)
{
    auto* timer = static_cast<PreciseTimer*>(self);
    const HANDLE handles[] = {timer->quit_, timer->timer_};
    // Index 0 is quit_, which wins when both are signalled; only the timer, index 1, keeps the
    // loop going.
    while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        if (!timer->pending_.exchange(true))
            PostMessageW(timer->window_, timer->message_, timer->id_,
                         static_cast<LPARAM>(timer->generation_.load()));
    }
    return 0;
}

}  // namespace app::win
