# SPDX-License-Identifier: MIT
"""Moves against stage-sim: stopping from a second thread and by Ctrl-C, keyword arguments,
and checked mode."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import brelvon

STOP = "6,0,."
MOVE_DIST = "6,5,"
STOPPED = "MoveDist - Stage movement has been interrupted via StopMove function!"


def test_stop_move_from_a_second_thread_ends_a_waited_move(start_sim, stage):
    sim = start_sim()
    assert stage.Connect(1) is False
    results = []

    def stopper():
        if sim.wait_for(MOVE_DIST):
            results.append(stage.StopMove())  # carried over to the thread that waits

    worker = threading.Thread(target=stopper)
    worker.start()
    begun = time.monotonic()
    failed = stage.MoveDist(40000, 0)  # 8 s at the default speed, unless stopped
    took = time.monotonic() - begun
    worker.join(10)
    assert results == [False]
    # A stop that lands inside the move's status wait may end it as finished: the status that
    # follows reads "at rest". That is the class's own rule; what must hold is the early end.
    assert (failed, stage.ErrorMsg) in ((True, STOPPED + " "), (False, " ")), stage.ErrorMsg
    assert took < 5
    assert STOP in sim.received()
    assert 0 < stage.Xpos < 40000


def test_keyword_arguments_fill_their_parameters_and_optionals_take_defaults(start_sim, stage):
    start_sim("--travel", "-5000,5000")
    assert stage.Connect(CommPort=1) is False
    assert stage.SetCurPosAs(newYvalue=-300, newXvalue=1250) is False
    assert stage.RefreshPos() is False
    assert (stage.Xpos, stage.Ypos) == (1250.0, -300.0)
    assert stage.MoveDist(50, Ydistance=-50) is False  # waits by default
    assert (stage.Xpos, stage.Ypos, stage.ErrorMsg) == (1300.0, -350.0, " ")
    assert stage.MoveDist(100, 0, WaitForMoveToBeFinished=False) is False
    assert stage.ErrorMsg == ""


def test_raise_on_failure_carries_the_exact_error_msg_of_a_time_out(start_sim):
    start_sim("--silent-after", "1")
    with brelvon.Stage(raise_on_failure=True) as stage:
        stage.Connect(1)
        stage.RefreshPos()  # answered
        with pytest.raises(brelvon.StageError) as caught:
            stage.RefreshPos()
    expected = ("WaitForDataToBeReceived - Time out, failed to receive data in time!"
                " RefreshPos - Time out, failed to get postion data in time!")
    assert caught.value.ErrorMsg == expected
    assert caught.value.member == "RefreshPos"


def test_checked_raises_only_inside_its_block(stage):
    assert stage.Disconnect() is True  # not connected: fails, returns True
    with stage.checked():
        with pytest.raises(brelvon.StageError) as caught:
            stage.Disconnect()
    assert caught.value.ErrorMsg.startswith("Disconnect - ")
    assert stage.Disconnect() is True


SCRIPT = textwrap.dedent("""
    import sys, time, brelvon
    stage = brelvon.Stage()
    assert stage.Connect(1) is False
    begun = time.monotonic()
    try:
        stage.MoveDist(40000, 0)
    except KeyboardInterrupt:
        print("interrupted", round(time.monotonic() - begun, 1), repr(stage.ErrorMsg), flush=True)
        stage.RefreshPos()
        print(stage.Xpos, flush=True)
    """)


def test_ctrl_c_during_a_waited_move_stops_the_stage_first(start_sim):
    sim = start_sim()
    child = subprocess.Popen([sys.executable, "-c", SCRIPT], stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ))
    try:
        assert sim.wait_for(MOVE_DIST)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=20)
    finally:
        child.kill()
    lines = out.splitlines()
    assert lines[0].startswith("interrupted ") and STOPPED in lines[0], out
    assert float(lines[0].split()[1]) < 5
    received = sim.received()
    assert STOP in received[received.index(next(r for r in received if r.startswith(MOVE_DIST))):]
    assert 0 < float(lines[1]) < 40000  # it stopped on the way


def test_the_example_script_runs_on_the_simulator(start_sim):
    start_sim("--start", "-49000,-49000")
    example = os.path.join(os.path.dirname(__file__), "..", "examples", "stage_demo.py")
    run = subprocess.run([sys.executable, example, "1"], capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[:2] == ["homed at 0.0, 0.0", "moved to 1000.0, 500.0"]
    assert lines[2:-1] in ([], [f"stopped: {STOPPED} "])
    x, y = (float(v) for v in lines[-1].removeprefix("stopped at ").split(", "))
    assert 1000 < x < 41000 and y == 500


def test_repr_says_the_port_and_whether_connected(start_sim, stage):
    start_sim(port=3)
    assert repr(stage) == "<brelvon.Stage BRELVON.Stage, not connected>"
    assert stage.Connect(4) is True  # no such port: still not connected
    assert repr(stage) == "<brelvon.Stage BRELVON.Stage, not connected>"
    assert stage.Connect(3) is False
    assert repr(stage) == "<brelvon.Stage BRELVON.Stage on COM3, connected>"
    assert stage.Disconnect() is False
    assert repr(stage) == "<brelvon.Stage BRELVON.Stage, not connected>"
