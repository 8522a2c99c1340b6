// SPDX-License-Identifier: MIT
// Every fault the simulator can inject and every way a port can be wrong, as one table against
// the real library: each row makes one call, checks its result and ErrorMsg, that it ended within
// a generous bound (a hang check, not a timing figure), and that the port works afterwards (a new
// Connect to a well-behaved simulator succeeds and reads the position).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dll/Stage.h"
#include "platform/desktop/EventPump.h"
#include "platform/serial/SerialPort.h"
#include "tests/support/SimProcess.h"

namespace {

constexpr int kPort = 7;
const std::string kWaitTimeout =
    "WaitForDataToBeReceived - Time out, failed to receive data in time!";
const std::string kPositionTimeout = " RefreshPos - Time out, failed to get postion data in time!";
const std::string kStopped =
    "MoveDist - Stage movement has been interrupted via StopMove function!";

// What a row's call left behind: its result (true: failed) and ErrorMsg; a raised failure as
// true and "raised: " with its description.
struct Outcome {
    bool failed = false;
    std::string message;
};

// The world of one row: the stage, the row's simulator and the device the port maps to.
struct Setting {
    Stage stage;
    std::unique_ptr<SimProcess> sim;
    std::string device;   // what COM<kPort> names during the call
    std::string scratch;  // a private folder for files the row makes
};

Outcome outcomeOf(Stage& stage, bool failed) { return {failed, stage.ErrorMsg}; }

Outcome raisedBy(const std::function<bool()>& call, Stage& stage)
{
    try {
        return outcomeOf(stage, call());
    } catch (const std::exception& error) {
        return {true, std::string("raised: ") + error.what()};
    }
}

bool refreshPos(Stage& stage) { return stage.RefreshPos(); }

// The call's outcome, with the position it left behind noted when that is not (x, y).
std::function<Outcome(Setting&)> leavingPosition(std::function<bool(Stage&)> call, double x,
                                                 double y)
{
    return [=](Setting& s) {
        Outcome o = outcomeOf(s.stage, call(s.stage));
        if (s.stage.Xpos != x || s.stage.Ypos != y)
            o.message += " (left at " + std::to_string(s.stage.Xpos) + ", " +
                         std::to_string(s.stage.Ypos) + ")";
        return o;
    };
}

// Runs action after ms milliseconds through the event loop the library's waits pump.
void after(int ms, std::function<void()> action) { QTimer::singleShot(ms, std::move(action)); }

Outcome connect(Setting& s) { return outcomeOf(s.stage, s.stage.Connect(kPort)); }

// Connect under the unprivileged user where the tests run as root, whom no mode bit stops.
Outcome connectWithoutRoot(Setting& s)
{
    const bool root = ::geteuid() == 0;
    if (root && ::seteuid(65534) != 0) return {true, "seteuid failed"};
    Outcome o = connect(s);
    if (root && ::seteuid(0) != 0) std::abort();  // the rest of the process must stay root
    return o;
}

struct Row {
    const char* name;
    std::vector<std::string> simArgs;       // options of the row's simulator
    std::function<void(Setting&)> prepare;  // makes the faulty device; none: the simulator's
    bool connectFirst;                      // the call runs on a connected stage
    std::function<Outcome(Setting&)> call;
    bool failed;
    // ErrorMsg, "{dev}" standing for the device and "{mapped}" for the port, its device and the
    // mapping's source; a trailing '*' makes the rest open.
    std::string message;
    double boundSeconds;
    std::function<void(Setting&)> release = {};  // undoes what prepare holds
};

// Names the row in the test's title instead of dumping its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string expand(std::string text, const std::string& device)
{
    // A port that fails to open is named with where its mapping came from.
    for (std::size_t at; (at = text.find("{mapped}")) != std::string::npos;)
        text.replace(at, 8, "COM7 = {dev} from the environment variable COM7");
    for (std::size_t at; (at = text.find("{dev}")) != std::string::npos;)
        text.replace(at, 5, device);
    return text;
}

std::unique_ptr<serial::SerialPort> holder;  // the other program of the busy row

const Row kRows[] = {
    {"Silent",
     {"--silent"},
     {},
     true,
     leavingPosition(refreshPos, 0, 0),
     true,
     kWaitTimeout + kPositionTimeout,
     3 + 5},
    // A controller that falls silent in a move can't end it; a StopMove still does, and the
    // reply waits it takes time out instead of hanging.
    {"SilentAfterOneDuringAMove",
     {"--silent-after", "1"},
     {},
     true,
     [](Setting& s) {
         after(500, [&] { s.stage.StopMove(); });
         return outcomeOf(s.stage, s.stage.MoveDist(40000, 0));
     },
     true,
     kStopped + " " + kWaitTimeout + kPositionTimeout,
     0.5 + 3 + 3 + 5},
    {"DelayWithinTheWait",
     {"--delay", "800", "--start", "12.5,-7"},
     {},
     true,
     leavingPosition(refreshPos, 12.5, -7),
     false,
     "",
     0.8 + 5},
    // Read as soon as more than ten characters wait: a split reply fails as cut short, and
    // never yields a position made of part of one.
    {"SplitReply",
     {"--split", "3:300", "--start", "1250.5,-300"},
     {},
     true,
     leavingPosition(refreshPos, 0, 0),
     true,
     " RefreshPos - End of Ypos postion string not found!",
     1.2 + 5},
    {"LowerCaseDuringAMove",
     {"--lower-case", "--speed-scale", "10"},
     {},
     true,
     leavingPosition([](Stage& stage) { return stage.MoveDist(5000, -2000); }, 5000, -2000),
     false,
     " ",
     0.2 + 5},
    {"NoiseBeforeEveryReply",
     {"--noise", "\\x15~", "--start", "3,4"},
     {},
     true,
     leavingPosition(refreshPos, 3, 4),
     false,
     "",
     5},
    {"HangUpDuringAMove",
     {"--hangup-after", "3"},
     {},
     true,
     [](Setting& s) { return outcomeOf(s.stage, s.stage.MoveDist(40000, 0)); },
     true,
     "MoveDist - Device disconnected (COM7 = {dev}): *",
     2 + 5},
    // RefreshPos has no trap: the lost line leaves it as the port's own failure.
    {"HangUpThenRefreshPos",
     {"--hangup-after", "1"},
     {},
     true,
     [](Setting& s) {
         s.stage.RefreshPos();
         // Once the line is gone the query's write fails; before, the reply wait would trap it.
         for (int i = 0; i < 100 && s.sim->running(); ++i) ::usleep(50000);
         return raisedBy([&] { return s.stage.RefreshPos(); }, s.stage);
     },
     true,
     "raised: Device disconnected (COM7 = {dev}): *",
     2 + 5},
    {"NeverArrives",
     {"--never-arrive", "--speed-scale", "10"},
     {},
     true,
     [](Setting& s) {
         after(1500, [&] { s.stage.StopMove(); });
         const Outcome o = outcomeOf(s.stage, s.stage.MoveDist(1000, 0));
         // Either ending is the stop's: a stop that lands between two status polls lets the
         // next poll read the stopped stage's "S000", and the move ends as finished. What this
         // row shows is that a move that never arrives ends at the stop.
         const bool stopped =
             (o.failed && o.message == kStopped + " ") || (!o.failed && o.message == " ");
         return stopped ? Outcome{true, "ended by the stop"} : o;
     },
     true,
     "ended by the stop",
     1.5 + 5},
    {"SimulatorKilledMidMove",
     {},
     {},
     true,
     [](Setting& s) {
         after(500, [&] { ::kill(s.sim->pid(), SIGKILL); });
         return outcomeOf(s.stage, s.stage.MoveDist(40000, 0));
     },
     true,
     "MoveDist - Device disconnected (COM7 = {dev}): *",
     0.5 + 5},
    {"BusyPort",
     {},
     [](Setting&) {
         holder = std::make_unique<serial::SerialPort>();
         holder->setCommPort(kPort);
         holder->open();
     },
     false,
     connect,
     true,
     // Root passes TIOCEXCL and meets the lock ("... or port"); anyone else meets TIOCEXCL.
     "Connect - Device unavailable ({mapped}): {dev} is in use by another program*",
     5,
     [](Setting&) { holder.reset(); }},
    {"PortWithoutPermission",
     {},
     [](Setting& s) { ::chmod(s.device.c_str(), 0); },
     false,
     connectWithoutRoot,
     true,
     "Connect - Device unavailable ({mapped}): Permission denied; brelvon-ports names the "
     "device's group and the command that gives access",
     5},
    {"MissingDevice",
     {},
     [](Setting& s) { s.device = s.scratch + "/ttyUSB9"; },
     false,
     connect,
     true,
     "Connect - Device unavailable ({mapped}): No such file or directory; brelvon-ports lists "
     "the serial devices present; map COM7 to the controller's one in *",
     5},
    {"Directory",
     {},
     [](Setting& s) { s.device = s.scratch; },
     false,
     connect,
     true,
     "Connect - Device unavailable ({mapped}): Is a directory",
     5},
    // A FIFO opens without a peer (the open must not block) and is no terminal.
    {"Fifo",
     {},
     [](Setting& s) {
         s.device = s.scratch + "/fifo";
         ASSERT_EQ(::mkfifo(s.device.c_str(), 0600), 0);
     },
     false,
     connect,
     true,
     "Connect - Device unavailable ({mapped}): not a serial device (Inappropriate ioctl for "
     "device)",
     5},
};

class FaultTable : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        desktop::EventPump::ensureApplication();
        std::string pattern =
            (std::filesystem::temp_directory_path() / "brelvon-faults-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        setting_.scratch = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(setting_.scratch, ignored);
    }

