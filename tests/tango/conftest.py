# SPDX-License-Identifier: MIT
"""Fixtures for brelvon-tango: stage-sim on a pseudo-terminal behind a fixed link, and the server
on 127.0.0.1 serving it as COM1, reached from PyTango without a database.

The build's folder comes from the environment CTest sets: BRELVON_BIN_DIR."""

import os
import re
import socket
import subprocess
import sys
import tempfile
import time

import pytest
import tango

BIN = os.environ.get("BRELVON_BIN_DIR") or sys.exit("BRELVON_BIN_DIR must name the build's bin")

# No test reads the user's registry, port map or an inherited COM<n>.
_scratch = tempfile.mkdtemp(prefix="brelvon-tango-test-")
os.environ["AUTOMATION_REGISTRY"] = os.path.join(_scratch, "registry")
os.environ["AUTOMATION_SYSTEM_REGISTRY"] = os.path.join(_scratch, "system-registry")
os.environ["XDG_CONFIG_HOME"] = os.path.join(_scratch, "config")
for name in [n for n in os.environ if n.startswith("COM") and n[3:].isdigit()]:
    del os.environ[name]
os.environ.pop("TANGO_HOST", None)


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=10.0, step=0.02):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class Sim:
    """A stage-sim child whose pty is reached through a fixed link, with its trace."""

    def __init__(self, folder, link, args=()):
        self.trace_path = os.path.join(folder, f"trace-{time.monotonic_ns()}")
        self.process = subprocess.Popen(
            [os.path.join(BIN, "stage-sim"), "--link", link, "--trace", self.trace_path, *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.device = self.process.stdout.readline().strip()
        if not self.device:
            raise RuntimeError(f"stage-sim {args} gave no device path")
        self.origin = None

    def trace(self):
        """(time on this process's monotonic clock, direction, text) for every trace line."""
        try:
            with open(self.trace_path, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        entries = []
        for line in lines:
            fields = line.split(" ", 2)
            if len(fields) != 3:
                continue
            if self.origin is None:
                start = re.search(r"monotonic=([0-9.]+)", line)
                if start:
                    self.origin = float(start.group(1)) / 1000.0  # milliseconds
            ms = float(fields[0])
            at = (self.origin or 0) + ms / 1000.0
            entries.append((at, fields[1], fields[2].replace("\\r", "")))
        return entries

    def received(self):
        return [text for _, d, text in self.trace() if d == "<"]

    def replies(self):
        return [(at, text) for at, d, text in self.trace() if d == ">"]

    def kill(self):
        self.process.kill()
        self.process.wait()

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Server:
    """brelvon-tango INSTANCE -nodb on 127.0.0.1, its devices as PyTango proxies."""

    def __init__(self, instance, env, args=None, port=None):
        self.port = port or free_port()
        self.instance = instance
        self.log_path = os.path.join(_scratch, f"server-{instance}-{self.port}.log")
        self.log = open(self.log_path, "w")
        command = [os.path.join(BIN, "brelvon-tango"), instance]
        command += args if args is not None else [
            "-nodb", "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"]
        self.process = subprocess.Popen(command, env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        if not wait_until(lambda: "Ready to accept request" in self.output()
                          or self.process.poll() is not None, 20):
            raise RuntimeError(f"brelvon-tango did not start:\n{self.output()}")
        if self.process.poll() is not None:
            raise RuntimeError(f"brelvon-tango ended at start:\n{self.output()}")

    def output(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def name(self, member):
        return f"tango://127.0.0.1:{self.port}/brelvon/{self.instance}/{member}#dbase=no"

    def proxy(self, member):
        return tango.DeviceProxy(self.name(member))

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


@pytest.fixture
def scratch(tmp_path):
    return str(tmp_path)


@pytest.fixture
def rig(tmp_path):
    """rig.start(*sim_args): a simulator and a server serving it as COM1; rig.sim, rig.server,
    rig.xy, rig.x, rig.y. rig.new_sim(*args) replaces the simulator behind the same link."""

    class Rig:
        def __init__(self):
            self.link = str(tmp_path / "stage")
            self.sims = []
            self.server = None

        def new_sim(self, *args):
            if os.path.lexists(self.link):
                os.unlink(self.link)
            self.sim = Sim(str(tmp_path), self.link, args)
            self.sims.append(self.sim)
            return self.sim

        def start(self, *sim_args, instance="test"):
            self.new_sim(*sim_args)
            env = dict(os.environ, COM1=self.link)
            self.server = Server(instance, env)
            self.xy = self.server.proxy("xy")
            self.x = self.server.proxy("x")
            self.y = self.server.proxy("y")
            assert wait_until(lambda: self.xy.state() == tango.DevState.ON), self.xy.status()
            return self

    r = Rig()
    yield r
    if r.server:
        r.server.close()
    for sim in r.sims:
        sim.close()


def wait_state(proxy, state, timeout=15.0):
    """Waits until the device reads this state; returns the last state read."""
    wait_until(lambda: proxy.state() == state, timeout)
    return proxy.state()


def last_position(sim):
    """(x, y) of the simulator's last position reply."""
    for _, text in reversed(sim.replies()):
        m = re.match(r"X: (\S+) PY (\S+) S", text)
        if m:
            return float(m.group(1)), float(m.group(2))
    return None
