// SPDX-License-Identifier: MIT
// Prints the library's pacing, latency and processor figures against stage-sim, each beside its
// target. Every figure comes from one run of this program on the machine at hand.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dll/Stage.h"
#include "platform/desktop/EventPump.h"
#include "tests/integration/Ser2NetProcess.h"
#include "tests/support/SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
// Session maps, names (as COM1) and opens the port through this one number, so the mapping and the
// Connect call stay in step.
constexpr int kPort = 1;

// The clock adds up user and system time of all threads of this process, so work on a helper
// thread is charged too, while child processes are not counted.
double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The share can pass 100 % when several threads run at once: 3 s of processor time in 2 s of wall
// time is 150 %. A wall time of zero gives 0 instead of a division by zero.
struct CpuShare {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double percent() const { return wallSeconds > 0 ? 100.0 * cpuSeconds / wallSeconds : 0; }
};

// Runs work on the calling thread and returns once it is done. The wall clock is read first and
// last, so the processor interval lies inside the wall interval.
CpuShare measureCpu(const std::function<void()>& work)
{
    const auto wall0 = Clock::now();
    const double cpu0 = processCpuSeconds();
    work();
    CpuShare share;
    share.cpuSeconds = processCpuSeconds() - cpu0;
    share.wallSeconds = msBetween(wall0, Clock::now()) / 1000.0;
    return share;
}

// Nearest-rank percentile, with no interpolation: the result is one of the samples. It sorts its
// own copy, so the caller's order is kept, and an empty set gives 0.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t index = static_cast<std::size_t>(fraction * static_cast<double>(values.size()));
    // A product that comes out whole names a rank counted from 1, so it steps back to an index:
    // 0.5 of 4 values gives 2, then index 1. With 15 values 7.5 is cut to index 7, already the
    // middle one, and 1.0 gives 15, then index 14, the largest.
    if (index > 0 && static_cast<double>(index) == fraction * static_cast<double>(values.size()))
        --index;
    return values[std::min(index, values.size() - 1)];
}

// How COM1 reaches the simulator: its pseudo-terminal, or ser2net on the loopback address.
enum class Route { Direct, Rfc2217, RawTcp };

// A simulator on COM1 and a connected Stage; disconnected again at the end of the scope.
struct Session {
    explicit Session(std::vector<std::string> args, Route route = Route::Direct)
        : sim(std::move(args))
    {
        if (route == Route::Direct) {
            sim.mapTo(kPort);
        } else {
            server = std::make_unique<Ser2NetProcess>(sim.devicePath());
            const std::string mapping =
                route == Route::Rfc2217 ? server->rfc2217Mapping() : server->rawMapping();
            // The mapping has to be in the environment before Connect below looks for the port.
            // The final 1 overwrites the value left by an earlier Session, so two served routes
            // can follow one another.
            setenv(("COM" + std::to_string(kPort)).c_str(), mapping.c_str(), 1);
        }
        // A nonzero result means failure. Throwing from the constructor skips ~Session, so
        // Disconnect is not called, but the members already built are still destroyed.
        if (stage.Connect(kPort)) throw std::runtime_error("Connect failed: " + stage.ErrorMsg);
    }
    ~Session() { stage.Disconnect(); }
    // The order of these three members matters: they are destroyed in reverse, so the stage goes
    // first, then ser2net, then the simulator whose device it serves.
    SimProcess sim;
    std::unique_ptr<Ser2NetProcess> server;
    Stage stage;
};

// StopMove latency: call time to the first stop line received by the simulator, both on
// CLOCK_MONOTONIC (the trace records its origin on that clock).
std::vector<double> stopLatencies(Route route)
{
    std::vector<double> latencies;
    Session session({}, route);
    for (int trial = 0; trial < 15; ++trial) {
        Clock::time_point called;
        // Spread the calls over the phases of the 100 ms polling cycle.
        QTimer::singleShot(250 + trial * 17, [&] {
            called = Clock::now();
            session.stage.StopMove();
        });
        // Remembers where this trial's lines begin, so that the stop lines of earlier trials are
        // not taken for this one's.
        const std::size_t before = session.sim.trace().size();
        // The timer armed above fires from the event loop that runs inside this waiting call,
        // which is why it is set first. The distance outlasts the latest timer: 40000 at 5000/s
        // would take 8 s, and the last call comes after 250 + 14 * 17 = 488 ms. Alternating signs
        // keep the stage near its starting place.
        session.stage.MoveDist(trial % 2 == 0 ? 40000 : -40000, 0);
        const auto trace = session.sim.trace();
        for (std::size_t i = before; i < trace.size(); ++i) {
            if (trace[i].direction == '<' && trace[i].text == "6,0,.\r") {
                const auto seen = session.sim.steadyTime(trace[i].ms);
                // A stop line older than the call does not belong to it and is dropped. Such a
                // trial adds no sample, so the number of latencies can be below the number of
                // trials.
                if (seen >= called) latencies.push_back(msBetween(called, seen));
                break;
            }
        }
    }
    return latencies;
}

void printFigure(const char* what, double value, const char* unit, const std::string& target)
{
    std::printf("  %-58s %9.3f %-3s (target %s)\n", what, value, unit, target.c_str());
}

}  // namespace

