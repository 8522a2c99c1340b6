// SPDX-License-Identifier: MIT
// The simulator's trace: one line per line received or sent, written and flushed at once so that
// tests can follow it live.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace stagesim {

// "<ms> <direction> <text>", the milliseconds with three decimals, the text with CR as "\r",
// LF as "\n", tab as "\t", a backslash doubled and any other control byte as "\xHH".
std::string traceLine(double ms, char direction, std::string_view text);

class TraceWriter {
public:
    TraceWriter() = default;
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Creates or empties the file; false (errno set) when it can't.
    bool open(const std::string& path);
    // Appends one line and flushes; does nothing when no file is open.
    void write(double ms, char direction, std::string_view text);

private:
    std::FILE* file_ = nullptr;
};

}  // namespace stagesim
