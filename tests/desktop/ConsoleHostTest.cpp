// SPDX-License-Identifier: MIT
// Standard input of a console host: lines through the event loop, ESC, the end, and the question
// asked on standard error. Each case runs in a forked child whose stdin is a pipe, a regular file
// or /dev/null; this process itself never creates a Qt application.
#include <gtest/gtest.h>

#include <algorithm>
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

std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs `scenario` in a child with the given standard input. The scenario writes its transcript
// into the string; the child is killed by an alarm if it hangs, so a fault fails instead of
// blocking the run. On a pipe, `later` follows once the child's standard error holds `when`
// (by default: once it has asked its question).
ChildResult runConsoleHost(Stdin kind, const std::string& input,
                           const std::function<void(std::string&)>& scenario,
                           const std::string& later = {}, const std::string& when = "[OK/cancel]")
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
    if (!later.empty()) {
        for (int i = 0; i < 1000 && readFile(errorsName).find(when) == std::string::npos; ++i)
            ::usleep(10'000);
        if (::write(inPipe[1], later.data(), later.size()) < 0) ADD_FAILURE() << "write failed";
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

// Takes the queued lines in order, recording "[line]" for each and "end" at the end; `onLine` may
// act on a line instead of recording it.
void recordUntilEnd(std::string& transcript,
                    const std::function<bool(const std::string&)>& onLine = {})
{
    desktop::EventPump::ensureApplication();
    auto& console = desktop::ConsoleInput::instance();
    std::string line;
    while (console.nextLine(line)) {
        if (!onLine || !onLine(line)) transcript += "[" + line + "]";
    }
    transcript += "end";
}

// Lines that start with '!' are immediate: recorded as "<line>" the moment they are handed out.
void markImmediateLines(std::string& transcript, const std::function<void()>& onImmediate = {})
{
    desktop::ConsoleInput::instance().setImmediateLines(
        [](const std::string& line) { return !line.empty() && line[0] == '!'; },
        [&transcript, onImmediate](const std::string& line) {
            transcript += "<" + line + ">";
            if (onImmediate) onImmediate();
        });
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

TEST(ConsoleInput, QueuedLinesWaitTheirTurnWhileImmediateOnesRunInsideAWait)
{
    // "wait" pumps the event loop until the immediate "!stop" came, the way a move waits for a
    // marked StopMove; the lines behind it wait. On a pipe the rest arrives during the wait, and
    // the input ends while "wait" still runs. A file is read ahead at once: its immediate lines
    // are handed out before the next queued line.
    const std::string first = "wait\nafter\n";
    const std::string rest = "!stop\n!again\nlast\n";
    const struct {
        Stdin kind;
        std::string input;
        std::string later;
        std::vector<std::string> expected;  // any one of them
    } cases[] = {
        {Stdin::PipeAtOnce,
         first,
         rest,
         {"wait{<!stop><!again>}[after][last]end esc=0",
          "wait{<!stop>}<!again>[after][last]end esc=0"}},
        {Stdin::PipeByteByByte,
         first,
         rest,
         {"wait{<!stop><!again>}[after][last]end esc=0",
          "wait{<!stop>}<!again>[after][last]end esc=0"}},
        {Stdin::RegularFile, first + rest, "", {"<!stop><!again>wait{}[after][last]end esc=0"}},
    };
    for (const auto& c : cases) {
        const auto scenario = [](std::string& t) {
            static bool stopped = false;
            markImmediateLines(t, [] { stopped = true; });
            recordUntilEnd(t, [&t](const std::string& line) {
                if (line != "wait") return false;
                t += "wait{";
                std::fputs("waiting\n", stderr);
                while (!stopped) desktop::EventPump::waitForMore();
                t += "}";
                return true;
            });
        };
        const ChildResult result = runConsoleHost(c.kind, c.input, scenario, c.later, "waiting");
        EXPECT_NE(std::find(c.expected.begin(), c.expected.end(), result.transcript),
                  c.expected.end())
            << name(c.kind) << ": " << result.transcript;
    }
}

TEST(ConsoleInput, ReadsAtMostItsReadAheadWhileTheQueuedLinesWait)
{
    // Behind more queued lines than the read-ahead, an immediate line is read only once the
    // queue has shortened.
    const std::size_t queued = desktop::ConsoleInput::kReadAhead + 500;
    std::string input;
    for (std::size_t i = 0; i < queued; ++i) input += "line " + std::to_string(i) + "\n";
    input += "!late\n";
    const ChildResult result = runConsoleHost(Stdin::RegularFile, input, [](std::string& t) {
        static std::size_t taken = 0;
        markImmediateLines(t, [&t] { t += std::to_string(taken); });
        std::string line;
        auto& console = desktop::ConsoleInput::instance();
        console.nextLine(line);
        ++taken;
        // Plenty of passes of the event loop in which the reader could read on.
        for (int i = 0; i < 2000; ++i) desktop::EventPump::processPending();
        t += "after the pause|";
        while (console.nextLine(line)) ++taken;
        t += std::to_string(taken) + " lines|";
    });
    const std::string& t = result.transcript;
    EXPECT_EQ(t.find("after the pause|"), 0u) << t;
    EXPECT_NE(t.find(std::to_string(queued) + " lines|"), std::string::npos) << t;
    const std::size_t late = t.find("<!late>");
    ASSERT_NE(late, std::string::npos) << t;
    EXPECT_GE(std::stoul(t.substr(late + 7)), queued - desktop::ConsoleInput::kReadAhead) << t;
}

TEST(QuestionBox, ConsoleHostAsksOnStandardErrorAndReadsTheNextLineToArrive)
{
    const struct {
        std::string answerLines;  // written once the question was asked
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
        {"!ok\n", "ask=Cancel|end"},  // an immediate line answers too
        {"no\nnext\n", "ask=Cancel|[next]end"},
        {"cancel\n", "ask=Cancel|end"},
        {"okay\n", "ask=Cancel|end"},
    };
    const auto askOnLine = [](std::string& t) {
        markImmediateLines(t);
        recordUntilEnd(t, [&t](const std::string& line) {
            if (line != "ask") return false;
            const bool ok = desktop::QuestionBox::askOkCancel("Move on?", "Stage Control");
            t += ok ? "ask=OK|" : "ask=Cancel|";
            return true;
        });
    };
    for (const auto& c : cases) {
        const ChildResult result =
            runConsoleHost(Stdin::PipeAtOnce, "ask\n", askOnLine, c.answerLines);
        EXPECT_EQ(result.transcript, std::string(c.expected) + " esc=0") << c.answerLines;
        EXPECT_NE(result.errors.find("Move on?"), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find("[OK/cancel]"), std::string::npos) << result.errors;
    }
    // Lines read before the question was asked (typed ahead, or a file read ahead) stay
    // statements: the question waits for a new line, and the end of input cancels.
    for (const Stdin kind : {Stdin::PipeAtOnce, Stdin::RegularFile}) {
        const ChildResult result = runConsoleHost(kind, "ask\nok\n", askOnLine);
        EXPECT_EQ(result.transcript, "ask=Cancel|[ok]end esc=0") << name(kind);
    }
}
