// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The baud rates a port accepts, as X(rate): the rates termios can set by name. Anything between
// them would need the driver's custom-rate interface, which not every adapter honours. The one
// list from which the settings parser and the termios speeds are both made.
// clang-format off
#define BRELVON_STANDARD_BAUDS(X)                                                              \
    X(50) X(75) X(110) X(134) X(150) X(200) X(300) X(600) X(1200) X(1800) X(2400) X(4800)     \
    X(9600) X(19200) X(38400) X(57600) X(115200) X(230400) X(460800) X(500000) X(576000)      \
    X(921600) X(1000000) X(1152000) X(1500000) X(2000000) X(2500000) X(3000000) X(3500000)    \
    X(4000000)
// clang-format on

namespace serial {

// The line settings of a port, parsed from the settings text "baud,parity,data bits,stop bits".
struct LineSettings {
    enum class Parity { None, Odd, Even, Mark, Space };
    enum class StopBits { One, OneAndHalf, Two };

    int baud = 9600;
    Parity parity = Parity::None;
    int dataBits = 8;
    StopBits stopBits = StopBits::One;

    // Parses e.g. "9600,o,7,1": a standard baud rate, parity e/o/n/m/s (either case), 5 to 8 data
    // bits, 1, 1.5 (with 5 data bits only) or 2 stop bits. Blanks around a field are ignored.
    // Throws SerialError 380 quoting the text and naming the wrong field.
    static LineSettings parse(const std::string& text);

    bool operator==(const LineSettings&) const = default;
};

}  // namespace serial
