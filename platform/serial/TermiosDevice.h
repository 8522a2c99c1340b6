// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>

#include "platform/serial/SerialDevice.h"

namespace serial {

// A serial device node on POSIX termios. Opened exclusively (flock, which holds against root
// too, and TIOCEXCL against opens that don't take the lock), raw, without handshake or modem
// control, the input discarded once; a pseudo-terminal that keeps its own parity and character
// size is accepted, since it carries the characters all the same. A hang-up is an end of file,
// POLLHUP or an error that means the device is gone (ENXIO, EIO, ...).
class TermiosDevice : public SerialDevice {
public:
    // Opens `path`, the device of port `number` (named in the advice of a failure).
    static std::unique_ptr<TermiosDevice> open(const std::string& path, int number,
                                               const LineSettings& line);
    ~TermiosDevice() override;
    TermiosDevice(const TermiosDevice&) = delete;
    TermiosDevice& operator=(const TermiosDevice&) = delete;

    std::size_t write(std::string_view data, std::chrono::milliseconds limit) override;
    std::size_t pending() override;
    Received read(std::size_t cap) override;
    std::string hangUpAdvice() const override { return "check the cable or adapter"; }

private:
    explicit TermiosDevice(int fd) : fd_(fd) {}
    bool hungUp() const;

    int fd_;
};

}  // namespace serial
