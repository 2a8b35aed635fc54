"""netsession for Python: sessions with network video devices, driven by polling or asyncio.

    with netsession.Session("192.0.2.10", 5000, "viewer", password) as session:
        while True:
            session.wait(0.2)
            while (event := session.process()) is not None:
                if event.kind == netsession.EventKind.VIDEO:
                    use(event.data)        # a memoryview, valid until the next process()

A payload is lent, not copied: event.data, event.extra and event.message are memoryviews of
the session's receive buffer, withdrawn by the session's next process() (using one afterwards
raises ValueError). event.copy() returns the payload as bytes to keep. A slice of a view, or
an object made on its buffer, pins the buffer: process() raises BufferError until it is
released, so nothing ever reads bytes the next message overwrote.
"""
from __future__ import annotations

import collections.abc
import types
import warnings

from ._native import (
    AudioChange,
    AudioFormat,
    AudioResult,
    CtrlResult,
    Event,
    EventKind,
    FailedStep,
    Service,
    State,
    Status,
    VideoChange,
    __version__,
)
from ._native import Group as _NativeGroup
from ._native import Session as _NativeSession
from . import aio

__all__ = [
    "AudioChange",
    "AudioFormat",
    "AudioResult",
    "CtrlResult",
    "Event",
    "EventKind",
    "Group",
    "FailedStep",
    "Service",
    "Session",
    "State",
    "Status",
    "VideoChange",
    "__version__",
    "aio",
]

EventKind.__doc__ = "What an event reports: the top byte of its code (EVENT_* in C)"
VideoChange.__doc__ = "The fields a video frame changed against the one before"
AudioChange.__doc__ = "The fields an audio block changed against the one before"
Status.__doc__ = "The device's status flags an event code carries"
Service.__doc__ = "The services a session asks for and a device grants (TALK: talk-back audio)"
State.__doc__ = "Where a session's connection stands (STATE_* in C)"
FailedStep.__doc__ = "The step at which the last connection or attempt ended"
CtrlResult.__doc__ = "What send_ctrl did with a command"
AudioResult.__doc__ = "What send_audio did with a block"


class Session(_NativeSession):
    """One device connection. Session(host, port, user, password, *, aux_name=None,
    stream_mode=1, services=Service(0)); close() or a with block releases it."""

    def __init__(self, host: str, port: int, user: str, password: str, *,
                 aux_name: str | None = None, stream_mode: int = 1,
                 services: int = 0) -> None:
        super().__init__(host, port, user, password, aux_name=aux_name,
                         stream_mode=stream_mode, services=services)
        self._made = True  # the collector's warning reads a session that was made

    def __enter__(self) -> Session:
        return self

    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 traceback: types.TracebackType | None) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else self.state.name
        return f"<netsession.Session {state}>"

    def __del__(self) -> None:
        _warn_unclosed(self)

    def events(self) -> collections.abc.AsyncGenerator[Event, None]:
        """async for event in session.events(): the session driven by the running asyncio
        loop; each event's views stay valid until the next one is asked for."""
        return aio.session_events(self)


class Group(_NativeGroup):
    """Many sessions on one thread. run(timeout, callback) calls callback(session, event) per
    event, with the event's views valid during the call; events() and aio.drive() run it
    from an asyncio loop. close() or a with block frees it; its sessions stay usable."""

    def __init__(self) -> None:
        super().__init__()
        self._drivers: set[aio.GroupDriver] = set()
        self._made = True

    def add(self, session: _NativeSession) -> None:
        """Adds a session; the group drives it from now on. BufferError while something made
        from a view of its last payload is alive."""
        super().add(session)
        self._reschedule()

    def remove(self, session: _NativeSession) -> None:
        """Takes a session out; safe in a callback, for the callback's own session too."""
        super().remove(session)
        self._reschedule()

    def events(self) -> collections.abc.AsyncGenerator[tuple[Session, Event], None]:
        """async for session, event in group.events(): each event's views stay valid until
        the next pair is asked for (its session waits out of the group meanwhile)."""
        return aio.group_events(self)

    def _reschedule(self) -> None:
        for driver in list(self._drivers):
            driver.reschedule()

    def __enter__(self) -> Group:
        return self

    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 traceback: types.TracebackType | None) -> None:
        self.close()

    def __del__(self) -> None:
        _warn_unclosed(self)


def _warn_unclosed(resource: _NativeSession | _NativeGroup) -> None:
    """A ResourceWarning (shown under -X dev) for a session or group left to the collector,
    as for an unclosed file; its destructor then releases it all the same."""
    if getattr(resource, "_made", False) and not resource.closed:
        warnings.warn(f"unclosed {resource!r}", ResourceWarning, stacklevel=2, source=resource)
