# SPDX-License-Identifier: MIT
"""The devices' attributes and commands against stage-sim: every read and write, the moves
MOVING then ON at the simulator's final position, the end switch, refused arguments."""

import pytest
import tango

from conftest import last_position, wait_state, wait_until

ON, MOVING, ALARM, FAULT = (tango.DevState.ON, tango.DevState.MOVING, tango.DevState.ALARM,
                            tango.DevState.FAULT)


def finished(rig, proxy, state=ON):
    """Waits for the move's end: MOVING first (set when the command returns), then state."""
    return wait_state(proxy, state)


def test_reads_and_writes_of_every_attribute(rig):
    rig.start("--start", "120,-30")
    assert list(rig.xy.Position) == [120, -30]
    assert rig.x.Position == 120 and rig.y.Position == -30
    assert rig.x.Velocity == 5000 and rig.y.Velocity == 5000
    assert list(rig.x.Limit_switches) == [False, False, False]
    assert rig.xy.status() == "The device is in ON state."

    rig.x.Velocity = 2500
    rig.y.Velocity = 1200.4  # whole units: rounded
    assert rig.x.Velocity == 2500 and rig.y.Velocity == 1200
    rig.x.Position = 620
    assert rig.x.state() == MOVING
    assert finished(rig, rig.x) == ON
    assert rig.x.Position == 620 and rig.y.Position == -30
    # The move went out with the speeds written before it.
    assert "6,6,620,-30,2500,1200,." in rig.sim.received()
    assert rig.x.read_attribute("Position").w_value == 620


@pytest.mark.parametrize("command, argument, expected, line", [
    ("MoveTo", [3000, -2000], (3000, -2000), "6,6,3000,-2000,5000,5000,."),
    ("MoveBy", [-500.5, 250], (-500.5, 250), "6,5,-500.5,250,5000,5000,."),
])
def test_xy_moves_end_on_at_the_simulators_position(rig, command, argument, expected, line):
    rig.start()
    rig.xy.command_inout(command, argument)
    assert rig.xy.state() == MOVING
    assert finished(rig, rig.xy) == ON, rig.xy.status()
    assert tuple(rig.xy.Position) == expected == last_position(rig.sim)
    assert line in rig.sim.received()
    assert rig.xy.status() == "The device is in ON state."


def test_home_and_define_position(rig):
    rig.start("--start", "400,300", "--speed-scale", "10")
    rig.xy.Home()
    assert rig.xy.state() == MOVING
    assert finished(rig, rig.xy) == ON, rig.xy.status()
    assert list(rig.xy.Position) == [0, 0]
    assert "6,3,0,0,." in rig.sim.received()
    # At home the switches read as home and lower; after Home that is no alarm.
    assert list(rig.x.Limit_switches) == [True, False, True]

    rig.y.DefinePosition(75.25)
    assert finished(rig, rig.y) == ON
    assert rig.y.Position == 75.25 and rig.x.Position == 0
    assert "6,3,0,75.25,." in rig.sim.received()


@pytest.mark.parametrize("command, argument, axis, switches, message", [
    ("MoveTo", [60000, 0], "x", [False, True, False],
     "MoveToPos - Stage hit end switch, requested position was outside the allowed area!"),
    ("MoveBy", [0, -60000], "y", [True, False, True],
     "MoveDist -Stage hit end switch, requested position was outside the allowed area!"),
])
def test_an_end_switch_gives_alarm_with_the_librarys_message(rig, command, argument, axis,
                                                             switches, message):
    rig.start("--speed-scale", "20")
    rig.xy.command_inout(command, argument)
    assert finished(rig, rig.xy, ALARM) == ALARM
    assert rig.xy.status() == message
    moved = getattr(rig, axis)
    other = rig.y if axis == "x" else rig.x
    assert moved.state() == ALARM and other.state() == ON
    assert list(moved.Limit_switches) == switches
    # The next move clears it.
    rig.xy.MoveTo([0, 0])
    assert finished(rig, rig.xy) == ON
    assert list(moved.Limit_switches) == [False, False, False]


def raw_string_argument(proxy, command):
    data = tango.DeviceData()
    data.insert(tango.DevString, "12abc")
    return proxy.command_inout_raw(command, data)


@pytest.mark.parametrize("call, description", [
    # A text for a number that reaches the server: Tango's own extraction refuses it.
    (lambda r: raw_string_argument(r.xy, "MoveTo"), "Incompatible command argument type"),
    (lambda r: raw_string_argument(r.x, "DefinePosition"), "Incompatible command argument type"),
    # PyTango refuses a text for a number before sending.
    (lambda r: r.x.DefinePosition("abc"), "Expecting a numeric type"),
    (lambda r: r.x.write_attribute("Position", "abc"), "Expecting a numeric type"),
    (lambda r: r.xy.MoveTo([1.0]), "MoveTo needs two values, x and y; got 1"),
    (lambda r: r.xy.MoveBy([1.0, 2.0, 3.0]), "MoveBy needs two values, x and y; got 3"),
    (lambda r: r.xy.MoveTo([float("nan"), 0.0]), "x must be a finite number"),
    (lambda r: r.x.write_attribute("Position", float("inf")), "is a NaN or INF value"),
    (lambda r: r.x.write_attribute("Velocity", 0), "Velocity must be a number from 1 to 32767"),
    (lambda r: r.y.write_attribute("Velocity", 40000), "Velocity must be a number from 1 to"),
])
def test_a_bad_argument_is_refused_and_nothing_reaches_the_wire(rig, call, description):
    rig.start()
    before = rig.sim.received()
    with pytest.raises((tango.DevFailed, TypeError)) as refused:
        call(rig)
    if isinstance(refused.value, tango.DevFailed):
        assert description in refused.value.args[0].desc
    else:
        assert description in str(refused.value)
    assert rig.sim.received() == before
    assert rig.xy.state() == ON


def test_a_move_while_fault_is_refused_by_tango(rig, tmp_path):
    rig.start()
    rig.sim.kill()
    # Whatever writes next finds the line gone: a stop is the one command FAULT still takes.
    rig.xy.MoveTo([100, 0])
    assert wait_state(rig.xy, FAULT) == FAULT
    assert rig.xy.status().startswith("MoveToPos - Device disconnected (COM1 = ")
    for call in (lambda: rig.xy.MoveTo([1.0, 2.0]), lambda: rig.xy.Home(),
                 lambda: rig.x.write_attribute("Position", 5.0),
                 lambda: rig.y.DefinePosition(1.0)):
        with pytest.raises(tango.DevFailed) as refused:
            call()
        assert "FAULT" in refused.value.args[0].desc
        assert refused.value.args[0].reason in ("API_CommandNotAllowed", "API_AttrNotAllowed")
    rig.xy.Stop()  # allowed, and harmless
    assert rig.xy.state() == FAULT
