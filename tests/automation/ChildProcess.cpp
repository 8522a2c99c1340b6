/*
 * Runs a program to its end and returns its exit code and what it wrote to both output streams.
 * The output goes to temporary files instead of pipes, so the child cannot block on a full pipe
 * while the parent only waits.
 */
#include "tests/automation/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

std::string readAndRemove(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path.c_str());
    return text.str();
}

// mkstemp() creates the file, so the child can open it without O_CREAT.
std::string temporaryFile()
{
    char name[] = "/tmp/aut-child-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return name;
}

}  // namespace

ChildResult runChild(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& extraEnvironment,
                     const std::string& workingFolder)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Inherited entries that the caller overrides are dropped, so no name appears twice.
        if (extraEnvironment.count(name) == 0) environment.push_back(entry);
    }
    for (const auto& [name, value] : extraEnvironment) environment.push_back(name + "=" + value);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    // These pointers reach into environment, which must not change from here until the spawn.
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    const std::string outPath = temporaryFile();
    const std::string errPath = temporaryFile();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_TRUNC, 0);
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    pid_t pid = -1;
    ChildResult result;
    const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error == 0) {
        int status = 0;
        // A signal can interrupt the wait, which is then repeated.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child ended by signal 9 gives 137, as in a shell.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        result.err = std::string("spawn failed: ") + std::strerror(error);
    }
    result.out = readAndRemove(outPath) + result.out;
    // Runs after a failed spawn too, so the files are removed and its message is kept.
    result.err = readAndRemove(errPath) + result.err;
    return result;
}