    Setting setting_;
};

}  // namespace

TEST_P(FaultTable, FailsAsItShouldWithinItsBoundAndLeavesThePortUsable)
{
    const Row& row = GetParam();
    Setting& s = setting_;
    // Every row starts from a real terminal; a port fault then spoils or replaces it.
    s.sim = std::make_unique<SimProcess>(row.simArgs);
    s.device = s.sim->devicePath();
    const std::string com = "COM" + std::to_string(kPort);
    ::setenv(com.c_str(), s.device.c_str(), 1);
    if (row.prepare) row.prepare(s);
    ASSERT_FALSE(HasFatalFailure());
    ::setenv(com.c_str(), s.device.c_str(), 1);
    if (row.connectFirst) {
        ASSERT_FALSE(s.stage.Connect(kPort)) << s.stage.ErrorMsg;
    }

    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = row.call(s);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-28s %-5s %6.2f s (bound %4.1f s)  ErrorMsg \"%s\"\n", row.name,
                outcome.failed ? "True" : "False", seconds, row.boundSeconds,
                outcome.message.c_str());

    EXPECT_EQ(outcome.failed, row.failed);
    const std::string expected = expand(row.message, s.device);
    if (!expected.empty() && expected.back() == '*') {
        const std::string head = expected.substr(0, expected.size() - 1);
        EXPECT_EQ(outcome.message.substr(0, head.size()), head) << outcome.message;
    } else {
        EXPECT_EQ(outcome.message, expected);
    }
    EXPECT_LE(seconds, row.boundSeconds);

    // Afterwards: the row's fault gone, a new Connect on the same port number works.
    if (row.release) row.release(s);
    s.stage.Disconnect();
    SimProcess healthy({"--start", "21,-34"});
    healthy.mapTo(kPort);
    EXPECT_FALSE(s.stage.Connect(kPort)) << s.stage.ErrorMsg;
    EXPECT_FALSE(s.stage.RefreshPos()) << s.stage.ErrorMsg;
    EXPECT_EQ(s.stage.Xpos, 21);
    EXPECT_EQ(s.stage.Ypos, -34);
    EXPECT_FALSE(s.stage.Disconnect()) << s.stage.ErrorMsg;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });
