# SPDX-License-Identifier: MIT
"""Fixtures for the brelvon tests: a temporary registry with BRELVON.dll registered in it, and
stage-sim on a pseudo-terminal mapped to a COM<n> of the test's own.

The build's folders come from the environment CTest sets: BRELVON_BIN_DIR (the deliverables)
and PYTHONPATH (<build>/python, the package as the build copies it)."""

import os
import subprocess
import sys
import tempfile
import time

import pytest

BIN = os.environ.get("BRELVON_BIN_DIR") or sys.exit("BRELVON_BIN_DIR must name the build's bin")

# Before brelvon loads: no test reads the user's registry or an inherited port mapping.
REGISTRY = tempfile.mkdtemp(prefix="brelvon-py-registry-")
os.environ["AUTOMATION_REGISTRY"] = REGISTRY
os.environ["AUTOMATION_SYSTEM_REGISTRY"] = os.path.join(REGISTRY, "system")  # never made
for name in [n for n in os.environ if n.startswith("COM") and n[3:].isdigit()]:
    del os.environ[name]
subprocess.run([os.path.join(BIN, "regsvr32"), "/s", os.path.join(BIN, "BRELVON.dll")],
               check=True, timeout=30)

import brelvon  # noqa: E402  (after the registry is set)


class Sim:
    """A stage-sim child with its trace file."""

    def __init__(self, folder, args):
        self.trace_path = os.path.join(folder, "trace")
        self.process = subprocess.Popen(
            [os.path.join(BIN, "stage-sim"), "--trace", self.trace_path, *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.device = self.process.stdout.readline().strip()
        if not self.device:
            raise RuntimeError(f"stage-sim {args} gave no device path")

    def received(self):
        """The command lines the simulator received so far."""
        try:
            with open(self.trace_path, encoding="utf-8", errors="replace") as trace:
                lines = trace.read().splitlines()
        except FileNotFoundError:
            return []
        # "1234.567 < 6,2,.\r": time, direction, the line with its CR written as an escape
        fields = [line.split(" ", 2) for line in lines]
        return [f[2].removesuffix("\\r") for f in fields if len(f) == 3 and f[1] == "<"]

    def wait_for(self, prefix, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if any(line.startswith(prefix) for line in self.received()):
                return True
            time.sleep(0.01)
        return False

    def close(self):
        self.process.stdin.close()  # the simulator ends when its standard input closes
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def start_sim(tmp_path):
    """start_sim(*args, port=1): a simulator with these options, mapped to COM<port>."""
    started = []

    def start(*args, port=1):
        sim = Sim(str(tmp_path), args)
        started.append(sim)
        os.environ[f"COM{port}"] = sim.device
        return sim

    yield start
    for sim in started:
        sim.close()


@pytest.fixture
def stage():
    """A fresh Stage, disconnected at the end (the thread's port is shared by all its objects)."""
    with brelvon.Stage() as s:
        yield s
