// SPDX-License-Identifier: MIT
// Prints, measured in one run: a Position read through Tango (brelvon-tango, and a PyTango
// high-level server of the same snapshot) against the same read through the C++ client
// in-process, median and 99th percentile of 1000 reads, as ratios; Stop from a Tango client to
// the first stop line at the simulator; the controller's position reply to a subscriber's
// change event; and a second client's reads during a 5 s move. The Tango half runs as a Python
// child (/usr/bin/python3 with PyTango) against stage-sim and the build's brelvon-tango.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/automation/Client.h"
#include "tests/support/ChildProcess.h"

namespace {

// Also passed to the Python script, so the C++ and the two Tango read figures rest on the same
// number of samples.
constexpr int kReads = 1000;

// Both values keep the unit of the samples, nanoseconds throughout; main converts them when
// printing.
struct Figures {
    double median = 0;
    double p99 = 0;
};

// Needs at least one sample, since an empty set would index past the end; tangoFigures makes sure
// of that for the Python half. With 1000 samples it takes indexes 500 and 990. With 100 or fewer
// the second index is the last one, so p99 is then the largest sample: 10 stops give 990 / 100 =
// 9.
Figures figuresOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Nanoseconds of each of kReads reads of Xpos through the automation client.
Figures cppReads()
{
    // Creating the object by name relies on the registration main has done, so this must not run
    // before it. Nothing connects the stage, so the reads need no simulator and the position is
    // expected to be 0.
    automation::Object stage = automation::Object::create("BRELVON.Stage");
    std::vector<double> samples;
    // Summing the values gives each read a visible use, so the compiler cannot drop it, and a sum
    // other than zero shows that the object was not in its expected idle state.
    double sink = 0;
    // Reads are timed one by one because a percentile needs single samples. Each sample therefore
    // also holds the small cost of reading the clock.
    for (int i = 0; i < kReads; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        sink += stage.get("Xpos").toDouble();
        samples.push_back(
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin)
                .count());
    }
    if (sink != 0) std::printf("(unexpected position %g)\n", sink);
    return figuresOf(samples);
}

// Takes the program folder and the read count as arguments. It drops inherited COM variables and
// gives brelvon-tango a COM1 that points at its own simulator. Each result is printed as one line,
// a key followed by numbers: nanoseconds, except for polls, which holds two counts. The Tango
// servers listen on free loopback ports and run without a Tango database. The finally block ends
// the children in reverse order, so the simulator, started first, goes last. Renaming a key here
// means changing the list in tangoFigures and the lookups in main.
const char* const kTangoScript = R"PY(
import os, re, socket, statistics, subprocess, sys, tempfile, textwrap, threading, time
import tango

