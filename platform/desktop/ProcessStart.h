// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace desktop {

// Starts a program with an argument vector (posix_spawn, no shell). program is a path, or a bare
// name looked up first in firstFolder (when given) and then on PATH. Throws std::runtime_error
// with a description when it can't be started. Returns the child's pid.
pid_t startProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& firstFolder = {});
// Waits up to timeoutMs (negative: without limit) for the child to end and reaps it; true if it
// ended (its status is not used).
bool waitForProcess(pid_t pid, int timeoutMs);

}  // namespace desktop
