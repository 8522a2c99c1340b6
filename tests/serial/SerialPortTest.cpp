// SPDX-License-Identifier: MIT
// The serial port against a pseudo-terminal: the test holds the master as the controller's side,
// the port opens the slave through COM<n>.
#include "platform/serial/PortMap.h"
#include "platform/serial/SerialError.h"
#include "platform/serial/SerialPort.h"
#include "tests/serial/SerialTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace serial {
namespace {

using namespace std::chrono_literals;

constexpr std::int16_t kPort = 7;
// Long enough for a loaded machine; the tests wait for a condition, never for a time.
constexpr auto kPatience = 10s;

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = ptsname(master_);
        setenv("COM7", slave_.c_str(), 1);
        port_.setCommPort(kPort);
    }

    void TearDown() override
    {
        closeMaster();
        unsetenv("COM7");
        unsetenv("SERIAL_TRACE");
    }

    void closeMaster()
    {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    // The controller's side sends raw bytes.
    void peerSends(const std::string& text)
    {
        ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The controller's side receives exactly `size` bytes, or what came before the patience ran
    // out.
    std::string peerReceives(std::size_t size)
    {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, size - got.size()));
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Polls the pending count until it reaches `count` (the pty delivers asynchronously).
    std::int16_t waitForPending(std::int16_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        std::int16_t pending = port_.pendingCount();
        while (pending < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            pending = port_.pendingCount();
        }
        return pending;
    }

    int master_ = -1;
    std::string slave_;
    SerialPort port_;
};

TEST_F(SerialPortTest, WriteReachesThePeerWholeAndUnchanged)
{
    port_.setSettings("9600,o,7,1");
    port_.open();
    ASSERT_TRUE(port_.isOpen());
    // Raw mode: no CR/LF translation, no control characters eaten, long lines not cut.
    const std::string lines[] = {"6,0,.\r", "\n", "6,5,100.5,-20,5000,5000,.\r",
                                 std::string("\x03\x11\x13\x1a\x7f", 5), std::string(3000, 'x')};
    for (const auto& line : lines) {
        port_.write(line);
        EXPECT_EQ(peerReceives(line.size()), line);
    }
}

TEST_F(SerialPortTest, AWriteThePeerNeverTakesFailsInsteadOfHanging)
{
    port_.open();
    // Far more than the pseudo-terminal buffers while nobody reads the master.
    const std::string flood(4 << 20, 'z');
    expectError([&] { port_.write(flood); }, kWriteFailed, "timed out after");
    EXPECT_TRUE(port_.isOpen());
}

TEST_F(SerialPortTest, CountAndReadSeeExactlyWhatThePeerSentInOrder)
{
    port_.open();
    EXPECT_EQ(port_.pendingCount(), 0);
    EXPECT_EQ(port_.readAll(), "");

    peerSends("S0");
    peerSends("1\r\n");
    peerSends(std::string("2,\x03\x11", 4));
    EXPECT_EQ(waitForPending(9), 9);
    EXPECT_EQ(port_.readAll(), std::string("S01\r\n2,\x03\x11", 9));
    EXPECT_EQ(port_.pendingCount(), 0);
    EXPECT_EQ(port_.readAll(), "");

    // More than one read chunk of the port arrives whole.
    const std::string big(3500, 'y');
    peerSends(big);
    EXPECT_EQ(waitForPending(3500), 3500);
    EXPECT_EQ(port_.readAll(), big);
}

TEST_F(SerialPortTest, SettingsApplyOrFailAtConfigureAndKeepThePreviousText)
{
    port_.setSettings("19200,e,8,2");
    expectError([&] { port_.setSettings("9600,q,7,1"); }, kInvalidPropertyValue,
                "\"9600,q,7,1\": parity");
    EXPECT_EQ(port_.settings(), "19200,e,8,2");
    EXPECT_FALSE(port_.isOpen());

    // Every parity and size opens a pseudo-terminal even though it keeps none of them.
    for (const char* text : {"110,m,5,1.5", "300,S,6,2", "115200,n,8,1", "9600,o,7,1"}) {
        SCOPED_TRACE(text);
        port_.setSettings(text);
        EXPECT_EQ(port_.settings(), text);
        port_.open();
        port_.write("ok\r");
        EXPECT_EQ(peerReceives(3), "ok\r");
        port_.close();
    }
}

TEST_F(SerialPortTest, PortNumbersMapToDevices)
{
    for (const std::int16_t bad : {std::int16_t{0}, std::int16_t{-1}, std::int16_t{-32768}}) {
        SCOPED_TRACE(bad);
        expectError([&] { port_.setCommPort(bad); }, kInvalidPortNumber,
                    "Invalid Port Number (COM" + std::to_string(bad) + ")");
        EXPECT_EQ(port_.commPort(), kPort);
    }
    EXPECT_EQ(SerialPort::devicePathFor(kPort), slave_);
    unsetenv("COM3");
    EXPECT_EQ(SerialPort::devicePathFor(3), "/dev/ttyS2");
    EXPECT_EQ(SerialPort::devicePathFor(32767), "/dev/ttyS32766");
    setenv("COM3", "", 1);  // set but empty is no mapping
    EXPECT_EQ(SerialPort::devicePathFor(3), "/dev/ttyS2");
    unsetenv("COM3");
}

TEST_F(SerialPortTest, OpenFailuresNameTheDeviceAndWhatToDo)
{
    const std::string missing = (std::filesystem::temp_directory_path() / "no-such-tty").string();
    const struct {
        const char* mapping;  // nullptr: COM<n> unset
        std::int16_t port;
        std::string part;
    } cases[] = {
        {missing.c_str(), kPort,
         "(COM7 = " + missing +
             " from the environment variable COM7): No such file or "
             "directory; brelvon-ports lists the serial devices present; map COM7 to the "
             "controller's one in " +
             userPortMapName() + " or set COM7=/dev/..."},
        {nullptr, 31999, "(COM31999 = /dev/ttyS31998 by default)"},
        {"/dev/null", kPort,
         "(COM7 = /dev/null from the environment variable COM7): not a serial device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        if (c.mapping != nullptr) {
            setenv("COM7", c.mapping, 1);
        } else {
            unsetenv("COM7");
        }
        port_.setCommPort(c.port);
        expectError([&] { port_.open(); }, kDeviceUnavailable, c.part);
        EXPECT_FALSE(port_.isOpen());
    }
}

TEST_F(SerialPortTest, OpeningAnOpenPortFailsAndKeepsItWorking)
{
    port_.open();
    expectError([&] { port_.open(); }, kPortAlreadyOpen,
                "Port already open (COM7 = " + slave_ + ")");
    expectError([&] { port_.setCommPort(1); }, kPortAlreadyOpen, "Port already open");
    EXPECT_EQ(port_.commPort(), kPort);
    EXPECT_TRUE(port_.isOpen());
    port_.write("still\r");
    EXPECT_EQ(peerReceives(6), "still\r");
}

// A pseudo-terminal keeps neither parity nor data bits; the C library then reports the framing
// it could not apply as an invalid argument, which must not refuse the device on a reconnect.
TEST_F(SerialPortTest, ThePortReopensWithFramingTheDeviceIgnores)
{
    for (const char* settings : {"9600,o,7,1", "9600,e,7,2", "19200,n,8,1", "9600,o,7,1"}) {
        SCOPED_TRACE(settings);
        port_.setSettings(settings);
        for (int round = 0; round < 3; ++round) {
            ASSERT_NO_THROW(port_.open());
            port_.write("6,2,.\r");
            EXPECT_EQ(peerReceives(6), "6,2,.\r");
            port_.close();
        }
    }
}

