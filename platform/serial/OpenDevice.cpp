// SPDX-License-Identifier: MIT
// The devices of a POSIX system: a port number maps through the port map (PortMap.h) to a
// termios device node or a network serial server.
#include "platform/serial/NetworkPort.h"
#include "platform/serial/SerialDevice.h"
#include "platform/serial/SerialTrace.h"
#include "platform/serial/TermiosDevice.h"

namespace serial {

PortMapping mapDevice(std::int16_t number) { return mapPort(number); }

std::unique_ptr<SerialDevice> openDevice(const OpenRequest& request)
{
    const std::string& target = request.mapping.target;
    if (NetworkPort::names(target)) {
        // Traced from the start: a connection has more steps to go wrong than an open.
        request.trace.start("connecting " + request.where);
        return std::make_unique<NetworkPort>(target, request.line, request.trace);
    }
    // A port map refuses such a line; the environment's COM<n> gets the same answer here.
    if (target[0] != '/' && target.find("://") != std::string::npos)
        throw DeviceFault{DeviceFault::Kind::kUnavailable, NetworkPort::unknownScheme(target)};
    auto device = TermiosDevice::open(target, request.number, request.line);
    request.trace.start("opened " + request.where);
    return device;
}

}  // namespace serial
