// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace serial {

// A serial port over POSIX termios, or behind a network serial server (NetworkPort), with the
// operations the stage library needs of its serial port control. Every failing operation throws
// SerialError (number and description).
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

    // Port number n maps to a device through mapPort (PortMap.h): $COM<n>, the user's or the
    // system's port map file, else /dev/ttyS<n-1>. 0 or negative: error 8002;
    // while open: error 8005 (the open device keeps its number). Applies to the next open.
    void setCommPort(std::int16_t number);
    std::int16_t commPort() const;

    // Opens exclusively (flock + TIOCEXCL), raw mode from the settings, input discarded once.
    // Already open: error 8005. Missing, forbidden, busy or not a tty, or a bad line in a port
    // map file: 8010; settings refused: 8015; each naming the device, where its mapping came
    // from and what to do. A mapping "rfc2217://host:port" or "tcp://host:port" connects to a
    // network serial server instead, with the same numbers (NetworkPort.h). SERIAL_TRACE=<file>
    // traces the traffic.
    void open();
    bool isOpen() const;
    // Closes; closing a closed port raises error 8018.
    void close();

    // Writes one whole line, complete or failed within a bounded time (2 s: error 8021).
    // write, pendingCount and readAll: closed port 8018; device gone (hang-up, adapter pulled,
    // connection dropped) 8020, on this and every later call until close.
    void write(std::string_view line);
    // Characters received and not yet read, clamped into the signed 16-bit range. Consumes
    // nothing, also when it finds the device gone.
    std::int16_t pendingCount();
    // Every received character not yet read, in arrival order; empty when none. What arrived
    // before a hang-up is returned first; the loss is reported by the next call.
    std::string readAll();

    // The device path the port number maps to (for messages and tests); 0 or negative: 8002;
    // a bad port map: 8010.
    static std::string devicePathFor(std::int16_t number);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace serial
