// SPDX-License-Identifier: MIT
// The shipped tools end to end: regsvr32 registers BRELVON.dll into the test's own registry,
// autocall drives a Stage on stage-sim, and after unregistration creation fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/SimProcess.h"

extern char** environ;

namespace {

using Lines = std::vector<std::string>;

const std::string kLibrary = binPath("BRELVON.dll");
const std::string kStopped =
    "MoveDist - Stage movement has been interrupted via StopMove function!";

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A script file of the test's own, removed at the end.
class TempFile {
public:
    explicit TempFile(const std::string& text)
    {
        char name[] = "/tmp/autocall-script-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        ::close(fd);
        path_ = name;
        std::ofstream(path_) << text;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

ChildResult runTool(const std::string& program, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), program);
    return runChild(arguments);
}

// Reads until standard output holds at least `count` complete lines.
bool waitForLines(ChildProcess& child, std::size_t count)
{
    return child.readUntil([&] { return textLines(child.output()).size() >= count; }, 20000);
}

void registerLibrary()
{
    const ChildResult run = runTool(binPath("regsvr32"), {"/s", kLibrary});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(textLines(run.out).empty());  // silent
}

// Sends one statement and waits for the output lines it is to add.
void send(ChildProcess& autocall, const std::string& statement, std::size_t linesAfter)
{
    autocall.write(statement + "\n");
    ASSERT_TRUE(waitForLines(autocall, linesAfter))
        << statement << "\nout so far: " << ::testing::PrintToString(textLines(autocall.output()))
        << "\nerrors: " << autocall.errors();
}

// Connects on `port`, sets the X speed and starts a waited move of 20000 units (long at these
// speeds), fed as a script on standard input.
void startLongMove(ChildProcess& autocall, const SimProcess& sim, int port, int speed)
{
    send(autocall, "Connect(" + std::to_string(port) + ")", 1);
    send(autocall, "Xspeed = " + std::to_string(speed), 1);
    autocall.write("MoveDist(20000, 0)\n");
    const std::string move = "6,5,20000,0," + std::to_string(speed) + ",5000,.\r";
    ASSERT_TRUE(sim.waitForLine('<', move, 20000)) << autocall.errors();
}

// autocall as the writer of a shell pipeline: SIGPIPE at its default action (this suite ignores
// it, and its other children inherit that), standard error into the same pipe as standard
// output when `mergeErrors` (2>&1), and a reader that goes away when the test says, as `| head`
// does once it has its lines.
class PipelineWriter {
public:
    PipelineWriter(std::vector<std::string> argv, bool mergeErrors)
    {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, mergeErrors ? out[1] : err[1], STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> pointers;
        for (auto& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        const int rc =
            posix_spawn(&pid_, pointers[0], &actions, &attributes, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        for (const int fd : {in[0], out[1], err[1]}) ::close(fd);
        input_ = in[1];
        output_ = out[0];
        errors_ = err[0];
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    }
    ~PipelineWriter()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {input_, output_, errors_})
            if (fd >= 0) ::close(fd);
    }
    PipelineWriter(const PipelineWriter&) = delete;
    PipelineWriter& operator=(const PipelineWriter&) = delete;

