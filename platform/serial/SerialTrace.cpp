// SPDX-License-Identifier: MIT
#include "platform/serial/SerialTrace.h"

#include "platform/serial/VisibleText.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace serial {

// Appends one time-stamped line per event to a file that stays open between start and stop or
// destruction. The open stream is also the on/off switch: sent, received and note test file_
// before calling record, which uses it unchecked. A failed open leaves it null, so later calls do
// nothing.
SerialTrace::~SerialTrace() { stop(); }

void SerialTrace::start(const std::string& heading)
{
    // A second start closes the earlier stream first, so it isn't leaked.
    stop();
    const char* path = std::getenv("SERIAL_TRACE");
    if (path == nullptr || *path == '\0') return;
#ifdef _WIN32
    file_ = std::fopen(path, "a");
#else
    // Not inherited by programs the host starts, and never a controlling terminal.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0) file_ = ::fdopen(fd, "a");
#endif
    if (file_ == nullptr) {
        std::fprintf(stderr, "serial trace off: can't write %s: %s\n", path, std::strerror(errno));
#ifndef _WIN32
        // Reached with a valid fd only when fdopen failed; no stream owns the descriptor then, so
        // it is closed here.
        if (fd >= 0) ::close(fd);
#endif
        return;
    }
    note(heading);
}

void SerialTrace::stop()
{
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
}

void SerialTrace::record(const char* direction, std::string_view text)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    // Escaping keeps each record on one line: a received CR LF is written as the four characters
    // \r\n.
    std::fprintf(file_, "%s.%03d %s %s\n", stamp, static_cast<int>(millis), direction,
                 visibleText(text).c_str());
    // Flushed per line so the trace is complete even when the host is killed mid-move.
    std::fflush(file_);
}

}  // namespace serial
