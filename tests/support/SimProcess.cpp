// SPDX-License-Identifier: MIT
#include "tests/support/SimProcess.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TraceText.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

#ifdef BRELVON_BIN_DIR
constexpr const char* kDefaultExecutable = BRELVON_BIN_DIR "/stage-sim";
#else
// Without a slash this names a file in the current folder, as ChildProcess does not search PATH.
constexpr const char* kDefaultExecutable = "stage-sim";
#endif

constexpr int kFirstLineTimeoutMs = 10000;
constexpr int kTermGraceMs = 2000;

std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error("SimProcess: " + what + ": " + std::strerror(errno));
}

}  // namespace

bool parseTraceLine(const std::string& line, TraceLine& out)
{
    // "<ms> <direction> <text>"; the text may be empty.
    const auto firstSpace = line.find(' ');
    // At least one character must follow the space: "12 >" passes with an empty text, "12 " fails.
    if (firstSpace == std::string::npos || firstSpace + 2 > line.size()) return false;
    char* end = nullptr;
    const std::string number = line.substr(0, firstSpace);
    const double ms = std::strtod(number.c_str(), &end);
    // The whole field must be a number, so "12x" is refused, as is an empty field from a line that
    // starts with a space.
    if (end == number.c_str() || *end != '\0') return false;
    const char direction = line[firstSpace + 1];
    if (direction != '<' && direction != '>' && direction != '!') return false;
    std::string text;
    if (firstSpace + 2 < line.size()) {
        // In "12 > abc" the second space is at index 4 and the text starts at 5. `out` is written
        // after the last check, so a refused line leaves it untouched.
        if (line[firstSpace + 2] != ' ') return false;
        text = line.substr(firstSpace + 3);
    }
    out.ms = ms;
    out.direction = direction;
    out.text = simtest::unescapeTrace(text);
    return true;
}

SimProcess::SimProcess(std::vector<std::string> args)
{
    start(kDefaultExecutable, std::move(args));
}

SimProcess::SimProcess(const std::string& executable, std::vector<std::string> args)
{
    start(executable, std::move(args));
}

void SimProcess::start(const std::string& executable, std::vector<std::string> args)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "stage-sim-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards. A
    // failure here leaves nothing to clean up.
    if (mkdtemp(pattern.data()) == nullptr) throw systemError("mkdtemp");
    tempDir_ = pattern;
    tracePath_ = tempDir_ + "/trace.txt";

    std::vector<std::string> argv{executable, "--trace", tracePath_};
    argv.insert(argv.end(), args.begin(), args.end());
    try {
        // Its standard error stays ours: the simulator's complaints show in the test's log.
        ChildOptions options;
        // Standard output is then the one pipe read, so readToEnd() in stop() depends on it alone.
        options.captureErrors = false;
        child_ = std::make_unique<ChildProcess>(argv, options);
        devicePath_ = readFirstLine(kFirstLineTimeoutMs);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the child and the folder are
        // dealt with here. child_ is still null if the spawn itself failed. A grace of 0 goes
        // straight to SIGTERM unless the output has already closed or the child has ended.
        if (child_) stop(0);
        std::error_code ignored;
        std::filesystem::remove_all(tempDir_, ignored);
        throw;
    }
}

std::string SimProcess::readFirstLine(int timeoutMs)
{
    // A reference, so the lambda sees the text grow as readUntil() appends to it.
    const auto& out = child_->output();
    const bool named =
        child_->readUntil([&] { return out.find('\n') != std::string::npos; }, timeoutMs);
    if (named) return out.substr(0, out.find('\n'));
    // Tells the two failures apart: a timeout of 0 reads nothing more and just reports whether the
    // output has closed.
    if (child_->readToEnd(0)) {
        const int code = child_->reap(true).value_or(-1);
        throw std::runtime_error("SimProcess: stage-sim ended before naming its device (exit " +
                                 std::to_string(code) + ")");
    }
    throw std::runtime_error("SimProcess: no device path from stage-sim in time");
}

SimProcess::~SimProcess()
{
    // Ends the child before its folder goes, as it may still be writing the trace there.
    stop();
    if (!tempDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(tempDir_, ignored);
    }
}

void SimProcess::mapTo(int port) const
{
    setenv(("COM" + std::to_string(port)).c_str(), devicePath_.c_str(), 1);
}

std::vector<TraceLine> SimProcess::trace() const
{
    std::vector<TraceLine> lines;
    // A file that does not exist yet leaves `content` empty, and so the list.
    std::ifstream file(tracePath_, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t begin = 0;
    // Only complete lines: the simulator may be half-way through writing the last one.
    for (auto end = content.find('\n'); end != std::string::npos;
         begin = end + 1, end = content.find('\n', begin)) {
        TraceLine line;
        // Lines that do not parse are skipped, so an index in the result need not match a line
        // number in the file.
        if (parseTraceLine(content.substr(begin, end - begin), line)) lines.push_back(line);
    }
    return lines;
}

bool SimProcess::waitForTrace(const std::function<bool(const std::vector<TraceLine>&)>& predicate,
                              int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Tested before the deadline, so a timeout of 0 still gets one look. Each round reads and
        // parses the whole file again.
        if (predicate(trace())) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool SimProcess::waitForLine(char direction, const std::string& text, int timeoutMs) const
{
    return waitForTrace(
        [&](const std::vector<TraceLine>& lines) {
            for (const auto& l : lines) {
                if (l.direction == direction && l.text == text) return true;
            }
            return false;
        },
        timeoutMs);
}

std::chrono::steady_clock::time_point SimProcess::steadyTime(double traceMs) const
{
    // Negative means not read yet. The origin is looked up in the trace once and kept for later
    // calls.
    if (originMs_ < 0) {
        for (const auto& l : trace()) {
            const std::string key = "start monotonic=";
            if (l.direction == '!' && l.text.rfind(key, 0) == 0) {
                originMs_ = std::strtod(l.text.c_str() + key.size(), nullptr);
                break;
            }
        }
        if (originMs_ < 0) throw std::runtime_error("SimProcess: the trace names no clock origin");
    }
    // steady_clock is CLOCK_MONOTONIC on Linux, shared by all processes.
    const auto ns = static_cast<long long>((originMs_ + traceMs) * 1e6);
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

// Asking also reaps a child that has ended, after which pid() returns -1.
bool SimProcess::running() { return child_ && !child_->reap(); }

pid_t SimProcess::pid() const { return child_ ? child_->pid() : -1; }

int SimProcess::stop(int graceMs)
{
    if (!child_) return -1;
    child_->closeInput();
    // Closing stdin is the ordinary way; SIGTERM still lets it clean up (say it was started
    // with --ignore-stdin); SIGKILL is the last resort. The child's end of the stdout pipe
    // closes when it exits: wait for that, no busy loop.
    if (!child_->readToEnd(graceMs) && !child_->reap()) {
        child_->signal(SIGTERM);
        if (!child_->readToEnd(kTermGraceMs) && !child_->reap()) child_->signal(SIGKILL);
    }
    // Collects the exit code after any of the three ways out. On a repeated call it returns the
    // code already stored.
    return child_->reap(true).value_or(-1);
}
