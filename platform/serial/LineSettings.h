#pragma once

#include <string>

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
