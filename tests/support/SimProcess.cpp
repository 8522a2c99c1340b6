#include "tests/support/SimProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

#ifdef BRELVON_BIN_DIR
constexpr const char* kDefaultExecutable = BRELVON_BIN_DIR "/stage-sim";
#else
constexpr const char* kDefaultExecutable = "stage-sim";
#endif

constexpr int kFirstLineTimeoutMs = 10000;
constexpr int kTermGraceMs = 2000;

std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error("SimProcess: " + what + ": " + std::strerror(errno));
}

long long remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : left.count();
}

std::string unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x':
            if (i + 2 < text.size()) {
                const std::string hex = text.substr(i + 1, 2);
                out += static_cast<char>(std::strtol(hex.c_str(), nullptr, 16));
                i += 2;
            }
            break;
        default: out += '\\'; out += c; break;
        }
    }
    return out;
}

} // namespace

bool parseTraceLine(const std::string& line, TraceLine& out)
{
    // "<ms> <direction> <text>"; the text may be empty.
    const auto firstSpace = line.find(' ');
    if (firstSpace == std::string::npos || firstSpace + 2 > line.size()) return false;
    char* end = nullptr;
    const std::string number = line.substr(0, firstSpace);
    const double ms = std::strtod(number.c_str(), &end);
    if (end == number.c_str() || *end != '\0') return false;
    const char direction = line[firstSpace + 1];
    if (direction != '<' && direction != '>' && direction != '!') return false;
    std::string text;
    if (firstSpace + 2 < line.size()) {
        if (line[firstSpace + 2] != ' ') return false;
        text = line.substr(firstSpace + 3);
    }
    out.ms = ms;
    out.direction = direction;
    out.text = unescape(text);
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
    if (mkdtemp(pattern.data()) == nullptr) throw systemError("mkdtemp");
    tempDir_ = pattern;
    tracePath_ = tempDir_ + "/trace.txt";

    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw systemError("pipe");
    if (pipe2(out, O_CLOEXEC) != 0) {
        const int saved = errno;
        close(in[0]);
        close(in[1]);
        errno = saved;
        throw systemError("pipe");
    }

    std::vector<std::string> argv{executable, "--trace", tracePath_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto 0 and 1 clears close-on-exec for the child's copies only.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int rc = posix_spawn(&pid_, executable.c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    if (rc != 0) {
        pid_ = -1;
        close(stdinFd_);
        close(stdoutFd_);
        stdinFd_ = stdoutFd_ = -1;
        std::filesystem::remove_all(tempDir_);
        errno = rc;
        throw systemError("can't start " + executable);
    }

    try {
        devicePath_ = readFirstLine(kFirstLineTimeoutMs);
    } catch (...) {
        stop(0);
        std::error_code ignored;
        std::filesystem::remove_all(tempDir_, ignored);
        throw;
    }
}

std::string SimProcess::readFirstLine(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    for (;;) {
        pollfd p{stdoutFd_, POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(remainingMs(deadline)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw systemError("poll");
        if (n == 0) throw std::runtime_error("SimProcess: no device path from stage-sim in time");
        char c;
        const ssize_t got = read(stdoutFd_, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            const int code = reap(true);
            throw std::runtime_error("SimProcess: stage-sim ended before naming its device (exit " +
                                     std::to_string(code) + ")");
        }
        if (c == '\n') return line;
        line += c;
    }
}

SimProcess::~SimProcess()
{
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
    std::ifstream file(tracePath_, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t begin = 0;
    // Only complete lines: the simulator may be half-way through writing the last one.
    for (auto end = content.find('\n'); end != std::string::npos;
         begin = end + 1, end = content.find('\n', begin)) {
        TraceLine line;
        if (parseTraceLine(content.substr(begin, end - begin), line)) lines.push_back(line);
    }
    return lines;
}

bool SimProcess::waitForTrace(const std::function<bool(const std::vector<TraceLine>&)>& predicate,
                              int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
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

int SimProcess::reap(bool block)
{
    if (pid_ <= 0) return exitCode_;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
    } else if (r < 0) {
        pid_ = -1; // not our child any more; nothing left to wait for
    }
    return exitCode_;
}

bool SimProcess::running()
{
    reap(false);
    return pid_ > 0;
}

bool SimProcess::waitForEnd(int timeoutMs)
{
    // The child's end of the stdout pipe closes when it exits: wait for that, no busy loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (stdoutFd_ >= 0) {
        pollfd p{stdoutFd_, POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(remainingMs(deadline)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char buffer[256];
        const ssize_t got = read(stdoutFd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return true;
    }
    return false;
}

int SimProcess::stop(int graceMs)
{
    if (stdinFd_ >= 0) {
        close(stdinFd_);
        stdinFd_ = -1;
    }
    if (pid_ > 0) {
        // Closing stdin is the ordinary way; SIGTERM still lets it clean up (say it was started
        // with --ignore-stdin); SIGKILL is the last resort.
        if (!waitForEnd(graceMs) && reap(false) < 0 && pid_ > 0) {
            kill(pid_, SIGTERM);
            if (!waitForEnd(kTermGraceMs) && reap(false) < 0 && pid_ > 0) kill(pid_, SIGKILL);
        }
        reap(true);
    }
    if (stdoutFd_ >= 0) {
        close(stdoutFd_);
        stdoutFd_ = -1;
    }
    return exitCode_;
}
