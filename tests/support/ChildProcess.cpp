// SPDX-License-Identifier: MIT
#include "tests/support/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Runs a program with its standard streams on pipes and collects what it prints. The constructor
// makes the pipes and spawns the child; pump() does the reading, appending to out_ and err_, and
// readUntil(), readToEnd() and wait() drive it against a deadline. A descriptor of -1 means closed
// throughout. Once exitCode_ is set the child counts as reaped, and pid_ is no longer signalled or
// waited for.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A remainder under one millisecond truncates to 0, which callers take as expired. A passed
// deadline also gives 0, because a negative timeout would make poll() wait without limit.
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

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Inherited variables that `extra` names are dropped here and appended below, so the child
        // never sees both values. An entry without '=' is compared whole.
        if (extra.count(entry.substr(0, entry.find('='))) == 0) environment.push_back(entry);
    }
    for (const auto& [name, value] : extra) environment.push_back(name + "=" + value);
    return environment;
}

// The result points into `texts`, which must outlive it and stay unchanged while it is used. The
// closing null marks the end of the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (auto& t : texts) result.push_back(t.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

std::string binPath(const std::string& name) { return std::string(BRELVON_BIN_DIR) + "/" + name; }

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
{
    if (argv.empty()) throw std::invalid_argument("ChildProcess: no program");
    // Starting at -1 lets the clean-up below run over all three pairs, whichever of them were
    // made.
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    const int count = options.captureErrors ? 3 : 2;
    for (int i = 0; i < count; ++i) {
        // Close-on-exec keeps our ends out of the child. If it inherited the write end of its own
        // standard input, it would not see end of file after closeInput().
        if (::pipe2(pipes[i], O_CLOEXEC) != 0) {
            // Taken before the closes, which may overwrite errno.
            const std::string why = std::strerror(errno);
            for (auto& p : pipes) {
                closeFd(p[0]);
                closeFd(p[1]);
            }
            throw std::runtime_error("ChildProcess: pipe: " + why);
        }
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto 0, 1 and 2 clears close-on-exec for the child's copies only.
    posix_spawn_file_actions_adddup2(&actions, pipes[0][0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes[1][1], STDOUT_FILENO);
    if (options.captureErrors)
        posix_spawn_file_actions_adddup2(&actions, pipes[2][1], STDERR_FILENO);
    if (!options.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());

    std::vector<std::string> args = argv;
    std::vector<std::string> environment = environmentWith(options.environment);
    // The temporary pointer arrays live until the end of this full expression, long enough for the
    // call. The error comes back as the return value, hence strerror(rc) below.
    const int rc = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, pointers(args).data(),
                               pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    // While we held a write end of the child's output, read() could not report end of file, and
    // readToEnd() would run to its time-out.
    closeFd(pipes[0][0]);
    closeFd(pipes[1][1]);
    closeFd(pipes[2][1]);
    input_ = pipes[0][1];
    output_ = pipes[1][0];
    // Stays -1 when errors are not captured, so pump() and readToEnd() treat that stream as closed
    // already.
    errors_ = pipes[2][0];
    if (rc != 0) {
        pid_ = -1;
        // A throwing constructor gets no destructor call, so our ends are closed here.
        closeFd(input_);
        closeFd(output_);
        closeFd(errors_);
        throw std::runtime_error("ChildProcess: cannot start " + argv[0] + ": " +
                                 std::strerror(rc));
    }
    std::signal(SIGPIPE, SIG_IGN);  // a child that has gone must not end the test
}

ChildProcess::~ChildProcess()
{
    if (!exitCode_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    closeFd(input_);
    closeFd(output_);
    closeFd(errors_);
}

void ChildProcess::write(const std::string& text)
{
    std::size_t done = 0;
    while (input_ >= 0 && done < text.size()) {
        const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // With SIGPIPE ignored, a child that has gone shows up as a failed write; the rest of the
        // text is dropped without an error.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

void ChildProcess::closeInput() { closeFd(input_); }

bool ChildProcess::pump(int timeoutMs)
{
    pollfd fds[2];
    nfds_t count = 0;
    if (output_ >= 0) fds[count++] = {output_, POLLIN, 0};
    if (errors_ >= 0) fds[count++] = {errors_, POLLIN, 0};
    if (count == 0) return false;
    // A time-out or an interrupted poll still returns true: the pipes are open, and readUntil()
    // decides by its own deadline whether to go on.
    if (::poll(fds, count, timeoutMs) <= 0) return true;
    for (nfds_t i = 0; i < count; ++i) {
        // A hang-up can arrive with data still in the pipe, so it is read like input; the
        // descriptor is closed when read() returns 0.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        const bool isOutput = fds[i].fd == output_;
        if (n <= 0) {
            closeFd(isOutput ? output_ : errors_);
        } else {
            (isOutput ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
        }
    }
    return true;
}

bool ChildProcess::readUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        const int left = remainingMs(deadline);
        // With a timeout of 0 nothing is read: `done` is just evaluated on what has already
        // arrived.
        if (left == 0 || !pump(left)) return done();
    }
    return true;
}

bool ChildProcess::readToEnd(int timeoutMs)
{
    readUntil([this] { return output_ < 0 && errors_ < 0; }, timeoutMs);
    return output_ < 0 && errors_ < 0;
}

void ChildProcess::signal(int signal)
{
    if (pid_ > 0 && !exitCode_) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::reap(bool block)
{
    // The stored code answers later calls, since a child can be waited for once and its pid may
    // then be reused.
    if (exitCode_ || pid_ <= 0) return exitCode_;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        // An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137. A child still running
        // under WNOHANG makes waitpid return 0, which leaves exitCode_ empty.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (r < 0) {
        exitCode_ = -1;  // not our child any more; nothing left to wait for
    }
    return exitCode_;
}

int ChildProcess::wait(int timeoutMs)
{
    if (exitCode_) return *exitCode_;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Draining comes first: a child blocked on a full pipe could not exit.
    readToEnd(timeoutMs);
    // The pipes close as the child exits; the short naps only bridge the moment until it is
    // reaped, or end with the kill at the deadline.
    for (;;) {
        if (const auto code = reap()) return *code;
        if (remainingMs(deadline) == 0) {
            signal(SIGKILL);
            reap(true);
            // Replaces the 137 that reap() stored for the kill, so later calls also report the
            // time-out as -1.
            exitCode_ = -1;
            return -1;
        }
        ::usleep(10'000);
    }
}

ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options,
                     const std::string& input, int timeoutMs)
{
    ChildProcess child(argv, options);
    child.write(input);
    // Lets a child that reads to end of file finish.
    child.closeInput();
    const int code = child.wait(timeoutMs);
    return {code, child.output(), child.errors()};
}

std::vector<std::string> textLines(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    // "a\n\nb" gives "a" and "": empty lines count, while "b" has no newline and is left out.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        result.push_back(text.substr(start, end - start));
    }
    return result;
}
