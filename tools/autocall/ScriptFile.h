// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace autocall {

// The lines of a script file (-f FILE), in order. A file that is not a regular one (a pipe, as
// from a shell's process substitution) is waited for in the event loop, so that a signal and
// the operator's input are still seen while its writer is slow.
class ScriptFile {
public:
    // Opens the file; throws std::runtime_error with the reason when it can't.
    explicit ScriptFile(const std::string& path);
    ~ScriptFile();
    ScriptFile(const ScriptFile&) = delete;
    ScriptFile& operator=(const ScriptFile&) = delete;

    // True when the file is this process's standard input (as with -f /dev/stdin), which must
    // be read in one place only.
    bool isStandardInput() const;

    // The next line without its line end (a CR before it is dropped too); false at the end of
    // the file. Throws std::runtime_error when the file can't be read.
    bool nextLine(std::string& line);

private:
    void waitUntilReadable();

    int fd_ = -1;
    bool regular_ = false;
    bool ended_ = false;
    std::string path_;
    std::string buffer_;  // read; from next_ on not handed out yet
    std::size_t next_ = 0;
};

}  // namespace autocall
