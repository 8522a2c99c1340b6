// SPDX-License-Identifier: MIT
// The port map: the file format, and which device a port opens for each combination of the
// environment, the user's and the system's map file. The test main points both file names into
// its private folder; the real ones are never read.
#include "platform/serial/PortMap.h"
#include "platform/serial/SerialError.h"
#include "platform/serial/SerialPort.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace serial {
namespace {

TEST(PortMapFormat, GoodLinesMapAndEveryBadLineIsNamedWithItsNumber)
{
    const std::string text =
        "# the lab's stage controllers\n"
        "\n"
        "COM1 = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
        "  com2=/dev/ttyUSB1  \r\n"      // any letter case, blanks and CR LF
        "COM3 = tcp://stage.lab:4001\n"  // an address is opened by the port layer
        "\t# an indented comment\n"
        "COM1 = /dev/ttyUSB9\n"       // 7: mapped twice
        "COM0 = /dev/ttyS0\n"         // 8: ports start at 1
        "COM32768 = /dev/ttyS0\n"     // 9: beyond the port numbers
        "COM04 = /dev/ttyS3\n"        // 10: leading zero
        "PORT5 = /dev/ttyS4\n"        // 11: not a port name
        "COM6 /dev/ttyS5\n"           // 12: no "="
        "COM7 =\n"                    // 13: no target
        "COM8 = dev/ttyUSB0\n"        // 14: relative
        "COM9 = ://nothing\n"         // 15: no scheme
        "COM10 = /dev/tty\x01USB0\n"  // 16: control character
        "COM11 = /dev/ttyACM0";       // no final newline
    const PortMapFile file = parsePortMap(text, "/x/ports.conf");

    struct Expected {
        int number;
        std::string target;
        int line;
    };
    const std::vector<Expected> good = {
        {1, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", 3},
        {2, "/dev/ttyUSB1", 4},
        {3, "tcp://stage.lab:4001", 5},
        {11, "/dev/ttyACM0", 17},
    };
    ASSERT_EQ(file.entries.size(), good.size());
    for (std::size_t i = 0; i < good.size(); ++i) {
        EXPECT_EQ(file.entries[i].number, good[i].number);
        EXPECT_EQ(file.entries[i].target, good[i].target);
        EXPECT_EQ(file.entries[i].line, good[i].line);
    }
    EXPECT_EQ(file.sourceOf(file.entries[1]), "from /x/ports.conf line 4");

    const std::vector<std::string> problems = {
        "/x/ports.conf line 7: COM1 is mapped already in line 3",
        "/x/ports.conf line 8: \"COM0\" is not a port name COM1 to COM32767",
        "/x/ports.conf line 9: \"COM32768\" is not a port name COM1 to COM32767",
        "/x/ports.conf line 10: \"COM04\" is not a port name COM1 to COM32767",
        "/x/ports.conf line 11: \"PORT5\" is not a port name COM1 to COM32767",
        "/x/ports.conf line 12: expected \"COM<n> = <device>\"",
        "/x/ports.conf line 13: no device after \"=\"",
        "/x/ports.conf line 14: \"dev/ttyUSB0\" is neither an absolute device path nor a "
        "scheme:// address",
        "/x/ports.conf line 15: \"://nothing\" is neither an absolute device path nor a "
        "scheme:// address",
        "/x/ports.conf line 16: \"/dev/tty\x01USB0\" is neither an absolute device path nor a "
        "scheme:// address",
    };
    EXPECT_EQ(file.problems, problems);
}

TEST(PortMapFormat, ACommentMayEndALineAndOnlyTheKnownSchemesMap)
{
    const struct {
        const char* line;
        const char* target;  // nullptr: a bad line
        const char* problem;
    } cases[] = {
        {"COM1 = /dev/ttyUSB0 # the stage", "/dev/ttyUSB0", nullptr},
        {"COM1 = /dev/ttyUSB0\t#tab before", "/dev/ttyUSB0", nullptr},
        {"COM1 = rfc2217://box:4001  # via ser2net", "rfc2217://box:4001", nullptr},
        {"COM1 = /dev/serial/by-id/usb-lab#2", "/dev/serial/by-id/usb-lab#2", nullptr},
        {"COM1 = TCP://box:4001", "TCP://box:4001", nullptr},
        {"COM1 = # nothing", nullptr, "no device after \"=\""},
        {"COM1 = socket://box:4001", nullptr,
         "\"socket://box:4001\" has an unknown scheme; the schemes are rfc2217:// and tcp://"},
        {"COM1 = telnet://box:23 # old", nullptr,
         "\"telnet://box:23\" has an unknown scheme; the schemes are rfc2217:// and tcp://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const PortMapFile file = parsePortMap(c.line, "/x/ports.conf");
        if (c.target != nullptr) {
            ASSERT_EQ(file.entries.size(), 1u);
            EXPECT_EQ(file.entries[0].target, c.target);
            EXPECT_TRUE(file.problems.empty());
        } else {
            EXPECT_TRUE(file.entries.empty());
            EXPECT_EQ(file.problems,
                      std::vector<std::string>{"/x/ports.conf line 1: " + std::string(c.problem)});
        }
    }
}

// Three pseudo-terminals stand for the devices the environment, the user's file and the
// system's file name; a port opened through the map shows which one it reached by the master
// side that receives its write.
class PortMapOpenTest : public ::testing::Test {
protected:
    enum Device { kEnvironment, kUser, kSystem, kCount };

    void SetUp() override
    {
        userFile_ = std::getenv("BRELVON_USER_PORT_MAP");
        systemFile_ = std::getenv("BRELVON_SYSTEM_PORT_MAP");
        for (int i = 0; i < kCount; ++i) {
            masters_[i] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(masters_[i], 0);
            ASSERT_EQ(grantpt(masters_[i]), 0);
            ASSERT_EQ(unlockpt(masters_[i]), 0);
            devices_[i] = ptsname(masters_[i]);
        }
    }

    void TearDown() override
    {
        clear();
        for (const int master : masters_) {
            if (master >= 0) ::close(master);
        }
    }

    // No mapping in the environment, no map file.
    void clear()
    {
        unsetenv("COM7");
        std::error_code ignored;
        std::filesystem::remove_all(userFile_, ignored);
        std::filesystem::remove_all(systemFile_, ignored);
    }

    // Written with the mode a trusted map file has, whatever the umask.
    static void write(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), 0644);
    }

    // The device (of the three) that a write through port 7 reached, or nothing.
    std::optional<Device> reached()
    {
        SerialPort port;
        port.setCommPort(7);
        port.open();
        port.write("x");
        pollfd p[kCount];
        for (int i = 0; i < kCount; ++i) p[i] = {masters_[i], POLLIN, 0};
        if (::poll(p, kCount, 10000) <= 0) return std::nullopt;
        for (int i = 0; i < kCount; ++i) {
            char byte;
            if ((p[i].revents & POLLIN) != 0 && ::read(masters_[i], &byte, 1) == 1)
                return static_cast<Device>(i);
        }
        return std::nullopt;
    }

    // The description of the open failure of port 7 (device unavailable), empty if it opened.
    static std::string openFailure()
    {
        try {
            SerialPort port;
            port.setCommPort(7);
            port.open();
        } catch (const SerialError& e) {
            EXPECT_EQ(e.number(), kDeviceUnavailable);
            return e.what();
        }
        return {};
    }

    std::string userFile_;
    std::string systemFile_;
    int masters_[kCount] = {-1, -1, -1};
    std::string devices_[kCount];
};

TEST_F(PortMapOpenTest, TheEnvironmentThenTheUsersThenTheSystemsFileDecide)
{
    // Each file maps COM3 first, so the line for COM7 is line 2.
    const auto line = [](const std::string& device) {
        return "COM3 = /dev/null\nCOM7 = " + device + "\n";
    };
    const struct {
        const char* name;
        bool environment, user, system;
        Device opens;
        std::string source;
    } cases[] = {
        {"user file only", false, true, false, kUser, "from " + userFile_ + " line 2"},
        {"system file only", false, false, true, kSystem, "from " + systemFile_ + " line 2"},
        {"both files", false, true, true, kUser, "from " + userFile_ + " line 2"},
        {"environment over both", true, true, true, kEnvironment,
         "from the environment variable COM7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        if (c.environment) setenv("COM7", devices_[kEnvironment].c_str(), 1);
        if (c.user) write(userFile_, line(devices_[kUser]));
        if (c.system) write(systemFile_, line(devices_[kSystem]));
        const PortMapping mapping = mapPort(7);
        EXPECT_EQ(mapping.target, devices_[c.opens]);
        EXPECT_EQ(mapping.source, c.source);
        EXPECT_EQ(reached(), c.opens);
    }
}

TEST_F(PortMapOpenTest, MissingFilesLeaveTheDefaultAndBadLinesFailTheOpen)
{
    // Neither file exists: the default, which no test opens.
    EXPECT_EQ(mapPort(7).target, "/dev/ttyS6");
    EXPECT_EQ(mapPort(7).source, "by default");
    // A missing user file passes on to the system's.
    write(systemFile_, "COM7 = " + devices_[kSystem] + "\n");
    EXPECT_EQ(reached(), kSystem);

    const struct {
        const char* name;
        std::string user, system;  // texts; "<dir>" makes a folder of that name
        std::string error;         // empty: opens the user's device
    } cases[] = {
        {"bad line in the user file", "COM7 = " + devices_[kUser] + "\nCOM7 == x\n", "",
         "Bad port map (COM7): " + userFile_ + " line 2: \"= x\" is neither"},
        {"bad system line the user file makes moot", "COM7 = " + devices_[kUser] + "\n",
         "COM1 /dev/ttyS0\n", ""},
        {"bad system line under an unmapped user file", "COM2 = /dev/ttyUSB0\n",
         "COM7 = " + devices_[kSystem] + "\nCOM1 /dev/ttyS0\n",
         "Bad port map (COM7): " + systemFile_ + " line 2: expected"},
        {"user file that is a folder", "<dir>", "COM7 = " + devices_[kSystem] + "\n",
         "Bad port map (COM7): " + userFile_ + ": can't read it (not a regular file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        if (c.user == "<dir>") {
            std::filesystem::create_directory(userFile_);
        } else if (!c.user.empty()) {
            write(userFile_, c.user);
        }
        if (!c.system.empty()) write(systemFile_, c.system);
        if (c.error.empty()) {
            EXPECT_EQ(reached(), kUser);
            continue;
        }
        const std::string error = openFailure();
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST_F(PortMapOpenTest, AMapFileOthersMayWriteIsRefusedWithTheReason)
{
    const std::string target = userFile_ + ".target";
    const struct {
        const char* name;
        mode_t mode;
        uid_t owner;      // of the file (of the link's target for a link)
        bool link;        // the user's map file is a link to the file
        std::string why;  // empty: trusted, opens the user's device
    } cases[] = {
        {"mode 0644", 0644, 0, false, ""},
        {"others may write", 0646, 0, false, "others may write it (mode 0646); chmod go-w "},
        {"the group may write", 0664, 0, false, "others may write it (mode 0664)"},
        {"a link to a trusted file", 0600, 0, true, ""},
        {"a link to a file others may write", 0666, 0, true, "others may write it (mode 0666)"},
        {"another user's file", 0644, 4242, false,
         "it belongs to another user (uid 4242), not to you or root"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        std::filesystem::remove(target);
        const std::string file = c.link ? target : userFile_;
        write(file, "COM7 = " + devices_[kUser] + "\n");
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        if (c.owner != 0) {
            if (::geteuid() != 0) {
                std::printf("skipped \"%s\": only root can give a file away\n", c.name);
                continue;
            }
            ASSERT_EQ(::chown(file.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        } else {
            ASSERT_EQ(::chown(file.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
        }
        if (c.link) std::filesystem::create_symlink(target, userFile_);
        const PortMapFile read = readPortMap(userFile_);
        if (c.why.empty()) {
            EXPECT_EQ(read.refusal, "");
            EXPECT_EQ(reached(), kUser);
            continue;
        }
        EXPECT_TRUE(read.entries.empty());
        EXPECT_EQ(read.refusal.rfind(c.why, 0), 0u) << read.refusal;
        const std::string error = openFailure();
        EXPECT_EQ(error.rfind("Bad port map (COM7): " + userFile_ + ": refused: " + c.why, 0), 0u)
            << error;
    }
    std::filesystem::remove(target);
}

TEST_F(PortMapOpenTest, OpenFailuresAndTheTraceNameTheMappingsSource)
{
    const std::string missing = userFile_ + ".no-such-device";
    write(userFile_, "COM7 = " + missing + "\n");
    const std::string error = openFailure();
    EXPECT_NE(error.find("(COM7 = " + missing + " from " + userFile_ +
                         " line 1): No such file or directory"),
              std::string::npos)
        << error;

    const std::string trace = userFile_ + ".trace";
    write(userFile_, "COM7 = " + devices_[kUser] + "\n");
    setenv("SERIAL_TRACE", trace.c_str(), 1);
    EXPECT_EQ(reached(), kUser);
    unsetenv("SERIAL_TRACE");
    std::ifstream in(trace);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("opened COM7 = " + devices_[kUser] + " from " + userFile_ + " line 1"),
              std::string::npos)
        << text;
    std::filesystem::remove(trace);
}

TEST(PortMapFiles, TheUsersFileFollowsTheBaseDirectoryRules)
{
    // The test main names both files; without the names they are the usual places.
    const std::string user = std::getenv("BRELVON_USER_PORT_MAP");
    const std::string system = std::getenv("BRELVON_SYSTEM_PORT_MAP");
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return value;
    };
    const auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    };
    const auto home = saved("HOME");
    const auto config = saved("XDG_CONFIG_HOME");
    unsetenv("BRELVON_USER_PORT_MAP");
    unsetenv("BRELVON_SYSTEM_PORT_MAP");
    setenv("HOME", "/home/ann", 1);
    const struct {
        const char* config;  // XDG_CONFIG_HOME, nullptr unset
        const char* expected;
    } cases[] = {
        {nullptr, "/home/ann/.config/brelvon/ports.conf"},
        {"/srv/config", "/srv/config/brelvon/ports.conf"},
        {"relative/config", "/home/ann/.config/brelvon/ports.conf"},  // ignored: not absolute
    };
    for (const auto& c : cases) {
        restore("XDG_CONFIG_HOME", c.config ? std::optional<std::string>(c.config) : std::nullopt);
        EXPECT_EQ(userPortMapPath(), c.expected);
    }
    EXPECT_EQ(systemPortMapPath(), "/etc/brelvon/ports.conf");
    restore("XDG_CONFIG_HOME", config);
    restore("HOME", home);
    setenv("BRELVON_USER_PORT_MAP", user.c_str(), 1);
    setenv("BRELVON_SYSTEM_PORT_MAP", system.c_str(), 1);
}

}  // namespace
}  // namespace serial
