// SPDX-License-Identifier: MIT
#include "platform/serial/SerialTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace serial {

SerialTrace::~SerialTrace() { stop(); }

void SerialTrace::start(const std::string& heading)
{
    stop();
    const char* path = std::getenv("SERIAL_TRACE");
    if (path == nullptr || *path == '\0') return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0) file_ = ::fdopen(fd, "a");
    if (file_ == nullptr) {
        std::fprintf(stderr, "serial trace off: can't write %s: %s\n", path, std::strerror(errno));
        if (fd >= 0) ::close(fd);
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

std::string SerialTrace::visible(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (byte < 0x20 || byte >= 0x7f) {
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xf];
            } else {
                out += c;
            }
        }
    }
    return out;
}

void SerialTrace::record(const char* direction, std::string_view text)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::fprintf(file_, "%s.%03d %s %s\n", stamp, static_cast<int>(millis), direction,
                 visible(text).c_str());
    // Flushed per line so the trace is complete even when the host is killed mid-move.
    std::fflush(file_);
}

}  // namespace serial
