// SPDX-License-Identifier: MIT
// Runs a program as a child process for tests: no shell, no search of PATH, standard input and
// output (and standard error, unless it is left to ours) on pipes. Every wait is bounded, so a
// child that hangs fails a test instead of blocking the run. Usable without GoogleTest: failures
// to start are reported as std::runtime_error.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct ChildOptions {
    // Added to this process's environment, replacing variables of the same name.
    std::map<std::string, std::string> environment;
    std::string workingFolder;  // empty: this process's
    bool captureErrors = true;  // false: the child writes to this process's standard error
};

class ChildProcess {
public:
    // Starts argv[0] with the arguments argv. Throws std::runtime_error when it can't.
    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~ChildProcess();  // kills the child if it still runs, then reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes all of `text` to the child's standard input (nothing once that is closed).
    void write(const std::string& text);
    void closeInput();

    // Reads what arrives on the output pipes until `done` holds, the pipes close or `timeoutMs`
    // passes; returns whether `done` held.
    bool readUntil(const std::function<bool()>& done, int timeoutMs);
    // Reads until the child has closed its output (usually: it ended); false on time-out.
    bool readToEnd(int timeoutMs);
    const std::string& output() const { return out_; }
    const std::string& errors() const { return err_; }

    // Sends `signal` while the child has not been reaped.
    void signal(int signal);
    // The exit code (128 + signal when killed) once the child has ended, reaping it; nullopt
    // while it runs (or, with block, never: it waits for the end).
    std::optional<int> reap(bool block = false);
    // Reads all output and waits for the end; the exit code, or -1 after `timeoutMs` (then the
    // child is killed).
    int wait(int timeoutMs = 20000);

    pid_t pid() const { return exitCode_ ? -1 : pid_; }  // -1 once reaped

private:
    // One poll round of up to timeoutMs; false when both pipes are closed.
    bool pump(int timeoutMs);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    std::string out_;
    std::string err_;
    std::optional<int> exitCode_;
};

struct ChildResult {
    int exitCode = -1;  // -1: killed after the time-out
    std::string out;
    std::string err;
};

// Runs a program to its end with `input` on its standard input.
ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options = {},
                     const std::string& input = {}, int timeoutMs = 20000);

// The complete lines of `text` (a last line without its newline is left out).
std::vector<std::string> textLines(const std::string& text);

// A deliverable in the build's bin folder.
std::string binPath(const std::string& name);
