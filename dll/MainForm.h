// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The hidden per-thread form of the stage library: it holds the serial port control and the
// timer TimerWait, and it is the library's only way to the thread's event pump, the Escape key
// state and the modal question box. Every Stage object of a thread shares the thread's one
// MainForm; it is created by the first operation that needs it and never destroyed.
//
// The platform forms (Qt's event loop on Linux, the Win32 message loop on Windows) hold the
// platform's serial::SerialPort, whose devices are termios nodes and network serial servers on
// Linux and COM ports on Windows; a test form has a virtual clock and a scripted controller.
class MainForm {
public:
    enum class Answer { Ok, Cancel };

    virtual ~MainForm() = default;

    // The thread's form, created on first use (the real one unless a test installed its own).
    // Throws what the creation throws; callers' traps report it.
    static MainForm& current();
    // Replaces the calling thread's form (tests). Passing nullptr removes it.
    static void install(std::unique_ptr<MainForm> form);

    // --- serial port control; each failing call throws serial::SerialError ---
    virtual void setPortSettings(const std::string& settings) = 0;
    virtual void setCommPort(std::int16_t port) = 0;
    virtual void openPort() = 0;
    virtual bool portIsOpen() = 0;
    virtual void closePort() = 0;
    virtual void output(const std::string& line) = 0;
    virtual std::int16_t inBufferCount() = 0;
    virtual std::string input() = 0;

    // --- TimerWait: one-shot; its tick only disables it, delivered through the pump ---
    // There is one TimerWait per thread, shared by every wait. Arming it again (a new interval,
    // or enabled while enabled) restarts it from now: a Delay nested inside another Delay's wait
    // re-arms the shared timer, and the single tick that follows disables it for both, so the
    // outer wait ends at the nested tick instead of at its own deadline. Both implementations
    // must keep this rule; the library's pacing relies on it.
    virtual void setTimerWaitInterval(int milliseconds) = 0;
    virtual void setTimerWaitEnabled(bool enabled) = 0;
    virtual bool timerWaitEnabled() = 0;

    // --- the thread's event pump ---
    // Runs every pending event of the thread, then returns.
    virtual void doEvents() = 0;
    // Blocks until at least one event (a host event or the TimerWait tick) arrived and ran it.
    // Used where the library would otherwise spin on doEvents.
    virtual void waitForEvents() = 0;

    // --- the host's user ---
    // The asynchronous key state of Escape: top bit "down now", bit 0 "went down since the last
    // query" (the query clears bit 0).
    virtual std::int16_t escapeKeyState() = 0;
    // Modal OK/Cancel question, OK the default, no icon.
    virtual Answer ask(const std::string& text, const std::string& title) = 0;
};

// Creates the platform's form for the calling thread, with the platform's serial port.
std::unique_ptr<MainForm> createPlatformMainForm();
