// SPDX-License-Identifier: MIT
#include "tools/autocall/ScriptFile.h"

#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/desktop/EventPump.h"

namespace autocall {

namespace {

// The reason comes from errno as it stands at the call, so no other system call may run between
// the failing one and this.
std::runtime_error failure(const std::string& path)
{
    return std::runtime_error(path + ": " + std::strerror(errno));
}

}  // namespace

ScriptFile::ScriptFile(const std::string& path) : path_(path)
{
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw failure(path);
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        // Built before the close, which may change errno and so the reason given.
        const auto error = failure(path);
        ::close(fd_);
        throw error;
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd_);
        // A directory opens for reading without an error, so the reason is set by hand for the
        // message to take its usual form.
        errno = EISDIR;
        throw failure(path);
    }
    regular_ = S_ISREG(info.st_mode);
}

ScriptFile::~ScriptFile() { ::close(fd_); }

bool ScriptFile::isStandardInput() const
{
    struct stat file {};
    struct stat input {};
    // Device and inode together identify a file, so this holds even though fd_ is a descriptor of
    // its own. If either fstat fails the answer is false.
    return ::fstat(fd_, &file) == 0 && ::fstat(STDIN_FILENO, &input) == 0 &&
           file.st_dev == input.st_dev && file.st_ino == input.st_ino;
}

void ScriptFile::waitUntilReadable()
{
    QSocketNotifier notifier(fd_, QSocketNotifier::Read);
    bool ready = false;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&ready] { ready = true; });
    while (!ready) desktop::EventPump::waitForMore();
}

bool ScriptFile::nextLine(std::string& line)
{
    for (;;) {
        const std::size_t end = buffer_.find('\n', next_);
        // A last line without a line end still counts: "a\nb" gives "a", then "b". That leaves
        // next_ one past the buffer's size, so the return on ended_ has to come before the erase,
        // which would throw for such a position.
        if (end != std::string::npos || (ended_ && next_ < buffer_.size())) {
            const std::size_t stop = end == std::string::npos ? buffer_.size() : end;
            line.assign(buffer_, next_, stop - next_);
            next_ = stop + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        if (ended_) return false;
        buffer_.erase(0, next_);
        next_ = 0;
        // A regular file is read at once; anything else only once it has something to read.
        if (!regular_) waitUntilReadable();
        char chunk[65536];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw failure(path_);
        if (n == 0) ended_ = true;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace autocall
