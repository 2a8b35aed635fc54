"""asyncio for netsession: a group driven by the event loop, never blocking it.

The loop watches the group's descriptor (loop.add_reader) and arms a timer for the group's
time-out (loop.call_later); either runs the group with a time-out of 0, so the library never
waits inside the loop.

    driver = netsession.aio.drive(group, on_event)     # on_event(session, event), in place
    async for session, event in group.events(): ...    # events held until the next one
    async for event in session.events(): ...           # one session, in a group of its own
"""
from __future__ import annotations

import asyncio
import collections
import collections.abc
import contextlib
import contextvars

import netsession  # the package, partly made when it imports this module: used in calls only

# What a driver calls per event, and with a run's exception.
Callback = collections.abc.Callable[["netsession.Session", "netsession.Event"], object]
ErrorHandler = collections.abc.Callable[[Exception], object]


class GroupDriver:
    """Runs a group from an asyncio loop, calling callback(session, event) per event with the
    event's views valid during the call. An exception from a run (the callback's own, a view
    kept past the callback) goes to on_error(exception), or without one to the loop's
    exception handler; the driver keeps going. close() stops it; the group stays usable."""

    def __init__(self, group: netsession.Group, callback: Callback,
                 loop: asyncio.AbstractEventLoop | None = None,
                 on_error: ErrorHandler | None = None) -> None:
        self._group = group
        self._callback = callback
        self._on_error = on_error
        self._loop = loop or asyncio.get_running_loop()
        self._timer: asyncio.TimerHandle | None = None
        self._descriptor: int | None = group.descriptor
        self._loop.add_reader(self._descriptor, self._run)
        group._drivers.add(self)
        self.reschedule()

    def _on_timer(self) -> None:
        self._timer = None
        self._run()

    def _run(self) -> None:
        try:
            self._group.run(0, self._callback)
        except Exception as error:
            if self._on_error is None:
                raise
            self._on_error(error)
        finally:
            self.reschedule()

    def reschedule(self, timeout_ms: int | None = None) -> None:
        """Arms the timer for the group's time-out (timeout_ms when the caller has just read
        it); the group calls it after add and remove. A timer armed already that falls due no
        later stays: a run before the group's time does what is due and arms again, and most
        runs leave the time-out where it was or later, so this spares a timer per run."""
        if self._descriptor is None:
            self._cancel_timer()
            return
        if timeout_ms is None:
            if self._group.closed:
                self._cancel_timer()
                return
            timeout_ms = self._group.timeout_ms
        if timeout_ms < 0:
            self._cancel_timer()
            return
        when = self._loop.time() + timeout_ms / 1000
        if self._timer is not None:
            # The time-out comes in whole milliseconds: within one, the armed timer is as good.
            if self._timer.when() <= when + 0.001:
                return
            self._timer.cancel()
        self._timer = self._loop.call_at(when, self._on_timer)

    def _cancel_timer(self) -> None:
        if self._timer is not None:
            self._timer.cancel()
            self._timer = None

    def close(self) -> None:
        """Stops driving the group; the group and its sessions stay usable."""
        self._cancel_timer()
        if self._descriptor is not None:
            self._loop.remove_reader(self._descriptor)
            self._descriptor = None
            self._group._drivers.discard(self)


def drive(group: netsession.Group, callback: Callback,
          loop: asyncio.AbstractEventLoop | None = None,
          on_error: ErrorHandler | None = None) -> GroupDriver:
    """Runs the group from the loop, calling callback(session, event) per event with its views
    valid during the call; close() on the driver stops it."""
    return GroupDriver(group, callback, loop, on_error)


