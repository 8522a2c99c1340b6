#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Drives the stage from Python: connect, home, move by a distance, read the position, and end
a long move by StopMove from a second thread.

On the simulator, from the repository after a build:

    build/bin/regsvr32 build/bin/BRELVON.dll
    build/bin/stage-sim --ignore-stdin --link /tmp/stage &
    COM1=/tmp/stage PYTHONPATH=build/python /usr/bin/python3 python/examples/stage_demo.py

or from a virtual environment that pip installed the package into ("pip install ./python"),
with the runtime from libautomation1 or named by BRELVON_AUTOMATION_LIBRARY=build/bin.
The port number may be given as the first argument (default 1)."""

import sys
import threading

import brelvon

port = int(sys.argv[1]) if len(sys.argv) > 1 else 1

# raise_on_failure: a method that fails raises brelvon.StageError with the stage's ErrorMsg,
# instead of returning True. Leaving the block disconnects.
with brelvon.Stage(raise_on_failure=True) as stage:
    stage.Connect(port)
    stage.Xspeed = stage.Yspeed = 20000
    stage.MoveHome()  # to the home switches, which become 0, 0
    print(f"homed at {stage.Xpos}, {stage.Ypos}")

    stage.MoveDist(1000, 500)
    print(f"moved to {stage.Xpos}, {stage.Ypos}")

    # This thread waits inside the move and keeps pumping, so the StopMove that the timer's
    # thread calls is carried over to it and ends the move.
    stopper = threading.Timer(0.3, stage.StopMove)
    stopper.start()
    try:
        stage.MoveDist(40000, 0)
    except brelvon.StageError as error:
        print(f"stopped: {error.ErrorMsg}")
    # A stop that lands while the move waits for a status reply can end it without the
    # failure: the next status already reads "at rest". The position tells either way.
    stopper.join()
    stage.RefreshPos()
    print(f"stopped at {stage.Xpos}, {stage.Ypos}")