    void write(const std::string& text)
    {
        ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void closeReader(bool output, bool errors)
    {
        if (output) std::swap(output_, closed_);
        if (errors) std::swap(errors_, closed_);
        if (closed_ >= 0) ::close(closed_);
        closed_ = -1;
    }
    void signal(int signal) { ::kill(pid_, signal); }
    // The exit code (128 + signal when killed), or -1 when it has not ended within 20 s.
    int wait()
    {
        for (int i = 0; i < 2000; ++i) {
            drain();
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                drain();
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(10'000);
        }
        return -1;
    }
    // What arrived on a standard error of its own whose reader is still there.
    const std::string& errors() const { return err_; }

private:
    void drain()
    {
        for (const int fd : {output_, errors_}) {
            pollfd p{fd, POLLIN, 0};
            char buffer[4096];
            ssize_t n = 0;
            while (fd >= 0 && ::poll(&p, 1, 0) > 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
                if (fd == errors_) err_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    int closed_ = -1;
    std::string err_;
};

// Whether the stop command reached the controller after the trace's first `from` lines.
bool stoppedAfter(const SimProcess& sim, std::size_t from)
{
    return sim.waitForTrace(
        [from](const std::vector<TraceLine>& trace) {
            return std::any_of(
                trace.begin() + static_cast<std::ptrdiff_t>(from), trace.end(),
                [](const TraceLine& l) { return l.direction == '<' && l.text == "6,0,.\r"; });
        },
        5000);
}

// Waits until the controller has been asked about a move under way.
bool moveUnderWay(const SimProcess& sim)
{
    return sim.waitForTrace(
        [](const std::vector<TraceLine>& trace) {
            return !trace.empty() && trace.back().direction == '>' &&
                   trace.back().text.rfind("S1", 0) == 0;
        },
        20000);
}

TEST(Tools, VersionBlockIsReadFromTheFileWithoutLoadingIt)
{
    const ChildResult run = runTool(binPath("regsvr32"), {"--version-info", kLibrary});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(textLines(run.out),
              (Lines{
                  "FileVersion=1.0.0.0",
                  "ProductVersion=1.0.0.0",
                  "FileVersionText=1.00",
                  "ProductVersionText=1.00",
                  "Language=US English",
                  "CharacterSet=Unicode",
                  "Comments=DLL for direct communication with a  microscopic stage "
                  "controller type Zeiss/Kontron MCP4 via RS232",
                  "ProductName=BRELVON",
                  "InternalName=BRELVON",
                  "OriginalFilename=BRELVON.dll",
                  "OLESelfRegister=",
              }));
}

TEST(Tools, AutocallDrivesTheStageOnTheSimulatorAndAMarkedStopMoveLineEndsAWaitedMove)
{
    registerLibrary();
    SimProcess sim({"--start", "1250,-300"});
    sim.mapTo(3);

    ChildProcess autocall({binPath("autocall"), "BRELVON.Stage"});
    send(autocall, "# a comment, then a blank line", 0);
    send(autocall, "", 0);
    send(autocall, "Connect(3)", 1);
    send(autocall, "RefreshPos", 2);
    send(autocall, "Xpos", 3);
    send(autocall, "Ypos", 4);
    send(autocall, "Xspeed = 1000", 4);
    send(autocall, "xspeed", 5);
    // A long move (20 s at this speed): the marked StopMove line runs inside its wait.
    autocall.write("MoveDist(20000, 0)\n");
    ASSERT_TRUE(sim.waitForLine('<', "6,5,20000,0,1000,5000,.\r", 20000)) << autocall.errors();
    send(autocall, "  !StopMove", 7);
    send(autocall, "ErrorMsg", 8);
    send(autocall, "Disconnect", 9);
    autocall.closeInput();
    EXPECT_EQ(autocall.wait(), 0) << autocall.errors();
    EXPECT_EQ(autocall.errors(), "");

    const Lines lines = textLines(autocall.output());
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "False");  // Connect
    EXPECT_EQ(lines[1], "False");  // RefreshPos
    EXPECT_EQ(lines[2], "1250");
    EXPECT_EQ(lines[3], "-300");
    EXPECT_EQ(lines[4], "1000");
    EXPECT_EQ(lines[5], "False");         // StopMove, nested inside the move's wait, returns first
    EXPECT_EQ(lines[6], "True");          // then the move, interrupted
    EXPECT_EQ(lines[7], kStopped + " ");  // and the joined text of its closing RefreshPos
    EXPECT_EQ(lines[8], "False");         // Disconnect

    // Unregistered, the class can no longer be created.
    const ChildResult unregister = runTool(binPath("regsvr32"), {"/u", "/s", kLibrary});
    ASSERT_EQ(unregister.exitCode, 0) << unregister.err;
    const ChildResult refused = runTool(binPath("autocall"), {"BRELVON.Stage", "Xpos"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(textLines(refused.out).empty());
    EXPECT_EQ(refused.err.rfind("autocall: BRELVON.Stage: ", 0), 0u) << refused.err;
    EXPECT_NE(lower(refused.err).find("class not registered"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("(0x80040154)"), std::string::npos) << refused.err;
}

TEST(Tools, AnEscCharacterOnStandardInputInterruptsAMoveAndTheAnswerIsReadFromIt)
{
    registerLibrary();
    SimProcess sim;
    sim.mapTo(2);
    ChildProcess autocall({binPath("autocall"), "BRELVON.Stage"});
    ASSERT_NO_FATAL_FAILURE(startLongMove(autocall, sim, 2, 1000));
    autocall.write("\x1b");
    // The Escape handling stops the stage, then asks; the answer is the next line.
    const auto asked = [&] { return autocall.errors().find("[OK/cancel]") != std::string::npos; };
    ASSERT_TRUE(autocall.readUntil(asked, 20000)) << autocall.errors();
    EXPECT_TRUE(sim.waitForLine('<', "6,0,.\r", 20000));
    send(autocall, "cancel", 2);
    send(autocall, "ErrorMsg", 3);
    autocall.closeInput();
    EXPECT_EQ(autocall.wait(), 0) << autocall.errors();
    EXPECT_EQ(
        textLines(autocall.output()),
        (Lines{"False", "True", "MoveDist -Stage movement has been interrupted by the user! "}));
    EXPECT_NE(autocall.errors().find("You pressed [ESC] the stage movement has been "
                                     "interrupted!"),
              std::string::npos)
        << autocall.errors();
}

TEST(Tools, AutocallReportsEachFailedStatementAndGoesOn)
{
    registerLibrary();
    const ChildResult run =
        runTool(binPath("autocall"), {"BRELVON.Stage", "Xspeed = 40000", "Xspeed", "Jump",
                                      "Move(True", "SetCurPosAs(\"abc\", 1)", "Move(1, 2, 3, 4, 5)",
                                      "RefreshPos", "ErrorMsg = \"say \"\"hi\"\"\"", "ErrorMsg"});
    EXPECT_EQ(run.exitCode, 1);
    // The failed write changed nothing.
    EXPECT_EQ(textLines(run.out), (Lines{"5000", "say \"hi\""}));

    struct Expected {
        const char* start;
        const char* end;
    };
    const Expected expected[] = {
        {"autocall: Xspeed: ", "(0x8002000A)"},
        {"autocall: Jump: ", "(0x80020006)"},
        {"autocall: Move(True: syntax error", ""},
        {"autocall: SetCurPosAs: ", "(0x80020005)"},
        {"autocall: Move: ", "(0x8002000E)"},
        {"autocall: RefreshPos: ", "(0x80020009)"},  // the port's failure, not a result
    };
    const Lines errors = textLines(run.err);
    ASSERT_EQ(errors.size(), std::size(expected)) << run.err;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(errors[i].rfind(expected[i].start, 0), 0u) << errors[i];
        const std::string end = expected[i].end;
        EXPECT_TRUE(errors[i].size() >= end.size() &&
                    errors[i].compare(errors[i].size() - end.size(), end.size(), end) == 0)
            << errors[i];
    }
    const ChildResult unregister = runTool(binPath("regsvr32"), {"/u", "/s", kLibrary});
    EXPECT_EQ(unregister.exitCode, 0) << unregister.err;
}

TEST(Tools, AutocallExplainsItselfAndRefusesABadCommandLine)
{
    const ChildResult help = runTool(binPath("autocall"), {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* part : {"Name = value", "Move(, , False)", "!StopMove", "ESC", "-e", "-f FILE",
                             "SIGINT", "stage-sim --ignore-stdin"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{}, "no PROGID given"},
        {{"-x", "BRELVON.Stage"}, "unknown option -x"},
        {{"BRELVON.Stage", "-f"}, ""},  // after PROGID a statement: no usage error
        {{"-f"}, "option -f needs a file name"},
        {{"-f", "/dev/null", "BRELVON.Stage", "Xpos"}, "either from -f FILE or from the command"},
        {{"-f", "/nonexistent/script", "BRELVON.Stage"},
         "/nonexistent/script: No such file or directory"},
        {{"-f", "/", "BRELVON.Stage"}, "/: Is a directory"},
    };
    for (const auto& c : cases) {
        const ChildResult run = runTool(binPath("autocall"), c.arguments);
        const std::string shown = ::testing::PrintToString(c.arguments);
        if (*c.message == '\0') {
            EXPECT_EQ(run.exitCode, 1) << shown << run.err;
            continue;
        }
        EXPECT_EQ(run.exitCode, 2) << shown;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << run.err;
    }
}

// The same script of seven statements, given in every way autocall takes one.
TEST(Tools, AScriptRunsAlikeFromTheCommandLineAPipeAFileOnStandardInputAndMinusF)
{
    registerLibrary();
    SimProcess sim;
    sim.mapTo(4);
    const Lines script = {"Connect(4)", "SetCurPosAs(0, 0)", "Xspeed = 1000", "MoveDist(400, 0)",
                          "Xpos",       "MoveDist(-100, 0)", "Xpos",          "Disconnect"};
    std::string text;
    for (const auto& line : script) text += line + "\n";
    TempFile file(text);

    std::vector<std::string> commandLine = {binPath("autocall"), "BRELVON.Stage"};
    commandLine.insert(commandLine.end(), script.begin(), script.end());
    const struct {
        const char* way;
        std::vector<std::string> argv;
        std::string input;
    } ways[] = {
        {"command line", commandLine, ""},
        {"pipe", {binPath("autocall"), "BRELVON.Stage"}, text},
        {"file on standard input",
         {"/bin/sh", "-c", "exec \"$0\" BRELVON.Stage < \"$1\"", binPath("autocall"), file.path()},
         ""},
        {"-f", {binPath("autocall"), "-f", file.path(), "BRELVON.Stage"}, ""},
    };
    for (const auto& w : ways) {
        const ChildResult run = runChild(w.argv, {}, w.input);
        EXPECT_EQ(run.exitCode, 0) << w.way << "\n" << run.err;
        EXPECT_EQ(run.err, "") << w.way;
        // Each statement started once the one before had ended: the position is read after
        // each move, and the link closes last.
        EXPECT_EQ(textLines(run.out),
                  (Lines{"False", "False", "False", "400", "False", "300", "False"}))
            << w.way;
    }
}

TEST(Tools, ATenThousandLinePipedScriptRunsInOrder)
{
    registerLibrary();
    SimProcess sim;
    sim.mapTo(5);
    std::string script = "Connect(5)\nSetCurPosAs(0, 0)\nXspeed = 1000\nMoveDist(300, 0)\n";
    Lines expected = {"False", "False", "False"};
    const int pairs = (10000 - 6) / 2;
    for (int i = 0; i < pairs; ++i) {
        script += "Yspeed = " + std::to_string(i) + "\nYspeed\n";
        expected.push_back(std::to_string(i));
    }
    script += "Xpos\nDisconnect\n";
    expected.insert(expected.end(), {"300", "False"});

    ChildProcess autocall({binPath("autocall"), "BRELVON.Stage"});
    // Written beside the reading: the script and its output are each larger than a pipe holds.
    std::thread writer([&] {
        autocall.write(script);
        autocall.closeInput();
    });
    const int code = autocall.wait(120000);
    writer.join();
    EXPECT_EQ(code, 0) << autocall.errors();
    EXPECT_EQ(autocall.errors(), "");
    const Lines lines = textLines(autocall.output());
    ASSERT_EQ(lines.size(), expected.size());
    EXPECT_TRUE(lines == expected);  // all in order; too long to print
}

// Statements from the command line or -f: standard input is the operator's, where only a
// marked line runs.
TEST(Tools, OnlyMarkedLinesFromStandardInputRunBesideAScriptFile)
{
    registerLibrary();
    SimProcess sim;
    sim.mapTo(6);
    TempFile file("Connect(6)\nXspeed = 1000\nMoveDist(20000, 0)\nErrorMsg\n");
    ChildProcess autocall({binPath("autocall"), "-f", file.path(), "BRELVON.Stage"});
    ASSERT_TRUE(sim.waitForLine('<', "6,5,20000,0,1000,5000,.\r", 20000)) << autocall.errors();
    autocall.write("Xpos\n# a comment\n!StopMove\n");
    autocall.closeInput();
    EXPECT_EQ(autocall.wait(), 0) << autocall.errors();
    EXPECT_EQ(textLines(autocall.output()), (Lines{"False", "False", "True", kStopped + " "}));
    EXPECT_EQ(textLines(autocall.errors()),
              (Lines{"autocall: Xpos: not run: only a marked line (!Xpos) runs from standard "
                     "input here"}));
}

TEST(Tools, MarkedLinesNestAtMostEightDeepAndASignalStillStopsTheStage)
{
    registerLibrary();
    SimProcess sim;
    sim.mapTo(7);
    ChildProcess autocall({binPath("autocall"), "BRELVON.Stage"});
    ASSERT_NO_FATAL_FAILURE(startLongMove(autocall, sim, 7, 100));
    // Each marked move waits inside the one before (none ends: each goes on for 200 s): seven
    // fit, three are refused.
    std::string marked;
    for (int i = 0; i < 10; ++i) marked += "!MoveDist(20000, 0)\n";
    autocall.write(marked);
    const auto refusals = [&] {
        std::size_t count = 0;
        for (const auto& line : textLines(autocall.errors()))
            if (line == "autocall: MoveDist(20000, 0): refused: 8 statements already run one "
                        "inside another")
                ++count;
        return count;
    };
    ASSERT_TRUE(autocall.readUntil([&] { return refusals() == 3; }, 20000)) << autocall.errors();
    const std::size_t moves = sim.trace().size();
    autocall.signal(SIGTERM);
    EXPECT_EQ(autocall.wait(), 128 + SIGTERM) << autocall.errors();
    EXPECT_EQ(refusals(), 3u) << autocall.errors();
    const auto trace = sim.trace();
    EXPECT_TRUE(
        std::any_of(trace.begin() + static_cast<std::ptrdiff_t>(moves), trace.end(),
                    [](const TraceLine& l) { return l.direction == '<' && l.text == "6,0,.\r"; }))
        << "no stop after the signal";
}

// Ctrl-C or a termination during a waited move stops the stage before autocall ends, with the
// status of that signal.
TEST(Tools, ASignalDuringAWaitedMoveStopsTheStageFirst)
{
    registerLibrary();
    SimProcess sim;
    sim.mapTo(8);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ChildProcess autocall({binPath("autocall"), "BRELVON.Stage", "Connect(8)", "Xspeed = 1000",
                               "MoveDist(20000, 0)", "Xpos"});
        ASSERT_TRUE(sim.waitForTrace(
            [](const std::vector<TraceLine>& trace) {
                return !trace.empty() && trace.back().direction == '>' &&
                       trace.back().text.rfind("S1", 0) == 0;  // moving, and asked about it
            },
            20000))
            << autocall.errors();
        const std::size_t before = sim.trace().size();
        autocall.signal(signal);
        EXPECT_EQ(autocall.wait(), 128 + signal) << signal << ": " << autocall.errors();
        EXPECT_EQ(textLines(autocall.output()), (Lines{"False"}));  // the move never returned
        EXPECT_NE(autocall.errors().find("autocall: interrupted"), std::string::npos)
            << autocall.errors();
        const auto trace = sim.trace();
        EXPECT_TRUE(std::any_of(
            trace.begin() + static_cast<std::ptrdiff_t>(before), trace.end(),
            [](const TraceLine& l) { return l.direction == '<' && l.text == "6,0,.\r"; }))
            << signal << ": the stop never reached the controller";
    }
}

// With its output into a pipe whose reader has gone (`autocall ... 2>&1 | head`), autocall
// still stops the stage before it ends: for a signal, whose notice then can't be written, and
// for a marked line whose value or failure can't be written mid-move, which ends the run with
// status 3. A death by SIGPIPE would leave the stage moving.
TEST(Tools, AClosedOutputNeverEndsAutocallBeforeItStopsTheStage)
{
    registerLibrary();
    SimProcess sim;
    sim.mapTo(9);
    const struct {
        const char* what;
        bool mergeErrors;  // 2>&1
        bool closeOutput;  // the reader of standard output goes
        bool closeErrors;  // the reader of standard error goes
        int signal;        // sent mid-move, or 0
        const char* line;  // written to standard input mid-move, or nullptr
        int exitCode;
    } cases[] = {
        {"SIGINT, 2>&1 closed", true, true, false, SIGINT, nullptr, 128 + SIGINT},
        {"SIGTERM, 2>&1 closed", true, true, false, SIGTERM, nullptr, 128 + SIGTERM},
        {"SIGHUP, 2>&1 closed", true, true, false, SIGHUP, nullptr, 128 + SIGHUP},
        {"SIGINT, standard error closed", false, false, true, SIGINT, nullptr, 128 + SIGINT},
        {"SIGHUP, standard error closed", false, false, true, SIGHUP, nullptr, 128 + SIGHUP},
        {"a marked value, standard output closed", false, true, false, 0, "!Xpos\n", 3},
        {"a marked value, 2>&1 closed", true, true, false, 0, "!Xpos\n", 3},
        {"a marked failure, standard error closed", false, false, true, 0, "!Jump\n", 3},
    };
    for (const auto& c : cases) {
        PipelineWriter autocall({binPath("autocall"), "BRELVON.Stage", "Connect(9)",
                                 "Xspeed = 1000", "MoveDist(20000, 0)", "Xpos"},
                                c.mergeErrors);
        ASSERT_TRUE(moveUnderWay(sim)) << c.what;
        autocall.closeReader(c.closeOutput, c.closeErrors);
        const std::size_t before = sim.trace().size();
        if (c.signal != 0) autocall.signal(c.signal);
        if (c.line != nullptr) autocall.write(c.line);
        EXPECT_EQ(autocall.wait(), c.exitCode) << c.what;
        EXPECT_TRUE(stoppedAfter(sim, before))
            << c.what << ": the stop never reached the controller";
        if (c.line != nullptr && !c.mergeErrors && !c.closeErrors) {
            EXPECT_NE(autocall.errors().find("standard output"), std::string::npos)
                << c.what << ": " << autocall.errors();
        }
    }
}

// -e: a True result (the failure convention of Stage) ends the run, with the object's
// ErrorMsg; so does any other failure.
TEST(Tools, MinusEEndsTheRunAtTheFirstFailureWithTheObjectsErrorMsg)
{
    registerLibrary();
    const std::string autocall = binPath("autocall");
    const std::string connectFailed =
        "autocall: Connect: returned True: Connect - Invalid Port Number";
    const struct {
        std::vector<std::string> argv;
        std::string input;
        int exitCode;
        Lines out;
        std::string errorStart;
    } cases[] = {
        {{autocall, "-e", "BRELVON.Stage", "Xspeed", "Connect(0)", "Xpos"},
         "",
         1,
         {"5000", "True"},
         connectFailed},
        {{autocall, "-e", "BRELVON.Stage"},
         "Xspeed\nConnect(0)\nXpos\n",
         1,
         {"5000", "True"},
         connectFailed},
        {{autocall, "-e", "BRELVON.Stage", "Jump", "Xpos"}, "", 1, {}, "autocall: Jump: "},
        {{autocall, "-e", "BRELVON.Stage", "Xpos", "Xspeed = 7", "Xspeed"}, "", 0, {"0", "7"}, ""},
        // Without -e a True result is only printed.
        {{autocall, "BRELVON.Stage", "Connect(0)", "Xpos"}, "", 0, {"True", "0"}, ""},
    };
    for (const auto& c : cases) {
        const ChildResult run = runChild(c.argv, {}, c.input);
        const std::string shown = ::testing::PrintToString(c.argv);
        EXPECT_EQ(run.exitCode, c.exitCode) << shown << run.err;
        EXPECT_EQ(textLines(run.out), c.out) << shown;
        EXPECT_EQ(run.err.rfind(c.errorStart, 0), 0u) << shown << run.err;
        if (c.errorStart.empty()) {
            EXPECT_EQ(run.err, "") << shown;
        }
        EXPECT_LE(textLines(run.err).size(), 1u) << shown << run.err;
    }
}

}  // namespace
