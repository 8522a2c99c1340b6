// SPDX-License-Identifier: MIT
// Stage with the real form against stage-sim behind Debian's ser2net on the loopback address:
// the network port over Telnet with RFC 2217 and over raw TCP, end to end.
#include <gtest/gtest.h>

#include <QTimer>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dll/Stage.h"
#include "platform/desktop/EventPump.h"
#include "platform/serial/SerialError.h"
#include "platform/serial/SerialPort.h"
#include "tests/integration/Ser2NetProcess.h"
#include "tests/support/SimProcess.h"

namespace {

constexpr int kPort = 9;
const std::string kStop = "6,0,.\r";
// Messages name where a mapping came from; the tests map through the environment.
const std::string kFromCom9 = " from the environment variable COM9";

struct Scheme {
    const char* name;
    std::string (Ser2NetProcess::*mapping)() const;
    speed_t speedAfterSettings;  // of the device, after Connect with "19200,e,7,2"
    bool twoStopBits;
};

// RFC 2217 sets the device's line; raw TCP leaves the server's own 38400,n,8,1.
const Scheme kSchemes[] = {
    {"Rfc2217", &Ser2NetProcess::rfc2217Mapping, B19200, true},
    {"RawTcp", &Ser2NetProcess::rawMapping, B38400, false},
};

void PrintTo(const Scheme& scheme, std::ostream* out) { *out << scheme.name; }

std::size_t countReceived(const SimProcess& sim, const std::string& text)
{
    const auto trace = sim.trace();
    return static_cast<std::size_t>(std::count_if(trace.begin(), trace.end(), [&](const auto& l) {
        return l.direction == '<' && l.text == text;
    }));
}

class NetworkPortOnSim : public ::testing::TestWithParam<Scheme> {
protected:
    void SetUp() override
    {
        desktop::EventPump::ensureApplication();
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--start", "1250,-300"});
        server_ = std::make_unique<Ser2NetProcess>(sim_->devicePath());
        mapping_ = (server_.get()->*GetParam().mapping)();
        ::setenv(("COM" + std::to_string(kPort)).c_str(), mapping_.c_str(), 1);
    }
    void TearDown() override
    {
        stage_.Disconnect();
        ::unsetenv(("COM" + std::to_string(kPort)).c_str());
    }

    Stage stage_;
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<Ser2NetProcess> server_;
    std::string mapping_;
};

}  // namespace

TEST_P(NetworkPortOnSim, ConnectsWithTheDefaultSettingsAndReadsThePosition)
{
    ASSERT_FALSE(stage_.Connect(kPort)) << stage_.ErrorMsg;
    EXPECT_EQ(stage_.ErrorMsg, "");
    EXPECT_FALSE(stage_.RefreshPos()) << stage_.ErrorMsg;
    EXPECT_DOUBLE_EQ(stage_.Xpos, 1250);
    EXPECT_DOUBLE_EQ(stage_.Ypos, -300);
    // The controller's reply alone: no Telnet negotiation reaches ReceivedStr.
    EXPECT_EQ(stage_.ReceivedStr, "X: 1250 PY -300 S000\r");
    EXPECT_FALSE(stage_.Disconnect()) << stage_.ErrorMsg;
    // Nor does any reach the controller: it received the one query and nothing else.
    std::vector<std::string> received;
    for (const auto& line : sim_->trace()) {
        if (line.direction == '<') received.push_back(line.text);
    }
    EXPECT_EQ(received, std::vector<std::string>{"6,2,.\r"});
}

TEST_P(NetworkPortOnSim, StopMoveEndsAWaitedMove)
{
    ASSERT_FALSE(stage_.Connect(kPort)) << stage_.ErrorMsg;
    // 40000 units at 5000 a second: the move would take 8 s.
    bool stopResult = true;
    QTimer::singleShot(500, [&] { stopResult = stage_.StopMove(); });
    EXPECT_TRUE(stage_.MoveDist(40000, 0));
    EXPECT_FALSE(stopResult);
    EXPECT_EQ(stage_.ErrorMsg,
              "MoveDist - Stage movement has been interrupted via StopMove function! ");
    EXPECT_GT(stage_.Xpos, 1250);
    EXPECT_LT(stage_.Xpos, 41250);
    EXPECT_EQ(countReceived(*sim_, kStop), 3u);
}

