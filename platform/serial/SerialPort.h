// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace serial {

// The serial port the stage library talks through, with the operations it needs of its serial
// port control, the same on every platform and device: a termios device or a network serial
// server on Linux (TermiosDevice.h, NetworkPort.h), a COM port on Windows
// (platform/win32/CommDevice.cpp). Every failing operation throws SerialError (number and
// description); each description names the port and its device, "(COM3 = /dev/ttyUSB0)".
// Not thread-safe: one thread owns a port.
class SerialPort {
public:
    SerialPort();
    ~SerialPort();  // closes the device if still open
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // "baud,parity,data bits,stop bits", e.g. "9600,o,7,1"; "9600,n,8,1" until set. Validated
    // here (error 380 quoting the text and naming the wrong field); applies to the next open.
    void setSettings(const std::string& text);
    const std::string& settings() const;

    // The port number (1 until set); the platform maps it to a device (devicePathFor). 0 or
    // negative: error 8002; while open: error 8005 (the open device keeps its number). Applies
    // to the next open.
    void setCommPort(std::int16_t number);
    std::int16_t commPort() const;

    // Opens the port's device exclusively with the settings; input that came before is
    // discarded. Already open: error 8005. The device is missing, forbidden, busy or not a
    // serial device, or its mapping is bad: 8010; settings refused: 8015; each saying what to
    // do. SERIAL_TRACE=<file> traces the traffic.
    void open();
    bool isOpen() const;
    // Closes; closing a closed port raises error 8018.
    void close();

    // Writes one whole line, complete or failed within 2 s (error 8021).
    // write, pendingCount and readAll: closed port 8018; device gone (hang-up, adapter pulled,
    // connection dropped) 8020, on this and every later call until close.
    void write(std::string_view line);
    // Characters received and not yet read, clamped into the signed 16-bit range. Consumes
    // nothing, also when it finds the device gone.
    std::int16_t pendingCount();
    // Every received character not yet read, in arrival order; empty when none. What arrived
    // before a hang-up is returned first; the loss is reported by the next call.
    std::string readAll();

    // The device the port number maps to (for messages and tests); 0 or negative: 8002; a bad
    // port map: 8010.
    static std::string devicePathFor(std::int16_t number);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace serial
