// SPDX-License-Identifier: MIT
// The port listing: which devices count, which COM<n> reaches each, and the advice for access.
// The device tree is a made-up folder with plain files; the real /dev is never looked at.
#include "tools/ports/PortListing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace ports {
namespace {

namespace fs = std::filesystem;

class FakeMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "ports-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Two UART nodes, one of them with a UART behind it; a USB adapter with its stable
        // name; a modem-class device; and what must not be listed.
        for (const char* name : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM3", "tty0", "ttyS", "null"})
            file("/dev/" + std::string(name), "");
        file("/sys/class/tty/ttyS0/type", "4\n");
        file("/sys/class/tty/ttyS1/type", "0\n");
        fs::create_directories(root_ + "/dev/serial/by-id");
        fs::create_symlink("../../ttyUSB0", root_ + "/dev/serial/by-id/usb-FTDI_A50285BI-port0");
        fs::create_symlink("../../ttyUSB7", root_ + "/dev/serial/by-id/usb-gone-port0");
    }

    void TearDown() override { fs::remove_all(root_); }

    void file(const std::string& path, const std::string& text)
    {
        fs::create_directories(fs::path(root_ + path).parent_path());
        std::ofstream(root_ + path) << text;
    }

    std::string root_;
};

TEST_F(FakeMachine, ListsPresentDevicesWithThePortThatReachesEach)
{
    const std::vector<Device> devices = scanDevices(root_);
    std::vector<std::string> paths;
    for (const auto& d : devices) paths.push_back(d.path + " " + d.realPath);
    // ttyS1 has no UART, the dangling stable name no device; tty0 and null are no serial ports.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/dev/ttyS0 /dev/ttyS0", "/dev/ttyUSB0 /dev/ttyUSB0",
                                        "/dev/ttyACM3 /dev/ttyACM3",
                                        "/dev/serial/by-id/usb-FTDI_A50285BI-port0 /dev/ttyUSB0"}));

    serial::PortMapFile user = serial::parsePortMap(
        "COM2 = /dev/serial/by-id/usb-FTDI_A50285BI-port0\nCOM5 = /dev/ttyUSB4\n", "/u.conf");
    serial::PortMapFile system =
        serial::parsePortMap("COM2 = /dev/ttyACM3\nCOM3 = /dev/ttyUSB0\n", "/s.conf");
    const std::vector<Mapping> mappings = explicitMappings(
        {"COM5=/dev/ttyS0", "COM6=", "COM07=/dev/x", "HOME=/root"}, {user, system});
    std::vector<std::string> seen;
    for (const auto& m : mappings) seen.push_back(std::to_string(m.number) + " " + m.target);
    // The environment before the user's file before the system's; an empty or misnamed
    // variable maps nothing.
    EXPECT_EQ(seen, (std::vector<std::string>{"2 /dev/serial/by-id/usb-FTDI_A50285BI-port0",
                                              "3 /dev/ttyUSB0", "5 /dev/ttyS0"}));

    const User ann{"ann", 1000, {1000}, {1000}};
    const std::string text = listing(devices, mappings, ann, "/u.conf", root_);
    const std::string expected[] = {
        // ttyS0: mapped as COM5 by the environment and COM1 by default.
        "/dev/ttyS0\n    port:   COM5 from the environment variable COM5, COM1 by default\n",
        // ttyUSB0: through its stable name (user file) and directly (system file).
        "/dev/ttyUSB0\n    port:   COM2 from /u.conf line 1, COM3 from /s.conf line 2\n",
        // ttyACM3: the system's COM2 is overridden by the user's, so nothing reaches it; the
        // suggestion takes the lowest number no mapping and no present UART takes.
        "/dev/ttyACM3\n    port:   none; to use it as COM4, add the line \"COM4 = /dev/ttyACM3\" "
        "to /u.conf\n",
        "/dev/serial/by-id/usb-FTDI_A50285BI-port0 -> /dev/ttyUSB0\n    port:   COM2 from",
        "    COM5 = /dev/ttyS0 from the environment variable COM5\n",
        "    COM3 = /dev/ttyUSB0 from /s.conf line 2\n",
    };
    for (const auto& part : expected) EXPECT_NE(text.find(part), std::string::npos) << text;
    EXPECT_EQ(text.find("COM5 = /dev/ttyUSB4"), std::string::npos) << text;  // the env's wins
}

