# SPDX-License-Identifier: MIT
"""brelvon.Stage: the stage control class BRELVON.Stage for scripts."""

import contextlib
import threading

from . import _interrupt
from .automation import Object, _create_dispatch

PROGID = "BRELVON.Stage"


class StageError(Exception):
    """A Stage method returned True (it failed), in checked mode. member is the method's name,
    ErrorMsg the object's ErrorMsg right after the call, unchanged."""

    def __init__(self, member, error_msg):
        self.member = member
        self.ErrorMsg = error_msg
        super().__init__(f"{member} failed: {error_msg}")


class Stage(Object):
    """A BRELVON.Stage object, created through the registry, owned by the creating thread.

    Members keep their names and results: a method returns True when it failed, and the reason
    is then in ErrorMsg. With raise_on_failure=True, or inside "with stage.checked():", such a
    True result raises StageError carrying ErrorMsg instead.

    Used as a context manager ("with brelvon.Stage() as stage:") it disconnects on exit.

    A waited move (MoveHome, MoveDist, MoveToPos) runs on the owner thread, which pumps while
    it waits: StopMove called from any other thread meanwhile runs there and ends the move.
    Ctrl-C (SIGINT) during a method call on the main thread sends StopMove before the
    KeyboardInterrupt reaches the script."""

    def __new__(cls, raise_on_failure=False, progid=PROGID):
        self = cls._adopt(_create_dispatch(progid), progid)
        self._raise_on_failure = bool(raise_on_failure)
        self._local = threading.local()
        return self

    def __init__(self, raise_on_failure=False, progid=PROGID):
        pass  # made in __new__, where the class for the object's members is chosen

    def __repr__(self):
        return f"<brelvon.Stage {self._progid}>"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        Object._call(self, "Disconnect", (), {})  # its result: not connected is no news here

    @contextlib.contextmanager
    def checked(self):
        """Within the block, on this thread, a method that returns True raises StageError."""
        self._local.depth = getattr(self._local, "depth", 0) + 1
        try:
            yield self
        finally:
            self._local.depth -= 1

    def _call(self, member, args, kwargs):
        if member.lower() == "stopmove":
            result = super()._call(member, args, kwargs)
        else:
            with _interrupt.guard(lambda: Object._call(self, "StopMove", (), {})):
                result = super()._call(member, args, kwargs)
        if result is True and (self._raise_on_failure or getattr(self._local, "depth", 0)):
            raise StageError(member, self.ErrorMsg)
        return result
