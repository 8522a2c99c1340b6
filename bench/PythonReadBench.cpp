// SPDX-License-Identifier: MIT
// Prints the cost of one property read (Xpos of BRELVON.Stage) through the Python package
// against the same read through the C++ client, and their ratio, measured in one run. The
// Python half runs as a child of this program on the build's copy of the package.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/automation/Client.h"
#include "tests/support/ChildProcess.h"

namespace {

constexpr int kReads = 200000;
constexpr int kRounds = 5;

// The median of kRounds rounds of kReads reads, in nanoseconds a read.
double cppNanosecondsPerRead()
{
    automation::Object stage = automation::Object::create("BRELVON.Stage");
    std::vector<double> rounds;
    double sink = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kReads; ++i) sink += stage.get("Xpos").toDouble();
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - begin;
        rounds.push_back(took.count() / kReads);
    }
    if (sink != 0) std::printf("(unexpected position %g)\n", sink);
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

const char* const kPythonScript = R"(
import statistics, sys, time
import brelvon
stage = brelvon.Stage()
reads, rounds = int(sys.argv[1]), int(sys.argv[2])
times = []
for _ in range(rounds):
    begin = time.perf_counter_ns()
    for _ in range(reads):
        stage.Xpos
    times.append((time.perf_counter_ns() - begin) / reads)
print(statistics.median(times))
)";

double pythonNanosecondsPerRead()
{
    ChildOptions options;
    options.environment["PYTHONPATH"] = BRELVON_PYTHON_DIR;
    options.environment["PYTHONDONTWRITEBYTECODE"] = "1";
    const ChildResult run = runChild(
        {BRELVON_PYTHON, "-c", kPythonScript, std::to_string(kReads / 10), std::to_string(kRounds)},
        options, {}, 300000);
    if (run.exitCode != 0) throw std::runtime_error("the Python half failed:\n" + run.err);
    return std::stod(run.out);
}

}  // namespace

int main()
{
    try {
        // A registry of this run's own, with the build's BRELVON.dll in it.
        std::string folder = (std::filesystem::temp_directory_path() / "python-bench-XXXXXX");
        if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("no temporary folder");
        setenv("AUTOMATION_REGISTRY", folder.c_str(), 1);
        setenv("AUTOMATION_SYSTEM_REGISTRY", (folder + "/system").c_str(), 1);  // never made
        const ChildResult registered =
            runChild({binPath("regsvr32"), "/s", binPath("BRELVON.dll")});
        if (registered.exitCode != 0)
            throw std::runtime_error("regsvr32 failed: " + registered.err);

        const double cpp = cppNanosecondsPerRead();
        const double python = pythonNanosecondsPerRead();
        std::printf("One read of Xpos, median of %d rounds:\n", kRounds);
        std::printf("  C++ client (automation::Object::get): %9.0f ns\n", cpp);
        std::printf("  Python (brelvon.Stage attribute):     %9.0f ns\n", python);
        std::printf("  Python / C++:                         %9.1f\n", python / cpp);
        std::filesystem::remove_all(folder);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "python-bench: %s\n", e.what());
        return 1;
    }
}
