// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace desktop {

// Standard input of a console host, read from the thread's event loop (never blocking it), also
// while a call waits in a pumped loop. Lines queue in the order they arrive (reading pauses while
// kReadAhead of them wait); an ESC character (27) anywhere is taken out of its line and reported
// to KeyState as soon as it is read.
class ConsoleInput {
public:
    // Reading pauses while this many lines wait (the last read may add a piece more), so that
    // an endless pipe can't fill the memory during a long call.
    static constexpr std::size_t kReadAhead = 1000;

    static ConsoleInput& instance();

    // Lines for which `test` holds skip the queue: each goes to `handler` as soon as it is read,
    // from its own pass of the event loop, so it may run inside a call that waits (the handler
    // bounds its own nesting). Empty functions: every line queues.
    void setImmediateLines(std::function<bool(const std::string&)> test,
                           std::function<void(const std::string&)> handler);
    // Starts watching standard input (idempotent).
    void start();

    // The oldest queued line, running the event loop until there is one. Immediate lines read
    // before it are handed out first. False once the input has ended and every line is out.
    bool nextLine(std::string& line);

    // For the question box: runs the event loop until a line arrives that was not read yet,
    // and returns it (immediate or not) ahead of the queue; lines read earlier stay queued, so
    // what was typed before the question doesn't answer it. False at the end of input.
    bool takeArrivingLine(std::string& line);

private:
    ConsoleInput();
    ConsoleInput(const ConsoleInput&) = delete;
    ConsoleInput& operator=(const ConsoleInput&) = delete;
    struct Impl;
    Impl* impl_;
};

}  // namespace desktop
