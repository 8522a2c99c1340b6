# SPDX-License-Identifier: MIT
"""Ctrl-C during a waited Stage call: the stage is stopped before KeyboardInterrupt is raised.

While the call runs in the library, Python only notes the signal; its handler runs once the
call has returned. So during the call the signal's wake-up byte goes to a socket that a watcher
thread reads: on SIGINT it calls StopMove, which the runtime carries over to the object's
thread, where the waiting call pumps and runs it. The move ends, the call returns, and then
Python raises KeyboardInterrupt as usual."""

import contextlib
import os
import signal
import socket
import threading


class _Watcher:
    def __init__(self):
        self._lock = threading.Lock()
        self._reader, self._writer = socket.socketpair()
        self._writer.setblocking(False)
        self._active = None     # the stop of the guarded call running on the main thread
        self._previous = -1     # the wake-up descriptor set before the call, still served
        self._stopping = False  # a StopMove sent from the watcher has not returned yet
        threading.Thread(target=self._run, name="brelvon-interrupt", daemon=True).start()

    def _run(self):
        while True:
            data = self._reader.recv(256)
            with self._lock:
                stop = self._active if signal.SIGINT in data else None
                previous = self._previous
                self._stopping = self._stopping or stop is not None
            if previous >= 0:
                with contextlib.suppress(OSError):
                    os.write(previous, data)
            if stop is None:
                continue
            try:
                with contextlib.suppress(Exception):  # the interrupted call reports failures
                    stop()
            finally:
                with self._lock:
                    self._stopping = False

    @contextlib.contextmanager
    def guard(self, stop):
        if threading.current_thread() is not threading.main_thread() or self._active is not None:
            yield  # signals reach only the main thread's calls
            return
        previous = signal.set_wakeup_fd(self._writer.fileno(), warn_on_full_buffer=False)
        with self._lock:
            self._active, self._previous = stop, previous
        try:
            yield
        finally:
            with self._lock:
                self._active, self._previous = None, -1
                pending = self._stopping
            signal.set_wakeup_fd(previous)
            if pending:
                # The call ended before the watcher's stop ran: stop here, before the
                # KeyboardInterrupt that follows reaches the script.
                with contextlib.suppress(Exception):
                    stop()


_watcher = None
_watcher_lock = threading.Lock()


def guard(stop):
    """A context for one call on the main thread: SIGINT during it runs stop() from another
    thread. Elsewhere it does nothing."""
    global _watcher
    with _watcher_lock:
        if _watcher is None:
            _watcher = _Watcher()
    return _watcher.guard(stop)