class _Wakeup:
    """What the iterator waits on while nothing is ready: a Future-like object, of the
    protocol asyncio's tasks accept (asyncio.isfuture() reads it), whose wake-up steps the
    waiting task at once, in the loop's callback that found the group readable, as an eager
    task runs. A Future's set_result() would take the loop a turn more per event (its
    wake-up goes through call_soon). Cancelling goes the usual way, through call_soon."""

    __slots__ = ("_loop", "_callbacks", "_state", "_message", "_asyncio_future_blocking")
    _PENDING, _WOKEN, _CANCELLED = 0, 1, 2

    def __init__(self, loop: asyncio.AbstractEventLoop) -> None:
        self._loop = loop
        self._callbacks: list[tuple[collections.abc.Callable[[_Wakeup], object],
                                    contextvars.Context | None]] = []
        self._state = self._PENDING
        self._message: object = None
        self._asyncio_future_blocking = False

    def get_loop(self) -> asyncio.AbstractEventLoop:
        return self._loop

    def add_done_callback(self, callback: collections.abc.Callable[[_Wakeup], object], *,
                          context: contextvars.Context | None = None) -> None:
        if self._state == self._PENDING:
            self._callbacks.append((callback, context))
        else:
            self._loop.call_soon(callback, self, context=context)

    def remove_done_callback(self, callback: collections.abc.Callable[[_Wakeup], object]) -> int:
        kept = [(c, context) for c, context in self._callbacks if c != callback]
        removed = len(self._callbacks) - len(kept)
        self._callbacks = kept
        return removed

    def done(self) -> bool:
        return self._state != self._PENDING

    def cancelled(self) -> bool:
        return self._state == self._CANCELLED

    def result(self) -> None:
        if self._state == self._CANCELLED:
            raise asyncio.CancelledError(self._message)
        if self._state == self._PENDING:
            raise asyncio.InvalidStateError("netsession: the group has not woken the iterator")

    def exception(self) -> BaseException | None:
        self.result()
        return None

    def rearm(self) -> None:
        """Pending again, for the next wait: one object serves a whole iteration."""
        self._state = self._PENDING

    def wake(self) -> None:
        """Steps the waiting task now: only from the loop's own callbacks, never in a task."""
        if self._state != self._PENDING:
            return
        self._state = self._WOKEN
        callbacks, self._callbacks = self._callbacks, []
        for callback, context in callbacks:
            if context is None:
                callback(self)
            else:
                context.run(callback, self)

    def cancel(self, msg: object = None) -> bool:
        if self._state != self._PENDING:
            return False
        self._state, self._message = self._CANCELLED, msg
        callbacks, self._callbacks = self._callbacks, []
        for callback, context in callbacks:
            self._loop.call_soon(callback, self, context=context)
        return True

    def __await__(self) -> collections.abc.Generator[_Wakeup, None, None]:
        if self._state == self._PENDING:
            self._asyncio_future_blocking = True
            yield self
        self.result()


class _HoldingDriver(GroupDriver):
    """The driver of group_events: each run holds the sessions whose events it hands out
    (in the library, with no Python call per event); then the consumer is woken."""

    def __init__(self, group: netsession.Group,
                 ready: collections.deque[tuple[netsession.Session, netsession.Event]],
                 wake: collections.abc.Callable[[], None], loop: asyncio.AbstractEventLoop,
                 on_error: ErrorHandler) -> None:
        self._ready = ready
        self._wake = wake
        self._fail = on_error
        super().__init__(group, _nothing, loop, on_error)

    def _run(self) -> None:
        try:
            timeout_ms = self._group._run_holding(0, self._ready.append)
        except Exception as error:
            self._fail(error)
            self.reschedule()
        else:
            self.reschedule(timeout_ms)
        # After the run and its timer: the consumer's step may add, remove or close.
        self._wake()


def _nothing(session: netsession.Session, event: netsession.Event) -> None:
    """The callback of a driver that runs its group its own way."""


async def group_events(
        group: netsession.Group,
) -> collections.abc.AsyncGenerator[tuple[netsession.Session, netsession.Event], None]:
    """(session, event) pairs as they come. A session whose event is in hand is held (kept in
    the group with no Process call, its views valid) until the consumer asks for the next
    pair. The consumer's task is stepped in the loop's callback that ran the group."""
    ready: collections.deque[tuple[netsession.Session, netsession.Event]] = collections.deque()
    loop = asyncio.get_running_loop()
    waiter = _Wakeup(loop)
    waiting = False
    failures: list[Exception] = []

    # The driver's runs come from the loop's reader and timer, or from this generator while it
    # runs (when nothing waits).
    def wake() -> None:
        if waiting and (ready or failures):
            waiter.wake()

    driver = _HoldingDriver(group, ready, wake, loop, failures.append)
    # Bound once: the resume path below runs once per event.
    run, reschedule, take, resume = driver._run, driver.reschedule, ready.popleft, group._resume
    held: netsession.Session | None = None
    try:
        while True:
            while not ready:
                if failures:
                    raise failures.pop(0)
                waiter.rearm()
                waiting = True
                try:
                    await waiter
                finally:
                    waiting = False
            session, event = take()
            held = session
            yield session, event
            held = None
            # A session that nothing came for while it was held keeps the timer its hold
            # found, which the driver's timer covers: only work due at once needs a turn.
            # With nothing left to hand out, a run here does it now, where a timer of 0 would
            # cost the loop a turn per event; with events waiting, one timer serves every
            # session resumed meanwhile.
            if resume(session) == 0:
                if ready:
                    reschedule(0)
                else:
                    run()
    finally:
        driver.close()
        # Whatever was held and not consumed goes back to the group as it was.
        left = [s for s, _ in ready] if held is None else [held] + [s for s, _ in ready]
        for session in left:
            if not session.closed:
                with contextlib.suppress(BufferError):  # a view pinned: it left the group
                    group._resume(session)


async def session_events(
        session: netsession.Session) -> collections.abc.AsyncGenerator[netsession.Event, None]:
    """The events of one session, driven through a group of its own (a session alone has no
    descriptor the loop could watch). The session leaves the group when the iteration ends."""
    group = netsession.Group()  # the package's Group, with its driver bookkeeping
    group.add(session)
    try:
        async for _, event in group_events(group):
            yield event
    finally:
        group.close()