bin_dir, reads = sys.argv[1], int(sys.argv[2])
folder = tempfile.mkdtemp(prefix="tango-bench-")
for name in [n for n in os.environ if n.startswith("COM") and n[3:].isdigit()]:
    del os.environ[name]

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def wait_until(predicate, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end and not predicate():
        time.sleep(0.01)
    return predicate()

link, trace_path = os.path.join(folder, "stage"), os.path.join(folder, "trace")
sim = subprocess.Popen([os.path.join(bin_dir, "stage-sim"), "--link", link, "--trace", trace_path],
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
sim.stdout.readline()

def trace():
    origin, entries = 0.0, []
    for line in open(trace_path, errors="replace").read().splitlines():
        f = line.split(" ", 2)
        if len(f) != 3:
            continue
        m = re.search(r"monotonic=([0-9.]+)", line)
        if m:
            origin = float(m.group(1)) / 1000
        entries.append((origin + float(f[0]) / 1000, f[1], f[2].replace("\\r", "")))
    return entries

children = [sim]
def start(command, env=None, ready="Ready to accept request"):
    log = os.path.join(folder, f"log-{len(children)}")
    p = subprocess.Popen(command, env=env, stdout=open(log, "w"), stderr=subprocess.STDOUT)
    children.append(p)
    if not wait_until(lambda: ready in open(log).read()):
        raise RuntimeError(open(log).read())
    return p

try:
    port = free_port()
    start([os.path.join(bin_dir, "brelvon-tango"), "bench", "-nodb", "-ORBendPoint",
           f"giop:tcp:127.0.0.1:{port}"], env=dict(os.environ, COM1=link))
    name = lambda member: f"tango://127.0.0.1:{port}/brelvon/bench/{member}#dbase=no"
    x, xy = tango.DeviceProxy(name("x")), tango.DeviceProxy(name("xy"))
    wait_until(lambda: xy.state() == tango.DevState.ON)

    def timed_reads(proxy):
        proxy.read_attribute("Position")
        out = []
        for _ in range(reads):
            t = time.perf_counter_ns()
            proxy.read_attribute("Position")
            out.append(time.perf_counter_ns() - t)
        return out

    result = {"tango": timed_reads(x)}

    # What a user would write instead: a PyTango high-level server of a snapshot kept under a lock.
    server_py = os.path.join(folder, "snapshot_server.py")
    open(server_py, "w").write(textwrap.dedent("""
        import threading
        from tango.server import Device, attribute, run
        lock, snapshot = threading.Lock(), {"x": 0.0}
        class SnapshotAxis(Device):
            @attribute(dtype=float)
            def Position(self):
                with lock:
                    return snapshot["x"]
        run((SnapshotAxis,))
    """))
    py_port = free_port()
    start([sys.executable, server_py, "bench", "-nodb", "-ORBendPoint",
           f"giop:tcp:127.0.0.1:{py_port}", "-dlist", "bench/snapshot/x"])
    result["pytango"] = timed_reads(
        tango.DeviceProxy(f"tango://127.0.0.1:{py_port}/bench/snapshot/x#dbase=no"))

    # Stop from a Tango client to the first stop line at the simulator.
    stops = []
    for i in range(10):
        xy.MoveTo([40000 if i % 2 == 0 else -40000, 0])
        wait_until(lambda: abs(x.Position) > 0 and xy.state() == tango.DevState.MOVING)
        time.sleep(0.15)
        asked = time.monotonic()
        xy.Stop()
        wait_until(lambda: any(d == "<" and t == "6,0,." and at >= asked for at, d, t in trace()))
        first = min(at for at, d, t in trace() if d == "<" and t == "6,0,." and at >= asked)
        stops.append((first - asked) * 1e9)
        wait_until(lambda: xy.state() == tango.DevState.ON)
    result["stop"] = stops

    # A 5 s move: a subscriber's events against the replies they carry, a second client's reads.
    xy.MoveTo([0, 0])
    wait_until(lambda: xy.state() == tango.DevState.ON)
    events = []
    x.subscribe_event("Position", tango.EventType.CHANGE_EVENT,
                      lambda e: events.append((time.monotonic(), e.attr_value.value))
                      if not e.err and e.attr_value is not None else None)
    time.sleep(0.3)
    reader = tango.DeviceProxy(name("x"))
    begin = time.monotonic()
    xy.MoveTo([25000, 0])
    during = []
    while time.monotonic() - begin < 6 and (len(during) < 5 or reader.state() == tango.DevState.MOVING):
        t = time.perf_counter_ns()
        reader.read_attribute("Position")
        reader.state()
        during.append(time.perf_counter_ns() - t)
        time.sleep(0.005)
    wait_until(lambda: xy.state() == tango.DevState.ON)
    time.sleep(0.3)
    replies = {}
    for at, d, t in trace():
        m = re.match(r"X: (\S+) PY", t)
        if d == ">" and m and at >= begin:
            replies.setdefault(float(m.group(1)), at)
    result["event"] = [(at - replies[v]) * 1e9 for at, v in events if at >= begin and v in replies
                       and 0 < v < 25000]
    result["during"] = during
    polled = [v for v in replies if 0 < v < 25000]
    result["polls"] = [len(polled), len({v for _, v in events if v in polled})]
    for key, values in result.items():
        print(key, " ".join(f"{v:.0f}" for v in values))
finally:
    for p in reversed(children):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
)PY";

// Runs the script to its end and parses its output into one list per key. It either returns a map
// in which the six expected keys all have values or throws.
std::map<std::string, std::vector<double>> tangoFigures()
{
    ChildOptions options;
    // Keeps Python from leaving compiled bytecode files behind.
    options.environment.emplace("PYTHONDONTWRITEBYTECODE", "1");
    const ChildResult run =
        runChild({"/usr/bin/python3", "-c", kTangoScript, BRELVON_BIN_DIR, std::to_string(kReads)},
                 options, {}, 300000);
    // The child's error output is carried in the exception, so a Python traceback reaches the user
    // through main.
    if (run.exitCode != 0) {
        std::string failure = "the Tango half failed:\n";
        failure += run.err;
        throw std::runtime_error(failure);
    }
    std::map<std::string, std::vector<double>> figures;
    std::istringstream lines(run.out);
    std::string line;
    // A line such as "stop 812000 790500" becomes the key stop with two values. Reading stops at
    // the first field that is not a number, and a key without numbers gets no entry here.
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        double value = 0;
        while (fields >> value) figures[key].push_back(value);
    }
    // Looking up a missing key with [] creates an empty list, so a missing key and a key without
    // values are caught alike. main relies on this check when it takes medians, dereferences
    // max_element and reads the first polls value.
    for (const char* key : {"tango", "pytango", "stop", "event", "during", "polls"})
        if (figures[key].empty()) {
            std::string missing = "no figures for ";
            missing += key;
            throw std::runtime_error(missing);
        }
    return figures;
}