TEST_F(FakeMachine, AnUnmappedDeviceIsOfferedUnderItsStableName)
{
    const std::string text =
        listing(scanDevices(root_), {}, User{"ann", 1000, {}, {}}, "/u.conf", root_);
    EXPECT_NE(text.find("/dev/ttyUSB0\n    port:   none; to use it as COM2, add the line "
                        "\"COM2 = /dev/serial/by-id/usb-FTDI_A50285BI-port0\" to /u.conf"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Mappings:\n    none\n"), std::string::npos) << text;
}

// A sysfs tree laid out as the kernel does: a tty's device link leads to a USB interface (ACM)
// or to a port below one (a USB serial converter); the USB device above has the attributes.
TEST_F(FakeMachine, AUsbAdapterShowsItsIdentifiersFromSysfs)
{
    const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb1";
    file(usb + "/1-1/idVendor", "0403\n");
    file(usb + "/1-1/idProduct", "6001\n");
    file(usb + "/1-1/manufacturer", "FTDI\n");
    file(usb + "/1-1/product", "FT232R USB UART\n");
    file(usb + "/1-1/serial", "A50285BI\n");
    file(usb + "/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0/dev", "188:0\n");
    fs::create_directories(root_ + "/sys/class/tty");
    fs::create_symlink("../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0",
                       root_ + "/sys/class/tty/ttyUSB0");
    fs::create_symlink("../../../ttyUSB0", root_ + usb + "/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0/device");
    // An ACM modem without a serial number, its tty below the interface itself.
    file(usb + "/1-2/idVendor", "2341\n");
    file(usb + "/1-2/idProduct", "0043\n");
    file(usb + "/1-2/product", "Uno\n");
    file(usb + "/1-2/1-2:1.0/tty/ttyACM3/dev", "166:3\n");
    fs::create_symlink("../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/tty/ttyACM3",
                       root_ + "/sys/class/tty/ttyACM3");
    fs::create_symlink("../../../1-2:1.0", root_ + usb + "/1-2/1-2:1.0/tty/ttyACM3/device");
    // The UART's device is a platform device: no USB.
    file("/sys/devices/platform/serial8250/tty/ttyS0/dev", "4:64\n");
    fs::create_symlink("../../../serial8250",
                       root_ + "/sys/devices/platform/serial8250/tty/ttyS0/device");
    fs::create_symlink("../../../devices/platform/serial8250/tty/ttyS0/device",
                       root_ + "/sys/class/tty/ttyS0/device");

    const struct {
        const char* name;
        std::optional<UsbInfo> usb;
    } cases[] = {
        {"ttyUSB0", UsbInfo{"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"}},
        {"ttyACM3", UsbInfo{"2341", "0043", "", "Uno", ""}},
        {"ttyS0", std::nullopt},
        {"ttyS1", std::nullopt},  // no device link at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<UsbInfo> found = usbInfo(root_, c.name);
        ASSERT_EQ(found.has_value(), c.usb.has_value());
        if (!found) continue;
        EXPECT_EQ(found->vendorId, c.usb->vendorId);
        EXPECT_EQ(found->productId, c.usb->productId);
        EXPECT_EQ(found->manufacturer, c.usb->manufacturer);
        EXPECT_EQ(found->product, c.usb->product);
        EXPECT_EQ(found->serial, c.usb->serial);
    }

    // The listing shows it under the device and under its stable name, which resolves to it.
    const std::string text =
        listing(scanDevices(root_), {}, User{"ann", 1000, {}, {}}, "/u.conf", root_);
    const std::string expected[] = {
        "/dev/ttyUSB0\n    port:   none; to use it as COM2, add the line \"COM2 = "
        "/dev/serial/by-id/usb-FTDI_A50285BI-port0\" to /u.conf\n    usb:    0403:6001 FTDI "
        "FT232R USB UART, serial A50285BI\n    group:  ",
        "/dev/ttyACM3\n    port:   none; to use it as COM2, add the line \"COM2 = /dev/ttyACM3\" "
        "to /u.conf\n    usb:    2341:0043 Uno\n    group:  ",
        "/dev/serial/by-id/usb-FTDI_A50285BI-port0 -> /dev/ttyUSB0\n    port:   none; to use it "
        "as COM2, add the line \"COM2 = /dev/serial/by-id/usb-FTDI_A50285BI-port0\" to "
        "/u.conf\n    usb:    0403:6001 FTDI FT232R USB UART, serial A50285BI\n",
        "/dev/ttyS0\n    port:   COM1 by default\n    group:  ",
    };
    for (const auto& part : expected) EXPECT_NE(text.find(part), std::string::npos) << text;
}

TEST_F(FakeMachine, TheMapFilesAreReportedWithWhyOneIsRefused)
{
    file("/user.conf", "COM1 = /dev/ttyUSB0\nCOM2 /dev/ttyS0\n");
    file("/system.conf", "COM3 = /dev/ttyS0\n");
    ::chmod((root_ + "/user.conf").c_str(), 0644);
    ::chmod((root_ + "/system.conf").c_str(), 0666);
    std::vector<std::string> errors;
    const std::string text = mapFileReport(
        {serial::readPortMap(root_ + "/user.conf"), serial::readPortMap(root_ + "/system.conf")},
        errors);
    EXPECT_EQ(text, "Port map files:\n    user: " + root_ +
                        "/user.conf (1 mapping)\n    system: " + root_ +
                        "/system.conf (refused: others may write it (mode 0666); chmod go-w " +
                        root_ + "/system.conf)\n");
    EXPECT_EQ(errors, (std::vector<std::string>{"bad port map line: " + root_ +
                                                    "/user.conf line 2: expected \"COM<n> = "
                                                    "<device>\"",
                                                "untrusted port map: " + root_ +
                                                    "/system.conf: refused: others may "
                                                    "write it (mode 0666); chmod go-w " +
                                                    root_ + "/system.conf"}));
    errors.clear();
    EXPECT_EQ(mapFileReport({serial::readPortMap(root_ + "/none.conf")}, errors),
              "Port map files:\n    user: " + root_ + "/none.conf (missing)\n");
    EXPECT_TRUE(errors.empty());
}

TEST(AccessAdvice, NamesTheDevicesOwnGroupAndTheExactCommand)
{
    const gid_t dialout = 20, uucp = 14, other = 1000;
    const User ann{"ann", 1000, {other}, {other}};
    const User joined{"ann", 1000, {other}, {other, uucp}};  // added, not yet logged in again
    const struct {
        const char* name;
        bool accessible;
        gid_t group;
        const char* groupName;
        mode_t mode;
        User user;
        std::string advice;
    } cases[] = {
        {"may open", true, dialout, "dialout", S_IFCHR | 0660, ann, "yes"},
        {"Debian's group", false, dialout, "dialout", S_IFCHR | 0660, ann,
         "no; sudo usermod -aG dialout ann, then log out and in again"},
        {"another distribution's group", false, uucp, "uucp", S_IFCHR | 0660, ann,
         "no; sudo usermod -aG uucp ann, then log out and in again"},
        {"joined since login", false, uucp, "uucp", S_IFCHR | 0660, joined,
         "no; ann is in the group uucp since this login began: log out and in again "
         "(or run: newgrp uucp)"},
        {"group without rights", false, dialout, "dialout", S_IFCHR | 0600, ann,
         "no; its group dialout may not read and write it: sudo chmod g+rw /dev/ttyUSB0"},
        {"root's alone", false, 0, "root", S_IFCHR | 0600, ann,
         "no; only root may open it: sudo chgrp dialout /dev/ttyUSB0 && sudo chmod g+rw "
         "/dev/ttyUSB0 (until the device is made again; a udev rule with GROUP=\"dialout\" "
         "keeps it)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device device{"/dev/serial/by-id/x", "/dev/ttyUSB0", c.mode, c.group,
                      c.groupName,           c.accessible,   {}};
        EXPECT_EQ(accessAdvice(device, c.user), c.advice);
    }
}

}  // namespace
}  // namespace ports
