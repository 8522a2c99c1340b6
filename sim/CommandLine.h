// SPDX-License-Identifier: MIT
// The command line of stage-sim: parsed into settings without touching anything.
#pragma once

#include "sim/ModelOptions.h"

#include <string>
#include <variant>
#include <vector>

namespace stagesim {

struct SimOptions {
    ModelOptions model;
    std::string tracePath;     // empty: no trace
    std::string linkPath;      // empty: no symbolic link
    bool ignoreStdin = false;  // run until killed, whatever standard input does
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program name. Returns the settings, or the text of the first
// problem found, led by the option ("--delay: needs milliseconds, 0 or more").
std::variant<SimOptions, std::string> parseCommandLine(const std::vector<std::string>& args);

// The --help text: the options, the commands understood and the reply formats.
std::string helpText();

}  // namespace stagesim