// Used for the read figures, which are printed in microseconds; the later ones are divided by 1e6
// to give milliseconds.
double us(double ns) { return ns / 1000.0; }

}  // namespace

// The order is fixed by what each step needs: the private registry, then the registration in it,
// then the C++ reads that create the object, then the Tango half, and the printing once all
// figures are there. A failure on the way prints its message to stderr and returns 1, without a
// partial table.
int main()
{
    try {
        // A registry of this run's own, with the build's BRELVON.dll in it.
        std::string folder = (std::filesystem::temp_directory_path() / "tango-bench-XXXXXX");
        // mkdtemp replaces the X characters in the string's own buffer, so folder holds the real
        // name from here on.
        if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("no temporary folder");
        // Set before regsvr32 runs and before the object is created, because the registration and
        // the lookup have to use the same registry.
        setenv("AUTOMATION_REGISTRY", folder.c_str(), 1);
        const ChildResult registered =
            runChild({binPath("regsvr32"), "/s", binPath("BRELVON.dll")});
        if (registered.exitCode != 0)
            throw std::runtime_error("regsvr32 failed: " + registered.err);

        const Figures cpp = cppReads();
        auto tango = tangoFigures();
        const Figures server = figuresOf(tango["tango"]);
        const Figures python = figuresOf(tango["pytango"]);
        // Each sample runs from just before the Stop call to the first stop line the simulator
        // received at or after that moment. The script adds the trace's monotonic origin to the
        // line's time, so both ends are on one clock.
        const Figures stop = figuresOf(tango["stop"]);
        // The script pairs an event with the first reply that carried the same position during the
        // move. Positions 0 and 25000 are left out, since the stage rests there and a repeated
        // value could be paired with the wrong reply.
        const Figures event = figuresOf(tango["event"]);
        // One sample covers two calls, a Position read and a State query, with a pause of 5 ms
        // between samples that is not counted.
        const Figures during = figuresOf(tango["during"]);
        // Figures has no maximum, so the largest values are taken from the raw lists.
        const double stopMax = *std::max_element(tango["stop"].begin(), tango["stop"].end());
        const double eventMax = *std::max_element(tango["event"].begin(), tango["event"].end());
        const double duringMax = *std::max_element(tango["during"].begin(), tango["during"].end());

        std::printf("A Position read, %d reads (microseconds):        median      p99\n", kReads);
        std::printf("  C++ client in-process (Xpos)                %9.2f %9.2f\n", us(cpp.median),
                    us(cpp.p99));
        std::printf("  brelvon-tango, from PyTango                 %9.1f %9.1f\n",
                    us(server.median), us(server.p99));
        std::printf("  PyTango high-level server of a snapshot     %9.1f %9.1f\n",
                    us(python.median), us(python.p99));
        // Each column divides like by like, median by median and p99 by p99; it is not a
        // percentile of single ratios. Medians of 100 and 0.5 microseconds print as 200.
        std::printf("  brelvon-tango / C++ client                  %9.0f %9.0f\n",
                    server.median / cpp.median, server.p99 / cpp.p99);
        std::printf("  brelvon-tango / PyTango server              %9.2f %9.2f\n",
                    server.median / python.median, server.p99 / python.p99);
        std::printf("Stop from a Tango client to the first stop line at the simulator, %zu stops:\n"
                    "  median %.2f ms, largest %.2f ms\n",
                    tango["stop"].size(), stop.median / 1e6, stopMax / 1e6);
        std::printf("Position reply at the simulator to a subscriber's change event, %zu events:\n"
                    "  median %.1f ms, largest %.1f ms\n",
                    tango["event"].size(), event.median / 1e6, eventMax / 1e6);
        // The first value counts the distinct positions between the two ends found in the
        // simulator's replies, the second how many of those also arrived as events. With 48 and
        // 47, one position was never delivered to the subscriber. Both were parsed as double,
        // hence the cast for %zu.
        std::printf("During a 5 s move: %zu polls, %.0f of their positions came as events\n",
                    static_cast<std::size_t>(tango["polls"][0]), tango["polls"][1]);
        std::printf("A second client's Position read + State during it, %zu pairs:\n"
                    "  median %.2f ms, p99 %.2f ms, worst %.2f ms\n",
                    tango["during"].size(), during.median / 1e6, during.p99 / 1e6, duringMax / 1e6);
        // Done last, since the registration in this folder is what the object was created from.
        std::filesystem::remove_all(folder);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tango-bench: %s\n", e.what());
        return 1;
    }
}
