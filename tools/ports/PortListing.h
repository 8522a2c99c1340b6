// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/serial/PortMap.h"

namespace ports {

// What sysfs tells of the USB device behind an adapter; the texts are empty when it says
// nothing of them.
struct UsbInfo {
    std::string vendorId;   // four hex digits, e.g. "0403"
    std::string productId;  // e.g. "6001"
    std::string manufacturer;
    std::string product;
    std::string serial;
};

// A serial device present on the machine.
struct Device {
    std::string path;      // as listed, e.g. /dev/ttyUSB0 or /dev/serial/by-id/usb-...
    std::string realPath;  // the device it resolves to; the path itself unless a link
    mode_t mode = 0;       // of the real device
    gid_t group = 0;
    std::string groupName;
    bool accessible = false;     // the current user may open it for reading and writing
    std::optional<UsbInfo> usb;  // for a USB adapter
};

// The user the advice is for.
struct User {
    std::string name;
    uid_t uid = 0;
    std::vector<gid_t> sessionGroups;  // what this process has now
    std::vector<gid_t> accountGroups;  // what the group database gives the account
};

// COM<n> mapped to `target`, as the serial port resolves it (first place wins).
struct Mapping {
    int number;
    std::string target;
    std::string source;  // PortMapping::source
};

// The serial devices under `root` ("/" on the machine; a test's folder otherwise), sorted:
// /dev/ttyS<n> whose UART sysfs reports (type not 0), /dev/ttyUSB*, /dev/ttyACM* and
// /dev/serial/by-id/*. Links resolve inside `root`; sysfs is `root`/sys.
std::vector<Device> scanDevices(const std::string& root);

// The USB device behind tty `name` (e.g. "ttyUSB0"), from sysfs under `root`: the nearest
// folder above /sys/class/tty/<name>/device that has an idVendor; nothing for a device that is
// not on USB.
std::optional<UsbInfo> usbInfo(const std::string& root, const std::string& name);
// The device `path` names under `root`, links followed; `path` itself when it doesn't exist.
std::string resolveWithin(const std::string& root, const std::string& path);

// Every explicit mapping: the environment's COM<n> variables (from `environment`, "NAME=value"
// texts) first, then the user's file, then the system's; one per port number.
std::vector<Mapping> explicitMappings(const std::vector<std::string>& environment,
                                      const std::vector<serial::PortMapFile>& files);

// "yes", or "no; " and what gives access, naming the device's own group.
std::string accessAdvice(const Device& device, const User& user);

// The whole listing for the devices and mappings, advising `user` and naming `userMapFile` as
// the place for new mappings. `root` resolves mapping targets.
std::string listing(const std::vector<Device>& devices, const std::vector<Mapping>& mappings,
                    const User& user, const std::string& userMapFile, const std::string& root);

// The map files' section: each file (user's first, then the system's), its state (missing,
// refused with the reason, or its mapping count); `errors` gets one line per bad line or refused
// file, for standard error.
std::string mapFileReport(const std::vector<serial::PortMapFile>& files,
                          std::vector<std::string>& errors);

}  // namespace ports
