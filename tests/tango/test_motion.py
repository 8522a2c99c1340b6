# SPDX-License-Identifier: MIT
"""brelvon-tango while the stage moves: other clients' reads and State answer from the snapshot,
change events flow to many subscribers, a Stop from a second client reaches the wire at once,
and a lost simulator gives FAULT, after which Init reconnects to a new one."""

import os
import re
import subprocess
import sys
import threading
import time

import tango

from conftest import last_position, wait_state, wait_until

ON, MOVING, FAULT = tango.DevState.ON, tango.DevState.MOVING, tango.DevState.FAULT
HERE = os.path.dirname(os.path.abspath(__file__))


def position_replies(sim, since):
    """The X values of the simulator's position replies after `since`."""
    return [float(m.group(1)) for at, text in sim.replies() if at >= since
            for m in [re.match(r"X: (\S+) PY", text)] if m]


def test_a_five_second_move_with_readers_and_twenty_subscribers(rig):
    rig.start()
    subscribers = [subprocess.Popen([sys.executable, os.path.join(HERE, "subscriber.py"),
                                     rig.server.name("x")],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                   for _ in range(20)]
    try:
        for s in subscribers:
            assert s.stdout.readline().strip() == "ready"
        events = []
        reader = rig.server.proxy("x")  # a second client
        rig.x.subscribe_event("Position", tango.EventType.CHANGE_EVENT,
                              lambda e: events.append((time.monotonic(), e.attr_value.value))
                              if not e.err and e.attr_value is not None else None)
        time.sleep(0.3)  # the subscription's first event
        start = time.monotonic()
        rig.xy.MoveTo([25000, 0])  # 5 s at 5000 units a second
        worst = 0.0
        reads = 0
        while time.monotonic() - start < 6 and (reads < 5 or reader.state() == MOVING):
            t0 = time.perf_counter()
            reader.read_attribute("Position")
            reader.state()
            worst = max(worst, time.perf_counter() - t0)
            reads += 1
            time.sleep(0.01)
        assert wait_state(rig.xy, ON) == ON
        end = time.monotonic()
        print(f"{reads} reads of Position and State during the move, the worst pair took "
              f"{worst * 1000:.1f} ms")
        assert reads >= 20
        assert last_position(rig.sim) == (25000, 0)
        # Every position the thread read during the move came as an event.
        polled = position_replies(rig.sim, start)
        moving = [v for v in polled if 0 < v < 25000]
        assert len(moving) > 30
        seen = {value for at, value in events if start <= at <= end + 1}
        assert set(moving) <= seen, sorted(set(moving) - seen)
        time.sleep(0.3)  # the last event on its way
        for s in subscribers:
            out, _ = s.communicate("", timeout=30)
            values = [float(v) for v in out.split()]
            assert set(moving) <= set(values)
            assert values[-1] == 25000
    finally:
        for s in subscribers:
            if s.poll() is None:
                s.kill()
                s.wait()


def test_stop_from_a_second_client_reaches_the_wire_at_once(rig):
    rig.start()
    other = rig.server.proxy("x")
    rig.xy.MoveTo([40000, 30000])
    assert wait_until(lambda: rig.xy.Position[0] > 2000)
    stops_before = rig.sim.received().count("6,0,.")
    asked = time.monotonic()
    other.Stop()
    returned = time.monotonic()
    assert wait_until(lambda: rig.sim.received().count("6,0,.") >= stops_before + 3, 5)
    first_stop = next(at for at, d, text in rig.sim.trace() if d == "<" and text == "6,0,."
                      and at >= asked - 0.001)
    print(f"Stop returned after {(returned - asked) * 1000:.1f} ms; the first stop line was "
          f"at the simulator {(first_stop - asked) * 1000:.1f} ms after it was asked for")
    assert wait_state(rig.xy, ON) == ON
    assert rig.xy.status() == ("MoveToPos - Stage movement has been interrupted via StopMove "
                               "function! ")
    x, y = rig.xy.Position
    assert 2000 < x < 40000 and (x, y) == last_position(rig.sim)
    # The axes follow, and the next move goes.
    assert rig.x.state() == ON and rig.y.state() == ON
    rig.xy.MoveBy([-100, 0])
    assert wait_state(rig.xy, ON) == ON
    assert rig.xy.Position[0] == x - 100


def test_stop_during_home_ends_it_with_the_librarys_message(rig):
    rig.start("--start", "30000,30000")
    rig.xy.Home()
    assert wait_until(lambda: rig.sim.received().count("6,1,.") >= 3)
    rig.y.Abort()
    assert wait_state(rig.xy, ON) == ON
    assert rig.xy.status().startswith(
        "MoveHome - Stage movement has been interrupted via StopMove function!")
    assert "6,0,." in rig.sim.received()


def test_a_killed_simulator_gives_fault_and_init_reconnects(rig):
    rig.start()
    rig.xy.MoveTo([40000, 0])
    assert wait_until(lambda: rig.xy.Position[0] > 1000)
    rig.sim.kill()
    assert wait_state(rig.xy, FAULT, 10) == FAULT
    assert rig.x.state() == FAULT and rig.y.state() == FAULT
    status = rig.xy.status()
    assert status.startswith("MoveToPos - ") and "Device disconnected (COM1 = " in status, status
    # Reads still answer, from the last snapshot.
    assert 1000 < rig.x.Position < 40000

    sim = rig.new_sim("--start", "7,8")
    rig.x.Init()
    assert wait_state(rig.xy, ON) == ON, rig.xy.status()
    assert list(rig.xy.Position) == [7, 8]
    rig.xy.MoveBy([10, 10])
    assert wait_state(rig.xy, ON) == ON
    assert list(rig.xy.Position) == [17, 18] and last_position(sim) == (17, 18)


def test_init_during_a_move_stops_the_stage_and_reconnects(rig):
    rig.start()
    rig.xy.MoveTo([40000, 0])
    assert wait_until(lambda: rig.xy.Position[0] > 1000)
    asked = time.monotonic()
    rig.xy.Init()
    # The old thread wrote the stops before it let go of the port; the new one reads where the
    # stage came to rest.
    stops = [at for at, d, text in rig.sim.trace() if d == "<" and text == "6,0,." and at >= asked]
    assert len(stops) >= 3
    assert wait_state(rig.xy, ON) == ON, rig.xy.status()
    x, _ = rig.xy.Position
    assert 1000 < x < 40000
    time.sleep(0.3)
    assert last_position(rig.sim)[0] == x
