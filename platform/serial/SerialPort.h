#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace serial {

// A serial port over POSIX termios with the operations the stage library needs of its serial
// port control. Every failing operation throws SerialError (number and description).
// Not thread-safe: one thread owns a port.
class SerialPort {
public:
    SerialPort();
    ~SerialPort();  // closes the device if still open
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // "baud,parity,data bits,stop bits", e.g. "9600,o,7,1". Validated here (error 380 quoting the
    // text and naming the wrong field); applies to the next open.
    void setSettings(const std::string& text);
    const std::string& settings() const;

    // Port number n maps to $COM<n> if set, else /dev/ttyS<n-1>. 0 or negative: error 8002.
    // Applies to the next open.
    void setCommPort(std::int16_t number);
    std::int16_t commPort() const;

    // Opens exclusively (flock + TIOCEXCL), raw mode from the settings, input discarded once.
    // Already open: error 8005. Failure: error naming the device and what to do.
    void open();
    bool isOpen() const;
    // Closes; closing a closed port raises error 8018.
    void close();

    // Writes one whole line, complete or failed within a bounded time.
    void write(std::string_view line);
    // Characters received and not yet read, clamped into the signed 16-bit range.
    std::int16_t pendingCount();
    // Every received character not yet read, in arrival order; empty when none.
    std::string readAll();

    // The device path the port number maps to (for messages and tests).
    static std::string devicePathFor(std::int16_t number);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace serial
