#pragma once

#include <map>
#include <string>
#include <vector>

// Runs a program as a child process (no shell) and collects its exit code and output.
struct ChildResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

ChildResult runChild(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& extraEnvironment = {},
                     const std::string& workingFolder = {});
