// Standard input of a console host: lines through the event loop, ESC, the end, and the question
// asked on standard error. Each case runs in a forked child whose stdin is a pipe, a regular file
// or /dev/null; this process itself never creates a Qt application.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/desktop/ConsoleInput.h"
#include "platform/desktop/EventPump.h"
#include "platform/desktop/KeyState.h"
#include "platform/desktop/QuestionBox.h"

namespace {

enum class Stdin { PipeAtOnce, PipeByteByByte, RegularFile, DevNull };

struct ChildResult {
    std::string transcript;  // what the child's handlers recorded
    std::string errors;      // the child's standard error
    int status = -1;
};

std::string readAll(int fd)
{
    std::string text;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Runs `scenario` in a child with the given standard input. The scenario writes its transcript
// into the string; the child is killed by an alarm if it hangs, so a fault fails instead of
// blocking the run.
ChildResult runConsoleHost(Stdin kind, const std::string& input,
                           const std::function<void(std::string&)>& scenario)
{
    char errorsName[] = "/tmp/console-test-stderr-XXXXXX";
    const int errorsFd = ::mkstemp(errorsName);
    char inputName[] = "/tmp/console-test-stdin-XXXXXX";
    const int inputFileFd = ::mkstemp(inputName);
    if (::write(inputFileFd, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        ADD_FAILURE() << "could not write the input file";
    ::close(inputFileFd);
    int inPipe[2], outPipe[2];
    if (::pipe(inPipe) != 0 || ::pipe(outPipe) != 0) throw std::runtime_error("pipe failed");

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(60);
        int source = inPipe[0];
        if (kind == Stdin::RegularFile) source = ::open(inputName, O_RDONLY);
        if (kind == Stdin::DevNull) source = ::open("/dev/null", O_RDONLY);
        ::dup2(source, STDIN_FILENO);
        ::dup2(errorsFd, STDERR_FILENO);
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        std::string transcript;
        scenario(transcript);
        transcript += " esc=" + std::to_string(desktop::KeyState::escapeState() & 1);
        if (::write(outPipe[1], transcript.data(), transcript.size()) < 0) ::_exit(3);
        ::_exit(0);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    if (kind == Stdin::PipeAtOnce) {
        if (::write(inPipe[1], input.data(), input.size()) < 0) ADD_FAILURE() << "write failed";
    } else if (kind == Stdin::PipeByteByByte) {
        for (char c : input) {
            if (::write(inPipe[1], &c, 1) != 1) ADD_FAILURE() << "write failed";
            ::usleep(1000);
        }
    }
    ::close(inPipe[1]);
    ChildResult result;
    result.transcript = readAll(outPipe[0]);
    ::close(outPipe[0]);
    ::waitpid(pid, &result.status, 0);
    ::lseek(errorsFd, 0, SEEK_SET);
    result.errors = readAll(errorsFd);
    ::close(errorsFd);
    ::unlink(errorsName);
    ::unlink(inputName);
    return result;
}

// Starts the console reader with handlers that record "[line]" and "end", and runs the event
// loop until the end was reported. `onLine` may act on a line before it is recorded.
void recordUntilEnd(std::string& transcript,
                    const std::function<bool(const std::string&)>& onLine = {})
{
    desktop::EventPump::ensureApplication();
    auto& console = desktop::ConsoleInput::instance();
    static bool ended = false;
    console.setLineHandler([&transcript, onLine](const std::string& line) {
        if (onLine && onLine(line)) return;
        transcript += "[" + line + "]";
    });
    console.setEndHandler([&transcript] {
        transcript += "end";
        ended = true;
    });
    console.start();
    while (!ended) desktop::EventPump::waitForMore();
    if (!console.atEnd()) transcript += " (not at end)";
}

const char* name(Stdin kind)
{
    switch (kind) {
    case Stdin::PipeAtOnce: return "pipe";
    case Stdin::PipeByteByByte: return "pipe, byte by byte";
    case Stdin::RegularFile: return "regular file";
    case Stdin::DevNull: return "/dev/null";
    }
    return "?";
}

}  // namespace

TEST(ConsoleInput, SplitsLinesTakesOutEscAndReportsTheEndLast)
{
    const struct {
        Stdin kind;
        std::string input;
        std::string expected;
    } cases[] = {
        {Stdin::PipeAtOnce, "first\r\nsec\x1bond\n\nlast", "[first][second][][last]end esc=1"},
        {Stdin::PipeByteByByte, "first\r\nsec\x1bond\n\nlast", "[first][second][][last]end esc=1"},
        {Stdin::RegularFile, "first\r\nsec\x1bond\n\nlast", "[first][second][][last]end esc=1"},
        {Stdin::PipeAtOnce, "a\nb\n", "[a][b]end esc=0"},
        {Stdin::PipeAtOnce, "\x1b\n", "[]end esc=1"},
        {Stdin::PipeAtOnce, "", "end esc=0"},
        {Stdin::DevNull, "", "end esc=0"},
    };
    for (const auto& c : cases) {
        const ChildResult result =
            runConsoleHost(c.kind, c.input, [](std::string& t) { recordUntilEnd(t); });
        EXPECT_EQ(result.transcript, c.expected) << name(c.kind) << ": " << c.input;
        EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << name(c.kind);
    }
}

TEST(ConsoleInput, LineBehindAWaitingOneRunsNestedInsideItsWait)
{
    // "wait" pumps the event loop until "stop" arrived, the way a move waits for StopMove. Both
    // lines come in one read, and the input ends while "wait" still runs.
    for (const Stdin kind : {Stdin::PipeAtOnce, Stdin::PipeByteByByte, Stdin::RegularFile}) {
        const ChildResult result = runConsoleHost(kind, "wait\nstop\nafter\n", [](std::string& t) {
            static bool stopped = false;
            recordUntilEnd(t, [&t](const std::string& line) {
                if (line == "stop") {
                    stopped = true;
                } else if (line == "wait") {
                    t += "wait{";
                    while (!stopped) desktop::EventPump::waitForMore();
                    t += "}";
                    return true;
                }
                return false;
            });
        });
        // "after" may come inside the wait or behind it; the end comes once all returned.
        const std::string& t = result.transcript;
        EXPECT_EQ(t.rfind("wait{[stop]", 0), 0u) << name(kind) << ": " << t;
        EXPECT_NE(t.find("[after]"), std::string::npos) << name(kind) << ": " << t;
        EXPECT_NE(t.find("}"), std::string::npos) << name(kind) << ": " << t;
        EXPECT_LT(t.find("}"), t.find("end")) << name(kind) << ": " << t;
        EXPECT_NE(t.find("end esc=0"), std::string::npos) << name(kind) << ": " << t;
    }
}

TEST(QuestionBox, ConsoleHostAsksOnStandardErrorAndReadsTheNextLine)
{
    const struct {
        std::string answerLines;  // what follows the line that asks
        const char* expected;
    } cases[] = {
        {"\nnext\n", "ask=OK|[next]end"},
        {"ok\nnext\n", "ask=OK|[next]end"},
        {"OK\n", "ask=OK|end"},
        {"o\n", "ask=OK|end"},
        {"Y\n", "ask=OK|end"},
        {"yes\r\n", "ask=OK|end"},
        {" Yes \n", "ask=OK|end"},
        {"\x1byes\n", "ask=OK|end"},  // an ESC typed with the answer doesn't count again
        {"no\nnext\n", "ask=Cancel|[next]end"},
        {"cancel\n", "ask=Cancel|end"},
        {"okay\n", "ask=Cancel|end"},
        {"", "ask=Cancel|end"},  // the input ends first
    };
    for (const auto& c : cases) {
        for (const Stdin kind : {Stdin::PipeAtOnce, Stdin::RegularFile}) {
            const ChildResult result =
                runConsoleHost(kind, "ask\n" + c.answerLines, [](std::string& t) {
                    recordUntilEnd(t, [&t](const std::string& line) {
                        if (line != "ask") return false;
                        const bool ok =
                            desktop::QuestionBox::askOkCancel("Move on?", "Stage Control");
                        t += ok ? "ask=OK|" : "ask=Cancel|";
                        return true;
                    });
                });
            EXPECT_EQ(result.transcript, std::string(c.expected) + " esc=0")
                << name(kind) << ": " << c.answerLines;
            EXPECT_NE(result.errors.find("Move on?"), std::string::npos) << result.errors;
            EXPECT_NE(result.errors.find("[OK/cancel]"), std::string::npos) << result.errors;
        }
    }
}
