#pragma once

#include <functional>
#include <string>

namespace desktop {

// Standard input of a console host, read from the thread's event loop (never blocking it):
// whole lines go to the line handler as they arrive, also while a call waits in a pumped loop;
// an ESC character (27) anywhere is taken out of the line and reported to KeyState.
class ConsoleInput {
public:
    static ConsoleInput& instance();

    void setLineHandler(std::function<void(const std::string&)> handler);
    // Standard input closed: runs once, after every line was handed out and no line handler is
    // still running.
    void setEndHandler(std::function<void()> handler);
    // Starts watching standard input (idempotent).
    void start();
    bool atEnd() const;

    // For the question box: runs the event loop until the next line arrives and returns it
    // without passing it to the line handler; false at end of input.
    bool takeNextLine(std::string& line);

private:
    ConsoleInput();
    ConsoleInput(const ConsoleInput&) = delete;
    ConsoleInput& operator=(const ConsoleInput&) = delete;
    struct Impl;
    Impl* impl_;
};

}  // namespace desktop
