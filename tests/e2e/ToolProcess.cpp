/*
 * Starts a program with its three standard streams on pipes and lets a test feed it input, wait
 * for particular output and collect its exit code. Output is read only inside pump(), which the
 * waiting methods call in a loop until their condition holds, both streams have ended or the
 * deadline passes. One -1 descriptor marks a closed stream, and an exit code of -2 marks a child
 * not yet collected. runTool() does the whole sequence for a program that needs no dialogue.
 */
#include "tests/e2e/ToolProcess.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as no limit. Less than a whole millisecond
// also counts as 0.
int remainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::string binPath(const std::string& name) { return std::string(BRELVON_BIN_DIR) + "/" + name; }

ToolProcess::ToolProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 copies on 0, 1 and 2
    // don't inherit the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of "all", which must stay unchanged until the spawn returns.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
    // posix_spawn returns the error number itself. The pipes are closed here because the
    // destructor doesn't run when a constructor throws.
    if (rc != 0) {
        closeFd(input_);
        closeFd(output_);
        closeFd(errors_);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    std::signal(SIGPIPE, SIG_IGN);  // a child that has gone must not end the test
}

ToolProcess::~ToolProcess()
{
    // Only an uncollected child is killed: once it is reaped, its pid may belong to another
    // process.
    if (exitCode_ == -2 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    closeFd(input_);
    closeFd(output_);
    closeFd(errors_);
}

void ToolProcess::write(const std::string& text)
{
    std::size_t done = 0;
    while (input_ >= 0 && done < text.size()) {
        const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

void ToolProcess::closeInput() { closeFd(input_); }

// Does one poll and at most one read per stream. False means that both streams have ended; a
// timeout still gives true, so callers must watch their own deadline.
bool ToolProcess::pump(int timeoutMs)
{
    pollfd fds[2];
    nfds_t count = 0;
    if (output_ >= 0) fds[count++] = {output_, POLLIN, 0};
    if (errors_ >= 0) fds[count++] = {errors_, POLLIN, 0};
    if (count == 0) return false;
    if (::poll(fds, count, timeoutMs) <= 0) return true;
    for (nfds_t i = 0; i < count; ++i) {
        // A hang-up may come without POLLIN, and the read that follows is what finds the end of
        // the stream.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        const bool isOutput = fds[i].fd == output_;
        if (n <= 0) {
            closeFd(isOutput ? output_ : errors_);
        } else {
            (isOutput ? out_ : error_).append(buffer, static_cast<std::size_t>(n));
        }
    }
    return true;
}

// Complete lines only: "a\nb" gives just "a" until the next newline arrives.
std::vector<std::string> ToolProcess::lines() const
{
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = out_.find('\n', start)) != std::string::npos; start = end + 1) {
        result.push_back(out_.substr(start, end - start));
    }
    return result;
}

bool ToolProcess::waitForLines(std::size_t count, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (lines().size() < count) {
        const int left = remainingMs(deadline);
        // The last pump may have brought the missing lines, so they are counted once more.
        if (left == 0 || !pump(left)) return lines().size() >= count;
    }
    return true;
}

bool ToolProcess::waitForError(const std::string& text, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (error_.find(text) == std::string::npos) {
        const int left = remainingMs(deadline);
        if (left == 0 || !pump(left)) return error_.find(text) != std::string::npos;
    }
    return true;
}

int ToolProcess::wait(int timeoutMs)
{
    if (exitCode_ != -2) return exitCode_;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Draining first keeps a child from blocking on a full pipe and never exiting.
    while (output_ >= 0 || errors_ >= 0) {
        const int left = remainingMs(deadline);
        if (left == 0) break;
        pump(left);
    }
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Death by a signal follows the shell's convention: SIGKILL, 9, gives 137.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitCode_;
        }
        if (remainingMs(deadline) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            exitCode_ = -1;
            return exitCode_;
        }
        ::usleep(10'000);
    }
}

ToolRun runTool(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& input)
{
    ToolProcess process(program, arguments);
    process.write(input);
    // A program that reads to the end of its input would otherwise wait on.
    process.closeInput();
    const int code = process.wait();
    return {code, process.lines(), process.errorText()};
}
