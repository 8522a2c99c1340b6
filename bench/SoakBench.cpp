// SPDX-License-Identifier: MIT
// stage-soak: thousands of statements through one scripting host (autocall) against stage-sim,
// one at a time. Prints the host's resident memory and open descriptors at the start and the
// end, and the time per statement (median and largest): growth is the figure to watch.
//   stage-soak [STATEMENTS]    (default 3000)
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// A cycle of statements that each print one line: two go over the wire, the rest read the
// object's properties. The set position changes every cycle so that no reply repeats.
std::string statement(std::size_t i)
{
    const auto n = std::to_string(i % 1000);
    switch (i % 8) {
    case 0: return "RefreshPos";
    case 1: return "Xpos";
    case 2: return "Ypos";
    case 3: return "ErrorMsg";
    case 4: return "Xspeed";
    case 5: return "ReceivedStr";
    case 6: return "SetCurPosAs(" + n + ".5, -" + n + ")";
    default: return "Yspeed";
    }
}

bool onTheWire(std::size_t i) { return i % 8 == 0 || i % 8 == 6; }

void printTimes(const char* what, std::vector<double> ms)
{
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    std::printf("  time per statement, %-16s median %8.3f ms   largest %8.3f ms   (%zu)\n", what,
                ms[ms.size() / 2], ms.back(), ms.size());
}

struct Usage {
    long residentKiB = -1;
    int descriptors = -1;
};

Usage usageOf(pid_t pid)
{
    Usage u;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) u.residentKiB = std::atol(line.c_str() + 6);
    }
    if (DIR* fds = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        u.descriptors = 0;
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] != '.') ++u.descriptors;
        }
        ::closedir(fds);
    }
    return u;
}

std::size_t lineCount(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

int run(std::size_t statements)
{
    // A registry of its own, as the tests have: the user's stays untouched.
    std::string pattern = (std::filesystem::temp_directory_path() / "stage-soak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::string registry = pattern;
    ChildOptions options;
    options.environment["AUTOMATION_REGISTRY"] = registry;
    options.environment["AUTOMATION_SYSTEM_REGISTRY"] = registry + "/system";  // never made
    if (runChild({binPath("regsvr32"), "/s", binPath("BRELVON.dll")}, options).exitCode != 0)
        throw std::runtime_error("regsvr32 could not register BRELVON.dll");

    SimProcess sim({"--start", "10,20"});
    options.environment["COM1"] = sim.devicePath();
    options.environment["QT_QPA_PLATFORM"] = "offscreen";
    ChildProcess host({binPath("autocall"), "BRELVON.Stage"}, options);

    const auto answer = [&](const std::string& line, std::size_t expectedLines) {
        host.write(line + "\n");
        if (!host.readUntil([&] { return lineCount(host.output()) >= expectedLines; }, 10000))
            throw std::runtime_error("no answer to \"" + line + "\"; errors: " + host.errors());
    };
    answer("Connect(1)", 1);
    // Warm up: the first calls load and settle what the rest reuses.
    std::size_t lines = 1;
    for (std::size_t i = 0; i < 16; ++i) answer(statement(i), ++lines);
    const Usage start = usageOf(host.pid());

    std::vector<double> ms;
    ms.reserve(statements);
    const auto begin = Clock::now();
    for (std::size_t i = 0; i < statements; ++i) {
        const auto t0 = Clock::now();
        answer(statement(i), ++lines);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const Usage end = usageOf(host.pid());
    answer("Disconnect", ++lines);
    host.closeInput();
    const int exitCode = host.wait(20000);
    std::error_code ignored;
    std::filesystem::remove_all(registry, ignored);

    std::vector<double> wire;
    std::vector<double> reads;
    for (std::size_t i = 0; i < ms.size(); ++i) (onTheWire(i) ? wire : reads).push_back(ms[i]);
    std::printf("stage-soak: %zu statements through one autocall against stage-sim in %.1f s\n",
                statements, seconds);
    std::printf("  (a cycle of 8: RefreshPos and SetCurPosAs on the wire, six property reads)\n");
    std::printf("  resident memory  start %6ld KiB   end %6ld KiB   growth %+ld KiB\n",
                start.residentKiB, end.residentKiB, end.residentKiB - start.residentKiB);
    std::printf("  open descriptors start %6d       end %6d       growth %+d\n", start.descriptors,
                end.descriptors, end.descriptors - start.descriptors);
    printTimes("every statement", ms);
    printTimes("on the wire", wire);
    printTimes("property reads", reads);
    if (!host.errors().empty()) std::printf("  host errors:\n%s", host.errors().c_str());
    std::printf("  host exit status %d\n", exitCode);
    return exitCode == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const long count = argc > 1 ? std::atol(argv[1]) : 3000;
        if (count <= 0) {
            std::fprintf(stderr, "usage: stage-soak [STATEMENTS]\n");
            return 2;
        }
        return run(static_cast<std::size_t>(count));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stage-soak: %s\n", error.what());
        return 1;
    }
}