// Takes the figures one after another, with a new Session for each setup so that no trace or
// connection carries over. An exception ends the run with status 1, except in the ser2net part,
// where a route that fails is reported and passed over.
int main()
{
    try {
        // Qt timers and event processing need an application object, so it comes before the first
        // pump and the first Stage.
        desktop::EventPump::ensureApplication();
        std::printf("stage-bench: the library on the real form against stage-sim\n\n");

        // --- processor share while waiting ---
        const CpuShare spinning = measureCpu([] {
            const auto end = Clock::now() + std::chrono::seconds(3);
            while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents);
        });
        CpuShare replyWait;
        {
            // The silent simulator leaves RefreshPos waiting for a reply, so the measured time is
            // almost all waiting. Its length is printed beside the share.
            Session session({"--silent"});
            replyWait = measureCpu([&] { session.stage.RefreshPos(); });
        }
        CpuShare moveWait;
        std::vector<double> statusIntervals;
        {
            Session session({});
            // Taken after the Session has connected, so that status queries sent while connecting
            // can be told from those of the move.
            const auto moveStart = Clock::now();
            moveWait = measureCpu([&] { session.stage.MoveDist(25000, 0); });  // 5 s at 5000/s
            // A negative value means no query has been seen yet. Queries at 1000, 1100 and 1201 ms
            // give the two intervals 100 and 101.
            double previous = -1;
            for (const TraceLine& line : session.sim.trace()) {
                if (line.direction != '<' || line.text != "6,1,.\r") continue;
                // Trace times count from the simulator's own origin, so they are converted before
                // being compared with moveStart. The intervals are differences of two trace times
                // and need no conversion.
                if (session.sim.steadyTime(line.ms) < moveStart) continue;
                if (previous >= 0) statusIntervals.push_back(line.ms - previous);
                previous = line.ms;
            }
        }
        std::printf("Processor time over wall time (one core = 100 %%)\n");
        printFigure("pumping reference: processEvents in a loop for 3 s", spinning.percent(), "%",
                    "none, the reference");
        printFigure("reply wait: RefreshPos on a silent controller", replyWait.percent(), "%",
                    "<= 1 %");
        std::printf("  %-58s %9.1f s\n", "  its length", replyWait.wallSeconds);
        printFigure("waited move: MoveDist of 5 s", moveWait.percent(), "%", "<= 1 %");
        std::printf("  %-58s %9.1f s\n", "  its length", moveWait.wallSeconds);
        // A share of zero would make the ratios infinite, so both lines are left out then.
        // Otherwise a reference of 100 % over a wait of 0.5 % prints as 200 x.
        if (replyWait.percent() > 0 && moveWait.percent() > 0) {
            printFigure("reference / reply wait", spinning.percent() / replyWait.percent(), "x",
                        ">= 100 x");
            printFigure("reference / waited move", spinning.percent() / moveWait.percent(), "x",
                        ">= 100 x");
        }

        std::printf("\nStatus query intervals at the simulator during the move (%zu intervals)\n",
                    statusIntervals.size());
        printFigure("median", percentile(statusIntervals, 0.5), "ms", "<= 102 ms");
        printFigure("99th percentile", percentile(statusIntervals, 0.99), "ms", "<= 110 ms");

        const std::vector<double> direct = stopLatencies(Route::Direct);
        std::printf("\nStopMove call to the first stop line at the simulator (%zu calls)\n",
                    direct.size());
        printFigure("median", percentile(direct, 0.5), "ms", "<= 2 ms");
        printFigure("largest", percentile(direct, 1.0), "ms", "none");

        // The same through ser2net on the loopback address, against the direct figure above.
        for (const auto& [route, name] :
             {std::pair{Route::Rfc2217, "rfc2217://"}, std::pair{Route::RawTcp, "tcp://"}}) {
            std::vector<double> served;
            // A failure here, such as a server that does not start, costs this route alone; the
            // other route and the heartbeat are still measured.
            try {
                served = stopLatencies(route);
            } catch (const std::exception& e) {
                std::printf("\nStopMove through ser2net as %s: not measured (%s)\n", name,
                            e.what());
                continue;
            }
            std::printf("\nStopMove call to the first stop line, through ser2net as %s on "
                        "127.0.0.1 (%zu calls)\n",
                        name, served.size());
            printFigure("median", percentile(served, 0.5), "ms", "none");
            printFigure("largest", percentile(served, 1.0), "ms", "none");
            if (percentile(direct, 0.5) > 0) {
                printFigure("median through ser2net / median direct",
                            percentile(served, 0.5) / percentile(direct, 0.5), "x", "none");
            }
        }

        // --- the host's own timers during a waited move ---
        double largestGap = 0;
        // The first beat has no predecessor and just sets last, so n beats give n - 1 gaps.
        std::size_t beats = 0;
        {
            Session session({});
            QTimer heartbeat;
            heartbeat.setInterval(10);
            Clock::time_point last;
            // The lambda runs on this thread, from the event loop inside MoveDist, so the captured
            // variables need no lock. A library wait that held up the loop would show as a long
            // gap.
            QObject::connect(&heartbeat, &QTimer::timeout, [&] {
                const auto now = Clock::now();
                if (beats > 0) largestGap = std::max(largestGap, msBetween(last, now));
                last = now;
                ++beats;
            });
            heartbeat.start();
            session.stage.MoveDist(25000, 0);
            // Stopped before the Session ends, so that beats during Disconnect do not enter the
            // figure.
            heartbeat.stop();
        }
        std::printf("\nA 10 ms heartbeat timer of the host during a waited 5 s move (%zu beats)\n",
                    beats);
        printFigure("largest gap between beats", largestGap, "ms", "<= 20 ms");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stage-bench: %s\n", e.what());
        return 1;
    }
}
