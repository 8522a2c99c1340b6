// SPDX-License-Identifier: MIT
// Starts stage-sim as a child process on its own pseudo-terminal, for integration tests.
// Usable without GoogleTest: failures are reported as std::runtime_error.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class ChildProcess;

// One line of the simulator's trace file.
struct TraceLine {
    double ms = 0;         // milliseconds since the simulator started
    char direction = ' ';  // '<' received from the client, '>' sent to it, '!' an event
    std::string text;      // the line with escapes undone: a CR reads as '\r'
};

class SimProcess {
public:
    // Starts `executable` (default: stage-sim in BRELVON_BIN_DIR) with `--trace <file in a fresh
    // temp folder>` followed by `args`, and waits up to 10 s for the device path on its first
    // output line. Throws std::runtime_error when it can't start, dies or stays silent.
    explicit SimProcess(std::vector<std::string> args = {});
    SimProcess(const std::string& executable, std::vector<std::string> args);
    ~SimProcess();  // ends the child (stop(), then SIGKILL) and removes the temp folder

    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The slave side of the simulator's pseudo-terminal, e.g. "/dev/pts/7".
    const std::string& devicePath() const { return devicePath_; }
    // Sets COM<port>=devicePath() in this process's environment.
    void mapTo(int port) const;

    std::string tracePath() const { return tracePath_; }
    // Every complete line written to the trace so far, parsed. Empty when there is none yet.
    std::vector<TraceLine> trace() const;
    // Re-reads the trace until `predicate` holds for the whole list or `timeoutMs` passes;
    // returns whether it held.
    bool waitForTrace(const std::function<bool(const std::vector<TraceLine>&)>& predicate,
                      int timeoutMs = 10000) const;
    // Waits until a line with this direction and exactly this text is in the trace.
    bool waitForLine(char direction, const std::string& text, int timeoutMs = 10000) const;
    // The moment of a trace timestamp on this process's steady clock (the simulator records its
    // CLOCK_MONOTONIC origin in the trace's first line), for comparing with the test's own times.
    std::chrono::steady_clock::time_point steadyTime(double traceMs) const;

    // Closes the child's standard input, which makes the simulator close its pseudo-terminal and
    // exit (a client then sees a hang-up); sends SIGTERM when it has not gone within `graceMs`,
    // SIGKILL 2 s after that.
    // Returns its exit code, 128 + signal when killed, or the earlier result when already ended.
    int stop(int graceMs = 5000);
    int hangUp(int graceMs = 5000) { return stop(graceMs); }
    // True while the child has not been seen to end.
    bool running();
    pid_t pid() const;

private:
    void start(const std::string& executable, std::vector<std::string> args);
    std::string readFirstLine(int timeoutMs);

    std::unique_ptr<ChildProcess> child_;
    std::string tempDir_;
    std::string tracePath_;
    std::string devicePath_;
    mutable double originMs_ = -1;  // CLOCK_MONOTONIC of the simulator's zero, read from the trace
};

// Parses one trace line "<ms> <direction> <escaped text>"; false when it is not one.
bool parseTraceLine(const std::string& line, TraceLine& out);
