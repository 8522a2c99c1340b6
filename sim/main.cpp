// SPDX-License-Identifier: MIT
// stage-sim: an MCP4 stage controller simulated on a pseudo-terminal.
#include "brelvon/Version.h"
#include "sim/CommandLine.h"
#include "sim/PtyHost.h"

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

// Turns the arguments into options, answers a help or version request itself, and otherwise runs
// the pseudo-terminal host, whose result becomes the exit status.
int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = stagesim::parseCommandLine(args);
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "stage-sim: %s\nTry 'stage-sim --help'.\n", problem->c_str());
        return 2;
    }
    auto& options = std::get<stagesim::SimOptions>(parsed);
    // Help is tested first, so it wins when version is set too.
    if (options.help) {
        std::fputs(stagesim::helpText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        brelvon::printVersion("stage-sim");
        return 0;
    }
    // The options are given away here; don't read them afterwards.
    stagesim::PtyHost host(std::move(options));
    return host.run();
}