TEST_F(SerialPortTest, TheDeviceIsExclusiveAcrossPortsAndProcesses)
{
    port_.open();

    // Another port of this process, also under another number mapped to the same device.
    setenv("COM8", slave_.c_str(), 1);
    for (const std::int16_t number : {kPort, std::int16_t{8}}) {
        SerialPort second;
        second.setCommPort(number);
        expectError([&] { second.open(); }, kDeviceUnavailable, slave_ + " is in use");
        EXPECT_FALSE(second.isOpen());
    }
    unsetenv("COM8");

    // Another process; the tests run as root, whom TIOCEXCL does not stop, so the lock must.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        try {
            SerialPort other;
            other.setCommPort(kPort);
            other.open();
        } catch (const SerialError& e) {
            code = e.number() == kDeviceUnavailable ? 1 : 2;
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "0: opened a device in use; 2: wrong error";

    // The first port is unharmed, and the device is free again once it closes.
    port_.write("a\r");
    EXPECT_EQ(peerReceives(2), "a\r");
    port_.close();
    SerialPort next;
    next.setCommPort(kPort);
    next.open();
    EXPECT_TRUE(next.isOpen());
}

TEST_F(SerialPortTest, APeerHangUpFailsTheNextOperationAsDisconnected)
{
    const struct {
        const char* name;
        std::function<void(SerialPort&)> operation;
    } operations[] = {
        {"write", [](SerialPort& p) { p.write("6,0,.\r"); }},
        {"count", [](SerialPort& p) { p.pendingCount(); }},
        {"read", [](SerialPort& p) { p.readAll(); }},
    };
    for (const auto& first : operations) {
        SCOPED_TRACE(first.name);
        if (master_ < 0) SetUp();
        port_.open();
        closeMaster();
        expectError([&] { first.operation(port_); }, kDeviceDisconnected,
                    "Device disconnected (COM7 = " + slave_ + ")");
        // It stays disconnected for every operation; close still works.
        for (const auto& then : operations) {
            SCOPED_TRACE(then.name);
            expectError([&] { then.operation(port_); }, kDeviceDisconnected, "Device disconnected");
        }
        EXPECT_TRUE(port_.isOpen());
        port_.close();
        EXPECT_FALSE(port_.isOpen());
    }
}

TEST_F(SerialPortTest, OperationsOnAClosedPortFail)
{
    const struct {
        const char* name;
        std::function<void(SerialPort&)> operation;
    } operations[] = {
        {"close", [](SerialPort& p) { p.close(); }},
        {"write", [](SerialPort& p) { p.write("6,0,.\r"); }},
        {"count", [](SerialPort& p) { p.pendingCount(); }},
        {"read", [](SerialPort& p) { p.readAll(); }},
    };
    for (const bool wasOpened : {false, true}) {
        if (wasOpened) {
            port_.open();
            port_.close();
        }
        for (const auto& o : operations) {
            SCOPED_TRACE(std::string(o.name) + (wasOpened ? " after close" : " never opened"));
            expectError([&] { o.operation(port_); }, kPortNotOpen,
                        "Operation valid only when the port is open (COM7");
        }
        EXPECT_FALSE(port_.isOpen());
    }
}

TEST_F(SerialPortTest, TraceRecordsBothDirectionsVisibly)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / ("serial-trace-" + std::to_string(getpid())))
            .string();
    std::filesystem::remove(path);
    setenv("SERIAL_TRACE", path.c_str(), 1);
    port_.open();
    port_.write("6,0,.\r");
    EXPECT_EQ(peerReceives(6), "6,0,.\r");
    peerSends("S0\r");
    ASSERT_EQ(waitForPending(3), 3);
    EXPECT_EQ(port_.readAll(), "S0\r");
    port_.close();

    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const std::string trace = text.str();
    EXPECT_NE(trace.find("-> 6,0,.\\r\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("<- S0\\r\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("opened COM7 = " + slave_), std::string::npos) << trace;
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace serial
