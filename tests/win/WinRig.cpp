// SPDX-License-Identifier: MIT
#include "tests/win/WinRig.h"

#include "tests/support/TraceText.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace {

// Ties each rig to the session's one simulator through its trace file, and runs delayed calls from
// thread timers. useSession has to store the options and path before a rig is made, since the
// constructor compares its options with them and counts the lines already received. received reads
// the whole trace again and drops that many. later files a call under its timer's id, and fire
// takes it out and runs it.
std::vector<std::string>& sessionArgs()
{
    static std::vector<std::string> args;
    return args;
}
std::string& sessionTrace()
{
    static std::string path;
    return path;
}

std::string joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
    return "\"" + text + "\"";
}

// Every complete "<ms> < text" line of the trace, unescaped.
std::vector<std::string> receivedLines()
{
    std::ifstream file(sessionTrace(), std::ios::binary);
    if (!file) throw std::runtime_error("WinRig: cannot read the trace " + sessionTrace());
    const std::string content((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::size_t begin = 0;
    // Only complete lines: the simulator may be half-way through writing the last one.
    for (auto end = content.find('\n'); end != std::string::npos;
         begin = end + 1, end = content.find('\n', begin)) {
        const std::string line = content.substr(begin, end - begin);
        const auto space = line.find(' ');
        // In "12 < abc" the first space is at 2, " < " matches there and the text starts at 5.
        if (space == std::string::npos || line.compare(space, 3, " < ") != 0) continue;
        lines.push_back(simtest::unescapeTrace(line.substr(space + 3)));
    }
    return lines;
}

}  // namespace

void WinRig::useSession(std::vector<std::string> simArgs, std::string tracePath)
{
    sessionArgs() = std::move(simArgs);
    sessionTrace() = std::move(tracePath);
}

WinRig::WinRig(const std::vector<std::string>& simArgs, int /*port: the session's COM1*/)
{
    if (simArgs != sessionArgs())
        throw std::invalid_argument("the test needs stage-sim " + joined(simArgs) +
                                    ", the session's runs with " + joined(sessionArgs()));
    before_ = receivedLines().size();
}

void WinRig::later(int ms, std::function<void()> call)
{
    // Without a window, SetTimer picks the id itself, so its return value is the key. The timer
    // fires only when this thread dispatches messages, hence not before the call is stored.
    const UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(ms), &WinRig::fire);
    calls()[id] = std::move(call);
}

std::vector<std::string> WinRig::received() const
{
    auto lines = receivedLines();
    // With 5 lines before and 8 now, the last 3 remain.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before_));
    return lines;
}

std::map<UINT_PTR, std::function<void()>>& WinRig::calls()
{
    static std::map<UINT_PTR, std::function<void()>> pending;
    return pending;
}

void CALLBACK WinRig::fire(HWND, UINT, UINT_PTR id, DWORD)
{
    // A timer repeats until killed; this makes it fire once.
    KillTimer(nullptr, id);
    auto found = calls().find(id);
    if (found == calls().end()) return;
    // Moved out and erased before it runs, so the call may itself use later or pump messages while
    // the map changes.
    auto call = std::move(found->second);
    calls().erase(found);
    call();
}
