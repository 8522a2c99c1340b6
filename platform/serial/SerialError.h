// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

namespace serial {

// Error numbers of the serial port control. Callers show the description; the number travels
// with it because automation clients branch on the number (8002 bad port, 8005 in use, ...),
// which stays fixed while the wording may change.
enum ErrorNumber : int {
    kInvalidPropertyValue = 380,  // a settings text that can't be applied
    kInvalidPortNumber = 8002,
    kPortAlreadyOpen = 8005,
    kDeviceUnavailable = 8010,   // open failed: missing device, no permission, busy, no server
    kCommStateFailed = 8015,     // the device refused the line settings
    kPortNotOpen = 8018,         // "Operation valid only when the port is open"
    kDeviceDisconnected = 8020,  // the device went away (hang-up, adapter pulled, link lost)
    kWriteFailed = 8021,
};

// Raised by every failing SerialPort operation. what() is the description alone, ready to be
// put behind an operation's name ("Connect - " + what()).
class SerialError : public std::runtime_error {
public:
    SerialError(int number, const std::string& description)
        : std::runtime_error(description), number_(number)
    {
    }

    int number() const noexcept { return number_; }
    std::string description() const { return what(); }

private:
    int number_;
};

// The description of every port failure: "<what> (<where>)", then ": <detail>" when there is
// one; `where` names the mapping, e.g. "Device unavailable (COM3 = /dev/ttyS2): No such file".
inline std::string portMessage(const std::string& what, const std::string& where,
                               const std::string& detail)
{
    std::string text = what + " (" + where + ")";
    if (!detail.empty()) text += ": " + detail;
    return text;
}

}  // namespace serial
