// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace serial {

// Optional record of the traffic of one open port, for debugging against a real controller:
// one line per write or read, "HH:MM:SS.mmm <direction> <text>", control characters shown as
// escapes (VisibleText.h). Off (and free) unless the environment variable SERIAL_TRACE names a file.
class SerialTrace {
public:
    SerialTrace() = default;
    ~SerialTrace();
    SerialTrace(const SerialTrace&) = delete;
    SerialTrace& operator=(const SerialTrace&) = delete;

    // Starts appending to the file named by SERIAL_TRACE, if set; a file that can't be opened
    // is reported once on standard error and leaves the trace off (the port still works).
    void start(const std::string& heading);
    void stop();

    // Records text sent ("->"), received ("<-") or an event ("--").
    void sent(std::string_view text)
    {
        if (file_) record("->", text);
    }
    void received(std::string_view text)
    {
        if (file_) record("<-", text);
    }
    void note(std::string_view text)
    {
        if (file_) record("--", text);
    }

private:
    void record(const char* direction, std::string_view text);

    std::FILE* file_ = nullptr;
};

}  // namespace serial