TEST_P(NetworkPortOnSim, AServerKilledMidMoveEndsTheMoveWithTheDisconnectDescription)
{
    ASSERT_FALSE(stage_.Connect(kPort)) << stage_.ErrorMsg;
    QTimer::singleShot(500, [&] { server_->kill(); });
    EXPECT_TRUE(stage_.MoveDist(40000, 0));
    const std::string prefix =
        "MoveDist - Device disconnected (COM9 = " + mapping_ + kFromCom9 + "): ";
    EXPECT_EQ(stage_.ErrorMsg.rfind(prefix, 0), 0u) << stage_.ErrorMsg;
    // Every later exchange reports the same loss until Disconnect.
    EXPECT_TRUE(stage_.StopMove());
    EXPECT_NE(stage_.ErrorMsg.find("Device disconnected (COM9 = " + mapping_ + kFromCom9 + ")"),
              std::string::npos)
        << stage_.ErrorMsg;
    EXPECT_FALSE(stage_.Disconnect()) << stage_.ErrorMsg;
}

TEST_P(NetworkPortOnSim, TheSettingsTextReachesTheDeviceOnlyOverRfc2217)
{
    ASSERT_FALSE(stage_.Connect(kPort, "19200,e,7,2")) << stage_.ErrorMsg;
    EXPECT_FALSE(stage_.RefreshPos()) << stage_.ErrorMsg;
    // ser2net's view of the port is the device's terminal settings. A pseudo-terminal keeps the
    // speed and the stop bits; parity and character size it always reports as n and 8.
    const int fd = ::open(sim_->devicePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(cfgetospeed(&tio), GetParam().speedAfterSettings);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, GetParam().twoStopBits);
}

TEST_P(NetworkPortOnSim, ASecondClientIsTurnedAwayWithTheServersWords)
{
    ASSERT_FALSE(stage_.Connect(kPort)) << stage_.ErrorMsg;
    serial::SerialPort second;  // another program's port: ser2net serves one client at a time
    second.setCommPort(kPort);
    try {
        second.open();
        ADD_FAILURE() << "a second client was let in";
    } catch (const serial::SerialError& e) {
        EXPECT_EQ(e.number(), serial::kDeviceUnavailable);
        const std::string text = e.what();
        // Closed or reset: the server may close before or after our settings arrive.
        EXPECT_EQ(
            text.rfind("Device unavailable (COM9 = " + mapping_ + kFromCom9 + "): the server ", 0),
            0u)
            << text;
        // A reset can take the server's words with it: the kernel drops what was received but
        // not yet read. When it only closed, its words must be there.
        if (text.find("reset") == std::string::npos) {
            EXPECT_NE(text.find("in use\""), std::string::npos) << text;
        }
    }
    EXPECT_FALSE(stage_.RefreshPos()) << stage_.ErrorMsg;  // the first client is undisturbed
}

INSTANTIATE_TEST_SUITE_P(Schemes, NetworkPortOnSim, ::testing::ValuesIn(kSchemes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkPortOnSimRefused, AClosedPortFailsConnectNamingTheMapping)
{
    desktop::EventPump::ensureApplication();
    const std::string mapping =
        "rfc2217://127.0.0.1:" + std::to_string(Ser2NetProcess::unusedPort());
    ::setenv("COM10", mapping.c_str(), 1);
    Stage stage;
    EXPECT_TRUE(stage.Connect(10));
    EXPECT_EQ(stage.ErrorMsg.rfind("Connect - Device unavailable (COM10 = " + mapping +
                                       " from the environment variable COM10): connection refused",
                                   0),
              0u)
        << stage.ErrorMsg;
    EXPECT_TRUE(stage.keepMoving());
    ::unsetenv("COM10");
}
