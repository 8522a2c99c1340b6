#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// One of the shipped tools run as a child with its standard input, output and error on pipes.
// No shell: the arguments pass as they are. Waits have generous bounds and never hang a test.
class ToolProcess {
public:
    ToolProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~ToolProcess();  // kills the child if it still runs
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    void write(const std::string& text);
    void closeInput();

    // Reads until standard output holds at least `count` complete lines; false on time-out or
    // when the child ended first.
    bool waitForLines(std::size_t count, int timeoutMs = 20000);
    std::vector<std::string> lines() const;  // complete output lines so far
    // Reads until standard error contains `text`; false on time-out or when the child ended.
    bool waitForError(const std::string& text, int timeoutMs = 20000);
    const std::string& errorText() const { return error_; }

    // Waits for the end (reading all output); the exit code, or -1 after a time-out (killed).
    int wait(int timeoutMs = 20000);

private:
    // One poll round of up to timeoutMs; false when both pipes are closed.
    bool pump(int timeoutMs);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    std::string out_;
    std::string error_;
    int exitCode_ = -2;
};

struct ToolRun {
    int exitCode;
    std::vector<std::string> lines;
    std::string errorText;
};

// Runs a tool to its end with the given standard input.
ToolRun runTool(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& input = {});

// A deliverable in the build's bin folder.
std::string binPath(const std::string& name);
