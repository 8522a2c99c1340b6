# SPDX-License-Identifier: MIT
"""brelvon.Stage: the stage control class BRELVON.Stage for scripts."""

import contextlib
import threading
from types import TracebackType
from typing import Any, Dict, Iterator, Optional, Self, Tuple, Type

from . import _interrupt
from ._stage_members import StageMembers
from .automation import AutomationError, Object, _create_dispatch

PROGID = "BRELVON.Stage"


class StageError(Exception):
    """A Stage method returned True (it failed), in checked mode. member is the method's name,
    ErrorMsg the object's ErrorMsg right after the call, unchanged."""

    def __init__(self, member: str, error_msg: str) -> None:
        self.member = member
        self.ErrorMsg = error_msg
        super().__init__(f"{member} failed: {error_msg}")


class Stage(StageMembers, Object):
    """A BRELVON.Stage object, created through the registry, owned by the creating thread.

    Members keep their names and results: a method returns True when it failed, and the reason
    is then in ErrorMsg. With raise_on_failure=True, or inside "with stage.checked():", such a
    True result raises StageError carrying ErrorMsg instead. Any other failure of a call raises
    AutomationError, whose member names the call and whose ErrorMsg is the stage's right after.

    Used as a context manager ("with brelvon.Stage() as stage:") it disconnects on exit.

    A waited move (MoveHome, MoveDist, MoveToPos) runs on the owner thread, which pumps while
    it waits: StopMove called from any other thread meanwhile runs there and ends the move.
    Ctrl-C (SIGINT) during a method call on the main thread sends StopMove before the
    KeyboardInterrupt reaches the script."""

    _static_members = True

    def __new__(cls, raise_on_failure: bool = False, progid: str = PROGID) -> Self:
        self = cls._adopt(_create_dispatch(progid), progid)
        self._raise_on_failure = bool(raise_on_failure)
        self._local = threading.local()
        self._port: Optional[int] = None  # the port of this object's last successful Connect
        return self

    def __init__(self, raise_on_failure: bool = False, progid: str = PROGID) -> None:
        pass  # made in __new__, which adopts the runtime's object

    def __repr__(self) -> str:
        if self._port is None:
            return f"<brelvon.Stage {self._progid}, not connected>"
        return f"<brelvon.Stage {self._progid} on COM{self._port}, connected>"

    def __enter__(self) -> Self:
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        Object._call(self, "Disconnect", (), {})  # its result: not connected is no news here
        self._port = None

    @contextlib.contextmanager
    def checked(self) -> Iterator[Self]:
        """Within the block, on this thread, a method that returns True raises StageError."""
        self._local.depth = getattr(self._local, "depth", 0) + 1
        try:
            yield self
        finally:
            self._local.depth -= 1

    def _error_msg(self) -> str:
        try:
            return str(Object._get(self, "ErrorMsg"))
        except AutomationError:
            return ""

    @contextlib.contextmanager
    def _noting_error_msg(self) -> Iterator[None]:
        try:
            yield
        except AutomationError as error:
            if error.ErrorMsg is None:
                error.ErrorMsg = self._error_msg()
            raise

    def _call(self, member: str, args: Tuple[Any, ...], kwargs: Dict[str, Any]) -> Any:
        with self._noting_error_msg():
            if member.lower() == "stopmove":
                result = super()._call(member, args, kwargs)
            else:
                with _interrupt.guard(lambda: Object._call(self, "StopMove", (), {})):
                    result = super()._call(member, args, kwargs)
        lowered = member.lower()
        if lowered == "connect" and result is False:
            self._port = int(args[0]) if args else kwargs.get("CommPort")
        elif lowered == "disconnect" and result is False:
            self._port = None
        if result is True and (self._raise_on_failure or getattr(self._local, "depth", 0)):
            raise StageError(member, self.ErrorMsg)
        return result

    def _get(self, member: str) -> Any:
        with self._noting_error_msg():
            return super()._get(member)

    def _put(self, member: str, value: Any) -> None:
        with self._noting_error_msg():
            super()._put(member, value)
