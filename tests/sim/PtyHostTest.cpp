// SPDX-License-Identifier: MIT
#include "sim/TraceWriter.h"
#include "tests/support/SimProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// Only an upper limit for slow machines; a reply ends the wait as soon as its CR is there.
constexpr int kGenerousMs = 10000;

// O_NOCTTY keeps the device from becoming the test's controlling terminal, O_NONBLOCK keeps a read
// from hanging, and O_CLOEXEC closes the descriptor in programs the test executes later.
int openDevice(const std::string& path)
{
    return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// A failed ASSERT leaves only this helper, so the calling test goes on and fails again at its next
// check.
void writeLine(int fd, const std::string& line)
{
    ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

// Reads until a CR arrives, the line hangs up or the time-out passes.
std::string readReply(int fd, bool* hungUp = nullptr)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
    while (text.find('\r') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of 100 ms so that the deadline is looked at again; a time-out and an
        // interrupted poll are both just tried again.
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // Takes whatever arrived, so text behind the CR is returned too.
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno == EIO) {
            // End of file and EIO both count as a hang-up. The flag is only ever set to true, so
            // the caller must start it at false. Other read errors, such as EAGAIN, lead to
            // another round.
            if (hungUp != nullptr) *hungUp = true;
            break;
        }
    }
    return text;
}

}  // namespace

TEST(StageSimProcess, AnswersOnItsTerminalAndTracesBothWays)
{
    // Taken before the simulator starts, so no translated trace time may lie before it.
    const auto before = std::chrono::steady_clock::now();
    SimProcess sim;
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // the prefix.
    ASSERT_EQ(sim.devicePath().rfind("/dev/pts/", 0), 0u) << sim.devicePath();

    // Twice over: a client that closes and comes back must find the device working.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int fd = openDevice(sim.devicePath());
        ASSERT_GE(fd, 0) << std::strerror(errno);
        writeLine(fd, "6,2,.\r");
        EXPECT_EQ(readReply(fd), "X: 0 PY 0 S000\r");
        close(fd);
    }

    // The trace comes from another process and may lag behind the reply the test already read, so
    // it is waited for before it is counted.
    ASSERT_TRUE(sim.waitForLine('>', "X: 0 PY 0 S000\r"));
    const auto trace = sim.trace();
    int received = 0;
    int sent = 0;
    double lastMs = 0;
    for (const auto& line : trace) {
        // Times in the trace must not run backwards, though neighbouring lines may share one.
        EXPECT_GE(line.ms, lastMs) << line.text;
        lastMs = line.ms;
        if (line.direction == '<' && line.text == "6,2,.\r") ++received;
        if (line.direction == '>' && line.text == "X: 0 PY 0 S000\r") ++sent;
    }
    EXPECT_EQ(received, 2);
    EXPECT_EQ(sent, 2);
    // Trace times translate to this process's clock.
    const auto stamped = sim.steadyTime(trace.back().ms);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, std::chrono::steady_clock::now());

    EXPECT_EQ(sim.stop(), 0);
    EXPECT_FALSE(sim.running());
}

TEST(StageSimProcess, HangsUpAfterTheRequestedCommands)
{
    SimProcess sim({"--hangup-after", "1"});
    const int fd = openDevice(sim.devicePath());
    ASSERT_GE(fd, 0);
    writeLine(fd, "6,1,.\r");
    bool hungUp = false;
    EXPECT_EQ(readReply(fd, &hungUp), "S000\r");
    // The first call returns at the CR and may not have seen the hang-up yet, so a second one
    // reads on until the line goes down.
    if (!hungUp) readReply(fd, &hungUp);
    EXPECT_TRUE(hungUp);
    close(fd);
    EXPECT_EQ(sim.stop(), 0);
}

TEST(StageSimProcess, LinksTheDeviceWhileRunning)
{
    // The process id in the name keeps test runs going on side by side from using the same link.
    const auto link =
        std::filesystem::temp_directory_path() / ("stage-sim-link-" + std::to_string(getpid()));
    {
        SimProcess sim({"--link", link.string()});
        ASSERT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.devicePath());
        sim.stop();
    }
    // symlink_status looks at the link itself. A plain exists would follow it and report a
    // leftover link as gone once its device had vanished.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// The simulator gives up before there is a device to open, which the fixture turns into an
// exception from its constructor.
TEST(StageSimProcess, RefusesBadOptionsBeforeNamingADevice)
{
    EXPECT_THROW(SimProcess({"--no-such-option"}), std::runtime_error);
}

TEST(TraceFormat, RoundTripsThroughTheFixtureParser)
{
    // Covers empty text, the escape character itself, control characters, DEL and a character
    // outside ASCII.
    const std::string texts[] = {"6,2,.\r", "X: 0 PY 0 S000\r", "", "a\\b\n\t\x01\x7f", "é"};
    for (const auto& text : texts) {
        const std::string line = stagesim::traceLine(1234.5678, '>', text);
        TraceLine parsed;
        ASSERT_TRUE(parseTraceLine(line, parsed)) << line;
        EXPECT_EQ(parsed.text, text) << line;
        EXPECT_EQ(parsed.direction, '>');
        // Times are written with three decimals, so 1234.5678 comes back rounded to 1234.568.
        EXPECT_DOUBLE_EQ(parsed.ms, 1234.568);
        // A raw CR would upset a trace that is read line by line, so it has to be escaped.
        EXPECT_EQ(line.find('\r'), std::string::npos);
    }
    EXPECT_EQ(stagesim::traceLine(5, '<', "6,1,.\r"), "5.000 < 6,1,.\\r");
}

// With its input ignored, the simulator doesn't end when that input closes, and stop has to resort
// to a signal. The exit code 0 and the missing link show that it still went through its normal
// ending.
TEST(StageSimProcess, StopEndsASimulatorThatIgnoresItsInput)
{
    const auto link =
        std::filesystem::temp_directory_path() / ("stage-sim-ignoring-" + std::to_string(getpid()));
    SimProcess sim({"--ignore-stdin", "--link", link.string()});
    EXPECT_EQ(sim.stop(100), 0);  // ended by SIGTERM, which still lets it clean up
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}
