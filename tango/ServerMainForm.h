// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "dll/SerialPortForm.h"

// The MainForm of a thread without a desktop: the termios port, TimerWait on a steady clock, and
// a pump that other threads can wake. A wake runs the thread's pump handler inside whatever wait
// the library is in, as a queued call runs inside a window host's wait; that is how a stop
// reaches a move that the thread is watching. No Escape key, and no one to ask.
class ServerMainForm final : public SerialPortForm {
public:
    // Runs on the form's thread at every pump that follows a wake (never nested in itself).
    void setPumpHandler(std::function<void()> handler) { handler_ = std::move(handler); }
    // From any thread: the next pump of the form's thread runs the handler, and a wait in
    // waitForEvents ends early to do so.
    void wake();

    void setTimerWaitInterval(int milliseconds) override;
    void setTimerWaitEnabled(bool enabled) override;
    bool timerWaitEnabled() override { return timerEnabled_; }

    void doEvents() override;
    void waitForEvents() override;

    std::int16_t escapeKeyState() override { return 0; }
    // Never reached: the question follows an Escape press, and this form has no keyboard.
    Answer ask(const std::string&, const std::string&) override { return Answer::Ok; }

private:
    using Clock = std::chrono::steady_clock;

    // The tick: disables TimerWait once its deadline has passed.
    void tickIfDue();
    void runHandlerIfWoken();

    std::function<void()> handler_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool wakePending_ = false;  // guarded by mutex_
    bool inHandler_ = false;    // the form's thread only
    bool timerEnabled_ = false;
    std::chrono::milliseconds interval_{100};
    Clock::time_point deadline_{};
};
