// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/serial/LineSettings.h"
#include "platform/serial/PortMap.h"

// What a platform gives the serial port (SerialPort.h): an open device with a handful of
// operations, and the two calls that map a port number and open its device. The port owns the
// settings, the open, closed and disconnected states, the write's time limit and every message;
// a device reports what happened in its own words (DeviceFault::detail) and the port puts the
// message around it. A new platform or kind of device plugs in here.
namespace serial {

class SerialTrace;

// A failure of a device operation, with the device's own description of it.
struct DeviceFault {
    enum class Kind {
        kUnavailable,  // open: missing, forbidden, busy, no server
        kCommState,    // open: the line settings were refused
        kGone,         // the device went away (the hang-up signal); every later call fails too
        kFailed,       // a write failed otherwise
    };
    Kind kind;
    std::string detail;
};

// What a read found.
struct Received {
    std::string data;
    std::string hangUp;  // why the device went after `data` was read; empty while it stands
};

// One open device. Every operation returns or throws DeviceFault. Destroying it closes it.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Writes from the front of `data` what the device takes within `limit`; returns how much
    // that was (all of it, unless the time ran out).
    virtual std::size_t write(std::string_view data, std::chrono::milliseconds limit) = 0;
    // Characters received and not yet read.
    virtual std::size_t pending() = 0;
    // Received characters not yet read, in arrival order, about `cap` at the most; empty when
    // none.
    virtual Received read(std::size_t cap) = 0;
    // What the user should look at after a hang-up, e.g. "check the cable or adapter".
    virtual std::string hangUpAdvice() const = 0;
    // Whether every message names where the mapping came from, as the open's messages do, and
    // not the device alone.
    virtual bool namesMappingSource() const { return false; }
};

// Where port `number` (at least 1) leads: `target` is what opens, `source` says where the
// mapping came from; an empty source means the number alone names the device, as on Windows.
// May throw SerialError (a bad port map).
PortMapping mapDevice(std::int16_t number);

struct OpenRequest {
    const PortMapping& mapping;
    std::int16_t number;
    const LineSettings& line;
    std::string where;  // "COM3 = /dev/ttyUSB0 from ... 9600,o,7,1", for the trace's heading
    SerialTrace& trace;
};
// Opens the device of a mapping with the line settings, or throws DeviceFault (kUnavailable,
// kCommState). Starts the trace when the device has one to keep.
std::unique_ptr<SerialDevice> openDevice(const OpenRequest& request);

}  // namespace serial
