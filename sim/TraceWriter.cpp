// SPDX-License-Identifier: MIT
#include "sim/TraceWriter.h"

#include <cstdio>

namespace stagesim {

// Turns an event into one line of printable ASCII, with a millisecond stamp and a direction
// character, and writes it to a file. Control characters are escaped first, so the only real
// newline is the one that ends the record.
std::string traceLine(double ms, char direction, std::string_view text)
{
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.3f %c ", ms, direction);
    std::string line = stamp;
    for (const char c : text) {
        // Unsigned, so that byte 0xe9 prints as \xe9 and is not sign-extended where char is
        // signed.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\r': line += "\\r"; break;
        case '\n': line += "\\n"; break;
        case '\t': line += "\\t"; break;
        case '\\': line += "\\\\"; break;
        default:
            if (byte < 0x20 || byte >= 0x7f) {
                // Lower-case hex, as the library's trace writes it. The simulator keeps its own
                // escaper: it uses nothing of the library it witnesses.
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                line += hex;
            } else {
                line += c;
            }
        }
    }
    return line;
}

TraceWriter::~TraceWriter()
{
    if (file_ != nullptr) std::fclose(file_);
}

bool TraceWriter::open(const std::string& path)
{
    // "w" empties an existing file; "e" closes the descriptor on exec.
    file_ = std::fopen(path.c_str(), "we");
    return file_ != nullptr;
}

void TraceWriter::write(double ms, char direction, std::string_view text)
{
    // PtyHost calls this even when no trace was requested.
    if (file_ == nullptr) return;
    const std::string line = traceLine(ms, direction, text) + "\n";
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushed per line, so a killed process loses no finished record.
    std::fflush(file_);
}

}  // namespace stagesim
