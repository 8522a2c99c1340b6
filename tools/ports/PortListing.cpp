// SPDX-License-Identifier: MIT
#include "tools/ports/PortListing.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

namespace ports {
namespace {

namespace fs = std::filesystem;

// The number after `prefix` in `name` ("ttyUSB12" → 12), or -1.
int numberAfter(const std::string& name, const std::string& prefix)
{
    // A name that is just the prefix ("ttyS") is turned away too, so `digits` below is never empty
    // and std::stoi always has something to read.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
    const std::string digits = name.substr(prefix.size());
    // Six digits at most keep the value (up to 999999) within an int, so std::stoi can't throw. A
    // name with anything else after the prefix, such as "ttySAC0" for "ttyS", gives -1.
    if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(digits);
}

// A ttyS<n> node exists for every possible UART; sysfs says which ones have one behind them.
bool uartPresent(const std::string& root, const std::string& name)
{
    std::ifstream type(root + "/sys/class/tty/" + name + "/type");
    int value = 0;
    // A missing or unreadable `type` file makes the extraction fail, which counts as no UART.
    return static_cast<bool>(type >> value) && value != 0;
}

std::string modeText(mode_t mode)
{
    std::string text = S_ISCHR(mode) ? "c" : S_ISREG(mode) ? "-" : "?";
    const char* letters = "rwxrwxrwx";
    // Bit 0 tests 0400 (the owner's read) and bit 8 tests 0001 (others' execute), so a character
    // device with mode 0660 becomes "crw-rw----".
    for (int bit = 0; bit < 9; ++bit) text += (mode & (0400 >> bit)) ? letters[bit] : '-';
    return text;
}

bool contains(const std::vector<gid_t>& groups, gid_t group)
{
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// COM<n> for an environment variable name as the serial port reads it, else 0.
int portOfVariable(const std::string& name)
{
    const int number = numberAfter(name, "COM");
    // A number of at least 1 means that a digit follows "COM", so name[3] exists. Refusing a
    // leading zero leaves one spelling per port: "COM3" gives 3, "COM03" gives 0.
    return number >= 1 && number <= 32767 && name[3] != '0' ? number : 0;
}

// "0403:6001 FTDI FT232R USB UART, serial A50285BI", leaving out what sysfs did not say.
std::string usbText(const UsbInfo& usb)
{
    std::string text = usb.vendorId + ":" + usb.productId;
    for (const std::string* part : {&usb.manufacturer, &usb.product}) {
        if (!part->empty()) text += " " + *part;
    }
    if (!usb.serial.empty()) text += ", serial " + usb.serial;
    return text;
}

// The first line of a sysfs attribute, without its line break; empty when there is none.
std::string attribute(const fs::path& folder, const char* name)
{
    std::ifstream in(folder / name);
    std::string line;
    std::getline(in, line);
    // std::getline has already dropped the '\n'; this also strips trailing spaces and a '\r',
    // which would otherwise end up inside the listing's lines.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

}  // namespace

std::optional<UsbInfo> usbInfo(const std::string& root, const std::string& name)
{
    const std::string device = resolveWithin(root, "/sys/class/tty/" + name + "/device");
    if (device.rfind("/sys/", 0) != 0) return std::nullopt;  // no such link, or it leaves sysfs
    std::error_code error;
    // The tty's device is a USB interface (ttyACM) or a port under one (ttyUSB); the USB device
    // is the interface's parent.
    for (fs::path folder = root + device; folder.string().size() > root.size() + 5;
         folder = folder.parent_path()) {
        // The walk goes upwards and stops at the first idVendor, so a hub higher up, which has an
        // idVendor of its own, isn't taken for the adapter. The loop's length limit (the root plus
        // "/sys/") ends the walk before the sysfs folder itself: with root "/tmp/t",
        // "/tmp/t/sys/devices" is still looked at, "/tmp/t/sys" is not.
        if (!fs::exists(folder / "idVendor", error)) continue;
        return UsbInfo{attribute(folder, "idVendor"), attribute(folder, "idProduct"),
                       attribute(folder, "manufacturer"), attribute(folder, "product"),
                       attribute(folder, "serial")};
    }
    return std::nullopt;
}

// The result is again a path as seen from `root`, so callers put `root` before it to reach the
// file. With root "/tmp/r", a link /dev/serial/by-id/x to ../../ttyUSB0 resolves to
// /tmp/r/dev/ttyUSB0 and comes back as "/dev/ttyUSB0". A failure isn't reported: the caller just
// gets `path` back.
std::string resolveWithin(const std::string& root, const std::string& path)
{
    std::error_code error;
    // The root is made canonical as well, because the prefix comparison below would fail if the
    // root itself contained a link or ended in a slash.
    const fs::path base = fs::canonical(root, error);
    if (error) return path;
    const fs::path real = fs::canonical(base.string() + path, error);
    if (error) return path;
    const std::string text = real.string();
    // For "/" nothing may be cut off: removing one character would take the leading slash from the
    // result.
    const std::string prefix = base == "/" ? "" : base.string();
    // A link can lead out of `root`, for instance an absolute one in a test's folder. When the
    // resolved text doesn't begin with the root, the path is returned unresolved.
    if (text.compare(0, prefix.size(), prefix) != 0) return path;
    const std::string inside = text.substr(prefix.size());
    // Nothing is left when `path` resolves to the root itself.
    return inside.empty() ? "/" : inside;
}

// Names are gathered first, in a map whose key gives the order, and the details are filled in
// afterwards. An adapter with a by-id link yields two devices, one for each name, with the same
// realPath; listing() uses that to tie them together.
std::vector<Device> scanDevices(const std::string& root)
{
    // Sorted by kind, then number, then name: ttyS, ttyUSB, ttyACM, then the stable names.
    std::map<std::tuple<int, int, std::string>, std::string> found;
    std::error_code error;
    // With the error_code a folder that is missing gives an empty iteration instead of an
    // exception. The same goes for by-id below, which need not exist.
    for (const auto& entry : fs::directory_iterator(root + "/dev", error)) {
        const std::string name = entry.path().filename().string();
        if (const int n = numberAfter(name, "ttyS"); n >= 0 && uartPresent(root, name)) {
            found[{0, n, name}] = "/dev/" + name;
        } else if (const int usb = numberAfter(name, "ttyUSB"); usb >= 0) {
            // The number is a key part of its own so that ttyUSB2 comes before ttyUSB10, which
            // plain text order would reverse.
            found[{1, usb, name}] = "/dev/" + name;
        } else if (const int acm = numberAfter(name, "ttyACM"); acm >= 0) {
            found[{2, acm, name}] = "/dev/" + name;
        }
    }
    for (const auto& entry : fs::directory_iterator(root + "/dev/serial/by-id", error)) {
        const std::string name = entry.path().filename().string();
        found[{3, 0, name}] = "/dev/serial/by-id/" + name;
    }

    std::vector<Device> devices;
    for (const auto& [key, path] : found) {
        Device device;
        device.path = path;
        device.realPath = resolveWithin(root, path);
        struct stat info {};
        if (::stat((root + device.realPath).c_str(), &info) != 0) continue;  // a dangling link
        device.mode = info.st_mode;
        device.group = info.st_gid;
        const group* entry = ::getgrgid(info.st_gid);
        // getgrgid returns storage that its next call may overwrite, so the name is copied here. A
        // group without an entry in the database is shown by its number.
        device.groupName = entry != nullptr ? entry->gr_name : std::to_string(info.st_gid);
        // access() judges by the process's real user and its present groups, so a group granted
        // since login doesn't count yet; accessAdvice() explains that case.
        device.accessible = ::access((root + path).c_str(), R_OK | W_OK) == 0;
        // The lookup uses the resolved tty name, because sysfs knows "ttyUSB0" but not the by-id
        // name.
        device.usb = usbInfo(root, fs::path(device.realPath).filename().string());
        devices.push_back(std::move(device));
    }
    return devices;
}

std::vector<Mapping> explicitMappings(const std::vector<std::string>& environment,
                                      const std::vector<serial::PortMapFile>& files)
{
    // emplace keeps an entry that is already there, so the order of the loops is the order of
    // precedence: with COM3 in both the environment and a file, the environment's target stays.
    // The map also sorts the result by port number.
    std::map<int, Mapping> byNumber;
    for (const std::string& entry : environment) {
        const auto equals = entry.find('=');
        // An empty value ("COM3=") is no mapping, so a file's line for COM3 can still take effect.
        if (equals == std::string::npos || equals + 1 == entry.size()) continue;
        const std::string name = entry.substr(0, equals);
        if (const int number = portOfVariable(name)) {
            byNumber.emplace(number, Mapping{number, entry.substr(equals + 1),
                                             "from the environment variable " + name});
        }
    }
    for (const auto& file : files) {
        for (const auto& line : file.entries) {
            byNumber.emplace(line.number, Mapping{line.number, line.target, file.sourceOf(line)});
        }
    }
    std::vector<Mapping> mappings;
    for (auto& [number, mapping] : byNumber) mappings.push_back(std::move(mapping));
    return mappings;
}

// The order of the tests matters: each answer assumes that the earlier obstacles are ruled out.
// Joining a group, for example, is only suggested once that group is known to have read and write
// permission.
std::string accessAdvice(const Device& device, const User& user)
{
    if (device.accessible) return "yes";
    const std::string& group = device.groupName;
    // Both bits are needed: mode 0640 lets the group read but not write, so it doesn't pass.
    const bool groupMayUse = (device.mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (device.group == 0) {
        // Joining root is no fix: give the device a group of its own.
        return "no; only root may open it: sudo chgrp dialout " + device.realPath +
               " && sudo chmod g+rw " + device.realPath +
               " (until the device is made again; a udev rule with GROUP=\"dialout\" keeps it)";
    }
    if (!groupMayUse) {
        return "no; its group " + group + " may not read and write it: sudo chmod g+rw " +
               device.realPath;
    }
    if (contains(user.accountGroups, device.group) && !contains(user.sessionGroups, device.group)) {
        return "no; " + user.name + " is in the group " + group +
               " since this login began: log out and in again (or run: newgrp " + group + ")";
    }
    return "no; sudo usermod -aG " + group + " " + user.name + ", then log out and in again";
}

std::string listing(const std::vector<Device>& devices, const std::vector<Mapping>& mappings,
                    const User& user, const std::string& userMapFile, const std::string& root)
{
    const auto explicitlyMapped = [&](int number) {
        return std::any_of(mappings.begin(), mappings.end(),
                           [&](const Mapping& m) { return m.number == number; });
    };
    const auto present = [&](const std::string& realPath) {
        return std::any_of(devices.begin(), devices.end(),
                           [&](const Device& d) { return d.realPath == realPath; });
    };
    // The lowest port number that neither a mapping nor a present ttyS default takes.
    int freeNumber = 1;
    // COM<n> falls back to /dev/ttyS<n-1>, hence the minus one. With /dev/ttyS0 present, COM2
    // mapped and no /dev/ttyS2, numbers 1 and 2 are taken and 3 is suggested.
    while (explicitlyMapped(freeNumber) || present("/dev/ttyS" + std::to_string(freeNumber - 1)))
        ++freeNumber;

    std::string out;
    if (devices.empty()) out += "No serial devices found.\n";
    for (const Device& device : devices) {
        out += device.path;
        if (device.realPath != device.path) out += " -> " + device.realPath;
        out += "\n";

        std::vector<std::string> ports;
        for (const Mapping& m : mappings) {
            // Targets are compared after following links, so a mapping to a by-id name also shows
            // under the /dev/ttyUSB<n> entry it leads to.
            if (resolveWithin(root, m.target) == device.realPath)
                ports.push_back("COM" + std::to_string(m.number) + " " + m.source);
        }
        const int ttyS = numberAfter(device.realPath, "/dev/ttyS");
        // The limit keeps the port number within the 32767 that portOfVariable() accepts too. An
        // explicit mapping of the same number replaces the default: /dev/ttyS0 is not COM1 once
        // COM1 is mapped elsewhere.
        if (ttyS >= 0 && ttyS < 32767 && !explicitlyMapped(ttyS + 1))
            ports.push_back("COM" + std::to_string(ttyS + 1) + " by default");
        out += "    port:   ";
        if (ports.empty()) {
            // A stable name survives re-plugging and a changed plugging order: suggest it.
            std::string stable = device.path;
            for (const Device& other : devices) {
                if (other.realPath == device.realPath && other.path.rfind("/dev/serial/", 0) == 0)
                    stable = other.path;
            }
            out += "none; to use it as COM" + std::to_string(freeNumber) + ", add the line \"COM" +
                   std::to_string(freeNumber) + " = " + stable + "\" to " + userMapFile;
        }
        for (std::size_t i = 0; i < ports.size(); ++i) out += (i ? ", " : "") + ports[i];
        if (device.usb) out += "\n    usb:    " + usbText(*device.usb);
        out += "\n    group:  " + device.groupName + " (" + modeText(device.mode) + ")\n";
        out += "    access: " + accessAdvice(device, user) + "\n";
    }

    out += "\nMappings:\n";
    if (mappings.empty()) out += "    none\n";
    for (const Mapping& m : mappings) {
        out += "    COM" + std::to_string(m.number) + " = " + m.target + " " + m.source;
        std::error_code error;
        // Only absolute targets are looked up, since `root` can simply be put before them. The
        // check follows links, so a link whose device is unplugged counts as not present.
        if (m.target[0] == '/' && !fs::exists(root + m.target, error)) out += " (not present)";
        out += "\n";
    }
    out += "Any other COM<n> is /dev/ttyS<n-1>.\n";
    return out;
}

std::string mapFileReport(const std::vector<serial::PortMapFile>& files,
                          std::vector<std::string>& errors)
{
    std::string out = "Port map files:\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        const std::size_t count = file.entries.size();
        std::string state = std::to_string(count) + (count == 1 ? " mapping" : " mappings");
        // Later tests override earlier ones: a refusal is shown even for a file marked as not
        // present, and either of them replaces the count.
        if (!file.present) state = "missing";
        if (!file.refusal.empty()) state = "refused: " + file.refusal;
        // The position alone decides the label, so the caller must pass the user's file first.
        out += std::string("    ") + (i == 0 ? "user" : "system") + ": " +
               (file.path.empty() ? "none, no home folder" : file.path) + " (" + state + ")\n";
        for (const auto& problem : file.problems) {
            // Lines are appended, and what `errors` already holds is kept. The wording depends on
            // whether the whole file was refused or just single lines of it.
            errors.push_back(
                (file.refusal.empty() ? "bad port map line: " : "untrusted port map: ") + problem);
        }
    }
    return out;
}

}  // namespace ports
