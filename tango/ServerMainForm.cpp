// SPDX-License-Identifier: MIT
#include "tango/ServerMainForm.h"

void ServerMainForm::wake()
{
    {
        std::lock_guard lock(mutex_);
        wakePending_ = true;
    }
    woken_.notify_one();
}

void ServerMainForm::setTimerWaitInterval(int milliseconds)
{
    interval_ = std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
}

void ServerMainForm::setTimerWaitEnabled(bool enabled)
{
    // Enabling restarts the one timer from now, also when it was armed: a nested wait re-arms it.
    timerEnabled_ = enabled;
    if (enabled) deadline_ = Clock::now() + interval_;
}

void ServerMainForm::tickIfDue()
{
    if (timerEnabled_ && Clock::now() >= deadline_) timerEnabled_ = false;
}

void ServerMainForm::runHandlerIfWoken()
{
    if (inHandler_ || !handler_) return;
    {
        std::lock_guard lock(mutex_);
        if (!wakePending_) return;
        wakePending_ = false;
    }
    // The handler may call the library, whose waits pump again: those pumps tick the timer but
    // leave further wakes for when the handler has returned.
    inHandler_ = true;
    try {
        handler_();
    } catch (...) {
        inHandler_ = false;
        throw;
    }
    inHandler_ = false;
}

void ServerMainForm::doEvents()
{
    tickIfDue();
    runHandlerIfWoken();
}

void ServerMainForm::waitForEvents()
{
    // Inside the handler with no timer armed nothing could end the wait: leave it to the caller.
    if (inHandler_ && !timerEnabled_) return;
    {
        std::unique_lock lock(mutex_);
        const auto ready = [this] { return wakePending_ && !inHandler_; };
        if (timerEnabled_)
            woken_.wait_until(lock, deadline_, ready);
        else
            woken_.wait(lock, ready);
    }
    tickIfDue();
    runHandlerIfWoken();
}
