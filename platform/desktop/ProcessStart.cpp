// SPDX-License-Identifier: MIT
#include "platform/desktop/ProcessStart.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace desktop {
namespace {

bool isExecutableFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// A bare name is looked up in firstFolder, then along PATH. Empty entries of PATH (the current
// folder by old convention) are skipped: a program is never picked up from wherever we stand.
std::string resolveProgram(const std::string& program, const std::string& firstFolder)
{
    if (program.find('/') != std::string::npos) return program;
    if (!firstFolder.empty()) {
        const std::string candidate = firstFolder + "/" + program;
        if (isExecutableFile(candidate)) return candidate;
    }
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t begin = 0;
    while (begin <= folders.size()) {
        std::size_t end = folders.find(':', begin);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(begin, end - begin);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + program;
            if (isExecutableFile(candidate)) return candidate;
        }
        begin = end + 1;
    }
    std::string where = firstFolder.empty() ? "" : "in " + firstFolder + " or ";
    throw std::runtime_error("Cannot start \"" + program + "\": no such program " + where +
                             "on PATH");
}

// Reaps the child if it has ended; true when it has (or is no child of ours any more).
bool reaped(pid_t pid)
{
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    return result == pid || (result < 0 && errno == ECHILD);
}

}  // namespace

pid_t startProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& firstFolder)
{
    if (program.empty()) throw std::runtime_error("Cannot start a program without a name");
    const std::string path = resolveProgram(program, firstFolder);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The child starts with no blocked signals and default handling of the ones a host commonly
    // ignores, whatever the host did to its own.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        throw std::runtime_error("Cannot start \"" + path + "\": " + std::strerror(error));
    return pid;
}

bool waitForProcess(pid_t pid, int timeoutMs)
{
    if (pid <= 0) return true;
    if (reaped(pid)) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto remainingMs = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return left.count() < 0 ? 0 : static_cast<int>(left.count());
    };
#ifdef SYS_pidfd_open
    // A pidfd becomes readable when the child ends: no polling interval to choose.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        bool ended = false;
        bool pollFailed = false;
        for (;;) {
            if (reaped(pid)) {
                ended = true;
                break;
            }
            const int wait = timeoutMs < 0 ? -1 : remainingMs();
            if (timeoutMs >= 0 && wait == 0) break;
            pollfd ready{pidfd, POLLIN, 0};
            const int result = ::poll(&ready, 1, wait);
            if (result < 0 && errno != EINTR) {
                pollFailed = true;
                break;
            }
        }
        ::close(pidfd);
        if (!pollFailed) return ended || reaped(pid);
    }
#endif
    for (;;) {
        if (reaped(pid)) return true;
        if (timeoutMs >= 0 && remainingMs() == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace desktop
